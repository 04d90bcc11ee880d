// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters.h"

#include "codetables.h"
#include "numbertext.h"
#include "quoting.h"
#include "readings.h"
#include "valuerules.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace trm {

namespace {

// Every number this file reads or writes goes through the C locale. A script therefore means the
// same, and prints the same, whatever locale the machine runs in.
const QLocale kScriptLocale = QLocale::c();

// Says how typed text for a block becomes a register value. Station is kept apart from Word
// because each has its own NumberRule and range.
enum class Rule { Tenths, Word, Station, Code, ReadOnly };

Rule ruleOf(const RegisterBlock& block)
{
    // An unwritable block is ReadOnly whatever its encoding. RawReading and Command blocks also
    // end as ReadOnly below.
    if (!block.writable)
        return Rule::ReadOnly;
    switch (block.encoding) {
    case Encoding::SignedTenths: return Rule::Tenths;
    case Encoding::Code: return Rule::Code;
    case Encoding::Unsigned: return block.block == Block::StationAddress ? Rule::Station : Rule::Word;
    case Encoding::RawReading:
    case Encoding::Command: break;
    }
    return Rule::ReadOnly;
}

// Entries of a code table as (text, code).
QList<QPair<QString, quint16>> entries(CodeTable table)
{
    QList<QPair<QString, quint16>> list;
    // For the tables without explicit codes, an entry's code is its position in the item list: the
    // first item is code 0, the second code 1, and so on.
    auto positions = [&](const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i)
            list.append({texts.at(i), quint16(i)});
    };
    switch (table) {
    case CodeTable::InputType:
        // Input types carry their own codes in their rows rather than taking list positions.
        for (const InputTypeRow& row : inputTypes())
            list.append({QString::fromUtf8(row.text), row.code});
        break;
    case CodeTable::ChannelRate:
        positions(channelRateItems());
        // The window's 关闭: "off" here, where everything is English.
        list.first().first = kRateOffWord;
        break;
    case CodeTable::BaudRate: positions(moduleBaudRateItems()); break;
    case CodeTable::StopBits: positions(stopBitItems()); break;
    case CodeTable::Parity: positions(parityItems()); break;
    case CodeTable::None: break;
    }
    return list;
}

// A plain decimal in its shortest form ("01.50" -> "1.5", "2." -> "2"); empty for anything else,
// exponents and signs below zero included.
QString plainDecimal(const QString& text)
{
    // An optional plus, leading zeros dropped, then the whole digits, then an optional fraction.
    // The lazy capture leaves trailing zeros to 0*. For "01.50", group 1 is "1" and group 2 is
    // "5", giving "1.5". For "000", group 1 is empty and the result is "0".
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("\\+?0*([0-9]*)(?:\\.([0-9]*?)0*)?")));
    const QRegularExpressionMatch m = number.match(text);
    // The pattern also matches "", "+" and ".", so a text with no digit at all is refused here.
    if (!m.hasMatch() || std::none_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return {};
    const QString whole = m.captured(1).isEmpty() ? QStringLiteral("0") : m.captured(1);
    return m.captured(2).isEmpty() ? whole : whole + QLatin1Char('.') + m.captured(2);
}

bool sameText(const QString& typed, const QString& entry)
{
    // A case-insensitive match on the whole text comes first, so "OFF" finds "off".
    if (typed.compare(entry, Qt::CaseInsensitive) == 0)
        return true;
    // "1" and "2" are the stop bits 1.0 and 2.0, not the codes 1 and 2. Compared as exact decimals:
    // "1.05" or "1e0" is not 1.0.
    const QString number = plainDecimal(typed);
    // Numeric equality is tried only against entries that contain a point. So "1" matches "1.0",
    // but "08" never matches an entry "8" this way. That case is left to wholeCode.
    return entry.contains(QLatin1Char('.')) && !number.isEmpty() && number == plainDecimal(entry);
}

std::optional<quint16> wholeCode(const QString& text)
{
    // Decimal codes take one to five digits and hex codes one to four after "0x". Neither allows a
    // sign or spaces, since the caller has already trimmed the text.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]{1,4}$"));
    bool ok = false;
    uint value = 0;
    if (decimal.match(text).hasMatch())
        value = text.toUInt(&ok, 10);
    else if (hex.match(text).hasMatch())
        value = text.mid(2).toUInt(&ok, 16);
    // ok stays false when neither pattern matched. A five-digit decimal such as "70000" parses but
    // is refused here as above 0xFFFF.
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return quint16(value);
}

// A number the register holds exactly, or why not: never rounded in silence, unlike the window's boxes.
ParameterValue numberIn(const QString& text, const NumberRule& rule, const RegisterBlock& block)
{
    // The text is read as an exact scaled whole within the rule's bounds. With tenPower 1, "12.7"
    // is 127. "12.75" is 127.5 before rounding, so it comes back rounded.
    const NumberReading r = readScaledWholeIn(text, rule.tenPower, rule.low, rule.high, kScriptLocale);
    const QString name = QLatin1String(block.parameter);
    // The rounded case is checked first so the message names the unit the register takes rather
    // than its range. A rounded reading is refused even when the value lies in range.
    if (r.ok() && r.rounded)
        return {false, 0, QStringLiteral("%1 takes %2, not %3")
                              .arg(name, rule.tenPower > 0 ? QStringLiteral("tenths") : QStringLiteral("whole numbers"),
                                   quotedArgument(text))};
    if (!r.ok())
        return {false, 0, QStringLiteral("%1 takes %2, not %3").arg(name, acceptedValues(block), quotedArgument(text))};
    // Negative values go into the 16-bit register as two's complement: -5 becomes 0xFFFB.
    // parameterText's qint16 cast turns it back.
    return {true, quint16(r.value & 0xFFFF), {}};
}

