// SPDX-License-Identifier: GPL-3.0-or-later
// The request engine at the fast pace against the virtual module on a pseudo-terminal: every fault of
// the module gives its own result kind and never a value, retries recover, a hang-up ends the batch,
// and the window's exchanges and a batch take their turns on one open port.

#include "ccomm.h"
#include "framecodec.h"
#include "modbusmaster.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

using namespace trm;

// Drives the request engine at the fast pace against a virtual module on a pseudo-terminal, which
// a cComm opens through the Qt serial backend. init builds a fresh Line for each test and cleanup
// drops it, so no fault, queued press or closed port carries over into the next test. Most tests
// use the Line's own ModbusClient. The sharing tests add a window-paced client on the same engine
// and watch which request reaches the port first. Declaring ReplyKind as a metatype lets it sit in
// data-table columns and be compared by QFETCH.
Q_DECLARE_METATYPE(trm::ReplyKind)

namespace {

// The port number that PortTable maps to the pty's device path; OpenComm opens this number, not a
// path.
constexpr int kPort = 5;
// First register of the temperature block; the tests address each channel as an offset from it.
const quint16 kTemperatures = registerBlock(Block::Temperature).base;

// The module on its pty, opened by a cComm through the Qt backend, and a master on that port.
struct Line {
    // Declared first, so it is destroyed last: the master, engine, comm and serial backend are
    // gone before the pty closes under them.
    VirtualModule module;
    std::unique_ptr<QtSerialLib> serial;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<ModbusMaster> engine;
    std::unique_ptr<ModbusClient> master;
    // Handed to the cComm through InitObject in open().
    QTimer pollTimer;

    explicit Line(const SimOptions& options = {}) : module(options) {}

    // The order is forced: the module must start before its device path exists, the path must be
    // in the PortTable before QtSerialLib is built, and the engine needs an open comm before a
    // client can wrap it. On either failure the later members stay null and error says why.
    bool open(QString* error, int rate = 9600)
    {
        if (!module.start(error))
            return false;
        PortTable ports;
        ports.assign(kPort, module.devicePath());
        serial = std::make_unique<QtSerialLib>(ports);
        comm = std::make_unique<cComm>(*serial);
        comm->InitObject(&pollTimer);
        if (comm->OpenComm(kPort, rate, 0, 0) != 0) {
            *error = QStringLiteral("the pty did not open");
            return false;
        }
        // The engine holds the port; master is only its first client, so other clients can later
        // be built on the same engine.
        engine = std::make_unique<ModbusMaster>(*comm);
        master = std::make_unique<ModbusClient>(*engine);
        return true;
    }
};

// The window's place on the engine: its pace, with its reply timer.
struct WindowClient {
    // Declared before client so it exists when the constructor hands it to setReplyTimer, and
    // outlives the client on destruction.
    QTimer replyTimer;
    ModbusClient client;

    // Builds a second client on the engine the Line's master already uses, so its requests and the
    // Line's batches compete for one port.
    explicit WindowClient(ModbusMaster& engine) : client(engine)
    {
        replyTimer.setInterval(kWindowReplyDelayMs);
        MasterOptions pace;
        pace.pace = Pace::Window;
        client.setOptions(pace);
        client.setReplyTimer(&replyTimer);
    }
};

} // namespace

class tst_ModbusMaster : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersCarryTheModulesValues();
    void faultsGiveTheirOwnKind_data();
    void faultsGiveTheirOwnKind();
    void aRetryRecoversFromOneDroppedReply();
    void aBatchRunsInOrderWithProgress();
    void everyFrameIsSeenWithItsTime();
    void hangUpMidBatchEndsItWithPortLost();
    void theWindowsExchangeWaitsForTheBatch();
    void aBatchWaitsForTheWindowsReply();
    void aWaitingBatchGoesBeforeTheNextPress();
    void theStatesOfAnExchange();

private:
    std::unique_ptr<Line> m_line;
};

// A fresh module and port for every test; if opening fails, QVERIFY2 fails the test with the
// module's own error text.
void tst_ModbusMaster::init()
{
    m_line = std::make_unique<Line>();
    QString error;
    QVERIFY2(m_line->open(&error), qPrintable(error));
}

// Destroys the Line, and so its members in reverse order, ending with the module and its pty.
void tst_ModbusMaster::cleanup()
{
    m_line.reset();
}

