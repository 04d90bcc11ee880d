// SPDX-License-Identifier: GPL-3.0-or-later
#include "apptestsupport.h"
#include "ccomm.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "lineformat.h"
#include "frmmain.h"
#include "monitorbox.h"
#include "porttable.h"
#include "ptypair.h"
#include "qtseriallib.h"
#include "sioresulttext.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Tests the main window against FakeSerialLib, a scripted serial layer that records each call it
// gets, and against real pseudo-terminals through QtSerialLib for byte-level paths. init gives
// every test scratch settings, a message recorder and a new fake layer. makeWindow sets which port
// numbers the fake reports as present before it builds the window. Tests cover layout, stored
// choices, opening, closing, start-up warnings, the monitor log, sending, and how Timer1 gathers
// received bursts. kReply is a complete 7-byte reply to the station-1 request used throughout.
const QByteArray kReply = QByteArray::fromHex("01030200FA3807");

// True when some pixel of the widget's picture is close to pure blue.
bool drawsBlue(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // "Close to blue" means blue above 200 with red and green both below 80; the scan
            // stops at the first such pixel, and an empty image gives false.
            if (c.blue() > 200 && c.red() < 80 && c.green() < 80)
                return true;
        }
    }
    return false;
}

// Port number to device path.
using PortDevices = QMap<int, QString>;

// Devices refused to this user for as long as it lives, whoever runs the test.
class RefusedDevices {
public:
    // Installs a check that refuses exactly the given paths and keeps the check it replaces, so
    // the destructor can put that one back.
    explicit RefusedDevices(const QStringList& paths)
        : m_previous(setDeviceAccessCheck([paths](const QString& path) { return paths.contains(path); }))
    {
    }
    // Restoring on destruction keeps the refusals from reaching later tests.
    ~RefusedDevices() { setDeviceAccessCheck(m_previous); }

private:
    DeviceAccessCheck m_previous;
};

// These helpers return each text in the suite's language, so the comparisons hold in either
// language.
QString initialMonitorText()
{
    return shownText("本软件不支持43000波特率\r\n", "This program does not support 43000 baud\r\n");
}

QString applicationTitleShown()
{
    return shownText("TRM4821-A 调试软件V1.0", "TRM4821-A Commissioning Tool V1.0");
}

QString sentLabel()
{
    return shownText("发送: ", "Sent: ");
}

QString receivedLabel()
{
    return shownText("接收: ", "Received: ");
}

QString badCrcLabel()
{
    return shownText("接收 (校验错误): ", "Received (bad CRC): ");
}

// Collects the entries in list order; an empty list gives an empty QStringList.
QStringList entriesOf(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

}

class tst_frmMain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowProperties();
    void topLevelPlaces_data();
    void topLevelPlaces();
    void portGroupContents();

    void load_data();
    void load();

    void noUsablePortIsSaidOnceAtStart_data();
    void noUsablePortIsSaidOnceAtStart();
    void noUsablePortFromTheDeviceMode();

    void firstStart_data();
    void firstStart();
    void aboutNamesLicenceAndQt();

    void openPress_data();
    void openPress();
    void openFailureNamesTheCause_data();
    void openFailureNamesTheCause();
    void unpluggedAfterTheListIsNamedWhenOpened();
    void closePressAndUnload();
    void settingsSurviveRestart();
    void rememberedPortIsItsNumber_data();
    void rememberedPortIsItsNumber();
    void openAndCloseThroughPseudoTerminal();
    void aFloodIsDroppedAndTheNextReplyShown();

    void monitorAppend_data();
    void monitorAppend();

    void sendCommand_data();
    void sendCommand();
    void lostPortIsReportedOnce();

    void parseReply_data();
    void parseReply();
    void burstsRestartTheReplyTimer();

private:
    // Defaults to ports 3 and 12, so entry 0 is COM3 and entry 1 is COM12.
    std::unique_ptr<frmMain> makeWindow(const QSet<int>& ports = {3, 12});
    // Chooses the port entry and then the rate entry before the click; an entry of -1 leaves
    // nothing chosen.
    void openPort(frmMain& window, int entry, int baudEntry);

    std::unique_ptr<ScratchSettings> m_settings;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<FakeSerialLib> m_lib;
};

void tst_frmMain::initTestCase()
{
    useSuiteLanguage();
}

void tst_frmMain::init()
{
    // Fresh scratch settings per test, so stored ComPort and Baudrate start absent unless a test
    // stores them.
    m_settings = std::make_unique<ScratchSettings>();
    m_messages = std::make_unique<MessageRecorder>();
    m_lib = std::make_unique<FakeSerialLib>();
}

void tst_frmMain::cleanup()
{
    m_messages.reset();
    m_settings.reset();
    m_lib.reset();
}

std::unique_ptr<frmMain> tst_frmMain::makeWindow(const QSet<int>& ports)
{
    m_lib->setOpenablePorts(ports);
    // Builds the window with an empty port table, so entries show as bare COM numbers with no
    // device path.
    return std::make_unique<frmMain>(*m_lib, PortTable());
}

void tst_frmMain::openPort(frmMain& window, int entry, int baudEntry)
{
    window.ComboPort->setCurrentIndex(entry);
    window.Combt->setCurrentIndex(baudEntry);
    window.cmdOpenPort->click();
}

