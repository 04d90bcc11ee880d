// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks share: trm4821-sim started beside them on a link of their own, and the median.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>

// The program from the benchmark's own folder, on `dir`/trmRATE, at a rate and a turnaround (and any
// further options of its own); or serving over TCP on loopback.
struct SimProcess {
    QProcess process;
    QString link;

    bool start(const QString& dir, int rate, int turnaroundMs, const QStringList& moreArgs = {})
    {
        link = dir + QStringLiteral("/trm%1").arg(rate);
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-sim"));
        process.setArguments(QStringList{"--link", link, "--baud", QString::number(rate), "--turnaround",
                                         QString::number(turnaroundMs)}
                             + moreArgs);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 250 && !QFileInfo::exists(link); ++i)
            QThread::msleep(20);
        return QFileInfo::exists(link);
    }

    // Modbus TCP and RTU over TCP on loopback ports of its choice, no pty; true once it has printed
    // both addresses, which tcpUrl and rtuTcpUrl then hold.
    bool startOnTcp(int turnaroundMs, const QStringList& moreArgs = {})
    {
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-sim"));
        process.setArguments(QStringList{"--tcp", "127.0.0.1:0", "--rtu-tcp", "127.0.0.1:0", "--turnaround",
                                         QString::number(turnaroundMs)}
                             + moreArgs);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        const QByteArray prefix = "trm4821-sim: listening on ";
        for (int i = 0; i < 50 && (tcpUrl.isEmpty() || rtuTcpUrl.isEmpty()); ++i) {
            if (!process.canReadLine() && !process.waitForReadyRead(200))
                continue;
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (!line.startsWith(prefix))
                    continue;
                const QString url = QString::fromUtf8(line.mid(prefix.size()));
                (url.startsWith(QLatin1String("tcp://")) ? tcpUrl : rtuTcpUrl) = url;
            }
        }
        return !tcpUrl.isEmpty() && !rtuTcpUrl.isEmpty();
    }
    QString tcpUrl;
    QString rtuTcpUrl;

    ~SimProcess()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// -1 for no values.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

// mbpoll polls, sleeps -l ms and polls again until stopped: its mean period between the first and the
// last poll it reports (line-buffered) over `seconds`, in milliseconds; -1 when it did not poll.
inline double mbpollPeriodMs(const QString& mbpoll, const QStringList& args, int seconds)
{
    QProcess process;
    process.start(QStringLiteral("stdbuf"), QStringList{"-oL", mbpoll} + args);
    if (!process.waitForStarted(5000))
        return -1;
    // Counted from the first poll on, so that mbpoll's own start-up is left out.
    QElapsedTimer clock;
    qint64 lastPollNs = 0;
    int periods = -1;
    QByteArray output;
    const QByteArray marker = "-- Polling slave";
    while (!clock.isValid() || clock.elapsed() < seconds * 1000) {
        if (!process.waitForReadyRead(3000))
            break;
        output += process.readAll();
        for (qsizetype at = output.indexOf(marker); at >= 0; at = output.indexOf(marker, at + marker.size())) {
            if (!clock.isValid())
                clock.start();
            lastPollNs = clock.nsecsElapsed();
            ++periods;
        }
        output = output.right(marker.size());
    }
    process.terminate();
    process.waitForFinished(3000);
    return periods > 0 && lastPollNs > 0 ? lastPollNs / 1e6 / periods : -1;
}