// Each channel holds 200 plus its number, so a read of one register proves which one was read:
// base+3 must return 203, not 200.
void tst_ModbusMaster::answersCarryTheModulesValues()
{
    Line& line = *m_line;
    for (int channel = 0; channel < kChannelCount; ++channel)
        line.module.setReg(kTemperatures + channel, quint16(200 + channel));

    const ExchangeResult one = line.master->transact(ModbusRequest::readHolding(1, kTemperatures + 3, 1));
    QCOMPARE(one.reply.kind, ReplyKind::Answer);
    QCOMPARE(one.reply.registers(), QList<quint16>{203});

    // The expected list holds kChannelCount values, so this comparison only passes if that count
    // matches the ten registers asked for.
    const ExchangeResult ten = line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 10));
    QCOMPARE(ten.reply.kind, ReplyKind::Answer);
    QList<quint16> expected;
    for (int channel = 0; channel < kChannelCount; ++channel)
        expected << quint16(200 + channel);
    QCOMPARE(ten.reply.registers(), expected);

    // Channel 4's register in the KValue block; reading it back from the module proves the write
    // reached the device and was not just echoed.
    const quint16 kValue = channelRegister(registerBlock(Block::KValue).base, 4);
    QCOMPARE(line.master->transact(ModbusRequest::writeSingle(1, kValue, 1234)).reply.kind, ReplyKind::Answer);
    QCOMPARE(line.module.reg(kValue), quint16(1234));
}

// Each row gives a fault to inject into the module, the ReplyKind the exchange must end with, and
// the exception code expected, which is 0 when no exception is expected.
void tst_ModbusMaster::faultsGiveTheirOwnKind_data()
{
    QTest::addColumn<std::function<void(VirtualModule&)>>("fault");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<int>("exceptionCode");

    using Fault = std::function<void(VirtualModule&)>;
    QTest::newRow("dropped reply") << Fault([](VirtualModule& m) { m.dropReplies(1); }) << ReplyKind::NoReply << 0;
    QTest::newRow("bad CRC") << Fault([](VirtualModule& m) { m.corruptCrc(1); }) << ReplyKind::CrcError << 0;
    QTest::newRow("exception 02") << Fault([](VirtualModule& m) { m.answerWithException(2, 1); })
                                  << ReplyKind::Exception << 2;
    QTest::newRow("wrong station") << Fault([](VirtualModule& m) { m.answerFromStation(7, 1); })
                                   << ReplyKind::Mismatch << 0;
    // The row expects noise bytes ahead of the reply to fail the CRC check, not to be skipped.
    QTest::newRow("noise before the reply")
        << Fault([](VirtualModule& m) { m.sendNoise(QByteArray::fromHex("FF0055"), 1); }) << ReplyKind::CrcError << 0;
    // The row expects a reply cut in two by a 150 ms gap to end as Timeout, a different kind from
    // NoReply.
    QTest::newRow("reply split by gaps") << Fault([](VirtualModule& m) { m.splitReplies(2, 150); })
                                         << ReplyKind::Timeout << 0;
    // The 500 ms delay is longer than the 300 ms time-out the test sets, so nothing arrives in
    // time.
    QTest::newRow("delay past the time-out") << Fault([](VirtualModule& m) { m.delayReplies(500); })
                                             << ReplyKind::NoReply << 0;
}

void tst_ModbusMaster::faultsGiveTheirOwnKind()
{
    QFETCH(std::function<void(VirtualModule&)>, fault);
    QFETCH(ReplyKind, kind);
    QFETCH(int, exceptionCode);

    Line& line = *m_line;
    MasterOptions options;
    // With no retries, the first fault decides the result; a retry could turn it back into an
    // Answer. The 300 ms time-out stays below the 500 ms delay row.
    options.retries = 0;
    options.responseTimeoutMs = 300;
    line.master->setOptions(options);
    line.module.setReg(kTemperatures, 250);
    fault(line.module);

    const ExchangeResult result = line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 1));
    QCOMPARE(result.reply.kind, kind);
    QCOMPARE(int(result.reply.exceptionCode), exceptionCode);
    // A failed exchange carries no register values at all, and it always has an error text to
    // show.
    QVERIFY(result.reply.registers().isEmpty());
    QVERIFY(!replyErrorText(result.reply).isEmpty());

    // Whatever the fault left on the line, the next exchange gets its own answer.
    line.module.splitReplies(1, 0);
    line.module.delayReplies(0);
    const ExchangeResult next = line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 1));
    QCOMPARE(next.reply.kind, ReplyKind::Answer);
    QCOMPARE(next.reply.registers(), QList<quint16>{250});
}

void tst_ModbusMaster::aRetryRecoversFromOneDroppedReply()
{
    Line& line = *m_line;
    MasterOptions options;
    options.responseTimeoutMs = 300;
    line.master->setOptions(options); // one retry by default
    line.module.setReg(kTemperatures, 250);
    line.module.dropReplies(1);

    const ExchangeResult result = line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 1));
    QCOMPARE(result.reply.kind, ReplyKind::Answer);
    QCOMPARE(result.reply.registers(), QList<quint16>{250});
    // The module heard the first request, whose reply was dropped, and the retry: 2 frames.
    QCOMPARE(line.module.stats().framesReceived, quint64(2));
}