void tst_frmMain::windowProperties()
{
    auto window = makeWindow();
    QCOMPARE(window->windowTitle(), shownText("TRM4821-A 调试软件", "TRM4821-A Commissioning Tool")
                                        + " HTTPS://WWW.QUENLARK.EXAMPLE V1.0");
    // The controls' area keeps its size; the menu bar sits above it.
    QCOMPARE(window->clientArea()->geometry(), QRect(0, window->menuBar->height(), 697, 732));
    // The window is the fixed 697 by 732 control area plus the menu bar's height.
    QCOMPARE(window->size(), QSize(697, 732 + window->menuBar->height()));
    QCOMPARE(window->menuBar->geometry().top(), 0);
    QCOMPARE(window->actionLiveView->text(), shownText("实时曲线", "Live view"));
    // Equal minimum and maximum sizes fix the window's size.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(window->font().pointSizeF(), 14.25);
    QCOMPARE(window->Label5->font().pointSizeF(), 27.75);
    QVERIFY(window->Label5->font().bold());
    QCOMPARE(window->txtMonitor->font().pointSizeF(), 9.0);
    QCOMPARE(window->StopBits->font().pointSizeF(), 9.0);
    QCOMPARE(window->Frame20->font().pointSizeF(), 10.5);
    // The station address starts at "0".
    QCOMPARE(window->Slaveaddr->text(), QStringLiteral("0"));
    QCOMPARE(window->Slaveaddr->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(window->Slaveaddr->toolTip(), shownText("需要配置的设备的站地址", "Station address of the module to configure"));
    QCOMPARE(window->monitorText(), initialMonitorText());
    // A 300 ms reply timer that runs only while a received burst is being gathered.
    QCOMPARE(window->Timer1->interval(), 300);
    QVERIFY(!window->Timer1->isActive());
    QCOMPARE(window->CmdType, 0);
    QVERIFY(window->AllowMonitor);
}

void tst_frmMain::topLevelPlaces_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<bool>("blue");

    // Rows with a translated caption go through shownText; the last two rows are added directly
    // because their text is the same in both languages.
    auto row = [](const char* name, const char* chinese, const char* english, QRect place, bool blue) {
        QTest::newRow(name) << shownText(chinese, english) << place << blue;
    };
    // Twips / 15.
    row("Label5", "TRM4821-A调试软件", "TRM4821-A Commissioning", QRect(16, 8, 672, 41), true);
    row("StopBits", "通迅口", "Port", QRect(16, 56, 254, 73), false);
    row("Frame4", "通道选择", "Channel", QRect(280, 72, 105, 54), true);
    row("Frame15", "地址", "Station", QRect(392, 72, 65, 54), false);
    row("Command38", "重启模块", "Restart", QRect(464, 80, 89, 41), false);
    row("Command83", "复位通信参数", "Reset comm.", QRect(560, 88, 89, 33), false);
    row("Frame5", "站地址设置", "Station address", QRect(16, 144, 209, 57), false);
    row("Frame7", "波特率", "Baud rate", QRect(16, 208, 209, 57), false);
    row("Frame24", "停止位", "Stop bits", QRect(16, 272, 209, 57), false);
    row("Frame23", "校验", "Parity", QRect(16, 336, 209, 59), false);
    row("Frame1", "偏移值", "Offset", QRect(16, 400, 209, 57), true);
    row("Frame3", "物理量设置", "Conversion limits", QRect(16, 464, 209, 89), true);
    row("Frame19", "实时电压值(mV)", "Raw reading (mV)", QRect(16, 560, 209, 54), true);
    row("Frame20", "实时温度", "Temperatures", QRect(240, 144, 225, 377), false);
    row("Frame12", "输入类型", "Input type", QRect(240, 528, 209, 57), true);
    row("Frame9", "电阻值", "Resistance", QRect(480, 144, 209, 54), true);
    row("Frame8", "K值设置", "K value", QRect(480, 200, 209, 57), true);
    row("B_setmain", "B值设置", "B value", QRect(480, 264, 209, 57), true);
    row("Frame2", "通道使能", "Channel rate", QRect(480, 328, 209, 61), true);
    row("Frame16", "设备温度", "Device temperature", QRect(480, 392, 209, 51), false);
    row("Frame11", "ID", "ID", QRect(480, 448, 209, 54), false);
    row("Frame10", "错误输出值", "Error value", QRect(480, 512, 209, 54), true);
    // Rows: caption, place in the control area, and whether the widget draws any near-blue pixel.
    QTest::newRow("Command23") << "CLR" << QRect(608, 616, 55, 22) << false;
    QTest::newRow("txtMonitor") << "" << QRect(16, 624, 670, 107) << false;
}

void tst_frmMain::topLevelPlaces()
{
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    QFETCH(bool, blue);

    auto window = makeWindow();
    // The data tag doubles as the object name, so each row's name must equal the widget's
    // objectName.
    auto* control = window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), window->clientArea());
    QCOMPARE(control->geometry(), place);
    // The caption is read according to the widget's kind; a control of another kind, such as the
    // monitor, has only its parent and place checked.
    if (auto* frame = qobject_cast<QGroupBox*>(control))
        QCOMPARE(frame->title(), caption);
    else if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), caption);
    else if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), caption);
    // Colour is judged only for frames and labels; the blue column is ignored for buttons and the
    // monitor.
    if (qobject_cast<QGroupBox*>(control) || qobject_cast<QLabel*>(control))
        QCOMPARE(drawsBlue(control), blue);
}

void tst_frmMain::portGroupContents()
{
    auto window = makeWindow();
    // Positions 0 and 1 hold the n/a entries, so position 5 is 9600, 7 is 38400, 8 is 43000 and 11
    // is 115200, as the tests below use.
    QCOMPARE(entriesOf(window->Combt),
             QStringList({shownText("不支持", "n/a"), shownText("不支持", "n/a"), "1200", "2400", "4800", "9600", "19200",
                          "38400", "43000", "56000", "57600", "115200"}));
    QCOMPARE(entriesOf(window->StopBit), QStringList({"1", "2"}));
    QCOMPARE(entriesOf(window->Parity), QStringList({"None", "Odd", "Even"}));
    QCOMPARE(window->Combt->toolTip(), shownText("不支持43000", "43000 baud is not supported"));
    QCOMPARE(window->StopBit->toolTip(), shownText("不支持1.5位", "1.5 stop bits are not supported"));
    QCOMPARE(window->Parity->toolTip(), shownText("不支持43000", "43000 baud is not supported"));
    QCOMPARE(window->cmdOpenPort->text(), shownText("打开", "Open"));
    QCOMPARE(window->cmdClosePort->text(), shownText("关闭", "Close"));
    // Every port control lives inside the StopBits group, whose caption is "Port".
    for (QWidget* control : {static_cast<QWidget*>(window->ComboPort), static_cast<QWidget*>(window->Combt),
                             static_cast<QWidget*>(window->StopBit), static_cast<QWidget*>(window->Parity),
                             static_cast<QWidget*>(window->cmdOpenPort), static_cast<QWidget*>(window->cmdClosePort)})
        QCOMPARE(control->parentWidget(), window->StopBits);
    QCOMPARE(window->ComboPort->geometry(), QRect(8, 16, 65, 20));
    QCOMPARE(window->cmdOpenPort->geometry(), QRect(96, 39, 39, 23));
    QCOMPARE(window->Slaveaddr->geometry(), QRect(7, 21, 49, 25));
    // None of the lists can be typed into, so only listed values can be chosen.
    for (QComboBox* list : {window->ComboPort, window->Combt, window->StopBit, window->Parity})
        QVERIFY(!list->isEditable());
}

