// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli backup, restore and diff run as a user runs them, against the virtual module: the
// module's registers before and after, the frames it received, what the program says and its exit
// status.

#include "clirun.h"
#include "parameters.h"
#include "profile.h"
#include "restoreplan.h"
#include "ptyend.h"
#include "ptypair.h"
#include "registermap.h"
#include "modulemodel.h"
#include "virtualmodule.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

// Finds a setting's index in profileSettings by parameter name and channel, channel -1 being a
// module-wide setting such as station or baud; it searches linearly and returns -1 when nothing
// matches.
int settingOf(const char* parameter, int channel = -1)
{
    const QList<ProfileSetting>& settings = profileSettings();
    for (int i = 0; i < settings.size(); ++i) {
        if (QLatin1String(settings.at(i).block->parameter) == QLatin1String(parameter) && settings.at(i).channel == channel)
            return i;
    }
    return -1;
}

// Parses text with the setting's own block parser, as a profile file's value would be parsed, and
// stores the resulting raw register value at that setting's index; text the parser refuses fails
// the test.
void setText(Profile& profile, const char* parameter, int channel, const QString& text)
{
    const int s = settingOf(parameter, channel);
    const ParameterValue v = parseParameter(*profileSettings().at(s).block, text);
    QVERIFY2(v.ok, qPrintable(v.error));
    profile.values[s] = v.reg;
}

} // namespace

class TestProfiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // A fresh module is made by init for each test, so register changes and frame counts never
    // carry over; dir is kept for the whole object.
    std::unique_ptr<VirtualModule> module;

    // Adds -p only when a port is given, so the offline runs get no port option at all.
    QProcess* startCli(const QStringList& args, const QString& port)
    {
        return startCliProgram(this, dir.filePath(QStringLiteral("config")),
                               (port.isEmpty() ? QStringList{} : QStringList{"-p", port}) + args);
    }

    static CliRun finish(QProcess* process) { return finishCli(process); }

    CliRun cli(const QStringList& args) { return finish(startCli(args, module->devicePath())); }
    CliRun offline(const QStringList& args) { return finish(startCli(args, QString())); }

    // The module's settings as a profile, read from its registers directly.
    Profile moduleProfile() const
    {
        QHash<quint16, quint16> registers;
        for (const RegisterRange& r : profileReads()) {
            for (int a = r.first; a < r.first + r.count; ++a)
                registers[quint16(a)] = module->reg(a);
        }
        Profile profile = *profileFromRegisters(registers);
        return profile;
    }

    // A configuration unlike the module's factory one in every block.
    static Profile otherProfile()
    {
        const ModuleModel factory(LineConfig{}, 12345, false, 0);
        QHash<quint16, quint16> registers;
        for (const ProfileSetting& s : profileSettings())
            registers[s.address()] = factory.reg(s.address(), 0);
        Profile p = *profileFromRegisters(registers);
        const char* types[] = {"K", "J", "PT100", "NTC", "4~20mA", "PT1000", "+1V", "RES", "T", "E"};
        for (int c = 0; c < kChannelCount; ++c) {
            // Channel index 6 is CH7; every other channel gets rate 16.
            setText(p, "rate", c, c == 6 ? QStringLiteral("off") : QStringLiteral("16"));
            setText(p, "input-type", c, QString::fromLatin1(types[c]));
            setText(p, "offset", c, QString::number(c - 4) + QStringLiteral(".5"));
            setText(p, "k", c, QString::number(1001 + c));
            setText(p, "b", c, QString::number(3400 + c));
            setText(p, "upper", c, QStringLiteral("%1.3").arg(200 + c));
            setText(p, "lower", c, QStringLiteral("-%1").arg(c));
            setText(p, "error-value", c, QStringLiteral("999.9"));
        }
        setText(p, "station", -1, QStringLiteral("7"));
        setText(p, "baud", -1, QStringLiteral("19200"));
        setText(p, "stop-bits", -1, QStringLiteral("2.0"));
        setText(p, "parity", -1, QStringLiteral("ODD"));
        return p;
    }

    // Truncates any earlier file of that name; a failed write only logs a warning and the path is
    // still returned.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qWarning() << "cannot write" << path;
        return path;
    }

    // An unreadable file reads as empty bytes.
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init();
    void cleanup();

    void backupChangeRestoreThenNoDifference();
    void refusedFileSendsNothing_data();
    void refusedFileSendsNothing();
    void moduleFallsSilentMidRestore_data();
    void moduleFallsSilentMidRestore();
    void exceptionMidRestoreIsPartial();
    void farSideClosedMidRestore();
    void dryRunSendsNothing_data();
    void dryRunSendsNothing();
    void keepStationAndChannelsOnly_data();
    void keepStationAndChannelsOnly();
    void diffTwoFiles();
    void failedBackupKeepsTheOldFile();
    void aStationNoWriteTakesIsSavedAndOnlyRefusedWhereWritten();
};

