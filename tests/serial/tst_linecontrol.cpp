// SPDX-License-Identifier: GPL-3.0-or-later
// The line controls for real RS-485 hardware: the adapter's latency timer found in a device tree of
// the test's own, what the Qt backend asks of the system in which order (recorded), and what a
// pseudo-terminal, which has none of these controls, answers.

#include "devicetree.h"
#include "linecontrol.h"
#include "ptypair.h"
#include "qtseriallib.h"
#include "sioresulttext.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
// Port number that init() enters in the table for the pseudo-terminal's slave side.
constexpr int kModulePort = 97;
// The frame written in these tests; its eight bytes show in hex in the recorded drainOutput lines.
const QByteArray kRequest = QByteArray::fromHex("0103002800010402");

// Stands in for the system: answers as a test sets it up and records each call, one line each.
// Its adapter behaves as an FTDI one does: the latency timer drops to 1 ms while low latency is on.
class RecordingLineControl : public LineControl {
public:
    // One line per call, in call order; tests clear it to look at one stretch only.
    QStringList calls;

    bool lowLatencyOn = false;
    // Answer of lowLatency. setLowLatencyResult is the answer of setting the flag.
    int lowLatencyResult = SIO_OK;   // of reading the flag
    int setLowLatencyResult = SIO_OK;
    int refusalErrno = 0;            // errno with either refusal
    bool flagSticks = true;
    // nullopt stands for an adapter with no latency timer.
    std::optional<int> timerMs = 16; // with low latency off; nullopt: no timer
    int enableRs485Result = SIO_OK;
    bool modemLines = true;
    // What has reached the far side of the line when the output drains.
    std::function<QByteArray()> farSide;

    std::optional<int> latencyTimerMs(const QString&) override
    {
        calls << QStringLiteral("latencyTimerMs");
        // The path is ignored. With a timer, the reading is 1 while the flag is on and timerMs
        // otherwise; with no timer it is nullopt, whatever the flag.
        return timerMs && lowLatencyOn ? std::optional<int>(1) : timerMs;
    }

    int lowLatency(qintptr, bool* on) override
    {
        calls << QStringLiteral("lowLatency");
        // errno is set before answering, as a system call would leave it, so the layer can take it
        // as the cause of a refusal.
        errno = refusalErrno;
        *on = lowLatencyOn;
        return lowLatencyResult;
    }

    int setLowLatency(qintptr, bool on) override
    {
        calls << QStringLiteral("setLowLatency %1").arg(int(on));
        errno = refusalErrno;
        // The flag moves only on success and when flagSticks. With flagSticks false the driver
        // answers OK, yet the next lowLatency still reads off.
        if (setLowLatencyResult == SIO_OK && flagSticks)
            lowLatencyOn = on;
        return setLowLatencyResult;
    }

    // Each call hands back as "previous" what the port had before it: first its own settings,
    // then the mode the call before set.
    int enableRs485(qintptr, const Rs485Delays& delays, QByteArray* previous) override
    {
        // Recorded before the refusal check, so a refused call still shows. On refusal, previous
        // and the saved mode are left untouched.
        calls << QStringLiteral("enableRs485 %1 %2").arg(delays.beforeSendMs).arg(delays.afterSendMs);
        if (enableRs485Result != SIO_OK)
            return enableRs485Result;
        *previous = m_rs485;
        m_rs485 = QStringLiteral("rs485 %1 %2").arg(delays.beforeSendMs).arg(delays.afterSendMs).toLatin1();
        return SIO_OK;
    }

    int restoreRs485(qintptr, const QByteArray& previous) override
    {
        calls << QStringLiteral("restoreRs485 ") + QString::fromLatin1(previous);
        m_rs485 = previous;
        return SIO_OK;
    }

    // false stands for a port with no RTS line.
    bool hasModemLines(qintptr) override { return modemLines; }

    int setRts(qintptr, bool raised) override
    {
        calls << QStringLiteral("setRts %1").arg(int(raised));
        return SIO_OK;
    }

    int drainOutput(qintptr) override
    {
        // farSide is read at the moment of draining, so the record shows what had reached the far
        // side before RTS drops. trimmed() leaves "drainOutput after" when nothing arrived.
        const QByteArray out = farSide ? farSide() : QByteArray();
        calls << (QStringLiteral("drainOutput after ") + QString::fromLatin1(out.toHex(' ').toUpper())).trimmed();
        return SIO_OK;
    }

private:
    // Marks the port's settings before any enableRs485, so restoring the original shows this text.
    QByteArray m_rs485 = "the port's own";
};

