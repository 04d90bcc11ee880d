// SPDX-License-Identifier: GPL-3.0-or-later
#include "ccomm.h"
#include "fakeseriallib.h"

#include <QSignalSpy>
#include <QTest>

#include <numeric>

namespace {
// A cComm on the fake layer with a hand-driven clock and poll timer.
struct Rig {
    // Declared before comm, so it is built first and destroyed last; comm takes it by reference.
    // comm, declared last, is destroyed first, while lib and timer still exist for the close and
    // the timer stop its destruction makes.
    FakeSerialLib lib;
    QTimer timer;
    // The tick source lambda reads this field at each call, so pollAt moves cComm's clock with no
    // real time passing.
    quint32 now = 1000;
    cComm comm{lib};

    Rig()
    {
        // InitObject hands over the timer; per initObjectTakesTheTimerOffAt50ms it is left stopped
        // at 50 ms, and only a successful OpenComm starts it.
        comm.InitObject(&timer);
        // The lambda captures this, so a Rig has to stay where it was built; no test copies or
        // moves one.
        comm.setTickSource([this] { return now; });
    }

    // One tick of the poll timer at the given clock reading.
    void pollAt(quint32 tick)
    {
        now = tick;
        // Emits the timer's timeout signal by name from the test thread, so cComm's poll runs
        // before pollAt returns, whether or not the timer is running.
        QMetaObject::invokeMethod(&timer, "timeout");
    }
};

// Poll steps written as "tick [bytes in hex] [!]": the bytes the layer delivers at that poll,
// and "!" where OnComm must be raised by it.
struct PollStep {
    quint32 tick = 0;
    QByteArray bytes;
    bool onComm = false;
};

QList<PollStep> parseSteps(const QStringList& lines)
{
    QList<PollStep> steps;
    for (const QString& line : lines) {
        QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        PollStep step;
        // Base 0 lets a tick be written in decimal or with an 0x prefix, as the wrapping row does.
        // The first word is always the tick.
        step.tick = words.takeFirst().toUInt(nullptr, 0);
        // A trailing "!" is taken off before the rest is decoded, so it never reaches fromHex.
        if (!words.isEmpty() && words.last() == QLatin1String("!")) {
            step.onComm = true;
            words.removeLast();
        }
        // The remaining words are joined, so "01 03" gives the bytes 0x01 0x03. A line with only a
        // tick gives an empty array, which the test reads as nothing queued for that poll.
        step.bytes = QByteArray::fromHex(words.join(QString()).toLatin1());
        steps << step;
    }
    return steps;
}
}

class TestCComm : public QObject {
    Q_OBJECT

private slots:
    void libraryBaudCode_data();
    void libraryBaudCode();
    void startsWithDefaults();
    void initObjectTakesTheTimerOffAt50ms();

    void getComPortList_data();
    void getComPortList();

    void openCallOrder_data();
    void openCallOrder();
    void lastOpenErrorIsTheLastOpens();
    void setUpWriteTimeout_data();
    void setUpWriteTimeout();
    void openResultsAndKeptSettings_data();
    void openResultsAndKeptSettings();

    void sendCallOrder_data();
    void sendCallOrder();
    void sendReportsFailedWrites_data();
    void sendReportsFailedWrites();

    void pollEndsRepliesAfterQuiet_data();
    void pollEndsRepliesAfterQuiet();
    void fullBufferDropsWhatArrives_data();
    void fullBufferDropsWhatArrives();
    void aFloodIsTakenAtOnePoll();
    void getDataWithNothingGathered();
    void getDataLeavesAnEndOfReplyDue();
    void readFailures_data();
    void readFailures();
    void closeLeavesThePollRunning();
    void endOfObjectStopsTimerAndCloses();
};

void TestCComm::libraryBaudCode_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");

    // Codes are positions in the library's rate table: 50 is position 0 and 921600 is position 19.
    // 9600 gives 12, the baud code a new cComm reports. Rates outside the table, zero and
    // negatives all give -1.
    QTest::newRow("50 first row") << 50 << 0;
    QTest::newRow("134") << 134 << 3;
    QTest::newRow("7200") << 7200 << 11;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("57600") << 57600 << 15;
    QTest::newRow("921600 last row") << 921600 << 19;
    QTest::newRow("43000") << 43000 << -1;
    QTest::newRow("56000") << 56000 << -1;
    QTest::newRow("zero") << 0 << -1;
    QTest::newRow("negative") << -9600 << -1;
}

