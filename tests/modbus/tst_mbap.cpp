// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus TCP framing with literal frames: requests as ADUs, replies found in a received stream and
// judged in their RTU form, and a stream that carries something else than the awaited reply.

#include "framecodec.h"
#include "mbap.h"
#include "modbusrtu.h"

#include <QTest>

using namespace trm;

// Registering the three enums as metatypes lets them serve as QTest data columns and be read back
// with QFETCH.
Q_DECLARE_METATYPE(trm::ReplyKind)
Q_DECLARE_METATYPE(trm::MismatchField)
Q_DECLARE_METATYPE(trm::TcpScan)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the literals only
// group the fields: "0001 0000" gives four bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Transaction 7's reply to a read of the identity (12345) from unit 1.
const QByteArray kIdentityReply = hex("0007 0000 0005 01 03 02 3039");

} // namespace

class tst_Mbap : public QObject {
    Q_OBJECT

private slots:
    void headerCodec_data();
    void headerCodec();
    void requestAdus_data();
    void requestAdus();
    void repliesAreJudgedInTheirRtuForm_data();
    void repliesAreJudgedInTheirRtuForm();
    void scanReply_data();
    void scanReply();
    void resynchronisesOnTheNextTransaction_data();
    void resynchronisesOnTheNextTransaction();
    void scanRequest_data();
    void scanRequest();
};

void tst_Mbap::headerCodec_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("unit");
    // The header is seven bytes: each 16-bit field goes high byte first, and the unit comes last,
    // so 11 here is unit 17.
    QTest::newRow("transaction 1, unit 17") << hex("0001 0000 0006 11") << 1 << 0 << 6 << 17;
    QTest::newRow("high bytes first") << hex("1234 0000 00FE 00") << 0x1234 << 0 << 254 << 0;
    // Encoding and decoding take any field value, including protocol 0xFFFF and length 0xFFFF.
    QTest::newRow("every field at its top") << hex("FFFF FFFF FFFF FF") << 0xFFFF << 0xFFFF << 0xFFFF << 0xFF;
}

void tst_Mbap::headerCodec()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, transaction);
    QFETCH(int, protocol);
    QFETCH(int, length);
    QFETCH(int, unit);
    const MbapHeader header{quint16(transaction), quint16(protocol), quint16(length), quint8(unit)};
    QCOMPARE(encodeMbapHeader(header), bytes);
    // Decoding reads only the first seven bytes, so the two appended bytes do not change the
    // result.
    QCOMPARE(decodeMbapHeader(bytes + hex("0302")), header); // what follows is not the header's
    // Decoding fails when the input is one byte short of a header.
    QVERIFY(!decodeMbapHeader(bytes.chopped(1)));
}

void tst_Mbap::requestAdus_data()
{
    QTest::addColumn<QByteArray>("rtuFrame");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QByteArray>("adu"); // empty: refused

    // The length counts the unit byte and the PDU. Function 03, address 0021 and count 0001 make
    // five bytes, so the length is 6. The RTU station becomes the unit, and the CRC is dropped.
    QTest::newRow("identity read, transaction 1")
        << ModbusRequest::readHolding(1, 0x0021, 1).frame << 1 << hex("0001 0000 0006 01 03 0021 0001");
    QTest::newRow("write K of CH10, transaction 0xABCD")
        << ModbusRequest::writeSingle(9, 0x060D, 4321).frame << 0xABCD << hex("ABCD 0000 0006 09 06 060D 10E1");
    // Ten registers of value 9 give function, address, quantity, byte count 0x14 and twenty data
    // bytes. That is 26 PDU bytes, and with the unit byte the length is 0x1B.
    QTest::newRow("ten rates in one write")
        << ModbusRequest::writeMultiple(1, 0x0258, QList<quint16>(10, 9)).frame << 2
        << hex("0002 0000 001B 01 10 0258 000A 14") + hex("0009").repeated(10);
    QTest::newRow("station 0 stays unit 0") << ModbusRequest::readHolding(0, 0x0021, 1).frame << 3
                                            << hex("0003 0000 0006 00 03 0021 0001");
    // Function 0x41 plus 252 bytes is a 253-byte PDU, the largest accepted. It puts 0xFE in the
    // length field.
    QTest::newRow("a whole PDU of 253 bytes")
        << withCRC(hex("01 41") + QByteArray(252, '\x5A')) << 4 << hex("0004 0000 00FE 01 41") + QByteArray(252, '\x5A');

    QTest::newRow("station and CRC, no function") << withCRC(hex("01")) << 1 << QByteArray();
    QTest::newRow("empty frame") << QByteArray() << 1 << QByteArray();
    QByteArray badCrc = ModbusRequest::readHolding(1, 0x0021, 1).frame;
    // Flipping the lowest bit of the CRC's last byte is enough to make the check fail.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("CRC does not match") << badCrc << 1 << QByteArray();
    // One byte past the largest PDU would need length 255, so the frame is refused.
    QTest::newRow("PDU of 254 bytes") << withCRC(hex("01 41") + QByteArray(253, '\x5A')) << 1 << QByteArray();
}