// A device tree the way the kernel lays one out for a USB adapter, with the tty's device number
// leading to the adapter's port, which holds latency_timer (or not).
void addAdapter(const QString& root, dev_t device, const std::optional<QByteArray>& latencyTimer)
{
    // The USB port directory under root. Its tty/ttyUSB0/device link leads two levels back up to
    // the port, where latency_timer sits.
    const QString port = root + QStringLiteral("/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0");
    QVERIFY(QDir().mkpath(port + QStringLiteral("/tty/ttyUSB0")));
    QVERIFY(QFile::link(QStringLiteral("../.."), port + QStringLiteral("/tty/ttyUSB0/device")));
    // dev/char/major:minor links to the tty directory, so a lookup by the tty's device number
    // reaches the adapter.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dev/char")));
    QVERIFY(QFile::link(port + QStringLiteral("/tty/ttyUSB0"),
                        root + QStringLiteral("/dev/char/%1:%2").arg(major(device)).arg(minor(device))));
    // nullopt writes no latency_timer, as for a driver without one.
    if (latencyTimer) {
        QFile timer(port + QStringLiteral("/latency_timer"));
        QVERIFY(timer.open(QIODevice::WriteOnly));
        QVERIFY(timer.write(*latencyTimer) == latencyTimer->size());
    }
}

dev_t deviceNumber(const QString& path)
{
    struct stat st {};
    // st_rdev is a character device's number. 0 when stat fails, which callers check for.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : 0;
}
}

class TestLineControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void latencyTimerFromTheDeviceTree_data();
    void latencyTimerFromTheDeviceTree();
    void openReportsTheLatencyInForce_data();
    void openReportsTheLatencyInForce();
    void pseudoTerminalRefusesDirectionControl();

    void lowLatencyAskedAtOpenAndUndoneAtClose_data();
    void lowLatencyAskedAtOpenAndUndoneAtClose();
    void rs485ModeSavedOnceAndPutBack_data();
    void rs485ModeSavedOnceAndPutBack();
    void rs485Refusals_data();
    void rs485Refusals();
    void rtsToggleAroundEachFrame();
    void rtsToggleLowersRtsAfterAFailedWrite();
    void rtsToggleRefusals_data();
    void rtsToggleRefusals();

private:
    // The layer on the pseudo-terminal with recorded controls, the port open; its driver is in low
    // latency already, so that neither the open nor the close has anything to change there.
    QtSerialLib& openRecorded();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pty;
    PortTable m_table;
    RecordingLineControl* m_control = nullptr;
    std::unique_ptr<QtSerialLib> m_lib;
};

void TestLineControl::init()
{
    // A new directory for each test. The device tree root is its sys subdirectory, so lookups see
    // only what the test builds there.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setDeviceTreeRoot(m_dir->filePath(QStringLiteral("sys")));
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isOpen());
    // Only kModulePort is assigned, to the pseudo-terminal's slave path.
    m_table = PortTable::empty();
    m_table.assign(kModulePort, m_pty->slavePath());
}

void TestLineControl::cleanup()
{
    // The layer goes first: it owns the RecordingLineControl that m_control points into, so
    // m_control is cleared with it, and the layer may still have the pseudo-terminal open.
    m_lib.reset();
    m_control = nullptr;
    m_pty.reset();
    // The root is cleared before its directory is removed.
    setDeviceTreeRoot(QString());
    m_dir.reset();
}

QtSerialLib& TestLineControl::openRecorded()
{
    auto control = std::make_unique<RecordingLineControl>();
    control->lowLatencyOn = true;
    // The raw pointer is taken before ownership moves into the layer; it stays valid only as long
    // as m_lib.
    m_control = control.get();
    m_lib = std::make_unique<QtSerialLib>(m_table, std::move(control));
    // A failed open only warns; the test goes on and fails at its own checks.
    if (m_lib->sio_open(kModulePort) != SIO_OK)
        qWarning("the pseudo-terminal did not open");
    return *m_lib;
}

