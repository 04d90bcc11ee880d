// SPDX-License-Identifier: GPL-3.0-or-later
// "备份配置…" and "恢复配置…" on the real window and the virtual module over a pseudo-terminal, with
// the file dialog and the question answered by the test.

#include "ccomm.h"
#include "fakedisk.h"
#include "filedialog.h"
#include "profile.h"
#include "profiledialog.h"
#include "registermap.h"
#include "virtualbench.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

using namespace trm;

namespace {

// Drives the backup and restore entries of the real main window against a virtual module over a
// pseudo-terminal, with the file dialog and the question answered by handlers the test installs.
// init starts a fresh VirtualBench at station 1 for each test, and cleanup clears the handlers
// before the bench is destroyed. A test triggers an action, finds the ProfileDialog the window
// made, waits for its ended signal and then checks the summary, the progress bar, the saved file
// and the module's registers. m_fileDialogs counts file dialogs so a test can show that none was
// asked.
quint16 channelAddress(Block block, int channel)
{
    return channelRegister(registerBlock(block).base, channel);
}

} // namespace

class tst_ProfileDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useSuiteLanguage(); }
    void init();
    void cleanup();

    void entriesSitInTheToolsMenu();
    void backupThenRestoreThroughTheSeams_data();
    void backupThenRestoreThroughTheSeams();
    void closedPortIsNamedAndNoFileIsAsked_data();
    void closedPortIsNamedAndNoFileIsAsked();
    void faultyFileSendsNothing();
    void moduleFallingSilentGivesAPartialSummary();
    void aBackupThatCannotBeWrittenKeepsTheOldFile_data();
    void aBackupThatCannotBeWrittenKeepsTheOldFile();

private:
    // Answers the next file dialog with `path` and counts the dialogs asked.
    void answerFileDialog(const QString& path)
    {
        // The path is captured by value, so the answer stays valid after this call; the handler
        // stays in place until replaced or cleared in cleanup.
        setFileNameHandler([this, path](QWidget*, FileChoice, const QString&, const QString&) {
            ++m_fileDialogs;
            return path;
        });
    }
    // findChild finds the dialog the window made for the action; it is null when the action
    // refuses before making one, and a later trigger may return the same dialog.
    ProfileDialog* trigger(QAction* action)
    {
        action->trigger();
        return m_bench->window->findChild<ProfileDialog*>();
    }
    // Reads the virtual module's registers directly, not over the port, for each range
    // profileReads lists, and builds a Profile to compare against.
    Profile moduleProfile()
    {
        QHash<quint16, quint16> registers;
        for (const RegisterRange& r : profileReads()) {
            for (int a = r.first; a < r.first + r.count; ++a)
                registers[quint16(a)] = m_bench->module.reg(a);
        }
        return *profileFromRegisters(registers);
    }

    std::unique_ptr<VirtualBench> m_bench;
    // One temporary directory serves every test, so a file name used before may still exist there.
    QTemporaryDir m_dir;
    int m_fileDialogs = 0;
};

void tst_ProfileDialog::init()
{
    m_bench = std::make_unique<VirtualBench>();
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    // The window addresses station 1 for the tests.
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    m_fileDialogs = 0;
}

void tst_ProfileDialog::cleanup()
{
    // The handlers are global and capture this test's state, so they are cleared before the next
    // test runs.
    setFileNameHandler({});
    setQuestionHandler({});
    m_bench.reset();
}

void tst_ProfileDialog::entriesSitInTheToolsMenu()
{
    QAction* backup = m_bench->window->actionBackupProfile;
    QAction* restore = m_bench->window->actionRestoreProfile;
    QVERIFY(backup && restore);
    QCOMPARE(backup->text(), shownText("备份配置…", "Back up configuration…"));
    QCOMPARE(restore->text(), shownText("恢复配置…", "Restore configuration…"));
    QCOMPARE(backup->objectName(), QStringLiteral("actionBackupProfile"));
    QCOMPARE(restore->objectName(), QStringLiteral("actionRestoreProfile"));
    const QMenu* tools = m_bench->window->menuBar->findChild<QMenu*>(QStringLiteral("menuTools"));
    QVERIFY(tools);
    const QList<QAction*> entries = tools->actions();
    QVERIFY(entries.contains(m_bench->window->actionLiveView) && entries.contains(backup) && entries.contains(restore));
}

void tst_ProfileDialog::backupThenRestoreThroughTheSeams_data()
{
    QTest::addColumn<int>("answer"); // 0 channel settings only, 1 with the communication settings
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("baudAfter");

    // Channel settings alone write 80 values; with the communication settings 83 are written,
    // still fewer than the 84 in the backup.
    QTest::newRow("channel settings only") << 0 << shownText("恢复完成：写入 80 项，校验一致 80 项，不同 0 项",
                                                             "Restore done: 80 written, 80 equal, 0 different") << 6;
    QTest::newRow("with the communication settings")
        << 1
        << shownText("恢复完成：写入 83 项，校验一致 83 项，不同 0 项\n通信设置在模块重启后生效：届时使用站号 9、波特率 9600、8N1",
                     "Restore done: 83 written, 83 equal, 0 different\nThe communication settings take effect when the "
                     "module restarts: then use station 9, 9600 baud, 8N1")
        << 5;
}