void TestCComm::libraryBaudCode()
{
    QFETCH(int, rate);
    QFETCH(int, code);
    // The leading :: picks the free function rather than this test slot of the same name.
    QCOMPARE(::libraryBaudCode(rate), code);
}

void TestCComm::startsWithDefaults()
{
    FakeSerialLib lib;
    cComm comm(lib);
    QCOMPARE(comm.PortOpen(), false);
    QCOMPARE(comm.portNumber(), 1);
    QCOMPARE(comm.baudCode(), 12);
    QCOMPARE(comm.parityBits(), 0);
    QCOMPARE(comm.stopBitCode(), 0);
    QCOMPARE(comm.DataLen(), 0);
    // Constructing cComm makes no call into the layer.
    QVERIFY(lib.calls.isEmpty());
}

void TestCComm::initObjectTakesTheTimerOffAt50ms()
{
    FakeSerialLib lib;
    QTimer timer;
    timer.start(1000);
    cComm comm(lib);
    comm.InitObject(&timer);
    // InitObject stops a timer that was running at 1000 ms and sets the 50 ms poll interval.
    QVERIFY(!timer.isActive());
    QCOMPARE(timer.interval(), 50);
}

void TestCComm::getComPortList_data()
{
    QTest::addColumn<QSet<int>>("present");
    QTest::addColumn<QList<int>>("listed");

    QList<int> all(100);
    // Ports 1 to 100, the whole range GetComPortList reports on.
    std::iota(all.begin(), all.end(), 1);
    QTest::newRow("no port present") << QSet<int>{} << QList<int>{};
    QTest::newRow("every number present") << QSet<int>(all.begin(), all.end()) << all;
    QTest::newRow("some ports") << QSet<int>{100, 3, 17, 4} << QList<int>{3, 4, 17, 100};
    QTest::newRow("first and last") << QSet<int>{1, 100} << QList<int>{1, 100};
}

void TestCComm::getComPortList()
{
    QFETCH(QSet<int>, present);
    QFETCH(QList<int>, listed);

    FakeSerialLib lib;
    lib.setOpenablePorts(present);
    cComm comm(lib);
    // The list starts with three stale entries. After the call it must be exactly 100 long, with
    // the present ports first in ascending order and 0 in the rest, whatever its size was before.
    QVector<qint32> list{7, 7, 7};
    QCOMPARE(comm.GetComPortList(list), listed.size());

    QVector<qint32> expected(100, 0);
    std::copy(listed.begin(), listed.end(), expected.begin());
    QCOMPARE(list, expected);

    // The layer is asked what is there; no port is opened to find out.
    QCOMPARE(lib.trace(), QStringList{"sio_presentPorts"});
}

void TestCComm::openCallOrder_data()
{
    QTest::addColumn<QString>("refusing");
    QTest::addColumn<int>("refusal");     // what the refusing step answers
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");

    // COM5 at 19200 bit/s, two stop bits, odd parity: line mode 8 | 3 | 4.
    const QStringList full{
        "sio_open 5", "sio_ioctl 5 13 15", "sio_flowctrl 5 0", "sio_DTR 5 1", "sio_RTS 5 1",
        "sio_getbaud 5", "sio_SetWriteTimeouts 5 100"};
    // A refusal stops the sequence at that step, and the port is then closed. The listed calls are
    // the steps up to and including the refusing one, then sio_close, even when sio_open itself
    // refused.
    QTest::newRow("opens") << QString() << 0 << 0 << full;
    QTest::newRow("device missing") << "sio_open" << int(SIO_NODEVICE) << 1 << (full.mid(0, 1) << "sio_close 5");
    QTest::newRow("device in use") << "sio_open" << int(SIO_BUSY) << 1 << (full.mid(0, 1) << "sio_close 5");
    QTest::newRow("no permission") << "sio_open" << int(SIO_NOACCESS) << 1 << (full.mid(0, 1) << "sio_close 5");
    QTest::newRow("line settings refused")
        << "sio_ioctl" << int(SIO_SETTINGSREFUSED) << 1 << (full.mid(0, 2) << "sio_close 5");
    QTest::newRow("flow control refused")
        << "sio_flowctrl" << int(SIO_SETTINGSREFUSED) << 1 << (full.mid(0, 3) << "sio_close 5");
    QTest::newRow("sio_DTR refuses") << "sio_DTR" << int(SIO_FAIL) << 1 << (full.mid(0, 4) << "sio_close 5");
    QTest::newRow("device gone at sio_RTS") << "sio_RTS" << int(SIO_LOST) << 1 << (full.mid(0, 5) << "sio_close 5");
    // Only the first five steps can fail the open.
    QTest::newRow("sio_SetWriteTimeouts refuses") << "sio_SetWriteTimeouts" << int(SIO_FAIL) << 0 << full;
}

