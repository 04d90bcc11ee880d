// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tools speak two languages: the window's texts are written in Chinese, the command line's in
// English. Tables of messages hold both, a column each, and whoever shows one picks the column.

namespace trm {

enum class Language { Chinese, English };

} // namespace trm
