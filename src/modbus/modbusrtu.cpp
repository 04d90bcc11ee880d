// SPDX-License-Identifier: GPL-3.0-or-later
#include "modbusrtu.h"

#include "framecodec.h"

namespace trm {

namespace {

// Both write replies echo the request's register and its value or count, so their size is fixed: 1
// + 1 + 2 + 2 + 2 = 8 bytes, whatever was written.
constexpr int kWriteReplySize = 8; // station, function, address, count or value, CRC
// A read reply's size grows with what was asked: a read of 10 registers expects 5 + 2 × 10 = 25
// bytes.
constexpr int kReadReplyOverhead = 5; // station, function, byte count, CRC

// Two uppercase hex digits, zero-padded: 10 gives "0A". It is used to show an exception code
// beside its meaning.
QString hexByte(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Station, function and the two words every request of this tool starts with.
QByteArray payloadOf(quint8 station, FunctionCode function, quint16 first, quint16 second)
{
    // Gives six bytes before the CRC. fromPayload reads the same offsets back, so the first word
    // sits at offset 2 and the second at offset 4.
    QByteArray payload;
    payload.append(char(station));
    payload.append(char(function));
    appendWord(payload, first);
    appendWord(payload, second);
    return payload;
}

// Builds every verdict that judgeReply returns. exceptionCode stays 0 unless the caller sets it,
// as the exception branch does.
ModbusReply verdict(ReplyKind kind, const QByteArray& received, MismatchField field = MismatchField::None)
{
    ModbusReply reply;
    reply.kind = kind;
    reply.mismatch = field;
    reply.bytes = received;
    return reply;
}

} // namespace

namespace {

struct TextRow {
    const char* chinese;
    const char* english;