void TestLineControl::latencyTimerFromTheDeviceTree_data()
{
    QTest::addColumn<QString>("path");       // "pty", "by-id link", or a name in the temporary directory
    QTest::addColumn<bool>("sameDevice");    // the tree's adapter has the pty's device number, else the next one
    QTest::addColumn<QByteArray>("timer");   // latency_timer's content; null: the driver has none
    QTest::addColumn<std::optional<int>>("ms");

    // The adapter carries the pty's device number or the next minor; only a match leads to the
    // timer. The file must hold a number the chip takes: text and 256 give nullopt. A regular file
    // and a missing path have no device number and give nullopt too.
    QTest::newRow("FTDI adapter at its default") << "pty" << true << QByteArray("16\n") << std::optional<int>(16);
    QTest::newRow("FTDI adapter lowered") << "pty" << true << QByteArray("1\n") << std::optional<int>(1);
    QTest::newRow("named through a by-id link") << "by-id link" << true << QByteArray("16\n") << std::optional<int>(16);
    QTest::newRow("driver without a timer (CH340, PL2303)") << "pty" << true << QByteArray() << std::optional<int>();
    QTest::newRow("another device's timer") << "pty" << false << QByteArray("16\n") << std::optional<int>();
    QTest::newRow("not a number") << "pty" << true << QByteArray("fast\n") << std::optional<int>();
    QTest::newRow("more than a chip takes") << "pty" << true << QByteArray("256\n") << std::optional<int>();
    QTest::newRow("a plain file") << "plain" << true << QByteArray("16\n") << std::optional<int>();
    QTest::newRow("nothing at the path") << "unplugged" << true << QByteArray("16\n") << std::optional<int>();
}

