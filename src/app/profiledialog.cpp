// SPDX-License-Identifier: GPL-3.0-or-later
#include "profiledialog.h"

#include "codetables.h"
#include "ccomm.h"
#include "commands.h"
#include "filedialog.h"
#include "portcontext.h"
#include "messagebox.h"
#include "parameters.h"
#include "safefile.h"
#include "windowlanguage.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace trm;

namespace {

QString fileFilter()
{
    // Goes through tr, so the filter follows the language in force when the file dialog opens.
    return ProfileDialog::tr("配置文件 (*.json);;所有文件 (*)");
}

QString orNothing(const QString& text)
{
    // Used for the written and not-written lists of a partial restore, so an empty list shows as a
    // word rather than a blank.
    return text.isEmpty() ? ProfileDialog::tr("无") : text;
}

QString backupFileProblem(const FileResult& result, const QString& path)
{
    // Refused means the path names something other than a plain file. Every other failure carries
    // the file layer's own message.
    if (result.kind == FileResult::Refused)
        return ProfileDialog::tr("备份失败：%1 不是普通文件，备份只能写入文件").arg(path);
    return ProfileDialog::tr("备份失败：无法写入 %1：%2；原有文件保持不变").arg(path, result.message);
}

} // namespace

ProfileDialog::ProfileDialog(PortContext& port, QWidget* parent)
    : QDialog(parent), m_port(port), m_runner(*port.engine())
{
    setObjectName(QStringLiteral("profileDialog"));
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_summary = new QPlainTextEdit(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setReadOnly(true);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_summary, 1);
    layout->addWidget(m_close, 0, Qt::AlignRight);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(&m_runner, &ProfileRunner::stageStarted, this, &ProfileDialog::stageStarted);
    connect(&m_runner, &ProfileRunner::stepDone, this, [this](int done, int total) {
        // The runner reports its total with each step, so the range follows it. For example, 12
        // done of 40 shows the bar at 30 percent.
        m_progress->setRange(0, total);
        m_progress->setValue(done);
    });
    connect(&m_runner, &ProfileRunner::finished, this, &ProfileDialog::runnerFinished);
    retranslate();
}

// The summary is a record of what happened and stays as it was written.
void ProfileDialog::retranslate()
{
    // m_mode is Backup until start sets it, so a dialog never started shows the backup title.
    setWindowTitle(m_mode == Mode::Backup ? tr("备份配置") : tr("恢复配置"));
    m_close->setText(tr("关闭"));
    // m_statusText stays empty until the first setStatus, so a dialog not yet started shows an
    // empty status line.
    m_status->setText(m_statusText ? m_statusText() : QString());
}

void ProfileDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void ProfileDialog::setStatus(std::function<QString()> text)
{
    m_statusText = std::move(text);
    // The function runs once here and again in retranslate. The lambdas passed in call tr inside,
    // so their text is rebuilt in the new language.
    m_status->setText(m_statusText());
}

ProfileDialog::~ProfileDialog() = default;

QString ProfileDialog::summary() const
{
    return m_summary->toPlainText();
}

bool ProfileDialog::portReady(quint8* station)
{
    if (!m_port.portOpen()) {
        // station is written only on success. Both failures are shown with the parent window as
        // owner.
        showMessage(parentWidget(), tr("请先打开串口"));
        return false;
    }
    const StationReading reading = readStation(m_port.stationText());
    if (!reading.ok) {
        showMessage(parentWidget(), tr("地址无效：%1").arg(reading.message));
        return false;
    }
    *station = reading.station;
    return true;
}