void tst_frmMain::load_data()
{
    QTest::addColumn<QSet<int>>("ports");
    QTest::addColumn<QString>("comPort");   // empty: not stored
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("portEntry");
    QTest::addColumn<int>("baudEntry");
    QTest::addColumn<QStringList>("messages");

    const QStringList two{"COM3", "COM12"};
    // With nothing stored, no port is chosen (-1) and the rate sits on entry 0.
    QTest::newRow("nothing stored") << QSet<int>{3, 12} << "" << "" << two << -1 << 0 << QStringList();
    // Stored port 12 selects COM12 at index 1, and stored rate position 5 is kept.
    QTest::newRow("stored values") << QSet<int>{3, 12} << "12" << "5" << two << 1 << 5 << QStringList();
    // A stored port that is not present leaves no port chosen but keeps the stored rate.
    QTest::newRow("stored port not listed") << QSet<int>{3, 12} << "2" << "7" << two << -1 << 7 << QStringList();
    QTest::newRow("stored port beyond COM100") << QSet<int>{3, 12} << "103" << "7" << two << -1 << 7 << QStringList();
    QTest::newRow("stored port zero") << QSet<int>{3, 12} << "0" << "11" << two << -1 << 11 << QStringList();
    // "1.0" and " 5" are not plain whole numbers, so both fall back: no port, rate entry 0.
    QTest::newRow("values that are not whole numbers")
        << QSet<int>{3, 12} << "1.0" << " 5" << two << -1 << 0 << QStringList();
    // Rate position 12 is past the last entry (11), and -1 is negative; both fall back to 0, while
    // COM3 is still chosen at index 0.
    QTest::newRow("rate position beyond the list") << QSet<int>{3, 12} << "3" << "12" << two << 0 << 0 << QStringList();
    QTest::newRow("negative rate position") << QSet<int>{3, 12} << "3" << "-1" << two << 0 << 0 << QStringList();
    // With no port present the list is empty, and one warning says so while the stored rate is
    // still applied.
    QTest::newRow("no serial port") << QSet<int>{} << "1" << "4" << QStringList() << -1 << 4
                                    << QStringList{shownText("未发现串口!", "No serial port found!")};
}

void tst_frmMain::load()
{
    QFETCH(QSet<int>, ports);
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(QStringList, entries);
    QFETCH(int, portEntry);
    QFETCH(int, baudEntry);
    QFETCH(QStringList, messages);

    // An empty column means the key is left unstored.
    if (!comPort.isEmpty())
        m_settings->store("ComPort", comPort);
    if (!baudrate.isEmpty())
        m_settings->store("Baudrate", baudrate);
    auto window = makeWindow(ports);

    QCOMPARE(entriesOf(window->ComboPort), entries);
    QCOMPARE(window->ComboPort->currentIndex(), portEntry);
    QCOMPARE(window->Combt->currentIndex(), baudEntry);
    QCOMPARE(window->StopBit->currentText(), QStringLiteral("1"));
    QCOMPARE(window->Parity->currentText(), QStringLiteral("None"));
    QVERIFY(window->ComboPort->isEnabled());
    QVERIFY(window->cmdOpenPort->isEnabled());
    QVERIFY(!window->cmdClosePort->isEnabled());
    QCOMPARE(m_messages->texts(), messages);
    // The missing-port notice is a warning with the information icon.
    if (!messages.isEmpty()) {
        QCOMPARE(m_messages->shown.first().title, shownText("警告", "Warning"));
        QCOMPARE(m_messages->shown.first().icon, MessageIcon::Information);
    }
    // The list is what the layer finds present; no port is opened to make it.
    QCOMPARE(m_lib->trace(), QStringList{"sio_presentPorts"});
}

void tst_frmMain::noUsablePortIsSaidOnceAtStart_data()
{
    QTest::addColumn<PortDevices>("devices");   // present ports; an empty path: none in the table
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("messages");

    const QString ttyS0 = QStringLiteral("/nonexistent/ttyS0");
    const QString ttyUSB0 = QStringLiteral("/nonexistent/ttyUSB0");
#ifdef Q_OS_LINUX
    // The group advice is appended only on Linux; elsewhere this text is empty.
    const QString fix = shownText("。请把当前用户加入设备所属的组 dialout（sudo usermod -aG dialout $USER），然后重新登录",
                                  "; add yourself to the group dialout (sudo usermod -aG dialout $USER), then log in again");
#else
    const QString fix;
#endif
    // With every listed path refused, a single warning names each port with its path and adds the
    // group advice.
    QTest::newRow("every listed device refused: one warning naming each, with the fix")
        << PortDevices{{1, ttyS0}, {17, ttyUSB0}} << QStringList{ttyS0, ttyUSB0}
        << QStringList{shownText("当前用户没有权限使用列出的串口: COM1 (/nonexistent/ttyS0)、COM17 (/nonexistent/ttyUSB0)",
                                 "This user may not use the listed ports: COM1 (/nonexistent/ttyS0), "
                                 "COM17 (/nonexistent/ttyUSB0)")
                       + fix};
    // If one port is still usable there is no start-up warning; a refused port is reported only
    // when the operator tries to open it.
    QTest::newRow("one device refused, another usable: left to 打开")
        << PortDevices{{1, ttyS0}, {17, ttyUSB0}} << QStringList{ttyS0} << QStringList();
    QTest::newRow("every device usable") << PortDevices{{1, ttyS0}, {17, ttyUSB0}} << QStringList()
                                         << QStringList();
    // A number without a path cannot be judged, so it counts as possibly usable and no warning is
    // given.
    QTest::newRow("a listed number without a device path may be usable")
        << PortDevices{{3, QString()}, {17, ttyUSB0}} << QStringList{ttyUSB0} << QStringList();
    // With nothing present, only the missing-port notice appears and the refusal list plays no
    // part.
    QTest::newRow("no port present: only the missing-port notice")
        << PortDevices() << QStringList{ttyS0, ttyUSB0} << QStringList{shownText("未发现串口!", "No serial port found!")};
}