void TestCComm::openCallOrder()
{
    QFETCH(QString, refusing);
    QFETCH(int, refusal);
    QFETCH(int, result);
    QFETCH(QStringList, calls);

    Rig rig;
    // An empty name means no step is set up to refuse.
    if (!refusing.isEmpty())
        rig.lib.setResult(refusing, refusal);
    QCOMPARE(rig.comm.OpenComm(5, 19200, 1, 1), result);
    QCOMPARE(rig.lib.trace(), calls);
    // A refused open leaves the port closed and the poll timer off. lastOpenError holds the
    // layer's answer only for result 1, a refusal from the layer.
    QCOMPARE(rig.comm.PortOpen(), result == 0);
    QCOMPARE(rig.timer.isActive(), result == 0);
    QCOMPARE(rig.comm.lastOpenError(), result == 1 ? refusal : int(SIO_OK));
}

void TestCComm::lastOpenErrorIsTheLastOpens()
{
    Rig rig;
    rig.lib.setOpenResult(3, SIO_BUSY);
    QCOMPARE(rig.comm.OpenComm(3, 9600, 0, 0), 1);
    QCOMPARE(rig.comm.lastOpenError(), int(SIO_BUSY));
    // A rate without a code refuses before the layer is asked: no cause of the layer's.
    QCOMPARE(rig.comm.OpenComm(3, 56000, 0, 0), 3);
    QCOMPARE(rig.comm.lastOpenError(), int(SIO_OK));

    // setOpenResult stays in force for port 3, so the same port refuses again.
    QCOMPARE(rig.comm.OpenComm(3, 9600, 0, 0), 1);
    // Another port opens, and the success sets lastOpenError back to SIO_OK.
    QCOMPARE(rig.comm.OpenComm(4, 9600, 0, 0), 0);
    QCOMPARE(rig.comm.lastOpenError(), int(SIO_OK));
    rig.lib.setOpenResult(5, SIO_NODEVICE);
    // Port 4 is still open, so result 2 comes back before the layer is asked. Port 5's refusal
    // never reaches lastOpenError.
    QCOMPARE(rig.comm.OpenComm(5, 9600, 0, 0), 2);
    QCOMPARE(rig.comm.lastOpenError(), int(SIO_OK));
}

void TestCComm::setUpWriteTimeout_data()
{
    QTest::addColumn<int>("reportedRate");
    QTest::addColumn<int>("timeout");

    // The write time-out comes from the rate sio_getbaud reports, not the rate asked for. The rows
    // fit three times the bit time 1000 / rate ms, with a floor of 100. 10 bit/s gives 100 × 3 =
    // 300. 16 gives 62.5 → 62, × 3 = 186. 50 gives 20 × 3 = 60, raised to 100. A negative report
    // also gives 100.
    QTest::newRow("9600") << 9600 << 100;
    QTest::newRow("50, slowest of the table") << 50 << 100;
    QTest::newRow("10") << 10 << 300;
    QTest::newRow("16: 62.5 ms rounds to the even 62") << 16 << 186;
    QTest::newRow("1") << 1 << 3000;
    QTest::newRow("layer reports no rate") << int(SIO_FAIL) << 100;
}

void TestCComm::setUpWriteTimeout()
{
    QFETCH(int, reportedRate);
    QFETCH(int, timeout);

    Rig rig;
    // Only the getbaud answer changes; the open always asks for 9600.
    rig.lib.setResult(QStringLiteral("sio_getbaud"), reportedRate);
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    // Setting the write time-out is the open's last call.
    QCOMPARE(rig.lib.trace().last(), QStringLiteral("sio_SetWriteTimeouts 1 %1").arg(timeout));
}

