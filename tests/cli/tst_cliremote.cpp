// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli on remote lines, against the virtual module serving Modbus TCP as a gateway and RTU
// frames over TCP as a serial device server, on loopback ports it picks: the commands work as on a
// serial port, what only a serial port has is refused before anything is sent, a far end that is not
// there is named, and a search reports the stations it found without claiming a line format it
// cannot see.

#include "clirun.h"
#include "registeraddress.h"
#include "parameters.h"
#include "quoting.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

void remoteKinds()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::newRow("Modbus TCP") << true;
    QTest::newRow("RTU over TCP") << false;
}

} // namespace

class TestCliRemote : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<VirtualModule> module;
    QString url;

    // The row's kind of remote line, the module otherwise as given; a module at 19200 8O1 shows
    // that nothing on this side depends on the far end's line format.
    void startModule(SimOptions options = {})
    {
        QFETCH(bool, modbusTcp);
        options.pty = false;
        options.baudCode = 6;
        options.parityCode = 1;
        (modbusTcp ? options.tcpListen : options.rtuTcpListen) = QStringLiteral("127.0.0.1:0");
        module = std::make_unique<VirtualModule>(options);
        QString error;
        QVERIFY2(module->start(&error), qPrintable(error));
        url = modbusTcp ? module->tcpUrl() : module->rtuTcpUrl();
        QVERIFY(!url.isEmpty());
    }

    QProcess* startCli(const QString& port, const QStringList& args)
    {
        return startCliProgram(this, dir.filePath(QStringLiteral("config")), QStringList{"-p", port} + args);
    }

    CliRun cli(const QStringList& args) { return finishCli(startCli(url, args)); }

private slots:
    void init() { QVERIFY(dir.isValid()); }
    void cleanup()
    {
        module.reset();
        url.clear();
    }

    void commandsWorkAsOnASerialPort_data() { remoteKinds(); }
    void commandsWorkAsOnASerialPort();
    void serialOptionsAreRefusedUnsent_data();
    void serialOptionsAreRefusedUnsent();
    void scanReportsStationsNotAFormat_data() { remoteKinds(); }
    void scanReportsStationsNotAFormat();
    void farEndsThatAreNotThereAreNamed_data();
    void farEndsThatAreNotThereAreNamed();
    void aSilentFarEndIsNoReply_data() { remoteKinds(); }
    void aSilentFarEndIsNoReply();
    void aClosedConnectionEndsWatch_data() { remoteKinds(); }
    void aClosedConnectionEndsWatch();
};

void TestCliRemote::commandsWorkAsOnASerialPort()
{
    QFETCH(bool, modbusTcp);
    startModule();
    module->setReg(addressOf("temperature", 1), quint16(215));
    module->setReg(addressOf("temperature", 4), quint16(qint16(kErrorMarker)));

    const CliRun temps = cli({"temps", "-v"});
    QCOMPARE(temps.status, 0);
    QVERIFY2(temps.out.startsWith(QStringLiteral("CH1\t21.5\n")), qPrintable(temps.out));
    QVERIFY2(temps.out.contains(QStringLiteral("CH4\terror\n")), qPrintable(temps.out));
    // The bytes as they went out: under a gateway's header (length 6, unit 1) without the CRC, or the
    // RTU frame whole.
    const QString request = modbusTcp ? QStringLiteral(" 00 00 00 06 01 03 00 28 00 0A\n")
                                      : QStringLiteral("> 01 03 00 28 00 0A 45 C5\n");
    QVERIFY2(temps.err.contains(request), qPrintable(temps.err));

    const CliRun single = cli({"set", "offset", "4.5", "-c", "2"});
    QCOMPARE(single.err, QString());
    QCOMPARE(single.status, 0);
    QCOMPARE(module->reg(addressOf("offset", 2)), quint16(45));

    const CliRun ten = cli({"set", "k", "1234", "-c", "all"});
    QCOMPARE(ten.err, QString());
    QCOMPARE(ten.status, 0);
    for (int channel = 1; channel <= kChannelCount; ++channel)
        QCOMPARE(module->reg(addressOf("k", channel)), quint16(1234));
}

