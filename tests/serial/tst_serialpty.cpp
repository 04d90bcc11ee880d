// SPDX-License-Identifier: GPL-3.0-or-later
#include "ccomm.h"
#include "ptypair.h"
#include "qtseriallib.h"
#include "settingsstore.h"
#include "sioresulttext.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The number init stores the pseudo-terminal's slave path under; every test that reaches the
// pseudo-terminal goes through it.
constexpr int kModulePort = 97;
const QByteArray kRequest = QByteArray::fromHex("0103002800010402");
// Seven bytes; replyInPiecesRaisesOneOnComm writes them as pieces of 2, 3 and 2.
const QByteArray kReply = QByteArray::fromHex("01030200FA3807");

// The port table the way the operator sets it up: the pseudo-terminal's slave path stored under
// "Ports/COM97", no platform defaults, so no real device is ever touched.
PortTable tableFromStore(const QHash<int, QString>& ports)
{
    // Each entry is written under the key Ports/COM<number>; for example, 97 becomes Ports/COM97.
    const auto store = openSettingsStore();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        store->setValue(QStringLiteral("Ports/COM%1").arg(it.key()), it.value());
    // Synced before the table is built, so withSettings reads what was just written.
    store->sync();
    // Starts from an empty table, so only the store's entries appear in the result.
    return PortTable::empty().withSettings();
}

// Counts the opens of the watched paths, so a test can tell that something looked without opening.
class OpenWatch {
public:
    // Non-blocking, so opens() returns as soon as no event is pending.
    explicit OpenWatch(const QStringList& paths) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& path : paths)
            m_valid = m_valid && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch() { ::close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Valid only if inotify started and every path was watched.
    bool isValid() const { return m_fd >= 0 && m_valid; }

    int opens()
    {
        // Aligned so that the bytes at each event's offset can be read as an inotify_event.
        alignas(inotify_event) char buf[4096];
        ssize_t n = 0;
        // On the non-blocking descriptor, read returns -1 once the queue is empty, which ends the
        // loop.
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                if (event->mask & IN_OPEN)
                    ++m_opens;
                // Events vary in length: a fixed header followed by len bytes of name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        // The count accumulates across calls, so the second call in portListHoldsDevicesThatExist
        // includes the opens seen by the first.
        return m_opens;
    }

private:
    int m_fd;
    bool m_valid = true;
    // Open events seen so far, across every call to opens().
    int m_opens = 0;
};
}

class TestSerialPty : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendArrivesOnTheFarSide_data();
    void sendArrivesOnTheFarSide();
    void replyInPiecesRaisesOneOnComm();
    void twoRepliesRaiseTwoOnComm();
    void bytesBeforeCloseStillEndInOnComm();
    void closingTheFarSideReportsThePortLost_data();
    void closingTheFarSideReportsThePortLost();
    void secondOpenOfTheSameDeviceFails_data();
    void secondOpenOfTheSameDeviceFails();
    void portListHoldsDevicesThatExist();
    void defaultsCountWhenTheSystemListsThem_data();
    void defaultsCountWhenTheSystemListsThem();
    void namedPathsNeverAskTheSystem();
    void layerOpenResults_data();
    void layerOpenResults();
    void openFailureTexts_data();
    void openFailureTexts();
    void layerLineSettings_data();
    void layerLineSettings();
    void writeTimeOutIsHonoured();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<QtSerialLib> m_lib;
    // Handed to cComm through InitObject in init.
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<cComm> m_comm;
    // The tick value returned to cComm by the tests that install a tick source; only those tests
    // advance it.
    quint32 m_now = 5000;
};

void TestSerialPty::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setSettingsStoreFile(m_dir->filePath(QStringLiteral("store.ini")));
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isOpen());
    // The table holds just number 97, naming the pseudo-terminal's slave.
    m_lib = std::make_unique<QtSerialLib>(tableFromStore({{kModulePort, m_pty->slavePath()}}));
    m_timer = std::make_unique<QTimer>();
    m_comm = std::make_unique<cComm>(*m_lib);
    // cComm wraps m_lib and is given the timer before any test opens a port.
    m_comm->InitObject(m_timer.get());
}