void tst_frmMain::noUsablePortIsSaidOnceAtStart()
{
    QFETCH(PortDevices, devices);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, messages);

    // Must exist before the window is built, because the access check runs during start-up.
    RefusedDevices refusing(refused);
    PortTable ports;
    QSet<int> present;
    // Each entry is given its path in the table and marked present; an empty path is still
    // present.
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        ports.assign(it.key(), it.value());
        present.insert(it.key());
    }
    m_lib->setOpenablePorts(present);
    frmMain window(*m_lib, ports);

    QCOMPARE(m_messages->texts(), messages);
    if (!messages.isEmpty())
        QCOMPARE(m_messages->shown.first().title, shownText("警告", "Warning"));
    // Every present port stays listed, and none is opened to find out.
    QCOMPARE(window.ComboPort->count(), devices.size());
    QCOMPARE(m_lib->trace(), QStringList{"sio_presentPorts"});
}

void tst_frmMain::noUsablePortFromTheDeviceMode()
{
#ifdef Q_OS_UNIX
    // root opens the file whatever its mode, so the check could not refuse it.
    if (::geteuid() == 0)
        QSKIP("root opens the device whatever its mode");
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Owner read-only leaves the device unwritable, so its mode alone must make it count as
    // refused, without any refusal list.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner));
    PortTable ports;
    ports.assign(17, device);
    m_lib->setOpenablePorts({17});
    frmMain window(*m_lib, ports);

    QCOMPARE(m_messages->shown.size(), 1);
    QVERIFY(m_messages->shown.first().text.contains(QStringLiteral("COM17 (%1)").arg(device)));
    // The advice names the device's own group, found by deviceGroupName, rather than a fixed one.
    QVERIFY(m_messages->shown.first().text.contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(deviceGroupName(device))));
#else
    QSKIP("device modes are a Unix matter");
#endif
}

void tst_frmMain::firstStart_data()
{
    QTest::addColumn<QString>("comPort"); // stored before the start, empty: nothing stored
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<int>("modulePort");  // where a module is known to answer, 0: none known
    QTest::addColumn<QString>("moduleFormat");
    QTest::addColumn<int>("moduleStation");
    QTest::addColumn<QString>("port");    // chosen, empty: none
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("station");

    const QString notOffered = shownText("不支持", "n/a");
    // With no module known, nothing is chosen and the rate shows entry 0, n/a.
    QTest::newRow("no module known: nothing chosen, as always")
        << "" << "" << 0 << "" << 0 << "" << notOffered << "1" << "None" << "0";
    QTest::newRow("the demo's module on COM12")
        << "" << "" << 12 << "9600 8N1" << 1 << "COM12" << "9600" << "1" << "None" << "1";
    // The module's own line sets the window: 19200 gives the rate, 8E2 gives two stop bits and
    // even parity, and station 7 fills the address.
    QTest::newRow("a module at another line takes its own")
        << "" << "" << 12 << "19200 8E2" << 7 << "COM12" << "19200" << "2" << "Even" << "7";
    // Stored port 3 and rate position 7 (38400) win over the module; stop bits, parity and station
    // stay at their defaults.
    QTest::newRow("a choice stored before wins")
        << "3" << "7" << 12 << "9600 8N1" << 1 << "COM3" << "38400" << "1" << "None" << "0";
    // Port 40 is not among the present ports 3 and 12, so the module is ignored and nothing is
    // chosen.
    QTest::newRow("the module's port is not listed")
        << "" << "" << 40 << "9600 8N1" << 1 << "" << notOffered << "1" << "None" << "0";
}

void tst_frmMain::firstStart()
{
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(int, modulePort);
    QFETCH(QString, moduleFormat);
    QFETCH(int, moduleStation);

    if (!comPort.isEmpty()) {
        m_settings->store("ComPort", comPort);
        m_settings->store("Baudrate", baudrate);
    }
    std::optional<trm::ModuleLine> module;
    if (modulePort > 0)
        module = trm::ModuleLine{modulePort, *trm::LineFormat::fromText(moduleFormat), quint8(moduleStation)};
    m_lib->setOpenablePorts({3, 12});
    frmMain window(*m_lib, PortTable(), module);

    QTEST(window.ComboPort->currentText(), "port");
    QTEST(window.Combt->currentText(), "rate");
    QTEST(window.StopBit->currentText(), "stopBits");
    QTEST(window.Parity->currentText(), "parity");
    QTEST(window.Slaveaddr->text(), "station");
    // Choosing opens nothing and stores nothing: that is still "打开"'s.
    QVERIFY(!window.oComm->PortOpen());
    // Start-up leaves the stored ComPort exactly as the row set it, empty or not.
    QCOMPARE(m_settings->stored("ComPort").toString(), comPort);
}

void tst_frmMain::aboutNamesLicenceAndQt()
{
    auto window = makeWindow();
    window->actionAbout->trigger();

    QCOMPARE(m_messages->shown.size(), 1);
    const ShownMessage& about = m_messages->shown.first();
    QCOMPARE(about.title, shownText("关于", "About"));
    QCOMPARE(about.icon, MessageIcon::Application);
    const QStringList lines = about.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), shownText("TRM4821-A 调试软件", "TRM4821-A Commissioning Tool"));
    // TRM_VERSION comes from the build, so the line matches whatever version was compiled in.
    QVERIFY2(lines.contains(shownText("版本 %1", "Version %1").arg(QStringLiteral(TRM_VERSION))), qPrintable(about.text));
    QVERIFY2(lines.contains(shownText("许可证：GPL-3.0-or-later", "Licence: GPL-3.0-or-later")), qPrintable(about.text));
    QVERIFY2(about.text.contains(shownText("GNU 通用公共许可证第 3 版", "GNU General Public License, version 3")),
             qPrintable(about.text));
    // The Qt the program runs on, which need not be the one it was built with.
    QVERIFY2(lines.contains(shownText("使用 Qt %1", "Running on Qt %1").arg(QString::fromLatin1(qVersion()))),
             qPrintable(about.text));
}

