// SPDX-License-Identifier: GPL-3.0-or-later
#include "codetables.h"

#include <algorithm>
#include <iterator>

namespace trm {

namespace {

// Each row holds its list position, its text and its register code, in position order, so position
// also equals the row's index and inputTypeItems lists the texts in position order.
const QList<InputTypeRow> kInputTypes = {
    {0, "PT100", 0x00},  {1, "PT1000", 0x01},  {2, "K", 0x10},     {3, "J", 0x11},
    {4, "R", 0x12},      {5, "S", 0x13},       {6, "T", 0x14},     {7, "E", 0x15},
    {8, "B", 0x16},      {9, "N", 0x17},       {10, "RES", 0x1E},  {11, "NTC", 0x1F},
    {12, "+-150mV", 0x23}, {13, "+500mV", 0x24}, {14, "+1V", 0x26}, {15, "+2V(0~20mA)", 0x28},
    {16, "4~20mA", 0x42},
};

// Each row's code equals its index in this list, which moduleLineFormat relies on when it picks a
// row by code with at(); rates are exact values, so moduleBaudCode matches only these twelve.
const QList<BaudRow> kBaudRates = {
    {0, "300", 300},     {1, "600", 600},     {2, "1200", 1200},   {3, "2400", 2400},
    {4, "4800", 4800},   {5, "9600", 9600},   {6, "19200", 19200}, {7, "38400", 38400},
    {8, "43000", 43000}, {9, "56000", 56000}, {10, "57600", 57600}, {11, "115200", 115200},
};

// Module code = row position.
constexpr Parity kParityOfCode[] = {Parity::None, Parity::Odd, Parity::Even};
constexpr StopBits kStopBitsOfCode[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};

} // namespace

const QList<InputTypeRow>& inputTypes()
{
    return kInputTypes;
}

// Linear search by register code: 0x10 gives position 2, and a code no row holds gives -1.
int inputTypePosition(quint16 code)
{
    const auto row = std::find_if(kInputTypes.begin(), kInputTypes.end(),
                                  [code](const InputTypeRow& r) { return r.code == code; });
    return row != kInputTypes.end() ? row->position : -1;
}

// A found position always fits in a byte, since the table has 17 rows.
void type_to_ListIndex(quint8 intype, quint8& outData)
{
    if (const int position = inputTypePosition(intype); position >= 0)
        outData = quint8(position);
}

// Here intype is a list position, not a code: it is matched against each row's position field.
void ListIndex_to_type(quint8 intype, quint8& outData)
{
    const auto row = std::find_if(kInputTypes.begin(), kInputTypes.end(),
                                  [intype](const InputTypeRow& r) { return r.position == intype; });
    if (row != kInputTypes.end())
        outData = row->code;
}

QStringList inputTypeItems()
{
    QStringList items;
    for (const InputTypeRow& row : kInputTypes)
        items << QString::fromUtf8(row.text);
    return items;
}

QStringList channelRateItems()
{
    return {QStringLiteral("关闭"), QStringLiteral("240"), QStringLiteral("120"), QStringLiteral("60"),
            QStringLiteral("30"), QStringLiteral("25"), QStringLiteral("20"), QStringLiteral("16"),
            QStringLiteral("10(60HZ)"), QStringLiteral("8(50HZ)"), QStringLiteral("8"), QStringLiteral("6"),
            QStringLiteral("5"), QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("2")};
}

const QList<BaudRow>& moduleBaudRates()
{
    return kBaudRates;
}

QStringList moduleBaudRateItems()
{
    QStringList items;
    for (const BaudRow& row : kBaudRates)
        items << QString::fromUtf8(row.text);
    return items;
}

// Exact match only: 19200 gives code 6, while a rate between two rows, such as 14400, gives
// nullopt.
std::optional<quint8> moduleBaudCode(qint32 rate)
{
    for (const BaudRow& row : kBaudRates) {
        if (row.rate == rate)
            return row.code;
    }
    return std::nullopt;
}

QStringList stopBitItems()
{
    return {QStringLiteral("1.0"), QStringLiteral("1.5"), QStringLiteral("2.0")};
}

QStringList parityItems()
{
    return {QStringLiteral("NONE"), QStringLiteral("ODD"), QStringLiteral("EVEN")};
}

// Each code is checked against its list's size before use: codes 5, 2 and 0 give 9600 baud, even
// parity and one stop bit, while baud code 12 gives nullopt.
std::optional<LineFormat> moduleLineFormat(quint16 baudCode, quint16 parityCode, quint16 stopBitsCode)
{
    if (baudCode >= kBaudRates.size() || parityCode >= std::size(kParityOfCode) || stopBitsCode >= std::size(kStopBitsOfCode))
        return std::nullopt;
    LineFormat format;
    format.baud = kBaudRates.at(baudCode).rate;
    format.parity = kParityOfCode[parityCode];
    format.stopBits = kStopBitsOfCode[stopBitsCode];
    return format;
}

std::optional<ModuleLineCodes> moduleLineCodes(const LineFormat& format)
{
    const std::optional<quint8> baud = moduleBaudCode(format.baud);
    const auto parity = std::find(std::begin(kParityOfCode), std::end(kParityOfCode), format.parity);
    const auto stop = std::find(std::begin(kStopBitsOfCode), std::end(kStopBitsOfCode), format.stopBits);
    // Only eight data bits and a rate found in the baud table are accepted; any other format gives
    // nullopt.
    if (!baud || format.dataBits != DataBits::Eight)
        return std::nullopt;
    return ModuleLineCodes{*baud, quint8(parity - std::begin(kParityOfCode)), quint8(stop - std::begin(kStopBitsOfCode))};
}

} // namespace trm
