// SPDX-License-Identifier: GPL-3.0-or-later
// What the plot draws of a channel: each column's first, lowest, highest and last value, nothing
// that is not a poll, a few points a column, and breaks where the gaps can be seen.

#include "columnreduction.h"

#include <QRandomGenerator>
#include <QTest>
#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace trm;

namespace {

// Timestamps are in milliseconds since the epoch; columns start at multiples of the column width,
// as naiveColumns assumes by flooring each poll's time by it.
constexpr qint64 kStart = 1'780'000'000'020; // not on a column's edge

// One poll of the fake history: its time in milliseconds and what CH1 reported then.
struct Poll {
    qint64 at;
    Reading reading;
};

// The channel under test is CH1; the others keep it company.
void fill(SampleStore& store, const std::vector<Poll>& polls)
{
    // Every poll writes ten registers holding 123, with CH1's own reading in register 0. A
    // negative tenths value wraps through quint16, so -50 is stored as 65486. A sensor error
    // stores the store's error code instead. A NoAnswer poll passes 0 rather than 10 as the last
    // argument of append.
    for (const Poll& p : polls) {
        std::array<quint16, 10> registers;
        registers.fill(123);
        registers[0] = p.reading.state == ReadingState::SensorError ? SampleStore::kSensorErrorRaw : quint16(p.reading.tenths);
        store.append(p.at, registers.data(), p.reading.state == ReadingState::NoAnswer ? 0 : 10);
    }
}

using Shape = std::function<Reading(int index, QRandomGenerator& random)>;

// A plain reading in tenths of a degree: value(200) plots at 20.0 through pointOf.
Reading value(int tenths)
{
    return {ReadingState::Value, qint16(tenths)};
}

// The generator is seeded with a fixed 22, so each run and each row sees the same noise. Poll i
// lies at kStart + i * everyMs.
std::vector<Poll> polls(const Shape& shape, int count, qint64 everyMs)
{
    QRandomGenerator random(22);
    std::vector<Poll> out;
    for (int i = 0; i < count; ++i)
        out.push_back({kStart + i * everyMs, shape(i, random)});
    return out;
}

// The columns as the plot should see them, poll by poll: consecutive polls on the same multiple
// of the column width, over the range and the poll either side of it.
std::vector<std::pair<size_t, size_t>> naiveColumns(const std::vector<Poll>& polls, qint64 from, qint64 to, qint64 columnMs)
{
    // The range also takes in the last poll before from. For polls every 1000 ms and from = kStart
    // + 1'234'567, first stops at index 1234, because poll 1235 at kStart + 1'235'000 is not
    // before from. end includes the first poll after to; when no poll lies past to, end stays at
    // the end of the list.
    size_t first = 0, end = polls.size();
    while (first + 1 < polls.size() && polls[first + 1].at < from)
        ++first;
    for (size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].at > to) {
            end = i + 1;
            break;
        }
    }
    std::vector<std::pair<size_t, size_t>> columns;
    for (size_t i = first; i < end;) {
        size_t j = i + 1;
        // Two polls share a column when their times floor to the same multiple of columnMs.
        while (j < end && std::floor(double(polls[j].at) / columnMs) == std::floor(double(polls[i].at) / columnMs))
            ++j;
        // Each column is a half-open pair of poll indices [first, end).
        columns.push_back({i, j});
        i = j;
    }
    return columns;
}

// A poll as the trace draws it: x in milliseconds, y in degrees (tenths / 10).
QPointF pointOf(const Poll& p)
{
    return QPointF(double(p.at), p.reading.tenths / 10.0);
}

// Times are shown relative to kStart, so a failure names a small offset rather than an epoch
// timestamp.
QString pointText(const QPointF& p)
{
    return QStringLiteral("(%1 ms, %2)").arg(qint64(p.x()) - kStart).arg(p.y());
}

} // namespace

class tst_ColumnReduction : public QObject {
    Q_OBJECT

private slots:
    void eachColumnKeepsItsExtremes_data();
    void eachColumnKeepsItsExtremes();
    void columnWidths_data();
    void columnWidths();
    void pointsOnOnePixelDrawOnce_data();
    void pointsOnOnePixelDrawOnce();
};

