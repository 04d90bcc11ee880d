// SPDX-License-Identifier: GPL-3.0-or-later
// The file writers under a disk that fills up, a sync that fails, paths that name no file, and logs
// left half-written: the old file or the last whole row survives, and the system's words say why.

#include "fakedisk.h"
#include "readings.h"
#include "safefile.h"
#include "temperaturelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace trm;

namespace {

// An open failure gives an empty array, so a missing file compares equal to an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return only from this helper, not from the calling test, so a failed setup
// is recorded while the caller runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The system's text for an errno value, in the local encoding; results are expected to carry
// exactly these words.
QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One word per channel; 0xFF9C and 0xF800 have the top bit set, so the rows also cover values that
// are negative when read as signed.
const QList<quint16> kTenValues{215, 0xFF9C, 0, 0xF800, 1, 2, 3, 4, 5, 6};

// The exact line, with its line end, that TemperatureLog is expected to write for the time at.
QByteArray rowFor(const QDateTime& at)
{
    return (temperatureCsvRow(at, kTenValues) + QLatin1Char('\n')).toUtf8();
}

} // namespace

class tst_SafeFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void replacingKeepsTheOldFileUnlessTheNewIsOnDisk_data();
    void replacingKeepsTheOldFileUnlessTheNewIsOnDisk();
    void replacingFollowsLinksAndRefusesWhatIsNoFile_data();
    void replacingFollowsLinksAndRefusesWhatIsNoFile();
    void readingStopsOneBytePastTheLimit_data();
    void readingStopsOneBytePastTheLimit();

    void aFailedRowIsCutBackToTheLastLineEnd_data();
    void aFailedRowIsCutBackToTheLastLineEnd();
    void continuingALogChecksItsHeaderAndCutsAnUnendedRow_data();
    void continuingALogChecksItsHeaderAndCutsAnUnendedRow();

private:
    // Files in the directory other than `except`: what a failed write must not leave behind.
    QStringList leftovers(const QStringList& except) const
    {
        // Hidden and System are listed too, so dot-named temporary files and special files left
        // behind are counted.
        QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : except)
            names.removeAll(name);
        return names;
    }

    // Made afresh in init, which QTest calls before every data row, so each row starts in an empty
    // directory, and the old one is removed with its contents when replaced.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SafeFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_SafeFile::replacingKeepsTheOldFileUnlessTheNewIsOnDisk_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<int>("syncError");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("error"); // 0: the new file is in place

    // room is how many bytes FakeDisk accepts before writes fail with writeError; 1500 lets half
    // of the 3000 new bytes in.
    QTest::newRow("a full disk takes nothing") << qint64(0) << ENOSPC << 0 << false << ENOSPC;
    QTest::newRow("a full disk takes half") << qint64(1500) << ENOSPC << 0 << false << ENOSPC;
    // What QSaveFile missed: the bytes were taken, the flush to the disk failed.
    QTest::newRow("the sync fails") << FakeDisk::kUnlimited << ENOSPC << ENOSPC << false << ENOSPC;
    QTest::newRow("a size limit") << qint64(100) << EFBIG << 0 << false << EFBIG;
    // With unlimited room the ENOSPC never fires; the interrupted write must be retried for the
    // replacement to succeed.
    QTest::newRow("a write interrupted by a signal goes on") << FakeDisk::kUnlimited << ENOSPC << 0 << true << 0;
    QTest::newRow("room enough") << FakeDisk::kUnlimited << ENOSPC << 0 << false << 0;
}