void TestSerialPty::cleanup()
{
    // Destroyed in reverse order of creation: cComm before the timer and layer it refers to, and
    // the layer before the pseudo-terminal it has open.
    m_comm.reset();
    m_timer.reset();
    m_lib.reset();
    m_pty.reset();
    setSettingsStoreFile(QString());
    m_dir.reset();
}

void TestSerialPty::sendArrivesOnTheFarSide_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stopBit");
    QTest::addColumn<int>("parity");

    // A pseudo-terminal drops even parity, so the rows keep to none and odd.
    QTest::newRow("9600 8N1") << 9600 << 0 << 0;
    // OpenComm takes the stop-bit and parity selectors as small integers; this row passes 1 for
    // both.
    QTest::newRow("19200 8O2") << 19200 << 1 << 1;
    QTest::newRow("115200 8N1") << 115200 << 0 << 0;
}

void TestSerialPty::sendArrivesOnTheFarSide()
{
    QFETCH(int, rate);
    QFETCH(int, stopBit);
    QFETCH(int, parity);

    // OpenComm returns 0 on success and 1 on failure, as secondOpenOfTheSameDeviceFails shows.
    QCOMPARE(m_comm->OpenComm(kModulePort, rate, stopBit, parity), 0);
    QVERIFY(m_comm->PortOpen());
    // The rate given to OpenComm reaches the layer.
    QCOMPARE(m_lib->sio_getbaud(kModulePort), rate);
    QVERIFY(m_comm->SendData(kRequest));
    QCOMPARE(m_pty->read(kRequest.size()), kRequest);
}

void TestSerialPty::replyInPiecesRaisesOneOnComm()
{
    // The clock stays still unless the test advances m_now.
    m_comm->setTickSource([this] { return m_now; });
    QCOMPARE(m_comm->OpenComm(kModulePort, 9600, 0, 0), 0);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);

    // Each piece is gathered by its own poll while the clock stands still: no quiet time passes.
    QByteArray sent;
    for (const QByteArray& piece : {kReply.left(2), kReply.mid(2, 3), kReply.mid(5)}) {
        QVERIFY(m_pty->write(piece));
        sent += piece;
        // DataLen grows to 2, then 5, then 7 as each piece is polled in.
        QTRY_COMPARE_WITH_TIMEOUT(m_comm->DataLen(), int(sent.size()), 10000);
        m_now += 50;
    }
    // The clock now stands only 50 ticks past the last piece, and no OnComm has been raised yet.
    QCOMPARE(onComm.size(), 0);

    // 101 more ticks, 151 past the last piece, end the reply: one OnComm carries all seven bytes.
    m_now += 101;
    QTRY_COMPARE_WITH_TIMEOUT(onComm.size(), 1, 10000);
    QCOMPARE(m_comm->GetData(), kReply);
}

void TestSerialPty::twoRepliesRaiseTwoOnComm()
{
    m_comm->setTickSource([this] { return m_now; });
    QCOMPARE(m_comm->OpenComm(kModulePort, 9600, 0, 0), 0);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);

    const QByteArray second = QByteArray::fromHex("01030200FB");
    QVERIFY(m_pty->write(kReply));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->DataLen(), int(kReply.size()), 10000);
    // The same 101-tick gap ends each reply on its own.
    m_now += 101;
    QTRY_COMPARE_WITH_TIMEOUT(onComm.size(), 1, 10000);

    QVERIFY(m_pty->write(second));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->DataLen(), int(kReply.size() + second.size()), 10000);
    m_now += 101;
    QTRY_COMPARE_WITH_TIMEOUT(onComm.size(), 2, 10000);
    // GetData returns both replies joined, so raising OnComm did not empty the buffer.
    QCOMPARE(m_comm->GetData(), kReply + second);
}

void TestSerialPty::bytesBeforeCloseStillEndInOnComm()
{
    QCOMPARE(m_comm->OpenComm(kModulePort, 9600, 0, 0), 0);
    QSignalSpy onComm(m_comm.get(), &cComm::OnComm);
    QVERIFY(m_pty->write(kReply));
    QTRY_COMPARE_WITH_TIMEOUT(m_comm->DataLen(), int(kReply.size()), 10000);

    // The bytes gathered before the close still end in an OnComm afterwards.
    m_comm->CloseComm();
    QVERIFY(!m_comm->PortOpen());
    QTRY_COMPARE_WITH_TIMEOUT(onComm.size(), 1, 10000);
    QCOMPARE(m_comm->GetData(), kReply);
}