void tst_frmMain::openPress_data()
{
    QTest::addColumn<int>("portEntry");
    QTest::addColumn<int>("baudEntry");
    QTest::addColumn<int>("stopEntry");
    QTest::addColumn<int>("parityEntry");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("ioctl");      // expected set-up call, empty: none
    QTest::addColumn<QString>("comPort");    // stored afterwards, empty: nothing stored
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<QString>("said"); // what the monitor says, empty: nothing

    const QString choosePort = shownText("请先选择串口", "Choose a port first");
    const QString chooseRate = shownText("请先选择波特率", "Choose a baud rate first");
    // With no port chosen, the monitor asks for one, nothing opens and nothing is stored.
    QTest::newRow("no port chosen") << -1 << 5 << 0 << 0 << false << "" << "" << "" << choosePort;
    // The fake records the port number followed by the set-up values the window passes for the
    // chosen rate and line settings.
    QTest::newRow("COM12 at 9600") << 1 << 5 << 0 << 0 << true << "sio_ioctl 12 12 3" << "12" << "5" << "";
    QTest::newRow("COM3 at 115200, two stop bits, even") << 0 << 11 << 1 << 2 << true << "sio_ioctl 3 16 31" << "3"
                                                         << "11" << "";
    // 43000 and 56000 cannot be set up, so the port stays closed and nothing is said, yet the
    // choice is still stored.
    QTest::newRow("43000 has no code") << 1 << 8 << 0 << 0 << false << "" << "12" << "8" << "";
    QTest::newRow("56000 has no code") << 0 << 9 << 0 << 1 << false << "" << "3" << "9" << "";
    // Entry 0 is n/a, which is not a number, and -1 chooses nothing; both ask for a rate but still
    // store the port and position.
    QTest::newRow("rate entry not a number") << 1 << 0 << 0 << 0 << false << "" << "12" << "0" << chooseRate;
    QTest::newRow("no rate entry chosen") << 0 << -1 << 0 << 0 << false << "" << "3" << "-1" << chooseRate;
}

void tst_frmMain::openPress()
{
    QFETCH(int, portEntry);
    QFETCH(int, baudEntry);
    QFETCH(int, stopEntry);
    QFETCH(int, parityEntry);
    QFETCH(bool, opens);
    QFETCH(QString, ioctl);
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(QString, said);

    auto window = makeWindow({3, 12});
    // Clears the start-up listing call so the trace holds only what the open press did.
    m_lib->clearCalls();
    const QString before = window->monitorText();
    // Stop bits and parity are set before the click, so the set-up call already carries them.
    window->StopBit->setCurrentIndex(stopEntry);
    window->Parity->setCurrentIndex(parityEntry);
    openPort(*window, portEntry, baudEntry);

    QCOMPARE(window->oComm->PortOpen(), opens);
    QCOMPARE(window->cmdOpenPort->isEnabled(), !opens);
    QCOMPARE(window->ComboPort->isEnabled(), !opens);
    QCOMPARE(window->cmdClosePort->isEnabled(), opens);
    // The rate and line settings stay open to change while the port is open.
    QVERIFY(window->Combt->isEnabled() && window->StopBit->isEnabled() && window->Parity->isEnabled());
    const QStringList setUp = m_lib->trace().filter(QStringLiteral("sio_ioctl"));
    QCOMPARE(setUp, ioctl.isEmpty() ? QStringList() : QStringList{ioctl});
    // A refused choice never reaches sio_open.
    if (!opens)
        QVERIFY(m_lib->trace().filter(QStringLiteral("sio_open")).isEmpty());
    QCOMPARE(m_settings->stored("ComPort").toString(), comPort);
    QCOMPARE(m_settings->stored("Baudrate").toString(), baudrate);
    // Said in the monitor, where the operator looks for the port's news, and no box to dismiss.
    QCOMPARE(window->monitorText(), said.isEmpty() ? before : before + said + "\r\n");
    QVERIFY(m_messages->shown.isEmpty());
}

void tst_frmMain::openFailureNamesTheCause_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("refusing");   // the step that refuses
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("message");

    // Each row names the port, the step that refuses, the refusal code and the message expected.
    QTest::newRow("device gone since the list was made")
        << 17 << "sio_open" << int(SIO_NODEVICE)
        << shownText("无法打开串口 COM17 (/nonexistent/ttyUSB0): 设备不存在", "COM17 (/nonexistent/ttyUSB0) does not exist");
    QTest::newRow("in use by another program")
        << 17 << "sio_open" << int(SIO_BUSY)
        << shownText("无法打开串口 COM17 (/nonexistent/ttyUSB0): 设备被其他程序占用",
                     "COM17 (/nonexistent/ttyUSB0) is in use by another program");
    QTest::newRow("line settings refused")
        << 17 << "sio_ioctl" << int(SIO_SETTINGSREFUSED)
        << shownText("无法打开串口 COM17 (/nonexistent/ttyUSB0): 串口参数设置被拒绝",
                     "COM17 (/nonexistent/ttyUSB0) refused the line settings");
    // Port 3 has no path in the table, so the message names only the number.
    QTest::newRow("a number without a path in the window's table")
        << 3 << "sio_open" << int(SIO_NODEVICE) << shownText("无法打开串口 COM3: 设备不存在", "COM3 does not exist");
#ifdef Q_OS_LINUX
    QTest::newRow("permission denied, with the fix")
        << 18 << "sio_open" << int(SIO_NOACCESS)
        << shownText("无法打开串口 COM18 (/nonexistent/ttyUSB1): 没有权限。请把当前用户加入设备所属的组 dialout"
                     "（sudo usermod -aG dialout $USER），然后重新登录",
                     "permission denied on COM18 (/nonexistent/ttyUSB1): add yourself to the group dialout "
                     "(sudo usermod -aG dialout $USER), then log in again");
#endif
}

