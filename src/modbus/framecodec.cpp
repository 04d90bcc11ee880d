// SPDX-License-Identifier: GPL-3.0-or-later
#include "framecodec.h"

#include <algorithm>
#include <cctype>

// The exception's message quotes the rejected piece, and the piece is also kept on its own.
HexConversionError::HexConversionError(const QString& piece)
    : std::runtime_error("not a hex byte: \"" + piece.toStdString() + "\""), m_piece(piece)
{
}

void GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH)
{
    // This is the Modbus CRC-16: it starts at 0xFFFF and uses the reflected polynomial 0xA001 over
    // the first Nums bytes. A negative Nums counts as 0, and a Nums beyond the data is cut to its
    // size. With no bytes, both outputs are 0xFF.
    quint32 crc = 0xFFFF;
    const qsizetype n = qMin<qsizetype>(qMax<qint16>(Nums, 0), Data.size());
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= static_cast<quint8>(Data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    crcL = static_cast<quint8>(crc & 0xFF);
    crcH = static_cast<quint8>(crc >> 8);
}

bool CheckCRC(const QByteArray& Data, qint16 Nums)
{
    // The last two of the first Nums bytes must be the CRC, low byte then high. Fewer than 3
    // bytes, or Nums beyond the data, fails.
    if (Nums < 3 || Nums > Data.size())
        return false;
    quint8 lo = 0, hi = 0;
    GetCRC(Data, Nums - 2, lo, hi);
    return lo == static_cast<quint8>(Data[Nums - 2]) && hi == static_cast<quint8>(Data[Nums - 1]);
}

QString GetHEXString(const QByteArray& bData)
{
    return QString::fromLatin1(bData.toHex(' ').toUpper());
}

QByteArray GetByteArrForHexString(const QString& inHexString, const QString& Delimiter)
{
    QString text = inHexString;
    // Only spaces are trimmed, and only at the ends. Text that is empty after trimming throws.
    qsizetype first = 0;
    while (first < text.size() && text[first] == u' ')
        ++first;
    qsizetype last = text.size();
    while (last > first && text[last - 1] == u' ')
        --last;
    text = text.mid(first, last - first);
    if (text.isEmpty())
        throw HexConversionError(text);

    QByteArray out;
    // Empty pieces are kept, so a doubled delimiter throws. For example, "0A 1F" with " " gives
    // the bytes 0x0A, 0x1F.
    for (const QString& piece : text.split(Delimiter, Qt::KeepEmptyParts)) {
        bool ok = false;
        const uint value = piece.toUInt(&ok, 16);
        // toUInt would also take a sign or a "0x" prefix; only bare hex digits are pieces.
        const bool digitsOnly = !piece.isEmpty()
            && std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.unicode() < 128 && isxdigit(c.unicode()); });
        if (!ok || !digitsOnly || value > 0xFF)
            throw HexConversionError(piece);
        out.append(static_cast<char>(value));
    }
    return out;
}

QByteArray withCRC(const QByteArray& payload)
{
    quint8 lo = 0, hi = 0;
    GetCRC(payload, static_cast<qint16>(payload.size()), lo, hi);
    QByteArray frame = payload;
    // The CRC is appended low byte first, the order CheckCRC expects.
    frame.append(static_cast<char>(lo));
    frame.append(static_cast<char>(hi));
    return frame;
}

quint16 readWord(const QByteArray& bytes, int at)
{
    // The word is read big-endian from bytes[at] and bytes[at + 1]; the caller must keep both in
    // range.
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

void appendWord(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}