void tst_ProfileDialog::backupThenRestoreThroughTheSeams()
{
    QFETCH(int, answer);
    QFETCH(QString, summary);
    QFETCH(int, baudAfter);
    m_bench->openPort();
    QVERIFY(m_bench->window->oComm->PortOpen());
    // Taken before the backup, as the reference both the file and the restored module must match.
    const Profile original = moduleProfile();

    // Backup: the path without a suffix gets ".json".
    answerFileDialog(m_dir.filePath(QStringLiteral("module")));
    ProfileDialog* dialog = trigger(m_bench->window->actionBackupProfile);
    QVERIFY(dialog);
    QSignalSpy ended(dialog, &ProfileDialog::ended);
    // The first argument of ended tells success.
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().first().toBool(), true);
    const QString path = m_dir.filePath(QStringLiteral("module.json"));
    QCOMPARE(dialog->summary(), shownText("备份完成：84 项设置已保存到 %1", "Backup done: 84 settings saved to %1").arg(path));
    QCOMPARE(dialog->progressBar()->value(), dialog->progressBar()->maximum());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ProfileLoad saved = loadProfile(file.readAll());
    QVERIFY2(saved.ok, qPrintable(saved.error));
    QCOMPARE(saved.profile.values, original.values);

    // The module is changed; the restore brings back the file's settings.
    for (int c = 0; c < kChannelCount; ++c) {
        m_bench->module.setReg(channelAddress(Block::Offset, c), quint16(10 * c + 5));
        m_bench->module.setReg(channelAddress(Block::KValue, c), quint16(2000 + c));
        m_bench->module.setReg(channelAddress(Block::InputType, c), 0x10);
    }
    m_bench->module.setReg(registerBlock(Block::BaudRate).base, 6);
    m_bench->module.setReg(registerBlock(Block::StationAddress).base, 9);
    // Only a two-button question gets the row's choice; any other question is refused with -1.
    setQuestionHandler([answer](QWidget*, const QString&, const QStringList& buttons) {
        return buttons.size() == 2 ? answer : -1;
    });
    answerFileDialog(path);
    // The restore reuses the dialog the backup made.
    QCOMPARE(trigger(m_bench->window->actionRestoreProfile), dialog);
    // Restoring writes and checks every setting, so it gets twice the backup's wait.
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.last().first().toBool(), true);
    QCOMPARE(dialog->summary(), summary);
    const Profile after = moduleProfile();
    // Only settings outside the communication group must match the original.
    for (int i = 0; i < profileSettings().size(); ++i) {
        if (!profileSettings().at(i).communication())
            QCOMPARE(after.values.at(i), original.values.at(i));
    }
    QCOMPARE(m_bench->module.reg(registerBlock(Block::BaudRate).base), quint16(baudAfter));
    // The window's address box keeps the station: it is never written from here.
    QCOMPARE(m_bench->module.reg(registerBlock(Block::StationAddress).base), quint16(9));
    // A successful run shows no message box.
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ProfileDialog::closedPortIsNamedAndNoFileIsAsked_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("backup") << false;
    QTest::newRow("restore") << true;
}

void tst_ProfileDialog::closedPortIsNamedAndNoFileIsAsked()
{
    QFETCH(bool, restore);
    answerFileDialog(m_dir.filePath(QStringLiteral("unused.json")));
    // The port was never opened here, so both actions must stop at the first check.
    trigger(restore ? m_bench->window->actionRestoreProfile : m_bench->window->actionBackupProfile);
    QCOMPARE(m_bench->messages.texts(), QStringList{shownText("请先打开串口", "Open the port first")});
    QCOMPARE(m_fileDialogs, 0);
    // Not a single frame reached the module.
    QCOMPARE(m_bench->module.stats().framesReceived, quint64(0));
}