void TestCComm::openResultsAndKeptSettings_data()
{
    // Each row opens with `first` (when given), closes again unless `stayOpen`, then opens with
    // `second`: port, rate, stop bits, parity.
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<bool>("stayOpen");
    QTest::addColumn<QList<int>>("second");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("kept"); // port, baud code, stop-bit code, parity bits
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("timerActive");
    QTest::addColumn<QStringList>("calls"); // made by the second open

    const QList<int> none;
    // Results here: 0 opened, 2 a port already open, 3 a rate without a baud code. Stop bits 1
    // become code 4; parity 1 becomes 8 and parity 2 becomes 24. The mode given to sio_ioctl is 3
    // | stop-bit code | parity bits, e.g. 3 | 4 | 24 = 31.
    QTest::newRow("already open keeps everything")
        << QList<int>{3, 9600, 1, 2} << true << QList<int>{4, 19200, 0, 0}
        << 2 << QList<int>{3, 12, 4, 24} << true << true << QStringList{};
    // A rate with no code still stores the port, a baud code of -1, and the new stop-bit and
    // parity codes. They are stored before the rate is refused.
    QTest::newRow("43000 has no code")
        << none << false << QList<int>{7, 43000, 1, 1}
        << 3 << QList<int>{7, -1, 4, 8} << false << false << QStringList{};
    QTest::newRow("56000 has no code")
        << none << false << QList<int>{8, 56000, 0, 2}
        << 3 << QList<int>{8, -1, 0, 24} << false << false << QStringList{};
    // CloseComm leaves the poll running and a result 3 does not touch it.
    QTest::newRow("no code after a close leaves the poll running")
        << QList<int>{3, 9600, 0, 0} << false << QList<int>{3, 56000, 0, 0}
        << 3 << QList<int>{3, -1, 0, 0} << false << true << QStringList{};
    // -1 for stop bits and parity keeps 4 and 24 from the first open, while port and rate change:
    // 4800 is code 10.
    QTest::newRow("-1 keeps stop bits and parity")
        << QList<int>{3, 9600, 1, 2} << false << QList<int>{6, 4800, -1, -1}
        << 0 << QList<int>{6, 10, 4, 24} << true << true
        << QStringList{"sio_open 6", "sio_ioctl 6 10 31", "sio_flowctrl 6 0", "sio_DTR 6 1",
                       "sio_RTS 6 1", "sio_getbaud 6", "sio_SetWriteTimeouts 6 100"};
    // Stop bits 2 and parity 3 are not recognised and keep the earlier codes, so the mode is 3 | 4
    // | 8 = 15.
    QTest::newRow("unknown choices keep stop bits and parity")
        << QList<int>{3, 9600, 1, 1} << false << QList<int>{3, 9600, 2, 3}
        << 0 << QList<int>{3, 12, 4, 8} << true << true
        << QStringList{"sio_open 3", "sio_ioctl 3 12 15", "sio_flowctrl 3 0", "sio_DTR 3 1",
                       "sio_RTS 3 1", "sio_getbaud 3", "sio_SetWriteTimeouts 3 100"};
    // With no earlier open, -1 keeps the constructor's 0 and 0, giving mode 3; 115200 is code 16.
    QTest::newRow("-1 before any open keeps the defaults")
        << none << false << QList<int>{2, 115200, -1, -1}
        << 0 << QList<int>{2, 16, 0, 0} << true << true
        << QStringList{"sio_open 2", "sio_ioctl 2 16 3", "sio_flowctrl 2 0", "sio_DTR 2 1",
                       "sio_RTS 2 1", "sio_getbaud 2", "sio_SetWriteTimeouts 2 100"};
}

void TestCComm::openResultsAndKeptSettings()
{
    QFETCH(QList<int>, first);
    QFETCH(bool, stayOpen);
    QFETCH(QList<int>, second);
    QFETCH(int, result);
    QFETCH(QList<int>, kept);
    QFETCH(bool, portOpen);
    QFETCH(bool, timerActive);
    QFETCH(QStringList, calls);

    Rig rig;
    if (!first.isEmpty()) {
        QCOMPARE(rig.comm.OpenComm(first[0], first[1], first[2], first[3]), 0);
        if (!stayOpen)
            rig.comm.CloseComm();
    }
    // Clearing the record here leaves only the second open's calls for the comparison.
    rig.lib.clearCalls();

    QCOMPARE(rig.comm.OpenComm(second[0], second[1], second[2], second[3]), result);
    const QList<int> settings{rig.comm.portNumber(), rig.comm.baudCode(), rig.comm.stopBitCode(),
                              rig.comm.parityBits()};
    QCOMPARE(settings, kept);
    QCOMPARE(rig.comm.PortOpen(), portOpen);
    QCOMPARE(rig.timer.isActive(), timerActive);
    QCOMPARE(rig.lib.trace(), calls);
}

