// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a Modbus RTU request expects back, and the verdict on what came. Pure functions of bytes:
// no port, no timer. The exchanges (the window's and the fast one) decide *when* a block is
// complete; this decides *what* it is, in one place, so that every caller reports the same kinds.

#include "language.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

enum class FunctionCode : quint8 { ReadHolding = 0x03, WriteSingle = 0x06, WriteMultiple = 0x10 };

// Exception codes keep their numbers: an operator may look them up in any Modbus reference.
enum ExceptionCode : quint8 {
    ExIllegalFunction = 0x01,
    ExIllegalDataAddress = 0x02,
    ExIllegalDataValue = 0x03,
    ExServerDeviceFailure = 0x04,
    ExAcknowledge = 0x05,
    ExServerDeviceBusy = 0x06,
    ExMemoryParityError = 0x08,
    ExGatewayPathUnavailable = 0x0A,
    ExGatewayTargetFailed = 0x0B,
};

// The standard meaning of an exception code, e.g. "非法数据值" for 03, in English the standard's own
// words ("ILLEGAL DATA VALUE"); "未知异常" / "UNKNOWN EXCEPTION" for codes the standard does not define.
QString exceptionText(quint8 code, Language language = Language::Chinese);

inline constexpr quint8 kExceptionFlag = 0x80;
inline constexpr quint8 kAnyStation = 0x00; // the module answers it whatever its own address
inline constexpr int kExceptionReplySize = 5; // station, function | 0x80, code, CRC
inline constexpr int kShortestReply = kExceptionReplySize;

// A request as it goes on the line, with what it asked for. Built from its fields, or described
// from a frame someone else built (a typed-in request text).
struct ModbusRequest {
    quint8 station = 0;
    quint8 function = 0;
    quint16 firstRegister = 0;
    quint16 count = 0; // registers read or written; 1 for a single write
    QByteArray frame;  // every byte sent, CRC included

    static ModbusRequest readHolding(quint8 station, quint16 firstRegister, quint16 count);
    static ModbusRequest writeSingle(quint8 station, quint16 reg, quint16 value);
    static ModbusRequest writeMultiple(quint8 station, quint16 firstRegister, const QList<quint16>& values);
    // The request behind a payload (frame without CRC); the fields the payload is too short to
    // hold stay 0. The frame is the payload plus its CRC.
    static ModbusRequest fromPayload(const QByteArray& payload);

    // Length of the normal answer, CRC included; 0 when the function is not one this tool knows,
    // so that only the exception form can match.
    int expectedReplySize() const;
    bool toAnyStation() const { return station == kAnyStation; }
    // The bytes before the CRC as hex text ("01 03 00 28 00 01"), the form an operator types a request in.
    QString payloadText() const;
};

enum class ReplyKind {
    Answer,    // the normal reply to the request
    Exception, // the module refused, with a Modbus exception code
    CrcError,  // the block's last two bytes are not the CRC of the rest (also: two frames in one block)
    Mismatch,  // a frame with a valid CRC that does not answer this request
    TooShort,  // fewer bytes than the shortest reply
    NoReply,   // nothing at all came back
    Timeout,   // bytes came, but the reply did not complete in time
    PortLost,  // the device went away while the request was out
    EchoMismatch, // the line echoes what is sent, and this echo differs from it: a collision on the bus
    BadHeader, // Modbus TCP: a header whose length is impossible or disagrees with the bytes, or not protocol 0
};

// Echo: a write answered with another register, value or count than it sent.
enum class MismatchField { None, Station, Function, ByteCount, Length, Echo };

struct ModbusReply {
    ReplyKind kind = ReplyKind::NoReply;
    MismatchField mismatch = MismatchField::None;
    quint8 exceptionCode = 0;
    QByteArray bytes; // everything received for the request

    bool isAnswer() const { return kind == ReplyKind::Answer; }
    // Register values of an answer to a read; empty for anything else.
    QList<quint16> registers() const;
};

// The verdict on a received block as the reply to `request`. Order of the tests: length, CRC, station,
// exception form, function, then the function's own byte count and length, and a write's echo.
ModbusReply judgeReply(const ModbusRequest& request, const QByteArray& received);

// One sentence for any verdict but Answer, in the manner of modbus_strerror, from one table with a
// column per language: "CRC 校验错误" / "bad CRC in the reply", "异常响应: 非法数据地址 (02)" /
// "exception 02 (ILLEGAL DATA ADDRESS)" ...; empty for an answer.
QString replyErrorText(const ModbusReply& reply, Language language = Language::Chinese);

} // namespace trm