// Channel c holds value c. Inserting the unmapped read at index 5 shifts the later channels up by
// one, so result i past 5 holds i-1. For example, result 7 reads channel 6.
void tst_ModbusMaster::aBatchRunsInOrderWithProgress()
{
    Line& line = *m_line;
    QList<ModbusRequest> batch;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        line.module.setReg(kTemperatures + channel, quint16(channel));
        batch << ModbusRequest::readHolding(1, kTemperatures + channel, 1);
    }
    // An unmapped register in the middle is refused by the module and does not stop the batch.
    batch.insert(5, ModbusRequest::readHolding(1, 0x7000, 1));

    QSignalSpy progress(line.master.get(), &ModbusClient::progress);
    const QList<ExchangeResult> results = line.master->run(batch);
    // One result and one progress signal per request, including the refused one; the last progress
    // carries the full count.
    QCOMPARE(results.size(), batch.size());
    QCOMPARE(progress.size(), batch.size());
    QCOMPARE(progress.last().at(0).toInt(), int(batch.size()));
    for (int i = 0; i < results.size(); ++i) {
        // Each result's tag is its request's position in the batch as sent.
        QCOMPARE(results.at(i).tag, i);
        if (i == 5) {
            QCOMPARE(results.at(i).reply.kind, ReplyKind::Exception);
            QCOMPARE(int(results.at(i).reply.exceptionCode), int(ExIllegalDataAddress));
        } else {
            QCOMPARE(results.at(i).reply.registers(), QList<quint16>{quint16(i < 5 ? i : i - 1)});
        }
    }
}

// The frameOnLine signal must report both directions with their exact bytes, each stamped no
// earlier than the call began and in sending order.
void tst_ModbusMaster::everyFrameIsSeenWithItsTime()
{
    Line& line = *m_line;
    QList<LineFrame> frames;
    connect(line.master.get(), &ModbusClient::frameOnLine, this, [&](const LineFrame& f) { frames << f; });
    const QDateTime before = QDateTime::currentDateTime();

    const ModbusRequest request = ModbusRequest::readHolding(1, kTemperatures, 1);
    const ExchangeResult result = line.master->transact(request);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).direction, LineFrame::Sent);
    QCOMPARE(frames.at(0).bytes, request.frame);
    QCOMPARE(frames.at(1).direction, LineFrame::Received);
    QCOMPARE(frames.at(1).bytes, result.reply.bytes);
    QVERIFY(frames.at(0).at >= before);
    QVERIFY(frames.at(1).at >= frames.at(0).at);
}

void tst_ModbusMaster::hangUpMidBatchEndsItWithPortLost()
{
    Line& line = *m_line;
    // Stopping the module after the third answer hangs up the pty mid-batch.
    QSignalSpy lost(line.comm.get(), &cComm::OnPortLost);
    connect(line.master.get(), &ModbusClient::progress, this, [&](int done) {
        if (done == 3)
            line.module.stop();
    });

    const QList<ExchangeResult> results =
        line.master->run(QList<ModbusRequest>(20, ModbusRequest::readHolding(1, kTemperatures, 1)));
    // The exchange that meets the hang-up is still reported, as PortLost, so there are more than 3
    // results; the batch then stops short of 20.
    QVERIFY(results.size() > 3);
    QVERIFY(results.size() < 20);
    QCOMPARE(results.last().reply.kind, ReplyKind::PortLost);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(results.at(i).reply.kind, ReplyKind::Answer);
    // The lost port is closed, and OnPortLost fires once, not once per remaining request.
    QVERIFY(!line.comm->PortOpen());
    QCOMPARE(lost.size(), 1);
}