void tst_Mbap::requestAdus()
{
    QFETCH(QByteArray, rtuFrame);
    QFETCH(int, transaction);
    QFETCH(QByteArray, adu);
    // Comparing hex with spaces makes a failing row print its bytes readably.
    QCOMPARE(tcpAduFromRtu(rtuFrame, quint16(transaction)).toHex(' '), adu.toHex(' '));
    // What a server gets is the frame the master meant, CRC and all.
    if (!adu.isEmpty())
        QCOMPARE(rtuFromTcpAdu(adu).toHex(' '), rtuFrame.toHex(' '));
}

void tst_Mbap::repliesAreJudgedInTheirRtuForm_data()
{
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<MismatchField>("field");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QList<quint16>>("registers");

    const ModbusRequest identity = ModbusRequest::readHolding(1, 0x0021, 1);
    const ModbusRequest writeK = ModbusRequest::writeSingle(1, 0x060D, 4321);
    const auto none = MismatchField::None;
    QTest::newRow("identity answer") << identity << kIdentityReply << ReplyKind::Answer << none << 0 << QList<quint16>{12345};
    QTest::newRow("answer from unit 2 to station 1")
        << identity << hex("0007 0000 0005 02 03 02 3039") << ReplyKind::Mismatch << MismatchField::Station << 0
        << QList<quint16>{};
    // Because the request names station 0, this row expects unit 5's reply to count as an answer
    // and not as a station mismatch.
    QTest::newRow("station 0 answered by unit 5")
        << ModbusRequest::readHolding(0, 0x0021, 1) << hex("0007 0000 0005 05 03 02 0005") << ReplyKind::Answer << none
        << 0 << QList<quint16>{5};
    // Function 0x83 is 03 with the high bit set, so the reply is an exception whose code is the
    // byte after it.
    QTest::newRow("gateway path unavailable, 0A")
        << identity << hex("0007 0000 0003 01 83 0A") << ReplyKind::Exception << none << 0x0A << QList<quint16>{};
    QTest::newRow("gateway target failed to respond, 0B")
        << identity << hex("0007 0000 0003 01 83 0B") << ReplyKind::Exception << none << 0x0B << QList<quint16>{};
    // The header length 7 agrees with four data bytes, so scanning completes. Only judging catches
    // that one register was asked for.
    QTest::newRow("two registers for one asked")
        << identity << hex("0007 0000 0007 01 03 04 3039 0000") << ReplyKind::Mismatch << MismatchField::ByteCount << 0
        << QList<quint16>{};
    QTest::newRow("write echoed") << writeK << hex("0007 0000 0006 01 06 060D 10E1") << ReplyKind::Answer << none << 0
                                  << QList<quint16>{};
    // A write-single echo must repeat both address and value, and 10E2 differs from the 4321
    // (10E1) that was sent.
    QTest::newRow("write echoed with another value")
        << writeK << hex("0007 0000 0006 01 06 060D 10E2") << ReplyKind::Mismatch << MismatchField::Echo << 0
        << QList<quint16>{};
    // Scanning stops after transaction 7's 11 bytes, so transaction 8's exception never reaches
    // the judge.
    QTest::newRow("the next transaction's bytes are not the reply's")
        << identity << kIdentityReply + hex("0008 0000 0003 01 83 02") << ReplyKind::Answer << none << 0
        << QList<quint16>{12345};
}

