// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of trm4821-cli as a user runs it, against trm4821-sim (turnaround 3 ms), all reading the ten
// temperature registers, in one run:
//   (a) `temps`: wall time of one invocation, median of --runs runs;
//   (b) `watch --interval 0 --count N`: polls per second from the time stamps it prints (first to last
//       poll, so that start-up is left out) and from its whole run time, next to the polls per second the
//       line allows (8 + 25 bytes x 10 bits / rate, the module's turnaround and the adapter's latency timer);
//   (c) mbpoll: one invocation with -1 (median of --runs runs), and in a loop with -l 11, its polls per
//       second counted from its "-- Polling slave" lines over a few seconds. mbpoll sleeps those 11 ms
//       between polls and has no shorter setting (it takes no less than 10), so its loop is slower than its
//       line; the column "busy ms" is its period less the sleep, "busy /s" the polls per second that leaves.
// Serial lines on a pty at 9600 and 115200 baud: plain, behind the simulator's USB adapter with a 16 ms
// latency timer, and behind its 2-wire adapter that echoes every request (mbpoll has no echo handling and
// is left out there). Remote lines on loopback: Modbus TCP (next to mbpoll -m tcp) and RTU frames over TCP
// (which mbpoll cannot speak), to the simulator at 115200 baud behind its gateway.
// The simulator paces its replies at the baud rate, but a pty hands a request over at once: the 8 request
// bytes counted in the line's rate cost nothing here, so watch can pass that rate.
// Goals: at 9600 watch on the plain line reaches at least 80 % of the polls per second the line allows; at
// 115200 it is no slower than mbpoll's loop. Over Modbus TCP, watch makes at least as many polls per second
// as mbpoll's loop with its sleep subtracted, and one temps takes at most 1.2 x one mbpoll -1.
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
#include <QUrl>
#include <algorithm>
#include <cstdio>

using namespace trm;