void TestCComm::sendCallOrder_data()
{
    QTest::addColumn<int>("rate"); // as the layer reports it
    QTest::addColumn<int>("timeout");

    // For this 8-byte frame, the send time-out fits 512000 / rate rounded to the nearest ms, never
    // below 512. 600 gives 853.3 → 853, 300 gives 1706.7 → 1707, and 50 gives 10240. 9600, 1000
    // and a negative report give 512.
    QTest::newRow("9600") << 9600 << 512;
    QTest::newRow("1000, one ms per bit") << 1000 << 512;
    QTest::newRow("115200") << 115200 << 512;
    QTest::newRow("600") << 600 << 853;
    QTest::newRow("300") << 300 << 1707;
    QTest::newRow("50") << 50 << 10240;
    QTest::newRow("layer reports no rate") << int(SIO_FAIL) << 512;
}

void TestCComm::sendCallOrder()
{
    QFETCH(int, rate);
    QFETCH(int, timeout);

    Rig rig;
    QCOMPARE(rig.comm.OpenComm(9, 9600, 0, 0), 0);
    // The rate report changes after the open, so only SendData's own sio_getbaud sees it.
    rig.lib.setResult(QStringLiteral("sio_getbaud"), rate);
    // 777 ms is a value the open never set, so the restore seen at the end comes from SendData
    // reading it back with sio_GetWriteTimeouts, not from OpenComm.
    rig.lib.writeTimeoutMs = 777;
    rig.lib.clearCalls();
    QSignalSpy sent(&rig.comm, &cComm::OnSend);

    const QByteArray frame = QByteArray::fromHex("0103002800010402");
    QVERIFY(rig.comm.SendData(frame));

    // SendData reads the current time-out, asks for the rate, sets its own time-out, writes, then
    // puts back the value it read.
    QCOMPARE(rig.lib.trace(), (QStringList{
        "sio_GetWriteTimeouts 9", "sio_getbaud 9", QStringLiteral("sio_SetWriteTimeouts 9 %1").arg(timeout),
        "sio_write 9 8 01 03 00 28 00 01 04 02", "sio_SetWriteTimeouts 9 777"}));
    // writeTimeoutsDuringWrites records the time-out in force at each sio_write.
    QCOMPARE(rig.lib.writeTimeoutsDuringWrites.last(), timeout);
    QCOMPARE(rig.lib.writeTimeoutMs, 777);
    QCOMPARE(sent.size(), 1);
    // OnSend carries the frame as written.
    QCOMPARE(sent.first().first().toByteArray(), frame);
}

void TestCComm::sendReportsFailedWrites_data()
{
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("lost");

    // Only a count equal to the frame length counts as sent, so 3 of 4 bytes fails. Only SIO_LOST
    // closes the port and raises OnPortLost.
    QTest::newRow("all written") << 4 << true << false;
    QTest::newRow("part written") << 3 << false << false;
    QTest::newRow("write time-out") << int(SIO_WRITETIMEOUT) << false << false;
    QTest::newRow("OS refused") << int(SIO_FAIL) << false << false;
    QTest::newRow("device gone") << int(SIO_LOST) << false << true;
}

void TestCComm::sendReportsFailedWrites()
{
    QFETCH(int, writeResult);
    QFETCH(bool, sent);
    QFETCH(bool, lost);

    Rig rig;
    QCOMPARE(rig.comm.OpenComm(2, 9600, 0, 0), 0);
    rig.lib.setResult(QStringLiteral("sio_write"), writeResult);
    rig.lib.clearCalls();
    QSignalSpy lostSpy(&rig.comm, &cComm::OnPortLost);

    QCOMPARE(rig.comm.SendData(QByteArray::fromHex("01020304")), sent);
    QCOMPARE(rig.comm.PortOpen(), !lost);
    QCOMPARE(lostSpy.size(), lost ? 1 : 0);
    // The kept write time-out goes back before the port is given up.
    QCOMPARE(rig.lib.trace().mid(4, 1), QStringList{"sio_SetWriteTimeouts 2 100"});
    // sio_close is called only for a lost device.
    QCOMPARE(rig.lib.trace().contains(QStringLiteral("sio_close 2")), lost);
}

