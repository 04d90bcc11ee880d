// SPDX-License-Identifier: GPL-3.0-or-later
// The window's exchange on the recording fake layer: one request on the line, queued requests
// going out when the awaited exchange ends, silence written off, late replies still judged.

#include "ccomm.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "requestexchange.h"

#include <QSignalSpy>
#include <QTest>

using namespace trm;

namespace {

// Each request is a space-separated hex payload without its CRC: slave 1, function 03, register
// 0x0028 or 0x0029, count 1. The written frame must also carry the CRC, which hexOf appends when
// it builds the expected text.
const QString kReadCh1 = QStringLiteral("01 03 00 28 00 01");
const QString kReadCh2 = QStringLiteral("01 03 00 29 00 01");
// Canned replies are slave 1, function 03, two data bytes, with withCRC appending the checksum.
// The tests expect them to read back as the single registers 0x00FA and 0x0105.
const QByteArray kReplyCh1 = withCRC(QByteArray::fromHex("01030200FA"));
const QByteArray kReplyCh2 = withCRC(QByteArray::fromHex("0103020105"));

// Members are built in declaration order. comm needs lib, and exchange needs comm and replyTimer,
// so moving a field above the ones it takes would pass an unconstructed object.
struct Rig {
    FakeSerialLib lib;
    QTimer pollTimer;
    QTimer replyTimer;
    cComm comm{lib};
    RequestExchange exchange{comm, replyTimer};
    // What happened, in order: "wrote <tag>" and "<kind> <tag>".
    QStringList events;

    Rig()
    {
        // InitObject is handed the poll timer before the port is opened. That timer is what drives
        // reads from the fake while the QTRY macros spin the event loop.
        comm.InitObject(&pollTimer);
        comm.OpenComm(1, 9600, 0, 0);
        QObject::connect(&exchange, &RequestExchange::requestWritten, [this](const ModbusRequest& r) {
            // firstRegister is formatted in hex with no padding, so register 0x28 is recorded as
            // "wrote 28".
            events << QStringLiteral("wrote %1").arg(r.firstRegister, 0, 16);
        });
        QObject::connect(&exchange, &RequestExchange::replyReceived, [this](const ExchangeResult& r) {
            events << QStringLiteral("%1 %2").arg(kindName(r.reply.kind)).arg(r.tag);
        });
    }

    static QString kindName(ReplyKind kind)
    {
        // Any kind not named here is shown as "other", so an unexpected kind fails the event
        // comparison with a readable entry.
        switch (kind) {
        case ReplyKind::Answer: return QStringLiteral("answer");
        case ReplyKind::NoReply: return QStringLiteral("no reply");
        case ReplyKind::Mismatch: return QStringLiteral("mismatch");
        case ReplyKind::CrcError: return QStringLiteral("crc error");
        default: return QStringLiteral("other");
        }
    }

    QStringList writes() const
    {
        QStringList frames;
        // Only sio_write calls are kept, in the order the fake recorded them. Their bytes are
        // rendered as uppercase hex separated by spaces.
        for (const FakeSerialLib::Call& call : lib.calls) {
            if (call.name == QLatin1String("sio_write"))
                frames << QString::fromLatin1(call.data.toHex(' ').toUpper());
        }
        return frames;
    }
};

QString hexOf(const QString& payloadText)
{
    // The expected frame is the payload parsed on single spaces with the CRC appended. The
    // comparison with writes() holds only while GetHEXString gives the same spacing and case as
    // toHex(' ').toUpper().
    return GetHEXString(withCRC(GetByteArrForHexString(payloadText, QStringLiteral(" "))));
}

} // namespace

class tst_RequestExchange : public QObject {
    Q_OBJECT

private slots:
    void aSecondRequestWaitsForTheFirstReply();
    void silenceWritesTheExchangeOffAndTheNextGoesOut();
    void bytesOnTheirWayHoldTheExchange();
    void aLateReplyIsJudgedAgainstItsRequest();
    void abandonDropsWhatWaits();
    void refusedSends_data();
    void refusedSends();
};

void tst_RequestExchange::aSecondRequestWaitsForTheFirstReply()
{
    Rig rig;
    QSignalSpy results(&rig.exchange, &RequestExchange::replyReceived);
    // The line is free, so the first request is written at once. The second finds an exchange
    // awaiting its reply and is held, so only one frame has gone out.
    QCOMPARE(rig.exchange.send(kReadCh1, 22), RequestExchange::Outcome::Sent);
    QCOMPARE(rig.exchange.send(kReadCh2, 23), RequestExchange::Outcome::Queued);
    QCOMPARE(rig.writes(), QStringList{hexOf(kReadCh1)});

    rig.lib.queueRead(kReplyCh1);
    // Waits up to five seconds while the event loop runs, giving the poll timer time to deliver
    // the queued reply bytes.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 5000);
    // The queued frame went out as the first exchange ended, not before.
    QCOMPARE(rig.writes(), (QStringList{hexOf(kReadCh1), hexOf(kReadCh2)}));
    // The spy stores the signal argument in a QVariant, and tag 22 is the value given to send.
    const ExchangeResult first = qvariant_cast<ExchangeResult>(results.at(0).at(0));
    QCOMPARE(first.tag, 22);
    QCOMPARE(first.reply.registers(), QList<quint16>{0x00FA});

    rig.lib.queueRead(kReplyCh2);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 5000);
    const ExchangeResult second = qvariant_cast<ExchangeResult>(results.at(1).at(0));
    QCOMPARE(second.tag, 23);
    QCOMPARE(second.reply.registers(), QList<quint16>{0x0105});
    // The write of register 29 falls between the two answers, so the queued request left only
    // after the first exchange ended.
    QCOMPARE(rig.events, (QStringList{"wrote 28", "answer 22", "wrote 29", "answer 23"}));
    QVERIFY(!rig.exchange.awaitingReply());
}