bool ProfileDialog::start(Mode mode)
{
    quint8 station = 0;
    // A second start while the runner works is refused without a message.
    if (running() || !portReady(&station))
        return false;
    const bool backup = mode == Mode::Backup;
    const QString caption = backup ? tr("备份配置") : tr("恢复配置");
    QString path = askFileName(parentWidget(), backup ? FileChoice::Save : FileChoice::Open, caption, fileFilter());
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return false;
    m_mode = mode;
    setWindowTitle(caption);

    if (backup) {
        // A name without a suffix gets .json, so "plant" becomes "plant.json". A name such as
        // "plant.bak" keeps its own suffix.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".json");
        // Where the file goes is settled before the module is asked for anything.
        if (const FileResult where = checkReplaceable(path); !where.ok()) {
            showMessage(parentWidget(), backupFileProblem(where, path), {}, MessageIcon::Warning);
            return false;
        }
        // m_path is set only after the check passes, so backupRead writes the same path that was
        // checked.
        m_path = path;
        begin();
        return m_runner.startRead(station);
    }

    // The whole file is checked before the first frame goes out.
    const ProfileFileLoad file = loadProfileFile(path);
    if (!file.readError.isEmpty()) {
        showMessage(parentWidget(), tr("无法读取 %1：%2").arg(path, file.readError), {}, MessageIcon::Warning);
        return false;
    }
    const ProfileLoad& load = file.load;
    if (!load.ok) {
        showMessage(parentWidget(), tr("配置文件有误，未写入任何设置：\n%1").arg(load.error), {}, MessageIcon::Warning);
        return false;
    }
    const int answer = askQuestion(parentWidget(),
                                   tr("是否同时恢复通信设置（波特率、停止位、校验）？站号保持不变；新的通信设置在模块重启后生效。"),
                                   {tr("仅恢复通道设置"), tr("同时恢复通信设置")});
    // A negative answer is a cancelled question. Answer 0, the first button, restores the channel
    // settings only.
    if (answer < 0)
        return false;
    // The window's restore keeps the station address: the address box holds it.
    const RestoreChoice choice{answer == 0, true};
    // Lists the setting numbers the chosen restore would have to write but cannot. Only the first
    // is reported, with its line in the file taken from load.lines.
    if (const QList<int> refused = unwritableWrites(load.profile, choice); !refused.isEmpty()) {
        const int s = refused.first();
        showMessage(parentWidget(),
                    tr("配置文件有误，未写入任何设置：\n第 %1 行：%2：%3 无法写入")
                        .arg(load.lines.value(s))
                        .arg(profileSettings().at(s).label(), load.profile.text(s)),
                    {}, MessageIcon::Warning);
        return false;
    }
    m_path = path;
    // Kept so that restoreEnded can set what was written beside what was read back.
    m_profile = load.profile;
    begin();
    // The result comes back through finished to runnerFinished, which picks the handler by m_mode.
    return m_runner.startRestore(m_profile, choice, station);
}

void ProfileDialog::begin()
{
    m_summary->clear();
    m_progress->setValue(0);
    // Close stays disabled until finish, so the button cannot end the dialog while the runner
    // works.
    m_close->setEnabled(false);
}

void ProfileDialog::stageStarted(ProfileRunner::Stage stage)
{
    switch (stage) {
    case ProfileRunner::Stage::Reading: setStatus([] { return tr("正在读取模块设置…"); }); break;
    case ProfileRunner::Stage::WritingChannels: setStatus([] { return tr("正在写入通道设置…"); }); break;
    case ProfileRunner::Stage::ReadingBack: setStatus([] { return tr("正在读回校验…"); }); break;
    case ProfileRunner::Stage::WritingCommunication: setStatus([] { return tr("正在写入通信设置…"); }); break;
    // Communication read-back sets no status of its own: the line from WritingCommunication stays.
    case ProfileRunner::Stage::ReadingBackCommunication: break;
    }
}

void ProfileDialog::runnerFinished(const ProfileOutcome& outcome)
{
    if (m_mode == Mode::Backup)
        backupRead(outcome);
    else
        restoreEnded(outcome);
}

void ProfileDialog::backupRead(const ProfileOutcome& outcome)
{
    // Any kind other than Read is a failed backup, and no file is touched.
    if (outcome.kind != ProfileOutcome::Read)
        return finish(false, tr("备份失败：%1；未保存文件").arg(replyErrorText(outcome.failure.reply, windowLanguage())));
    Profile profile = *outcome.profile;
    const QStringList unnamed = unnamedValues(profile);
    // A value that cannot go into the file fails the whole backup; nothing is saved.
    if (!unnamed.isEmpty())
        return finish(false, tr("备份失败：模块中有无法写入文件的值（%1）；未保存文件").arg(unnamed.join(QStringLiteral(", "))));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds, so 10:15:30.742 is stored as 10:15:30.000.
    profile.saved = now.addMSecs(-now.time().msec());
    // The old file stays whole until the new one is complete on the disk.
    if (const FileResult written = replaceFile(m_path, profileText(profile)); !written.ok())
        return finish(false, backupFileProblem(written, m_path));
    QString text = tr("备份完成：%1 项设置已保存到 %2").arg(profileSettings().size()).arg(m_path);
    // Settings the file holds but a restore will skip are noted after the success line. They do
    // not turn the backup into a failure.
    for (int s : unwritableSettings(profile)) {
        text += tr("\n注意：%1 为 %2（按模块报告的值保存），恢复时不会写入该项")
                    .arg(profileSettings().at(s).label(), profile.text(s));
    }
    finish(true, text);
}