void TestProfiles::init()
{
    // The temporary directory is checked before each test because every test writes its config or
    // profile files there.
    QVERIFY(dir.isValid());
    module = std::make_unique<VirtualModule>();
    QString error;
    QVERIFY2(module->start(&error), qPrintable(error));
}

void TestProfiles::cleanup()
{
    module.reset();
}

void TestProfiles::backupChangeRestoreThenNoDifference()
{
    // The factory profile, read straight from the registers before the backup touches anything.
    const Profile original = moduleProfile();
    const QString path = dir.filePath(QStringLiteral("module.json"));
    const CliRun backup = cli({"backup", path});
    QCOMPARE(backup.err, QString());
    QCOMPARE(backup.status, 0);
    // The backup reports the identity it read, 12345 for this module.
    QVERIFY(backup.out.contains(QStringLiteral("identity 12345")));
    // Nine requests: the communication settings with the identity, one per channel setting.
    QCOMPARE(module->stats().framesReceived, quint64(9));
    const ProfileLoad saved = loadProfile(fileBytes(path));
    QVERIFY2(saved.ok, qPrintable(saved.error));
    // The file must round-trip: loading it gives exactly the values the registers held.
    QCOMPARE(saved.profile.values, original.values);
    QCOMPARE(saved.profile.identity, std::optional<quint16>(12345));
    // The saved time must be within an hour of now, so it is the backup's own time.
    QVERIFY(qAbs(saved.profile.saved.secsTo(QDateTime::currentDateTimeUtc())) < 3600);

    // Another configuration goes in, written as another module's would be.
    const Profile other = otherProfile();
    // setReg writes the registers straight in, so no frames are involved.
    for (int i = 0; i < profileSettings().size(); ++i)
        module->setReg(profileSettings().at(i).address(), other.values.at(i));
    const CliRun differs = cli({"diff", path});
    // Exit status 5 means the module and the file differ.
    QCOMPARE(differs.status, 5);
    const QStringList lines = differs.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), profileDiff(other, original).size());
    // Each line reads as the module's value, then the file's: CH1 is now K and the file holds
    // PT100.
    QVERIFY(lines.contains(QStringLiteral("CH1 input-type: K -> PT100")));
    QVERIFY(lines.contains(QStringLiteral("baud: 19200 -> 9600")));

    const CliRun restore = cli({"restore", path});
    QCOMPARE(restore.status, 0);
    // 84 = ten channels times eight settings plus four communication settings, the settings
    // otherProfile changes.
    QVERIFY(restore.out.contains(QStringLiteral("restored 84 settings")));
    // The new communication settings are not in force yet, and the message names the line the
    // module still answers on.
    QVERIFY2(restore.err.contains(QStringLiteral("take effect only after a restart")), qPrintable(restore.err));
    QVERIFY(restore.err.contains(QStringLiteral("station 1, 9600 baud, 8N1")));
    QCOMPARE(moduleProfile().values, original.values);

    const CliRun same = cli({"diff", path});
    // After the restore nothing differs: no output and exit status 0.
    QCOMPARE(same.out, QString());
    QCOMPARE(same.status, 0);
}

