// SPDX-License-Identifier: GPL-3.0-or-later
#include "logreader.h"

#include "readings.h"
#include "registermap.h"

#include <QByteArrayView>
#include <QFile>
#include <array>
#include <cstring>
#include <vector>

namespace trm {

namespace {

// A row is about 80 bytes; a line longer than this is no row of a log.
constexpr qsizetype kChunkBytes = 1 << 20;

// Exactly count ASCII digits, no sign or space; false at the first other byte.
bool readDigits(const char* p, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12 here; readTime checks that range before calling.
    return month == 2 && isLeapYear(year) ? 29 : kDays[size_t(month - 1)];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysSinceEpoch(int year, int month, int day)
{
    // The year is counted from March so the leap day falls last, and 400-year eras of 146097 days
    // keep it exact for years before 0 too. Trace 1970-01-01: y = 1969, era = 4, yearOfEra = 369,
    // dayOfYear = 306, dayOfEra = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const int y = month <= 2 ? year - 1 : year;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = int(y - era * 400);
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// What logTimeText() writes: "2026-03-01T08:00:00.000+08:00", or with "Z" for UTC. QDateTime's
// own reader takes a few microseconds a row, too slow for a million of them.
bool readTime(const char* p, qsizetype length, qint64& ms)
{
    // 24 bytes end in "Z", 29 bytes in an offset such as "+08:00"; any other length is refused
    // before a byte is read.
    if (length != 24 && length != 29)
        return false;
    int year, month, day, hour, minute, second, milli;
    if (!readDigits(p, 4, year) || p[4] != '-' || !readDigits(p + 5, 2, month) || p[7] != '-'
        || !readDigits(p + 8, 2, day) || p[10] != 'T' || !readDigits(p + 11, 2, hour) || p[13] != ':'
        || !readDigits(p + 14, 2, minute) || p[16] != ':' || !readDigits(p + 17, 2, second) || p[19] != '.'
        || !readDigits(p + 20, 3, milli))
        return false;
    // A second of 60 and dates such as February 30 are refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return false;
    int offsetSeconds = 0;
    if (length == 24) {
        if (p[23] != 'Z')
            return false;
    } else {
        int offsetHours, offsetMinutes;
        if ((p[23] != '+' && p[23] != '-') || !readDigits(p + 24, 2, offsetHours) || p[26] != ':'
            || !readDigits(p + 27, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return false;
        // Subtracting the offset turns local time into UTC: 08:00:00 at +08:00 gives 00:00:00Z.
        offsetSeconds = (p[23] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    }
    const qint64 seconds = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    ms = (seconds - offsetSeconds) * 1000 + milli;
    return true;
}

// A temperature as temperatureCsvRow() writes it: tenths with one decimal ("-0.5", "20.0"). The
// error marker is never written as a number, and a register holds no more than 16 bits.
bool readTemperature(const char* p, qsizetype length, quint16& raw)
{
    // Needs at least one digit before the point and exactly one after; "-0.5" gives tenths 5, then
    // -5, stored as 65531.
    const bool negative = length > 0 && p[0] == '-';
    const qsizetype start = negative ? 1 : 0;
    if (length - start < 3 || p[length - 2] != '.')
        return false;
    qint64 tenths = 0;
    for (qsizetype i = start; i < length; ++i) {
        if (i == length - 2)
            continue;
        // Stops a long run of digits before tenths could overflow; anything that large is out of
        // range anyway.
        if (p[i] < '0' || p[i] > '9' || tenths > 100000)
            return false;
        tenths = tenths * 10 + (p[i] - '0');
    }
    if (negative)
        tenths = -tenths;
    // The error marker is refused as a number, because errors are written as empty cells.
    if (tenths < -32768 || tenths > 32767 || tenths == kErrorMarker)
        return false;
    raw = quint16(qint16(tenths));
    return true;
}

class Reader {
public:
    // The first line must match the UTF-8 header byte for byte.
    explicit Reader(SampleStore& into) : m_into(into), m_header(temperatureCsvHeader().toUtf8()) {}

    // One line without its line end; false once the file is refused.
    bool line(const char* p, qsizetype length)
    {
        ++m_line;
        // A CR before the LF is dropped, so files with CRLF line ends read the same.
        if (length > 0 && p[length - 1] == '\r')
            --length;
        if (m_line == 1) {
            if (QByteArrayView(p, length) != QByteArrayView(m_header))
                return refuse(LogReading::Fault::Header, 0);
            return true;
        }
        // One cell for the time and one per channel; a line with more commas is refused before
        // anything is written past the arrays.
        std::array<const char*, kChannelCount + 1> cells{};
        std::array<qsizetype, kChannelCount + 1> lengths{};
        int count = 0;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= length; ++i) {
            if (i < length && p[i] != ',')
                continue;
            if (count == kChannelCount + 1)
                return refuse(LogReading::Fault::CellCount, 0);
            cells[size_t(count)] = p + start;
            lengths[size_t(count)] = i - start;
            ++count;
            start = i + 1;
        }
        if (count != kChannelCount + 1)
            return refuse(LogReading::Fault::CellCount, 0);
        qint64 ms = 0;
        if (!readTime(cells[0], lengths[0], ms))
            return refuse(LogReading::Fault::Time, 1);
        std::array<quint16, kChannelCount> registers{};
        int empty = 0;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const size_t cell = size_t(channel + 1);
            if (lengths[cell] == 0) {
                // An empty cell is a sensor error for that channel.
                registers[size_t(channel)] = SampleStore::kSensorErrorRaw;
                ++empty;
            } else if (!readTemperature(cells[cell], lengths[cell], registers[size_t(channel)])) {
                return refuse(LogReading::Fault::Value, channel + 2);
            }
        }
        // Every cell empty: the poll got no answer.
        m_into.append(ms, registers.data(), empty == kChannelCount ? 0 : kChannelCount);
        ++m_result.rows;
        return true;
    }

    // What is left after the last line end.
    void end(const char* p, qsizetype length)
    {
        if (m_result.outcome == LogReading::Outcome::Refused)
            return;
        // m_line 0 means no line end was found at all; a leftover equal to the header is a log
        // with no rows.
        if (m_line == 0 && QByteArrayView(p, length) != QByteArrayView(m_header)) {
            // Nothing whole at all, not even the header.
            m_line = 1;
            refuse(LogReading::Fault::Header, 0);
        } else if (length > 0 && m_line > 0) {
            m_result.outcome = LogReading::Outcome::CutShort;
            m_result.line = m_line + 1;
        }
    }

    bool refused() const { return m_result.outcome == LogReading::Outcome::Refused; }
    LogReading result() const { return m_result; }

private:
    // Returns false so that line() can return it directly; reading stops there, so only the first
    // fault is kept.
    bool refuse(LogReading::Fault fault, int cell)
    {
        m_result.outcome = LogReading::Outcome::Refused;
        m_result.fault = fault;
        m_result.line = m_line;
        m_result.cell = cell;
        return false;
    }

    SampleStore& m_into;
    const QByteArray m_header;
    qint64 m_line = 0;
    LogReading m_result;
};

} // namespace

// The buffer holds at most one chunk; whole lines go to the reader and the unfinished tail is
// moved to the front before the next read fills the rest.
LogReading readTemperatureLog(QIODevice& device, SampleStore& into)
{
    Reader reader(into);
    std::vector<char> buffer(static_cast<size_t>(kChunkBytes));
    qsizetype held = 0;
    for (;;) {
        const qint64 got = device.read(buffer.data() + held, kChunkBytes - held);
        if (got < 0) {
            LogReading unreadable;
            unreadable.outcome = LogReading::Outcome::Unreadable;
            unreadable.error = device.errorString();
            return unreadable;
        }
        if (got == 0)
            break;
        held += got;
        const char* next = buffer.data();
        const char* const end = buffer.data() + held;
        // Lines end at LF; each is passed without it.
        while (const char* lineEnd = static_cast<const char*>(std::memchr(next, '\n', size_t(end - next)))) {
            if (!reader.line(next, lineEnd - next))
                return reader.result();
            next = lineEnd + 1;
        }
        held = end - next;
        // A buffer filled by one unfinished line is handed to line() so the result names that line
        // and its fault.
        if (held == kChunkBytes) {
            reader.line(buffer.data(), held);
            // Not a line of a log: it does not fit the buffer.
            return reader.result();
        }
        std::memmove(buffer.data(), next, size_t(held));
    }
    // At end of input, whatever followed the last line end goes to end(), which tells a complete
    // log from one cut short.
    reader.end(buffer.data(), held);
    return reader.result();
}

LogReading readTemperatureLog(const QString& path, SampleStore& into)
{
    // A file that cannot be opened is reported in the same result type, with QFile's error text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogReading unreadable;
        unreadable.outcome = LogReading::Outcome::Unreadable;
        unreadable.error = file.errorString();
        return unreadable;
    }
    return readTemperatureLog(file, into);
}

} // namespace trm