void tst_frmMain::openFailureNamesTheCause()
{
    QFETCH(int, port);
    QFETCH(QString, refusing);
    QFETCH(int, refusal);
    QFETCH(QString, message);

    PortTable ports;
    ports.assign(17, QStringLiteral("/nonexistent/ttyUSB0"));
    ports.assign(18, QStringLiteral("/nonexistent/ttyUSB1"));
    m_lib->setOpenablePorts({3, 17, 18});
    frmMain window(*m_lib, ports);
    // Open refusals are set per port; any other step's result is set by call name.
    if (refusing == QLatin1String("sio_open"))
        m_lib->setOpenResult(port, refusal);
    else
        m_lib->setResult(refusing, refusal);

    // MatchStartsWith finds the entry whatever follows the number in its text.
    window.ComboPort->setCurrentIndex(window.ComboPort->findText(QStringLiteral("COM%1").arg(port),
                                                                 Qt::MatchStartsWith));
    // Entry 5, 9600.
    window.Combt->setCurrentIndex(5);
    window.cmdOpenPort->click();

    QVERIFY(!window.oComm->PortOpen());
    QVERIFY(window.cmdOpenPort->isEnabled());
    QCOMPARE(m_messages->texts(), QStringList{message});
    QCOMPARE(m_messages->shown.first().title, applicationTitleShown());
    // The choice is kept whatever the outcome.
    QCOMPARE(m_settings->stored("ComPort").toString(), QString::number(port));
}

void tst_frmMain::unpluggedAfterTheListIsNamedWhenOpened()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    QTemporaryDir dir;
    const QString adapter = dir.filePath(QStringLiteral("usb-RS485_Adapter-if00-port0"));
    // The adapter name is a link to the pty's slave; removing the link after the list is made
    // makes the listed device vanish.
    QVERIFY(QFile::link(pty.slavePath(), adapter));
    PortTable table;
    // The label is shown in parentheses after the number in the port list.
    table.assign(20, adapter, QStringLiteral("adapter"));
    QtSerialLib serial(table);
    frmMain window(serial, table);
    QCOMPARE(entriesOf(window.ComboPort), QStringList{"COM20 (adapter)"});

    QVERIFY(QFile::remove(adapter));
    openPort(window, 0, 5);
    QVERIFY(!window.oComm->PortOpen());
    QCOMPARE(m_messages->texts(), QStringList{shownText("无法打开串口 COM20 (%1): 设备不存在", "COM20 (%1) does not exist").arg(adapter)});
}

void tst_frmMain::closePressAndUnload()
{
    auto window = makeWindow({3, 12});
    openPort(*window, 1, 5);
    QVERIFY(window->oComm->PortOpen());
    // Clears the opening calls so the trace below holds only what the close did.
    m_lib->clearCalls();

    window->cmdClosePort->click();
    QVERIFY(!window->oComm->PortOpen());
    QCOMPARE(m_lib->trace(), QStringList{"sio_close 12"});
    QVERIFY(window->cmdOpenPort->isEnabled() && window->ComboPort->isEnabled());
    QVERIFY(!window->cmdClosePort->isEnabled());

    openPort(*window, 1, 5);
    QVERIFY(window->oComm->PortOpen());
    m_lib->clearCalls();
    // Closing the window must also drop oComm, close port 12 and stop the polling timer.
    window->show();
    QVERIFY(window->close());
    QVERIFY(!window->oComm);
    QVERIFY(m_lib->trace().contains("sio_close 12"));
    QVERIFY(!window->timerPCComm->isActive());
}

void tst_frmMain::settingsSurviveRestart()
{
    {
        // Entry 2 of ports 2, 5 and 9 is COM9, and rate entry 7 is 38400; the choice is stored
        // when opened and outlives the window's scope.
        auto window = makeWindow({2, 5, 9});
        openPort(*window, 2, 7);
        QVERIFY(window->oComm->PortOpen());
    }
    {
        auto window = makeWindow({2, 5, 9});
        QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM9"));
        QCOMPARE(window->Combt->currentText(), QStringLiteral("38400"));
    }
    // A new fake layer carries no state from before; with COM9 gone nothing is chosen, yet the
    // rate is still 38400.
    m_lib = std::make_unique<FakeSerialLib>();
    auto window = makeWindow({2, 5});
    QCOMPARE(window->ComboPort->currentIndex(), -1);
    QCOMPARE(window->Combt->currentText(), QStringLiteral("38400"));
}

void tst_frmMain::rememberedPortIsItsNumber_data()
{
    // The stored value is the port number, 21, not its list position, 1, so COM21 is found again
    // wherever it moves.
    QTest::addColumn<QSet<int>>("restartWith");
    QTest::addColumn<QString>("chosen"); // empty: none

    // COM21 was opened with COM20 and COM21 listed.
    QTest::newRow("same ports") << QSet<int>{20, 21} << "COM21";
    QTest::newRow("COM20 unplugged, COM22 plugged in") << QSet<int>{21, 22} << "COM21";
    // COM21 is gone, so nothing is chosen even though an entry still sits at position 1.
    QTest::newRow("COM21 unplugged, COM22 plugged in") << QSet<int>{20, 22} << "";
    // COM21 is now at position 3 and is still the one chosen.
    QTest::newRow("ports ahead plugged in") << QSet<int>{1, 2, 20, 21} << "COM21";
}

void tst_frmMain::rememberedPortIsItsNumber()
{
    QFETCH(QSet<int>, restartWith);
    QFETCH(QString, chosen);

    {
        auto window = makeWindow({20, 21});
        openPort(*window, 1, 5);
        QVERIFY(window->oComm->PortOpen());
    }
    QCOMPARE(m_settings->stored("ComPort").toString(), QStringLiteral("21"));
    // A new fake layer, so only the stored settings carry over to the restart.
    m_lib = std::make_unique<FakeSerialLib>();
    auto window = makeWindow(restartWith);
    QCOMPARE(window->ComboPort->currentText(), chosen);
}

