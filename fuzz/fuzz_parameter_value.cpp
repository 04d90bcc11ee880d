// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's values for every parameter: a text is accepted exactly when it names a value
// the parameter takes, the register it gives is that value with nothing wrapped, and register ->
// text -> register is stable for every register value.
//
// Input: a parameter byte, a register word, a control byte, then the text. Control bit 0 spells
// the text from pieces (the parameter's own list texts, digits, signs, point, "0x", "off"), one
// piece per input byte.

#include "decimalreference.h"
#include "fuzzcheck.h"
#include "parameters.h"

#include <QHash>
#include <QRegularExpression>

#include <functional>

using namespace trm;
using namespace trm::fuzz;

namespace {

// Every code of a table with its text, read through codeText.
const QList<QPair<quint16, QString>>& tableEntries(CodeTable table)
{
    static QHash<CodeTable, QList<QPair<quint16, QString>>> tables;
    if (!tables.contains(table)) {
        QList<QPair<quint16, QString>>& list = tables[table];
        for (quint16 code = 0; code <= 0xFF; ++code) {
            if (const auto text = codeText(table, code))
                list.append({code, *text});
        }
    }
    return tables[table];
}

QString spelled(Input& in, const QList<QPair<quint16, QString>>& entries)
{
    static const QStringList pieces = {QStringLiteral("."), QStringLiteral("-"), QStringLiteral("+"),
                                       QStringLiteral(" "), QStringLiteral("0x"), QStringLiteral("off"),
                                       QStringLiteral("e"), QStringLiteral("A"), QStringLiteral("f")};
    QString text;
    while (in.left()) {
        const quint8 b = in.byte();
        if (b < 100)
            text += QChar(u'0' + b % 10);
        else if (b < 180 || entries.isEmpty())
            text += pieces.at(b % pieces.size());
        else
            text += entries.at(b % entries.size()).second;
    }
    return text;
}

std::optional<ReferenceNumber> numberOf(const QString& trimmed, int tenPower)
{
    for (QChar c : trimmed) {
        if (c.unicode() > 127)
            return std::nullopt;
    }
    return referenceScaled(trimmed.toLatin1(), tenPower);
}

// The code a text gives as a number: 1 to 5 decimal digits, or 0x and 1 to 4 hex digits.
std::optional<quint16> codeNumber(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(?:[0-9]{1,5}|0[xX][0-9a-fA-F]{1,4})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const uint value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(nullptr, 16)
                                                                                 : text.toUInt();
    return value <= 0xFFFF ? std::optional<quint16>(quint16(value)) : std::nullopt;
}

// Whether a typed text names a list entry by its words: the same letters in any case, or the same
// number as an entry written with a point ("1" for "1.0").
bool namesEntry(const QString& text, const QString& entry)
{
    if (text.compare(entry, Qt::CaseInsensitive) == 0)
        return true;
    if (!entry.contains(u'.'))
        return false;
    // Exact in tenths: no digit but 0 beyond the first decimal.
    const qsizetype point = text.indexOf(u'.');
    const QString beyond = point < 0 ? QString() : text.mid(point + 2);
    const auto a = numberOf(text, 1);
    const auto b = numberOf(entry, 1);
    return beyond.count(u'0') == beyond.size() && a && b && !a->huge && !b->huge && a->value == b->value;
}

void checkCode(const RegisterBlock& block, const QString& text, const ParameterValue& got, const std::function<QString()>& context)
{
    const auto& entries = tableEntries(block.codeTable);
    QList<quint16> byWords;
    for (const auto& [code, entry] : entries) {
        if (namesEntry(text, entry))
            byWords << code;
    }
    // The rate off is "off" in the table; the window's 关闭 is taken too, as files written before say it.
    if (block.codeTable == CodeTable::ChannelRate && text == QStringLiteral("关闭"))
        byWords << 0;
    if (!byWords.isEmpty()) {
        FUZZ_CHECK(got.ok && byWords.contains(got.reg), context());
        return;
    }
    const auto number = codeNumber(text);
    const bool known = number && std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *number; });
    FUZZ_CHECK(got.ok == known, context());
    FUZZ_CHECK(!known || got.reg == *number, context());
}

void checkNumber(const QString& text, int tenPower, qint64 low, qint64 high, const ParameterValue& got,
                 const std::function<QString()>& context)
{
    // Only a number the register holds exactly: the command line never rounds in silence.
    const auto n = numberOf(text, tenPower);
    const bool inside = n && !n->huge && n->exact && low <= n->value && n->value <= high;
    FUZZ_CHECK(got.ok == inside, context());
    FUZZ_CHECK(!inside || got.reg == quint16(n->value), context());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QList<const RegisterBlock*> blocks = parameterBlocks();
    Input in(data, size);
    const RegisterBlock& block = *blocks.at(in.byte() % blocks.size());
    const quint16 reg = in.word();
    const quint8 control = in.byte();
    const QString typed = control & 0x01 ? spelled(in, tableEntries(block.codeTable)) : QString::fromUtf8(in.rest());
    const QString text = typed.trimmed();

    const ParameterValue got = parseParameter(block, typed);
    const auto context = [&] {
        return say(QLatin1String(block.parameter), " \"", typed, "\": ok ", got.ok, ", register ", got.reg, ", error \"",
                   got.error, "\"");
    };
    FUZZ_CHECK(got.ok == got.error.isEmpty(), context());
    FUZZ_CHECK(got.ok || got.error.contains(QLatin1String(block.parameter)), context());

    if (!block.writable) {
        FUZZ_CHECK(!got.ok, context());
    } else if (block.encoding == Encoding::SignedTenths) {
        checkNumber(text, 1, -32768, 32767, got, context);
    } else if (block.encoding == Encoding::Code) {
        checkCode(block, text, got, context);
    } else if (block.block == Block::StationAddress) {
        checkNumber(text, 0, kFirstModuleStation, kLastModuleStation, got, context);
    } else {
        checkNumber(text, 0, -32768, 65535, got, context);
    }

    // register -> text -> register, for the register the text gave and for any register at all.
    for (const quint16 r : {got.reg, reg}) {
        const QString shown = parameterText(block, r);
        FUZZ_CHECK(!shown.isEmpty(), context());
        if (!block.writable)
            continue;
        const ParameterValue back = parseParameter(block, shown);
        const bool listed = block.block == Block::StationAddress
                                ? r >= kFirstModuleStation && r <= kLastModuleStation
                                : block.encoding != Encoding::Code || codeText(block.codeTable, r).has_value();
        const auto roundTrip = [&] {
            return say(context(), ": register ", r, " shown as \"", shown, "\" reads back as ok ", back.ok, ", register ",
                       back.reg);
        };
        FUZZ_CHECK(back.ok == listed, roundTrip());
        FUZZ_CHECK(!listed || back.reg == r, roundTrip());
    }
    return 0;
}