void TestCliRemote::serialOptionsAreRefusedUnsent_data()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString format = QStringLiteral("-b, --parity and --stop set a serial line's format");
    const QString transceiver = QStringLiteral("--rs485 and --rts-toggle drive a serial port's RS-485 transceiver");
    const QString formats = QStringLiteral("--bauds and --formats try serial line formats");
    for (const bool modbusTcp : {true, false}) {
        const char* kind = modbusTcp ? "Modbus TCP" : "RTU over TCP";
        QTest::addRow("%s: -b", kind) << modbusTcp << QStringList{"temps", "-b", "19200"} << format;
        QTest::addRow("%s: --parity", kind) << modbusTcp << QStringList{"temps", "--parity", "odd"} << format;
        QTest::addRow("%s: --stop", kind) << modbusTcp << QStringList{"set", "k", "3", "-c", "1", "--stop", "2"} << format;
        QTest::addRow("%s: --rs485", kind) << modbusTcp << QStringList{"temps", "--rs485"} << transceiver;
        QTest::addRow("%s: --rts-toggle", kind) << modbusTcp << QStringList{"set", "k", "3", "-c", "1", "--rts-toggle"}
                                               << transceiver;
        QTest::addRow("%s: scan --bauds", kind) << modbusTcp << QStringList{"scan", "--bauds", "9600"} << formats;
        QTest::addRow("%s: scan --formats", kind) << modbusTcp << QStringList{"scan", "--formats", "8N1"} << formats;
    }
}

void TestCliRemote::serialOptionsAreRefusedUnsent()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    startModule();
    const quint16 k = module->reg(addressOf("k", 1));

    const CliRun run = cli(args);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message) && run.err.contains(url) && run.err.contains(QStringLiteral("leave")),
             qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(module->stats().framesReceived, quint64(0));
    QCOMPARE(module->reg(addressOf("k", 1)), k);
}

void TestCliRemote::scanReportsStationsNotAFormat()
{
    SimOptions options;
    options.alsoStations = {7};
    startModule(options);

    const CliRun json = cli({"scan", "--json"});
    QCOMPARE(json.status, 0);
    const QJsonArray modules = QJsonDocument::fromJson(json.out.toUtf8()).object().value("modules").toArray();
    QCOMPARE(modules.size(), 2);
    const QList<int> stations{1, 7};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject found = modules.at(i).toObject();
        QCOMPARE(found.value("station").toInt(), stations.at(i));
        QCOMPARE(found.value("identity").toInt(), 12345 + i);
        // The gateway's line runs at 19200 8O1; this side cannot see that, and says nothing of it.
        for (const char* key : {"baud", "parity", "stopBits"})
            QVERIFY2(found.value(QLatin1String(key)).isNull(), key);
    }
    // Both answered station 0 at once: the garble is said of the port, not of a format.
    QVERIFY2(json.err.contains(QStringLiteral("%1: garbled reply to station 0").arg(quotedArgument(url))), qPrintable(json.err));

    const CliRun table = cli({"scan", "--stations", "7"});
    QCOMPARE(table.status, 0);
    const QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts), (QStringList{url, "-", "-", "-", "7", "12346"}));
}

void TestCliRemote::farEndsThatAreNotThereAreNamed_data()
{
    QTest::addColumn<QString>("port"); // %1: a loopback port nothing listens on
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("Modbus TCP: refused") << "tcp://127.0.0.1:%1" << 2 << "refused the connection";
    QTest::newRow("RTU over TCP: refused") << "rtu+tcp://127.0.0.1:%1" << 2 << "refused the connection";
    QTest::newRow("a name that does not resolve") << "tcp://nonexistent.invalid" << 2 << "does not resolve";
    QTest::newRow("IPv6 loopback, refused") << "tcp://[::1]:%1" << 2 << "refused the connection";
}

void TestCliRemote::farEndsThatAreNotThereAreNamed()
{
    QFETCH(QString, port);
    QFETCH(int, status);
    QFETCH(QString, message);
    // A port that was free a moment ago; nothing is bound to it once the server is gone.
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        freePort = probe.serverPort();
    }
    const QString address = port.contains(QStringLiteral("%1")) ? port.arg(freePort) : port;
    const CliRun run = finishCli(startCli(address, {"temps"}));
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

void TestCliRemote::aSilentFarEndIsNoReply()
{
    QFETCH(bool, modbusTcp);
    // Accepts the connection and never says a word: a gateway whose module is dead, or not wired.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(modbusTcp ? "tcp" : "rtu+tcp").arg(silent.serverPort());

    const CliRun run = finishCli(startCli(address, {"temps", "--timeout", "200", "--retries", "0"}));
    QCOMPARE(run.status, 3);
    // The rate this side would use on a serial port is no part of a remote line's story.
    QVERIFY2(run.err.contains(QStringLiteral("no reply from station 1 on %1\n").arg(quotedArgument(address))),
             qPrintable(run.err));
}

void TestCliRemote::aClosedConnectionEndsWatch()
{
    startModule();
    const QString csv = dir.filePath(QStringLiteral("log.csv"));
    QProcess* watch = startCli(url, {"watch", "--interval", "0", "--csv", csv});
    QTRY_VERIFY_WITH_TIMEOUT(module->stats().repliesSent >= 3, 30000);
    module.reset(); // the far end closes the connection

    const CliRun run = finishCli(watch);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("went away")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("polls ")), qPrintable(run.err));
    QFile log(csv);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith('\n'));
}

QTEST_GUILESS_MAIN(TestCliRemote)
#include "tst_cliremote.moc"
