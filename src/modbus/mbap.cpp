// SPDX-License-Identifier: GPL-3.0-or-later
#include "mbap.h"

#include "framecodec.h"

#include <algorithm>

namespace trm {

namespace {

constexpr int kProtocolAt = 2;
constexpr int kLengthAt = 4;
constexpr int kUnitAt = 6;
constexpr int kFunctionAt = kMbapHeaderSize;
constexpr int kByteCountAt = kMbapHeaderSize + 1;
// Bytes before the part the length field counts.
constexpr int kBeforeCounted = kUnitAt;

enum class PduSize { Agrees, Disagrees, NotYetKnown };

// Whether the PDU's own form agrees with the size the header gives it. Only the standard reply
// forms whose size the PDU itself states are checked; any other function is taken at its header's word.
PduSize pduSizeAgrees(const QByteArray& stream, int pduSize)
{
    if (stream.size() <= kFunctionAt)
        return PduSize::NotYetKnown;
    const quint8 function = quint8(stream[kFunctionAt]);
    auto exactly = [pduSize](int size) { return pduSize == size ? PduSize::Agrees : PduSize::Disagrees; };
    if (function & 0x80)
        return exactly(2); // function, exception code
    switch (function) {
    case 0x05: // write single coil
    case 0x06: // write single register
    case 0x0F: // write multiple coils
    case 0x10: // write multiple registers
        return exactly(5); // function, address, value or count
    case 0x16: // mask write register
        return exactly(7);
    case 0x01: // read coils
    case 0x02: // read discrete inputs
    case 0x03: // read holding registers
    case 0x04: // read input registers
    case 0x17: // read/write multiple registers
        if (pduSize < 2)
            return PduSize::Disagrees;
        if (stream.size() <= kByteCountAt)
            return PduSize::NotYetKnown;
        return exactly(2 + quint8(stream[kByteCountAt]));
    default: return PduSize::Agrees;
    }
}

// The first place after the stream's start where the header of `transaction` may begin: its
// transaction id and protocol 0, as far as the bytes there go.
int resyncPoint(const QByteArray& stream, quint16 transaction)
{
    const char pattern[4] = {char(transaction >> 8), char(transaction & 0xFF), 0, 0};
    for (int at = 1; at < stream.size(); ++at) {
        const int n = std::min<int>(4, int(stream.size()) - at);
        if (std::equal(pattern, pattern + n, stream.constData() + at))
            return at;
    }
    return int(stream.size());
}

TcpScanResult result(TcpScan outcome, int size, const QByteArray& stream)
{
    return {outcome, size, decodeMbapHeader(stream)};
}

} // namespace

QByteArray encodeMbapHeader(const MbapHeader& header)
{
    QByteArray bytes;
    appendWord(bytes, header.transaction);
    appendWord(bytes, header.protocol);
    appendWord(bytes, header.length);
    bytes.append(char(header.unit));
    return bytes;
}

std::optional<MbapHeader> decodeMbapHeader(const QByteArray& bytes)
{
    if (bytes.size() < kMbapHeaderSize)
        return std::nullopt;
    return MbapHeader{readWord(bytes, 0), readWord(bytes, kProtocolAt), readWord(bytes, kLengthAt),
                      quint8(bytes[kUnitAt])};
}

QByteArray tcpAduFromRtu(const QByteArray& rtuFrame, quint16 transaction)
{
    constexpr int kCrcSize = 2;
    const qsizetype pduSize = rtuFrame.size() - 1 - kCrcSize;
    if (pduSize < 1 || pduSize > kMaxPduSize || !CheckCRC(rtuFrame, qint16(rtuFrame.size())))
        return {};
    const MbapHeader header{transaction, 0, quint16(1 + pduSize), quint8(rtuFrame[0])};
    return encodeMbapHeader(header) + rtuFrame.mid(1, pduSize);
}

QByteArray rtuFromTcpAdu(const QByteArray& adu)
{
    if (adu.size() <= kFunctionAt)
        return {};
    return withCRC(adu.mid(kUnitAt));
}

TcpScanResult scanTcpReply(const QByteArray& stream, quint16 transaction, bool noMoreBytes)
{
    // Each field is judged as soon as it is in, so that a stream of garbage fails without a wait.
    if (stream.size() >= kLengthAt && readWord(stream, kProtocolAt) != 0)
        return result(TcpScan::ProtocolNotModbus, resyncPoint(stream, transaction), stream);
    if (stream.size() < kBeforeCounted)
        return result(TcpScan::NeedMore, 0, stream);
    const int length = readWord(stream, kLengthAt);
    if (length < kMinMbapLength || length > kMaxMbapLength
        || pduSizeAgrees(stream, length - 1) == PduSize::Disagrees)
        return result(TcpScan::BadLength, resyncPoint(stream, transaction), stream);

    const int aduSize = kBeforeCounted + length;
    const bool whole = stream.size() >= aduSize;
    if (readWord(stream, 0) != transaction)
        return whole ? result(TcpScan::OtherTransaction, aduSize, stream) : result(TcpScan::NeedMore, 0, stream);
    if (whole)
        return result(TcpScan::Complete, aduSize, stream);
    if (noMoreBytes)
        return result(TcpScan::BadLength, resyncPoint(stream, transaction), stream);
    return result(TcpScan::NeedMore, 0, stream);
}

TcpScanResult scanTcpRequest(const QByteArray& stream)
{
    if (stream.size() >= kLengthAt && readWord(stream, kProtocolAt) != 0)
        return result(TcpScan::ProtocolNotModbus, 0, stream);
    if (stream.size() < kBeforeCounted)
        return result(TcpScan::NeedMore, 0, stream);
    const int length = readWord(stream, kLengthAt);
    if (length < kMinMbapLength || length > kMaxMbapLength)
        return result(TcpScan::BadLength, 0, stream);
    const int aduSize = kBeforeCounted + length;
    if (stream.size() < aduSize)
        return result(TcpScan::NeedMore, 0, stream);
    return result(TcpScan::Complete, aduSize, stream);
}

} // namespace trm