void TestSerialPty::closingTheFarSideReportsThePortLost_data()
{
    QTest::addColumn<bool>("sendFirst");

    QTest::newRow("noticed by the poll") << false;
    QTest::newRow("noticed by a send") << true;
}

void TestSerialPty::closingTheFarSideReportsThePortLost()
{
    QFETCH(bool, sendFirst);

    QCOMPARE(m_comm->OpenComm(kModulePort, 9600, 0, 0), 0);
    QSignalSpy lost(m_comm.get(), &cComm::OnPortLost);
    // With the master end closed, the slave side is gone, as with an unplugged adapter.
    m_pty->closeMaster();
    if (sendFirst) {
        QVERIFY(!m_comm->SendData(kRequest));
        // A failed send reports the loss at once, without waiting for a poll.
        QCOMPARE(lost.size(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!m_comm->SendData(kRequest));
    // Later polls of the closed port report nothing more.
    QTest::qWait(200);
    // The loss is reported once only.
    QCOMPARE(lost.size(), 1);
}

void TestSerialPty::secondOpenOfTheSameDeviceFails_data()
{
    QTest::addColumn<bool>("sameLayer");

    QTest::newRow("another number on the same layer") << true;
    QTest::newRow("another layer") << false;
}

void TestSerialPty::secondOpenOfTheSameDeviceFails()
{
    QFETCH(bool, sameLayer);

    PortTable table = m_lib->portTable();
    table.assign(98, m_pty->slavePath());
    m_lib->setPortTable(table);
    QtSerialLib other(table);
    // The static_cast gives both branches of the conditional the same ISerialLib type.
    ISerialLib& secondLayer = sameLayer ? static_cast<ISerialLib&>(*m_lib) : other;

    QCOMPARE(m_comm->OpenComm(kModulePort, 9600, 0, 0), 0);
    // The pseudo-terminal is refused as busy, whether the second number is on the same layer or on
    // another QtSerialLib.
    QCOMPARE(secondLayer.sio_open(98), int(SIO_BUSY));
    cComm second(secondLayer);
    QCOMPARE(second.OpenComm(98, 9600, 0, 0), 1);
    // OpenComm reports only 1; lastOpenError keeps the layer's code.
    QCOMPARE(second.lastOpenError(), int(SIO_BUSY));
    // The number cComm already holds open cannot be opened a second time either.
    QCOMPARE(m_lib->sio_open(kModulePort), int(SIO_BUSY));

    m_comm->CloseComm();
    // Once the first holder closes, the second opens and sends.
    QCOMPARE(second.OpenComm(98, 9600, 0, 0), 0);
    QVERIFY(second.SendData(kRequest));
    QCOMPARE(m_pty->read(kRequest.size()), kRequest);
}

void TestSerialPty::portListHoldsDevicesThatExist()
{
    PtyPair busy;
    QVERIFY(busy.isOpen());
    // Named the way /dev/serial/by-id names an adapter: a symlink to the device.
    const QString byId = m_dir->filePath(QStringLiteral("usb-RS485_Adapter-if00-port0"));
    QVERIFY(QFile::link(m_pty->slavePath(), byId));
    const QString dangling = m_dir->filePath(QStringLiteral("usb-unplugged-if00-port0"));
    // A link to a path that does not exist.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone")), dangling));
    // 3 and 20 lead to the pseudo-terminal, 21 is dangling, 40 is missing, 41 is a directory, 60
    // is held by another layer, and 100 is a regular file. 97 is still in the store from init.
    QtSerialLib lib(tableFromStore({
        {3, m_pty->slavePath()},
        {20, byId},
        {21, dangling},
        {40, m_dir->filePath(QStringLiteral("unplugged"))},
        {41, m_dir->path()},
        {60, busy.slavePath()},
        {100, m_dir->filePath(QStringLiteral("store.ini"))},
    }));
    QtSerialLib holder(lib.portTable());
    // Number 60 stays open in holder, and it is still listed, as the expected list shows.
    QCOMPARE(holder.sio_open(60), int(SIO_OK));

    OpenWatch watch({m_pty->slavePath(), busy.slavePath()});
    QVERIFY(watch.isValid());
    cComm comm(lib);
    QVector<qint32> list;
    // Four numbers are present. The list holds them in ascending order, padded with zeros to 100
    // entries.
    QCOMPARE(comm.GetComPortList(list), 4);
    QVector<qint32> expected(100, 0);
    const QList<int> listed{3, 20, 60, kModulePort};
    std::copy(listed.begin(), listed.end(), expected.begin());
    QCOMPARE(list, expected);
    // Building the list opened neither device.
    QCOMPARE(watch.opens(), 0);

    // The watch does see an open.
    QCOMPARE(comm.OpenComm(20, 9600, 0, 0), 0);
    // Opening number 20 reaches the pseudo-terminal through the link, and the watch sees it.
    QVERIFY(watch.opens() > 0);
}

void TestSerialPty::defaultsCountWhenTheSystemListsThem_data()
{
    QTest::addColumn<QStringList>("systemLists"); // device names, in the test's stand-in for /dev
    QTest::addColumn<bool>("namedPaths");  // the numbers 17 and 97 named in the table as well
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("listings");     // times the system listing was asked

    QTest::newRow("nothing listed") << QStringList{} << false << QList<int>{} << 1;
    QTest::newRow("on-board UART and adapters")
        << QStringList{"ttyUSB0", "ttyS1", "ttyACM3", "ttyAMA15"} << false
        << QList<int>{2, 17, 52, 96} << 1;
    QTest::newRow("devices the table has no number for")
        << QStringList{"ttyGS0", "rfcomm0", "ttyUSB32"} << false << QList<int>{} << 1;
    // A named path is judged by what it leads to, whatever the system lists under the default.
    QTest::newRow("named paths beside the defaults")
        << QStringList{"ttyUSB0", "ttyS0"} << true << QList<int>{1, 97} << 1;
}

void TestSerialPty::defaultsCountWhenTheSystemListsThem()
{
    QFETCH(QStringList, systemLists);
    QFETCH(bool, namedPaths);
    QFETCH(QList<int>, present);
    QFETCH(int, listings);

    // The platform's default names, moved out of /dev: nothing here names a real device.
    const QString devices = m_dir->filePath(QStringLiteral("dev/"));
    // Keeps the default's last path segment under the temporary dev/ directory; numbers without a
    // default keep an empty path.
    PortTable table = PortTable::defaults([&](int port) {
        const QString path = defaultDevicePath(port);
        return path.isEmpty() ? path : devices + path.section(QLatin1Char('/'), -1);
    });
    if (namedPaths) {
        table.assign(17, m_dir->filePath(QStringLiteral("unplugged")));
        table.assign(97, m_pty->slavePath());
    }
    QtSerialLib lib(table);
    int asked = 0;
    lib.setDeviceListing([&] {
        ++asked;
        QStringList paths;
        for (const QString& name : systemLists)
            paths << devices + name;
        return paths;
    });
    QCOMPARE(lib.sio_presentPorts(), present);
    // Each row asks the listing exactly once for one sio_presentPorts call.
    QCOMPARE(asked, listings);
}

void TestSerialPty::namedPathsNeverAskTheSystem()
{
    int asked = 0;
    m_lib->setDeviceListing([&] {
        ++asked;
        return QStringList{};
    });
    // Only named paths are in the table, so the listing is never asked.
    QCOMPARE(m_lib->sio_presentPorts(), QList<int>{kModulePort});
    QCOMPARE(asked, 0);
}

void TestSerialPty::layerOpenResults_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("before"); // what the far side does to the device first
    QTest::addColumn<int>("result");

    QTest::newRow("pseudo-terminal") << kModulePort << "" << int(SIO_OK);
    // 0 and 101 fall outside the numbers; 100 is still valid, as portListHoldsDevicesThatExist
    // shows.
    QTest::newRow("number 0") << 0 << "" << int(SIO_BADPORT);
    QTest::newRow("number 101") << 101 << "" << int(SIO_BADPORT);
    QTest::newRow("unassigned number") << 5 << "" << int(SIO_BADPORT);
    QTest::newRow("missing device") << 40 << "" << int(SIO_NODEVICE);
    // A dangling by-id link counts as missing, the same as an absent path.
    QTest::newRow("by-id link of an unplugged adapter") << 42 << "" << int(SIO_NODEVICE);
    // An existing file that is not a tty opens but is refused, giving SIO_OPENFAIL rather than
    // SIO_NODEVICE.
    QTest::newRow("a file, not a tty") << 41 << "" << int(SIO_OPENFAIL);
    QTest::newRow("in use: another port object holds the lock") << kModulePort << "lock" << int(SIO_BUSY);
    QTest::newRow("in use: held in exclusive mode") << kModulePort << "exclusive" << int(SIO_BUSY);
    QTest::newRow("permission denied") << kModulePort << "chmod 000" << int(SIO_NOACCESS);
}

void TestSerialPty::layerOpenResults()
{
    QFETCH(int, port);
    QFETCH(QString, before);
    QFETCH(int, result);

    PortTable table = m_lib->portTable();
    table.assign(40, m_dir->filePath(QStringLiteral("unplugged")));
    table.assign(41, m_dir->filePath(QStringLiteral("store.ini")));
    const QString link = m_dir->filePath(QStringLiteral("usb-unplugged-if00-port0"));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone")), link));
    table.assign(42, link);
    m_lib->setPortTable(table);

    const QByteArray device = QFile::encodeName(m_pty->slavePath());
    QSerialPort holder;
    int exclusive = -1;
    // Closes the exclusive descriptor on every exit, including a failed QVERIFY.
    const auto closeExclusive = qScopeGuard([&] {
        if (exclusive >= 0)
            ::close(exclusive);
    });
    if (before == QLatin1String("lock")) {
        // Another QSerialPort in the process, where this layer does not see it: Qt's lock file stops us.
        holder.setPortName(m_pty->slavePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else if (before == QLatin1String("exclusive")) {
        // Root can open a tty in exclusive mode anyway, so the row cannot be tested.
        if (::geteuid() == 0)
            QSKIP("root opens a tty in exclusive mode all the same");
        exclusive = ::open(device.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(exclusive >= 0);
        // TIOCEXCL makes any further open of the tty fail for a process that is not root.
        QVERIFY(::ioctl(exclusive, TIOCEXCL) == 0);
    } else if (before == QLatin1String("chmod 000")) {
        if (::geteuid() == 0)
            QSKIP("root opens the device whatever its mode");
        // The pseudo-terminal is made anew in init, so its mode never needs restoring.
        QVERIFY(::chmod(device.constData(), 0) == 0);
    }

    QCOMPARE(m_lib->sio_open(port), result);
    char buf[16];
    // An open port with nothing to read gives 0; a failed open gives SIO_BADPORT.
    QCOMPARE(m_lib->sio_read(port, buf, sizeof buf), result == SIO_OK ? 0 : int(SIO_BADPORT));
    QCOMPARE(m_lib->sio_close(port), result == SIO_OK ? int(SIO_OK) : int(SIO_BADPORT));
}

void TestSerialPty::openFailureTexts_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("onThePty"); // about the pseudo-terminal, else about a missing path
    QTest::addColumn<QString>("text");

    QTest::newRow("missing device") << int(SIO_NODEVICE) << false << "设备不存在";
    QTest::newRow("in use") << int(SIO_BUSY) << true << "设备被其他程序占用";
    QTest::newRow("line settings refused") << int(SIO_SETTINGSREFUSED) << true << "串口参数设置被拒绝";
    // The fix names the group that owns the device; a pseudo-terminal's is usually "tty".
    QTest::newRow("permission denied names the device's group")
        << int(SIO_NOACCESS) << true
        << "没有权限。请把当前用户加入设备所属的组 %1（sudo usermod -aG %1 $USER），然后重新登录";
    // The missing path has no group to read, so the text names dialout.
    QTest::newRow("permission denied, group unknown: dialout")
        << int(SIO_NOACCESS) << false
        << "没有权限。请把当前用户加入设备所属的组 dialout（sudo usermod -aG dialout $USER），然后重新登录";
    // A code with no text of its own is shown with the unknown-result prefix and its number.
    QTest::newRow("a result without its own words") << -99 << true << "未知错误 (-99)";
}

void TestSerialPty::openFailureTexts()
{
    QFETCH(int, result);
    QFETCH(bool, onThePty);
    QFETCH(QString, text);

    const QString path = onThePty ? m_pty->slavePath() : m_dir->filePath(QStringLiteral("unplugged"));
    // The group is read from the device itself with QFileInfo and put into the expected text.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(QFileInfo(path).group());
    QCOMPARE(sioResultText(result, path), text);
}

void TestSerialPty::layerLineSettings_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("rate"); // what sio_getbaud reports afterwards

    // A pseudo-terminal takes 8 data bits only.

    QTest::newRow("9600 8N1") << 12 << 3 << int(SIO_OK) << 9600;
    QTest::newRow("134 8O2") << 3 << (kParityOdd | kDataBits8 | kTwoStopBits) << int(SIO_OK) << 134;
    QTest::newRow("921600 8N1") << 19 << 3 << int(SIO_OK) << 921600;
    // After a refusal the rate stays at 9600, the rate the port opened with.
    QTest::newRow("code 20") << 20 << 3 << int(SIO_BADPARM) << 9600;
    QTest::newRow("code -1") << -1 << 3 << int(SIO_BADPARM) << 9600;
    QTest::newRow("mark parity") << 12 << (0x28 | 3) << int(SIO_BADPARM) << 9600;
    // 0x40 is a mode bit the layer does not know.
    QTest::newRow("unknown mode bit") << 13 << (0x40 | 3) << int(SIO_BADPARM) << 9600;
}

void TestSerialPty::layerLineSettings()
{
    QFETCH(int, baudCode);
    QFETCH(int, mode);
    QFETCH(int, result);
    QFETCH(int, rate);

    QCOMPARE(m_lib->sio_open(kModulePort), int(SIO_OK));
    QCOMPARE(m_lib->sio_ioctl(kModulePort, baudCode, mode), result);
    QCOMPARE(m_lib->sio_getbaud(kModulePort), rate);
    // A pseudo-terminal has no modem lines; raising them is not a refusal.
    QCOMPARE(m_lib->sio_DTR(kModulePort, 1), int(SIO_OK));
    QCOMPARE(m_lib->sio_RTS(kModulePort, 1), int(SIO_OK));
    QCOMPARE(m_lib->sio_flowctrl(kModulePort, 0), int(SIO_OK));
    QCOMPARE(m_lib->sio_flowctrl(kModulePort, kHardwareFlowControl | kSoftwareFlowControl), int(SIO_BADPARM));
}

void TestSerialPty::writeTimeOutIsHonoured()
{
    QCOMPARE(m_lib->sio_open(kModulePort), int(SIO_OK));
    QCOMPARE(m_lib->sio_SetWriteTimeouts(kModulePort, 200), int(SIO_OK));
    qint32 timeout = 0;
    QCOMPARE(m_lib->sio_GetWriteTimeouts(kModulePort, &timeout), int(SIO_OK));
    QCOMPARE(timeout, 200);

    // Nobody reads the far side, so the line fills up and the write gives up.
    const QByteArray flood(4 * 1024 * 1024, '\x55');
    QCOMPARE(m_lib->sio_write(kModulePort, flood.constData(), int(flood.size())), int(SIO_WRITETIMEOUT));

    // What was not written does not follow the next frame.
    while (!m_pty->read(1, 200).isEmpty()) {
    }
    QCOMPARE(m_lib->sio_write(kModulePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(m_pty->read(kRequest.size()), kRequest);
    // Nothing follows the request, so the part of the flood that was not written has been dropped.
    QCOMPARE(m_pty->read(1, 300), QByteArray());
}

// Runs without a GUI; the core event loop drives cComm's polling and the QTRY waits.
QTEST_GUILESS_MAIN(TestSerialPty)
#include "tst_serialpty.moc"
