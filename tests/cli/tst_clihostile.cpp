// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli under hostile conditions: options given to the wrong command, values that look like
// options, bytes that would steer a terminal, paths that name no file, full disks and size limits,
// endless and oversized profile files, signals, and a port opened under two names. Each row: what
// goes in, and the exit status, the message, the frames sent and the files left.

#include "clirun.h"
#include "registeraddress.h"
#include "parameters.h"
#include "profile.h"
#include "quoting.h"
#include "readings.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set when the build uses AddressSanitizer, found through GCC's macro or Clang's __has_feature; it
// is read only at the end of hostileProfileFilesAreRefusedCheaply, to skip the memory and time
// bounds there.
#define TRM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRM_SANITIZED 1
#endif
#endif

// The process environment, which measured() copies into the spawned program after replacing
// XDG_CONFIG_HOME.
extern char** environ;

using namespace trm;

namespace {

// A file that cannot be opened reads as empty. A log not yet created therefore counts zero line
// ends, and the QTRY loops that wait on it keep waiting instead of failing.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeded and write reported the full size, so a write that comes up
// short fails the QVERIFY around it.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The C library's text for an errno value, in the local encoding. Expected messages are built from
// it so they match the words the program prints for the same code in the same locale.
QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every line of a log a whole row: the time and ten cells, the last line ended.
bool wholeRows(const QByteArray& log)
{
    // A log that does not end in a line end has a cut row at its end, which is what these checks
    // look for.
    if (!log.endsWith('\n'))
        return false;
    // trimmed drops the final line end, so split leaves no empty last element; "H\nA\nB\n" gives
    // three lines.
    const QList<QByteArray> lines = log.trimmed().split('\n');
    // The first line must be exactly the header. Rows without it, or a log that starts mid-row,
    // fail here.
    if (lines.first() != temperatureCsvHeader().toUtf8())
        return false;
    // The header is counted too, so it must also split into eleven fields. Any line with another
    // count, such as a row of ten cells, fails the whole log.
    return std::all_of(lines.begin(), lines.end(), [](const QByteArray& line) { return line.split(',').size() == 11; });
}

// No byte in a message that a terminal would act on.
bool onlyPrintable(const QString& text)
{
    // Line ends are allowed because messages run over several lines. Any other character in the
    // Other_Control category fails the check: ESC, CR, BEL, tab and C1 codes such as U+009B.
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c != QLatin1Char('\n') && c.category() == QChar::Other_Control; });
}

