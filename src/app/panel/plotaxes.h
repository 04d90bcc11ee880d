// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the plot's axes put their ticks: at round values and round times that a reader takes in at
// a glance, not at fifths of whatever range a zoom left.

#include <QList>
#include <QString>
#include <QTimeZone>

namespace trm {

// 1, 2 or 5 times a power of ten, no finer than a tenth of a degree: the smallest that cuts `span`
// into at most maxIntervals.
double niceStep(double span, int maxIntervals);
// Digits after the point that a step's ticks need.
int stepDecimals(double step);

struct ValueScale {
    double low = 0;
    double high = 1;
    double step = 1;
};
// [low, high] widened to whole steps, at most maxIntervals of them; a flat range is given room.
ValueScale niceValueScale(double low, double high, int maxIntervals);

struct TimeTick {
    qint64 atMs = 0;
    QString label;
};
// Round times in [fromMs, toMs] in the zone's clock, at most maxTicks of them: seconds, minutes,
// hours or days as the range asks. Labelled with the time of day within a day ("14:30", "14:30:05"
// for steps under a minute), with the date and time beyond ("03-07 14:30").
QList<TimeTick> timeTicks(qint64 fromMs, qint64 toMs, int maxTicks, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace trm
