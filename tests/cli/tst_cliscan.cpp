// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli scan run as a user runs it, against the virtual module on a pseudo-terminal: what it
// finds and prints, its exit status, and that nothing but identity reads reach the module.
//
// A pseudo-terminal cannot carry even parity (the port refuses it, and a module set to EVEN answers
// NONE), so the rows keep to none and odd.

#include "clirun.h"
#include "scanfinds.h"
#include "codetables.h"
#include "framecodec.h"
#include "scanplan.h"
#include "virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

// Every block of bytes the module took up, answered or not.
struct FrameLog {
    // Guards blocks: the sink runs on the module's own thread while the test thread reads and
    // clears the list, so every access on either side takes this lock.
    QMutex mutex;
    // One entry per logged line that carried bytes, in the order the module logged them; a single
    // entry may hold several frames that arrived together.
    QList<QByteArray> blocks;

    // The callback keeps a pointer to this FrameLog, so the log must outlive the module that calls
    // it; TestCliScan declares log before module, so module is destroyed first.
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            // Matches both "received: …" and "ignored (…): …" lines, so frames the module chose
            // not to answer are checked as well; any other log line is skipped. The expression is
            // static, so it is compiled once and shared by every sink.
            static const QRegularExpression frame(QStringLiteral("^(?:received|ignored \\(.*\\)): ([0-9A-F ]+)$"));
            const QRegularExpressionMatch m = frame.match(line);
            if (!m.hasMatch())
                return;
            QMutexLocker lock(&mutex);
            // Turns the space-separated hex captured after the colon back into raw bytes.
            blocks.append(GetByteArrForHexString(m.captured(1).trimmed(), QStringLiteral(" ")));
        };
    }

    // Only identity reads, at any station; probes closer together than the module's frame silence
    // reach it as one block.
    bool onlyIdentityReads()
    {
        QMutexLocker lock(&mutex);
        for (const QByteArray& block : blocks) {
            // Cuts each block into 8-byte pieces, so two probes that arrived as one 16-byte block
            // are checked one by one. An empty block yields no pieces and passes.
            for (qsizetype at = 0; at < block.size(); at += 8) {
                const QByteArray frame = block.mid(at, 8);
                // The station is taken from the piece's own first byte, so a probe to any station
                // passes as long as the rest of its bytes match identityProbe for that station.
                if (frame != identityProbe(quint8(frame.at(0))).frame)
                    return false;
            }
        }
        // Also true when nothing was logged at all, as happens when the scan sent nothing.
        return true;
    }
};

// Builds the simulated module's line settings from plain numbers. The baud is looked up with
// moduleBaudCode and dereferenced unchecked, so only rates that lookup knows may be passed. A stop
// value of 2 selects StopTwo and anything else StopOne; alsoStations adds further stations that
// answer besides the main one.
SimOptions moduleAt(int baud, int parity, int stop, int station, QList<int> alsoStations = {})
{
    SimOptions options;
    options.baudCode = *moduleBaudCode(baud);
    options.parityCode = parity;
    options.stopCode = stop == 2 ? StopTwo : StopOne;
    options.station = station;
    options.alsoStations = alsoStations;
    return options;
}

} // namespace

// Each test starts the virtual module on a pseudo-terminal, runs the real scan program against its
// device path and then checks the exit status, the printed output and the logged frames; cleanup
// tears the module down between rows.
class TestCliScan : public QObject {
    Q_OBJECT

private:
    // Holds the program's config file; it is kept for the whole test object, so every run of the
    // program shares it.
    QTemporaryDir dir;
    FrameLog log;
    // Declared after log so it is destroyed first, while the sink it holds still points at a live
    // FrameLog.
    std::unique_ptr<VirtualModule> module;

    // The sink is attached before the module is built, so the log also catches frames from the
    // very first probe. If start fails, QVERIFY2 fails the current test.
    void startModule(SimOptions options)
    {
        options.log = log.sink();
        module = std::make_unique<VirtualModule>(options);
        QString error;
        QVERIFY2(module->start(&error), qPrintable(error));
    }