void TestProfiles::refusedFileSendsNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("fault");

    const QByteArray good = profileText(otherProfile());
    // Replaces the first place the text appears in the good document; Q_ASSERT stops the data
    // function if that text is not there.
    auto edited = [&](const char* from, const char* to) {
        QByteArray doc = good;
        const qsizetype at = doc.indexOf(from);
        Q_ASSERT(at >= 0);
        return doc.replace(at, qsizetype(qstrlen(from)), to);
    };
    // Lines are looked up in the unedited text; each edit changes text within a single line, so
    // the numbers hold in the edited copy too.
    auto lineOf = [&](const char* text) { return lineOfOffset(good, good.indexOf(text)); };

    for (const char* command : {"restore", "diff"}) {
        auto row = [&](const char* name, const QByteArray& doc, const QString& fault) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(command), QLatin1String(name))))
                << QString::fromLatin1(command) << doc << fault;
        };
        row("syntax error", edited("\"version\": 1,", "\"version\": 1"), QStringLiteral("line 4: not JSON"));
        row("another version", edited("\"version\": 1,", "\"version\": 3,"), QStringLiteral("line 3: version: 3"));
        // "k": 1003 belongs to CH3, since k is 1001 plus the channel index.
        row("unknown name", edited("\"k\": 1003", "\"kk\": 1003"),
            QStringLiteral("line %1: unknown name \"kk\" in CH3").arg(lineOf("\"k\": 1003")));
        // -3277 is just below the smallest offset, -3276.8.
        row("value out of range", edited("\"offset\": -1.5", "\"offset\": -3277"),
            QStringLiteral("line %1: offset of CH4: takes -3276.8 to 3276.7").arg(lineOf("\"offset\": -1.5")));
        row("bad list text", edited("\"input-type\": \"NTC\"", "\"input-type\": \"NTC10K\""),
            QStringLiteral("line %1: input-type of CH4: takes one of").arg(lineOf("\"input-type\": \"NTC\"")));
        // Changing 9 to 8 leaves CH8 given twice and CH9 not at all; the message names the line of
        // the second CH8.
        row("duplicate channel", edited("\"channel\": 9,", "\"channel\": 8,"),
            QStringLiteral("line %1: channel: CH8 is given twice").arg(lineOf("\"channel\": 9,")));
        row("missing section", edited("\"communication\"", "\"communications\""),
            QStringLiteral("line 1: communication: missing"));
    }
}

void TestProfiles::refusedFileSendsNothing()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, document);
    QFETCH(QString, fault);
    const QString path = writeFile(QStringLiteral("faulty.json"), document);
    const CliRun run = cli({command, path});
    QVERIFY(run.ended);
    QCOMPARE(run.status, 1);
    // The message starts with the program's prefix and the file's path, then the fault with its
    // line.
    QVERIFY2(run.err.startsWith(QStringLiteral("trm4821-cli: \"%1\": %2").arg(path, fault)), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // Every row checks that a refused file sends no frame, for restore and for diff alike.
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestProfiles::moduleFallsSilentMidRestore_data()
{
    QTest::addColumn<int>("answered"); // requests the module carries out before it falls silent
    QTest::addColumn<int>("firstWrite"); // the write that fails, counted from 1; 0 for a read
    QTest::addColumn<QString>("report");

    // 53 channel writes (rate, b and k ten at a time, the others one by one), 9 reads, 4 more writes.
    // A reply cut by a busy machine is retried and takes one more of the module's answers, so the
    // failure may come one write early; the report must match the module either way.
    QTest::newRow("silent from the first write") << 0 << 1 << "  written: nothing\n";
    // The empty report matches any output; for failing writes the detailed checks in the test do
    // the work.
    QTest::newRow("silent after five writes") << 5 << 6 << "";
    // 56 = 53 channel writes + 3 of the 9 reads; no write fails, so no "write N of 57" line is
    // expected.
    QTest::newRow("silent in the read-back")
        << 56 << 0 << "the channel settings were written but not read back; communication settings not written";
    // 64 = 53 channel writes + 9 reads + 2 communication writes, so the third communication write,
    // write 56, is the first to fail.
    QTest::newRow("silent amid the communication settings") << 64 << 56 << "";
}

void TestProfiles::moduleFallsSilentMidRestore()
{
    QFETCH(int, answered);
    QFETCH(int, firstWrite);
    QFETCH(QString, report);
    const Profile before = moduleProfile();
    const Profile wanted = otherProfile();
    const QString path = writeFile(QStringLiteral("other.json"), profileText(wanted));
    module->goSilentAfter(answered);

    // A 300 ms timeout keeps the wait for the silent module short.
    const CliRun run = cli({"restore", path, "--timeout", "300"});
    QVERIFY(run.ended);
    // Exit status 3 is the no-reply status, as in failedBackupKeepsTheOldFile.
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("no reply from station 1")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("restore incomplete (partial)")), qPrintable(run.err));
    QVERIFY2(run.err.contains(report), qPrintable(run.err));
    QVERIFY(!run.out.contains(QStringLiteral("restored")));

    const QList<ProfileWrite> writes = restoreWrites(wanted, {});
    const QRegularExpression failedWrite(QStringLiteral("write (\\d+) of 57 failed"));
    const QRegularExpressionMatch m = failedWrite.match(run.err);
    // Holds the 0-based index of the write that failed, which is also the count of writes done
    // before it; when the read-back fails, all 53 channel writes count as done.
    int failed = 0; // writes carried out before the failure
    if (firstWrite == 0) {
        QVERIFY(!m.hasMatch());
        failed = 53;
    } else {
        QVERIFY2(m.hasMatch(), qPrintable(run.err));
        failed = m.captured(1).toInt() - 1;
        // Either the write the row names fails, or the one before it when a retry used up an
        // answer, but never write 0 counted that way.
        QVERIFY2(failed == firstWrite - 1 || (failed == firstWrite - 2 && failed > 0), qPrintable(run.err));
        // The report names exactly what went out before, the write in doubt, and the rest.
        QList<int> written, rest;
        for (int i = 0; i < writes.size(); ++i)
            (i < failed ? written : rest) += i == failed ? QList<int>{} : writes.at(i).settings;
        QVERIFY2(run.err.contains(QStringLiteral("  written: %1\n").arg(written.isEmpty() ? QStringLiteral("nothing") : settingsSummary(written))),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("  not confirmed (the module may have taken it): %1\n")
                                      .arg(settingsSummary(writes.at(failed).settings))),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("  not written: %1\n").arg(settingsSummary(rest))), qPrintable(run.err));
    }
    // The module holds what the report calls written, and not what it calls not written.
    const int doubtful = firstWrite == 0 ? -1 : failed;
    const Profile after = moduleProfile();
    for (int i = 0; i < writes.size(); ++i) {
        for (int s : writes.at(i).settings) {
            // A setting whose wanted value equals its old one cannot show whether it was written,
            // so it is skipped.
            if (before.values.at(s) == wanted.values.at(s))
                continue;
            // Writes before the failure must have landed and writes after it must not; the write
            // in doubt is checked neither way.
            if (i < failed)
                QVERIFY2(after.values.at(s) == wanted.values.at(s), qPrintable(profileSettings().at(s).label()));
            else if (i != doubtful)
                QVERIFY2(after.values.at(s) == before.values.at(s), qPrintable(profileSettings().at(s).label()));
        }
    }
}

