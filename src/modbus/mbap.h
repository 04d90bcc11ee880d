// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus TCP framing: the MBAP header, the conversion between an RTU frame and a TCP ADU, and the
// search of a received byte stream for one transaction's reply. Pure functions of bytes: no socket,
// no timer. A reply found here is turned back into its RTU form and judged by judgeReply(), so that
// a TCP line and a serial line report the same kinds.

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace trm {

inline constexpr int kMbapHeaderSize = 7;   // transaction, protocol, length (2 bytes each), unit id
inline constexpr int kMaxPduSize = 253;     // as on a serial line: 256 less station and CRC
inline constexpr int kMaxTcpAduSize = kMbapHeaderSize + kMaxPduSize;
// The length field counts the unit id and the PDU: at least a function code, at most a whole PDU.
inline constexpr int kMinMbapLength = 2;
inline constexpr int kMaxMbapLength = 1 + kMaxPduSize;

struct MbapHeader {
    quint16 transaction = 0;
    quint16 protocol = 0; // 0 is Modbus; anything else is not ours
    quint16 length = 0;   // bytes after the length field
    quint8 unit = 0;

    friend bool operator==(const MbapHeader&, const MbapHeader&) = default;
};

QByteArray encodeMbapHeader(const MbapHeader& header);
// The header at the start of `bytes`; nothing when fewer than seven bytes are there. Reads the
// fields as they are: whether they make sense is scanTcpReply's business.
std::optional<MbapHeader> decodeMbapHeader(const QByteArray& bytes);

// An RTU frame (station, PDU, CRC) as a Modbus TCP ADU for `transaction`: the station becomes the
// unit id and the CRC is dropped. Empty when the frame is not one: shorter than station, function
// and CRC, a PDU beyond 253 bytes, or a CRC that does not match (dropping a wrong CRC would pass
// damaged bytes off as sound).
QByteArray tcpAduFromRtu(const QByteArray& rtuFrame, quint16 transaction);

// A whole ADU (as scanTcpReply or scanTcpRequest found it) in its RTU form: unit id as the station,
// the PDU, and a CRC computed here. Empty when `adu` holds no unit id and function code.
QByteArray rtuFromTcpAdu(const QByteArray& adu);

enum class TcpScan {
    NeedMore,          // no verdict yet: more bytes may complete the ADU at the stream's start
    Complete,          // the ADU at the stream's start is the reply to the transaction; `size` bytes
    OtherTransaction,  // a whole, well-formed ADU of another transaction: drop `size` bytes, scan again
    ProtocolNotModbus, // the header's protocol id is not 0
    BadLength,         // the header's length is out of bounds, disagrees with the PDU it announces,
                       // or (once no more bytes will come) promises bytes that never came
};

struct TcpScanResult {
    TcpScan outcome = TcpScan::NeedMore;
    // Complete: the ADU's length. OtherTransaction: that ADU's length. ProtocolNotModbus and BadLength
    // from scanTcpReply: bytes to drop to reach the next place where the transaction's header may
    // begin (the whole stream when there is none). Never beyond the stream; 0 for NeedMore.
    int size = 0;
    std::optional<MbapHeader> header; // the header at the stream's start, once seven bytes are in
};

// The reply to `transaction` at the start of a received stream. The unit id is not matched here: a
// reply from another unit is judged as one from another station. `noMoreBytes`: the wait is over
// (time-out, connection closed), so a header that promises more than came has a bad length.
TcpScanResult scanTcpReply(const QByteArray& stream, quint16 transaction, bool noMoreBytes = false);

// For a server: the request ADU at the start of a received stream, whatever its transaction.
// NeedMore, Complete (`size` bytes), ProtocolNotModbus or BadLength (bounds only: a request's PDU is
// the server's to judge); a client that sent a bad header cannot be resynchronised, so no skip.
TcpScanResult scanTcpRequest(const QByteArray& stream);

} // namespace trm
