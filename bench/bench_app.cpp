// SPDX-License-Identifier: GPL-3.0-or-later
// Costs of the application shell:
//  - monitor appends: 100,000 lines; the last 1,000 appends must cost about what the first 1,000 did;
//  - start-up: process start to the main window shown, in demo mode (includes the splash's 1.5 s).
// Usage: trm_bench_app [--screenshot DIR]   (DIR: also save pictures of both windows)

#include "fakeseriallib.h"
#include "frmmain.h"
#include "frmsplash.h"
#include "monitorbox.h"
#include "messagebox.h"
#include "porttable.h"
#include "settingsstore.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// Measures the application shell, with the mode chosen by the command line. With --screenshot and
// a directory after it, only pictures of the main and splash windows are saved. Otherwise it times
// monitor appends in batches, then the launch of the trm4821 program. The monitor bench compares
// the first and last 1,000 of 100,000 appends, then one more batch past the line bound. Start-up
// launches the program three times and reports the median of its own printed figure and the median
// of the wall time measured here.
constexpr int kLines = 100000;
// 100,000 / 1,000 gives 100 batches, and every batch is full because kLines divides evenly.
constexpr int kBatch = 1000;

void benchMonitor()
{
    MonitorBox box;
    box.resize(670, 107);
    box.show();
    QApplication::processEvents();

    const QString line = QStringLiteral("01 03 02 00 FA 38 07");
    QElapsedTimer clock;
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    for (int batch = 0; batch < kLines / kBatch; ++batch) {
        clock.start();
        for (int i = 0; i < kBatch; ++i)
            box.addText(line);
        // The events are processed inside the timed span, so the layout and painting that the
        // appends trigger count toward the batch.
        QApplication::processEvents();
        const qint64 ns = clock.nsecsElapsed();
        // firstNs is set once, while lastNs is overwritten on every batch, so it ends holding
        // batch 99.
        if (batch == 0)
            firstNs = ns;
        lastNs = ns;
        // With TRM_BENCH_TRACE set, batches 0, 10, …, 90 are printed.
        if (qEnvironmentVariableIsSet("TRM_BENCH_TRACE") && batch % 10 == 0)
            std::printf("  batch %d: %.1f us/append\n", batch, ns / 1000.0 / kBatch);
    }
    std::printf("monitor: %d appends; first %d: %.1f us/append; last %d: %.1f us/append; ratio last/first %.2f; "
                "lines kept %d\n",
                kLines, kBatch, firstNs / 1000.0 / kBatch, kBatch, lastNs / 1000.0 / kBatch,
                double(lastNs) / double(firstNs), box.blockCount());

    // Past the bound every append also drops the oldest line.
    clock.start();
    for (int i = 0; i < kBatch; ++i)
        box.addText(line);
    QApplication::processEvents();
    std::printf("monitor at its bound: next %d: %.1f us/append; lines kept %d\n", kBatch,
                clock.nsecsElapsed() / 1000.0 / kBatch, box.blockCount());
}

void benchStartup()
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("trm4821"));
    QList<qint64> inside;
    QList<qint64> outside;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(program, {QStringLiteral("--virtual-module"), QStringLiteral("--benchmark-startup")});
        // The limit is 30 s. On a timeout the child is killed and the bench stops without printing
        // any start-up figures.
        if (!process.waitForFinished(30000)) {
            std::printf("start-up: %s did not finish\n", qPrintable(program));
            process.kill();
            return;
        }
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Only the first "shown after N ms" in the child's standard output is used.
        const auto m = QRegularExpression(QStringLiteral("shown after (\\d+) ms")).match(out);
        if (!m.hasMatch()) {
            std::printf("start-up: no figure in the output: %s\n", qPrintable(out));
            return;
        }
        inside << m.captured(1).toLongLong();
        outside << clock.elapsed();
    }
    // With three runs, index 1 after sorting is the median. The two lists are sorted separately,
    // so the two medians may come from different runs.
    std::sort(inside.begin(), inside.end());
    std::sort(outside.begin(), outside.end());
    std::printf("start-up (demo mode, median of 3): main window shown %lld ms after main(); "
                "process run to exit %lld ms; of which the splash waits 1500 ms by design\n",
                inside.at(1), outside.at(1));
}

void screenshots(const QString& dir)
{
    QTemporaryDir settingsDir;
    // Settings go to a file in a temporary directory that is removed when this function returns.
    setSettingsStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    // Messages are swallowed, so no dialog can wait for input while the pictures are taken.
    setMessageHandler([](QWidget*, const QString&, const QString&, MessageIcon) {});
    FakeSerialLib lib;
    // Port 97 is both openable here and assigned a path in the table below.
    lib.setOpenablePorts({3, 97});
    PortTable ports;
    ports.assign(97, QStringLiteral("/nonexistent"), QStringLiteral("virtual module"));
    frmMain window(lib, ports);
    window.show();
    window.ComboPort->setCurrentIndex(1);
    window.Combt->setCurrentIndex(5);
    window.cmdOpenPort->click();
    window.SendCommand(QStringLiteral("01 03 00 28 00 01"));
    window.AddMonitorText(QStringLiteral("接收: \r\n01 03 02 00 FA 38 07"));
    QApplication::processEvents();
    window.grab().save(QDir(dir).filePath(QStringLiteral("frmmain.png")));

    frmSplash splash;
    splash.show();
    QApplication::processEvents();
    splash.grab().save(QDir(dir).filePath(QStringLiteral("frmsplash.png")));
    splash.Timer1->stop();
    std::printf("pictures saved in %s\n", qPrintable(dir));
}

}

int main(int argc, char** argv)
{
    // With neither a display nor a platform chosen, Qt is told to run offscreen, so the bench
    // works without a screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // indexOf gives -1 when the flag is absent. Requiring shot > 0 also rules out index 0, the
    // program name, and a directory must follow the flag.
    const int shot = int(args.indexOf(QStringLiteral("--screenshot")));
    if (shot > 0 && shot + 1 < args.size()) {
        screenshots(args.at(shot + 1));
        return 0;
    }
    benchMonitor();
    benchStartup();
    return 0;
}
