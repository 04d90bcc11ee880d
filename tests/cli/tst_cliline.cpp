// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli on lines that behave as real ones do, against the virtual module on a pseudo-terminal:
// a module that takes 60 ms to answer, a USB adapter that holds bytes for its 16 ms latency timer, a
// 2-wire adapter that echoes every byte sent, and these together. Every command gives the module's
// values, and nothing the line merely echoed, or brought too late, is taken for an answer.

#include "clirun.h"
#include "registeraddress.h"
#include "scanfinds.h"
#include "shardedtest.h"
#include "codetables.h"
#include "parameters.h"
#include "profile.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

const QList<qint16> kPinnedTemperatures{215, -1005, 0, kErrorMarker, 32767, -32768, 1, -1, 12345, 999};
const QString kPinnedTemperaturesShown = QStringLiteral(
    "CH1\t21.5\nCH2\t-100.5\nCH3\t0.0\nCH4\terror\nCH5\t3276.7\nCH6\t-3276.8\nCH7\t0.1\nCH8\t-0.1\nCH9\t1234.5\nCH10\t99.9\n");
const QString kPinnedTemperaturesRow = QStringLiteral("21.5\t-100.5\t0.0\terror\t3276.7\t-3276.8\t0.1\t-0.1\t1234.5\t99.9");

// The rows every behaviour is tried on: the module's turnaround, the adapter's latency timer, its echo.
void lineConditions()
{
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("echo");

    QTest::newRow("plain") << 3 << 0 << false;
    QTest::newRow("adapter latency 16") << 3 << 16 << false;
    QTest::newRow("turnaround 60") << 60 << 0 << false;
    QTest::newRow("echo") << 3 << 0 << true;
    QTest::newRow("latency 16 + echo") << 3 << 16 << true;
    QTest::newRow("turnaround 60 + latency 16 + echo") << 60 << 16 << true;
}

} // namespace

class TestCliLine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<VirtualModule> module;

    void startModule(SimOptions options)
    {
        module = std::make_unique<VirtualModule>(options);
        QString error;
        QVERIFY2(module->start(&error), qPrintable(error));
    }

    // The row's line, with the module at its defaults otherwise.
    void startModuleOnRowsLine(SimOptions options = {})
    {
        QFETCH(int, turnaroundMs);
        QFETCH(int, latencyMs);
        QFETCH(bool, echo);
        options.turnaroundMs = turnaroundMs;
        options.adapterLatencyMs = latencyMs;
        options.echo = echo;
        startModule(options);
    }

    void pinTemperatures()
    {
        for (int channel = 1; channel <= kChannelCount; ++channel)
            module->setReg(addressOf("temperature", channel), quint16(kPinnedTemperatures.at(channel - 1)));
    }

    QProcess* startCli(const QStringList& args)
    {
        return startCliProgram(this, dir.filePath(QStringLiteral("config")), QStringList{"-p", module->devicePath()} + args);
    }

    CliRun cli(const QStringList& args) { return finishCli(startCli(args)); }

private slots:
    void init();
    void cleanup();

    void temps_data() { lineConditions(); }
    void temps();
    void watch_data() { lineConditions(); }
    void watch();
    void setOneChannel_data() { lineConditions(); }
    void setOneChannel();
    void setAllChannels_data() { lineConditions(); }
    void setAllChannels();
    void scanFindsFormatAndStation_data() { lineConditions(); }
    void scanFindsFormatAndStation();
    void backupThenRestore_data() { lineConditions(); }
    void backupThenRestore();

    void refusedWriteIsItsException_data();
    void refusedWriteIsItsException();
    void silentModuleGivesNoReply_data();
    void silentModuleGivesNoReply();
    void lateReplyIsNotTheNextRunsAnswer_data();
    void lateReplyIsNotTheNextRunsAnswer();
    void scanLeavesNothingForTheNextRun_data();
    void scanLeavesNothingForTheNextRun();

    void directionControlRefusedOnAPty_data();
    void directionControlRefusedOnAPty();
    void echoSettingAgainstTheLine_data();
    void echoSettingAgainstTheLine();
};

void TestCliLine::init()
{
    QVERIFY(dir.isValid());
}

void TestCliLine::cleanup()
{
    module.reset();
}

void TestCliLine::temps()
{
    startModuleOnRowsLine();
    pinTemperatures();
    const CliRun run = cli({"temps"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, kPinnedTemperaturesShown);
}

void TestCliLine::watch()
{
    startModuleOnRowsLine();
    pinTemperatures();
    const CliRun run = cli({"watch", "--interval", "0", "--count", "5"});
    QCOMPARE(run.status, 0);
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 5);
    for (const QString& row : rows)
        QCOMPARE(row.section(QLatin1Char('\t'), 1), kPinnedTemperaturesRow);
    QVERIFY2(run.err.contains(QLatin1String("polls 5, answered 5, time-outs 0")), qPrintable(run.err));
}