    // Any language other than Chinese gets the English column.
    QString in(Language language) const
    {
        return QString::fromUtf8(language == Language::Chinese ? chinese : english);
    }
};

struct ExceptionRow {
    quint8 code;
    TextRow text;
};

// The standard's meanings; the English column in the standard's own words.
constexpr ExceptionRow kExceptions[] = {
    {ExIllegalFunction, {"非法功能", "ILLEGAL FUNCTION"}},
    {ExIllegalDataAddress, {"非法数据地址", "ILLEGAL DATA ADDRESS"}},
    {ExIllegalDataValue, {"非法数据值", "ILLEGAL DATA VALUE"}},
    {ExServerDeviceFailure, {"从站设备故障", "SERVER DEVICE FAILURE"}},
    {ExAcknowledge, {"确认", "ACKNOWLEDGE"}},
    {ExServerDeviceBusy, {"从站设备忙", "SERVER DEVICE BUSY"}},
    {ExMemoryParityError, {"存储奇偶性差错", "MEMORY PARITY ERROR"}},
    {ExGatewayPathUnavailable, {"不可用网关路径", "GATEWAY PATH UNAVAILABLE"}},
    {ExGatewayTargetFailed, {"网关目标设备响应失败", "GATEWAY TARGET DEVICE FAILED TO RESPOND"}},
};
// Codes missing from kExceptions, such as 0x07 or 0x09, and any code above 0x0B get this text.
constexpr TextRow kUnknownException = {"未知异常", "UNKNOWN EXCEPTION"};

struct KindRow {
    ReplyKind kind;
    MismatchField mismatch;
    TextRow text; // %1 where the row takes an argument
};

// Every way an exchange can end but an answer. Exceptions are worded with their code below.
constexpr KindRow kKinds[] = {
    {ReplyKind::CrcError, MismatchField::None, {"CRC 校验错误", "bad CRC in the reply"}},
    {ReplyKind::TooShort, MismatchField::None, {"应答过短 (%1 字节)", "the reply was too short (%1 bytes)"}},
    {ReplyKind::NoReply, MismatchField::None, {"无应答", "no reply"}},
    {ReplyKind::Timeout, MismatchField::None, {"应答不完整 (超时)", "the reply broke off (time-out)"}},
    {ReplyKind::PortLost, MismatchField::None, {"串口已断开", "the port went away"}},
    {ReplyKind::EchoMismatch, MismatchField::None,
     {"回显与发送的不同 (总线冲突?)", "the line's echo differs from what was sent (a collision on the bus?)"}},
    {ReplyKind::BadHeader, MismatchField::None,
     {"Modbus TCP 报文头无效 (长度或协议号)", "a Modbus TCP header with an impossible length or protocol id"}},
    {ReplyKind::Mismatch, MismatchField::Station, {"应答不符: 站地址", "a reply from another station"}},
    {ReplyKind::Mismatch, MismatchField::Function, {"应答不符: 功能码", "a reply with another function code"}},
    {ReplyKind::Mismatch, MismatchField::ByteCount, {"应答不符: 字节数", "a reply with the wrong byte count"}},
    {ReplyKind::Mismatch, MismatchField::Length, {"应答不符: 长度", "a reply of the wrong length"}},
    {ReplyKind::Mismatch, MismatchField::Echo,
     {"应答不符: 回显", "a write echo naming another register, value or count"}},
    {ReplyKind::Mismatch, MismatchField::None, {"应答不符", "a reply that does not fit the request"}},
};
// %1 is the meaning and %2 the hex code. The two columns place them in opposite order, so code 2
// reads "exception 02 (ILLEGAL DATA ADDRESS)" in English.
constexpr TextRow kExceptionReply = {"异常响应: %1 (%2)", "exception %2 (%1)"};

} // namespace

// A linear search over the table: the first row whose code matches wins.
QString exceptionText(quint8 code, Language language)
{
    for (const ExceptionRow& row : kExceptions) {
        if (row.code == code)
            return row.text.in(language);
    }
    return kUnknownException.in(language);
}

ModbusRequest ModbusRequest::readHolding(quint8 station, quint16 firstRegister, quint16 count)
{
    // Each builder goes through fromPayload, so built requests and typed-in ones get their fields
    // the same way.
    return fromPayload(payloadOf(station, FunctionCode::ReadHolding, firstRegister, count));
}

ModbusRequest ModbusRequest::writeSingle(quint8 station, quint16 reg, quint16 value)
{
    return fromPayload(payloadOf(station, FunctionCode::WriteSingle, reg, value));
}

ModbusRequest ModbusRequest::writeMultiple(quint8 station, quint16 firstRegister, const QList<quint16>& values)
{
    QByteArray payload = payloadOf(station, FunctionCode::WriteMultiple, firstRegister, quint16(values.size()));
    // The byte count is two bytes per register: three values give 6.
    payload.append(char(quint8(2 * values.size())));
    for (quint16 v : values)
        appendWord(payload, v);
    return fromPayload(payload);
}

ModbusRequest ModbusRequest::fromPayload(const QByteArray& payload)
{
    ModbusRequest r;
    r.frame = withCRC(payload);
    if (payload.size() >= 1)
        r.station = quint8(payload[0]);
    if (payload.size() >= 2)
        r.function = quint8(payload[1]);
    if (payload.size() >= 4)
        r.firstRegister = readWord(payload, 2);
    // A single write's second word is the value, not a count. For 01 06 00 28 00 FF the count is
    // 1, not 255.
    if (r.function == quint8(FunctionCode::WriteSingle))
        r.count = 1;
    else if (payload.size() >= 6)
        r.count = readWord(payload, 4);
    return r;
}

QString ModbusRequest::payloadText() const
{
    // Drops the last two bytes, the CRC. A frame shorter than two bytes gives empty text.
    return GetHEXString(frame.left(qMax<qsizetype>(0, frame.size() - 2)));
}

int ModbusRequest::expectedReplySize() const
{
    switch (FunctionCode(function)) {
    // A read of 2 registers expects 5 + 4 = 9 bytes.
    case FunctionCode::ReadHolding: return kReadReplyOverhead + 2 * count;
    case FunctionCode::WriteSingle:
    case FunctionCode::WriteMultiple: return kWriteReplySize;
    }
    // Any block that reaches this length test has at least 5 bytes, so 0 never matches it. Such a
    // request can only be answered in the exception form.
    return 0;
}

QList<quint16> ModbusReply::registers() const
{
    QList<quint16> values;
    // Only an answer to a read of at least 5 bytes carries register values. Any other reply yields
    // an empty list.
    if (kind != ReplyKind::Answer || bytes.size() < kReadReplyOverhead
        || quint8(bytes[1]) != quint8(FunctionCode::ReadHolding))
        return values;
    const int byteCount = quint8(bytes[2]);
    // Stops at the byte count or before the CRC, whichever comes first. For a 9-byte reply with
    // byte count 4, words are read at offsets 3 and 5, then the loop ends at 7.
    for (int at = 3; at + 1 < 3 + byteCount && at + 1 < bytes.size() - 2; at += 2)
        values.append(readWord(bytes, at));
    return values;
}

ModbusReply judgeReply(const ModbusRequest& request, const QByteArray& received)
{
    if (received.isEmpty())
        return verdict(ReplyKind::NoReply, received);
    if (received.size() < kShortestReply)
        return verdict(ReplyKind::TooShort, received);
    // Far longer than any reply: whatever it is, it cannot pass as one frame.
    if (received.size() > 32767 || !CheckCRC(received, qint16(received.size())))
        return verdict(ReplyKind::CrcError, received);
    // A request to station 0 takes a reply naming any station. That is how a station-0 probe
    // learns a module's address.
    if (!request.toAnyStation() && quint8(received[0]) != request.station)
        return verdict(ReplyKind::Mismatch, received, MismatchField::Station);

    const quint8 function = quint8(received[1]);
    // A refused 03 comes back as 0x83. The exception form is recognised before the function test,
    // so it is never reported as a function mismatch.
    if (function == (request.function | kExceptionFlag)) {
        if (received.size() != kExceptionReplySize)
            return verdict(ReplyKind::Mismatch, received, MismatchField::Length);
        ModbusReply reply = verdict(ReplyKind::Exception, received);
        reply.exceptionCode = quint8(received[2]);
        return reply;
    }
    if (function != request.function)
        return verdict(ReplyKind::Mismatch, received, MismatchField::Function);
    // A read of 2 registers wants byte count 4. The length test below then catches a byte count
    // that agrees but whose data is cut short.
    if (function == quint8(FunctionCode::ReadHolding) && quint8(received[2]) != 2 * request.count)
        return verdict(ReplyKind::Mismatch, received, MismatchField::ByteCount);
    if (received.size() != request.expectedReplySize())
        return verdict(ReplyKind::Mismatch, received, MismatchField::Length);
    // A write's answer repeats its register and its value (06) or count (10). Any other echo answers
    // some other write, and a smaller count would pass a partial write off as done.
    const bool write = function == quint8(FunctionCode::WriteSingle) || function == quint8(FunctionCode::WriteMultiple);
    // The size guard makes sure the request frame has bytes 2 to 5. Those four bytes, the register
    // and the value or count, must equal the reply's.
    if (write && (request.frame.size() < kWriteReplySize || received.mid(2, 4) != request.frame.mid(2, 4)))
        return verdict(ReplyKind::Mismatch, received, MismatchField::Echo);
    return verdict(ReplyKind::Answer, received);
}

QString replyErrorText(const ModbusReply& reply, Language language)
{
    // An answer has no error text.
    if (reply.kind == ReplyKind::Answer)
        return {};
    if (reply.kind == ReplyKind::Exception)
        return kExceptionReply.in(language).arg(exceptionText(reply.exceptionCode, language), hexByte(reply.exceptionCode));
    for (const KindRow& row : kKinds) {
        if (row.kind == reply.kind && row.mismatch == reply.mismatch) {
            const QString text = row.text.in(language);
            // Only the TooShort row takes an argument, filled with the number of bytes received,
            // e.g. "the reply was too short (3 bytes)".
            return text.contains(QLatin1String("%1")) ? text.arg(reply.bytes.size()) : text;
        }
    }
    // A mismatch whose field has no row of its own.
    return kKinds[std::size(kKinds) - 1].text.in(language);
}

} // namespace trm