// A file size limit for the program, set in the child before it starts.
std::function<void()> fileSizeLimit(qint64 bytes)
{
    // Only the soft limit is changed and the hard limit read back is kept, so lowering it needs no
    // privilege. Writes past that many bytes then fail in the child.
    return [bytes] {
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// A tmpfs of 8 KB mounted for the test: a disk that really fills up. Only root may mount one.
class SmallDisk {
public:
    // The mount point is created before the root check, so filePath names a real directory even
    // when nothing is mounted. On either failure m_mounted stays false and whyNot holds the
    // reason.
    explicit SmallDisk(const QString& path) : m_path(path)
    {
        QDir().mkpath(path);
        // Checking the effective user first gives a plain reason instead of mount's permission
        // error.
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        // errno is read right after the failed mount, so the reason carries that call's code.
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k") != 0) {
            m_why = QStringLiteral("no tmpfs could be mounted here: ") + systemWords(errno);
            return;
        }
        m_mounted = true;
    }
    // The SmallDisk lives in a test function, so it is unmounted when the row ends, before cleanup
    // removes the temporary directory that holds the mount point.
    ~SmallDisk()
    {
        // MNT_DETACH detaches at once even if a file on the tmpfs is still open; the filesystem
        // goes when the last user closes it.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString whyNot() const { return m_why; }
    // Paths under the mount point, whether or not a tmpfs is mounted there.
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

    // Takes the room that is left, so that the next write fails.
    void fill() const
    {
        // Unbuffered makes each write reach the filesystem at once. A block that only partly fits
        // is written in part and the next write returns -1, so the loop stops with no room left.
        // If the filler cannot be opened, the disk is left as it is.
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(512, 'f');
        while (filler.write(block) > 0) {
        }
    }

private:
    QString m_path;
    QString m_why;
    bool m_mounted = false;
};

// A finished run of the program with what the system counted for it.
struct MeasuredRun {
    // Stays -1 when the program cannot be started or waited for, a value no row expects.
    int status = -1;
    QString err;
    QString out;
    // ru_maxrss, which Linux reports in kilobytes.
    qint64 peakKb = 0;
    // User plus system time.
    double cpuSeconds = 0;
};

} // namespace

class TestCliHostile : public QObject {
    Q_OBJECT

private:
    // Made fresh in init for each data row and dropped in cleanup, so rows share no files and no
    // module state.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VirtualModule> module;

    // Passed as the configuration home to every run. It lies inside the per-row temporary
    // directory, so settings saved by one row are gone before the next.
    QString configHome() const { return dir->filePath(QStringLiteral("config")); }

    // An empty port adds no -p, so the program sees only args. offline() relies on this for rows
    // that carry their own -p.
    QProcess* startCli(const QStringList& args, const QString& port, const std::function<void()>& inChild = {})
    {
        return startCliProgram(this, configHome(), (port.isEmpty() ? QStringList{} : QStringList{"-p", port}) + args, inChild);
    }
    // Runs against the virtual module's device and returns once finishCli has collected the
    // result.
    CliRun cli(const QStringList& args, const std::function<void()>& inChild = {})
    {
        return finishCli(startCli(args, module->devicePath(), inChild));
    }
    // For runs whose args name their own port, or need none.
    CliRun offline(const QStringList& args) { return finishCli(startCli(args, QString())); }

    // The program run outside Qt's process handling, so that wait4 hands over its peak memory and
    // CPU time; it talks to no module. A run that has not ended after a minute is killed.
    MeasuredRun measured(const QStringList& args)
    {
        // Returned as it is, status -1, if the spawn or the wait fails.
        MeasuredRun run;
        const QString outPath = dir->filePath(QStringLiteral("measured.out"));
        const QString errPath = dir->filePath(QStringLiteral("measured.err"));
        // The program is taken from the directory that holds the test binary.
        QList<QByteArray> argv{QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli"))};
        for (const QString& a : args)
            argv << a.toLocal8Bit();
        // These pointers point into argv's byte arrays, so argv must stay unchanged until
        // posix_spawn has returned.
        QList<char*> pointers;
        for (QByteArray& a : argv)
            pointers << a.data();
        pointers << nullptr;
        // The test's own XDG_CONFIG_HOME comes first and any inherited one is dropped; the prefix
        // is 16 characters, so qstrncmp compares exactly the name and "=". Every other variable
        // passes through unchanged.
        QList<QByteArray> env{"XDG_CONFIG_HOME=" + QFile::encodeName(configHome())};
        for (char** e = environ; *e; ++e) {
            if (qstrncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
                env << QByteArray(*e);
        }
        QList<char*> envPointers;
        for (QByteArray& e : env)
            envPointers << e.data();
        envPointers << nullptr;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray outName = QFile::encodeName(outPath), errName = QFile::encodeName(errPath);
        // Standard input is /dev/null, so a read ends at end of file instead of waiting. Output
        // goes to files, not pipes, so a run that writes a lot never blocks on a reader that is
        // not reading.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn returns its error number instead of setting errno, hence
        // systemWords(spawned).
        const int spawned = posix_spawn(&pid, argv.first().constData(), &actions, nullptr, pointers.data(), envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            qWarning() << "cannot start trm4821-cli:" << systemWords(spawned);
            return run;
        }
        // The end of the program as an event on a descriptor; without pidfd, a plain wait.
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        // A pidfd becomes readable when the process ends. Waiting on it with poll gives the
        // one-minute bound of 60000 ms.
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            // A timeout, returning 0, and an error, returning -1, both lead to SIGKILL. wait4
            // below still reaps the child and reports its usage.
            if (::poll(&ended, 1, 60000) != 1)
                ::kill(pid, SIGKILL);
            ::close(pidfd);
        }
        int status = 0;
        struct rusage usage {};
        // wait4 blocks until the child ends and fills rusage for that child alone. Any other
        // return leaves status at -1.
        if (::wait4(pid, &status, 0, &usage) != pid)
            return run;
        // Shell-style status: an exit gives its code, and a signal gives 128 plus its number, so
        // SIGKILL gives 137 and never matches an expected 1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKb = usage.ru_maxrss;
        // Seconds plus microseconds. For example, 0.3 s user plus 0.25 s system gives 0.55.
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                         + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.out = QString::fromUtf8(bytesOf(outPath));
        run.err = QString::fromUtf8(bytesOf(errPath));
        return run;
    }

    // Reads every register in profileReads' ranges straight from the virtual module, where a range
    // with first 10 and count 3 covers 10, 11 and 12. It then builds a Profile and prints it. The
    // saved time is fixed, so two calls against the same registers give the same bytes. The
    // dereference assumes the registers form a profile.
    QByteArray moduleProfileText() const
    {
        QHash<quint16, quint16> registers;
        for (const RegisterRange& r : profileReads()) {
            for (int a = r.first; a < r.first + r.count; ++a)
                registers[quint16(a)] = module->reg(a);
        }
        Profile profile = *profileFromRegisters(registers);
        profile.saved = QDateTime(QDate(2026, 12, 14), QTime(5, 0), Qt::UTC);
        return profileText(profile);
    }

    // A log of `rows` whole rows.
    static QByteArray logWithRows(int rows)
    {
        // Header, then rows one second apart, each with ten equal cells taking the values 221 to
        // 227 in turn; every line, the last included, ends with a line end.
        QByteArray log = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
        const QDateTime start = QDateTime::fromString(QStringLiteral("2026-12-14T05:00:00.000Z"), Qt::ISODateWithMs);
        for (int i = 0; i < rows; ++i)
            log += (temperatureCsvRow(start.addSecs(i), QList<quint16>(kChannelCount, quint16(221 + i % 7))) + QLatin1Char('\n')).toUtf8();
        return log;
    }

private slots:
    void init();
    void cleanup();

    void optionsOfAnotherCommandAreRefused_data();
    void optionsOfAnotherCommandAreRefused();
    void valuesThatLookLikeOptions_data();
    void valuesThatLookLikeOptions();
    void stationsTheModuleCannotAnswerAt_data();
    void stationsTheModuleCannotAnswerAt();
    void portNumbersBeyondTheTable_data();
    void portNumbersBeyondTheTable();
    void controlCharactersAreEchoedEscaped_data();
    void controlCharactersAreEchoedEscaped();

    void backupGoesOnlyToAFile_data();
    void backupGoesOnlyToAFile();
    void backupOntoAFullDiskKeepsTheOldBackup_data();
    void backupOntoAFullDiskKeepsTheOldBackup();
    void watchOntoAFullDiskEndsWithWholeRows_data();
    void watchOntoAFullDiskEndsWithWholeRows();
    void continuingALogCutsOffAnUnendedRow();
    void watchEndsWithASummaryOnEverySignal_data();
    void watchEndsWithASummaryOnEverySignal();
    void hostileProfileFilesAreRefusedCheaply_data();
    void hostileProfileFilesAreRefusedCheaply();

    void twoNamesOfOnePortAreOnePort_data();
    void twoNamesOfOnePortAreOnePort();
};

// Each data row gets a new directory and a running module. A module that cannot start fails the
// row with its own reason.
void TestCliHostile::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    module = std::make_unique<VirtualModule>();
    QString error;
    QVERIFY2(module->start(&error), qPrintable(error));
}

void TestCliHostile::cleanup()
{
    // The module is stopped before its directory is removed.
    module.reset();
    dir.reset();
}

// Each row gives an option that belongs to another command. The expected text names the option and
// the command and, where listed, the commands that do take it.
void TestCliHostile::optionsOfAnotherCommandAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("set with restore's --dry-run") << QStringList{"set", "offset", "0.4", "-c", "1", "--dry-run"}
                                                  << "--dry-run is not an option of set (restore takes it)";
    QTest::newRow("temps with -c") << QStringList{"temps", "-c", "1"} << "-c is not an option of temps (get and set take it)";
    QTest::newRow("temps with watch's --interval") << QStringList{"temps", "--interval", "5"}
                                                   << "--interval is not an option of temps (watch and publish take it)";
    QTest::newRow("info with --dry-run") << QStringList{"info", "--dry-run"} << "--dry-run is not an option of info";
    QTest::newRow("get with watch's --csv") << QStringList{"get", "k", "-c", "1", "--csv", "log.csv"}
                                            << "--csv is not an option of get";
    QTest::newRow("backup with restore's --keep-station") << QStringList{"backup", "saved.json", "--keep-station"}
                                                          << "--keep-station is not an option of backup";
    QTest::newRow("scan with set's --no-verify") << QStringList{"scan", "--no-verify"} << "--no-verify is not an option of scan";
}

