// SPDX-License-Identifier: GPL-3.0-or-later
// The request engine at the fast pace on the recording fake layer, fed literal frames: a 2-wire
// adapter's echo, told or found, taken off the reply and never passed off as one; and a Modbus TCP
// gateway's stream, with late transactions skipped and impossible headers named as such.

#include "ccomm.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "modbusmaster.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace trm;

Q_DECLARE_METATYPE(EchoMode)
Q_DECLARE_METATYPE(trm::ModbusRequest)
Q_DECLARE_METATYPE(QList<trm::ModbusRequest>)

namespace {

constexpr int kPort = 1;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray spoiled(QByteArray frame, int at)
{
    frame[at] = char(quint8(frame[at]) ^ 0x01);
    return frame;
}

// CH1's temperature, and CH2's offset written to 4.5: one read, one single write.
const ModbusRequest kReadCh1 = ModbusRequest::readHolding(1, 0x0028, 1);
const ModbusRequest kWriteOffset = ModbusRequest::writeSingle(1, 0x02F9, 45);
const ModbusRequest kReadOffset = ModbusRequest::readHolding(1, 0x02F9, 1);
const QByteArray kCh1Reply = withCRC(hex("01 03 02 00FA"));
const QByteArray kOffsetReply = withCRC(hex("01 03 02 0000"));

// The bytes each write brings back, one entry per write, the entries past the end bringing nothing.
// Each entry comes back as the line hands it over; a '|' in it (as hex text) splits it into pieces
// that arrive one after another, the way an echo comes before its reply.
struct Line {
    FakeSerialLib lib;
    QTimer pollTimer;
    cComm comm{lib};
    std::unique_ptr<ModbusMaster> engine;
    std::unique_ptr<ModbusClient> client;
    QList<QByteArray> answers;
    int writes = 0;
    int echoNotices = 0;

    Line(EchoMode echo, LineTransport transport)
    {
        lib.setTransport(kPort, transport);
        comm.InitObject(&pollTimer);
        LineOptions options;
        options.echo = echo;
        comm.setLineOptions(options);
        engine = std::make_unique<ModbusMaster>(comm);
        QObject::connect(engine.get(), &ModbusMaster::notice, [this](const LineNotice& notice) {
            echoNotices += notice.kind == LineNotice::Echoes ? 1 : 0;
        });
        QObject::connect(engine.get(), &ModbusMaster::frameOnLine, [this](const LineFrame& frame) {
            if (frame.direction != LineFrame::Sent)
                return;
            const QByteArray answer = answers.value(writes++);
            if (!answer.isEmpty())
                lib.queueRead(answer);
        });
        comm.OpenComm(kPort, 9600, 0, 0);
        client = std::make_unique<ModbusClient>(*engine);
        MasterOptions fast;
        fast.responseTimeoutMs = 100;
        fast.retries = 0;
        client->setOptions(fast);
    }

    QStringList written() const
    {
        QStringList frames;
        for (const FakeSerialLib::Call& call : lib.calls) {
            if (call.name == QLatin1String("sio_write"))
                frames << GetHEXString(call.data);
        }
        return frames;
    }
};

QString kindName(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Answer: return QStringLiteral("answer");
    case ReplyKind::Exception: return QStringLiteral("exception");
    case ReplyKind::CrcError: return QStringLiteral("crc error");
    case ReplyKind::Mismatch: return QStringLiteral("mismatch");
    case ReplyKind::TooShort: return QStringLiteral("too short");
    case ReplyKind::NoReply: return QStringLiteral("no reply");
    case ReplyKind::Timeout: return QStringLiteral("timeout");
    case ReplyKind::PortLost: return QStringLiteral("port lost");
    case ReplyKind::EchoMismatch: return QStringLiteral("echo mismatch");
    case ReplyKind::BadHeader: return QStringLiteral("bad header");
    }
    return QStringLiteral("?");
}

