// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict on a received block: an answer only for a block that really answers the request, an
// exception only in the exception form, each decided here again from the bytes alone.
//
// Input: a control byte (low two bits: the request's form; bit 7: end the received block with its
// CRC), the request's fields, then the received block.

#include "fuzzcheck.h"
#include "modbusrtu.h"

using namespace trm;
using namespace trm::fuzz;

namespace {

struct Asked {
    ModbusRequest request;
    QByteArray payload; // the request frame without its CRC, as it should be
    quint8 station = 0;
    quint8 function = 0;
    int count = 0; // registers asked for by a read
};

QByteArray payload(quint8 station, quint8 function, const QList<quint16>& words)
{
    QByteArray bytes;
    bytes.append(char(station));
    bytes.append(char(function));
    for (quint16 w : words) {
        bytes.append(char(w >> 8));
        bytes.append(char(w & 0xFF));
    }
    return bytes;
}

Asked requestFrom(Input& in, quint8 form)
{
    Asked a;
    switch (form) {
    case 0: {
        a.station = in.byte();
        const quint16 first = in.word();
        const quint16 count = in.word();
        a.request = ModbusRequest::readHolding(a.station, first, count);
        a.function = 0x03;
        a.count = count;
        a.payload = payload(a.station, a.function, {first, count});
        break;
    }
    case 1: {
        a.station = in.byte();
        const quint16 reg = in.word();
        const quint16 value = in.word();
        a.request = ModbusRequest::writeSingle(a.station, reg, value);
        a.function = 0x06;
        a.payload = payload(a.station, a.function, {reg, value});
        break;
    }
    case 2: {
        a.station = in.byte();
        const quint16 first = in.word();
        QList<quint16> values(in.byte() % 124);
        for (quint16& v : values)
            v = in.word();
        a.request = ModbusRequest::writeMultiple(a.station, first, values);
        a.function = 0x10;
        a.payload = payload(a.station, a.function, QList<quint16>{first, quint16(values.size())} + values);
        a.payload.insert(6, char(2 * values.size()));
        break;
    }
    default: {
        // A typed-in request: any bytes at all.
        a.payload = in.bytes(in.byte() % 16);
        a.request = ModbusRequest::fromPayload(a.payload);
        a.station = a.payload.size() > 0 ? quint8(a.payload[0]) : 0;
        a.function = a.payload.size() > 1 ? quint8(a.payload[1]) : 0;
        a.count = a.payload.size() >= 6 ? wordAt(a.payload, 4) : 0;
        break;
    }
    }
    return a;
}

// Whether a block with a valid CRC from the right station is the normal answer to the request.
bool answers(const Asked& a, const QByteArray& got)
{
    if (quint8(got[1]) != a.function)
        return false;
    switch (a.function) {
    case 0x03: return got.size() == 5 + 2 * a.count && quint8(got[2]) == 2 * a.count;
    case 0x06:
    case 0x10:
        // A write is answered by the echo of its register and its value or count.
        return got.size() == 8 && a.payload.size() >= 6 && got.mid(2, 4) == a.payload.mid(2, 4);
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const quint8 control = in.byte();
    const Asked asked = requestFrom(in, control & 0x03);
    QByteArray got = in.rest();
    if (control & 0x80)
        got = referenceWithCrc(got);

    const auto context = [&] { return say("request ", hexText(asked.request.frame), ", received ", hexText(got)); };
    FUZZ_CHECK(asked.request.frame == referenceWithCrc(asked.payload) && asked.request.station == asked.station
                   && asked.request.function == asked.function,
               context());

    const ModbusReply reply = judgeReply(asked.request, got);
    const auto verdict = [&] { return say(context(), ": kind ", int(reply.kind), ", field ", int(reply.mismatch)); };
    FUZZ_CHECK(reply.bytes == got, verdict());
    FUZZ_CHECK(replyErrorText(reply).isEmpty() == reply.isAnswer(), verdict());
    FUZZ_CHECK((reply.kind == ReplyKind::Mismatch) == (reply.mismatch != MismatchField::None), verdict());
    FUZZ_CHECK(reply.kind == ReplyKind::Exception || reply.exceptionCode == 0, verdict());

    if (got.isEmpty()) {
        FUZZ_CHECK(reply.kind == ReplyKind::NoReply, verdict());
    } else if (got.size() < 5) {
        FUZZ_CHECK(reply.kind == ReplyKind::TooShort, verdict());
    } else if (!referenceCrcOk(got)) {
        FUZZ_CHECK(reply.kind == ReplyKind::CrcError, verdict());
    } else if (asked.station != 0 && quint8(got[0]) != asked.station) {
        FUZZ_CHECK(reply.kind == ReplyKind::Mismatch && reply.mismatch == MismatchField::Station, verdict());
    } else if (quint8(got[1]) == (asked.function | 0x80) && got.size() == 5) {
        FUZZ_CHECK(reply.kind == ReplyKind::Exception && reply.exceptionCode == quint8(got[2]), verdict());
    } else if (answers(asked, got)) {
        FUZZ_CHECK(reply.kind == ReplyKind::Answer, verdict());
    } else {
        FUZZ_CHECK(reply.kind == ReplyKind::Mismatch, verdict());
    }

    // The values of a read come from the answer's data bytes, one word per register asked.
    const QList<quint16> values = reply.registers();
    if (reply.isAnswer() && asked.function == 0x03) {
        FUZZ_CHECK(values.size() == asked.count, verdict());
        for (int i = 0; i < values.size(); ++i)
            FUZZ_CHECK(values[i] == wordAt(got, 3 + 2 * i), verdict());
    } else {
        FUZZ_CHECK(values.isEmpty(), verdict());
    }
    return 0;
}