void TestCliHostile::optionsOfAnotherCommandAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // Read before the run so that the end can show that no register changed.
    const quint16 offset = module->reg(addressOf("offset"));
    // Relative names in the rows, log.csv and saved.json, resolve into the temporary directory,
    // where the existence checks at the end look for them.
    QDir::setCurrent(dir->path());
    const CliRun run = cli(args);
    QVERIFY(run.ended);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // Zero frames: the arguments were refused before anything was sent on the port.
    QCOMPARE(module->stats().framesReceived, quint64(0));
    QCOMPARE(module->reg(addressOf("offset")), offset);
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("log.csv"))));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("saved.json"))));
}

void TestCliHostile::valuesThatLookLikeOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // Values starting with '-' are taken as values, not options, and then refused by range or by
    // name. The -nan row shows a value after "-c 2" still belongs to offset, and -old.json is read
    // as a file name that does not exist.
    QTest::newRow("upper -inf") << QStringList{"set", "upper", "-inf", "-c", "1"}
                                << "upper takes -3276.8 to 3276.7, not \"-inf\"";
    QTest::newRow("offset -nan after the channel") << QStringList{"set", "offset", "-c", "2", "-nan"}
                                                   << "offset takes -3276.8 to 3276.7, not \"-nan\"";
    QTest::newRow("parity -odd") << QStringList{"set", "parity", "-odd"} << "parity takes one of NONE, ODD, EVEN, or its code, not \"-odd\"";
    QTest::newRow("k -x") << QStringList{"set", "k", "-x", "-c", "all"} << "k takes -32768 to 65535, not \"-x\"";
    QTest::newRow("a profile named -old.json") << QStringList{"restore", "-old.json", "--dry-run"}
                                               << "cannot read \"-old.json\": " + systemWords(ENOENT);
}

