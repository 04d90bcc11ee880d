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

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace trm;

namespace {

const QString kFileFilter = QStringLiteral("配置文件 (*.json);;所有文件 (*)");

QList<ModbusRequest> readRequests(quint8 station, const QList<RegisterRange>& ranges)
{
    QList<ModbusRequest> requests;
    for (const RegisterRange& r : ranges)
        requests << ModbusRequest::readHolding(station, r.first, r.count);
    return requests;
}

// The registers of answered reads; false when one of them was not answered.
bool registersOf(const QList<ExchangeResult>& results, QHash<quint16, quint16>* registers, ExchangeResult* failure)
{
    for (const ExchangeResult& result : results) {
        if (!result.reply.isAnswer()) {
            *failure = result;
            return false;
        }
        const QList<quint16> values = result.reply.registers();
        for (int i = 0; i < values.size(); ++i)
            registers->insert(quint16(result.request.firstRegister + i), values.at(i));
    }
    return true;
}

QList<int> settingsOf(const QList<ProfileWrite>& writes, qsizetype from, qsizetype to)
{
    QList<int> settings;
    for (qsizetype i = from; i < to && i < writes.size(); ++i)
        settings += writes.at(i).settings;
    return settings;
}

QString orNothing(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("无") : text;
}

QString backupFileProblem(const FileResult& result, const QString& path)
{
    if (result.kind == FileResult::Refused)
        return ProfileDialog::tr("备份失败：%1 不是普通文件，备份只能写入文件").arg(path);
    return ProfileDialog::tr("备份失败：无法写入 %1：%2；原有文件保持不变").arg(path, result.message);
}

} // namespace

ProfileDialog::ProfileDialog(PortContext& port, QWidget* parent)
    : QDialog(parent), m_port(port), m_master(*port.engine())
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
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("close"));
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_summary, 1);
    layout->addWidget(m_close, 0, Qt::AlignRight);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    connect(&m_master, &ModbusClient::progress, this, &ProfileDialog::batchProgress);
    connect(&m_master, &ModbusClient::finished, this, &ProfileDialog::batchFinished);
}

ProfileDialog::~ProfileDialog()
{
    m_master.cancel();
}

QString ProfileDialog::summary() const
{
    return m_summary->toPlainText();
}

bool ProfileDialog::portReady(quint8* station)
{
    if (!m_port.portOpen()) {
        showMessage(parentWidget(), QStringLiteral("请先打开串口"));
        return false;
    }
    const StationReading reading = readStation(m_port.stationText());
    if (!reading.ok) {
        showMessage(parentWidget(), QStringLiteral("地址无效：") + reading.message);
        return false;
    }
    *station = reading.station;
    return true;
}

bool ProfileDialog::start(Mode mode)
{
    if (running() || !portReady(&m_station))
        return false;
    const bool backup = mode == Mode::Backup;
    const QString caption = backup ? QStringLiteral("备份配置") : QStringLiteral("恢复配置");
    QString path = askFileName(parentWidget(), backup ? FileChoice::Save : FileChoice::Open, caption, kFileFilter);
    if (path.isEmpty())
        return false;
    setWindowTitle(caption);
    m_summary->clear();
    m_differing.clear();
    m_verified = 0;
    m_stepsDone = 0;

    if (backup) {
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".json");
        // Where the file goes is settled before the module is asked for anything.
        if (const FileResult where = checkReplaceable(path); !where.ok()) {
            showMessage(parentWidget(), backupFileProblem(where, path), {}, MessageIcon::Warning);
            return false;
        }
        m_path = path;
        m_stepsTotal = int(profileReads().size());
        m_status->setText(QStringLiteral("正在读取模块设置…"));
        runBatch(Stage::Backup, readRequests(m_station, profileReads()));
        return true;
    }

    // The whole file is checked before the first frame goes out.
    const ProfileFileLoad file = loadProfileFile(path);
    if (!file.readError.isEmpty()) {
        showMessage(parentWidget(), tr("无法读取 %1：%2").arg(path, file.readError), {}, MessageIcon::Warning);
        return false;
    }
    const ProfileLoad& load = file.load;
    if (!load.ok) {
        showMessage(parentWidget(), QStringLiteral("配置文件有误，未写入任何设置：\n%1").arg(load.error), {}, MessageIcon::Warning);
        return false;
    }
    const int answer = askQuestion(parentWidget(),
                                   QStringLiteral("是否同时恢复通信设置（波特率、停止位、校验）？站号保持不变；"
                                                  "新的通信设置在模块重启后生效。"),
                                   {QStringLiteral("仅恢复通道设置"), QStringLiteral("同时恢复通信设置")});
    if (answer < 0)
        return false;
    m_path = path;
    m_profile = load.profile;
    m_writes = restoreWrites(m_profile, RestoreChoice{answer == 0, true});
    m_channelWrites = 0;
    while (m_channelWrites < m_writes.size() && !m_writes.at(m_channelWrites).communication)
        ++m_channelWrites;
    const bool communication = m_channelWrites < m_writes.size();
    m_stepsTotal = int(m_writes.size() + profileReads().size()) + (communication ? 1 : 0);

    QList<ModbusRequest> writes;
    for (qsizetype i = 0; i < m_channelWrites; ++i) {
        const ProfileWrite& w = m_writes.at(i);
        writes << (w.values.size() == 1 ? ModbusRequest::writeSingle(m_station, w.first, w.values.first())
                                        : ModbusRequest::writeMultiple(m_station, w.first, w.values));
    }
    m_status->setText(QStringLiteral("正在写入通道设置…"));
    runBatch(Stage::ChannelWrites, writes);
    return true;
}

