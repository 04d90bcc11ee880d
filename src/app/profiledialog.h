// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "备份配置…" and "恢复配置…": the module's whole configuration to a file and back, over the port
// the main window has open, through the fast transaction mode and cComm's turns. A restore checks
// the file whole before the first frame, writes the channel settings, reads everything back and
// compares, then (when asked) the communication settings except the station address, which the
// window's address box keeps. A write that fails stops the restore and the summary says which
// settings were written and which were not.

#include "modbusmaster.h"
#include "profile.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
namespace trm {
class PortContext;
}

class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Backup, Restore };

    ProfileDialog(trm::PortContext& port, QWidget* parent);
    ~ProfileDialog() override;

    // Asks for the file and starts. False, with the reason shown through the message seam, when
    // nothing was started: no open port, no file picked, a file that fails its check, a question
    // answered with cancel.
    bool start(Mode mode);
    bool running() const { return m_stage != Stage::Idle; }

    QString summary() const;
    QProgressBar* progressBar() const { return m_progress; }

signals:
    // The backup or restore has ended; ok when everything went through and read back equal.
    void ended(bool ok);

private:
    enum class Stage { Idle, Backup, ChannelWrites, ReadBack, CommunicationWrites, CommunicationReadBack };

    bool portReady(quint8* station);
    void runBatch(Stage stage, const QList<trm::ModbusRequest>& requests);
    void batchProgress(int done, int total, const trm::ExchangeResult& result);
    void batchFinished(const QList<trm::ExchangeResult>& results);
    void backupRead(const QList<trm::ExchangeResult>& results);
    void writesDone(const QList<trm::ExchangeResult>& results, qsizetype from, qsizetype to, Stage next);
    void readBackDone(const QList<trm::ExchangeResult>& results);
    void communicationReadBackDone(const QList<trm::ExchangeResult>& results);
    void finish(bool ok, const QString& text);
    QString partialText(qsizetype failed, const trm::ExchangeResult& result) const;

    trm::PortContext& m_port;
    trm::ModbusClient m_master;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_summary = nullptr;
    QPushButton* m_close = nullptr;

    Stage m_stage = Stage::Idle;
    quint8 m_station = 0;
    QString m_path;
    trm::Profile m_profile;
    QList<trm::ProfileWrite> m_writes;
    qsizetype m_channelWrites = 0;
    int m_verified = 0;
    QStringList m_differing;
    int m_stepsDone = 0;  // for the progress bar across the batches of a restore
    int m_stepsTotal = 0;
};
