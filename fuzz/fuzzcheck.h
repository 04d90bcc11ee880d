// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every fuzz target shares: the oracle check, which aborts so that libFuzzer keeps the input
// and the replay run fails; a reader that takes fields off the front of the input; and a CRC
// computed by table, apart from the codec's bit loop, so that the two can disagree.

#include <QByteArray>
#include <QString>
#include <QLatin1String>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace trm::fuzz {

[[noreturn]] inline void oracleFailed(const char* file, int line, const char* condition, const QString& detail)
{
    std::fprintf(stderr, "%s:%d: oracle failed: %s\n  %s\n", file, line, condition, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

// detail is built only when the check fails.
#define FUZZ_CHECK(condition, detail)                                                          \
    do {                                                                                       \
        if (!(condition))                                                                      \
            ::trm::fuzz::oracleFailed(__FILE__, __LINE__, #condition, (detail));               \
    } while (0)

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t left() const { return m_size - m_at; }
    // 0 once the input is used up, so that a short input still means something.
    quint8 byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    quint16 word()
    {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    QByteArray bytes(size_t n)
    {
        n = n < left() ? n : left();
        QByteArray out(reinterpret_cast<const char*>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }
    QByteArray rest() { return bytes(left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

constexpr std::array<quint16, 256> crcTable()
{
    std::array<quint16, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[i] = quint16(crc);
    }
    return table;
}

inline quint16 referenceCrc(const QByteArray& bytes, qsizetype n)
{
    static constexpr std::array<quint16, 256> table = crcTable();
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < n; ++i)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(bytes[i])) & 0xFF]);
    return crc;
}

// A frame that ends in the CRC of the bytes before it, low byte first.
inline bool referenceCrcOk(const QByteArray& frame)
{
    if (frame.size() < 3)
        return false;
    const quint16 crc = referenceCrc(frame, frame.size() - 2);
    return quint8(frame[frame.size() - 2]) == (crc & 0xFF) && quint8(frame[frame.size() - 1]) == (crc >> 8);
}

inline QByteArray referenceWithCrc(const QByteArray& payload)
{
    const quint16 crc = referenceCrc(payload, payload.size());
    QByteArray frame = payload;
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

inline quint16 wordAt(const QByteArray& bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1]));
}

// For messages only.
inline QString hexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// A message from its parts, joined as they are: an input text with "%1" in it stays as it is,
// which QString::arg chains would not leave alone.
inline QString part(const QString& s) { return s; }
inline QString part(QLatin1String s) { return s; }
inline QString part(const char* s) { return QString::fromUtf8(s); }
inline QString part(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
template <typename N>
    requires std::integral<N>
QString part(N n)
{
    return QString::number(n);
}
template <typename... Parts>
QString say(const Parts&... parts)
{
    return (QString() + ... + part(parts));
}

} // namespace trm::fuzz