void TestCComm::pollEndsRepliesAfterQuiet_data()
{
    QTest::addColumn<QStringList>("polls");
    QTest::addColumn<QByteArray>("gathered");

    // A reply ends at the first poll more than 100 ms after the last poll that brought bytes. Here
    // the last bytes come at 1100. At 1200 the gap is 100, not enough; at 1250 it is 150, which
    // raises OnComm once, and later polls raise nothing.
    QTest::newRow("reply in pieces 50 ms apart")
        << QStringList{"1000 01 03", "1050 02 00", "1100 FA 38 07", "1150", "1200", "1250 !", "1300", "1350"}
        << QByteArray::fromHex("01030200FA3807");
    QTest::newRow("exactly 100 ms is not quiet")
        << QStringList{"1000 01", "1100", "1101 !"} << QByteArray::fromHex("01");
    QTest::newRow("pieces 100 ms apart stay one reply")
        << QStringList{"1000 01", "1100 02", "1200 03", "1300", "1301 !"} << QByteArray::fromHex("010203");
    // GetData is never called between the replies, so the second is appended. OnComm comes for
    // each: at 1101, and at 1301, which is 101 ms after 1200.
    QTest::newRow("two replies, buffer holds both")
        << QStringList{"1000 01 03", "1101 !", "1200 02 00", "1250", "1301 !"} << QByteArray::fromHex("01030200");
    QTest::newRow("late poll ends the reply at once")
        << QStringList{"1000 AA", "5000 !"} << QByteArray::fromHex("AA");
    // Bytes at 1101 count as new traffic rather than ending the reply. 1201 is exactly 100 ms
    // later; 1202 ends it.
    QTest::newRow("bytes on the quiet poll itself restart the wait")
        << QStringList{"1000 AA", "1101 BB", "1201", "1202 !"} << QByteArray::fromHex("AABB");
    QTest::newRow("nothing received, nothing raised")
        << QStringList{"1000", "1200", "5000"} << QByteArray();
    // Ticks are unsigned 32-bit and their differences wrap. From 0xFFFFFFC0 to 0x24 is 64 + 36 =
    // 100, not yet quiet. To 0x25 it is 101.
    QTest::newRow("tick count wraps")
        << QStringList{"0xFFFFFFC0 01", "0x00000010", "0x00000024", "0x00000025 !"} << QByteArray::fromHex("01");
    // Traffic at tick 0 still counts as traffic, and 101 ms later ends the reply.
    QTest::newRow("first bytes at tick zero")
        << QStringList{"0 01", "100", "101 !"} << QByteArray::fromHex("01");
}

void TestCComm::pollEndsRepliesAfterQuiet()
{
    QFETCH(QStringList, polls);
    QFETCH(QByteArray, gathered);

    Rig rig;
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    for (const PollStep& step : parseSteps(polls)) {
        if (!step.bytes.isEmpty())
            rig.lib.queueRead(step.bytes);
        // Counting per step names the poll at which OnComm came wrong.
        const qsizetype raisedBefore = onComm.size();
        rig.pollAt(step.tick);
        QVERIFY2(onComm.size() == raisedBefore + (step.onComm ? 1 : 0),
                 qPrintable(QStringLiteral("OnComm wrong at poll %1").arg(step.tick)));
    }
    QCOMPARE(rig.comm.DataLen(), int(gathered.size()));
    if (!gathered.isEmpty())
        QCOMPARE(rig.comm.GetData(), gathered);
}

void TestCComm::fullBufferDropsWhatArrives_data()
{
    // The rows take a 20480-byte receive buffer. 19456 + 1024 fills it exactly with no overflow.
    // 20479 + 5 keeps 1 and drops 4. A full buffer keeps none of 1024.
    QTest::addColumn<int>("before");  // bytes gathered before the last read
    QTest::addColumn<int>("arriving");
    QTest::addColumn<int>("kept");

    QTest::newRow("fills exactly") << 20480 - 1024 << 1024 << 1024;
    QTest::newRow("room for one") << 20479 << 5 << 1;
    QTest::newRow("already full") << 20480 << 1024 << 0;
}

