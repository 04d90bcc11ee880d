// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the live view keeps of its polls: per channel the last value, min, mean and max since the
// start; for the line, how the polls went; and a history for the plot that never grows past a
// fixed age, so that a week of polling does not grow memory. Widget-free; the log file, not this,
// holds everything.

#include "modbusrtu.h"
#include "pollcounts.h"

#include <QDateTime>
#include <QList>
#include <array>
#include <deque>

namespace trm {

struct LiveSample {
    enum State { Value, SensorError, NoAnswer };
    QDateTime at;
    std::array<State, 10> state{};
    std::array<double, 10> value{}; // degrees, where the state is Value
};

struct ChannelSummary {
    int count = 0;
    double last = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    LiveSample::State lastState = LiveSample::NoAnswer;

    double mean() const { return count ? sum / count : 0; }
};

using LineCounters = PollCounts;

class LiveLog {
public:
    static constexpr qint64 kDefaultKeepMs = 24LL * 3600 * 1000;

    explicit LiveLog(qint64 keepMs = kDefaultKeepMs) : m_keepMs(keepMs) {}

    // One poll of the ten temperatures; returns the sample it became.
    const LiveSample& add(const QDateTime& at, const ModbusReply& reply);

    // Oldest first; only the samples younger than the keep time, counted from the newest.
    const std::deque<LiveSample>& history() const { return m_history; }
    // How many samples have left the history so far; the plot drops as many of its oldest points.
    qint64 dropped() const { return m_dropped; }
    qint64 keepMs() const { return m_keepMs; }

    const LineCounters& counters() const { return m_counters; }
    const ChannelSummary& channel(int position) const { return m_channels.at(position); }

private:
    qint64 m_keepMs;
    std::deque<LiveSample> m_history;
    qint64 m_dropped = 0;
    LineCounters m_counters;
    std::array<ChannelSummary, 10> m_channels{};
};

} // namespace trm
