// SPDX-License-Identifier: GPL-3.0-or-later
#include "lineformat.h"

#include "baudtable.h"
#include "seriallib.h"

#include <QRegularExpression>
#include <array>

namespace trm {

namespace {

// One row per parity ties together its letter in "8O2", its command-line word, the serial layer's
// parity bits and cComm::OpenComm's choice, so every conversion below reads from the same table.
struct ParityRow {
    Parity parity;
    char letter;
    const char* name;
    int serialBits;
    int openChoice;
};

constexpr std::array<ParityRow, 3> kParities = {{
    {Parity::None, 'N', "none", kParityNone, 0},
    {Parity::Odd, 'O', "odd", kParityOdd, 1},
    {Parity::Even, 'E', "even", kParityEven, 2},
}};

// `bits` is fractional so that the wire time of 1.5 stop bits comes out exact; a -1 code marks a
// setting the PC side cannot take.
struct StopBitsRow {
    StopBits stopBits;
    const char* text;
    double bits;
    int serialCode;  // -1: the serial layer cannot set it
    int openChoice;  // -1: cComm::OpenComm has no choice for it
};

constexpr std::array<StopBitsRow, 3> kStopBits = {{
    {StopBits::One, "1", 1.0, kOneStopBit, 0},
    {StopBits::OneAndHalf, "1.5", 1.5, -1, -1},
    {StopBits::Two, "2", 2.0, kTwoStopBits, 1},
}};

// A linear search over three rows; a value that no row holds falls back to the first row (no
// parity).
const ParityRow& rowOf(Parity parity)
{
    for (const ParityRow& row : kParities) {
        if (row.parity == parity)
            return row;
    }
    return kParities[0];
}

const StopBitsRow& rowOf(StopBits stopBits)
{
    for (const StopBitsRow& row : kStopBits) {
        if (row.stopBits == stopBits)
            return row;
    }
    return kStopBits[0];
}

} // namespace

double LineFormat::bitsPerCharacter() const
{
    // For example, 8O2 gives 1 + 8 + 1 + 2 = 12 bits, and 8N1.5 gives 10.5 bits.
    return 1 + int(dataBits) + (parity == Parity::None ? 0 : 1) + rowOf(stopBits).bits;
}

double LineFormat::wireMs(double bytes) const
{
    // For example, 3.5 characters at 9600 baud in 8N1 take 1000 × 10 × 3.5 / 9600 ≈ 3.65 ms; a
    // rate of 0 or below gives 0 rather than a division.
    return baud > 0 ? 1000.0 * bitsPerCharacter() * bytes / baud : 0;
}

QString LineFormat::characterText() const
{
    return QStringLiteral("%1%2%3").arg(int(dataBits)).arg(QLatin1Char(rowOf(parity).letter))
        .arg(QLatin1String(rowOf(stopBits).text));
}

QString LineFormat::text() const
{
    return QStringLiteral("%1 %2").arg(baud).arg(characterText());
}

QString LineFormat::parityName() const
{
    return QLatin1String(rowOf(parity).name);
}

QString LineFormat::stopBitsText() const
{
    return QLatin1String(rowOf(stopBits).text);
}

std::optional<LineFormat> LineFormat::fromText(const QString& text)
{
    // The pattern is an optional rate of up to seven digits and whitespace, then a data-bits
    // figure that must be 8, a parity letter, and exactly "1", "1.5" or "2". So "9600 8o2"
    // matches, "8N1" leaves the rate at 0, and "8N3" fails.
    static const QRegularExpression form(QStringLiteral("^(?:([0-9]{1,7})\\s+)?8([NOE])(1|1\\.5|2)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    LineFormat format;
    format.baud = m.captured(1).isEmpty() ? 0 : m.captured(1).toInt();
    const char letter = m.captured(2).toUpper().at(0).toLatin1();
    for (const ParityRow& row : kParities) {
        if (row.letter == letter)
            format.parity = row.parity;
    }
    // The pattern admits only the three texts that kStopBits holds, so the lookup always finds a
    // row.
    format.stopBits = *stopBitsFromText(m.captured(3));
    return format;
}

std::optional<Parity> LineFormat::parityFromName(const QString& name)
{
    for (const ParityRow& row : kParities) {
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.parity;
    }
    return std::nullopt;
}

std::optional<StopBits> LineFormat::stopBitsFromText(const QString& text)
{
    for (const StopBitsRow& row : kStopBits) {
        // Unlike parityFromName, this match is exact and case-sensitive, so "1.50" gives nullopt.
        if (text == QLatin1String(row.text))
            return row.stopBits;
    }
    return std::nullopt;
}

int LineFormat::serialBaudCode() const
{
    return libraryBaudCode(baud);
}

std::optional<int> LineFormat::serialLineMode() const
{
    // Only 1.5 stop bits has no serial code, and it yields nullopt so that no caller sends the
    // layer a -1.
    const int stopCode = rowOf(stopBits).serialCode;
    if (stopCode < 0)
        return std::nullopt;
    return rowOf(parity).serialBits | kDataBits8 | stopCode;
}

std::optional<LineFormat> LineFormat::fromSerial(int baudCode, int lineMode)
{
    const int rate = libraryBaudRate(baudCode);
    // A non-positive rate means the layer has no rate for that code. Data bits other than 8 are
    // refused because DataBits has no other value.
    if (rate <= 0 || (lineMode & kDataBitsMask) != kDataBits8)
        return std::nullopt;
    LineFormat format;
    format.baud = rate;
    bool parityKnown = false;
    for (const ParityRow& row : kParities) {
        if (row.serialBits == (lineMode & kParityMask)) {
            format.parity = row.parity;
            parityKnown = true;
        }
    }
    if (!parityKnown)
        return std::nullopt;
    // Only one or two stop bits can be read back: the layer has no code for 1.5, so OneAndHalf
    // never comes from here.
    format.stopBits = (lineMode & kTwoStopBits) ? StopBits::Two : StopBits::One;
    return format;
}

int LineFormat::openStopBitChoice() const
{
    return rowOf(stopBits).openChoice;
}

int LineFormat::openParityChoice() const
{
    return rowOf(parity).openChoice;
}

} // namespace trm
