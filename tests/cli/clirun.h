// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// trm4821-cli as the suites run it: the program beside the test, with its own settings directory so
// that the user's port assignments stay out of the test and the test out of them.

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <functional>

struct CliRun {
    bool ended = false; // exited by itself, not crashed or killed
    int status = -1;
    QString out;
    QString err;
};

// `inChild` runs in the child before the program starts (a resource limit, say).
inline QProcess* startCliProgram(QObject* parent, const QString& configHome, const QStringList& args,
                                 const std::function<void()>& inChild = {})
{
    auto* process = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    process->setProcessEnvironment(env);
    if (inChild)
        process->setChildProcessModifier(inChild);
    process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli"), args);
    return process;
}

// Waits in the event loop, so that a module or a line relay in this process keeps running meanwhile.
inline CliRun finishCli(QProcess* process, int timeoutMs = 120000)
{
    QSignalSpy finished(process, &QProcess::finished);
    if (process->state() != QProcess::NotRunning && !finished.wait(timeoutMs)) {
        process->kill();
        process->waitForFinished();
    }
    CliRun run;
    run.ended = process->exitStatus() == QProcess::NormalExit && process->error() != QProcess::FailedToStart;
    run.status = process->exitCode();
    run.out = QString::fromUtf8(process->readAllStandardOutput());
    run.err = QString::fromUtf8(process->readAllStandardError());
    process->deleteLater();
    return run;
}