void TestCliHostile::valuesThatLookLikeOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliRun run = cli(args);
    QVERIFY(run.ended);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestCliHostile::stationsTheModuleCannotAnswerAt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Values from 0 to 65535 outside 1..254 are refused by the range check, with the value quoted
    // as given.
    for (const char* station : {"0", "255", "300", "65535"}) {
        QTest::newRow(qPrintable(QStringLiteral("set station %1").arg(QLatin1String(station))))
            << QStringList{"set", "station", station} << 1 << QStringLiteral("station takes 1 to 254, not \"%1\"").arg(QLatin1String(station));
    }
    // 254 is the top of the range and succeeds.
    QTest::newRow("set station 254, the highest it answers at") << QStringList{"set", "station", "254"} << 0 << "";
    // -a 0 sets the address the program talks to, not the station register, and the run reaches
    // the module.
    QTest::newRow("-a 0 still reaches the module") << QStringList{"temps", "-a", "0"} << 0 << "";
}

void TestCliHostile::stationsTheModuleCannotAnswerAt()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const CliRun run = cli(args);
    QVERIFY(run.ended);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Only refused rows are checked for silence. The station register must still hold 1, the value
    // these rows expect the module to start with.
    if (status != 0) {
        QCOMPARE(module->stats().framesReceived, quint64(0));
        QCOMPARE(module->reg(addressOf("station")), quint16(1));
    }
}

void TestCliHostile::portNumbersBeyondTheTable_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    // Numbers outside COM1..COM100 are refused. These rows cover a too-high number, a bare number,
    // COM0, and a lowercase name whose number fits no integer type.
    const QString range = QStringLiteral("names no port: COM1..COM100");
    QTest::newRow("COM9999") << "COM9999" << "--port \"COM9999\" " + range;
    QTest::newRow("101") << "101" << "--port \"101\" " + range;
    QTest::newRow("COM0") << "COM0" << "--port \"COM0\" " + range;
    QTest::newRow("a number no integer holds") << "com99999999999999999999" << "--port \"com99999999999999999999\" " + range;
}

// Each port goes straight into -p; no module is involved.
void TestCliHostile::portNumbersBeyondTheTable()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    const CliRun run = finishCli(startCli({"temps"}, port));
    QVERIFY(run.ended);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

void TestCliHostile::controlCharactersAreEchoedEscaped_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shown");

    // Each row passes bytes a terminal would act on, such as ESC, a line end, CR or BEL, where a
    // value, name, command or path is quoted. The expected text shows them written as backslash
    // escapes.
    QTest::newRow("a value that clears the screen") << QStringList{"set", "offset", "\x1b[2J", "-c", "1"} << 1
                                                    << "not \"\\x1b[2J\"";
    QTest::newRow("a parameter with a line end") << QStringList{"get", "col\nour", "-c", "1"} << 1
                                                 << "no parameter \"col\\nour\"";
    QTest::newRow("a command that sets the title") << QStringList{"\x1b]0;owned\x07"} << 1
                                                   << "no command \"\\x1b]0;owned\\x07\"";
    QTest::newRow("a channel with a carriage return") << QStringList{"get", "k", "-c", "1\r"} << 1 << "not \"1\\r\"";
    QTest::newRow("an unknown option in bold") << QStringList{"temps", "--\x1b[1mbold"} << 1 << "\\x1b[1mbold";
    // U+009B is the one-character form of the escape that "\x1b[" starts, and it must be shown as
    // \x9b.
    QTest::newRow("a number option with a one-byte CSI") << QStringList{"temps", "--timeout", QString(QChar(0x9b)) + "2J"}
                                                         << 1 << "not \"\\x9b2J\"";
    // This row names its own port, so it runs offline. It fails with status 2 because the path
    // does not exist.
    QTest::newRow("a port path") << QStringList{"temps", "-p", "/nonexistent/\x1b[31mport"} << 2
                                 << "\"/nonexistent/\\x1b[31mport\" does not exist";
    QTest::newRow("a profile path") << QStringList{"restore", "/nonexistent/\x1b[5mfile", "--dry-run"} << 1
                                    << "cannot read \"/nonexistent/\\x1b[5mfile\"";
}

