// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of `trm4821-cli scan` with its default options, as a user runs it, against trm4821-sim:
//   (a) a lone module at 115200 8O2, the 18th format tried (after six at 9600 and six at 19200, and five
//       at 115200; the pty refuses the even-parity ones, which then cost nothing), answering 3, 19 (a
//       3 ms module behind a 16 ms adapter) and 60 ms after a request: wall time to find it; goal
//       under 3 s each;
//   (b) a sweep of stations 1..247 at 9600 8N1 (--stations 1-247) against a lone module at station 1,
//       answering after 3 ms (goal under 10 s) and 19 ms (goal under 15 s); and what a dead station
//       costs, (sweep - one-probe run) / 246, next to the request's wire time plus the sweep's time-out
//       (wire time of the reply, the measured turnaround x 1.5 and a small margin);
//   (c) for scale: a one-probe run (the module found at the first format), which is mostly start-up,
//       and a line of three modules at 9600 8N1: station 0 garbled, then the sweep.
// Each figure is the median of --runs runs.
// Usage: trm_bench_scan [--runs N]   (default 3)

#include "benchsim.h"
#include "lineformat.h"
#include "modbusmaster.h"
#include "modulescanner.h"
#include "scanplan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace trm;

namespace {

constexpr int kTurnaroundMs = 3;
constexpr int kBehindAdapterMs = 19;
constexpr int kSlowModuleMs = 60;

struct Run {
    bool ok = false;
    double ms = 0;
    QByteArray out;
};

Run runScan(const QString& link, const QStringList& args)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli"),
                  QStringList{"scan", "-p", link} + args);
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, clock.nsecsElapsed() / 1e6,
            process.readAllStandardOutput()};
}

// Median wall time of `runs` scans that each find `expectedRows` modules; -1 when any failed.
double medianScanMs(const QString& link, const QStringList& args, int runs, int expectedRows)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        const Run run = runScan(link, args);
        const int rows = int(run.out.count('\n')) - 1;
        if (!run.ok || rows != expectedRows) {
            std::fprintf(stderr, "scan %s: failed or found %d modules, not %d:\n%s\n", qPrintable(args.join(' ')), rows,
                         expectedRows, run.out.constData());
            return -1;
        }
        times.append(run.ms);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (QByteArray(argv[i]) == "--runs")
            runs = qMax(1, QByteArray(argv[i + 1]).toInt());
    }
    QTemporaryDir dir;

    bool allMet = true;
    const int position = int(scanFormats(scanRates(), scanCharacterFormats())
                                 .indexOf(LineFormat{115200, DataBits::Eight, Parity::Odd, StopBits::Two})) + 1;
    for (int turnaround : {kTurnaroundMs, kBehindAdapterMs, kSlowModuleMs}) {
        const QString folder = dir.path() + QStringLiteral("/lone%1").arg(turnaround);
        SimProcess lone;
        if (!QDir().mkpath(folder) || !lone.start(folder, 115200, turnaround, {"--parity", "odd", "--stop", "2"})) {
            std::fprintf(stderr, "trm4821-sim did not start\n");
            return 1;
        }
        const double loneMs = medianScanMs(lone.link, {}, runs, 1);
        const bool met = loneMs >= 0 && loneMs < 3000;
        allMet = allMet && met;
        std::printf("(a) lone module at 115200 8O2 (format %d in the order), turnaround %d ms: found in %.0f ms   "
                    "goal < 3000 ms: %s\n",
                    position, turnaround, loneMs, met ? "met" : "NOT met");
    }

    const QStringList at9600{"--bauds", "9600", "--formats", "8N1"};
    const LineFormat format{9600, DataBits::Eight, Parity::None, StopBits::One};
    const ModbusRequest probe = identityProbe(1);
    const double requestWireMs = format.wireMs(int(probe.frame.size()));
    for (int turnaround : {kTurnaroundMs, kBehindAdapterMs}) {
        const QString folder = dir.path() + QStringLiteral("/sweep%1").arg(turnaround);
        SimProcess slow;
        if (!QDir().mkpath(folder) || !slow.start(folder, 9600, turnaround)) {
            std::fprintf(stderr, "trm4821-sim did not start\n");
            return 1;
        }
        const double oneProbeMs = medianScanMs(slow.link, at9600, runs, 1);
        const double sweepMs = medianScanMs(slow.link, at9600 + QStringList{"--stations", "1-247"}, runs, 1);
        const double goalMs = turnaround == kTurnaroundMs ? 10000 : 15000;
        const bool met = sweepMs >= 0 && sweepMs < goalMs;
        allMet = allMet && met;
        // The sweep waits as long as the measured turnaround calls for, which the pty's scheduling blurs
        // a little; the module's own turnaround stands in for it here.
        const int timeoutMs = ModuleScanner::sweepTimeoutMs(format, probe, turnaround, 0);
        const double perDeadMs = (sweepMs - oneProbeMs) / 246;
        std::printf("(b) sweep of stations 1..247 at 9600 8N1, turnaround %d ms: %.0f ms   goal < %.0f ms: %s\n",
                    turnaround, sweepMs, goalMs, met ? "met" : "NOT met");
        std::printf("    a dead station costs %.1f ms; request wire %.1f ms + time-out about %d ms (reply wire %.1f ms + "
                    "turnaround x 1.5 + %d ms) = %.1f ms; ratio %.2f\n",
                    perDeadMs, requestWireMs, timeoutMs, format.wireMs(probe.expectedReplySize()), kSweepMarginMs,
                    requestWireMs + timeoutMs, perDeadMs / (requestWireMs + timeoutMs));
        if (turnaround == kTurnaroundMs)
            std::printf("(c) one probe, found at once (mostly start-up): %.0f ms\n", oneProbeMs);
    }

    // Beside the 9600 module above, so in a folder of its own.
    SimProcess line;
    const QString lineDir = dir.path() + QStringLiteral("/line");
    if (!QDir().mkpath(lineDir) || !line.start(lineDir, 9600, kTurnaroundMs, {"--also-station", "3", "--also-station", "200"})) {
        std::fprintf(stderr, "trm4821-sim did not start\n");
        return 1;
    }
    const double collisionMs = medianScanMs(line.link, {}, runs, 3);
    std::printf("    three modules at 9600 8N1 (garbled at station 0, then the sweep): all found in %.0f ms\n", collisionMs);
    return allMet && collisionMs >= 0 ? 0 : 1;
}
