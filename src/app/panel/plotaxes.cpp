// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotaxes.h"

#include <QDateTime>
#include <array>
#include <cmath>

namespace trm {

namespace {

// Chooses where axis ticks go. niceStep finds a 1, 2 or 5 step for a span, and niceValueScale
// widens a value range to whole steps of it, moving to a coarser step until the count fits.
// timeTicks takes the finest clock step from kTimeSteps that fits and lays ticks at its multiples
// in the zone's local time, in milliseconds since the epoch.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// Steps a clock reader counts in; beyond four weeks, whole multiples of it.
constexpr std::array<qint64, 30> kTimeSteps = {
    1, 2, 5, 10, 20, 50, 100, 200, 500,
    kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
    kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour, 2 * kHour, 3 * kHour, 6 * kHour, 12 * kHour,
    kDay, 2 * kDay, 7 * kDay, 28 * kDay,
};

// Rounds toward minus infinity where C++ division truncates: floorDiv(-1, 1000) is -1 but -1 /
// 1000 is 0, so times before the epoch round down too.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

double niceStep(double span, int maxIntervals)
{
    const double rough = std::max(span, 0.0) / std::max(maxIntervals, 1);
    // The decade at or below the rough step, never below 0.1: a rough 3.4 starts at 1 and gets 5,
    // a rough 0 gets 0.1.
    double power = std::pow(10.0, std::floor(std::log10(std::max(rough, 0.1))));
    for (;;) {
        for (double factor : {1.0, 2.0, 5.0}) {
            // A hair of slack: 0.3 / 3 is not quite 0.1 in binary.
            if (factor * power >= 0.1 * (1 - 1e-9) && factor * power * (1 + 1e-9) >= rough)
                return factor * power;
        }
        power *= 10;
    }
}

int stepDecimals(double step)
{
    return std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
}

ValueScale niceValueScale(double low, double high, int maxIntervals)
{
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    ValueScale scale;
    scale.step = niceStep(high - low, maxIntervals);
    for (;;) {
        // The slack keeps a bound already on a step: 20.3 / 0.1 is 202.99999999999997, which would
        // floor to 20.2.
        scale.low = std::floor(low / scale.step + 1e-9) * scale.step;
        scale.high = std::ceil(high / scale.step - 1e-9) * scale.step;
        // Widening to whole steps may add one interval too many: take the next step then.
        if (std::lround((scale.high - scale.low) / scale.step) <= maxIntervals)
            return scale;
        // The next nice step up: 1 goes to 2, 2 to 5, 5 to 10.
        scale.step = niceStep(scale.step * 1.5, 1);
    }
}

QList<TimeTick> timeTicks(qint64 fromMs, qint64 toMs, int maxTicks, const QTimeZone& zone)
{
    QList<TimeTick> ticks;
    if (toMs < fromMs || maxTicks < 1)
        return ticks;
    const qint64 span = toMs - fromMs;
    qint64 step = kTimeSteps.back();
    // span / step + 1 is the most ticks the range can hold: for ten minutes and 6 ticks, 1 minute
    // gives 11, 2 minutes gives 6 and is taken.
    for (qint64 candidate : kTimeSteps) {
        if (span / candidate + 1 <= maxTicks) {
            step = candidate;
            break;
        }
    }
    while (span / step + 1 > maxTicks)
        step += kTimeSteps.back();

    const QString format = step < kSecond ? QStringLiteral("HH:mm:ss.zzz")
        : step < kMinute                  ? QStringLiteral("HH:mm:ss")
        : span < kDay                     ? QStringLiteral("HH:mm")
                                          : QStringLiteral("MM-dd HH:mm");
    // Round in the zone's clock: hours and days begin at the local hour and midnight.
    const qint64 offset = qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(fromMs, zone))) * kSecond;
    // The first multiple of step at or after fromMs in local time: local 125000 with a minute step
    // starts at 180000, local 120000 at itself. The offset at fromMs serves every tick.
    for (qint64 local = (floorDiv(fromMs + offset - 1, step) + 1) * step; local - offset <= toMs; local += step) {
        const qint64 at = local - offset;
        ticks.append({at, QDateTime::fromMSecsSinceEpoch(at, zone).toString(format)});
    }
    return ticks;
}

} // namespace trm