    // Waits in the event loop while the module serves on its own thread.
    CliRun cli(const QStringList& args)
    {
        // Always runs "scan -p <device>" with the row's options after it, and gives the process up
        // to 240000 ms to end.
        return finishCli(startCliProgram(this, dir.filePath(QStringLiteral("config")),
                                         QStringList{"scan", "-p", module->devicePath()} + args),
                         240000);
    }

private slots:
    // Drops the module before clearing the log, so no frame from this test can be appended after
    // the clear and be counted against the next one.
    void cleanup()
    {
        module.reset();
        QMutexLocker lock(&log.mutex);
        log.blocks.clear();
    }

    void findsTheModules_data();
    void findsTheModules();
    void theTableNamesPortFormatStationAndIdentity();
    void nothingFoundExitsWithNoReply_data();
    void nothingFoundExitsWithNoReply();
    void badOptionsSendNothing_data();
    void badOptionsSendNothing();
};

// Each expected entry reads as rate, parity, stop bits, station, identity; the lists are written
// in station order.
void TestCliScan::findsTheModules_data()
{
    QTest::addColumn<SimOptions>("sim");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<Found>>("expected");

    // Every scan here gives the module 100 ms to answer: other builds share the machine.
    QTest::newRow("19200 8O2 station 7, the 12th format tried")
        << moduleAt(19200, ParityOdd, 2, 7) << QStringList{} << QList<Found>{{19200, "odd", 2, 7, 12345}};
    // Runs with no --bauds or --formats, so the program's default plan must reach 115200 with two
    // stop bits.
    QTest::newRow("115200 8N2 station 1")
        << moduleAt(115200, ParityNone, 2, 1) << QStringList{} << QList<Found>{{115200, "none", 2, 1, 12345}};
    // The two rates times the two formats give four combinations; the module answers only at the
    // last of them, 2400 with odd parity and one stop bit.
    QTest::newRow("a rate list: 2400 8O1 station 30")
        << moduleAt(2400, ParityOdd, 1, 30) << QStringList{"--bauds", "9600,2400", "--formats", "8n1,8o1"}
        << QList<Found>{{2400, "odd", 1, 30, 12345}};
    // Station 3 and then station 200 are the extra ones, and the rows expect identities 12346 and
    // 12347 for them while station 5 keeps 12345. Their answers to station 0 collide, which is why
    // findsTheModules also expects the "garbled reply" message on standard error.
    QTest::newRow("three modules answer station 0 at once: the stations are swept")
        << moduleAt(9600, ParityNone, 1, 5, {3, 200}) << QStringList{"--bauds", "9600", "--formats", "8N1"}
        << QList<Found>{{9600, "none", 1, 3, 12346}, {9600, "none", 1, 5, 12345}, {9600, "none", 1, 200, 12347}};
    // The list 1-3,4 covers stations 1 to 4, so both 2 and 4 are found; every find is at 19200,
    // none at 9600.
    QTest::newRow("--stations at every format, --all")
        << moduleAt(19200, ParityNone, 1, 4, {2}) << QStringList{"--bauds", "9600,19200", "--formats", "8N1", "--stations", "1-3,4", "--all"}
        << QList<Found>{{19200, "none", 1, 2, 12346}, {19200, "none", 1, 4, 12345}};
}

void TestCliScan::findsTheModules()
{
    QFETCH(SimOptions, sim);
    QFETCH(QStringList, args);
    QFETCH(QList<Found>, expected);
    startModule(sim);

    // --json makes the output something modulesOf can parse.
    const CliRun run = cli(args + QStringList{"--json", "--margin", "100"});

    // Exit status 0 means at least one module was found.
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    QCOMPARE(modulesOf(run.out), expected);
    QVERIFY(log.onlyIdentityReads());
    // Standard error is no terminal here: no progress bar.
    QVERIFY2(!run.err.contains(QLatin1Char('\r')) && !run.err.contains("scanning"), qPrintable(run.err));
    // The message is expected only when several stations answer and the row did not restrict the
    // scan with --stations.
    if (!sim.alsoStations.isEmpty() && !args.contains("--stations"))
        QVERIFY2(run.err.contains("garbled reply to station 0"), qPrintable(run.err));
}

