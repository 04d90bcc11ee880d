// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "备份配置…" and "恢复配置…": the module's whole configuration to a file and back, over the port
// the main window has open, through the profile runner the command line uses too. A restore checks
// the file whole before the first frame, writes the channel settings, reads everything back and
// compares, then (when asked) the communication settings except the station address, which the
// window's address box keeps. A write that fails stops the restore and the summary says which
// settings were written and which were not.

#include "profilerunner.h"

#include <QDialog>
#include <functional>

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
    bool running() const { return m_runner.running(); }

    QString summary() const;
    QProgressBar* progressBar() const { return m_progress; }

signals:
    // The backup or restore has ended; ok when everything went through and read back equal.
    void ended(bool ok);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    // The status line is worked out again when the language changes.
    void setStatus(std::function<QString()> text);
    bool portReady(quint8* station);
    void stageStarted(trm::ProfileRunner::Stage stage);
    void runnerFinished(const trm::ProfileOutcome& outcome);
    void backupRead(const trm::ProfileOutcome& outcome);
    void restoreEnded(const trm::ProfileOutcome& outcome);
    void finish(bool ok, const QString& text);
    void begin();

    trm::PortContext& m_port;
    trm::ProfileRunner m_runner;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_summary = nullptr;
    QPushButton* m_close = nullptr;
    std::function<QString()> m_statusText;

    Mode m_mode = Mode::Backup;
    QString m_path;
    trm::Profile m_profile;
};
