// SPDX-License-Identifier: GPL-3.0-or-later
// A day of the live view without a line: 86,400 polls a second apart fed into its log and plot,
// then another hour, which the 24-hour history must drop. Prints the time per appended poll at the
// start and at the end, the memory at each stage (flat once the day is full), and what one redraw
// of the plot costs at full history. Run offscreen: QT_QPA_PLATFORM=offscreen trm_bench_liveview

#include "apptestsupport.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "frmmain.h"
#include "liveview.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <cstdio>

using namespace trm;

namespace {

constexpr int kDay = 86400;
constexpr int kHour = 3600;
constexpr int kBatch = 900;

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024 * 1024);
}

// Ten drifting channels; CH4 loses its sensor for a minute every hour.
ModbusReply pollAt(int second)
{
    QByteArray bytes = QByteArray::fromHex("010314");
    for (int channel = 0; channel < 10; ++channel) {
        const bool sensorOpen = channel == 3 && second % kHour < 60;
        const double degrees = 20 + channel * 5 + 3 * std::sin(second / (600.0 + 37 * channel));
        appendWord(bytes, sensorOpen ? quint16(0xF800) : quint16(qint16(std::lround(degrees * 10))));
    }
    return judgeReply(ModbusRequest::readHolding(1, 0x28, 10), withCRC(bytes));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ScratchSettings settings;
    MessageRecorder messages;
    FakeSerialLib serial;
    serial.setOpenablePorts({});
    frmMain window(serial, PortTable());
    window.actionLiveView->trigger();
    auto* view = window.findChild<LiveView*>();
    view->setPaused(true);

    const QDateTime start = QDateTime::currentDateTime();
    std::printf("live view fed %d polls (24 h at 1 s), then %d more\n", kDay, kHour);
    std::printf("%-12s %14s %12s\n", "polls", "us per poll", "RSS MB");
    std::printf("%-12d %14s %12.1f\n", 0, "-", residentMegabytes());
    QElapsedTimer clock;
    double firstBatchUs = 0, lastDayBatchUs = 0, lastBatchUs = 0;
    for (int second = 0; second < kDay + kHour; second += kBatch) {
        clock.start();
        const int end = std::min(second + kBatch, kDay + kHour);
        for (int s = second; s < end; ++s)
            view->addPoll(start.addSecs(s), pollAt(s));
        const double us = clock.nsecsElapsed() / 1e3 / (end - second);
        if (second == 0)
            firstBatchUs = us;
        if (end == kDay)
            lastDayBatchUs = us;
        lastBatchUs = us;
        app.processEvents();
        if (end % (6 * kHour) == 0 || end == kDay + kHour || second == 0)
            std::printf("%-12d %14.1f %12.1f\n", end, us, residentMegabytes());
    }
    std::printf("history kept: %zu polls (dropped %lld)\n", view->log().history().size(),
                static_cast<long long>(view->log().dropped()));

    view->resize(1000, 640);
    view->show();
    app.processEvents();
    QList<double> redraws;
    for (int i = 0; i < 5; ++i) {
        clock.start();
        const QPixmap picture = view->grab();
        redraws << clock.nsecsElapsed() / 1e6;
        Q_UNUSED(picture);
    }
    std::sort(redraws.begin(), redraws.end());
    std::printf("append: %.1f us per poll in the first %d, %.1f at the end of the day, %.1f after it\n",
                firstBatchUs, kBatch, lastDayBatchUs, lastBatchUs);
    std::printf("redraw of the whole view at full history: median %.0f ms\n", redraws.at(2));
    return 0;
}