void TestCliHostile::controlCharactersAreEchoedEscaped()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, shown);
    // A row that brings -p is run without the module's port, so the program sees one port option
    // only.
    const CliRun run = args.contains(QStringLiteral("-p")) ? offline(args) : cli(args);
    QVERIFY(run.ended);
    QCOMPARE(run.status, status);
    // The failure text is passed through withoutControls, so the test's own log is not steered
    // either.
    QVERIFY2(run.err.contains(shown), qPrintable(withoutControls(run.err)));
    // Beyond the expected quote, no control character may appear anywhere in standard error.
    QVERIFY2(onlyPrintable(run.err), qPrintable(withoutControls(run.err)));
}

void TestCliHostile::backupGoesOnlyToAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // A special file or directory at the backup path is refused with status 1. A missing parent
    // directory gives status 6 with the system's ENOENT text, and a symlink to a regular file is
    // followed.
    QTest::newRow("a FIFO") << "fifo" << 1 << "is a FIFO, not a regular file";
    QTest::newRow("a directory") << "directory" << 1 << "is a directory, not a regular file";
    QTest::newRow("a device node") << "device" << 1 << "is a character device, not a regular file";
    QTest::newRow("a directory that is not there") << "no directory" << 6 << systemWords(ENOENT);
    QTest::newRow("a link to a backup: the backup is replaced") << "link" << 0 << "";
}

void TestCliHostile::backupGoesOnlyToAFile()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, message);
    // The path every row writes to, except the missing-directory row, which swaps in a path under
    // a directory never made.
    QString path = dir->filePath(QStringLiteral("backup.json"));
    const QString target = dir->filePath(QStringLiteral("target.json"));
    const QByteArray encoded = QFile::encodeName(path);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("device")) {
        // The null device's numbers, in the test's own directory: the node a root backup once replaced.
        if (::mknod(encoded.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("only root may make a device node");
    } else if (kind == QLatin1String("no directory")) {
        path = dir->filePath(QStringLiteral("missing/backup.json"));
    } else if (kind == QLatin1String("link")) {
        // The link row: an earlier backup stands at target.json and backup.json points to it.
        QVERIFY(writeBytes(target, "an earlier backup\n"));
        QVERIFY(QFile::link(target, path));
    }

    // The backup path is given as an absolute path, so the current directory does not matter here.
    const CliRun run = cli({"backup", path});
    QVERIFY(run.ended);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (status != 0) {
        // Refused before the module was asked for anything; whatever stood there stands.
        QCOMPARE(module->stats().framesReceived, quint64(0));
        // Whatever was made at the path is still not a regular file; for the missing directory,
        // nothing exists there.
        QVERIFY(!QFileInfo(path).isFile());
        // QDir::Files without QDir::System lists no FIFO or device node, and a directory is not a
        // file. An empty list therefore means the run left no regular file, partial or whole,
        // beside them.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    // The link is kept and the write goes through it: target.json now holds a profile that loads.
    QVERIFY(QFileInfo(path).isSymLink());
    QVERIFY(loadProfile(bytesOf(target)).ok);
}

void TestCliHostile::backupOntoAFullDiskKeepsTheOldBackup_data()
{
    // In the size-limit row the file lives in the plain temporary directory and the SmallDisk is
    // never used.
    QTest::addColumn<bool>("tmpfs"); // a real full disk, or a file size limit
    QTest::addColumn<int>("error");
    QTest::newRow("a full tmpfs") << true << ENOSPC;
    QTest::newRow("a file size limit") << false << EFBIG;
}

void TestCliHostile::backupOntoAFullDiskKeepsTheOldBackup()
{
    QFETCH(bool, tmpfs);
    QFETCH(int, error);
    // The old backup: the profile of the module's current registers.
    const QByteArray good = moduleProfileText();
    SmallDisk disk(dir->filePath(QStringLiteral("tiny")));
    QString path = dir->filePath(QStringLiteral("full.json"));
    if (tmpfs) {
        if (!disk.mounted())
            QSKIP(qPrintable(disk.whyNot()));
        path = disk.filePath(QStringLiteral("full.json"));
    }
    // The old backup is written before the disk is filled, so it fits and the backup run has no
    // room left.
    QVERIFY(writeBytes(path, good));
    if (tmpfs)
        disk.fill();
    // The listing before the run. The same listing afterwards means no extra file, temporary or
    // partial, was left behind.
    const QStringList before = QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden);

    // An empty std::function sets no limit for the tmpfs row. The other row caps file size at 1000
    // bytes, so the write fails with EFBIG.
    const CliRun run = cli({"backup", path}, tmpfs ? std::function<void()>() : fileSizeLimit(1000));
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.status, 6);
    QVERIFY2(run.err.contains(QStringLiteral("cannot write \"%1\": %2").arg(path, systemWords(error))), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // Byte for byte the old backup, not a truncated or half-written one.
    QCOMPARE(bytesOf(path), good);
    QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden), before);
}

