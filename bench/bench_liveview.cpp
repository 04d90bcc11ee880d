// SPDX-License-Identifier: GPL-3.0-or-later
// A week of the live view without a line: polls a second apart fed into its history and plot, with
// the history set to seven days, then six hours more, which it must drop. Then a log of a million
// rows opened into the view. Run under a display as the view would be, e.g.
//   xvfb-run -a build/bin/trm_bench_liveview
// Prints, one per line on standard output:
//   rss_start_mb       resident memory with the view open and empty
//   rss_day_mb         after a day of polls
//   rss_week_mb        after the week and the six hours beyond it
//   append_us_day      time per poll fed in the first hour
//   append_us_after_full  the same once the week is full and old polls go
// (the median of batches of 100 polls: the steady cost; the mean and the worst batch go to standard
// error)
//   redraw_ms_day      median time to redraw the whole view from the store, following a day
//   redraw_ms_week     the same at a week
//   open_csv_1m_rows_ms  time to open a 1,000,000-row log and show it
// and on standard error how it went along.

#include "apptestsupport.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "frmmain.h"
#include "liveview.h"
#include "readings.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

using namespace trm;

namespace {

constexpr int kHour = 3600;
constexpr int kDay = 24 * kHour;
constexpr int kWeek = 7 * kDay;
constexpr int kAfterFull = 6 * kHour;
constexpr int kBatch = 100;
constexpr int kLogRows = 1'000'000;
constexpr int kRedraws = 15;

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// A cheap, fixed scatter: the same run gives the same numbers.
quint32 scatter(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Ten drifting channels with a tenth of noise; CH4 loses its sensor for a minute every hour.
QList<quint16> registersAt(int second)
{
    QList<quint16> registers;
    for (int channel = 0; channel < 10; ++channel) {
        const bool sensorOpen = channel == 3 && second % kHour < 60;
        const double degrees = 20 + channel * 5 + 3 * std::sin(second / (600.0 + 37 * channel));
        const int noise = int(scatter(quint32(second * 10 + channel)) % 3) - 1;
        registers << (sensorOpen ? quint16(0xF800) : quint16(qint16(std::lround(degrees * 10) + noise)));
    }
    return registers;
}

ModbusReply replyAt(int second)
{
    QByteArray bytes = QByteArray::fromHex("010314");
    for (quint16 r : registersAt(second))
        appendWord(bytes, r);
    return judgeReply(ModbusRequest::readHolding(1, 0x28, 10), withCRC(bytes));
}

// A poll timer is a few milliseconds late now and then.
QDateTime pollTime(const QDateTime& start, int second)
{
    return start.addMSecs(qint64(second) * 1000 + scatter(quint32(second)) % 20);
}

struct AppendCost {
    double meanUs = 0;   // per poll over the whole stretch
    double medianUs = 0; // per poll in the median batch: the steady cost, whatever else the machine does
    double worstUs = 0;  // per poll in the worst batch
};

// Feeds [from, to) a batch at a time, letting the view redraw between batches as the event loop
// would between polls; only addPoll() is timed.
AppendCost feed(QApplication& app, LiveView& view, const QDateTime& start, int from, int to)
{
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    QList<double> batches;
    QList<std::pair<QDateTime, ModbusReply>> batch;
    for (int second = from; second < to; second += kBatch) {
        const int end = std::min(second + kBatch, to);
        batch.clear();
        for (int s = second; s < end; ++s)
            batch.append({pollTime(start, s), replyAt(s)});
        clock.start();
        for (const auto& [at, reply] : batch)
            view.addPoll(at, reply);
        const qint64 spent = clock.nsecsElapsed();
        nanoseconds += spent;
        batches << spent / 1e3 / (end - second);
        app.processEvents();
        if (end % (12 * kHour) == 0) {
            const struct mallinfo2 heap = mallinfo2();
            std::fprintf(stderr, "  %7d polls  RSS %5.1f MB  store %4.1f MB  heap %4.1f of %4.1f MB\n", end,
                         residentMegabytes(), double(view.log().samples().packedBytes()) / (1024 * 1024),
                         double(heap.uordblks) / (1024 * 1024), double(heap.arena) / (1024 * 1024));
        }
    }
    AppendCost cost;
    cost.meanUs = nanoseconds / 1e3 / (to - from);
    std::sort(batches.begin(), batches.end());
    cost.medianUs = batches.at(batches.size() / 2);
    cost.worstUs = batches.last();
    return cost;
}

// The time this thread ran, which other processes on the machine do not stretch.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Each time: the plot reduced from the store again and the whole window painted, into one picture
// kept for all of them as a window keeps its backing store.
double medianRedrawMs(QApplication& app, LiveView& view)
{
    QList<double> times, cpuTimes;
    QElapsedTimer clock;
    QPixmap picture(view.size());
    for (int i = 0; i < kRedraws; ++i) {
        app.processEvents();
        const double cpuStart = threadCpuMs();
        clock.start();
        view.redrawNow();
        const double reduced = clock.nsecsElapsed() / 1e6;
        view.render(&picture);
        times << clock.nsecsElapsed() / 1e6;
        cpuTimes << threadCpuMs() - cpuStart;
        std::fprintf(stderr, "    redraw %.1f ms, of which %.1f ms from the store to the series\n", times.last(), reduced);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::fprintf(stderr, "  redraws: fastest %.1f ms, median %.1f ms, slowest %.1f ms; median processor time %.1f ms\n",
                 times.first(), times.at(kRedraws / 2), times.last(), cpuTimes.at(kRedraws / 2));
    return times.at(kRedraws / 2);
}

int pointsDrawn(LiveView& view)
{
    int points = 0;
    for (int channel = 0; channel < 10; ++channel) {
        for (QLineSeries* line : view.channelSegments(channel))
            points += int(line->count());
    }
    return points;
}

bool writeLog(const QString& path, const QDateTime& start)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
    for (int row = 0; row < kLogRows; ++row) {
        text += (temperatureCsvRow(pollTime(start, row), registersAt(row)) + QLatin1Char('\n')).toUtf8();
        if (text.size() > (1 << 20)) {
            file.write(text);
            text.clear();
        }
    }
    return file.write(text) == text.size() && file.flush();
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
    view->setKeepMs(LiveView::kKeepChoicesMs.back());
    view->resize(1000, 640);
    app.processEvents();
    const double rssStart = residentMegabytes();

    const QDateTime start = QDateTime::currentDateTime();
    std::fprintf(stderr, "live view fed %d polls (7 days at 1 s), then %d more\n", kWeek, kAfterFull);
    const AppendCost firstHour = feed(app, *view, start, 0, kHour);
    feed(app, *view, start, kHour, kDay);
    const double rssDay = residentMegabytes();
    const double redrawDay = medianRedrawMs(app, *view);
    std::fprintf(stderr, "  a day drawn with %d points of line\n", pointsDrawn(*view));
    feed(app, *view, start, kDay, kWeek);
    const AppendCost afterFull = feed(app, *view, start, kWeek, kWeek + kAfterFull);
    const double rssWeek = residentMegabytes();
    std::fprintf(stderr, "  history: %lld polls held, %lld dropped, %.1f MB packed\n",
                 static_cast<long long>(view->log().samples().size()),
                 static_cast<long long>(view->log().samples().firstIndex()),
                 double(view->log().samples().packedBytes()) / (1024 * 1024));
    std::fprintf(stderr, "  append, us per poll: first hour median %.2f mean %.2f worst %.2f; after full median %.2f mean %.2f worst %.2f\n",
                 firstHour.medianUs, firstHour.meanUs, firstHour.worstUs, afterFull.medianUs, afterFull.meanUs,
                 afterFull.worstUs);
    const double redrawWeek = medianRedrawMs(app, *view);
    std::fprintf(stderr, "  a week drawn with %d points of line\n", pointsDrawn(*view));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burn-in.csv"));
    if (!writeLog(path, start)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    const bool opened = view->openLog(path);
    QPixmap picture(view->size());
    view->render(&picture);
    const double openMs = clock.nsecsElapsed() / 1e6;
    if (!opened || view->shownSamples().size() != kLogRows) {
        std::fprintf(stderr, "the log did not open whole: %s\n",
                     qPrintable(messages.texts().join(QLatin1Char('\n'))));
        return 1;
    }

    std::printf("rss_start_mb %.1f\n", rssStart);
    std::printf("rss_day_mb %.1f\n", rssDay);
    std::printf("rss_week_mb %.1f\n", rssWeek);
    std::printf("append_us_day %.2f\n", firstHour.medianUs);
    std::printf("append_us_after_full %.2f\n", afterFull.medianUs);
    std::printf("redraw_ms_day %.1f\n", redrawDay);
    std::printf("redraw_ms_week %.1f\n", redrawWeek);
    std::printf("open_csv_1m_rows_ms %.0f\n", openMs);
    return 0;
}