// "answer 00FA", "answer" (a write), "exception 0B", "echo mismatch" ...
QString described(const ExchangeResult& result)
{
    QString text = kindName(result.reply.kind);
    if (result.reply.kind == ReplyKind::Exception)
        text += QStringLiteral(" %1").arg(result.reply.exceptionCode, 2, 16, QLatin1Char('0')).toUpper();
    for (quint16 value : result.reply.registers())
        text += QStringLiteral(" %1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
    return text;
}

// Runs the batch; each result described, with the line's pieces handed over in turn, those after an
// entry's first `pauseMs` apart (by default a few milliseconds, well within the gap that ends a reply).
QStringList runOn(Line& line, const QList<ModbusRequest>& requests, const QList<QByteArray>& onLine, int pauseMs = 5)
{
    QList<QList<QByteArray>> pieces;
    for (const QByteArray& entry : onLine) {
        QList<QByteArray> parts;
        for (const QByteArray& part : entry.split('|'))
            parts << QByteArray::fromHex(part);
        pieces << parts;
    }
    for (const QList<QByteArray>& parts : std::as_const(pieces))
        line.answers << parts.value(0);
    int seen = 0;
    const auto connection = QObject::connect(line.engine.get(), &ModbusMaster::frameOnLine, [&](const LineFrame& frame) {
        if (frame.direction != LineFrame::Sent)
            return;
        const QList<QByteArray> rest = pieces.value(seen++).mid(1);
        for (qsizetype i = 0; i < rest.size(); ++i)
            QTimer::singleShot(int(pauseMs * (i + 1)), &line.pollTimer, [&line, bytes = rest.at(i)] { line.lib.queueRead(bytes); });
    });
    QStringList results;
    for (const ExchangeResult& result : line.client->run(requests))
        results << described(result);
    QObject::disconnect(connection);
    return results;
}

QByteArray hexText(const QByteArray& bytes)
{
    return bytes.toHex();
}

} // namespace

class tst_LineFraming : public QObject {
    Q_OBJECT

private slots:
    void echo_data();
    void echo();
    void echoFoundOnceServesTheWholeOpening();
    void aReplyLongAfterItsEchoIsAwaited_data();
    void aReplyLongAfterItsEchoIsAwaited();
    void modbusTcp_data();
    void modbusTcp();
};

