// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's own bytes in a message. An argument or a file name may hold anything, escape
// sequences included, and a message that echoes it raw would let it move the cursor, recolour or
// clear the terminal, or hide part of the message. Every echo goes through here.

#include <QString>

namespace trm {

// The text with control characters written out as C escapes (\n, \t, \x1b, \u202e for the
// direction overrides); everything else as it is.
QString withoutControls(const QString& text);

// The text in double quotes, control characters escaped as above and a quote or backslash inside
// it escaped with a backslash: "12,5", "a\"b", "\x1b[2J".
QString quotedArgument(const QString& text);

} // namespace trm
