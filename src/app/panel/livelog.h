// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the live view keeps of its polls: the readings of a history of chosen length, in the
// compact store, and how the polls went on the line since the view opened. Widget-free; the log
// file, not this, holds everything.

#include "modbusrtu.h"
#include "pollcounts.h"
#include "samplestore.h"

#include <QDateTime>
#include <array>

namespace trm {

// One poll as it came in.
struct LiveSample {
    enum State { Value, SensorError, NoAnswer };
    QDateTime at;
    std::array<State, 10> state{};
    std::array<double, 10> value{}; // degrees, where the state is Value
};

using LineCounters = PollCounts;

class LiveLog {
public:
    static constexpr qint64 kDefaultKeepMs = 24LL * 3600 * 1000;

    explicit LiveLog(qint64 keepMs = kDefaultKeepMs);

    // One poll of the ten temperatures; returns the sample it became.
    LiveSample add(const QDateTime& at, const ModbusReply& reply);

    // The history: the polls no older than keepMs() before the newest. The store may hold up to a
    // block more, which leaves it a whole block at a time.
    void setKeepMs(qint64 keepMs);
    qint64 keepMs() const { return m_samples.keepMs(); }
    const SampleStore& samples() const { return m_samples; }
    // The first poll of the history, by the store's numbering.
    qint64 historyBegin() const;

    const LineCounters& counters() const { return m_counters; }
    // One channel over the history.
    ChannelStats channel(int position) const;

private:
    SampleStore m_samples;
    LineCounters m_counters;
};

} // namespace trm