void tst_LineFraming::echo_data()
{
    QTest::addColumn<EchoMode>("echo");
    QTest::addColumn<QList<ModbusRequest>>("requests");
    QTest::addColumn<QList<QByteArray>>("onLine"); // hex text per write, '|' between pieces
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<bool>("echoes"); // what the engine holds of the line afterwards

    const QString read = GetHEXString(kReadCh1.frame);
    const QString write = GetHEXString(kWriteOffset.frame);
    const QString readFirst = GetHEXString(kReadOffset.frame);
    const QByteArray r = hexText(kReadCh1.frame);
    const QByteArray w = hexText(kWriteOffset.frame);
    const QByteArray rw = hexText(kReadOffset.frame);
    const QByteArray ch1 = hexText(kCh1Reply);
    const QByteArray offset = hexText(kOffsetReply);
    const QByteArray refused02 = hexText(withCRC(hex("01 86 02")));
    const QByteArray refused04 = hexText(withCRC(hex("01 83 04")));

    QTest::newRow("told: a read's exact echo taken off")
        << EchoMode::On << QList{kReadCh1} << QList<QByteArray>{r + "|" + ch1} << QStringList{read}
        << QStringList{"answer 00FA"} << true;
    QTest::newRow("told: a write's echo, then its answer that repeats it")
        << EchoMode::On << QList{kWriteOffset} << QList<QByteArray>{w + "|" + w} << QStringList{write}
        << QStringList{"answer"} << true;
    QTest::newRow("told: a write's echo alone is silence, not an answer")
        << EchoMode::On << QList{kWriteOffset} << QList<QByteArray>{w} << QStringList{write}
        << QStringList{"no reply"} << true;
    QTest::newRow("told: echo differing in the register byte")
        << EchoMode::On << QList{kReadCh1} << QList<QByteArray>{hexText(spoiled(kReadCh1.frame, 3)) + "|" + ch1}
        << QStringList{read} << QStringList{"echo mismatch"} << true;
    QTest::newRow("told: a write's echo differing in its CRC")
        << EchoMode::On << QList{kWriteOffset} << QList<QByteArray>{hexText(spoiled(kWriteOffset.frame, 7)) + "|" + w}
        << QStringList{write} << QStringList{"echo mismatch"} << true;
    QTest::newRow("told: echo, then an exception")
        << EchoMode::On << QList{kWriteOffset} << QList<QByteArray>{w + "|" + refused02} << QStringList{write}
        << QStringList{"exception 02"} << true;
    QTest::newRow("told: echo and exception in one piece")
        << EchoMode::On << QList{kReadCh1} << QList<QByteArray>{r + refused04} << QStringList{read}
        << QStringList{"exception 04"} << true;

    QTest::newRow("found from a read's reply that follows its echo")
        << EchoMode::Auto << QList{kReadCh1} << QList<QByteArray>{r + "|" + ch1} << QStringList{read}
        << QStringList{"answer 00FA"} << true;
    QTest::newRow("found from an exception that follows a read's echo")
        << EchoMode::Auto << QList{kReadCh1} << QList<QByteArray>{r + "|" + refused04} << QStringList{read}
        << QStringList{"exception 04"} << true;
    QTest::newRow("a read answered straight: no echo")
        << EchoMode::Auto << QList{kReadCh1} << QList<QByteArray>{ch1} << QStringList{read}
        << QStringList{"answer 00FA"} << false;

    // A write's answer repeats the request, so its echo would pass for it: the register is read first.
    QTest::newRow("unknown line: the register is read before the write, and echoes")
        << EchoMode::Auto << QList{kWriteOffset} << QList<QByteArray>{rw + "|" + offset, w + "|" + w}
        << QStringList{readFirst, write} << QStringList{"answer"} << true;
    QTest::newRow("unknown line: the read comes back plain, the write's answer is its own")
        << EchoMode::Auto << QList{kWriteOffset} << QList<QByteArray>{offset, w} << QStringList{readFirst, write}
        << QStringList{"answer"} << false;
    QTest::newRow("unknown echoing line: a refused write is its exception, not its echo")
        << EchoMode::Auto << QList{kWriteOffset}
        << QList<QByteArray>{rw + "|" + hexText(withCRC(hex("01 83 02"))), w + "|" + refused02}
        << QStringList{readFirst, write} << QStringList{"exception 02"} << true;
    QTest::newRow("unknown echoing line: a silent module leaves echoes only")
        << EchoMode::Auto << QList{kWriteOffset} << QList<QByteArray>{rw, w} << QStringList{readFirst, write}
        << QStringList{"no reply"} << true;
    QTest::newRow("unknown line: a read first, then no read before the write")
        << EchoMode::Auto << QList{kReadCh1, kWriteOffset} << QList<QByteArray>{r + "|" + ch1, w + "|" + w}
        << QStringList{read, write} << QStringList{"answer 00FA", "answer"} << true;

    QTest::newRow("told there is none: an echo and a reply are one bad block")
        << EchoMode::Off << QList{kReadCh1} << QList<QByteArray>{r + "|" + ch1} << QStringList{read}
        << QStringList{"crc error"} << false;
}

void tst_LineFraming::echo()
{
    QFETCH(EchoMode, echo);
    QFETCH(QList<ModbusRequest>, requests);
    QFETCH(QList<QByteArray>, onLine);
    QFETCH(QStringList, written);
    QFETCH(QStringList, results);
    QFETCH(bool, echoes);

    Line line(echo, LineTransport::Serial);
    QCOMPARE(runOn(line, requests, onLine), results);
    QCOMPARE(line.written(), written);
    QCOMPARE(line.engine->lineEchoes(), echoes);
    // Said once: told at the opening, or found from a reply.
    QTRY_COMPARE_WITH_TIMEOUT(line.echoNotices, echoes ? 1 : 0, 5000);
}