void tst_ProfileDialog::faultyFileSendsNothing()
{
    m_bench->openPort();
    QByteArray text = profileText(moduleProfile());
    // Every upper limit becomes 5000, outside the register's -3276.8 to 3276.7; the error names
    // the first, for CH1, with the line that holds it.
    text.replace("\"upper\": 100,", "\"upper\": 5000,");
    const QString path = m_dir.filePath(QStringLiteral("faulty.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    bool asked = false;
    // asked is captured by reference, to show the file is rejected before the question.
    setQuestionHandler([&](QWidget*, const QString&, const QStringList&) {
        asked = true;
        return 1;
    });
    answerFileDialog(path);
    trigger(m_bench->window->actionRestoreProfile);
    QCOMPARE(m_bench->messages.shown.size(), 1);
    QVERIFY2(m_bench->messages.texts().first().startsWith(
                 shownText("配置文件有误，未写入任何设置：\n", "The configuration file is faulty; nothing was written:\n")
                     + QStringLiteral("line %1: upper of CH1: takes -3276.8 to 3276.7")
                     .arg(lineOfOffset(text, text.indexOf("\"upper\": 5000")))),
             qPrintable(m_bench->messages.texts().first()));
    QVERIFY(!asked);
    // Gives stray writes time to arrive before checking that none did.
    QTest::qWait(200);
    QCOMPARE(m_bench->module.stats().framesReceived, quint64(0));
}

void tst_ProfileDialog::moduleFallingSilentGivesAPartialSummary()
{
    m_bench->openPort();
    Profile wanted = moduleProfile();
    for (int i = 0; i < profileSettings().size(); ++i) {
        // Every offset is set to 15 so the restore has offsets to write.
        if (profileSettings().at(i).block->block == Block::Offset)
            wanted.values[i] = 15;
    }
    const QString path = m_dir.filePath(QStringLiteral("other.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(profileText(wanted));
    file.close();
    // Answer 0: channel settings only.
    setQuestionHandler([](QWidget*, const QString&, const QStringList&) { return 0; });
    answerFileDialog(path);
    // rate (one write), ten input types, then three offsets.
    m_bench->module.goSilentAfter(14);
    ProfileDialog* dialog = trigger(m_bench->window->actionRestoreProfile);
    QVERIFY(dialog);
    QSignalSpy ended(dialog, &ProfileDialog::ended);
    QVERIFY(ended.wait(60000));
    // A partial restore ends with false.
    QCOMPARE(ended.first().first().toBool(), false);
    const QString summary = dialog->summary();
    QVERIFY2(summary.startsWith(shownText("恢复未完成（部分写入）：第 ", "Restore not finished (partly written): write ")),
             qPrintable(summary));
    QVERIFY2(summary.contains(shownText("无应答", "no reply")), qPrintable(summary));
    // The summary lists what was written and, after the failure, the remaining offsets and the
    // later blocks such as error-value.
    QVERIFY2(summary.contains(shownText("\n已写入：", "\nWritten: ") + "rate CH1..CH10; input-type CH1..CH10; offset CH1.."),
             qPrintable(summary));
    QVERIFY2(summary.contains(shownText("\n未写入：", "\nNot written: ") + "offset CH"), qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral("error-value CH1..CH10")));
    // The first channel's offset got through before the silence, the tenth's did not.
    QCOMPARE(m_bench->module.reg(channelAddress(Block::Offset, 0)), quint16(15));
    QCOMPARE(m_bench->module.reg(channelAddress(Block::Offset, 9)), quint16(0));
}

void tst_ProfileDialog::aBackupThatCannotBeWrittenKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("syncError");
    QTest::addColumn<qint64>("room");

    // No room fails the writes, a sync error fails at the flush, and a FIFO is not a regular file.
    QTest::newRow("a full disk") << "file" << 0 << qint64(0);
    QTest::newRow("a disk that fails the sync") << "file" << ENOSPC << FakeDisk::kUnlimited;
    QTest::newRow("a FIFO") << "fifo" << 0 << FakeDisk::kUnlimited;
}

void tst_ProfileDialog::aBackupThatCannotBeWrittenKeepsTheOldFile()
{
    QFETCH(QString, target);
    QFETCH(int, syncError);
    QFETCH(qint64, room);
    m_bench->openPort();
    const QString path = m_dir.filePath(QStringLiteral("kept.json"));
    // Clears what an earlier row left in the shared directory.
    QFile::remove(path);
    const QByteArray old = "an earlier backup\n";
    if (target == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    answerFileDialog(path);
    // Lives until the end of the test, through the whole backup.
    FakeDisk disk(room, ENOSPC, syncError);
    ProfileDialog* dialog = trigger(m_bench->window->actionBackupProfile);

    if (target == QLatin1String("fifo")) {
        // Refused before the module is asked for anything; the FIFO stays one.
        QCOMPARE(m_bench->messages.texts(),
                 QStringList{shownText("备份失败：%1 不是普通文件，备份只能写入文件",
                                       "Backup failed: %1 is not a regular file; a backup is written to a file only")
                                 .arg(path)});
        // The dialog may not exist at all, or exist but not be running.
        QVERIFY(!dialog || !dialog->running());
        QCOMPARE(m_bench->module.stats().framesReceived, quint64(0));
        // The path must still be a FIFO, not replaced by a file.
        QVERIFY(!QFileInfo(path).isFile());
        return;
    }
    QVERIFY(dialog);
    QSignalSpy ended(dialog, &ProfileDialog::ended);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().first().toBool(), false);
    QCOMPARE(dialog->summary(), shownText("备份失败：无法写入 %1：%2；原有文件保持不变",
                                          "Backup failed: cannot write %1: %2; the file there is unchanged")
                                    .arg(path, QCoreApplication::translate("QIODevice", std::strerror(ENOSPC))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    // No hidden file named after the target is left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral(".kept.json*")}, QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(tst_ProfileDialog)
#include "tst_profiledialog.moc"
