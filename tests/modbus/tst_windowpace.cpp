// SPDX-License-Identifier: GPL-3.0-or-later
// The engine at the window's pace on the recording fake layer: one request on the line, queued
// requests going out when the awaited exchange ends, silence written off, late replies still judged.

#include "ccomm.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "modbusmaster.h"

#include <QSignalSpy>
#include <QTest>

using namespace trm;

namespace {

// The requests are built objects, so hexOf formats their own frame bytes. The test therefore
// checks that frame goes out as built, not how it is built.
const ModbusRequest kReadCh1 = ModbusRequest::readHolding(1, 0x0028, 1);
const ModbusRequest kReadCh2 = ModbusRequest::readHolding(1, 0x0029, 1);
// Replies carry one register each: 0x00FA for the first request and 0x0105 for the second, with
// withCRC appending the checksum.
const QByteArray kReplyCh1 = withCRC(QByteArray::fromHex("01030200FA"));
const QByteArray kReplyCh2 = withCRC(QByteArray::fromHex("0103020105"));

// Declaration order matters here too. engine wraps comm and exchange wraps engine, and replyTimer
// must exist before setReplyTimer hands it over.
struct Rig {
    FakeSerialLib lib;
    QTimer pollTimer;
    QTimer replyTimer;
    cComm comm{lib};
    ModbusMaster engine{comm};
    ModbusClient exchange{engine};
    // What happened, in order: "wrote <tag>" and "<kind> <tag>".
    QStringList events;

    Rig()
    {
        comm.InitObject(&pollTimer);
        comm.OpenComm(1, 9600, 0, 0);
        // The reply timer gets the window's delay and Pace::Window is selected. These tests then
        // drive the client the way the window does.
        replyTimer.setInterval(kWindowReplyDelayMs);
        MasterOptions pace;
        pace.pace = Pace::Window;
        exchange.setOptions(pace);
        exchange.setReplyTimer(&replyTimer);
        QObject::connect(&exchange, &ModbusClient::requestWritten, [this](const ModbusRequest& r) {
            // Register 0x28 is recorded as "wrote 28", because the hex has no padding.
            events << QStringLiteral("wrote %1").arg(r.firstRegister, 0, 16);
        });
        QObject::connect(&exchange, &ModbusClient::replyReceived, [this](const ExchangeResult& r) {
            events << QStringLiteral("%1 %2").arg(kindName(r.reply.kind)).arg(r.tag);
        });
    }

    static QString kindName(ReplyKind kind)
    {
        // An unlisted kind shows as "other", which makes a surprising result visible in the
        // comparison.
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
        // Collects every frame passed to sio_write, in call order, as uppercase space-separated
        // hex.
        for (const FakeSerialLib::Call& call : lib.calls) {
            if (call.name == QLatin1String("sio_write"))
                frames << QString::fromLatin1(call.data.toHex(' ').toUpper());
        }
        return frames;
    }
};

QString hexOf(const ModbusRequest& request)
{
    // Comparison with writes() holds only while GetHEXString uses the same spacing and case as
    // toHex(' ').toUpper().
    return GetHEXString(request.frame);
}

} // namespace

class tst_WindowPace : public QObject {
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

void tst_WindowPace::aSecondRequestWaitsForTheFirstReply()
{
    Rig rig;
    QSignalSpy results(&rig.exchange, &ModbusClient::replyReceived);
    // The first send goes out at once. The second is held while the first awaits its reply, so
    // only one frame is on the line.
    QCOMPARE(rig.exchange.send(kReadCh1, 22), ModbusClient::Outcome::Sent);
    QCOMPARE(rig.exchange.send(kReadCh2, 23), ModbusClient::Outcome::Queued);
    QCOMPARE(rig.writes(), QStringList{hexOf(kReadCh1)});

    rig.lib.queueRead(kReplyCh1);
    // The wait runs the event loop, letting the poll timer hand the queued reply to the client.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 5000);
    // The queued frame went out as the first exchange ended, not before.
    QCOMPARE(rig.writes(), (QStringList{hexOf(kReadCh1), hexOf(kReadCh2)}));
    // The spied argument is unpacked from its QVariant, and tag 22 comes back as given to send.
    const ExchangeResult first = qvariant_cast<ExchangeResult>(results.at(0).at(0));
    QCOMPARE(first.tag, 22);
    QCOMPARE(first.reply.registers(), QList<quint16>{0x00FA});

    rig.lib.queueRead(kReplyCh2);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 5000);
    const ExchangeResult second = qvariant_cast<ExchangeResult>(results.at(1).at(0));
    QCOMPARE(second.tag, 23);
    QCOMPARE(second.reply.registers(), QList<quint16>{0x0105});
    // The write of register 29 lies between the answers, so the queue was released by the end of
    // the first exchange.
    QCOMPARE(rig.events, (QStringList{"wrote 28", "answer 22", "wrote 29", "answer 23"}));
    QVERIFY(!rig.exchange.awaitingReply());
}