void TestCliHostile::watchOntoAFullDiskEndsWithWholeRows_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<int>("error");
    QTest::newRow("a full tmpfs") << true << ENOSPC;
    QTest::newRow("a file size limit") << false << EFBIG;
}

void TestCliHostile::watchOntoAFullDiskEndsWithWholeRows()
{
    QFETCH(bool, tmpfs);
    QFETCH(int, error);
    SmallDisk disk(dir->filePath(QStringLiteral("tiny")));
    QString path = dir->filePath(QStringLiteral("log.csv"));
    if (tmpfs) {
        if (!disk.mounted())
            QSKIP(qPrintable(disk.whyNot()));
        path = disk.filePath(QStringLiteral("log.csv"));
    }
    // Room for a row and a half: the second row the program writes is cut by the disk.
    QByteArray log = logWithRows(1);
    // A log of n rows holds n+1 line ends, so each pass rebuilds it one row longer until it
    // reaches 8072 bytes, 120 short of the 8 KB bound.
    while (log.size() < 8192 - 120)
        log = logWithRows(int(log.count('\n')));
    QVERIFY(writeBytes(path, log));
    // The same bound as the 8 KB tmpfs, so both rows stop at the same size.
    const qint64 limit = 8192;

    // --interval 0 polls back to back, and 20 rows are far more than fit, so every run reaches the
    // full disk.
    const CliRun run = cli({"watch", "--interval", "0", "--count", "20", "--csv", path},
                           tmpfs ? std::function<void()>() : fileSizeLimit(limit));
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.status, 6);
    QVERIFY2(run.err.contains(QStringLiteral("cannot write \"%1\": %2; the rows before are kept").arg(path, systemWords(error))),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("polls ")), qPrintable(run.err)); // the summary
    const QByteArray after = bytesOf(path);
    // The existing rows are kept unchanged at the front of the file.
    QVERIFY(after.startsWith(log));
    // The file must end on a whole row, so the cut row was taken off. On failure the last 200
    // bytes are shown.
    QVERIFY2(wholeRows(after), after.right(200).constData());
}

void TestCliHostile::continuingALogCutsOffAnUnendedRow()
{
    // A row cut by a full disk, then a log continued: once the next row ran on from the cut one,
    // a row of eleven fields that passed for a whole one.
    const QString path = dir->filePath(QStringLiteral("log.csv"));
    // Header and two rows: three line ends.
    const QByteArray whole = logWithRows(2);
    // A 21-byte start of a timestamp with no line end, the count the message must report.
    const QByteArray cut = "2026-12-14T05:02:52.2";
    QVERIFY(writeBytes(path, whole + cut));

    const CliRun run = cli({"watch", "--interval", "0", "--count", "2", "--csv", path});
    QCOMPARE(run.status, 0);
    // The run succeeds and says, on standard error, how many bytes it cut.
    QVERIFY2(run.err.contains(QStringLiteral("\"%1\" ended in a cut row (%2 bytes without a line end); cut it off")
                                  .arg(path).arg(cut.size())),
             qPrintable(run.err));
    const QByteArray after = bytesOf(path);
    QVERIFY(after.startsWith(whole));
    QVERIFY(!after.contains(cut));
    // Header, the two old rows and the two rows of --count 2: five line ends, with no piece of the
    // cut row left.
    QCOMPARE(after.count('\n'), whole.count('\n') + 2);
    QVERIFY(wholeRows(after));
}

void TestCliHostile::watchEndsWithASummaryOnEverySignal_data()
{
    QTest::addColumn<int>("signal");
    // Each signal must end the run the same way: status 0, a summary, and a log of whole rows.
    QTest::newRow("SIGINT, Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP, the terminal gone") << SIGHUP;
}