void TestProfiles::exceptionMidRestoreIsPartial()
{
    // The module starts refusing part-way through the channel writes.
    const Profile wanted = otherProfile();
    const QString path = writeFile(QStringLiteral("refused.json"), profileText(wanted));
    QProcess* process = startCli({"restore", path}, module->devicePath());
    // Waits, running the event loop for up to 30 s, until the module has taken at least eight
    // frames, so the refusals begin part-way through the channel writes.
    QTRY_VERIFY_WITH_TIMEOUT(module->stats().framesReceived >= 8, 30000);
    module->answerWithException(0x04, -1);
    const CliRun run = finish(process);
    // Set back to 0 once the program has ended.
    module->answerWithException(0x04, 0);
    // Exit status 4 means the module refused with an exception.
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("refused by the module")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("not written:")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("partial")), qPrintable(run.err));
    // The communication settings come last: none of them was reached.
    QCOMPARE(module->reg(registerBlock(Block::BaudRate).base), quint16(5));
    QCOMPARE(module->reg(registerBlock(Block::StationAddress).base), quint16(1));
}

void TestProfiles::farSideClosedMidRestore()
{
    // The program on a pty of its own; this process relays to the module and hangs up part-way.
    PtyPair cliLine;
    // Opened on the module's device at 9600 so this process, not the program, talks to the module.
    PtyEnd moduleLine;
    QVERIFY(cliLine.isOpen());
    QVERIFY(moduleLine.open(module->devicePath(), 9600));
    QSocketNotifier fromModule(moduleLine.fd(), QSocketNotifier::Read);
    QSocketNotifier fromCli(cliLine.masterFd(), QSocketNotifier::Read);
    qsizetype relayed = 0;
    // Module to program: every byte the module sends is passed on at once.
    connect(&fromModule, &QSocketNotifier::activated, this, [&] { cliLine.write(moduleLine.readAvailable()); });
    connect(&fromCli, &QSocketNotifier::activated, this, [&] {
        const QByteArray bytes = cliLine.readAvailable();
        moduleLine.write(bytes);
        relayed += bytes.size();
        // Some way into the input types' single writes.
        if (relayed > 29 + 5 * 8) {
            fromCli.setEnabled(false);
            fromModule.setEnabled(false);
            cliLine.closeMaster();
        }
    });

    const QString path = writeFile(QStringLiteral("other.json"), profileText(otherProfile()));
    const CliRun run = finish(startCli({"restore", path}, cliLine.slavePath()));
    QVERIFY(run.ended);
    // Exit status 2 is reported when the port is lost.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("(port lost)")), qPrintable(run.err));
    QVERIFY(run.err.contains(QStringLiteral("restore incomplete (partial)")));
    // All rate writes went out and some input-type writes did.
    QVERIFY(run.err.contains(QStringLiteral("  written: rate CH1..CH10; input-type CH1..")));
    QVERIFY(run.err.contains(QStringLiteral("  not written: ")));
    // None of the communication settings had been reached.
    QVERIFY(run.err.contains(QStringLiteral("station; baud; stop-bits; parity")));
    QVERIFY(!run.out.contains(QStringLiteral("restored")));
}