// Once found, the echo is taken off every later reply of the opening, and forgotten when it closes.
void tst_LineFraming::echoFoundOnceServesTheWholeOpening()
{
    Line line(EchoMode::Auto, LineTransport::Serial);
    const QByteArray r = hexText(kReadCh1.frame);
    const QByteArray w = hexText(kWriteOffset.frame);
    QCOMPARE(runOn(line, {kReadCh1}, {r + "|" + hexText(kCh1Reply)}), QStringList{"answer 00FA"});
    QCOMPARE(runOn(line, {kWriteOffset, kReadCh1}, {w, r + "|" + hexText(kCh1Reply)}),
             (QStringList{"no reply", "answer 00FA"}));
    QCOMPARE(line.written().size(), 3);

    line.comm.CloseComm();
    QVERIFY(!line.engine->lineEchoes());
    line.comm.OpenComm(kPort, 9600, 0, 0);
    line.lib.clearCalls();
    line.writes = 0;
    line.answers.clear();
    // A new opening does not know: the write is preceded by a read again.
    QCOMPARE(runOn(line, {kWriteOffset}, {hexText(kOffsetReply), w}), QStringList{"answer"});
    QCOMPARE(line.written(), (QStringList{GetHEXString(kReadOffset.frame), GetHEXString(kWriteOffset.frame)}));
}

void tst_LineFraming::aReplyLongAfterItsEchoIsAwaited_data()
{
    QTest::addColumn<EchoMode>("echo");
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QList<QByteArray>>("onLine");
    QTest::addColumn<QString>("result");

    const QByteArray r = hexText(kReadCh1.frame);
    const QByteArray w = hexText(kWriteOffset.frame);
    QTest::newRow("told, a read") << EchoMode::On << kReadCh1 << QList<QByteArray>{r + "|" + hexText(kCh1Reply)}
                                  << "answer 00FA";
    QTest::newRow("found from the read's echo") << EchoMode::Auto << kReadCh1
                                                << QList<QByteArray>{r + "|" + hexText(kCh1Reply)} << "answer 00FA";
    QTest::newRow("told, a write") << EchoMode::On << kWriteOffset << QList<QByteArray>{w + "|" + w} << "answer";
    QTest::newRow("unknown, a write and the read before it")
        << EchoMode::Auto << kWriteOffset
        << QList<QByteArray>{hexText(kReadOffset.frame) + "|" + hexText(kOffsetReply), w + "|" + w} << "answer";
    QTest::newRow("told, an exception") << EchoMode::On << kWriteOffset
                                        << QList<QByteArray>{w + "|" + hexText(withCRC(hex("01 86 03")))}
                                        << "exception 03";
}

// The echo is back at once; a module that takes 60 ms to answer (many do) answers well after the gap
// that ends a reply under way, yet within the response time-out.
void tst_LineFraming::aReplyLongAfterItsEchoIsAwaited()
{
    QFETCH(EchoMode, echo);
    QFETCH(ModbusRequest, request);
    QFETCH(QList<QByteArray>, onLine);
    QFETCH(QString, result);

    Line line(echo, LineTransport::Serial);
    MasterOptions patient = line.client->options();
    patient.responseTimeoutMs = 1000;
    line.client->setOptions(patient);
    QCOMPARE(runOn(line, {request}, onLine, 60), QStringList{result});
    QVERIFY(line.engine->lineEchoes());
}