void TestCliHostile::watchEndsWithASummaryOnEverySignal()
{
    QFETCH(int, signal);
    const QString path = dir->filePath(QStringLiteral("log.csv"));
    // Without --count the run only ends on a signal.
    QProcess* process = startCli({"watch", "--interval", "0", "--csv", path}, module->devicePath());
    // Header plus two rows means the run is writing its log before the signal arrives.
    QTRY_VERIFY_WITH_TIMEOUT(bytesOf(path).count('\n') >= 3, 30000);
    ::kill(pid_t(process->processId()), signal);

    // finishCli waits for the program to end and collects its exit status and output.
    const CliRun run = finishCli(process);
    QVERIFY2(run.ended, qPrintable(run.err));
    // The summary must include "polls " and the per-channel minimum line for CH10.
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("polls ")) && run.err.contains(QStringLiteral("CH10\tmin")), qPrintable(run.err));
    QVERIFY(wholeRows(bytesOf(path)));
}

void TestCliHostile::hostileProfileFilesAreRefusedCheaply_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("args"); // FILE stands for the hostile file, GOOD for a good profile
    QTest::addColumn<QString>("fault");

    const QStringList restore{"restore", "FILE", "--dry-run"};
    const QString tooLarge = QStringLiteral("line 1: larger than 1048576 bytes");
    QTest::newRow("restore /dev/zero") << "/dev/zero" << restore << tooLarge;
    QTest::newRow("diff /dev/zero against a file") << "/dev/zero" << QStringList{"diff", "FILE", "GOOD"} << tooLarge;
    QTest::newRow("a FIFO fed without end") << "fifo" << restore << tooLarge;
    QTest::newRow("1.2 MB of empty channel entries") << "entries:400000" << restore << tooLarge;
    QTest::newRow("20 MB of empty channel entries") << "entries:7000000" << restore << tooLarge;
    QTest::newRow("an extra key holding ten million numbers") << "numbers:10000000" << restore << tooLarge;
    // Under the limit, refused by their content.
    QTest::newRow("300,000 empty channel entries in 0.6 MB") << "entries:300000" << restore
                                                              << "channels: takes the ten channels, not more (entry 11)";
    // 150000 "0," items are about 300 KB, under the limit, so the file is read and refused for the
    // unknown key. Here the hostile file is the second argument of diff.
    QTest::newRow("an extra key holding 150,000 numbers") << "numbers:150000" << QStringList{"diff", "GOOD", "FILE"}
                                                          << "unknown name \"extra\"";
}

