// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's ticks: round values a reader takes in at a glance, and round times labelled as much
// as the range needs.

#include "plotaxes.h"

#include <QTest>
#include <cmath>

using namespace trm;

namespace {

// Checks the plot axis helpers against a table of cases. niceValueScale turns a data range and an
// interval limit into a step and bounds, stepDecimals gives the label decimals, and timeTicks
// spreads labelled ticks over a time span in a fixed UTC+8 zone. Besides each row's expected
// numbers and labels, the slots check general rules: the step is 1, 2 or 5 times a power of ten,
// the bounds lie on the step and cover the range, and the interval count stays within the limit.
// Ticks must stay inside the span, be evenly spaced and fall on local multiples of the step.
bool isRoundStep(double step)
{
    // The 1e-9 keeps a log10 that comes out a hair under a whole number for an exact power of ten
    // from dropping a power, which would give mantissa 10 instead of 1; for step 20, log10 is
    // 1.301, the power is 10 and the mantissa 2.
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / power;
    return std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9;
}

bool onStep(double value, double step)
{
    // A tolerance instead of an exact remainder, because 20.3 / 0.1 comes out as 202.999… in
    // floating point yet must count as on the step.
    return std::abs(value / step - std::round(value / step)) < 1e-6;
}

// A fixed offset with no daylight saving, so local midnight is always 16:00 UTC and the expected
// labels do not depend on the machine's zone.
const QTimeZone kBeijing(8 * 3600);
// Durations in milliseconds, the unit timeTicks takes and returns.
constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// 2026-03-07 14:23:17.250 in Beijing.
const qint64 kAfternoon = QDateTime(QDate(2026, 3, 7), QTime(14, 23, 17, 250), kBeijing).toMSecsSinceEpoch();

} // namespace

class tst_PlotAxes : public QObject {
    Q_OBJECT

private slots:
    void valueScales_data();
    void valueScales();
    void timeTicks_data();
    void timeTicks();
};

void tst_PlotAxes::valueScales_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("maxIntervals");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("scaleLow");
    QTest::addColumn<double>("scaleHigh");
    QTest::addColumn<int>("decimals");

    // With at most 8 intervals, step 10 would need 16 intervals over 160..320, so step 20 gives
    // exactly 8.
    QTest::newRow("the old axis: 164.0 to 319.9") << 164.0 << 319.9 << 8 << 20.0 << 160.0 << 320.0 << 0;
    QTest::newRow("a degree around room temperature") << 20.3 << 21.2 << 10 << 0.1 << 20.3 << 21.2 << 1;
    // A zero-width range still gets a scale with several intervals around the value.
    QTest::newRow("a flat line gets room") << 25.0 << 25.0 << 8 << 0.2 << 24.4 << 25.6 << 1;
    // Ten intervals would allow a step of 0.02 here, yet 0.1 is expected, leaving two intervals.
    QTest::newRow("no finer than a tenth") << 20.0 << 20.2 << 10 << 0.1 << 20.0 << 20.2 << 1;
    QTest::newRow("below zero") << -47.3 << 12.8 << 6 << 20.0 << -60.0 << 20.0 << 0;
    // Step 2 would widen the range to 0..12, six intervals over the limit of 5, so the next round
    // step 5 gives 0..15 in three.
    QTest::newRow("widening adds an interval: next step") << 0.5 << 10.1 << 5 << 5.0 << 0.0 << 15.0 << 0;
    QTest::newRow("the whole register") << -3276.8 << 3276.7 << 10 << 1000.0 << -4000.0 << 4000.0 << 0;
    QTest::newRow("two intervals") << 3.0 << 4.0 << 2 << 0.5 << 3.0 << 4.0 << 1;
}