// Function 06; on a line whose echo is not known yet the engine reads the register first, and the
// write's echo must not pass for the module's answer.
void TestCliLine::setOneChannel()
{
    startModuleOnRowsLine();
    const CliRun run = cli({"set", "offset", "4.5", "-c", "2"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(module->reg(addressOf("offset", 2)), quint16(45));
    QCOMPARE(module->reg(addressOf("offset", 1)), quint16(0));
    QCOMPARE(module->reg(addressOf("offset", 3)), quint16(0));
}

// Function 16 for the ten channels at once.
void TestCliLine::setAllChannels()
{
    startModuleOnRowsLine();
    const CliRun run = cli({"set", "k", "1234", "-c", "all"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    for (int channel = 1; channel <= kChannelCount; ++channel)
        QCOMPARE(module->reg(addressOf("k", channel)), quint16(1234));
}

// The module at the third format tried at 19200 (8N1 and 8N2 go first; the pty refuses even parity),
// station 7: every probe before must stay unanswered, and no echo pass for an answer.
void TestCliLine::scanFindsFormatAndStation()
{
    SimOptions options;
    options.baudCode = *moduleBaudCode(19200);
    options.parityCode = 1;
    options.station = 7;
    startModuleOnRowsLine(options);
    const CliRun run = finishCli(startCli({"scan", "--json"}), 240000);
    QCOMPARE(run.status, 0);
    QCOMPARE(modulesOf(run.out), (QList<Found>{{19200, "odd", 1, 7, 12345}}));
}

void TestCliLine::backupThenRestore()
{
    startModuleOnRowsLine();
    QList<quint16> before;
    for (const ProfileSetting& s : profileSettings())
        before << module->reg(s.address());
    const QString path = dir.filePath(QStringLiteral("line %1.json").arg(QTest::currentDataTag()));
    const CliRun backup = cli({"backup", path});
    QCOMPARE(backup.err, QString());
    QCOMPARE(backup.status, 0);

    // Every number of every channel moved, as another module's would be.
    for (const ProfileSetting& s : profileSettings()) {
        const Encoding encoding = s.block->encoding;
        if (!s.communication() && (encoding == Encoding::SignedTenths || encoding == Encoding::Unsigned))
            module->setReg(s.address(), quint16(module->reg(s.address()) + 7));
    }
    const CliRun restore = cli({"restore", path});
    QCOMPARE(restore.status, 0);
    QVERIFY2(restore.out.contains(QLatin1String("all read back equal")), qPrintable(restore.out));
    QList<quint16> after;
    for (const ProfileSetting& s : profileSettings())
        after << module->reg(s.address());
    QCOMPARE(after, before);
}

void TestCliLine::refusedWriteIsItsException_data()
{
    lineConditions();
}

// Every reply is exception 04: the write's echo repeats the request exactly, which is what a write's
// answer looks like, so taking it for one would end the run with 0.
void TestCliLine::refusedWriteIsItsException()
{
    startModuleOnRowsLine();
    module->answerWithException(0x04, -1);
    for (const QStringList& args : {QStringList{"set", "offset", "4.5", "-c", "2", "--no-verify"},
                                    QStringList{"set", "k", "1234", "-c", "all", "--no-verify"}}) {
        const CliRun run = cli(args);
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(QLatin1String("exception 04")), qPrintable(run.err));
    }
    QCOMPARE(module->reg(addressOf("offset", 2)), quint16(0));
    QCOMPARE(module->reg(addressOf("k", 1)), quint16(1000));
}

void TestCliLine::silentModuleGivesNoReply_data()
{
    lineConditions();
}

// A module gone dead: on an echoing line every request still comes back, as its echo.
void TestCliLine::silentModuleGivesNoReply()
{
    startModuleOnRowsLine();
    module->goSilentAfter(0);
    for (const QStringList& args : {QStringList{"temps"}, QStringList{"get", "upper", "-c", "1"},
                                    QStringList{"set", "offset", "4.5", "-c", "2", "--no-verify"},
                                    QStringList{"set", "k", "1234", "-c", "all", "--no-verify"}}) {
        const CliRun run = cli(args + QStringList{"--timeout", "300", "--retries", "0"});
        QCOMPARE(run.status, 3);
        QCOMPARE(run.out, QString());
    }
}

void TestCliLine::lateReplyIsNotTheNextRunsAnswer_data()
{
    lineConditions();
}

// The first run gives up 30 ms after its request; the module answers 150 ms later all the same. The
// next run, started at once, must not read that reply (CH1's lower limit) as its own.
void TestCliLine::lateReplyIsNotTheNextRunsAnswer()
{
    startModuleOnRowsLine();
    module->setReg(addressOf("lower", 1), quint16(-200));
    module->setReg(addressOf("upper", 1), quint16(1000));
    module->delayReplies(150);
    const CliRun first = cli({"get", "lower", "-c", "1", "--timeout", "30", "--retries", "0"});
    QCOMPARE(first.status, 3);
    QCOMPARE(first.out, QString());
    const CliRun next = cli({"get", "upper", "-c", "1"});
    QCOMPARE(next.err, QString());
    QCOMPARE(next.status, 0);
    QCOMPARE(next.out, QStringLiteral("CH1\t100\n"));
}

void TestCliLine::scanLeavesNothingForTheNextRun_data()
{
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("echo");

    QTest::newRow("turnaround 60") << 60 << 0 << false;
    // Beyond what a probe waits: the answer comes while the next format is probed (9600 8E1 is
    // refused by the pty, so the one probed before it is 9600 8N1).
    QTest::newRow("turnaround 125") << 125 << 0 << false;
    QTest::newRow("turnaround 125 + latency 16") << 125 << 16 << false;
    QTest::newRow("turnaround 60 + latency 16 + echo") << 60 << 16 << true;
}

// Whatever scan waited for, a reply that came after it is no answer to the temps that follows; and
// the format scan names is the one the module answers at.
void TestCliLine::scanLeavesNothingForTheNextRun()
{
    startModuleOnRowsLine();
    pinTemperatures();
    const CliRun scan = finishCli(startCli({"scan", "--json"}), 240000);
    QVERIFY2(scan.ended, qPrintable(scan.err));
    QVERIFY2(scan.status == 0, qPrintable(scan.err));
    QCOMPARE(modulesOf(scan.out), (QList<Found>{{9600, "none", 1, 1, 12345}}));
    const CliRun temps = cli({"temps"});
    QCOMPARE(temps.err, QString());
    QCOMPARE(temps.status, 0);
    QCOMPARE(temps.out, kPinnedTemperaturesShown);
}

void TestCliLine::directionControlRefusedOnAPty_data()
{
    QTest::addColumn<QStringList>("options");

    QTest::newRow("--rs485") << QStringList{"--rs485"};
    QTest::newRow("--rs485 with delays") << QStringList{"--rs485", "--delay-before", "2", "--delay-after", "1"};
    QTest::newRow("--rts-toggle: a pty has no RTS line") << QStringList{"--rts-toggle"};
}

void TestCliLine::directionControlRefusedOnAPty()
{
    QFETCH(QStringList, options);
    startModule({});
    for (const QStringList& command : {QStringList{"temps"}, QStringList{"set", "offset", "4.5", "-c", "2"}}) {
        const CliRun run = cli(command + options);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(module->devicePath()), qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("leave the option off")), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
    QCOMPARE(module->stats().framesReceived, quint64(0));
    QCOMPARE(module->reg(addressOf("offset", 2)), quint16(0));
}

void TestCliLine::echoSettingAgainstTheLine_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("lineEchoes");

    QTest::newRow("--echo on, a line without echo") << "on" << false;
    QTest::newRow("--echo off, a line that echoes") << "off" << true;
}

// Told wrong about the echo, a run may fail; whatever it ends with, what it reports agrees with the
// module: a value printed is the module's, a write it calls done is in the module, and a write the
// module refuses is never called done.
void TestCliLine::echoSettingAgainstTheLine()
{
    QFETCH(QString, setting);
    QFETCH(bool, lineEchoes);
    SimOptions options;
    options.echo = lineEchoes;
    startModule(options);
    pinTemperatures();
    const QStringList told{"--echo", setting, "--timeout", "300"};

    const CliRun temps = cli(QStringList{"temps"} + told);
    QVERIFY2(temps.status == 0 ? temps.out == kPinnedTemperaturesShown : temps.out.isEmpty(), qPrintable(temps.out));
    QVERIFY(temps.status == 0 || temps.status == 3);
    const CliRun upper = cli(QStringList{"get", "upper", "-c", "1"} + told);
    QVERIFY2(upper.status == 0 ? upper.out == QLatin1String("CH1\t100\n") : upper.out.isEmpty(), qPrintable(upper.out));

    for (const QStringList& write : {QStringList{"set", "offset", "4.5", "-c", "2"},
                                     QStringList{"set", "offset", "5.5", "-c", "3", "--no-verify"},
                                     QStringList{"set", "k", "1234", "-c", "all"}}) {
        const CliRun run = cli(write + told);
        QVERIFY2(run.status == 0 || run.status == 3, qPrintable(run.err));
        if (run.status == 0) {
            const int channel = write.at(4) == QLatin1String("all") ? 10 : write.at(4).toInt();
            const quint16 expected = write.at(1) == QLatin1String("k") ? 1234 : quint16(write.at(2).toDouble() * 10);
            QCOMPARE(module->reg(addressOf(qPrintable(write.at(1)), channel)), expected);
        }
    }

    // Refused: the one result that must never read as done.
    module->answerWithException(0x04, -1);
    const CliRun refused = cli(QStringList{"set", "offset", "6.5", "-c", "4"} + told);
    QVERIFY2(refused.status == 4 || refused.status == 3, qPrintable(refused.err));
    QCOMPARE(module->reg(addressOf("offset", 4)), quint16(0));
}

TRM_SHARDED_TEST_MAIN(TestCliLine)
#include "tst_cliline.moc"
