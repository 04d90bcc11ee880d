// SPDX-License-Identifier: GPL-3.0-or-later
#include "porttable.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPortTable : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void platformDefaults_data();
    void platformDefaults();
    void settingsOverride_data();
    void settingsOverride();
    void assignForThisRun();
    void lineOptionsBesideThePorts();
    void remoteLinesBesideDevices();
    void settingsStoreFollowsTheApplicationName();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPortTable::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setSettingsStoreFile(m_dir->filePath(QStringLiteral("store.ini")));
}

void TestPortTable::cleanup()
{
    setSettingsStoreFile(QString());
    m_dir.reset();
}

void TestPortTable::platformDefaults_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("label"); // empty: unassigned

#ifdef Q_OS_WIN
    QTest::newRow("COM1") << 1 << "COM1";
    QTest::newRow("COM10") << 10 << "COM10";
    QTest::newRow("COM100") << 100 << "COM100";
#else
    QTest::newRow("COM1") << 1 << "ttyS0";
    QTest::newRow("COM16") << 16 << "ttyS15";
    QTest::newRow("COM17") << 17 << "ttyUSB0";
    QTest::newRow("COM48") << 48 << "ttyUSB31";
    QTest::newRow("COM49") << 49 << "ttyACM0";
    QTest::newRow("COM80") << 80 << "ttyACM31";
    QTest::newRow("COM81") << 81 << "ttyAMA0";
    QTest::newRow("COM96") << 96 << "ttyAMA15";
    QTest::newRow("COM97") << 97 << "";
    QTest::newRow("COM100") << 100 << "";
#endif
    QTest::newRow("0") << 0 << "";
    QTest::newRow("101") << 101 << "";
}

void TestPortTable::platformDefaults()
{
    QFETCH(int, port);
    QFETCH(QString, label);

    const PortTable table = PortTable::defaults();
    QCOMPARE(table.label(port), label);
#ifdef Q_OS_WIN
    const QString devicePrefix = QStringLiteral("\\\\.\\");
#else
    const QString devicePrefix = QStringLiteral("/dev/");
#endif
    QCOMPARE(table.devicePath(port), label.isEmpty() ? QString() : devicePrefix + label);
    QCOMPARE(defaultDevicePath(port), table.devicePath(port));
    QVERIFY(!table.isExplicit(port));
    QCOMPARE(PortTable::empty().devicePath(port), QString());
}

void TestPortTable::settingsOverride_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");

    QTest::newRow("adapter by id")
        << "COM3" << "/srv/by-id/usb-RS485_Adapter-if00-port0" << 3
        << "/srv/by-id/usb-RS485_Adapter-if00-port0" << "usb-RS485_Adapter-if00-port0";
    QTest::newRow("unassigned number") << "COM97" << "/tmp/virtual-module" << 97 << "/tmp/virtual-module"
                                       << "virtual-module";
    QTest::newRow("spaces around trimmed") << "COM100" << "  /tmp/x y  " << 100 << "/tmp/x y" << "x y";
    QTest::newRow("out of range ignored") << "COM101" << "/tmp/x" << 101 << "" << "";
    // A URL's slashes are no directories: the list shows the whole of it.
    QTest::newRow("Modbus TCP gateway") << "COM20" << "tcp://10.0.0.5:502" << 20 << "tcp://10.0.0.5:502"
                                        << "tcp://10.0.0.5:502";
    QTest::newRow("gateway's standard port shown") << "COM21" << " TCP://gw.plant " << 21 << "TCP://gw.plant"
                                                   << "tcp://gw.plant:502";
    QTest::newRow("serial server over IPv6") << "COM22" << "rtu+tcp://[::1]:4001" << 22 << "rtu+tcp://[::1]:4001"
                                             << "rtu+tcp://[::1]:4001";
    QTest::newRow("URL that does not read, shown as written")
        << "COM23" << "tcp://10.0.0.5:0/x" << 23 << "tcp://10.0.0.5:0/x" << "tcp://10.0.0.5:0/x";
}

