// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli over TCP against servers we did not write, on loopback ports they pick themselves:
// pymodbus's server over Modbus TCP and over RTU frames, and a libmodbus Modbus TCP server. The
// values it prints are the server's, and what it writes is in the server's registers, written with
// the function asked for.

#include "clirun.h"
#include "registeraddress.h"
#include "parameters.h"
#include "registermap.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

// A server program that prints "listening on PORT" and then answers commands on its standard input.
class PeerServer {
public:
    ~PeerServer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // its end of input ends it
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The port it listens on; 0 when it did not start or say so in time.
    int start(const QString& program, const QStringList& args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
        if (!m_process.waitForStarted(10000))
            return 0;
        static const QRegularExpression listening(QStringLiteral("^listening on (\\d+)$"));
        const QRegularExpressionMatch m = listening.match(line());
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }

    // One command, its one line of answer.
    QString ask(const QString& command)
    {
        m_process.write(command.toUtf8() + '\n');
        return line();
    }

    QList<int> registers(quint16 address, int count)
    {
        QList<int> values;
        for (const QString& word : ask(QStringLiteral("get %1 %2").arg(address).arg(count)).split(u' ', Qt::SkipEmptyParts))
            values << word.toInt();
        return values;
    }

private:
    QString line()
    {
        const QDeadlineTimer deadline(20000);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
};

const QList<qint16> kPinnedTemperatures{215, -1005, 0, -2048, 32767, -32768, 1, -1, 12345, 999};
const QString kPinnedTemperaturesShown = QStringLiteral(
    "CH1\t21.5\nCH2\t-100.5\nCH3\t0.0\nCH4\terror\nCH5\t3276.7\nCH6\t-3276.8\nCH7\t0.1\nCH8\t-0.1\nCH9\t1234.5\nCH10\t99.9\n");

} // namespace

class TestCliPeers : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<PeerServer> server;
    QString url;

    // The row's server with the pinned temperatures and CH1's offset at -2.5; `url` names it once it
    // serves, and stays empty when it does not.
    void startServer()
    {
        QFETCH(QString, peer);
        QFETCH(QString, scheme);
        QStringList args;
        for (int channel = 1; channel <= 10; ++channel)
            args << QStringLiteral("%1=%2").arg(addressOf("temperature", channel)).arg(quint16(kPinnedTemperatures.at(channel - 1)));
        args << QStringLiteral("%1=%2").arg(addressOf("offset", 1)).arg(quint16(-25));
        QString program;
        if (peer == QLatin1String("pymodbus")) {
            // Debian's interpreter, where python3-pymodbus is, even when another python3 comes first on PATH.
            program = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
            args.prepend(scheme == QLatin1String("tcp") ? QStringLiteral("socket") : QStringLiteral("rtu"));
            args.prepend(QStringLiteral(TRM_PYMODBUS_SERVER));
        } else {
#ifdef TRM_LIBMODBUS_TCP_SERVER
            program = QStringLiteral(TRM_LIBMODBUS_TCP_SERVER);
#else
            QSKIP("built without Debian's libmodbus-dev: no server of another make to run against");
#endif
        }
        server = std::make_unique<PeerServer>();
        const int port = server->start(program, args);
        QVERIFY2(port > 0, "the server did not start (scripts/setup.sh installs python3-pymodbus and libmodbus-dev)");
        url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
    }

    CliRun cli(const QStringList& args)
    {
        return finishCli(startCliProgram(this, dir.filePath(QStringLiteral("config")), QStringList{"-p", url} + args));
    }

private slots:
    void init() { QVERIFY(dir.isValid()); }
    void cleanup()
    {
        server.reset();
        url.clear();
    }

    void readsAreTheServers_data();
    void readsAreTheServers();
    void writesLandInTheServer_data();
    void writesLandInTheServer();
};

void TestCliPeers::readsAreTheServers_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("scheme");

    QTest::newRow("pymodbus, Modbus TCP") << "pymodbus" << "tcp";
    QTest::newRow("pymodbus, RTU over TCP") << "pymodbus" << "rtu+tcp";
    QTest::newRow("libmodbus, Modbus TCP") << "libmodbus" << "tcp";
}

void TestCliPeers::readsAreTheServers()
{
    startServer();
    if (url.isEmpty())
        return;
    const CliRun temps = cli({"temps"});
    QCOMPARE(temps.err, QString());
    QCOMPARE(temps.status, 0);
    QCOMPARE(temps.out, kPinnedTemperaturesShown);

    const CliRun offset = cli({"get", "offset", "-c", "1"});
    QCOMPARE(offset.status, 0);
    QCOMPARE(offset.out, QStringLiteral("CH1\t-2.5\n"));
    QCOMPARE(server->ask(QStringLiteral("functions")), QStringLiteral("3 3"));
}

void TestCliPeers::writesLandInTheServer_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("singleWrite"); // function codes the server answered, the read-back included
    QTest::addColumn<QString>("tenWrite");

    // A gateway's socket carries no echo; RTU frames over TCP might (the line behind a serial server),
    // so before its first write the register is read once.
    QTest::newRow("pymodbus, Modbus TCP") << "pymodbus" << "tcp" << "6 3" << "16 3";
    QTest::newRow("pymodbus, RTU over TCP") << "pymodbus" << "rtu+tcp" << "3 6 3" << "3 16 3";
    QTest::newRow("libmodbus, Modbus TCP") << "libmodbus" << "tcp" << "6 3" << "16 3";
}

void TestCliPeers::writesLandInTheServer()
{
    QFETCH(QString, singleWrite);
    QFETCH(QString, tenWrite);
    startServer();
    if (url.isEmpty())
        return;

    const CliRun single = cli({"set", "offset", "4.5", "-c", "2"});
    QCOMPARE(single.err, QString());
    QCOMPARE(single.status, 0);
    QCOMPARE(server->ask(QStringLiteral("functions")), singleWrite);
    QCOMPARE(server->registers(addressOf("offset", 1), 3), (QList<int>{quint16(-25), 45, 0}));

    const CliRun ten = cli({"set", "k", "1234", "-c", "all"});
    QCOMPARE(ten.err, QString());
    QCOMPARE(ten.status, 0);
    QCOMPARE(server->ask(QStringLiteral("functions")), tenWrite);
    QCOMPARE(server->registers(addressOf("k", 1), 10), QList<int>(10, 1234));
}

QTEST_GUILESS_MAIN(TestCliPeers)
#include "tst_clipeers.moc"