void TestLineControl::latencyTimerFromTheDeviceTree()
{
    QFETCH(QString, path);
    QFETCH(bool, sameDevice);
    QFETCH(QByteArray, timer);
    QFETCH(std::optional<int>, ms);

    const dev_t pty = deviceNumber(m_pty->slavePath());
    QVERIFY(pty != 0);
    // A null timer array stands for no latency_timer file.
    addAdapter(deviceTreeRoot(), sameDevice ? pty : makedev(major(pty), minor(pty) + 1),
               timer.isNull() ? std::nullopt : std::optional<QByteArray>(timer));

    if (path == QLatin1String("pty")) {
        path = m_pty->slavePath();
    } else if (path == QLatin1String("by-id link")) {
        // A symbolic link to the slave path leads to the same device, and so to the same timer.
        path = m_dir->filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"));
        QVERIFY(QFile::link(m_pty->slavePath(), path));
    } else {
        path = m_dir->filePath(path);
        // plain is created empty as a regular file; unplugged is never created.
        if (path.endsWith(QLatin1String("plain"))) {
            QFile plain(path);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
    }
    QCOMPARE(adapterLatencyTimer(path), ms);
}

void TestLineControl::openReportsTheLatencyInForce_data()
{
    QTest::addColumn<bool>("adapterTimer");

    QTest::newRow("adapter with a timer") << true;
    QTest::newRow("no timer") << false;
}

// The system's own controls on a pseudo-terminal: it has no low-latency flag, which the open
// reports and survives; the timer comes from the device tree.
void TestLineControl::openReportsTheLatencyInForce()
{
    QFETCH(bool, adapterTimer);

    if (adapterTimer)
        addAdapter(deviceTreeRoot(), deviceNumber(m_pty->slavePath()), QByteArray("16\n"));
    // Without a control passed in, the layer uses the system's own controls on the
    // pseudo-terminal.
    QtSerialLib lib(m_table);
    AdapterLatency latency;
    // Before the open the layer does not know the port: SIO_BADPORT.
    QCOMPARE(lib.sio_adapterLatency(kModulePort, &latency), int(SIO_BADPORT));
    QCOMPARE(lib.sio_open(kModulePort), int(SIO_OK));
    QCOMPARE(lib.sio_adapterLatency(kModulePort, &latency), int(SIO_OK));
    QCOMPARE(latency.timerMs, adapterTimer ? std::optional<int>(16) : std::nullopt);
    // The pseudo-terminal has no low-latency flag. The open still succeeds, and the report carries
    // SIO_NOTSUPPORTED with ENOTTY.
    QCOMPARE(latency.lowLatency, int(SIO_NOTSUPPORTED));
    QCOMPARE(latency.osError, ENOTTY);
    // A null out-pointer is refused with SIO_BADPARM.
    QCOMPARE(lib.sio_adapterLatency(kModulePort, nullptr), int(SIO_BADPARM));
}

void TestLineControl::pseudoTerminalRefusesDirectionControl()
{
    QtSerialLib lib(m_table);
    // Before the open, setRS485 answers SIO_BADPORT.
    QCOMPARE(lib.sio_setRS485(kModulePort, Rs485Delays{}), int(SIO_BADPORT));
    QCOMPARE(lib.sio_open(kModulePort), int(SIO_OK));

    QCOMPARE(lib.sio_setRS485(kModulePort, Rs485Delays{0, 2}), int(SIO_NOTSUPPORTED));
    QCOMPARE(lib.sio_setRTSToggle(kModulePort, true), int(SIO_NOTSUPPORTED));
    // SIO_NOTSUPPORTED has a text of its own, not one beginning with the prefix tested for here.
    QVERIFY(!sioResultText(SIO_NOTSUPPORTED).startsWith(QStringLiteral("未知错误")));
    // Refused, the port goes on as before.
    QCOMPARE(lib.sio_restoreRS485(kModulePort), int(SIO_OK));
    QCOMPARE(lib.sio_RTS(kModulePort, 1), int(SIO_OK));
    QCOMPARE(lib.sio_write(kModulePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    // The bytes written reach the master side unchanged.
    QCOMPARE(m_pty->read(kRequest.size()), kRequest);
    QCOMPARE(lib.sio_close(kModulePort), int(SIO_OK));
}

void TestLineControl::lowLatencyAskedAtOpenAndUndoneAtClose_data()
{
    QTest::addColumn<bool>("alreadyOn");
    QTest::addColumn<int>("readResult");
    QTest::addColumn<int>("setResult");
    QTest::addColumn<int>("refusalErrno");
    QTest::addColumn<bool>("flagSticks");
    QTest::addColumn<QStringList>("atOpen");
    QTest::addColumn<QStringList>("atClose");
    QTest::addColumn<AdapterLatency>("latency");

    // Asked: read the flag, set it, read it back to see that it held, then read the timer.
    // AdapterLatency holds timerMs, lowLatency and osError. Close clears the flag only where the
    // open set it, even where the setting did not hold.
    const QStringList asked{"lowLatency", "setLowLatency 1", "lowLatency", "latencyTimerMs"};
    QTest::newRow("the driver takes it: the timer is read afterwards")
        << false << int(SIO_OK) << int(SIO_OK) << 0 << true << asked << QStringList{"setLowLatency 0"}
        << AdapterLatency{1, SIO_OK, 0};
    QTest::newRow("already on: left as it was")
        << true << int(SIO_OK) << int(SIO_OK) << 0 << true << QStringList{"lowLatency", "latencyTimerMs"}
        << QStringList{} << AdapterLatency{1, SIO_OK, 0};
    // A refused setting is not read back. The timer, read with the flag off, gives 16, and the
    // report keeps SIO_NOACCESS with the EPERM from the refused call.
    QTest::newRow("refused to this user")
        << false << int(SIO_OK) << int(SIO_NOACCESS) << EPERM << true
        << QStringList{"lowLatency", "setLowLatency 1", "latencyTimerMs"} << QStringList{}
        << AdapterLatency{16, SIO_NOACCESS, EPERM};
    // Accepted but not kept: the read-back sees the flag off, so the report says SIO_NOTSUPPORTED
    // with the 16 ms timer, yet close still undoes the setting.
    QTest::newRow("taken and dropped") << false << int(SIO_OK) << int(SIO_OK) << 0 << false << asked
                                       << QStringList{"setLowLatency 0"} << AdapterLatency{16, SIO_NOTSUPPORTED, 0};
    // When the flag cannot be read, no setting is tried.
    QTest::newRow("no such flag") << false << int(SIO_NOTSUPPORTED) << int(SIO_OK) << ENOTTY << true
                                  << QStringList{"lowLatency", "latencyTimerMs"} << QStringList{}
                                  << AdapterLatency{16, SIO_NOTSUPPORTED, ENOTTY};
}

void TestLineControl::lowLatencyAskedAtOpenAndUndoneAtClose()
{
    QFETCH(bool, alreadyOn);
    QFETCH(int, readResult);
    QFETCH(int, setResult);
    QFETCH(int, refusalErrno);
    QFETCH(bool, flagSticks);
    QFETCH(QStringList, atOpen);
    QFETCH(QStringList, atClose);
    QFETCH(AdapterLatency, latency);

    auto control = std::make_unique<RecordingLineControl>();
    control->lowLatencyOn = alreadyOn;
    control->lowLatencyResult = readResult;
    control->setLowLatencyResult = setResult;
    control->refusalErrno = refusalErrno;
    control->flagSticks = flagSticks;
    // The reference is taken before ownership moves into lib.
    RecordingLineControl& recorded = *control;
    QtSerialLib lib(m_table, std::move(control));

    // A refusal never fails the open.
    QCOMPARE(lib.sio_open(kModulePort), int(SIO_OK));
    QCOMPARE(recorded.calls, atOpen);
    AdapterLatency reported;
    QCOMPARE(lib.sio_adapterLatency(kModulePort, &reported), int(SIO_OK));
    QCOMPARE(reported.timerMs, latency.timerMs);
    QCOMPARE(reported.lowLatency, latency.lowLatency);
    QCOMPARE(reported.osError, latency.osError);

    recorded.calls.clear();
    QCOMPARE(lib.sio_close(kModulePort), int(SIO_OK));
    QCOMPARE(recorded.calls, atClose);
}

void TestLineControl::rs485ModeSavedOnceAndPutBack_data()
{
    QTest::addColumn<bool>("putBackFirst"); // sio_restoreRS485 before sio_close

    QTest::newRow("closed with the mode on") << false;
    QTest::newRow("put back, then closed") << true;
}

void TestLineControl::rs485ModeSavedOnceAndPutBack()
{
    QFETCH(bool, putBackFirst);

    QtSerialLib& lib = openRecorded();
    m_control->calls.clear();
    // With nothing saved, restoring makes no driver call.
    QCOMPARE(lib.sio_restoreRS485(kModulePort), int(SIO_OK));
    QCOMPARE(m_control->calls, QStringList{});

    QCOMPARE(lib.sio_setRS485(kModulePort, Rs485Delays{0, 2}), int(SIO_OK));
    // New delays only: what goes back at the end is still the port's own.
    QCOMPARE(lib.sio_setRS485(kModulePort, Rs485Delays{1, kMaxRs485DelayMs}), int(SIO_OK));
    if (putBackFirst)
        QCOMPARE(lib.sio_restoreRS485(kModulePort), int(SIO_OK));
    QCOMPARE(lib.sio_close(kModulePort), int(SIO_OK));
    // The second enable hands back "rs485 0 2" as previous, but the layer keeps the first save.
    // The original goes back once, at restore or at close, never at both.
    QCOMPARE(m_control->calls, (QStringList{"enableRs485 0 2", "enableRs485 1 100", "restoreRs485 the port's own"}));
}

void TestLineControl::rs485Refusals_data()
{
    QTest::addColumn<Rs485Delays>("delays");
    QTest::addColumn<int>("driverAnswers");
    QTest::addColumn<bool>("rtsToggleOn");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls"); // from sio_setRS485 to sio_close

    // A driver refusal leaves nothing saved, so neither restore nor close calls restoreRs485.
    // Delays below 0 or above kMaxRs485DelayMs, or an RTS toggle in force, are refused with
    // SIO_BADPARM before the driver is asked.
    QTest::newRow("no RS-485 mode: nothing to put back")
        << Rs485Delays{0, 0} << int(SIO_NOTSUPPORTED) << false << int(SIO_NOTSUPPORTED)
        << QStringList{"enableRs485 0 0"};
    QTest::newRow("not this user's to change")
        << Rs485Delays{0, 0} << int(SIO_NOACCESS) << false << int(SIO_NOACCESS) << QStringList{"enableRs485 0 0"};
    QTest::newRow("negative delay") << Rs485Delays{-1, 0} << int(SIO_OK) << false << int(SIO_BADPARM) << QStringList{};
    QTest::newRow("delay beyond the kernel's") << Rs485Delays{0, kMaxRs485DelayMs + 1} << int(SIO_OK) << false
                                               << int(SIO_BADPARM) << QStringList{};
    QTest::newRow("while the RTS toggle is on")
        << Rs485Delays{0, 0} << int(SIO_OK) << true << int(SIO_BADPARM) << QStringList{};
}

void TestLineControl::rs485Refusals()
{
    QFETCH(Rs485Delays, delays);
    QFETCH(int, driverAnswers);
    QFETCH(bool, rtsToggleOn);
    QFETCH(int, result);
    QFETCH(QStringList, calls);

    QtSerialLib& lib = openRecorded();
    m_control->enableRs485Result = driverAnswers;
    if (rtsToggleOn)
        QCOMPARE(lib.sio_setRTSToggle(kModulePort, true), int(SIO_OK));
    // Clears the setRts 0 that turning the toggle on recorded.
    m_control->calls.clear();
    QCOMPARE(lib.sio_setRS485(kModulePort, delays), result);
    // Restore answers SIO_OK whether or not anything was saved.
    QCOMPARE(lib.sio_restoreRS485(kModulePort), int(SIO_OK));
    QCOMPARE(lib.sio_close(kModulePort), int(SIO_OK));
    QCOMPARE(m_control->calls, calls);
}

void TestLineControl::rtsToggleAroundEachFrame()
{
    QtSerialLib& lib = openRecorded();
    // The pseudo-terminal's master is read at each drain, so the record shows that the frame had
    // reached it before RTS fell.
    m_control->farSide = [this] { return m_pty->read(kRequest.size()); };
    QCOMPARE(lib.sio_RTS(kModulePort, 1), int(SIO_OK));
    m_control->calls.clear();

    // RTS up from the open would keep the driver talking over the first reply.
    QCOMPARE(lib.sio_setRTSToggle(kModulePort, true), int(SIO_OK));
    // Turning the toggle on lowers RTS at once; after that, sio_RTS by hand is refused.
    QCOMPARE(m_control->calls, QStringList{"setRts 0"});
    QCOMPARE(lib.sio_RTS(kModulePort, 1), int(SIO_BADPARM));

    m_control->calls.clear();
    for (int frame = 0; frame < 2; ++frame)
        QCOMPARE(lib.sio_write(kModulePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    // Each write raises RTS, drains until the frame is out, then lowers RTS; two frames give the
    // sequence twice.
    const QStringList oneFrame{"setRts 1", "drainOutput after 01 03 00 28 00 01 04 02", "setRts 0"};
    QCOMPARE(m_control->calls, oneFrame + oneFrame);

    m_control->calls.clear();
    // With the toggle off, writes make no control calls and the bytes still reach the
    // pseudo-terminal.
    QCOMPARE(lib.sio_setRTSToggle(kModulePort, false), int(SIO_OK));
    QCOMPARE(lib.sio_write(kModulePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(m_pty->read(kRequest.size()), kRequest);
    QCOMPARE(m_control->calls, QStringList{});
}

void TestLineControl::rtsToggleLowersRtsAfterAFailedWrite()
{
    QtSerialLib& lib = openRecorded();
    QCOMPARE(lib.sio_setRTSToggle(kModulePort, true), int(SIO_OK));
    // A 100 ms write time-out lets the flood fail without a long wait.
    QCOMPARE(lib.sio_SetWriteTimeouts(kModulePort, 100), int(SIO_OK));
    m_control->calls.clear();

    // Nobody reads the far side, so the line fills up and the write gives up.
    const QByteArray flood(4 * 1024 * 1024, '\x55');
    QCOMPARE(lib.sio_write(kModulePort, flood.constData(), int(flood.size())), int(SIO_WRITETIMEOUT));
    // RTS goes back down although the write failed, and no drain is recorded.
    QCOMPARE(m_control->calls, (QStringList{"setRts 1", "setRts 0"}));
}

void TestLineControl::rtsToggleRefusals_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("result");

    // No RTS line gives SIO_NOTSUPPORTED. The kernel's RS-485 mode or hardware flow control gives
    // SIO_BADPARM.
    QTest::newRow("no RTS line") << "no modem lines" << int(SIO_NOTSUPPORTED);
    QTest::newRow("in the kernel's RS-485 mode") << "rs485" << int(SIO_BADPARM);
    QTest::newRow("under hardware flow control") << "hardware flow" << int(SIO_BADPARM);
}

void TestLineControl::rtsToggleRefusals()
{
    QFETCH(QString, before);
    QFETCH(int, result);

    QtSerialLib& lib = openRecorded();
    if (before == QLatin1String("no modem lines"))
        m_control->modemLines = false;
    else if (before == QLatin1String("rs485"))
        QCOMPARE(lib.sio_setRS485(kModulePort, Rs485Delays{}), int(SIO_OK));
    else
        QCOMPARE(lib.sio_flowctrl(kModulePort, kHardwareFlowControl), int(SIO_OK));
    m_control->calls.clear();

    QCOMPARE(lib.sio_setRTSToggle(kModulePort, true), result);
    // A refused toggle makes no calls, and the later write is not wrapped in setRts and
    // drainOutput.
    QCOMPARE(m_control->calls, QStringList{});
    QCOMPARE(lib.sio_write(kModulePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(m_control->calls, QStringList{});
}

QTEST_GUILESS_MAIN(TestLineControl)
#include "tst_linecontrol.moc"
