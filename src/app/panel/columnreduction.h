// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the plot draws of a channel over a time range. The range is cut into columns of equal time,
// about a pixel each, and each column gives its first, lowest, highest and last value: the line
// looks as it would with every poll, at a few points a column, however many polls it covers. The
// extremes come from the store's summaries, so a week is not read poll by poll.
//
// Polls without a value (sensor errors, no answer) break the line where the break can be seen:
// where the values on either side are more than two columns apart. A narrower break would hide
// under the pen, and a sensor that drops out every few polls would cut the line into thousands of
// pieces; there the line goes on, and the red marks show the errors. Zooming in opens such gaps.

#include "samplestore.h"

#include <QList>
#include <QPointF>

namespace trm {

struct ChannelTrace {
    // Pieces of line, oldest first; a gap lies between two. x: ms since the epoch, y: degrees.
    QList<QList<QPointF>> pieces;
    // One for each column with a sensor error: at the first one, at the value drawn before it.
    QList<QPointF> errorMarks;
};

// A column width for spanMs over `pixels`: the first of 1, 2, 3, 4, 6, 8, 12, 16, 24 ... ms that
// is at least a pixel's time. A range that grows by a little keeps its columns.
qint64 columnWidthMs(qint64 spanMs, int pixels);

// The columns of columnMs over [fromMs, toMs] as poll numbers: column k holds the polls
// [bounds[k], bounds[k+1]). Columns sit at whole multiples of columnMs since the epoch, so that
// they stay put while the range moves; only columns that hold a poll are listed. The last poll
// before the range and the first after it are included, so that lines run on to the plot's edges.
QList<qint64> columnBounds(const SampleStore& store, qint64 fromMs, qint64 toMs, qint64 columnMs);

ChannelTrace traceChannel(const SampleStore& store, int channel, const QList<qint64>& bounds, qint64 columnMs);

// Where the plot's pixels are: x = (ms - fromMs) / msPerPixel, y = (degrees - lowDegrees) /
// degreesPerPixel.
struct PixelGrid {
    double fromMs = 0;
    double msPerPixel = 1;
    double lowDegrees = 0;
    double degreesPerPixel = 1;
};

// Leaves out each point that falls on the pixel of the point kept before it in its piece: it would
// draw nothing new. A piece keeps its first and last points.
void dropPointsOnOnePixel(ChannelTrace& trace, const PixelGrid& grid);

} // namespace trm
