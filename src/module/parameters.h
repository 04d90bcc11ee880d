// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The module's registers as an operator names and writes them outside the window: on the command
// line and in configuration files. Names come from the register map's `parameter` column; values
// are in the operator's units and words, read and written with the same rules as the window's
// buttons (tenths exactly, K and B within -32768..65535, nothing silently wrapped). Numbers use
// the C locale, so that a script means the same on every machine.

#include "registermap.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

namespace trm {

// Every block with a parameter name, in the register map's order.
QList<const RegisterBlock*> parameterBlocks();
// The block a parameter name stands for; nullptr for a name that is none.
const RegisterBlock* parameterBlock(const QString& name);
QStringList parameterNames();

struct ParameterValue {
    bool ok = false;
    quint16 reg = 0;
    QString error; // names what is accepted, e.g. "offset takes -3276.8 to 3276.7"
};

// What the command line and its files call the channel rate the window lists as 关闭.
inline const QString kRateOffWord = QStringLiteral("off");

// The register value a text stands for. Code-table entries are accepted by the texts the window
// shows (case does not matter; the rate off as "off" or the window's 关闭) and otherwise as their
// codes; a text wins where the two could be read alike ("8" is the rate 8, code 10). Input types take
// the module's own codes (decimal or 0x hex).
ParameterValue parseParameter(const RegisterBlock& block, const QString& text);

// The register value as the operator reads it, in English: temperatures with one decimal and "error"
// for the error marker, settings in tenths in their shortest form, code-table entries by their text
// ("off" for the rate off; a code the table does not know as "code N"), the raw reading scaled for the
// input-type position (raw number when it has no scale).
QString parameterText(const RegisterBlock& block, quint16 reg, int inputTypePosition = -1);

// The text of a code-table entry, nullopt for a code the table does not know.
std::optional<QString> codeText(CodeTable table, quint16 code);

// What a parameter accepts, for --help and for messages.
QString acceptedValues(const RegisterBlock& block);

} // namespace trm