void ProfileDialog::restoreEnded(const ProfileOutcome& outcome)
{
    // Dereferences outcome.profile, so it is called only where a read-back profile is shown: the
    // Differs text and the final summary.
    auto differingLines = [&] {
        QStringList lines;
        for (int s : outcome.differing)
            lines << tr("%1：写入 %2，读回 %3")
                         .arg(profileSettings().at(s).label(), m_profile.text(s), outcome.profile->text(s));
        return lines;
    };
    switch (outcome.kind) {
    case ProfileOutcome::Partial:
        // writesDone counts the writes that went through, so the failing write is writesDone + 1.
        // With 7 done of 20, the text reports the 8th of 20.
        return finish(false, tr("恢复未完成（部分写入）：第 %1 次写入（共 %2 次）失败：%3\n已写入：%4\n未确认：%5\n未写入：%6")
                                 .arg(outcome.writesDone + 1)
                                 .arg(outcome.writes)
                                 .arg(replyErrorText(outcome.failure.reply, windowLanguage()))
                                 .arg(orNothing(settingsSummary(outcome.written)))
                                 .arg(settingsSummary(outcome.inDoubt))
                                 .arg(orNothing(settingsSummary(outcome.notWritten))));
    case ProfileOutcome::ReadFailed:
        // A read-back failure always ends the restore as not ok. The text depends only on whether
        // the communication settings had already been written.
        if (outcome.communicationWritten)
            return finish(false, tr("恢复未完成（部分写入）：通信设置已写入，读回失败：%1")
                                     .arg(replyErrorText(outcome.failure.reply, windowLanguage())));
        return finish(false, tr("恢复未完成（部分写入）：通道设置已写入，读回失败：%1；通信设置未写入")
                                 .arg(replyErrorText(outcome.failure.reply, windowLanguage())));
    case ProfileOutcome::Differs:
        // Differs ends here only when communication was not written. Otherwise it falls to the
        // summary below, which also gives the settings in force after the restart.
        if (!outcome.communicationWritten)
            return finish(false, tr("恢复完成，但读回不同：写入 %1 项，校验一致 %2 项，不同 %3 项；通信设置未写入\n%4")
                                     .arg(outcome.verified + outcome.differing.size())
                                     .arg(outcome.verified)
                                     .arg(outcome.differing.size())
                                     .arg(differingLines().join(QLatin1Char('\n'))));
        break;
    case ProfileOutcome::Read:
    case ProfileOutcome::Restored:
        // With nothing differing, verified serves both as the written count and as the equal
        // count.
        if (!outcome.communicationWritten)
            return finish(true, tr("恢复完成：写入 %1 项，校验一致 %2 项，不同 0 项")
                                    .arg(outcome.verified)
                                    .arg(outcome.verified));
        break;
    }
    // Reached only once communication settings were written. The restart line shows the station
    // and format as read back.
    const Profile& after = *outcome.profile;
    // A profile without a line format gives LineFormat's defaults in the restart line.
    const LineFormat format = after.lineFormat().value_or(LineFormat{});
    const QString restart = tr("通信设置在模块重启后生效：届时使用站号 %1、波特率 %2、%3")
                                .arg(after.communication(Block::StationAddress))
                                .arg(format.baud)
                                .arg(format.characterText());
    QString text = tr("恢复完成：写入 %1 项，校验一致 %2 项，不同 %3 项\n%4")
                       .arg(outcome.verified + outcome.differing.size())
                       .arg(outcome.verified)
                       .arg(outcome.differing.size())
                       .arg(restart);
    if (!outcome.differing.isEmpty())
        text += QLatin1Char('\n') + differingLines().join(QLatin1Char('\n'));
    // ok only when nothing differs, even though every write went through.
    finish(outcome.differing.isEmpty(), text);
}

void ProfileDialog::finish(bool ok, const QString& text)
{
    m_close->setEnabled(true);
    // A failure leaves the bar where the last step put it, showing how far the run got.
    if (ok)
        m_progress->setValue(m_progress->maximum());
    setStatus([ok] { return ok ? tr("完成") : tr("未完成"); });
    m_summary->setPlainText(text);
    // Emitted after the status and summary are set, so a listener reading summary() gets the final
    // text.
    emit ended(ok);
}