void TestCliHostile::hostileProfileFilesAreRefusedCheaply()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    const QString good = dir->filePath(QStringLiteral("good.json"));
    QVERIFY(writeBytes(good, moduleProfileText()));

    // /dev/zero is used by its own name; the other kinds replace this with a file made below.
    QString file = kind;
    QProcess feeder;
    // The item count after the colon; empty for other kinds.
    const QString count = kind.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("fifo")) {
        file = dir->filePath(QStringLiteral("endless"));
        // Opening a FIFO for writing blocks until a reader opens it, so yes writes only once the
        // program reads.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        // The shell opens the FIFO once the program has; `yes` ends when the program closes it.
        feeder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec yes > \"$0\""), file});
        // The file name is passed as $0 so that the redirection gets it whole.
        QVERIFY(feeder.waitForStarted());
    } else if (kind.startsWith(QLatin1String("entries:")) || kind.startsWith(QLatin1String("numbers:"))) {
        // A valid profile is cut open and items are appended inside it.
        file = dir->filePath(QStringLiteral("hostile.json"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        const bool entries = kind.startsWith(QLatin1String("entries:"));
        // A good profile, with the entries added to its list of channels or a list of its own.
        const QByteArray profile = moduleProfileText();
        // The text that closes the profile. For entries it also closes the channel list, which the
        // QVERIFY checks is the last thing in the file.
        const QByteArray end = entries ? "\n    ]\n}\n" : "\n}\n";
        QVERIFY(profile.endsWith(end));
        // Everything up to the close is kept, so the items land in the channel list or in a new
        // "extra" list after it.
        out.write(profile.left(profile.size() - end.size()));
        out.write(entries ? "," : ",\n    \"extra\": [");
        // Items go in blocks of 10000, so the count written is rounded up to a multiple of 10000;
        // every count in the rows already is one.
        const QByteArray item = entries ? "{}," : "0,";
        QByteArray block;
        for (int i = 0; i < 10000; ++i)
            block += item;
        for (int done = 0; done < count.toInt(); done += 10000)
            out.write(block);
        // One more item without its comma, then the close, keeps the JSON well formed. For
        // numbers, "]" ends the extra list first.
        out.write(item.left(item.size() - 1) + (entries ? end : "]" + end));
    }
    // FILE and GOOD in a row's arguments become the paths made above; other words pass through
    // unchanged.
    QStringList run;
    for (const QString& a : args)
        run << (a == QLatin1String("FILE") ? file : a == QLatin1String("GOOD") ? good : a);

    // Run outside QProcess so the peak memory and CPU time come back with the status.
    const MeasuredRun hostile = measured(run);
    // If the program never opened the FIFO, the shell is still blocked on opening it; it is killed
    // after ten seconds instead of being left behind.
    if (feeder.state() != QProcess::NotRunning && !feeder.waitForFinished(10000))
        feeder.kill();
    // Every row fails with status 1, says nothing was sent, and prints nothing on standard output.
    QCOMPARE(hostile.status, 1);
    QVERIFY2(hostile.err.contains(fault), qPrintable(hostile.err));
    QVERIFY2(hostile.err.contains(QStringLiteral("nothing was sent")), qPrintable(hostile.err));
    QCOMPARE(hostile.out, QString());

#ifdef TRM_SANITIZED
    QSKIP("AddressSanitizer's shadow memory and quarantine count in the peak, and its checks in the time");
#else
    // Against the same program loading a good file: the hostile one costs next to nothing more.
    const MeasuredRun baseline = measured({"diff", good, good});
    // diff of a good file against itself must succeed, or the comparison means nothing.
    QCOMPARE(baseline.status, 0);
    // The growth is in kilobytes. The bound of 50 × 1024 = 51200 KB means, for example, that a
    // baseline of 12000 KB allows a hostile peak below 63200 KB.
    const qint64 growthKb = hostile.peakKb - baseline.peakKb;
    QVERIFY2(growthKb < 50 * 1024, qPrintable(QStringLiteral("%1 KB more than for a good file").arg(growthKb)));
    // CPU time, not wall time, so a loaded machine does not fail the check.
    QVERIFY2(hostile.cpuSeconds < 1.0, qPrintable(QStringLiteral("%1 s of CPU").arg(hostile.cpuSeconds)));
#endif
}

void TestCliHostile::twoNamesOfOnePortAreOnePort_data()
{
    QTest::addColumn<bool>("linkFirst");
    QTest::newRow("the link first, then the device") << true;
    QTest::newRow("the device first, then the link") << false;
}

void TestCliHostile::twoNamesOfOnePortAreOnePort()
{
    QFETCH(bool, linkFirst);
    // canonicalFilePath resolves any links, so device names the real node and trm0 becomes a
    // second name for it.
    const QString device = QFileInfo(module->devicePath()).canonicalFilePath();
    const QString link = dir->filePath(QStringLiteral("trm0"));
    QVERIFY(QFile::link(device, link));
    const QString path = dir->filePath(QStringLiteral("log.csv"));

    // Polling 50 ms apart keeps the first run holding the port while the second one tries it.
    QProcess* first = startCli({"watch", "--interval", "50", "--csv", path}, linkFirst ? link : device);
    // The header and one row show that the first run holds the port.
    QTRY_VERIFY_WITH_TIMEOUT(bytesOf(path).count('\n') >= 2, 30000);
    // The second run uses the other name of the same device, and its 300 ms timeout keeps the wait
    // short.
    const CliRun second = finishCli(startCli({"temps", "--timeout", "300"}, linkFirst ? device : link));
    QVERIFY(second.ended);
    // Status 2, with the in-use message, whichever name came first.
    QCOMPARE(second.status, 2);
    QVERIFY2(second.err.contains(QStringLiteral("is in use by another program")), qPrintable(second.err));

    // The first goes on undisturbed, every poll answered, and ends as it should.
    const qint64 rows = bytesOf(path).count('\n');
    // Two more rows after the refusal show that the first run kept polling.
    QTRY_VERIFY_WITH_TIMEOUT(bytesOf(path).count('\n') >= rows + 2, 30000);
    ::kill(pid_t(first->processId()), SIGTERM);
    // The first run is ended by SIGTERM and must exit with status 0.
    const CliRun run = finishCli(first);
    QCOMPARE(run.status, 0);
    // A line starting "trm4821-cli: poll " would mean a poll failed while the second run tried the
    // port.
    QVERIFY2(!run.err.contains(QStringLiteral("trm4821-cli: poll ")), qPrintable(run.err)); // no poll failed
    QVERIFY(wholeRows(bytesOf(path)));
}

// A test main without a GUI; the moc output included below carries the slots Qt Test runs in
// order.
QTEST_GUILESS_MAIN(TestCliHostile)
#include "tst_clihostile.moc"