void TestProfiles::dryRunSendsNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("writes");
    QTest::addColumn<bool>("station");
    QTest::addColumn<bool>("communication");

    // 57 writes in all: 53 for the channels and 4 for communication; --keep-station drops one,
    // --channels-only drops four.
    QTest::newRow("everything") << QStringList{} << 57 << true << true;
    QTest::newRow("keep the station") << QStringList{"--keep-station"} << 56 << false << true;
    QTest::newRow("channels only") << QStringList{"--channels-only"} << 53 << false << false;
}

void TestProfiles::dryRunSendsNothing()
{
    QFETCH(QStringList, options);
    QFETCH(int, writes);
    QFETCH(bool, station);
    QFETCH(bool, communication);
    const QString path = writeFile(QStringLiteral("other.json"), profileText(otherProfile()));
    // With the port given, and without: a dry run never opens it.
    for (bool withPort : {true, false}) {
        const QStringList args = QStringList{"restore", path, "--dry-run"} + options;
        const CliRun run = withPort ? cli(args) : offline(args);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One header line, then one line per planned write.
        QCOMPARE(lines.size(), 1 + writes);
        // k is written as a single ten-register write, 1001 to 1010 as otherProfile sets them.
        QVERIFY(lines.contains(QStringLiteral("  k CH1..CH10 = 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010 "
                                              "(ten registers from 0x0604)")));
        // CH3's offset is -2.5, from channel index 2 in otherProfile.
        QVERIFY(lines.contains(QStringLiteral("  CH3 offset = -2.5 (register 0x02fa)")));
        QCOMPARE(lines.contains(QStringLiteral("  station = 7 (register 0x001e) [after a restart]")), station);
        QCOMPARE(lines.contains(QStringLiteral("  baud = 19200 (register 0x001f) [after a restart]")), communication);
    }
    // Zero frames across both runs, the one given a port included.
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestProfiles::keepStationAndChannelsOnly_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<QString>("warning"); // empty: none

    // The warning names the line the module will use after a restart: 19200 baud, odd parity and
    // two stop bits, as otherProfile sets them.
    QTest::newRow("everything") << QStringList{} << 7 << 6 << "then reach it at station 7, 19200 baud, 8O2";
    QTest::newRow("keep the station") << QStringList{"--keep-station"} << 1 << 6 << "then reach it at station 1, 19200 baud, 8O2";
    // Without communication writes the baud register keeps 5, its earlier code, and no warning is
    // printed.
    QTest::newRow("channels only") << QStringList{"--channels-only"} << 1 << 5 << "";
    QTest::newRow("both") << QStringList{"--channels-only", "--keep-station"} << 1 << 5 << "";
}

void TestProfiles::keepStationAndChannelsOnly()
{
    QFETCH(QStringList, options);
    QFETCH(int, station);
    QFETCH(int, baudCode);
    QFETCH(QString, warning);
    const Profile wanted = otherProfile();
    const QString path = writeFile(QStringLiteral("other.json"), profileText(wanted));
    const CliRun run = cli(QStringList{"restore", path} + options);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The registers show which communication settings were written: station 7 only on a full
    // restore, baud code 6 for 19200 unless only channels were restored.
    QCOMPARE(module->reg(registerBlock(Block::StationAddress).base), quint16(station));
    QCOMPARE(module->reg(registerBlock(Block::BaudRate).base), quint16(baudCode));
    if (warning.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.contains(warning), qPrintable(run.err));
    // The channels are restored either way, and the module still answers on today's line.
    const Profile after = moduleProfile();
    for (int i = 0; i < profileSettings().size(); ++i) {
        if (!profileSettings().at(i).communication())
            QCOMPARE(after.values.at(i), wanted.values.at(i));
    }
    // New communication settings wait for a restart, so the module still answers at station 1.
    QCOMPARE(module->activeLine().station, quint8(1));
}