void tst_frmMain::openAndCloseThroughPseudoTerminal()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    PortTable table;
    table.assign(7, pty.slavePath(), QStringLiteral("pty"));
    QtSerialLib serial(table);
    frmMain window(serial, table);
    QCOMPARE(entriesOf(window.ComboPort), QStringList{"COM7 (pty)"});

    openPort(window, 0, 5);
    QVERIFY(window.oComm->PortOpen());
    QVERIFY(window.cmdClosePort->isEnabled());
    QVERIFY(!window.cmdOpenPort->isEnabled());

    QSignalSpy decoded(&window, &frmMain::replyHandled);
    window.SendCommand(QStringLiteral("01 03 00 28 00 01"));
    // The far end reads exactly the 8 bytes written: the request plus its CRC, 04 02.
    QCOMPARE(pty.read(8), QByteArray::fromHex("0103002800010402"));
    QVERIFY(pty.write(QByteArray::fromHex("01030200FA3807")));
    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 1, 10000);
    QCOMPARE(handledResult(decoded.first()).reply.bytes, QByteArray::fromHex("01030200FA3807"));
    QCOMPARE(window.monitorText(), initialMonitorText() + sentLabel() + "\r\n01 03 00 28 00 01 04 02\r\n"
                                       + receivedLabel() + "\r\n01 03 02 00 FA 38 07\r\n");

    window.cmdClosePort->click();
    QVERIFY(!window.oComm->PortOpen());
    QVERIFY(window.cmdOpenPort->isEnabled());
    QVERIFY(!window.cmdClosePort->isEnabled());
}

void tst_frmMain::aFloodIsDroppedAndTheNextReplyShown()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    PortTable table;
    table.assign(7, pty.slavePath(), QStringLiteral("pty"));
    QtSerialLib serial(table);
    frmMain window(serial, table);
    openPort(window, 0, 5);
    QVERIFY(window.oComm->PortOpen());
    QSignalSpy decoded(&window, &frmMain::replyHandled);

    // 1 MiB of line noise from the far end, written as fast as the pty takes it while the window runs.
    QByteArray noise;
    // The bytes come from a fixed formula, so each run sends the same noise.
    for (int i = 0; i < 1 << 20; ++i)
        noise.append(char(i * 7 + i / 251));
    for (qsizetype done = 0; done < noise.size();) {
        // Writes at most 4096 bytes at a time; when the pty takes nothing, a 1 ms wait lets the
        // window's event loop drain the line.
        const ssize_t n = ::write(pty.masterFd(), noise.constData() + done, size_t(qMin<qsizetype>(noise.size() - done, 4096)));
        if (n > 0)
            done += n;
        else
            QTest::qWait(1);
    }

    // Every byte of the burst is either shown as a bad block or counted in an overflow line.
    const QRegularExpression overflow(shownText("接收溢出，丢弃 ([0-9]+) 字节", "Receive overflow: ([0-9]+) bytes discarded"));
    // Sums the bytes of every handled block and every count captured from an overflow line; the
    // two together must reach the size of the noise.
    auto accounted = [&] {
        qint64 bytes = 0;
        for (const QList<QVariant>& emission : decoded)
            bytes += handledResult(emission).reply.bytes.size();
        for (auto it = overflow.globalMatch(window.monitorText()); it.hasNext();)
            bytes += it.next().captured(1).toLongLong();
        return bytes;
    };
    // A longer timeout than elsewhere, as the whole flood must be read and logged first.
    QTRY_COMPARE_WITH_TIMEOUT(accounted(), qint64(noise.size()), 20000);
    // At least one block of the noise was logged as failing its CRC check.
    QVERIFY(window.monitorText().contains(badCrcLabel()));

    // The line is clear at once: the next request is answered and shown.
    const qsizetype before = decoded.size();
    // The same request and reply as before the flood must go through with nothing of the noise
    // left in front of them.
    window.SendCommand(QStringLiteral("01 03 00 28 00 01"));
    QCOMPARE(pty.read(8), QByteArray::fromHex("0103002800010402"));
    QVERIFY(pty.write(kReply));
    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), before + 1, 10000);
    QCOMPARE(handledResult(decoded.last()).reply.bytes, kReply);
    QVERIFY(window.monitorText().endsWith(receivedLabel() + "\r\n01 03 02 00 FA 38 07\r\n"));
}

void tst_frmMain::monitorAppend_data()
{
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QString>("expected");

    QTest::newRow("after the initial text") << false << QStringList{"abc"} << initialMonitorText() + "abc\r\n";
    // CLR leaves a single space, so appended text follows it: " abc\r\n".
    QTest::newRow("after CLR") << true << QStringList{"abc"} << " abc\r\n";
    QTest::newRow("CLR alone") << true << QStringList{} << " ";
    QTest::newRow("a frame line after CLR") << true << QStringList{"发送: \r\n01 03"} << " 发送: \r\n01 03\r\n";
    // Each empty append still adds its line break.
    QTest::newRow("empty text") << false << QStringList{"", ""} << initialMonitorText() + "\r\n\r\n";
}

void tst_frmMain::monitorAppend()
{
    QFETCH(bool, clearFirst);
    QFETCH(QStringList, appended);
    QFETCH(QString, expected);

    auto window = makeWindow();
    if (clearFirst)
        window->Command23->click();
    for (const QString& text : appended)
        window->AddMonitorText(text);
    QCOMPARE(window->monitorText(), expected);
    // The caret ends at the end with no selection, so the newest line is in view.
    if (!appended.isEmpty()) {
        const QTextCursor caret = window->txtMonitor->textCursor();
        QVERIFY(caret.atEnd());
        QVERIFY(!caret.hasSelection());
    }
}

void tst_frmMain::sendCommand_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("writeResult");    // what the layer's write answers; 0: all bytes
    QTest::addColumn<QString>("written");    // hex of the frame written, empty: nothing
    QTest::addColumn<QString>("logged");     // added to the monitor
    QTest::addColumn<QStringList>("messages");

    const QStringList malformed{shownText("命令格式错误!", "Malformed request!")};
    QTest::newRow("open port") << true << "01 03 00 28 00 01" << 0 << "01 03 00 28 00 01 04 02"
                               << sentLabel() + "\r\n01 03 00 28 00 01 04 02\r\n" << QStringList();
    // Station 00 gets its own CRC bytes, 05 D3.
    QTest::newRow("broadcast station") << true << "00 03 00 28 00 01" << 0 << "00 03 00 28 00 01 05 D3"
                                       << sentLabel() + "\r\n00 03 00 28 00 01 05 D3\r\n" << QStringList();
    QTest::newRow("closed port") << false << "01 03 00 28 00 01" << 0 << "" << ""
                                 << QStringList{shownText("串口未打开!", "The port is not open!")};
    // A double space makes the text malformed, as does the piece 100, which is above FF.
    QTest::newRow("malformed text") << true << "01 03  00 28" << 0 << "" << "" << malformed;
    QTest::newRow("piece above FF") << true << "01 100" << 0 << "" << "" << malformed;
    // The frame is handed to the layer, but a write that times out is neither logged nor shown in
    // a box.
    QTest::newRow("write timed out") << true << "01 03 00 28 00 01" << int(SIO_WRITETIMEOUT)
                                     << "01 03 00 28 00 01 04 02" << "" << QStringList();
}

