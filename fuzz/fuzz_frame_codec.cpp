// SPDX-License-Identifier: GPL-3.0-or-later
// The frame codec: the spaced hex text of frames both ways, and the CRC against a table-driven one.
//
// Input: a control byte, then the rest. Control bit 0 clear: the rest is a text (UTF-8, or Latin-1
// with bit 1) read as a request text. Bit 0 set: the rest is a frame, written as text and read back.

#include "framecodec.h"
#include "fuzzcheck.h"

#include <optional>

using namespace trm::fuzz;

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The bytes a request text stands for, or the first piece that is not a hex byte.
struct Reading {
    std::optional<QByteArray> bytes;
    QString badPiece;
};

Reading referenceRead(const QString& text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    if (from == to)
        return {std::nullopt, QString()};

    QByteArray out;
    qsizetype pieceStart = from;
    for (qsizetype i = from; i <= to; ++i) {
        if (i < to && text[i] != u' ')
            continue;
        const QString piece = text.mid(pieceStart, i - pieceStart);
        int value = 0;
        bool ok = !piece.isEmpty();
        for (QChar c : piece) {
            const int d = hexDigit(c);
            ok = ok && d >= 0;
            // Leading zeros are allowed; stop counting once the value is past a byte.
            if (ok && value <= 0xFF)
                value = value * 16 + d;
        }
        if (!ok || value > 0xFF)
            return {std::nullopt, piece};
        out.append(char(value));
        pieceStart = i + 1;
    }
    return {out, QString()};
}

QString referenceText(const QByteArray& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i)
            text += u' ';
        text += QChar(digits[quint8(bytes[i]) >> 4]);
        text += QChar(digits[quint8(bytes[i]) & 0xF]);
    }
    return text;
}

std::optional<QByteArray> codecRead(const QString& text, QString* badPiece)
{
    try {
        return GetByteArrForHexString(text, QStringLiteral(" "));
    } catch (const HexConversionError& error) {
        *badPiece = error.piece();
        return std::nullopt;
    }
}

void checkText(const QString& text)
{
    const Reading expected = referenceRead(text);
    QString badPiece;
    const std::optional<QByteArray> bytes = codecRead(text, &badPiece);
    const auto context = [&] { return say("text \"", text, "\""); };
    FUZZ_CHECK(bytes.has_value() == expected.bytes.has_value(), context());
    if (!bytes) {
        FUZZ_CHECK(badPiece == expected.badPiece, say(context(), ", refused piece \"", badPiece, "\""));
        return;
    }
    FUZZ_CHECK(*bytes == *expected.bytes, say(context(), " read as ", hexText(*bytes)));
    // What was read, written out again, reads back the same.
    QString again;
    FUZZ_CHECK(codecRead(GetHEXString(*bytes), &again) == bytes, context());
}

void checkFrame(const QByteArray& frame)
{
    const auto context = [&] { return say("frame ", hexText(frame)); };
    const QString text = GetHEXString(frame);
    FUZZ_CHECK(text == referenceText(frame), say(context(), " written as \"", text, "\""));
    QString badPiece;
    const std::optional<QByteArray> back = codecRead(text, &badPiece);
    FUZZ_CHECK(frame.isEmpty() ? !back.has_value() : back == frame, context());

    // The codec's CRC against the table's, through each of its three doors.
    if (frame.size() > 32767)
        return;
    const qint16 n = qint16(frame.size());
    quint8 low = 0, high = 0;
    GetCRC(frame, n, low, high);
    const quint16 crc = referenceCrc(frame, frame.size());
    FUZZ_CHECK(low == (crc & 0xFF) && high == (crc >> 8), context());
    FUZZ_CHECK(trm::fuzz::referenceWithCrc(frame) == withCRC(frame), context());
    FUZZ_CHECK(CheckCRC(frame, n) == referenceCrcOk(frame), context());
    FUZZ_CHECK(frame.isEmpty() || n + 2 > 32767 || CheckCRC(withCRC(frame), qint16(n + 2)), context());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const quint8 control = in.byte();
    const QByteArray rest = in.rest();
    if (control & 0x01)
        checkFrame(rest);
    else
        checkText(control & 0x02 ? QString::fromLatin1(rest) : QString::fromUtf8(rest));
    return 0;
}