void TestProfiles::diffTwoFiles()
{
    const Profile a = otherProfile();
    Profile b = a;
    setText(b, "upper", 4, QStringLiteral("12.5"));
    setText(b, "parity", -1, QStringLiteral("EVEN"));
    // The identity differs too, but it is no setting, so diff must not report it.
    b.identity = 4; // another module: no setting
    const QString pathA = writeFile(QStringLiteral("a.json"), profileText(a));
    const QString pathB = writeFile(QStringLiteral("b.json"), profileText(b));

    const CliRun differ = offline({"diff", pathA, pathB});
    QCOMPARE(differ.status, 5);
    // Two files compare first file to second; parity is printed before the channel settings.
    QCOMPARE(differ.out, QStringLiteral("parity: ODD -> EVEN\nCH5 upper: 204.3 -> 12.5\n"));
    const CliRun same = offline({"diff", pathA, pathA});
    QCOMPARE(same.status, 0);
    QCOMPARE(same.out, QString());
    // A file holding only "{" is refused with its line and status 1.
    const CliRun bad = offline({"diff", pathA, writeFile(QStringLiteral("bad.json"), "{")});
    QCOMPARE(bad.status, 1);
    QVERIFY(bad.err.contains(QStringLiteral("bad.json\": line 1: not JSON")));
    // A file that does not exist also gives status 1.
    QCOMPARE(offline({"diff", pathA, dir.filePath(QStringLiteral("none.json"))}).status, 1);
}

void TestProfiles::failedBackupKeepsTheOldFile()
{
    const QString path = writeFile(QStringLiteral("kept.json"), "an earlier backup\n");
    // Four answers, fewer than the nine reads a backup makes, so the backup cannot complete.
    module->goSilentAfter(4);
    // --retries 0 makes the first missing answer final, so the run ends quickly.
    const CliRun run = cli({"backup", path, "--timeout", "300", "--retries", "0"});
    QCOMPARE(run.status, 3);
    // The earlier file must be left byte for byte as it was.
    QCOMPARE(fileBytes(path), QByteArray("an earlier backup\n"));
}

// A module that reports station 0 (as a stand-in answering at any address may): the backup keeps what
// it read and says at once that a full restore will not write it; a restore that keeps the station
// goes through, a full one is refused with its line before anything is sent; diff shows a difference.
void TestProfiles::aStationNoWriteTakesIsSavedAndOnlyRefusedWhereWritten()
{
    const quint16 station = registerBlock(Block::StationAddress).base;
    // The station register is set to 0 directly, not through a frame.
    module->setReg(station, 0);
    const QString path = dir.filePath(QStringLiteral("station0.json"));
    // -a 0 is needed to reach the module now that its station register reads 0.
    const CliRun backup = cli({"backup", path, "-a", "0"});
    QVERIFY2(backup.status == 0, qPrintable(backup.err));
    QVERIFY2(backup.err.contains(QStringLiteral("station 0 is saved as the module reports it")), qPrintable(backup.err));
    QVERIFY2(backup.err.contains(QStringLiteral("--keep-station")), qPrintable(backup.err));

    // Back at station 1, so the module holds 1 and the file 0.
    module->setReg(station, 1);
    const CliRun differs = cli({"diff", path});
    QCOMPARE(differs.status, 5);
    QVERIFY2(differs.out.contains(QStringLiteral("station: 1 -> 0")), qPrintable(differs.out));

    // A snapshot, so the check below counts only frames the refused restore might have sent.
    const quint64 before = module->stats().framesReceived;
    const CliRun full = cli({"restore", path});
    QCOMPARE(full.status, 1);
    // The refusal names the file line that holds "station".
    const int line = lineOfOffset(fileBytes(path), fileBytes(path).indexOf("\"station\""));
    QVERIFY2(full.err.contains(QStringLiteral("line %1: station: takes 1 to 254, not 0; nothing was sent").arg(line)),
             qPrintable(full.err));
    QCOMPARE(module->stats().framesReceived, before);

    // With --keep-station the station is not written, so the same file restores and the register
    // stays 1.
    const CliRun kept = cli({"restore", path, "--keep-station"});
    QCOMPARE(kept.status, 0);
    QCOMPARE(module->reg(station), quint16(1));
}

QTEST_GUILESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
