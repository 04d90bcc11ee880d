#pragma once
// What the benchmarks share: trm4821-sim started beside them on a link of their own, and the median.

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QThread>
#include <algorithm>

// The program from the benchmark's own folder, on `dir`/trmRATE, at a rate and a turnaround.
struct SimProcess {
    QProcess process;
    QString link;

    bool start(const QString& dir, int rate, int turnaroundMs)
    {
        link = dir + QStringLiteral("/trm%1").arg(rate);
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-sim"));
        process.setArguments({"--link", link, "--baud", QString::number(rate), "--turnaround",
                              QString::number(turnaroundMs)});
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 250 && !QFileInfo::exists(link); ++i)
            QThread::msleep(20);
        return QFileInfo::exists(link);
    }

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