void tst_WindowPace::silenceWritesTheExchangeOffAndTheNextGoesOut()
{
    Rig rig;
    QCOMPARE(rig.exchange.send(kReadCh1, 22), ModbusClient::Outcome::Sent);
    QCOMPARE(rig.exchange.send(kReadCh2, 23), ModbusClient::Outcome::Queued);

    // With nothing fed, the first exchange is written off as no reply, which lets the queued
    // request out. The wait stops at three events so the second is still open.
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 3, 5000);
    QCOMPARE(rig.events, (QStringList{"wrote 28", "no reply 22", "wrote 29"}));
    // The second request is now awaited, and the queue is empty.
    QVERIFY(rig.exchange.awaitingReply());
    QCOMPARE(rig.exchange.queuedCount(), 0);
}

void tst_WindowPace::bytesOnTheirWayHoldTheExchange()
{
    Rig rig;
    // Written off long before the reply timer can end the exchange, unless the bytes count.
    MasterOptions quick = rig.exchange.options();
    quick.noReplyMs = 100;
    rig.exchange.setOptions(quick);
    rig.exchange.send(kReadCh1, 22);
    rig.lib.queueRead(kReplyCh1);

    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 2, 5000);
    // No "no reply 22" appears, so bytes arriving within 100 ms held the exchange open.
    QCOMPARE(rig.events, (QStringList{"wrote 28", "answer 22"}));
}

void tst_WindowPace::aLateReplyIsJudgedAgainstItsRequest()
{
    Rig rig;
    MasterOptions quick = rig.exchange.options();
    quick.noReplyMs = 200;
    rig.exchange.setOptions(quick);
    rig.exchange.send(kReadCh1, 22);
    // Nothing is queued, so the two events are the write and its write-off after 200 ms.
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 2, 5000);

    // The reply comes after the write-off yet is still judged against request 22 and reported as
    // its answer.
    rig.lib.queueRead(kReplyCh1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.size(), 3, 5000);
    QCOMPARE(rig.events, (QStringList{"wrote 28", "no reply 22", "answer 22"}));
}

void tst_WindowPace::abandonDropsWhatWaits()
{
    Rig rig;
    MasterOptions quick = rig.exchange.options();
    quick.noReplyMs = 200;
    rig.exchange.setOptions(quick);
    rig.exchange.send(kReadCh1, 22);
    rig.exchange.send(kReadCh2, 23);
    // abandon empties both the awaited slot and the queue without reporting a result.
    rig.exchange.abandon();
    QVERIFY(!rig.exchange.awaitingReply());
    QCOMPARE(rig.exchange.queuedCount(), 0);

    // Nothing is written off and nothing else goes out; the next send is written at once.
    QTest::qWait(400);
    QCOMPARE(rig.events, QStringList{"wrote 28"});
    // Sent, not Queued, shows abandon left the line free.
    QCOMPARE(rig.exchange.send(kReadCh2, 23), ModbusClient::Outcome::Sent);
}

// There is no malformed-text row here, because requests arrive as built objects, not text.
void tst_WindowPace::refusedSends_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<ModbusClient::Outcome>("outcome");

    QTest::newRow("closed port") << false << 0 << ModbusClient::Outcome::PortClosed;
    QTest::newRow("write timed out") << true << int(SIO_WRITETIMEOUT) << ModbusClient::Outcome::WriteFailed;
}

void tst_WindowPace::refusedSends()
{
    QFETCH(bool, open);
    QFETCH(int, writeResult);
    QFETCH(ModbusClient::Outcome, outcome);

    Rig rig;
    if (!open)
        rig.comm.CloseComm();
    if (writeResult != 0)
        rig.lib.setResult(QStringLiteral("sio_write"), writeResult);
    QCOMPARE(rig.exchange.send(kReadCh1, 22), outcome);
    // Nothing awaits a reply, so the next request is not held back by this one.
    QVERIFY(!rig.exchange.awaitingReply());
    // A refused send emits no signals, so the events list stays empty.
    QVERIFY(rig.events.isEmpty());
}

QTEST_MAIN(tst_WindowPace)
#include "tst_windowpace.moc"