namespace {

constexpr int kTurnaroundMs = 3;
constexpr int kAdapterLatencyMs = 16;
constexpr int kMbpollSleepMs = 11;
constexpr int kMbpollLoopSeconds = 4;
constexpr int kTenRegisterReadBytes = 8 + 5 + 2 * 10;
constexpr int kRemoteRate = 115200;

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

WatchRate watchRate(const QString& cli, const QStringList& line, int polls, const QProcessEnvironment& env)
{
    const Run run = runProgram(cli, QStringList{"watch", "--interval", "0", "--count", QString::number(polls)} + line, env);
    WatchRate result;
    if (!run.ok)
        return result;
    QList<QDateTime> stamps;
    for (const QByteArray& row : run.out.split('\n')) {
        const QDateTime at = QDateTime::fromString(QString::fromUtf8(row.left(row.indexOf('\t'))), Qt::ISODateWithMs);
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

QString ratio(double a, double b)
{
    return a > 0 && b > 0 ? number(a / b, 2) : QStringLiteral("-");
}

// One row's figures.
struct Figures {
    double temps = -1;
    WatchRate watch;
    double lineRate = -1; // polls per second the line allows; -1 where none is worked out
    double mbpollOnce = -1;
    double mbpollLoop = -1;

    double mbpollBusyMs() const { return mbpollLoop > 0 ? 1000.0 / mbpollLoop - kMbpollSleepMs : -1; }
    double mbpollBusyRate() const { return mbpollBusyMs() > 0 ? 1000.0 / mbpollBusyMs() : -1; }
};

void printHeader()
{
    std::printf("%-20s %7s %9s %12s %9s | %8s %9s %11s %7s | %12s %8s %8s %13s\n", "line", "baud", "temps ms",
                "mbpoll -1 ms", "x mbpoll", "line /s", "watch /s", "(run time)", "x line", "mbpoll loop/s",
                "busy ms", "busy /s", "watch/mbpoll");
}

void printRow(const char* line, int rate, const Figures& f)
{
    std::printf("%-20s %7d %9s %12s %9s | %8s %9s %11s %7s | %12s %8s %8s %13s\n", line, rate,
                qPrintable(number(f.temps, 1)), qPrintable(number(f.mbpollOnce, 1)), qPrintable(ratio(f.temps, f.mbpollOnce)),
                qPrintable(number(f.lineRate, 1)), qPrintable(number(f.watch.fromStamps, 1)),
                qPrintable(number(f.watch.fromRunTime, 1)), qPrintable(ratio(f.watch.fromStamps, f.lineRate)),
                qPrintable(number(f.mbpollLoop, 1)), qPrintable(number(f.mbpollBusyMs(), 1)),
                qPrintable(number(f.mbpollBusyRate(), 1)), qPrintable(ratio(f.watch.fromStamps, f.mbpollLoop)));
    std::fflush(stdout);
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
    printHeader();

    bool met = true;
    QStringList verdicts;
    struct SerialLine {
        const char* name;
        QStringList simArgs;
        int latencyMs;
        bool mbpollCanRead;
    };
    const QList<SerialLine> serialLines{
        {"plain", {}, 0, true},
        {"adapter latency 16", {"--adapter-latency", QString::number(kAdapterLatencyMs)}, kAdapterLatencyMs, true},
        {"echo", {"--echo"}, 0, false},
    };
    for (int rate : {9600, 115200}) {
        for (const SerialLine& serialLine : serialLines) {
            SimProcess sim;
            if (!sim.start(dir.path(), rate, kTurnaroundMs, serialLine.simArgs)) {
                std::fprintf(stderr, "trm4821-sim did not start at %d baud (%s)\n", rate, serialLine.name);
                return 1;
            }
            const QStringList line{"-p", sim.link, "-b", QString::number(rate)};
            Figures f;
            f.temps = medianRun(cli, QStringList{"temps"} + line, env, runs);
            f.watch = watchRate(cli, line, polls, env);
            f.lineRate = 1000.0 / (LineFormat{rate}.wireMs(kTenRegisterReadBytes) + kTurnaroundMs + serialLine.latencyMs);
            const QStringList mbpollRead{"-m", "rtu", "-a", "1", "-b", QString::number(rate), "-P", "none",
                                         "-0", "-r", "40", "-c", "10"};
            if (!mbpoll.isEmpty() && serialLine.mbpollCanRead) {
                f.mbpollOnce = medianRun(mbpoll, mbpollRead + QStringList{"-1", sim.link}, env, runs);
                f.mbpollLoop = mbpollLoopRate(mbpoll, mbpollRead + QStringList{"-l", QString::number(kMbpollSleepMs), sim.link});
            }
            printRow(serialLine.name, rate, f);

            if (serialLine.latencyMs != 0 || serialLine.simArgs.contains(QLatin1String("--echo")))
                continue;
            if (rate == 9600) {
                const bool ok = f.watch.fromStamps >= 0.8 * f.lineRate;
                met = met && ok;
                verdicts << QStringLiteral("9600: watch at >= 80 % of the polls per second the line allows: %1 (%2 %)")
                                .arg(ok ? "met" : "MISSED", number(100 * f.watch.fromStamps / f.lineRate, 0));
            } else {
                const bool ok = f.watch.fromStamps > 0 && (f.mbpollLoop < 0 || f.watch.fromStamps >= f.mbpollLoop);
                met = met && ok;
                verdicts << QStringLiteral("115200: watch no slower than mbpoll's loop: %1%2")
                                .arg(ok ? "met" : "MISSED",
                                     f.mbpollLoop < 0 ? QStringLiteral(" (no mbpoll to compare with)") : QString());
            }
        }
    }

    SimProcess remote;
    if (!remote.startOnTcp(kTurnaroundMs, {"--baud", QString::number(kRemoteRate)})) {
        std::fprintf(stderr, "trm4821-sim did not start on TCP\n");
        return 1;
    }
    for (const QString& url : {remote.tcpUrl, remote.rtuTcpUrl}) {
        const bool modbusTcp = url == remote.tcpUrl;
        const QStringList line{"-p", url};
        Figures f;
        f.temps = medianRun(cli, QStringList{"temps"} + line, env, runs);
        f.watch = watchRate(cli, line, polls, env);
        if (!mbpoll.isEmpty() && modbusTcp) {
            const QUrl where(url);
            const QStringList mbpollRead{"-m", "tcp", "-p", QString::number(where.port()), "-a", "1", "-0", "-r", "40", "-c", "10"};
            f.mbpollOnce = medianRun(mbpoll, mbpollRead + QStringList{"-1", where.host()}, env, runs);
            f.mbpollLoop = mbpollLoopRate(mbpoll, mbpollRead + QStringList{"-l", QString::number(kMbpollSleepMs), where.host()});
        }
        printRow(modbusTcp ? "tcp://127.0.0.1" : "rtu+tcp://127.0.0.1", kRemoteRate, f);
        if (!modbusTcp)
            continue;
        const bool pollsOk = f.watch.fromStamps > 0 && (f.mbpollBusyRate() < 0 || f.watch.fromStamps >= f.mbpollBusyRate());
        const bool tempsOk = f.temps > 0 && (f.mbpollOnce < 0 || f.temps <= 1.2 * f.mbpollOnce);
        met = met && pollsOk && tempsOk;
        verdicts << QStringLiteral("Modbus TCP: watch at least mbpoll's loop with its sleep subtracted: %1 (%2 /s against %3 /s)")
                        .arg(pollsOk ? "met" : "MISSED", number(f.watch.fromStamps, 1), number(f.mbpollBusyRate(), 1));
        verdicts << QStringLiteral("Modbus TCP: one temps within 1.2 x one mbpoll -1: %1 (x %2)")
                        .arg(tempsOk ? "met" : "MISSED", ratio(f.temps, f.mbpollOnce));
    }

    std::printf("\nline /s counts the request's bytes too, which the pty hands over at once; over TCP the simulator "
                "paces its replies at %d baud behind its gateway.\n",
                kRemoteRate);
    for (const QString& verdict : verdicts)
        std::printf("%s\n", qPrintable(verdict));
    return met ? 0 : 1;
}