QString rangeText(const NumberRule& rule)
{
    // Each bound is shown with tenPower decimals, so a low of -32768 at tenPower 1 reads
    // "-3276.8".
    return QStringLiteral("%1 to %2").arg(fixedText(rule.low, rule.tenPower, kScriptLocale),
                                          fixedText(rule.high, rule.tenPower, kScriptLocale));
}

} // namespace

QList<const RegisterBlock*> parameterBlocks()
{
    QList<const RegisterBlock*> blocks;
    for (const RegisterBlock& b : registerBlocks()) {
        // Blocks with an empty parameter name have no command-line name and are left out.
        if (b.parameter[0] != '\0')
            blocks.append(&b);
    }
    return blocks;
}

const RegisterBlock* parameterBlock(const QString& name)
{
    for (const RegisterBlock* b : parameterBlocks()) {
        // The match is exact and case-sensitive, and the first block with that name wins.
        if (name == QLatin1String(b->parameter))
            return b;
    }
    return nullptr;
}

QStringList parameterNames()
{
    QStringList names;
    for (const RegisterBlock* b : parameterBlocks())
        names << QLatin1String(b->parameter);
    return names;
}

std::optional<QString> codeText(CodeTable table, quint16 code)
{
    // The first entry carrying the code wins. For the channel rate, code 0 comes back as
    // kRateOffWord.
    for (const auto& [text, entryCode] : entries(table)) {
        if (entryCode == code)
            return text;
    }
    return std::nullopt;
}

QString acceptedValues(const RegisterBlock& block)
{
    switch (ruleOf(block)) {
    case Rule::Tenths: return rangeText(kTenthsRule);
    case Rule::Word: return rangeText(kWordRule);
    case Rule::Station: return rangeText(kStationRule);
    case Rule::Code: {
        QStringList texts;
        for (const auto& entry : entries(block.codeTable))
            texts << entry.first;
        // Lists the code table's texts, from the same entries that parseParameter matches against.
        return QStringLiteral("one of %1, or its code").arg(texts.join(QStringLiteral(", ")));
    }
    case Rule::ReadOnly: break;
    }
    return QStringLiteral("nothing: it is read-only");
}

ParameterValue parseParameter(const RegisterBlock& block, const QString& typed)
{
    const QString text = typed.trimmed();
    switch (ruleOf(block)) {
    case Rule::Tenths: return numberIn(text, kTenthsRule, block);
    case Rule::Word: return numberIn(text, kWordRule, block);
    case Rule::Station: return numberIn(text, kStationRule, block);
    case Rule::Code: {
        const auto list = entries(block.codeTable);
        // Texts are matched before codes. A typed text that equals an entry's text therefore gets
        // that entry's code even when the same digits are another entry's code.
        for (const auto& [entry, code] : list) {
            if (sameText(text, entry))
                return {true, code, {}};
        }
        // Files written before the command line spoke English say 关闭, as the window does.
        if (block.codeTable == CodeTable::ChannelRate && text == channelRateItems().constFirst())
            return {true, 0, {}};
        // A bare or hex code is accepted only if the table has an entry with that code.
        if (const auto code = wholeCode(text)) {
            for (const auto& entry : list) {
                if (entry.second == *code)
                    return {true, *code, {}};
            }
        }
        return {false, 0, QStringLiteral("%1 takes %2, not %3").arg(QLatin1String(block.parameter), acceptedValues(block), quotedArgument(text))};
    }
    case Rule::ReadOnly: break;
    }
    return {false, 0, QStringLiteral("%1 is read-only").arg(QLatin1String(block.parameter))};
}

QString parameterText(const RegisterBlock& block, quint16 reg, int inputTypePosition)
{
    switch (block.encoding) {
    case Encoding::SignedTenths:
        // The register is read as signed: 0xFFFB is -5, shown as "-0.5". Live blocks show the
        // error marker as kErrorMarkerWord, while settings drop needless decimals.
        return block.live ? temperatureText(qint16(reg), kErrorMarkerWord, kScriptLocale)
                          : shortestTenthsText(qint16(reg), kScriptLocale);
    case Encoding::Unsigned: return integerText(reg, kScriptLocale);
    // An unknown code comes out as "code N", which parseParameter does not read back.
    case Encoding::Code: return codeText(block.codeTable, reg).value_or(QStringLiteral("code %1").arg(reg));
    case Encoding::RawReading:
        // Falls back to the plain register number when the input-type position gives no scale.
        return rawReadingText(reg, inputTypePosition, kScriptLocale).value_or(integerText(reg, kScriptLocale));
    case Encoding::Command: break;
    }
    // Command blocks, and anything not handled above, show the raw register number.
    return integerText(reg, kScriptLocale);
}

} // namespace trm
