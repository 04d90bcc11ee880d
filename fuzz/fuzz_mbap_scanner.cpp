// SPDX-License-Identifier: GPL-3.0-or-later
// The search of a Modbus TCP stream for one transaction's reply: the outcome decided here again from
// the bytes, a verdict that never changes as more bytes come in, a skip that lands where the awaited
// header may begin and never passes one, and a found reply that survives the trip to its RTU form
// and back.
//
// Input: the awaited transaction (two bytes, high first), a control byte (bit 0: no more bytes will
// come), then the received stream.

#include "fuzzcheck.h"
#include "mbap.h"

#include <optional>

using namespace trm;
using namespace trm::fuzz;

namespace {

struct Expected {
    TcpScan outcome;
    int size = 0; // Complete and OtherTransaction only
};

// The size a reply's PDU gives itself, where its form says so.
std::optional<int> statedPduSize(const QByteArray& s, int pduSize, bool* malformed)
{
    *malformed = false;
    if (s.size() < 8)
        return std::nullopt;
    const int function = quint8(s[7]);
    if (function >= 0x80)
        return 2;
    static constexpr int fixedForms[][2] = {{0x05, 5}, {0x06, 5}, {0x0F, 5}, {0x10, 5}, {0x16, 7}};
    for (const auto& form : fixedForms) {
        if (form[0] == function)
            return form[1];
    }
    static constexpr int countedForms[] = {0x01, 0x02, 0x03, 0x04, 0x17};
    for (int form : countedForms) {
        if (form != function)
            continue;
        if (pduSize < 2) {
            *malformed = true;
            return std::nullopt;
        }
        return s.size() >= 9 ? std::optional<int>(2 + quint8(s[8])) : std::nullopt;
    }
    return std::nullopt;
}

Expected expected(const QByteArray& s, quint16 transaction, bool noMoreBytes)
{
    const int n = int(s.size());
    if (n >= 4 && (s[2] != 0 || s[3] != 0))
        return {TcpScan::ProtocolNotModbus};
    if (n < 6)
        return {TcpScan::NeedMore};
    const int length = int(wordAt(s, 4));
    if (length < 2 || length > 254)
        return {TcpScan::BadLength};
    bool malformed = false;
    const std::optional<int> stated = statedPduSize(s, length - 1, &malformed);
    if (malformed || (stated && *stated != length - 1))
        return {TcpScan::BadLength};
    const bool whole = n >= 6 + length;
    if (wordAt(s, 0) != transaction)
        return whole ? Expected{TcpScan::OtherTransaction, 6 + length} : Expected{TcpScan::NeedMore};
    if (whole)
        return {TcpScan::Complete, 6 + length};
    return {noMoreBytes ? TcpScan::BadLength : TcpScan::NeedMore};
}

// Whether the awaited header may begin at `at`: its transaction id and protocol 0, as far as the
// stream goes.
bool mayBeginAt(const QByteArray& s, int at, quint16 transaction)
{
    const quint8 pattern[4] = {quint8(transaction >> 8), quint8(transaction), 0, 0};
    for (int i = 0; i < 4 && at + i < s.size(); ++i) {
        if (quint8(s[at + i]) != pattern[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const quint16 transaction = in.word();
    const bool noMoreBytes = in.byte() & 1;
    const QByteArray stream = in.rest();

    const TcpScanResult found = scanTcpReply(stream, transaction, noMoreBytes);
    const auto context = [&] {
        return say("transaction ", transaction, noMoreBytes ? " (ended)" : "", ", stream ", hexText(stream),
                   ": outcome ", int(found.outcome), ", size ", found.size);
    };
    const Expected want = expected(stream, transaction, noMoreBytes);
    FUZZ_CHECK(found.outcome == want.outcome, say(context(), ", expected ", int(want.outcome)));
    FUZZ_CHECK(found.size >= 0 && found.size <= stream.size(), context());
    FUZZ_CHECK(found.header.has_value() == (stream.size() >= 7), context());
    if (found.header) {
        const MbapHeader h = *found.header;
        FUZZ_CHECK(h.transaction == wordAt(stream, 0) && h.protocol == wordAt(stream, 2) && h.length == wordAt(stream, 4)
                       && h.unit == quint8(stream[6]) && encodeMbapHeader(h) == stream.left(7),
                   context());
    }

    switch (found.outcome) {
    case TcpScan::NeedMore: FUZZ_CHECK(found.size == 0, context()); break;
    case TcpScan::Complete: {
        FUZZ_CHECK(found.size == want.size, context());
        // The RTU form carries the unit id and the PDU under a CRC, and converts back to the same ADU.
        const QByteArray adu = stream.left(found.size);
        const QByteArray rtu = rtuFromTcpAdu(adu);
        FUZZ_CHECK(rtu.size() == adu.size() - 4 && rtu.left(rtu.size() - 2) == adu.mid(6) && referenceCrcOk(rtu), context());
        FUZZ_CHECK(tcpAduFromRtu(rtu, transaction) == adu, context());
        break;
    }
    case TcpScan::OtherTransaction: FUZZ_CHECK(found.size == want.size, context()); break;
    case TcpScan::ProtocolNotModbus:
    case TcpScan::BadLength:
        // Resumes at the first later place where the awaited header may begin, passing none.
        FUZZ_CHECK(found.size >= 1, context());
        for (int at = 1; at < found.size; ++at)
            FUZZ_CHECK(!mayBeginAt(stream, at, transaction), say(context(), ", passes a start at ", at));
        FUZZ_CHECK(found.size == stream.size() || mayBeginAt(stream, found.size, transaction), context());
        break;
    }

    // A verdict once given holds whatever comes after: every shorter stream had none or the same one.
    const int longest = int(std::min<qsizetype>(stream.size(), kMaxTcpAduSize + 1));
    for (int n = 0; n < longest; ++n) {
        const TcpScanResult early = scanTcpReply(stream.left(n), transaction);
        if (early.outcome == TcpScan::NeedMore)
            continue;
        FUZZ_CHECK(early.outcome == found.outcome, say(context(), ", but ", int(early.outcome), " at ", n, " bytes"));
        if (early.outcome == TcpScan::Complete || early.outcome == TcpScan::OtherTransaction)
            FUZZ_CHECK(early.size == found.size, say(context(), ", size ", early.size, " at ", n, " bytes"));
    }

    // Skipping as told always gets through the stream.
    QByteArray rest = stream;
    for (int round = 0; !rest.isEmpty(); ++round) {
        FUZZ_CHECK(round <= stream.size(), context());
        const TcpScanResult step = scanTcpReply(rest, transaction, noMoreBytes);
        if (step.outcome == TcpScan::NeedMore)
            break;
        rest.remove(0, step.size);
    }
    return 0;
}