void ProfileDialog::runBatch(Stage stage, const QList<ModbusRequest>& requests)
{
    m_stage = stage;
    m_progress->setRange(0, m_stepsTotal);
    m_progress->setValue(m_stepsDone);
    m_close->setEnabled(false);
    if (!m_master.start(requests)) {
        ModbusReply lost;
        lost.kind = ReplyKind::PortLost;
        batchFinished({ExchangeResult{requests.value(0), 0, lost, {}}});
    }
}

void ProfileDialog::batchProgress(int done, int, const ExchangeResult& result)
{
    m_progress->setValue(m_stepsDone + done);
    // A write that fails ends the restore: nothing after it goes out.
    if (!result.reply.isAnswer())
        m_master.cancel();
}

void ProfileDialog::batchFinished(const QList<ExchangeResult>& results)
{
    const Stage stage = m_stage;
    m_stepsDone += int(results.size());
    switch (stage) {
    case Stage::Backup: backupRead(results); break;
    case Stage::ChannelWrites: writesDone(results, 0, m_channelWrites, Stage::ReadBack); break;
    case Stage::ReadBack: readBackDone(results); break;
    case Stage::CommunicationWrites: writesDone(results, m_channelWrites, m_writes.size(), Stage::CommunicationReadBack); break;
    case Stage::CommunicationReadBack: communicationReadBackDone(results); break;
    case Stage::Idle: break;
    }
}

void ProfileDialog::backupRead(const QList<ExchangeResult>& results)
{
    QHash<quint16, quint16> registers;
    ExchangeResult failure;
    if (!registersOf(results, &registers, &failure))
        return finish(false, QStringLiteral("备份失败：%1；未保存文件").arg(replyErrorText(failure.reply)));
    std::optional<Profile> profile = profileFromRegisters(registers);
    if (!profile)
        return finish(false, QStringLiteral("备份失败：读取不完整；未保存文件"));
    const QStringList unnamed = unnamedValues(*profile);
    if (!unnamed.isEmpty())
        return finish(false, QStringLiteral("备份失败：模块中有无法写入文件的值（%1）；未保存文件").arg(unnamed.join(QStringLiteral(", "))));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    profile->saved = now.addMSecs(-now.time().msec());
    // The old file stays whole until the new one is complete on the disk.
    if (const FileResult written = replaceFile(m_path, profileText(*profile)); !written.ok())
        return finish(false, backupFileProblem(written, m_path));
    finish(true, QStringLiteral("备份完成：%1 项设置已保存到 %2").arg(profileSettings().size()).arg(m_path));
}

QString ProfileDialog::partialText(qsizetype failed, const ExchangeResult& result) const
{
    return QStringLiteral("恢复未完成（部分写入）：第 %1 次写入（共 %2 次）失败：%3\n已写入：%4\n未确认：%5\n未写入：%6")
        .arg(failed + 1)
        .arg(m_writes.size())
        .arg(replyErrorText(result.reply))
        .arg(orNothing(settingsSummary(settingsOf(m_writes, 0, failed))))
        .arg(settingsSummary(m_writes.at(failed).settings))
        .arg(orNothing(settingsSummary(settingsOf(m_writes, failed + 1, m_writes.size()))));
}

void ProfileDialog::writesDone(const QList<ExchangeResult>& results, qsizetype from, qsizetype to, Stage next)
{
    for (qsizetype i = 0; i < to - from; ++i) {
        if (i >= results.size() || !results.at(i).reply.isAnswer()) {
            ExchangeResult failure = results.value(i);
            if (i >= results.size())
                failure.reply.kind = ReplyKind::PortLost;
            return finish(false, partialText(from + i, failure));
        }
    }
    if (next == Stage::ReadBack) {
        m_status->setText(QStringLiteral("正在读回校验…"));
        runBatch(Stage::ReadBack, readRequests(m_station, profileReads()));
    } else {
        runBatch(Stage::CommunicationReadBack, readRequests(m_station, {profileReads().first()}));
    }
}