void tst_frmMain::sendCommand()
{
    QFETCH(bool, openFirst);
    QFETCH(QString, text);
    QFETCH(int, writeResult);
    QFETCH(QString, written);
    QFETCH(QString, logged);
    QFETCH(QStringList, messages);

    auto window = makeWindow({3});
    if (openFirst) {
        openPort(*window, 0, 5);
        QVERIFY(window->oComm->PortOpen());
    }
    if (writeResult != 0)
        m_lib->setResult(QStringLiteral("sio_write"), writeResult);
    m_lib->clearCalls();
    window->CmdType = 22;
    const QString before = window->monitorText();

    window->SendCommand(text);

    QStringList writes;
    // Turns each recorded write into spaced uppercase hex, the same form as the expected column.
    for (const FakeSerialLib::Call& call : m_lib->calls) {
        if (call.name == QLatin1String("sio_write"))
            writes << QString::fromLatin1(call.data.toHex(' ').toUpper());
    }
    QCOMPARE(writes, written.isEmpty() ? QStringList() : QStringList{written});
    QCOMPARE(window->monitorText(), before + logged);
    QCOMPARE(m_messages->texts(), messages);
    // Every box shown here carries the application title and the information icon.
    for (const ShownMessage& m : m_messages->shown) {
        QCOMPARE(m.title, applicationTitleShown());
        QCOMPARE(m.icon, MessageIcon::Information);
    }
    QCOMPARE(window->CmdType, 22);
}

void tst_frmMain::lostPortIsReportedOnce()
{
    auto window = makeWindow({3});
    openPort(*window, 0, 5);
    QVERIFY(window->oComm->PortOpen());
    // From now on every read reports the port lost; the window's polling must notice this and
    // close the port.
    m_lib->setResult(QStringLiteral("sio_read"), SIO_LOST);

    QTRY_VERIFY_WITH_TIMEOUT(!window->oComm->PortOpen(), 5000);
    QVERIFY(window->cmdOpenPort->isEnabled());
    QVERIFY(window->ComboPort->isEnabled());
    QVERIFY(!window->cmdClosePort->isEnabled());
    // Later polls of the closed port must not repeat the news.
    QTest::qWait(300);
    QCOMPARE(m_messages->texts(), QStringList{shownText("串口已断开!", "The port went away!")});
}

void tst_frmMain::parseReply_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("label"); // of the monitor line that logs the block

    const QString good = receivedLabel();
    const QString bad = badCrcLabel();
    QTest::newRow("valid reply") << QByteArray::fromHex("01030200FA3807") << good;
    // A write echo built with withCRC is logged under the normal label.
    QTest::newRow("write echo") << withCRC(QByteArray::fromHex("0106002C000A")) << good;
    QTest::newRow("wrong CRC") << QByteArray::fromHex("01030200FA3808") << bad;
    // One or two bytes are too short to pass the CRC check, so both are logged as bad.
    QTest::newRow("one byte") << QByteArray::fromHex("01") << bad;
    QTest::newRow("two bytes") << QByteArray::fromHex("FFFF") << bad;
    // A stray leading byte makes the whole block fail; the block is judged as received, without
    // searching inside it.
    QTest::newRow("stray byte before a reply") << QByteArray::fromHex("0001030200FA3807") << bad;
}

void tst_frmMain::parseReply()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, label);

    auto window = makeWindow({3});
    openPort(*window, 0, 5);
    window->CmdType = 22;
    QSignalSpy handled(window.get(), &frmMain::replyHandled);
    const QString before = window->monitorText();

    // The reply timer must fire exactly once for the queued burst.
    QSignalSpy replyTimerRanOut(window->Timer1, &QTimer::timeout);
    // The fake hands these bytes to the window's next read.
    m_lib->queueRead(received);
    // The reply is taken when the reply timer runs out after the burst.
    QTRY_COMPARE_WITH_TIMEOUT(replyTimerRanOut.size(), 1, 5000);
    QVERIFY(!window->Timer1->isActive());

    // The receive buffer is emptied once the block has been taken.
    QCOMPARE(window->oComm->DataLen(), 0);
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handledResult(handled.first()).reply.bytes, received);
    // Each block is logged as its label, a line break, then its hex.
    QCOMPARE(window->monitorText(), before + label + QStringLiteral("\r\n") + GetHEXString(received) + "\r\n");
    QCOMPARE(window->CmdType, 22);
    QVERIFY(m_messages->shown.isEmpty());
}

void tst_frmMain::burstsRestartTheReplyTimer()
{
    auto window = makeWindow({3});
    openPort(*window, 0, 5);
    QSignalSpy decodings(window.get(), &frmMain::replyHandled);
    // A long count, so that the first burst's count cannot run out while the test looks.
    window->Timer1->setInterval(3000);

    // First 3 bytes only, which starts the reply timer.
    m_lib->queueRead(kReply.left(3));
    QTRY_VERIFY_WITH_TIMEOUT(window->Timer1->isActive(), 5000);
    // After 800 ms about 2200 ms of the 3000 ms count remain.
    QTest::qWait(800);
    // Signals another burst without new bytes; only a restarted count can leave more than 2600 ms,
    // against the roughly 2200 left otherwise.
    emit window->oComm->OnComm();
    QVERIFY(window->Timer1->isActive());
    QVERIFY2(window->Timer1->remainingTime() > 2600, "the second burst must start the count afresh");

    // The other 4 bytes complete the 7-byte reply, which is decoded once the count runs out.
    m_lib->queueRead(kReply.mid(3));
    QTRY_COMPARE_WITH_TIMEOUT(decodings.size(), 1, 10000);
    QCOMPARE(handledResult(decodings.first()).reply.bytes, kReply);
    // 200 ms more shows that the finished count does not decode the block a second time.
    QTest::qWait(200);
    QCOMPARE(decodings.size(), 1);
    QVERIFY(!window->Timer1->isActive());
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