void TestPortTable::settingsOverride()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, label);

    openSettingsStore()->setValue(QStringLiteral("Ports/") + key, stored);
    const PortTable table = PortTable::empty().withSettings();
    QCOMPARE(table.devicePath(port), path);
    QCOMPARE(table.label(port), label);
    QCOMPARE(table.isExplicit(port), !path.isEmpty());
    QCOMPARE(PortTable::fromSettings().devicePath(port), path);
    QCOMPARE(PortTable::fromSettings().isExplicit(port), !path.isEmpty());
}

void TestPortTable::assignForThisRun()
{
    {
        const auto store = openSettingsStore();
        store->setValue(QStringLiteral("Ports/COM2"), QString());
        store->setValue(QStringLiteral("Ports/COM4"), QStringLiteral("/tmp/four"));
    }
    PortTable table = PortTable::defaults().withSettings();
    // A stored empty path takes the number out of the table.
    QCOMPARE(table.devicePath(2), QString());
    QCOMPARE(table.devicePath(4), QStringLiteral("/tmp/four"));
    QCOMPARE(table.devicePath(1), defaultDevicePath(1));
    QVERIFY(!table.isExplicit(2));
    QVERIFY(table.isExplicit(4));
    QVERIFY(!table.isExplicit(1));

    table.assign(97, QStringLiteral("/tmp/pts-9"), QStringLiteral("virtual module"));
    QCOMPARE(table.devicePath(97), QStringLiteral("/tmp/pts-9"));
    QCOMPARE(table.label(97), QStringLiteral("virtual module"));
    table.assign(97, QStringLiteral("/tmp/other"));
    QCOMPARE(table.label(97), QStringLiteral("other"));

    QVERIFY(table.isExplicit(97));
    // Named again with the default's own path, a number is still named.
    table.assign(1, defaultDevicePath(1));
    QVERIFY(table.isExplicit(1));

    QCOMPARE(table.firstUnassigned(1), 2);
    table.assign(4, QString());
    QCOMPARE(table.firstUnassigned(3), 4);
    QVERIFY(!table.isExplicit(4));

    table.assign(0, QStringLiteral("/tmp/zero"));
    table.assign(101, QStringLiteral("/tmp/hundred-one"));
    QCOMPARE(table.devicePath(0), QString());
    QCOMPARE(table.devicePath(101), QString());

    PortTable full = PortTable::empty();
    for (int port = 1; port <= 100; ++port)
        full.assign(port, QStringLiteral("/tmp/p%1").arg(port));
    QCOMPARE(full.firstUnassigned(1), 0);

    // Nothing assigned for the run reaches the store.
    QVERIFY(!openSettingsStore()->contains(QStringLiteral("Ports/COM97")));
}

// Written by hand, as the operator edits the store.
void TestPortTable::lineOptionsBesideThePorts()
{
    const QString adapter = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    {
        QFile store(m_dir->filePath(QStringLiteral("store.ini")));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write("[Ports]\n"
                    "COM20=" + adapter.toUtf8() + "\n"
                    "\n"
                    "[LineOptions]\n"
                    "COM2=rs485 delay-after=1\n"
                    "COM20=echo=on\n"
                    "COM21=echo=off, rs485\n"
                    "COM22=rs485 rts-toggle\n"
                    "COM101=rs485\n");
    }
    PortTable table = PortTable::empty().withSettings();

    QCOMPARE(table.devicePath(20), adapter);
    QVERIFY(table.lineOptions(20) == (LineOptions{EchoMode::On, std::nullopt, false}));
    QVERIFY(table.lineOptions(2) == (LineOptions{EchoMode::Auto, Rs485Delays{0, 1}, false}));
    QCOMPARE(table.devicePath(2), QString());
    // Unquoted commas make the value a list.
    QVERIFY(table.lineOptions(21) == (LineOptions{EchoMode::Off, Rs485Delays{0, 0}, false}));
    for (int port : {2, 20, 21, 3})
        QCOMPARE(table.lineOptionsError(port), QString());
    QVERIFY(table.lineOptions(3) == LineOptions{});

    // A text that does not read leaves the defaults and says where it is and what is wrong.
    QVERIFY(table.lineOptions(22) == LineOptions{});
    QCOMPARE(table.lineOptionsError(22),
             QStringLiteral("LineOptions/COM22: rs485 and rts-toggle both switch the driver with RTS: choose one"));
    QVERIFY(table.lineOptions(101) == LineOptions{});

    // Options given for the run replace a refused text, and reach no store.
    table.setLineOptions(22, LineOptions{EchoMode::Off, std::nullopt, true});
    QVERIFY(table.lineOptions(22) == (LineOptions{EchoMode::Off, std::nullopt, true}));
    QCOMPARE(table.lineOptionsError(22), QString());
    QCOMPARE(PortTable::empty().withSettings().lineOptionsError(22).isEmpty(), false);
}