void tst_Mbap::repliesAreJudgedInTheirRtuForm()
{
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, stream);
    QFETCH(ReplyKind, kind);
    QFETCH(MismatchField, field);
    QFETCH(int, exceptionCode);
    QFETCH(QList<quint16>, registers);

    // Every stream here begins with transaction 7's reply, so the scan must complete even without
    // the end-of-stream flag.
    const TcpScanResult found = scanTcpReply(stream, 7);
    QCOMPARE(found.outcome, TcpScan::Complete);
    // Only the reply's own bytes are converted. rtuFromTcpAdu gives the RTU frame with its CRC,
    // which is the form judgeReply checks against the request.
    const ModbusReply reply = judgeReply(request, rtuFromTcpAdu(stream.left(found.size)));
    QCOMPARE(reply.kind, kind);
    QCOMPARE(reply.mismatch, field);
    QCOMPARE(int(reply.exceptionCode), exceptionCode);
    QCOMPARE(reply.registers(), registers);
}

void tst_Mbap::scanReply_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("noMoreBytes");
    QTest::addColumn<TcpScan>("outcome");
    QTest::addColumn<int>("size");
    // Transaction 7 is awaited throughout.

    QTest::newRow("nothing yet") << QByteArray() << false << TcpScan::NeedMore << 0;
    // A size of 0 means nothing may be dropped yet. Six bytes lack the unit byte, and seven still
    // lack the four PDU bytes that length 5 promises.
    QTest::newRow("six bytes of the header") << kIdentityReply.left(6) << false << TcpScan::NeedMore << 0;
    QTest::newRow("header, no PDU yet") << kIdentityReply.left(7) << false << TcpScan::NeedMore << 0;
    QTest::newRow("reply short of its last byte") << kIdentityReply.chopped(1) << false << TcpScan::NeedMore << 0;
    // The size is six plus the length field, 6 + 5 = 11. Whatever follows is left for the next
    // scan.
    QTest::newRow("whole reply") << kIdentityReply << false << TcpScan::Complete << 11;
    QTest::newRow("whole reply, the next one begun") << kIdentityReply + hex("0008 00") << false << TcpScan::Complete << 11;
    QTest::newRow("exception reply") << hex("0007 0000 0003 01 83 02") << false << TcpScan::Complete << 9;
    QTest::newRow("write echo") << hex("0007 0000 0006 01 06 060D 10E1") << false << TcpScan::Complete << 12;
    // Length 0xFE is the largest accepted: a 253-byte PDU plus the unit gives 6 + 254 = 260 bytes.
    QTest::newRow("largest length, unknown function")
        << hex("0007 0000 00FE 01 41") + QByteArray(252, '\0') << false << TcpScan::Complete << 260;
    // For a function with no rule of its own, the scanner trusts the header. Length 2 means unit
    // and function only, so the frame is 8 bytes.
    QTest::newRow("unknown function taken at the header's word")
        << hex("0007 0000 0002 01 41") << false << TcpScan::Complete << 8;

    // Another transaction's whole reply is reported with its size, 11, so the caller can drop it
    // and scan again. The awaited reply behind it is not looked at in this call.
    QTest::newRow("transaction 6's reply, whole")
        << hex("0006 0000 0005 01 03 02 3039") + kIdentityReply << false << TcpScan::OtherTransaction << 11;
    QTest::newRow("transaction 6's reply, not yet whole")
        << hex("0006 0000 0005 01 03 02 30") << false << TcpScan::NeedMore << 0;
    // The id is compared as a whole 16-bit value, so 0x0700 is not 7.
    QTest::newRow("transaction 0x0700: both bytes count")
        << hex("0700 0000 0005 01 03 02 3039") << false << TcpScan::OtherTransaction << 11;

    // For a bad head, the size runs up to the next place where the awaited id 0007 with protocol
    // 0000 could start, or to the end of the stream. Here no such place exists, so all 11 bytes
    // are dropped.
    QTest::newRow("protocol id 1") << hex("0007 0001 0005 01 03 02 3039") << false << TcpScan::ProtocolNotModbus << 11;
    // The protocol id is judged as soon as its two bytes are in, before the length.
    QTest::newRow("protocol id 0x0101, seen at four bytes")
        << hex("0007 0101") << false << TcpScan::ProtocolNotModbus << 4;
    QTest::newRow("length 0") << hex("0007 0000 0000 01 03") << false << TcpScan::BadLength << 8;
    QTest::newRow("length 1: a unit id and no function") << hex("0007 0000 0001 01") << false << TcpScan::BadLength << 7;
    // A length above 0xFE is rejected as soon as the six bytes holding it are in.
    QTest::newRow("length 255, beyond 253 + 7") << hex("0007 0000 00FF") << false << TcpScan::BadLength << 6;
    QTest::newRow("length 0x0105, its high byte set") << hex("0007 0000 0105") << false << TcpScan::BadLength << 6;
    // A read reply's byte count fixes its length: count 2 means length 5, not 7.
    QTest::newRow("byte count 2, length for two registers")
        << hex("0007 0000 0007 01 03 02 3039 AAAA") << false << TcpScan::BadLength << 13;
    QTest::newRow("read reply with no byte count") << hex("0007 0000 0002 01 03") << false << TcpScan::BadLength << 8;
    // A write echo's PDU is five bytes, so its length must be 6; here it is one short.
    QTest::newRow("write echo one byte short") << hex("0007 0000 0005 01 06 060D 10") << false << TcpScan::BadLength << 11;
    QTest::newRow("exception with a byte too many")
        << hex("0007 0000 0004 01 83 02 01") << false << TcpScan::BadLength << 10;
    // Length 9 clashes with byte count 2 before the frame is even complete, and the bad length is
    // reported whatever the transaction.
    QTest::newRow("another transaction's bad length is bad too")
        << hex("0006 0000 0009 01 03 02 3039") << false << TcpScan::BadLength << 11;

    // With the stream ended, a frame shorter than its length promises is bad, and all 10 bytes
    // that arrived are dropped.
    QTest::newRow("ended with the length promising a byte more")
        << kIdentityReply.chopped(1) << true << TcpScan::BadLength << 10;
    // Within the header there is no length to blame yet, so the outcome stays NeedMore, as it does
    // for the unfinished reply of another transaction below.
    QTest::newRow("ended within the header: a time-out, not a length")
        << kIdentityReply.left(5) << true << TcpScan::NeedMore << 0;
    QTest::newRow("ended within another transaction's reply")
        << hex("0006 0000 0005 01 03 02 30") << true << TcpScan::NeedMore << 0;
    QTest::newRow("ended after a whole reply") << kIdentityReply << true << TcpScan::Complete << 11;

    // Where a stream with a bad head may resume: the awaited transaction's id and protocol 0.
    QTest::newRow("noise, then the reply")
        << hex("FF 00 55") + kIdentityReply << false << TcpScan::ProtocolNotModbus << 3;
    // The final 00 07 may be the awaited id with its protocol still to come, so the size stops
    // before it, at 6.
    QTest::newRow("bad length, the reply's id at the end, protocol unseen")
        << hex("0007 0000 0000 00 07") << false << TcpScan::BadLength << 6;
    // A lone 00 at the end may be the id's first byte, so it is kept and the size is 7.
    QTest::newRow("bad length, a last byte that may start the reply")
        << hex("0007 0000 0000 AA 00") << false << TcpScan::BadLength << 7;
    // The 0007 at offset 6 is followed by protocol 0001, so it is skipped. Only the trailing 00 is
    // kept, which gives size 10.
    QTest::newRow("bad length, the id followed by another protocol is no place to resume")
        << hex("0007 0000 0000 0007 0001 00") << false << TcpScan::BadLength << 10;
}

