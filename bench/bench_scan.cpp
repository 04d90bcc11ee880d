// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of `trm4821-cli scan` as a user runs it, against trm4821-sim (turnaround 3 ms):
//   (a) a lone module at 115200 8O2, the 18th format tried (after six at 9600 and six at 19200, and five
//       at 115200; the pty refuses the even-parity ones, which then cost nothing): wall time to find it;
//       goal under 3 s;
//   (b) a sweep of stations 1..247 at 9600 8N1 (--stations 1-247) against a lone module at station 1:
//       wall time, goal under 10 s; and what a dead station costs, (sweep - one-probe run) / 246, next to
//       the request's wire time plus the probe's time-out (wire time of the reply plus the margin);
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

    SimProcess fast;
    if (!fast.start(dir.path(), 115200, kTurnaroundMs, {"--parity", "odd", "--stop", "2"})) {
        std::fprintf(stderr, "trm4821-sim did not start\n");
        return 1;
    }
    const double loneMs = medianScanMs(fast.link, {}, runs, 1);
    const int position = int(scanFormats(scanRates(), scanCharacterFormats()).indexOf(LineFormat{115200, DataBits::Eight, Parity::Odd, StopBits::Two})) + 1;
    std::printf("(a) lone module at 115200 8O2 (format %d in the order): found in %.0f ms   goal < 3000 ms: %s\n",
                position, loneMs, loneMs >= 0 && loneMs < 3000 ? "met" : "NOT met");

    SimProcess slow;
    if (!slow.start(dir.path(), 9600, kTurnaroundMs)) {
        std::fprintf(stderr, "trm4821-sim did not start\n");
        return 1;
    }
    const QStringList at9600{"--bauds", "9600", "--formats", "8N1"};
    const double oneProbeMs = medianScanMs(slow.link, at9600, runs, 1);
    const double sweepMs = medianScanMs(slow.link, at9600 + QStringList{"--stations", "1-247"}, runs, 1);
    const LineFormat format{9600, DataBits::Eight, Parity::None, StopBits::One};
    const ModbusRequest probe = identityProbe(1);
    const double requestWireMs = format.wireMs(int(probe.frame.size()));
    const int timeoutMs = ModuleScanner::probeTimeoutMs(format, probe, kDefaultScanMarginMs);
    const double perDeadMs = (sweepMs - oneProbeMs) / 246;
    std::printf("(b) sweep of stations 1..247 at 9600 8N1: %.0f ms   goal < 10000 ms: %s\n", sweepMs,
                sweepMs >= 0 && sweepMs < 10000 ? "met" : "NOT met");
    std::printf("    a dead station costs %.1f ms; request wire %.1f ms + time-out %d ms (reply wire %.1f ms + margin %d ms)"
                " = %.1f ms; ratio %.2f\n",
                perDeadMs, requestWireMs, timeoutMs, format.wireMs(probe.expectedReplySize()), kDefaultScanMarginMs,
                requestWireMs + timeoutMs, perDeadMs / (requestWireMs + timeoutMs));
    std::printf("(c) one probe, found at once (mostly start-up): %.0f ms\n", oneProbeMs);

    // Beside the 9600 module above, so in a folder of its own.
    SimProcess line;
    const QString lineDir = dir.path() + QStringLiteral("/line");
    if (!QDir().mkpath(lineDir) || !line.start(lineDir, 9600, kTurnaroundMs, {"--also-station", "3", "--also-station", "200"})) {
        std::fprintf(stderr, "trm4821-sim did not start\n");
        return 1;
    }
    const double collisionMs = medianScanMs(line.link, {}, runs, 3);
    std::printf("    three modules at 9600 8N1 (garbled at station 0, then the sweep): all found in %.0f ms\n", collisionMs);
    return loneMs >= 0 && sweepMs >= 0 && collisionMs >= 0 ? 0 : 1;
}