void TestPortTable::remoteLinesBesideDevices()
{
    {
        QFile store(m_dir->filePath(QStringLiteral("store.ini")));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write("[Ports]\n"
                    "COM3=/dev/ttyUSB7\n"
                    "COM20=tcp://10.0.0.5:502\n"
                    "COM21=rtu+tcp://10.0.0.7\n"
                    "\n"
                    "[LineOptions]\n"
                    "COM20=echo=off\n");
    }
    PortTable table = PortTable::defaults().withSettings();

    QVERIFY(table.remoteAddress(20) == (RemoteAddress{LineTransport::ModbusTcp, "10.0.0.5", 502}));
    QVERIFY(table.isExplicit(20));
    QCOMPARE(table.addressError(20), QString());
    // A remote line keeps its line options like any port; they are the engine's to apply or not.
    QVERIFY(table.lineOptions(20) == (LineOptions{EchoMode::Off, std::nullopt, false}));

    // A URL that does not read stays in the table, so that opening it says why.
    QCOMPARE(table.devicePath(21), QStringLiteral("rtu+tcp://10.0.0.7"));
    QVERIFY(!table.remoteAddress(21));
    QCOMPARE(table.addressError(21),
             QStringLiteral("Ports/COM21: rtu+tcp:// needs a port: a serial device server has no standard one"));

    for (int port : {1, 3, 97}) {
        QVERIFY(!table.remoteAddress(port));
        QCOMPARE(table.addressError(port), QString());
    }

    // Assigned for the run: no store key to name; a device path or an empty one takes the URL's place.
    table.assign(21, QStringLiteral("tcp://[::1]:0"));
    QCOMPARE(table.addressError(21), QStringLiteral("port \"0\" is not 1 to 65535"));
    table.assign(21, QStringLiteral("rtu+tcp://[::1]:4001"), QStringLiteral("bench server"));
    QVERIFY(table.remoteAddress(21) == (RemoteAddress{LineTransport::RtuOverTcp, "::1", 4001}));
    QCOMPARE(table.addressError(21), QString());
    QCOMPARE(table.label(21), QStringLiteral("bench server"));
    table.assign(20, QStringLiteral("/dev/serial/by-id/usb-adapter"));
    QVERIFY(!table.remoteAddress(20));
    QCOMPARE(table.label(20), QStringLiteral("usb-adapter"));
    table.assign(21, QString());
    QVERIFY(!table.remoteAddress(21));
    QCOMPARE(table.devicePath(21), QString());
}

void TestPortTable::settingsStoreFollowsTheApplicationName()
{
    setSettingsStoreFile(QString());
    const auto native = openSettingsStore();
    QCOMPARE(native->format(), QSettings::NativeFormat);
    QCOMPARE(native->scope(), QSettings::UserScope);
    QCOMPARE(native->applicationName(), QCoreApplication::applicationName());
    QCOMPARE(native->organizationName(), QCoreApplication::applicationName());

    const QString file = m_dir->filePath(QStringLiteral("other.ini"));
    setSettingsStoreFile(file);
    const auto ini = openSettingsStore();
    QCOMPARE(ini->format(), QSettings::IniFormat);
    QCOMPARE(ini->fileName(), file);
}

QTEST_GUILESS_MAIN(TestPortTable)
#include "tst_porttable.moc"