// Checks the human-readable table: a header line and one row per module. Splitting on spaces makes
// the check independent of column widths.
void TestCliScan::theTableNamesPortFormatStationAndIdentity()
{
    SimOptions sim = moduleAt(38400, ParityOdd, 1, 12);
    sim.identity = 777;
    startModule(sim);

    // Without --formats, the default format list must include 8O1 for this module to be found at
    // 38400.
    const CliRun run = cli({"--bauds", "38400", "--margin", "100"});

    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one header line and one module line; blank lines are ignored.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).split(QLatin1Char(' '), Qt::SkipEmptyParts),
             (QStringList{"PORT", "BAUD", "PARITY", "STOP", "STATION", "IDENTITY"}));
    QCOMPARE(lines.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts),
             (QStringList{module->devicePath(), "38400", "odd", "1", "12", "777"}));
}

void TestCliScan::nothingFoundExitsWithNoReply_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("table") << false;
    QTest::newRow("json") << true;
}

void TestCliScan::nothingFoundExitsWithNoReply()
{
    QFETCH(bool, json);
    // The module runs at 57600, a rate the row does not list, so no probe can be answered.
    startModule(moduleAt(57600, ParityNone, 1, 1));

    // Two rates times two formats give the four probes and four line formats named in the message
    // below.
    const CliRun run = cli(QStringList{"--bauds", "9600,19200", "--formats", "8N1,8O2"} + (json ? QStringList{"--json"} : QStringList{}));

    QVERIFY(run.ended);
    // Exit status 3 stands for "nothing answered", whichever output format is chosen.
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("no module answered on \"%1\" (4 probes at 4 line formats)").arg(module->devicePath())),
             qPrintable(run.err));
    if (json) {
        QVERIFY(modulesOf(run.out).isEmpty());
        // In JSON mode the program still prints an object, with an empty module list and the
        // number of probes it sent.
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("probes").toInt(), 4);
    } else {
        // In table mode standard output stays empty, with not even a header.
        QCOMPARE(run.out, QString());
    }
    // No frame other than an identity read may have reached the module, even when nothing
    // answered.
    QVERIFY(log.onlyIdentityReads());
}

void TestCliScan::badOptionsSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // 14400 is rejected even though the first rate in the list is valid, so the whole list is
    // checked before anything is sent.
    QTest::newRow("a rate the module lacks") << QStringList{"--bauds", "9600,14400"} << "--bauds: \"14400\" is not a rate";
    // Only the start of the message is checked for this rate.
    QTest::newRow("43000, which no PC port runs") << QStringList{"--bauds", "43000"} << "--bauds: \"43000\"";
    QTest::newRow("7 data bits") << QStringList{"--formats", "8N1,7E1"} << "--formats: \"7E1\"";
    QTest::newRow("1.5 stop bits") << QStringList{"--formats", "8N1.5"} << "--formats: \"8N1.5\"";
    // A range that starts at 0 is refused as a whole, not trimmed.
    QTest::newRow("station 0 in a list") << QStringList{"--stations", "0-5"} << "--stations: \"0-5\"";
    QTest::newRow("station 248") << QStringList{"--stations", "1,248"} << "--stations: \"248\"";
    QTest::newRow("a range backwards") << QStringList{"--stations", "9-3"} << "--stations: \"9-3\"";
    // The empty item between the two commas is quoted as "" in the message.
    QTest::newRow("an empty list item") << QStringList{"--stations", "1,,3"} << "--stations: \"\"";
    QTest::newRow("a negative margin") << QStringList{"--margin", "-5"} << "--margin takes a whole number";
    // A bare word after the options is not accepted, and the usage line is printed.
    QTest::newRow("an argument") << QStringList{"extra"} << "usage: trm4821-cli scan";
}

void TestCliScan::badOptionsSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    startModule(moduleAt(9600, ParityNone, 1, 1));

    const CliRun run = cli(args);

    QVERIFY(run.ended);
    // Exit status 1 means the command line was refused.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Zero frames received shows that every option is checked before the port is used.
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

QTEST_MAIN(TestCliScan)
#include "tst_cliscan.moc"