void tst_Mbap::scanReply()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, noMoreBytes);
    QFETCH(TcpScan, outcome);
    QFETCH(int, size);
    const TcpScanResult found = scanTcpReply(stream, 7, noMoreBytes);
    QCOMPARE(found.outcome, outcome);
    QCOMPARE(found.size, size);
    // The header is decoded whenever the stream holds a whole header, whatever the outcome.
    QCOMPARE(found.header.has_value(), stream.size() >= kMbapHeaderSize);
}

void tst_Mbap::resynchronisesOnTheNextTransaction_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<TcpScan>>("steps"); // outcomes before the reply is found

    QTest::newRow("the reply alone") << kIdentityReply << QList<TcpScan>{};
    QTest::newRow("two stale replies first")
        << hex("0005 0000 0003 01 83 0B") + hex("0006 0000 0005 01 03 02 0001") + kIdentityReply
        << QList<TcpScan>{TcpScan::OtherTransaction, TcpScan::OtherTransaction};
    QTest::newRow("noise run into the reply") << hex("FF 00 55") + kIdentityReply << QList<TcpScan>{TcpScan::ProtocolNotModbus};
    QTest::newRow("a stale reply with a bad length")
        << hex("0006 0000 0009 01 03 02 3039") + kIdentityReply << QList<TcpScan>{TcpScan::BadLength};
    // Length 0 sends the scan on to the second 0007 0000, whose length 1 is bad too. After that,
    // the next resume point is the reply itself.
    QTest::newRow("garbage holding the reply's id twice")
        << hex("0007 0000 0000 0007 0000 0001 00") + kIdentityReply
        << QList<TcpScan>{TcpScan::BadLength, TcpScan::BadLength};
    // Only the awaited id with protocol 0 is a resume point, so transaction 6's reply is dropped
    // in one step along with the foreign frame.
    QTest::newRow("another protocol's frame: resumes at the reply, past a stale one")
        << hex("0007 0002 0003 01 02 03") + hex("0006 0000 0003 01 83 02") + kIdentityReply
        << QList<TcpScan>{TcpScan::ProtocolNotModbus};
}