void tst_SafeFile::replacingKeepsTheOldFileUnlessTheNewIsOnDisk()
{
    QFETCH(qint64, room);
    QFETCH(int, writeError);
    QFETCH(int, syncError);
    QFETCH(bool, interrupted);
    QFETCH(int, error);

    const QString path = m_dir->filePath(QStringLiteral("full.json"));
    // Old and new differ in size and content, so a mix or a truncation of either cannot compare
    // equal.
    const QByteArray old(3023, 'o');
    writeBytes(path, old);
    // Group read without any write for others is unlike the defaults a new file gets, so the check
    // below can tell copied permissions from defaults.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray fresh(3000, 'n');

    FileResult result;
    {
        FakeDisk disk(room, writeError, syncError);
        if (interrupted)
            disk.interruptNextWrite();
        result = replaceFile(path, fresh);
    }
    QCOMPARE(result.ok(), error == 0);
    QCOMPARE(bytesOf(path), error == 0 ? fresh : old);
    // No temporary file may be left beside the target, whether the replacement succeeded or
    // failed.
    QCOMPARE(leftovers({QStringLiteral("full.json")}), QStringList());
    // The replaced file keeps the old one's permissions.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    if (error != 0) {
        QCOMPARE(result.kind, FileResult::Failed);
        QCOMPARE(result.error, error);
        QCOMPARE(result.message, systemWords(error));
    }
}

// kind says what stands at the given name before the call. outcome is the FileResult::Kind that
// checkReplaceable and replaceFile must both report. what is the reason given for a refusal.
void tst_SafeFile::replacingFollowsLinksAndRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("outcome"); // FileResult::Kind
    QTest::addColumn<QString>("what");

    QTest::newRow("a new name") << "new" << int(FileResult::Done) << "";
    QTest::newRow("a regular file") << "file" << int(FileResult::Done) << "";
    QTest::newRow("a link to a file: the file is replaced, the link kept") << "link" << int(FileResult::Done) << "";
    QTest::newRow("a link to a new name") << "dangling" << int(FileResult::Done) << "";
    QTest::newRow("a FIFO") << "fifo" << int(FileResult::Refused) << "a FIFO";
    QTest::newRow("a link to a FIFO") << "link to fifo" << int(FileResult::Refused) << "a FIFO";
    QTest::newRow("a directory") << "directory" << int(FileResult::Refused) << "a directory";
    QTest::newRow("a character device") << "device" << int(FileResult::Refused) << "a character device";
    QTest::newRow("a directory that is not there") << "no directory" << int(FileResult::Failed) << "";
}