void tst_LineFraming::modbusTcp_data()
{
    QTest::addColumn<QList<ModbusRequest>>("requests");
    QTest::addColumn<QList<QByteArray>>("onLine");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("results");

    const ModbusRequest station5 = ModbusRequest::readHolding(5, 0x0021, 1);
    const QStringList readOnce{"00 01 00 00 00 06 01 03 00 28 00 01"};
    const QStringList readTwice{"00 01 00 00 00 06 01 03 00 28 00 01", "00 02 00 00 00 06 01 03 00 28 00 01"};

    QTest::newRow("answer, unit id as the station")
        << QList{station5} << QList<QByteArray>{"0001 0000 0005 05 03 02 3039"}
        << QStringList{"00 01 00 00 00 06 05 03 00 21 00 01"} << QStringList{"answer 3039"};
    QTest::newRow("a write's answer: no read before it, a gateway's socket has no echo")
        << QList{kWriteOffset} << QList<QByteArray>{"0001 0000 0006 01 06 02F9 002D"}
        << QStringList{"00 01 00 00 00 06 01 06 02 F9 00 2D"} << QStringList{"answer"};
    QTest::newRow("late reply to the transaction before, ahead of ours, skipped")
        << QList{kReadCh1, kReadCh1} << QList<QByteArray>{"", "0001 0000 0005 01 03 02 1111 | 0002 0000 0005 01 03 02 00FA"}
        << readTwice << QStringList{"no reply", "answer 00FA"};
    QTest::newRow("late reply and ours in one piece")
        << QList{kReadCh1, kReadCh1} << QList<QByteArray>{"", "0001 0000 0005 01 03 02 1111 0002 0000 0005 01 03 02 00FA"}
        << readTwice << QStringList{"no reply", "answer 00FA"};
    QTest::newRow("unit 2 answers unit 1") << QList{kReadCh1} << QList<QByteArray>{"0001 0000 0005 02 03 02 00FA"}
                                           << readOnce << QStringList{"mismatch"};
    QTest::newRow("protocol id 1") << QList{kReadCh1} << QList<QByteArray>{"0001 0001 0005 01 03 02 00FA"} << readOnce
                                   << QStringList{"bad header"};
    QTest::newRow("length 0") << QList{kReadCh1} << QList<QByteArray>{"0001 0000 0000 01 03 02 00FA"} << readOnce
                              << QStringList{"bad header"};
    QTest::newRow("length 300, beyond 253 + 7") << QList{kReadCh1} << QList<QByteArray>{"0001 0000 012C 01 03 02 00FA"}
                                                << readOnce << QStringList{"bad header"};
    QTest::newRow("length one short of what the byte count says")
        << QList{kReadCh1} << QList<QByteArray>{"0001 0000 0004 01 03 02 00FA"} << readOnce << QStringList{"bad header"};
    QTest::newRow("length promising a byte that never comes")
        << QList{kReadCh1} << QList<QByteArray>{"0001 0000 0005 01 03 02 00"} << readOnce << QStringList{"bad header"};
    QTest::newRow("after a bad header the next transaction is answered")
        << QList{kReadCh1, kReadCh1} << QList<QByteArray>{"0001 0001 0005 01 03 02 1111", "0002 0000 0005 01 03 02 00FA"}
        << readTwice << QStringList{"bad header", "answer 00FA"};
    QTest::newRow("gateway path unavailable, 0A")
        << QList{kReadCh1} << QList<QByteArray>{"0001 0000 0003 01 83 0A"} << readOnce << QStringList{"exception 0A"};
    QTest::newRow("gateway target failed to respond, 0B")
        << QList{kWriteOffset} << QList<QByteArray>{"0001 0000 0003 01 86 0B"}
        << QStringList{"00 01 00 00 00 06 01 06 02 F9 00 2D"} << QStringList{"exception 0B"};
}

void tst_LineFraming::modbusTcp()
{
    QFETCH(QList<ModbusRequest>, requests);
    QFETCH(QList<QByteArray>, onLine);
    QFETCH(QStringList, written);
    QFETCH(QStringList, results);

    Line line(EchoMode::Auto, LineTransport::ModbusTcp);
    QCOMPARE(runOn(line, requests, onLine), results);
    QCOMPARE(line.written(), written);
    QVERIFY(!line.engine->lineEchoes());
}

QTEST_MAIN(tst_LineFraming)
#include "tst_lineframing.moc"