void TestCComm::fullBufferDropsWhatArrives()
{
    QFETCH(int, before);
    QFETCH(int, arriving);
    QFETCH(int, kept);

    Rig rig;
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    QByteArray expected;
    quint32 tick = 1000;
    // Fills the buffer in reads of up to 1024 bytes, 50 ms apart so no reply ends. Each chunk has
    // its own letter, so GetData shows the order was kept.
    for (int left = before; left > 0; left -= 1024) {
        const QByteArray chunk(qMin(left, 1024), char('a' + expected.size() / 1024));
        expected += chunk;
        rig.lib.queueRead(chunk);
        rig.pollAt(tick += 50);
    }
    QCOMPARE(rig.comm.DataLen(), before);

    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    QSignalSpy overflow(&rig.comm, &cComm::OnOverflow);
    rig.lib.queueRead(QByteArray(arriving, 'Z'));
    rig.pollAt(tick += 50);
    expected += QByteArray(kept, 'Z');
    QCOMPARE(rig.comm.DataLen(), before + kept);
    // Dropped bytes still count as traffic: the reply has not ended yet.
    rig.pollAt(tick += 100);
    QCOMPARE(onComm.size(), 0);
    QCOMPARE(overflow.size(), 0);
    // 101 ms after the last read, the burst ends.
    rig.pollAt(tick += 1);
    QCOMPARE(onComm.size(), 1);
    // The drop is told once, with the end of the burst.
    QCOMPARE(overflow.size(), arriving > kept ? 1 : 0);
    if (arriving > kept)
        QCOMPARE(overflow.first().first().toLongLong(), qint64(arriving - kept));

    QCOMPARE(rig.comm.GetData(), expected);
    // After GetData the next reply starts from an empty buffer, with none of the earlier bytes.
    rig.lib.queueRead(QByteArray::fromHex("0103"));
    rig.pollAt(tick += 50);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("0103"));
}

void TestCComm::aFloodIsTakenAtOnePoll()
{
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    QSignalSpy overflow(&rig.comm, &cComm::OnOverflow);

    // 1 MiB of noise waiting in the layer, in reads of any size, then a second burst at the next poll.
    QByteArray noise;
    // i * 7 cut to a char gives a repeating pattern, so noise.left can check which bytes were
    // kept.
    for (int i = 0; i < 1 << 20; ++i)
        noise.append(char(i * 7));
    // 1 MiB is not a multiple of 3000, so the last read is shorter.
    for (qsizetype at = 0; at < noise.size(); at += 3000)
        rig.lib.queueRead(noise.mid(at, 3000));
    // Every queued read is taken at this one poll, which fills the buffer and drops the rest.
    rig.pollAt(1000);
    QCOMPARE(rig.comm.DataLen(), cComm::kReceiveBufferSize);
    rig.lib.queueRead(QByteArray(100, 'Z'));
    // 100 more bytes at 1050 are dropped as well, but they restart the quiet wait: 1100 is 50 ms
    // later and 1151 is 101.
    rig.pollAt(1050);
    rig.pollAt(1100);
    QCOMPARE(onComm.size(), 0);
    rig.pollAt(1151);
    QCOMPARE(onComm.size(), 1);
    QCOMPARE(overflow.size(), 1);
    // One overflow for the whole burst, counting the bytes dropped at both polls.
    QCOMPARE(overflow.first().first().toLongLong(), qint64(noise.size() + 100 - cComm::kReceiveBufferSize));
    QCOMPARE(rig.comm.GetData(), noise.left(cComm::kReceiveBufferSize));

    // The line is clear again: the next reply is taken whole and alone, with no overflow.
    rig.lib.queueRead(QByteArray::fromHex("01030200FA3807"));
    rig.pollAt(1200);
    // 1301 is 101 ms after 1200; only the new reply is gathered.
    rig.pollAt(1301);
    QCOMPARE(onComm.size(), 2);
    QCOMPARE(overflow.size(), 1);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("01030200FA3807"));
}

void TestCComm::getDataWithNothingGathered()
{
    Rig rig;
    // With nothing ever gathered, GetData gives one zero byte rather than an empty array, and
    // DataLen stays 0.
    QCOMPARE(rig.comm.GetData(), QByteArray(1, '\0'));
    QCOMPARE(rig.comm.DataLen(), 0);

    // The one element is whatever the buffer starts with: the first byte of the last reply.
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    rig.lib.queueRead(QByteArray::fromHex("ABCD"));
    rig.pollAt(1050);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("ABCD"));
    // GetData sets DataLen to 0 but leaves the bytes in place, so the next call returns the first
    // byte of the last reply.
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("AB"));
    QCOMPARE(rig.comm.DataLen(), 0);
}