void tst_RequestExchange::silenceWritesTheExchangeOffAndTheNextGoesOut()
{
    Rig rig;
    QCOMPARE(rig.exchange.send(kReadCh1, 22), RequestExchange::Outcome::Sent);
    QCOMPARE(rig.exchange.send(kReadCh2, 23), RequestExchange::Outcome::Queued);

    // Nothing is fed to the fake, so the first exchange ends as no reply and that releases the
    // queued request. The wait stops at three events, before the second exchange can also be
    // written off.
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 3, 5000);
    QCOMPARE(rig.events, (QStringList{"wrote 28", "no reply 22", "wrote 29"}));
    // The second request is now the awaited exchange, and nothing is left in the queue.
    QVERIFY(rig.exchange.awaitingReply());
    QCOMPARE(rig.exchange.queuedCount(), 0);
}

void tst_RequestExchange::bytesOnTheirWayHoldTheExchange()
{
    Rig rig;
    // Written off long before the reply timer can end the exchange, unless the bytes count.
    rig.exchange.setNoReplyInterval(100);
    rig.exchange.send(kReadCh1, 22);
    rig.lib.queueRead(kReplyCh1);

    // Two events with no "no reply 22" between them show that the arriving bytes kept the 100 ms
    // write-off from firing.
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 2, 5000);
    QCOMPARE(rig.events, (QStringList{"wrote 28", "answer 22"}));
}

void tst_RequestExchange::aLateReplyIsJudgedAgainstItsRequest()
{
    Rig rig;
    rig.exchange.setNoReplyInterval(200);
    rig.exchange.send(kReadCh1, 22);
    // Nothing is queued yet, so the two events are the write and its 200 ms write-off.
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 2, 5000);

    // A reply arriving after the write-off is still matched to request 22 and reported as an
    // answer.
    rig.lib.queueRead(kReplyCh1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 3, 5000);
    QCOMPARE(rig.events, (QStringList{"wrote 28", "no reply 22", "answer 22"}));
}

void tst_RequestExchange::abandonDropsWhatWaits()
{
    Rig rig;
    rig.exchange.setNoReplyInterval(200);
    rig.exchange.send(kReadCh1, 22);
    rig.exchange.send(kReadCh2, 23);
    // abandon clears both the awaited exchange and the queued request without emitting a result
    // for either.
    rig.exchange.abandon();
    QVERIFY(!rig.exchange.awaitingReply());
    QCOMPARE(rig.exchange.queuedCount(), 0);

    // Nothing is written off and nothing else goes out; the next send is written at once.
    QTest::qWait(400);
    QCOMPARE(rig.events, QStringList{"wrote 28"});
    // Sent rather than Queued proves abandon left the line free.
    QCOMPARE(rig.exchange.send(kReadCh2, 23), RequestExchange::Outcome::Sent);
}

void tst_RequestExchange::refusedSends_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<RequestExchange::Outcome>("outcome");

    // writeResult 0 leaves the fake's sio_write result at its default. Any other value is injected
    // before the send.
    QTest::newRow("closed port") << false << kReadCh1 << 0 << RequestExchange::Outcome::PortClosed;
    // A doubled space between bytes makes the text malformed, and it is refused before anything is
    // written.
    QTest::newRow("two spaces") << true << "01 03  00 28" << 0 << RequestExchange::Outcome::MalformedText;
    QTest::newRow("write timed out") << true << kReadCh1 << int(SIO_WRITETIMEOUT)
                                     << RequestExchange::Outcome::WriteFailed;
}

void tst_RequestExchange::refusedSends()
{
    QFETCH(bool, open);
    QFETCH(QString, text);
    QFETCH(int, writeResult);
    QFETCH(RequestExchange::Outcome, outcome);

    Rig rig;
    if (!open)
        rig.comm.CloseComm();
    if (writeResult != 0)
        rig.lib.setResult(QStringLiteral("sio_write"), writeResult);
    QCOMPARE(rig.exchange.send(text, 22), outcome);
    // Nothing awaits a reply, so the next request is not held back by this one.
    QVERIFY(!rig.exchange.awaitingReply());
    // A refused send emits neither requestWritten nor replyReceived.
    QVERIFY(rig.events.isEmpty());
}

QTEST_MAIN(tst_RequestExchange)
#include "tst_requestexchange.moc"