void tst_PlotAxes::valueScales()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, maxIntervals);
    QFETCH(double, step);
    QFETCH(double, scaleLow);
    QFETCH(double, scaleHigh);
    QFETCH(int, decimals);

    const ValueScale scale = niceValueScale(low, high, maxIntervals);
    QCOMPARE(scale.step, step);
    QCOMPARE(scale.low, scaleLow);
    QCOMPARE(scale.high, scaleHigh);
    QVERIFY(isRoundStep(scale.step));
    QVERIFY(onStep(scale.low, scale.step) && onStep(scale.high, scale.step));
    QVERIFY(scale.low <= low && scale.high >= high);
    // lround absorbs floating-point results such as 7.9999999 intervals.
    QVERIFY(std::lround((scale.high - scale.low) / scale.step) <= maxIntervals);
    QCOMPARE(stepDecimals(scale.step), decimals);
}

void tst_PlotAxes::timeTicks_data()
{
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<QStringList>("labels");

    // The span runs from 17.250 to 19.250, so the first half-second tick is 17.500; sub-second
    // steps show milliseconds.
    QTest::newRow("two seconds: milliseconds") << kAfternoon << qint64(2000) << 8 << qint64(500)
                                               << QStringList{"14:23:17.500", "14:23:18.000", "14:23:18.500", "14:23:19.000"};
    QTest::newRow("half a minute: seconds") << kAfternoon << qint64(30'000) << 8 << qint64(5000)
                                            << QStringList{"14:23:20", "14:23:25", "14:23:30", "14:23:35", "14:23:40", "14:23:45"};
    QTest::newRow("ten minutes: time of day") << kAfternoon << 10 * kMinute << 8 << 2 * kMinute
                                              << QStringList{"14:24", "14:26", "14:28", "14:30", "14:32"};
    // Local 23:23 to 05:23 gives hourly ticks from midnight, still labelled by time alone.
    QTest::newRow("across midnight within a day") << kAfternoon + 9 * kHour << 6 * kHour << 8 << kHour
                                                  << QStringList{"00:00", "01:00", "02:00", "03:00", "04:00", "05:00"};
    // A span of a full day starts at 14:23, so the first six-hour tick is 18:00 and labels carry
    // the date; 18:00 on the 8th lies past the end.
    QTest::newRow("a whole day: date and time, on local hours")
        << kAfternoon << kDay << 8 << 6 * kHour << QStringList{"03-07 18:00", "03-08 00:00", "03-08 06:00", "03-08 12:00"};
    // Daily ticks at local midnight from the 8th to the 14th, seven within the limit of eight.
    QTest::newRow("a week: local midnights")
        << kAfternoon << 7 * kDay << 8 << kDay
        << QStringList{"03-08 00:00", "03-09 00:00", "03-10 00:00", "03-11 00:00", "03-12 00:00", "03-13 00:00", "03-14 00:00"};
}

void tst_PlotAxes::timeTicks()
{
    QFETCH(qint64, fromMs);
    QFETCH(qint64, spanMs);
    QFETCH(int, maxTicks);
    QFETCH(qint64, stepMs);
    QFETCH(QStringList, labels);

    const QList<TimeTick> ticks = trm::timeTicks(fromMs, fromMs + spanMs, maxTicks, kBeijing);
    QStringList shown;
    for (const TimeTick& tick : ticks)
        shown << tick.label;
    QCOMPARE(shown, labels);
    QVERIFY(ticks.size() <= maxTicks);
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        QVERIFY(ticks.at(i).atMs >= fromMs && ticks.at(i).atMs <= fromMs + spanMs);
        // Adding eight hours turns UTC milliseconds into local ones, so local 18:00, which is
        // 10:00 UTC, gives 18 h, a multiple of the six-hour step.
        QCOMPARE((ticks.at(i).atMs + 8 * kHour) % stepMs, qint64(0));
        if (i > 0)
            QCOMPARE(ticks.at(i).atMs - ticks.at(i - 1).atMs, stepMs);
    }
}

QTEST_APPLESS_MAIN(tst_PlotAxes)
#include "tst_plotaxes.moc"
