// SPDX-License-Identifier: GPL-3.0-or-later
#include "columnreduction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace trm {

namespace {

// Rounds toward negative infinity, unlike the / operator: floorDiv(-7, 5) gives -2 where -7 / 5
// gives -1; floorDiv(7, 5) gives 1.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

class Tracer {
public:
    // Polls more than one index apart are still joined by a line when their times are at most two
    // column widths apart.
    Tracer(const SampleStore& store, int channel, qint64 columnMs)
        : m_store(store), m_channel(channel), m_joinMs(2 * columnMs)
    {
    }

    void column(qint64 from, qint64 to)
    {
        // Up to four polls stand for the column: first value, minimum, maximum, last value; sorted
        // by index with repeats dropped, e.g. indices 3, 5, 3, 5 give two points, at 3 and 5.
        const ChannelExtent e = m_store.extent(from, to, m_channel);
        std::array<qint64, 4> at = {e.firstValue, e.minAt, e.maxAt, e.lastValue};
        std::array<QPointF, 4> points;
        int count = 0;
        if (e.values > 0) {
            std::sort(at.begin(), at.end());
            for (size_t i = 0; i < at.size(); ++i) {
                if (i == 0 || at[i] != at[i - 1])
                    points[size_t(count++)] = QPointF(double(m_store.timeAt(at[i])),
                                                      m_store.reading(at[i], m_channel).tenths / 10.0);
            }
        }
        // Marked before count is checked, so a column that holds only errors still gets its mark.
        if (e.firstError >= 0)
            mark(double(m_store.timeAt(e.firstError)), points, count);
        if (count == 0)
            return;
        // Only polls without a value lie between two values that are not next to each other.
        if (m_lastValue < 0 || (at[0] > m_lastValue + 1 && qint64(points[0].x()) - m_lastValueAt > m_joinMs))
            m_trace.pieces.append(QList<QPointF>());
        for (int i = 0; i < count; ++i)
            m_trace.pieces.last().append(points[size_t(i)]);
        // After the sort at[3] is the highest index, the column's last value.
        m_lastValue = at[3];
        m_lastValueAt = qint64(points[size_t(count - 1)].x());
        m_lastY = points[size_t(count - 1)].y();
        // Marks waiting for a value take the height of this column's first point.
        for (qsizetype i : m_marksWithoutValue)
            m_trace.errorMarks[i].setY(points[0].y());
        m_marksWithoutValue.clear();
    }

    ChannelTrace finish() { return std::move(m_trace); }

private:
    // Where the line stops: at the last value drawn before the error, or the first one after it.
    void mark(double x, const std::array<QPointF, 4>& column, int count)
    {
        // The height starts at the last value drawn, is replaced by each point of this column
        // earlier than the error, and falls back to the column's first point when nothing came
        // before.
        double y = m_lastY;
        bool placed = m_lastValue >= 0;
        for (int i = 0; i < count && column[size_t(i)].x() < x; ++i) {
            y = column[size_t(i)].y();
            placed = true;
        }
        if (!placed && count > 0) {
            y = column[0].y();
            placed = true;
        }
        m_trace.errorMarks.append(QPointF(x, y));
        if (!placed)
            m_marksWithoutValue.append(m_trace.errorMarks.size() - 1);
    }

    const SampleStore& m_store;
    const int m_channel;
    const qint64 m_joinMs;
    ChannelTrace m_trace;
    qint64 m_lastValue = -1; // the last poll drawn, and its time and value
    qint64 m_lastValueAt = 0;
    double m_lastY = 0;
    // Marks with no value drawn before them: at the first value after them, or at 0 without one.
    QList<qsizetype> m_marksWithoutValue;
};

} // namespace

qint64 columnWidthMs(qint64 spanMs, int pixels)
{
    // Polls per pixel rounded up, at least 1; a pixel count of 0 or below counts as 1.
    const qint64 wanted = std::max<qint64>(1, (spanMs + std::max(pixels, 1) - 1) / std::max(pixels, 1));
    // Returns the smallest of 1, 2, 3, 4, 6, 8, 12, 16, 24 and so on that reaches wanted: 1000 ms
    // over 300 pixels wants 4 and gets 4; wanting 5 gets 6.
    for (qint64 power = 1;; power *= 2) {
        if (power >= wanted)
            return power;
        if (power >= 2 && power / 2 * 3 >= wanted)
            return power / 2 * 3;
    }
}

QList<qint64> columnBounds(const SampleStore& store, qint64 fromMs, qint64 toMs, qint64 columnMs)
{
    QList<qint64> bounds;
    if (store.empty() || toMs < fromMs || columnMs <= 0)
        return bounds;
    // Widened by one index on each side, clamped to the store, so the line can run on to the edges
    // of the span.
    const qint64 first = std::max(store.firstIndex(), store.lowerBound(fromMs) - 1);
    const qint64 end = std::min(store.endIndex(), store.lowerBound(toMs + 1) + 1);
    if (first >= end)
        return bounds;
    bounds.append(first);
    for (qint64 at = first; at < end;) {
        // Column ends lie on multiples of columnMs: with 4 ms a time of 10 ends at 12 and -3 ends
        // at 0, which is why floorDiv is used.
        const qint64 columnEnd = (floorDiv(store.timeAt(at), columnMs) + 1) * columnMs;
        // The search begins past at, so each step moves on at least one index.
        at = store.lowerBound(columnEnd, at + 1, end);
        bounds.append(at);
    }
    return bounds;
}

ChannelTrace traceChannel(const SampleStore& store, int channel, const QList<qint64>& bounds, qint64 columnMs)
{
    Tracer tracer(store, channel, columnMs);
    // Consecutive bounds form the columns; fewer than two bounds give an empty trace.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        tracer.column(bounds.at(i), bounds.at(i + 1));
    return tracer.finish();
}

// Within a piece the first and last points are always kept, and any other point on the same pixel
// as the last kept one is dropped: pixels (0,0), (0,0), (1,0), (1,0) keep the first, third and
// fourth.
void dropPointsOnOnePixel(ChannelTrace& trace, const PixelGrid& grid)
{
    auto pixel = [&grid](const QPointF& p) {
        return std::make_pair(std::llround((p.x() - grid.fromMs) / grid.msPerPixel),
                              std::llround((p.y() - grid.lowDegrees) / grid.degreesPerPixel));
    };
    for (QList<QPointF>& piece : trace.pieces) {
        // With the ends always kept, a piece of two points or fewer has nothing to drop.
        if (piece.size() < 3)
            continue;
        qsizetype kept = 1;
        auto keptPixel = pixel(piece.first());
        for (qsizetype i = 1; i < piece.size(); ++i) {
            const auto here = pixel(piece.at(i));
            if (here == keptPixel && i + 1 < piece.size())
                continue;
            piece[kept++] = piece.at(i);
            keptPixel = here;
        }
        piece.resize(kept);
    }
}

} // namespace trm