void tst_ColumnReduction::eachColumnKeepsItsExtremes_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("everyMs");
    QTest::addColumn<qint64>("fromMs"); // after the first poll
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<qint64>("columnMs");

    // A drift of one tenth every 40 polls plus noise from -3 to +3 tenths; bounded's upper bound
    // is exclusive.
    const Shape noisy = [](int i, QRandomGenerator& r) { return value(200 + i / 40 + r.bounded(-3, 4)); };
    // Two hours of one-second polls on minute columns: 120 columns of 60 polls each.
    QTest::newRow("noisy drift, a minute a column") << noisy << 7200 << qint64(1000) << qint64(0) << qint64(7200'000) << qint64(60'000);
    // 9000 s of history in 2000 s columns: a handful of very full columns.
    QTest::newRow("noisy drift, a block a column") << noisy << 9000 << qint64(1000) << qint64(0) << qint64(9000'000) << qint64(2'000'000);
    // Six hundred seconds from 1234.567 s into the history, in 6 s columns. Both end columns hold
    // the neighbouring polls outside the range.
    QTest::newRow("a range inside the history") << noisy << 7200 << qint64(1000) << qint64(1234'567) << qint64(600'000) << qint64(6'000);
    // With 100 ms columns and 1 s polls, each column holds at most one poll, so every value must
    // be drawn and errors recur every seventh poll.
    QTest::newRow("columns narrower than the polls")
        << Shape([](int i, QRandomGenerator& r) {
               return i % 7 == 3 ? Reading{ReadingState::SensorError, 0} : value(r.bounded(-50, 50));
           })
        << 400 << qint64(1000) << qint64(0) << qint64(400'000) << qint64(100);
    // A lone error leaves two seconds between values: within two columns of 1.5 s, joined; beyond
    // two columns of 0.8 s, broken.
    const Shape loneErrors = [](int i, QRandomGenerator& r) {
        return i % 5 == 2 ? Reading{ReadingState::SensorError, 0} : value(r.bounded(-50, 50));
    };
    QTest::newRow("lone errors, columns of 1.5 polls") << loneErrors << 400 << qint64(1000) << qint64(0) << qint64(400'000) << qint64(1500);
    QTest::newRow("lone errors, columns of 0.8 polls") << loneErrors << 400 << qint64(1000) << qint64(0) << qint64(400'000) << qint64(800);
    QTest::newRow("sensor errors for minutes at a time")
        << Shape([](int i, QRandomGenerator& r) {
               // The sensor reports errors for 300 polls out of every 900, so whole runs of 30 s
               // columns have no value.
               return (i / 300) % 3 == 1 ? Reading{ReadingState::SensorError, 0} : value(250 + r.bounded(-20, 20));
           })
        << 6000 << qint64(1000) << qint64(0) << qint64(6000'000) << qint64(30'000);
    QTest::newRow("a sensor error every few polls")
        << Shape([](int, QRandomGenerator& r) {
               // About one poll in four is an error, placed at random, so errors fall both alone
               // and in runs.
               return r.bounded(4) == 0 ? Reading{ReadingState::SensorError, 0} : value(250 + r.bounded(-20, 20));
           })
        << 6000 << qint64(1000) << qint64(0) << qint64(6000'000) << qint64(20'000);
    QTest::newRow("missed polls and errors, some columns empty")
        << Shape([](int i, QRandomGenerator& r) {
               // The kind changes every 25 polls (875 ms at 35 ms a poll), so a stretch of default
               // readings or errors covers several 200 ms columns and leaves some columns without
               // a value.
               const int kind = (i / 25) % 5;
               return kind == 1 ? Reading{} : kind == 3 ? Reading{ReadingState::SensorError, 0} : value(r.bounded(-2000, 2000));
           })
        << 5000 << qint64(35) << qint64(0) << qint64(175'000) << qint64(200);
}

// Against the polls one by one: every column's first, lowest, highest and last value is drawn at
// its own time; nothing else is; and a line runs across polls without a value only where they are
// too narrow to see.
void tst_ColumnReduction::eachColumnKeepsItsExtremes()
{
    QFETCH(Shape, shape);
    QFETCH(int, count);
    QFETCH(qint64, everyMs);
    QFETCH(qint64, fromMs);
    QFETCH(qint64, spanMs);
    QFETCH(qint64, columnMs);

    const std::vector<Poll> all = polls(shape, count, everyMs);
    SampleStore store;
    fill(store, all);
    const qint64 from = kStart + fromMs, to = from + spanMs;
    // As the next checks show, the bounds are store indices: one per column at its first poll,
    // plus one more entry that is not compared.
    const QList<qint64> bounds = columnBounds(store, from, to, columnMs);
    // Channel index 0 is CH1, the register fill writes.
    const ChannelTrace trace = traceChannel(store, 0, bounds, columnMs);

    const auto columns = naiveColumns(all, from, to, columnMs);
    // The column count and each column's first poll must agree with the poll-by-poll reckoning.
    QCOMPARE(bounds.size(), qsizetype(columns.size() + 1));
    for (size_t c = 0; c < columns.size(); ++c)
        QCOMPARE(bounds.at(qsizetype(c)), qint64(columns[c].first));

    // Where each drawn point is: its piece, and the poll it shows.
    std::map<qint64, std::pair<qsizetype, QPointF>> drawn;
    // drawn is keyed by whole milliseconds, so an insert that fails means a poll was drawn twice.
    for (qsizetype p = 0; p < trace.pieces.size(); ++p) {
        QVERIFY(!trace.pieces.at(p).isEmpty());
        for (const QPointF& point : trace.pieces.at(p))
            QVERIFY2(drawn.insert({qint64(point.x()), {p, point}}).second, qPrintable(pointText(point)));
    }
    std::map<qint64, size_t> pollAt;
    for (size_t i = 0; i < all.size(); ++i)
        pollAt[all[i].at] = i;
    // Starting at -1 lets piece 0 pass. The pieces must then follow one another in time, with no
    // piece number going back.
    qint64 previous = -1;
    for (const auto& [at, where] : drawn) {
        // A drawn point must sit exactly on a poll that holds a value, with that poll's
        // temperature.
        QVERIFY2(pollAt.count(at) && all[pollAt[at]].reading.state == ReadingState::Value
                     && pointOf(all[pollAt[at]]) == where.second,
                 qPrintable(pointText(where.second) + QStringLiteral(" is no poll")));
        QVERIFY2(where.first >= previous, "pieces out of time order");
        previous = where.first;
    }

    // One error mark is expected for each column holding a sensor error, at its first error, in
    // column order.
    qsizetype marks = 0;
    for (const auto& [first, end] : columns) {
        std::optional<size_t> firstValue, lastValue, low, high, firstError;
        for (size_t i = first; i < end; ++i) {
            const Reading r = all[i].reading;
            if (r.state == ReadingState::SensorError && !firstError)
                firstError = i;
            if (r.state != ReadingState::Value)
                continue;
            if (!firstValue)
                firstValue = i;
            lastValue = i;
            // The strict comparisons keep the earliest poll among equal lows and highs. Whichever
            // is kept, it must be drawn.
            if (!low || r.tenths < all[*low].reading.tenths)
                low = i;
            if (!high || r.tenths > all[*high].reading.tenths)
                high = i;
        }
        // First, low, high and last may coincide, so four is an upper bound, not an exact count.
        qsizetype inColumn = 0;
        for (size_t i = first; i < end; ++i)
            inColumn += drawn.count(all[i].at);
        QVERIFY2(inColumn <= 4, qPrintable(QStringLiteral("%1 points in one column").arg(inColumn)));
        for (std::optional<size_t> wanted : {firstValue, low, high, lastValue}) {
            if (wanted)
                QVERIFY2(drawn.count(all[*wanted].at), qPrintable(pointText(pointOf(all[*wanted])) + QStringLiteral(" missing")));
        }
        if (firstError) {
            const qint64 at = all[*firstError].at;
            QVERIFY2(marks < trace.errorMarks.size() && trace.errorMarks.at(marks).x() == double(at),
                     qPrintable(QStringLiteral("no mark at the sensor error at %1 ms").arg(at - kStart)));
            // At the height of the line where it stops.
            const auto before = drawn.lower_bound(at);
            if (before != drawn.begin())
                QCOMPARE(trace.errorMarks.at(marks).y(), std::prev(before)->second.second.y());
            ++marks;
        }
    }
    // Marks beyond those the columns call for fail here.
    QCOMPARE(trace.errorMarks.size(), marks);

    // Between two points drawn next to each other: joined unless polls without a value lie between
    // them over more than two columns.
    auto drawnPolls = drawn.begin();
    for (auto next = std::next(drawnPolls); next != drawn.end(); drawnPolls = next++) {
        const size_t a = pollAt[drawnPolls->first], b = pollAt[next->first];
        bool gap = false;
        // Only polls strictly between the two drawn points count as a gap.
        for (size_t i = a + 1; i < b; ++i)
            gap = gap || all[i].reading.state != ReadingState::Value;
        // With lone errors at one-second polls, the values on either side of an error are 2000 ms
        // apart. With 1500 ms columns, 2000 ≤ 3000, so they join; with 800 ms columns, 2000 >
        // 1600, so they break.
        const bool wide = gap && all[b].at - all[a].at > 2 * columnMs;
        // A break is shown by the two points lying in different pieces.
        const bool broken = drawnPolls->second.first != next->second.first;
        QVERIFY2(broken == wide, qPrintable(QStringLiteral("between %1 and %2: %3")
                                                .arg(pointText(drawnPolls->second.second), pointText(next->second.second),
                                                     broken ? QStringLiteral("broken") : QStringLiteral("joined"))));
    }
}

// The rows fix the width as at least span / pixels, raised to the next width on a fixed ladder.
// 5000 ms on 1000 pixels is 5 a pixel and gives 6. A day on 760 pixels, about 113,684 ms a pixel,
// gives 131,072.
void tst_ColumnReduction::columnWidths_data()
{
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<qint64>("columnMs");
    QTest::newRow("a millisecond a pixel") << qint64(1000) << 1000 << qint64(1);
    // A zero span still yields a width of one millisecond, not zero.
    QTest::newRow("nothing to show") << qint64(0) << 800 << qint64(1);
    QTest::newRow("five a pixel: the next width up") << qint64(5000) << 1000 << qint64(6);
    QTest::newRow("a day on 760 pixels") << qint64(86'400'000) << 760 << qint64(131'072);
    QTest::newRow("a week on 760 pixels") << qint64(604'800'000) << 760 << qint64(1'048'576);
    // 98,304 and 131,072 are neighbouring widths, so one millisecond over the lower one moves up
    // to the next.
    QTest::newRow("just over a width") << qint64(98'305) << 1 << qint64(131'072);
    QTest::newRow("exactly a width") << qint64(98'304) << 1 << qint64(98'304);
}

void tst_ColumnReduction::columnWidths()
{
    QFETCH(qint64, spanMs);
    QFETCH(int, pixels);
    QFETCH(qint64, columnMs);
    QCOMPARE(columnWidthMs(spanMs, pixels), columnMs);
}

using Pixel = std::pair<qint64, qint64>;

void tst_ColumnReduction::pointsOnOnePixelDrawOnce_data()
{
    QTest::addColumn<QList<QPointF>>("piece");
    QTest::addColumn<QList<QPointF>>("kept");
    // A pixel is 10 ms wide and a tenth of a degree high.
    const QList<QPointF> apart = {{0, 20.0}, {10, 20.1}, {20, 20.2}, {30, 20.1}};
    QTest::newRow("a pixel apart: all stay") << apart << apart;
    // On the 10 ms by 0.1° grid, (2, 20.02) and (4, 19.98) round to pixel (0, 200), like (0,
    // 20.0), and are dropped. (12, 20.03) rounds to (1, 200), like the kept (10, 20.0). The last
    // point stays.
    QTest::newRow("on one pixel: the first stays")
        << QList<QPointF>{{0, 20.0}, {2, 20.02}, {4, 19.98}, {10, 20.0}, {12, 20.03}, {30, 20.0}}
        << QList<QPointF>{{0, 20.0}, {10, 20.0}, {30, 20.0}};
    // Each point is compared with the last point kept, not with the first one on the pixel. (2,
    // 20.0) differs from the kept spike at (0, 250) and stays, and (3, 20.0) stays as the last
    // point.
    QTest::newRow("a spike within a column stays") << QList<QPointF>{{0, 20.0}, {1, 25.0}, {2, 20.0}, {3, 20.0}}
                                                   << QList<QPointF>{{0, 20.0}, {1, 25.0}, {2, 20.0}, {3, 20.0}};
    QTest::newRow("the last point stays on its pixel") << QList<QPointF>{{0, 20.0}, {10, 20.0}, {11, 20.0}}
                                                       << QList<QPointF>{{0, 20.0}, {10, 20.0}, {11, 20.0}};
    // Both points share one pixel, but the first and the last point always remain.
    QTest::newRow("two points stay") << QList<QPointF>{{0, 20.0}, {1, 20.0}} << QList<QPointF>{{0, 20.0}, {1, 20.0}};
}

void tst_ColumnReduction::pointsOnOnePixelDrawOnce()
{
    QFETCH(QList<QPointF>, piece);
    QFETCH(QList<QPointF>, kept);
    // The fields, in the order the pixel lambda below reads them: start time, ms per pixel, lowest
    // degrees, degrees per pixel.
    const PixelGrid grid{0, 10, 0, 0.1};
    ChannelTrace trace;
    // Two copies show that each piece is thinned on its own and that no piece is removed.
    trace.pieces = {piece, piece};
    dropPointsOnOnePixel(trace, grid);
    QCOMPARE(trace.pieces.size(), 2);
    QCOMPARE(trace.pieces.at(0), kept);
    QCOMPARE(trace.pieces.at(1), kept);

    // On a real trace: what goes shares its pixel with the point kept before it, and what stays
    // (but the last) does not.
    const std::vector<Poll> all = polls([](int i, QRandomGenerator& r) { return value(200 + i / 40 + r.bounded(-3, 4)); },
                                        7200, 1000);
    SampleStore store;
    fill(store, all);
    // Two hours in 16,384 ms columns: about 440 columns.
    const QList<qint64> bounds = columnBounds(store, kStart, kStart + 7200'000, 16'384);
    const ChannelTrace full = traceChannel(store, 0, bounds, 16'384);
    ChannelTrace thinned = full;
    // 14,400 ms a pixel puts the two hours on 500 pixels; from 15.0° up, a pixel is 0.05° high.
    const PixelGrid plot{double(kStart), 14'400, 15.0, 0.05};
    dropPointsOnOnePixel(thinned, plot);
    // The pixel lambda uses the same llround rounding that the examples above show.
    auto pixel = [&plot](const QPointF& p) {
        return Pixel(std::llround((p.x() - plot.fromMs) / plot.msPerPixel), std::llround((p.y() - plot.lowDegrees) / plot.degreesPerPixel));
    };
    const QList<QPointF>& before = full.pieces.first();
    const QList<QPointF>& after = thinned.pieces.first();
    QVERIFY(after.size() < before.size());
    QCOMPARE(after.first(), before.first());
    QCOMPARE(after.last(), before.last());
    qsizetype k = 0;
    // after must be an ordered subsequence of before. A kept point other than the first or last is
    // on a new pixel compared with the point kept before it. A dropped point shares the pixel of
    // the last point kept.
    for (const QPointF& p : before) {
        if (k < after.size() && after.at(k) == p) {
            QVERIFY(k == 0 || k + 1 == after.size() || pixel(after.at(k - 1)) != pixel(p));
            ++k;
        } else {
            QVERIFY(k > 0);
            QCOMPARE(pixel(p), pixel(after.at(k - 1)));
        }
    }
    QCOMPARE(k, after.size());
}

// No QApplication is made, since the reduction needs no Qt event loop or GUI.
QTEST_APPLESS_MAIN(tst_ColumnReduction)
#include "tst_columnreduction.moc"