void tst_Mbap::resynchronisesOnTheNextTransaction()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<TcpScan>, steps);
    QList<TcpScan> seen;
    // Twenty rounds bound the loop in case a scan keeps failing.
    for (int round = 0; round < 20; ++round) {
        const TcpScanResult found = scanTcpReply(stream, 7);
        if (found.outcome == TcpScan::Complete) {
            QCOMPARE(stream.left(found.size).toHex(' '), kIdentityReply.toHex(' '));
            QCOMPARE(seen, steps);
            return;
        }
        // A failed scan that dropped nothing would repeat forever, so each one must report a
        // positive size. The message shows the bytes left.
        QVERIFY2(found.size > 0, qPrintable(QString("stuck at %1").arg(QString(stream.toHex(' ')))));
        seen << found.outcome;
        // Dropping the reported bytes is how the caller moves on to the next frame.
        stream.remove(0, found.size);
    }
    QFAIL("the reply was not found");
}

void tst_Mbap::scanRequest_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<TcpScan>("outcome");
    QTest::addColumn<int>("size");
    const QByteArray read = hex("1234 0000 0006 01 03 0021 0001");
    // Requests are accepted for any transaction id, under the same length and protocol rules.
    QTest::newRow("a read, any transaction") << read << TcpScan::Complete << 12;
    QTest::newRow("a read and the next begun") << read + read.left(3) << TcpScan::Complete << 12;
    QTest::newRow("a read short of a byte") << read.chopped(1) << TcpScan::NeedMore << 0;
    // Only framing is checked, so function 2B with length 2 completes.
    QTest::newRow("a PDU the server will refuse, framed all the same") << hex("0001 0000 0002 01 2B") << TcpScan::Complete << 8;
    // Unlike the reply scanner, the request scanner reports size 0 on these errors and so drops
    // nothing.
    QTest::newRow("protocol id 1") << hex("1234 0001 0006") << TcpScan::ProtocolNotModbus << 0;
    QTest::newRow("length 1") << hex("1234 0000 0001 01") << TcpScan::BadLength << 0;
    QTest::newRow("length 255") << hex("1234 0000 00FF") << TcpScan::BadLength << 0;
}

void tst_Mbap::scanRequest()
{
    QFETCH(QByteArray, stream);
    QFETCH(TcpScan, outcome);
    QFETCH(int, size);
    const TcpScanResult found = scanTcpRequest(stream);
    QCOMPARE(found.outcome, outcome);
    QCOMPARE(found.size, size);
}

// QTEST_APPLESS_MAIN runs the tests without creating an application object.
QTEST_APPLESS_MAIN(tst_Mbap)
#include "tst_mbap.moc"
