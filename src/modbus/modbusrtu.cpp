// SPDX-License-Identifier: GPL-3.0-or-later
#include "modbusrtu.h"

#include "framecodec.h"

namespace trm {

namespace {

constexpr int kWriteReplySize = 8; // station, function, address, count or value, CRC
constexpr int kReadReplyOverhead = 5; // station, function, byte count, CRC

QString hexByte(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Station, function and the two words every request of this tool starts with.
QByteArray payloadOf(quint8 station, FunctionCode function, quint16 first, quint16 second)
{
    QByteArray payload;
    payload.append(char(station));
    payload.append(char(function));
    appendWord(payload, first);
    appendWord(payload, second);
    return payload;
}

ModbusReply verdict(ReplyKind kind, const QByteArray& received, MismatchField field = MismatchField::None)
{
    ModbusReply reply;
    reply.kind = kind;
    reply.mismatch = field;
    reply.bytes = received;
    return reply;
}

} // namespace

QString exceptionText(quint8 code)
{
    switch (code) {
    case ExIllegalFunction: return QStringLiteral("非法功能");
    case ExIllegalDataAddress: return QStringLiteral("非法数据地址");
    case ExIllegalDataValue: return QStringLiteral("非法数据值");
    case ExServerDeviceFailure: return QStringLiteral("从站设备故障");
    case ExAcknowledge: return QStringLiteral("确认");
    case ExServerDeviceBusy: return QStringLiteral("从站设备忙");
    case ExMemoryParityError: return QStringLiteral("存储奇偶性差错");
    case ExGatewayPathUnavailable: return QStringLiteral("不可用网关路径");
    case ExGatewayTargetFailed: return QStringLiteral("网关目标设备响应失败");
    default: return QStringLiteral("未知异常");
    }
}

QString exceptionName(quint8 code)
{
    switch (code) {
    case ExIllegalFunction: return QStringLiteral("ILLEGAL FUNCTION");
    case ExIllegalDataAddress: return QStringLiteral("ILLEGAL DATA ADDRESS");
    case ExIllegalDataValue: return QStringLiteral("ILLEGAL DATA VALUE");
    case ExServerDeviceFailure: return QStringLiteral("SERVER DEVICE FAILURE");
    case ExAcknowledge: return QStringLiteral("ACKNOWLEDGE");
    case ExServerDeviceBusy: return QStringLiteral("SERVER DEVICE BUSY");
    case ExMemoryParityError: return QStringLiteral("MEMORY PARITY ERROR");
    case ExGatewayPathUnavailable: return QStringLiteral("GATEWAY PATH UNAVAILABLE");
    case ExGatewayTargetFailed: return QStringLiteral("GATEWAY TARGET DEVICE FAILED TO RESPOND");
    default: return QStringLiteral("UNKNOWN EXCEPTION");
    }
}

ModbusRequest ModbusRequest::readHolding(quint8 station, quint16 firstRegister, quint16 count)
{
    return fromPayload(payloadOf(station, FunctionCode::ReadHolding, firstRegister, count));
}

ModbusRequest ModbusRequest::writeSingle(quint8 station, quint16 reg, quint16 value)
{
    return fromPayload(payloadOf(station, FunctionCode::WriteSingle, reg, value));
}

ModbusRequest ModbusRequest::writeMultiple(quint8 station, quint16 firstRegister, const QList<quint16>& values)
{
    QByteArray payload = payloadOf(station, FunctionCode::WriteMultiple, firstRegister, quint16(values.size()));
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
    if (r.function == quint8(FunctionCode::WriteSingle))
        r.count = 1;
    else if (payload.size() >= 6)
        r.count = readWord(payload, 4);
    return r;
}

QString ModbusRequest::payloadText() const
{
    return GetHEXString(frame.left(qMax<qsizetype>(0, frame.size() - 2)));
}

int ModbusRequest::expectedReplySize() const
{
    switch (FunctionCode(function)) {
    case FunctionCode::ReadHolding: return kReadReplyOverhead + 2 * count;
    case FunctionCode::WriteSingle:
    case FunctionCode::WriteMultiple: return kWriteReplySize;
    }
    return 0;
}

QList<quint16> ModbusReply::registers() const
{
    QList<quint16> values;
    if (kind != ReplyKind::Answer || bytes.size() < kReadReplyOverhead
        || quint8(bytes[1]) != quint8(FunctionCode::ReadHolding))
        return values;
    const int byteCount = quint8(bytes[2]);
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
    if (!request.toAnyStation() && quint8(received[0]) != request.station)
        return verdict(ReplyKind::Mismatch, received, MismatchField::Station);

    const quint8 function = quint8(received[1]);
    if (function == (request.function | kExceptionFlag)) {
        if (received.size() != kExceptionReplySize)
            return verdict(ReplyKind::Mismatch, received, MismatchField::Length);
        ModbusReply reply = verdict(ReplyKind::Exception, received);
        reply.exceptionCode = quint8(received[2]);
        return reply;
    }
    if (function != request.function)
        return verdict(ReplyKind::Mismatch, received, MismatchField::Function);
    if (function == quint8(FunctionCode::ReadHolding) && quint8(received[2]) != 2 * request.count)
        return verdict(ReplyKind::Mismatch, received, MismatchField::ByteCount);
    if (received.size() != request.expectedReplySize())
        return verdict(ReplyKind::Mismatch, received, MismatchField::Length);
    // A write's answer repeats its register and its value (06) or count (10). Any other echo answers
    // some other write, and a smaller count would pass a partial write off as done.
    const bool write = function == quint8(FunctionCode::WriteSingle) || function == quint8(FunctionCode::WriteMultiple);
    if (write && (request.frame.size() < kWriteReplySize || received.mid(2, 4) != request.frame.mid(2, 4)))
        return verdict(ReplyKind::Mismatch, received, MismatchField::Echo);
    return verdict(ReplyKind::Answer, received);
}

QString replyErrorText(const ModbusReply& reply)
{
    switch (reply.kind) {
    case ReplyKind::Answer: return {};
    case ReplyKind::Exception:
        return QStringLiteral("异常响应: %1 (%2)").arg(exceptionText(reply.exceptionCode), hexByte(reply.exceptionCode));
    case ReplyKind::CrcError: return QStringLiteral("CRC 校验错误");
    case ReplyKind::TooShort: return QStringLiteral("应答过短 (%1 字节)").arg(reply.bytes.size());
    case ReplyKind::NoReply: return QStringLiteral("无应答");
    case ReplyKind::Timeout: return QStringLiteral("应答不完整 (超时)");
    case ReplyKind::PortLost: return QStringLiteral("串口已断开");
    case ReplyKind::Mismatch:
        switch (reply.mismatch) {
        case MismatchField::Station: return QStringLiteral("应答不符: 站地址");
        case MismatchField::Function: return QStringLiteral("应答不符: 功能码");
        case MismatchField::ByteCount: return QStringLiteral("应答不符: 字节数");
        case MismatchField::Length: return QStringLiteral("应答不符: 长度");
        case MismatchField::Echo: return QStringLiteral("应答不符: 回显");
        case MismatchField::None: break;
        }
        return QStringLiteral("应答不符");
    }
    return {};
}

} // namespace trm
