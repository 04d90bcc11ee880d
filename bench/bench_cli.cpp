// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of trm4821-cli as a user runs it, against trm4821-sim (turnaround 3 ms) at 9600 and 115200 baud,
// all reading the ten temperature registers:
//   (a) `temps`: wall time of one invocation, median of --runs runs;
//   (b) `watch --interval 0 --count N`: polls per second from the time stamps it prints (first to last
//       poll, so that start-up is left out) and from its whole run time, next to the polls per second the
//       wire allows (8 + 25 bytes x 10 bits / rate, plus the module's turnaround);
//   (c) mbpoll: one invocation with -1 (median of --runs runs), and in a loop with -l 11, its polls per
//       second counted from its "-- Polling slave" lines over a few seconds. mbpoll sleeps those 11 ms
//       between polls and has no shorter setting (it takes no less than 10), so its loop is slower than its
//       line; the column "busy ms" is its period less the sleep.
// The simulator paces its replies at the baud rate, but a pty hands a request over at once: the 8 request
// bytes counted in the wire-allowed rate cost nothing here, so watch can pass that rate.
// Goals: watch at 9600 reaches at least 80 % of the wire-allowed polls per second; at 115200 watch is no
// slower than mbpoll's loop.
// Usage: trm_bench_cli [--runs N] [--polls N]   (defaults 20 and 200)

#include "benchsim.h"
#include "modbusmaster.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace trm;

namespace {

constexpr int kTurnaroundMs = 3;
constexpr int kMbpollSleepMs = 11;
constexpr int kMbpollLoopSeconds = 4;
constexpr int kTenRegisterReadBytes = 8 + 5 + 2 * 10;

struct Run {
    bool ok = false;
    double ms = 0;
    QByteArray out;
};

Run runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, clock.nsecsElapsed() / 1e6,
            process.readAllStandardOutput()};
}

// Median milliseconds of one invocation; -1 when any run failed.
double medianRun(const QString& program, const QStringList& args, const QProcessEnvironment& env, int runs)
{
    for (int i = 0; i < 2; ++i)
        runProgram(program, args, env);
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        const Run run = runProgram(program, args, env);
        if (!run.ok)
            return -1;
        times << run.ms;
    }
    return median(times);
}

struct WatchRate {
    double fromStamps = -1;
    double fromRunTime = -1;
};

WatchRate watchRate(const QString& cli, const QString& link, int rate, int polls, const QProcessEnvironment& env)
{
    const Run run = runProgram(cli, {"watch", "-p", link, "-b", QString::number(rate), "--interval", "0", "--count",
                                     QString::number(polls)},
                               env);
    WatchRate result;
    if (!run.ok)
        return result;
    QList<QDateTime> stamps;
    for (const QByteArray& line : run.out.split('\n')) {
        const QDateTime at = QDateTime::fromString(QString::fromUtf8(line.left(line.indexOf('\t'))), Qt::ISODateWithMs);
        if (at.isValid())
            stamps << at;
    }
    if (stamps.size() != polls)
        return result;
    const qint64 spanMs = stamps.first().msecsTo(stamps.last());
    if (polls > 1 && spanMs > 0)
        result.fromStamps = (polls - 1) * 1000.0 / spanMs;
    result.fromRunTime = polls * 1000.0 / run.ms;
    return result;
}

// mbpoll's polls per second in a loop; -1 when it did not poll.
double mbpollLoopRate(const QString& mbpoll, const QStringList& args)
{
    const double periodMs = mbpollPeriodMs(mbpoll, args, kMbpollLoopSeconds);
    return periodMs > 0 ? 1000.0 / periodMs : -1;
}