// The window press comes during the batch, at progress 2, and must be Queued, not sent.
void tst_ModbusMaster::theWindowsExchangeWaitsForTheBatch()
{
    Line& line = *m_line;
    WindowClient windowClient(*line.engine);
    ModbusClient& exchange = windowClient.client;
    QSignalSpy windowResults(&exchange, &ModbusClient::replyReceived);
    line.module.setReg(kTemperatures, 250);

    QList<ExchangeResult> batchResults;
    bool pressed = false;
    connect(line.master.get(), &ModbusClient::progress, this, [&](int done) {
        if (done == 2 && !pressed) {
            pressed = true;
            QCOMPARE(exchange.send(ModbusRequest::readHolding(1, kTemperatures, 1), 22), ModbusClient::Outcome::Queued);
        }
    });
    batchResults = line.master->run(QList<ModbusRequest>(5, ModbusRequest::readHolding(1, kTemperatures, 1)));
    QCOMPARE(batchResults.size(), 5);
    for (const ExchangeResult& r : batchResults)
        QCOMPARE(r.reply.kind, ReplyKind::Answer);
    // Nothing of the batch went to the window's reply path; the press went out after it.
    QCOMPARE(windowResults.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(windowResults.size(), 1, 10000);
    const ExchangeResult pressed22 = qvariant_cast<ExchangeResult>(windowResults.first().first());
    QCOMPARE(pressed22.tag, 22);
    QCOMPARE(pressed22.reply.registers(), QList<quint16>{250});
    // 5 batch frames plus the single press: the queued press was sent once, after the batch.
    QCOMPARE(line.module.stats().framesReceived, quint64(6));
}

// Here the window sends first, on an idle line. start() runs the batch asynchronously, so QTRY
// spins the event loop until finished fires.
void tst_ModbusMaster::aBatchWaitsForTheWindowsReply()
{
    Line& line = *m_line;
    WindowClient windowClient(*line.engine);
    ModbusClient& exchange = windowClient.client;
    QSignalSpy windowResults(&exchange, &ModbusClient::replyReceived);
    QSignalSpy batchDone(line.master.get(), &ModbusClient::finished);

    QCOMPARE(exchange.send(ModbusRequest::readHolding(1, kTemperatures, 1), 22), ModbusClient::Outcome::Sent);
    QVERIFY(line.master->start({ModbusRequest::readHolding(1, kTemperatures, 1)}));
    QTRY_COMPARE_WITH_TIMEOUT(batchDone.size(), 1, 10000);
    // The window's reply was judged before the batch took the line.
    QCOMPARE(windowResults.size(), 1);
    QCOMPARE(qvariant_cast<ExchangeResult>(windowResults.first().first()).reply.kind, ReplyKind::Answer);
    // The finished signal carries the batch's whole result list as its first argument.
    const auto results = qvariant_cast<QList<ExchangeResult>>(batchDone.first().first());
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().reply.kind, ReplyKind::Answer);
}

// The line goes to another client between two batches: a press queued behind the window's own
// awaited reply does not keep a waiting poll off the line.
void tst_ModbusMaster::aWaitingBatchGoesBeforeTheNextPress()
{
    // Records the start register of each sent frame: the word at byte offset 2, in hex.
    Line& line = *m_line;
    WindowClient windowClient(*line.engine);
    ModbusClient& window = windowClient.client;
    QStringList order;
    connect(line.engine.get(), &ModbusMaster::frameOnLine, this, [&](const LineFrame& frame) {
        if (frame.direction == LineFrame::Sent)
            order << QString::number(readWord(frame.bytes, 2), 16);
    });
    QSignalSpy windowResults(&window, &ModbusClient::replyReceived);
    QSignalSpy batchDone(line.master.get(), &ModbusClient::finished);

    QCOMPARE(window.send(ModbusRequest::readHolding(1, kTemperatures, 1), 22), ModbusClient::Outcome::Sent);
    QVERIFY(line.master->start({ModbusRequest::readHolding(1, kTemperatures + 9, 1)}));
    // Refused for now because the window's first reply is still awaited; it waits in the queue.
    QCOMPARE(window.send(ModbusRequest::readHolding(1, kTemperatures + 1, 1), 23), ModbusClient::Outcome::Queued);
    QTRY_COMPARE_WITH_TIMEOUT(windowResults.size(), 2, 10000);
    QCOMPARE(batchDone.size(), 1);
    // Base, base+9 and base+1 in hex. With the base at 0x28, the batch's 0x31 went out before the
    // second press, 0x29.
    QCOMPARE(order, (QStringList{"28", "31", "29"}));
}

// stateChanged must give the exact order of states: one plain exchange passes Sending,
// AwaitingReply and Idle.
void tst_ModbusMaster::theStatesOfAnExchange()
{
    Line& line = *m_line;
    QList<ModbusMaster::State> states;
    connect(line.engine.get(), &ModbusMaster::stateChanged, this, [&](ModbusMaster::State s) { states << s; });
    using S = ModbusMaster::State;

    QVERIFY(line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 1)).reply.isAnswer());
    QCOMPARE(states, (QList<S>{S::Sending, S::AwaitingReply, S::Idle}));
    QCOMPARE(line.engine->state(), S::Idle);

    // A dropped reply: the retry waits, recovering, for the line to stay quiet first.
    states.clear();
    MasterOptions options = line.master->options();
    // A 100 ms time-out keeps the dropped-reply wait short.
    options.responseTimeoutMs = 100;
    line.master->setOptions(options);
    line.module.dropReplies(1);
    QVERIFY(line.master->transact(ModbusRequest::readHolding(1, kTemperatures, 1)).reply.isAnswer());
    QCOMPARE(states, (QList<S>{S::Sending, S::AwaitingReply, S::Recovering, S::Sending, S::AwaitingReply, S::Idle}));
}

// Creates an application object, so the timers, queued signals and QTRY loops above can run.
QTEST_MAIN(tst_ModbusMaster)
#include "tst_modbusmaster.moc"