void TestCComm::getDataLeavesAnEndOfReplyDue()
{
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    rig.lib.queueRead(QByteArray::fromHex("0103"));
    rig.pollAt(1000);
    // Taking the data does not cancel the end of the reply: OnComm still comes 101 ms after the
    // last bytes.
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("0103"));
    rig.pollAt(1101);
    QCOMPARE(onComm.size(), 1);
}

void TestCComm::readFailures_data()
{
    QTest::addColumn<int>("readResult");
    QTest::addColumn<bool>("lost");

    // Only SIO_LOST closes the port with sio_close and raises OnPortLost. Other read failures
    // leave the port open and make no further calls.
    QTest::newRow("device gone") << int(SIO_LOST) << true;
    QTest::newRow("OS refused") << int(SIO_FAIL) << false;
    QTest::newRow("port not open") << int(SIO_BADPORT) << false;
}

void TestCComm::readFailures()
{
    QFETCH(int, readResult);
    QFETCH(bool, lost);

    Rig rig;
    QCOMPARE(rig.comm.OpenComm(4, 9600, 0, 0), 0);
    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    QSignalSpy lostSpy(&rig.comm, &cComm::OnPortLost);

    rig.lib.queueRead(QByteArray::fromHex("0103"));
    rig.pollAt(1000);
    rig.lib.clearCalls();
    rig.lib.setResult(QStringLiteral("sio_read"), readResult);
    // The read fails at 1050, 50 ms after the bytes, while the reply is still open.
    rig.pollAt(1050);
    QCOMPARE(rig.comm.PortOpen(), !lost);
    QCOMPARE(lostSpy.size(), lost ? 1 : 0);
    QCOMPARE(rig.lib.trace(), lost ? QStringList{"sio_close 4"} : QStringList{});

    // Later failing polls report nothing more, and the bytes gathered before still end a reply.
    rig.pollAt(1101);
    QCOMPARE(lostSpy.size(), lost ? 1 : 0);
    // 1101 is 101 ms after the bytes at 1000. The failed read at 1050 brought none, so it did not
    // restart the wait.
    QCOMPARE(onComm.size(), 1);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("0103"));
}

void TestCComm::closeLeavesThePollRunning()
{
    Rig rig;
    QCOMPARE(rig.comm.OpenComm(6, 9600, 0, 0), 0);
    QSignalSpy onComm(&rig.comm, &cComm::OnComm);
    rig.lib.queueRead(QByteArray::fromHex("01030200FA3807"));
    rig.pollAt(1000);

    rig.lib.clearCalls();
    rig.comm.CloseComm();
    QCOMPARE(rig.lib.trace(), QStringList{"sio_close 6"});
    QVERIFY(!rig.comm.PortOpen());
    // CloseComm closes the port but leaves the timer running, so a gathered reply can still end.
    QVERIFY(rig.timer.isActive());

    // On the closed port the read answers SIO_BADPORT, which is not treated as a loss.
    rig.lib.setResult(QStringLiteral("sio_read"), SIO_BADPORT);
    rig.pollAt(1101);
    QCOMPARE(onComm.size(), 1);
    QCOMPARE(rig.comm.GetData(), QByteArray::fromHex("01030200FA3807"));

    // Harmless on a closed port.
    rig.comm.CloseComm();
    QVERIFY(!rig.comm.PortOpen());
}

void TestCComm::endOfObjectStopsTimerAndCloses()
{
    FakeSerialLib lib;
    QTimer timer;
    {
        // cComm lives in a scope of its own. Leaving it must stop the shared timer and close the
        // open port, with sio_close the only call.
        cComm comm(lib);
        comm.InitObject(&timer);
        QCOMPARE(comm.OpenComm(8, 9600, 0, 0), 0);
        QVERIFY(timer.isActive());
        lib.clearCalls();
    }
    QVERIFY(!timer.isActive());
    QCOMPARE(lib.trace(), QStringList{"sio_close 8"});
}

QTEST_GUILESS_MAIN(TestCComm)
#include "tst_ccomm.moc"