QString number(double value, int decimals)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    int polls = 200;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < args.size())
        runs = qMax(1, args.at(at + 1).toInt());
    if (const qsizetype at = args.indexOf(QStringLiteral("--polls")); at >= 0 && at + 1 < args.size())
        polls = qMax(2, args.at(at + 1).toInt());

    QTemporaryDir dir;
    // The user's port assignments play no part.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli");
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        std::fprintf(stderr, "mbpoll is not installed (scripts/setup.sh installs it): its columns stay empty\n");

    std::printf("trm4821-cli against trm4821-sim (turnaround %d ms), ten temperature registers; %d runs a median, "
                "watch of %d polls\n\n",
                kTurnaroundMs, runs, polls);
    std::printf("%-7s %9s %12s %9s | %10s %11s %11s %7s | %12s %8s %13s\n", "baud", "temps ms", "mbpoll -1 ms",
                "x mbpoll", "wire /s", "watch /s", "(run time)", "x wire", "mbpoll loop/s", "busy ms", "watch/mbpoll");

    bool met = true;
    QStringList verdicts;
    for (int rate : {9600, 115200}) {
        SimProcess sim;
        if (!sim.start(dir.path(), rate, kTurnaroundMs)) {
            std::fprintf(stderr, "trm4821-sim did not start at %d baud\n", rate);
            return 1;
        }
        const QStringList line{"-p", sim.link, "-b", QString::number(rate)};
        const double temps = medianRun(cli, QStringList{"temps"} + line, env, runs);
        const WatchRate watch = watchRate(cli, sim.link, rate, polls, env);
        const double wireRate = 1000.0 / (LineFormat{rate}.wireMs(kTenRegisterReadBytes) + kTurnaroundMs);

        const QStringList mbpollRead{"-m", "rtu", "-a", "1", "-b", QString::number(rate), "-P", "none",
                                     "-0", "-r", "40", "-c", "10"};
        double mbpollOnce = -1, mbpollLoop = -1;
        if (!mbpoll.isEmpty()) {
            mbpollOnce = medianRun(mbpoll, mbpollRead + QStringList{"-1", sim.link}, env, runs);
            mbpollLoop = mbpollLoopRate(mbpoll, mbpollRead + QStringList{"-l", QString::number(kMbpollSleepMs), sim.link});
        }
        const double mbpollBusy = mbpollLoop > 0 ? 1000.0 / mbpollLoop - kMbpollSleepMs : -1;

        std::printf("%-7d %9s %12s %9s | %10s %11s %11s %7s | %12s %8s %13s\n", rate, qPrintable(number(temps, 1)),
                    qPrintable(number(mbpollOnce, 1)),
                    qPrintable(temps > 0 && mbpollOnce > 0 ? number(temps / mbpollOnce, 2) : QStringLiteral("-")),
                    qPrintable(number(wireRate, 1)), qPrintable(number(watch.fromStamps, 1)),
                    qPrintable(number(watch.fromRunTime, 1)),
                    qPrintable(watch.fromStamps > 0 ? number(watch.fromStamps / wireRate, 2) : QStringLiteral("-")),
                    qPrintable(number(mbpollLoop, 1)), qPrintable(number(mbpollBusy, 1)),
                    qPrintable(watch.fromStamps > 0 && mbpollLoop > 0 ? number(watch.fromStamps / mbpollLoop, 2)
                                                                      : QStringLiteral("-")));

        if (rate == 9600) {
            const bool ok = watch.fromStamps >= 0.8 * wireRate;
            met = met && ok;
            verdicts << QStringLiteral("9600: watch at >= 80 % of the wire-allowed polls per second: %1 (%2 %)")
                            .arg(ok ? "met" : "MISSED", number(100 * watch.fromStamps / wireRate, 0));
        } else {
            const bool ok = watch.fromStamps > 0 && (mbpollLoop < 0 || watch.fromStamps >= mbpollLoop);
            met = met && ok;
            verdicts << QStringLiteral("115200: watch no slower than mbpoll's loop: %1%2")
                            .arg(ok ? "met" : "MISSED",
                                 mbpollLoop < 0 ? QStringLiteral(" (no mbpoll to compare with)") : QString());
        }
    }
    std::printf("\nwire /s counts the request's bytes too, which the pty hands over at once.\n");
    for (const QString& verdict : verdicts)
        std::printf("%s\n", qPrintable(verdict));
    return met ? 0 : 1;
}