void tst_SafeFile::replacingFollowsLinksAndRefusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);
    QFETCH(QString, what);

    QString path = m_dir->filePath(QStringLiteral("backup.json")); // the name given
    const QString target = m_dir->filePath(QStringLiteral("target.json"));
    const QByteArray encoded = QFile::encodeName(path);
    // For the two link kinds, the bytes must land in the target and the name must stay a link.
    QString written = path; // where the bytes should land
    if (kind == QLatin1String("file")) {
        writeBytes(path, "old");
    } else if (kind == QLatin1String("link")) {
        writeBytes(target, "old");
        QVERIFY(QFile::link(target, path));
        written = target;
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, path));
        written = target;
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == QLatin1String("link to fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backup.json")));
    } else if (kind == QLatin1String("device")) {
        // A node for the null device, in the test's own directory; only root may make one.
        if (::mknod(encoded.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("mknod needs root: no character device to offer");
    } else if (kind == QLatin1String("no directory")) {
        // A missing parent directory is a failure with ENOENT rather than a refusal.
        path = written = m_dir->filePath(QStringLiteral("missing/backup.json"));
    }

    const QByteArray bytes("{\"new\": true}\n");
    // checkReplaceable must predict the same outcome replaceFile then reports.
    QCOMPARE(int(checkReplaceable(path).kind), outcome);
    const FileResult result = replaceFile(path, bytes);
    QCOMPARE(int(result.kind), outcome);
    if (outcome == FileResult::Done) {
        QCOMPARE(bytesOf(written), bytes);
        if (written == target)
            QVERIFY(QFileInfo(path).isSymLink());
    } else if (outcome == FileResult::Refused) {
        QCOMPARE(result.message, what);
        // Whatever stood there stands there still.
        struct stat st {};
        // lstat looks at the name itself without following a link, so this checks that no regular
        // file was put in place of what was refused.
        QCOMPARE(::lstat(encoded.constData(), &st), 0);
        QVERIFY(!S_ISREG(st.st_mode));
    } else {
        QCOMPARE(result.message, systemWords(ENOENT));
    }
}

// source is either a byte count for a file made on the spot or an absolute device path. kept is at
// most limit. beyond tells whether at least one more byte was there.
void tst_SafeFile::readingStopsOneBytePastTheLimit_data()
{
    QTest::addColumn<QString>("source"); // a file of that many bytes, or a device
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("kept");
    QTest::addColumn<bool>("beyond");

    QTest::newRow("a small file") << "100" << qint64(1000) << qint64(100) << false;
    QTest::newRow("a file of the limit's size") << "1000" << qint64(1000) << qint64(1000) << false;
    QTest::newRow("one byte more") << "1001" << qint64(1000) << qint64(1000) << true;
    QTest::newRow("an empty file") << "0" << qint64(1000) << qint64(0) << false;
    // /dev/zero has no end of file, so the read must stop by itself at the limit instead of
    // reading to the end.
    QTest::newRow("a device that never ends") << "/dev/zero" << qint64(1 << 20) << qint64(1 << 20) << true;
}

void tst_SafeFile::readingStopsOneBytePastTheLimit()
{
    QFETCH(QString, source);
    QFETCH(qint64, limit);
    QFETCH(qint64, kept);
    QFETCH(bool, beyond);
    QString path = source;
    // A leading slash marks a device path; any other source is a size.
    if (!source.startsWith(QLatin1Char('/'))) {
        path = m_dir->filePath(QStringLiteral("read.json"));
        writeBytes(path, QByteArray(source.toInt(), 'x'));
    }
    const FileRead read = readFileUpTo(path, limit);
    QCOMPARE(read.error, QString());
    QCOMPARE(read.bytes.size(), kept);
    QCOMPARE(read.beyondLimit, beyond);

    // A missing file is reported through error, not as an empty read.
    const FileRead missing = readFileUpTo(m_dir->filePath(QStringLiteral("none")), limit);
    QVERIFY(!missing.error.isEmpty());
}

void tst_SafeFile::aFailedRowIsCutBackToTheLastLineEnd_data()
{
    // room counts from after the header and first row: 0 lets nothing of the second row in, 30
    // lets part of it in.
    QTest::addColumn<qint64>("room"); // after the header and one row
    QTest::addColumn<int>("writeError");

    QTest::newRow("a full disk takes nothing of the row") << qint64(0) << ENOSPC;
    QTest::newRow("a full disk takes half the row") << qint64(30) << ENOSPC;
    QTest::newRow("a size limit cuts the row") << qint64(30) << EFBIG;
}

void tst_SafeFile::aFailedRowIsCutBackToTheLastLineEnd()
{
    QFETCH(qint64, room);
    QFETCH(int, writeError);
    const QString path = m_dir->filePath(QStringLiteral("log.csv"));
    // A fixed UTC time, so rowFor gives the very line append writes.
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-14T05:02:52.200Z"), Qt::ISODateWithMs);

    TemperatureLog log;
    // Continue on a file that does not exist creates it with the header, as the comparison below
    // expects.
    QVERIFY(log.open(path, TemperatureLog::Start::Continue).ok());
    QVERIFY(log.append(at, kTenValues));
    const QByteArray whole = bytesOf(path);
    QCOMPARE(whole, (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8() + rowFor(at));
    {
        FakeDisk disk(room, writeError);
        // The failed append must cut the file back to the end of the last whole row, whatever part
        // of the new row reached the disk, and close the log.
        QVERIFY(!log.append(at.addSecs(1), kTenValues));
    }
    QCOMPARE(log.errorString(), systemWords(writeError));
    QVERIFY(!log.isOpen());
    QCOMPARE(bytesOf(path), whole);
    // Once closed by a failure the log stays closed, even though the disk works again.
    QVERIFY(!log.append(at.addSecs(2), kTenValues)); // closed: nothing more goes in
    QCOMPARE(bytesOf(path), whole);
}

// before is the file's content ahead of open. cut is how many trailing bytes open must remove, all
// of them after the last line end. kept is what is left for the new row to follow.
void tst_SafeFile::continuingALogChecksItsHeaderAndCutsAnUnendedRow_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("start"); // TemperatureLog::Start
    QTest::addColumn<int>("kind");  // Opening::Kind
    QTest::addColumn<qint64>("cut");
    QTest::addColumn<QByteArray>("kept"); // what is left of `before` ahead of the new row

    const QByteArray header = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
    const QByteArray row = "2026-12-14T05:02:51.000Z,22.1,22.2,22.3,22.4,22.5,22.6,22.7,22.8,22.9,66.2\n";
    const QByteArray cutRow = "2026-12-14T05:02:52.2";
    const int continuing = int(TemperatureLog::Start::Continue);
    const int opened = TemperatureLog::Opening::Opened;

    QTest::newRow("a new log gets its header") << QByteArray() << continuing << opened << qint64(0) << header;
    QTest::newRow("a whole log is continued") << header + row << continuing << opened << qint64(0) << header + row;
    QTest::newRow("a row cut by a full disk is cut off")
        << header + row + cutRow << continuing << opened << qint64(cutRow.size()) << header + row;
    // 5000 bytes with no line end, so the search back for the last line end must go further than
    // one block.
    QTest::newRow("a cut row longer than a block is cut off")
        << header + row + QByteArray(5000, '1') << continuing << opened << qint64(5000) << header + row;
    // A header without its line end counts as unended too: all of it is cut and it is written
    // again, so cut is the header's size less one.
    QTest::newRow("a header without its line end is written again")
        << header.chopped(1) << continuing << opened << qint64(header.size() - 1) << header;
    // CRLF line ends are kept as they are; nothing is cut, and the new row follows with LF.
    QTest::newRow("a log written on Windows") << QByteArray(header).replace("\n", "\r\n") + row << continuing << opened
                                              << qint64(0) << QByteArray(header).replace("\n", "\r\n") + row;
    // A file that does not start with the header is no log: open refuses, leaves it untouched and
    // stays closed.
    QTest::newRow("notes are no log") << QByteArray("notes\n") << continuing << int(TemperatureLog::Opening::NotALog)
                                      << qint64(0) << QByteArray("notes\n");
    // Replace drops the old content, cut row included, so nothing is reported as cut.
    QTest::newRow("a log replaced starts afresh")
        << header + row + cutRow << int(TemperatureLog::Start::Replace) << opened << qint64(0) << header;
}

void tst_SafeFile::continuingALogChecksItsHeaderAndCutsAnUnendedRow()
{
    QFETCH(QByteArray, before);
    QFETCH(int, start);
    QFETCH(int, kind);
    QFETCH(qint64, cut);
    QFETCH(QByteArray, kept);
    const QString path = m_dir->filePath(QStringLiteral("log.csv"));
    // The empty case leaves no file at all, so the new-log row tests creation.
    if (!before.isEmpty())
        writeBytes(path, before);
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-14T05:02:55.609Z"), Qt::ISODateWithMs);

    TemperatureLog log;
    const TemperatureLog::Opening opening = log.open(path, TemperatureLog::Start(start));
    QCOMPARE(int(opening.kind), kind);
    QCOMPARE(opening.cutBytes, cut);
    if (kind != TemperatureLog::Opening::Opened) {
        QVERIFY(!log.isOpen());
        QCOMPARE(bytesOf(path), kept);
        return;
    }
    QVERIFY(log.append(at, kTenValues));
    QVERIFY(log.close());
    const QByteArray after = bytesOf(path);
    QCOMPARE(after, kept + rowFor(at));
    // Every line a whole row: the time and ten cells.
    for (const QByteArray& line : after.trimmed().split('\n'))
        QCOMPARE(line.trimmed().split(',').size(), 11);
}

QTEST_GUILESS_MAIN(tst_SafeFile)
#include "tst_safefile.moc"