void ProfileDialog::readBackDone(const QList<ExchangeResult>& results)
{
    QHash<quint16, quint16> registers;
    ExchangeResult failure;
    const QList<int> channelSettings = settingsOf(m_writes, 0, m_channelWrites);
    if (!registersOf(results, &registers, &failure) || !profileFromRegisters(registers))
        return finish(false, QStringLiteral("恢复未完成（部分写入）：通道设置已写入，读回失败：%1；通信设置未写入")
                                 .arg(replyErrorText(failure.reply)));
    const Profile read = *profileFromRegisters(registers);
    for (int s : channelSettings) {
        if (read.values.at(s) == m_profile.values.at(s)) {
            ++m_verified;
            continue;
        }
        m_differing << QStringLiteral("%1：写入 %2，读回 %3").arg(profileSettings().at(s).label(), m_profile.text(s), read.text(s));
    }
    if (!m_differing.isEmpty()) {
        return finish(false, QStringLiteral("恢复完成，但读回不同：写入 %1 项，校验一致 %2 项，不同 %3 项；通信设置未写入\n%4")
                                 .arg(channelSettings.size())
                                 .arg(m_verified)
                                 .arg(m_differing.size())
                                 .arg(m_differing.join(QLatin1Char('\n'))));
    }
    if (m_channelWrites >= m_writes.size())
        return finish(true, QStringLiteral("恢复完成：写入 %1 项，校验一致 %2 项，不同 0 项").arg(channelSettings.size()).arg(m_verified));

    QList<ModbusRequest> writes;
    for (qsizetype i = m_channelWrites; i < m_writes.size(); ++i)
        writes << ModbusRequest::writeSingle(m_station, m_writes.at(i).first, m_writes.at(i).values.first());
    m_status->setText(QStringLiteral("正在写入通信设置…"));
    runBatch(Stage::CommunicationWrites, writes);
}

void ProfileDialog::communicationReadBackDone(const QList<ExchangeResult>& results)
{
    QHash<quint16, quint16> registers;
    ExchangeResult failure;
    if (!registersOf(results, &registers, &failure))
        return finish(false, QStringLiteral("恢复未完成（部分写入）：通信设置已写入，读回失败：%1").arg(replyErrorText(failure.reply)));
    const QList<int> communication = settingsOf(m_writes, m_channelWrites, m_writes.size());
    auto valueOf = [&](Block block) {
        for (int i = 0; i < profileSettings().size(); ++i) {
            if (profileSettings().at(i).block->block == block && profileSettings().at(i).communication())
                return registers.value(profileSettings().at(i).address());
        }
        return quint16(0);
    };
    for (int s : communication) {
        const quint16 read = registers.value(profileSettings().at(s).address());
        if (read == m_profile.values.at(s)) {
            ++m_verified;
            continue;
        }
        m_differing << QStringLiteral("%1：写入 %2，读回 %3")
                           .arg(profileSettings().at(s).label(), m_profile.text(s),
                                parameterText(*profileSettings().at(s).block, read));
    }
    const int written = int(settingsOf(m_writes, 0, m_writes.size()).size());
    const LineFormat format = moduleLineFormat(valueOf(Block::BaudRate), valueOf(Block::Parity), valueOf(Block::StopBits))
                                  .value_or(LineFormat{});
    const QString restart = QStringLiteral("通信设置在模块重启后生效：届时使用站号 %1、波特率 %2、%3")
                                .arg(valueOf(Block::StationAddress))
                                .arg(format.baud)
                                .arg(format.characterText());
    QString text = QStringLiteral("恢复完成：写入 %1 项，校验一致 %2 项，不同 %3 项\n%4")
                       .arg(written)
                       .arg(m_verified)
                       .arg(m_differing.size())
                       .arg(restart);
    if (!m_differing.isEmpty())
        text += QLatin1Char('\n') + m_differing.join(QLatin1Char('\n'));
    finish(m_differing.isEmpty(), text);
}

void ProfileDialog::finish(bool ok, const QString& text)
{
    m_stage = Stage::Idle;
    m_close->setEnabled(true);
    if (ok)
        m_progress->setValue(m_progress->maximum());
    m_status->setText(ok ? QStringLiteral("完成") : QStringLiteral("未完成"));
    m_summary->setPlainText(text);
    emit ended(ok);
}
