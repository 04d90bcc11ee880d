// SPDX-License-Identifier: GPL-3.0-or-later
#include "livelog.h"

#include "registermap.h"

namespace trm {

const LiveSample& LiveLog::add(const QDateTime& at, const ModbusReply& reply)
{
    m_counters.add(reply.kind);

    LiveSample sample;
    sample.at = at;
    sample.state.fill(LiveSample::NoAnswer);
    const QList<quint16> registers = reply.registers();
    for (int channel = 0; channel < kChannelCount && channel < registers.size(); ++channel) {
        const qint16 tenths = qint16(registers.at(channel));
        ChannelSummary& summary = m_channels[channel];
        if (tenths == kErrorMarker) {
            sample.state[channel] = LiveSample::SensorError;
            summary.lastState = LiveSample::SensorError;
            continue;
        }
        const double degrees = tenths / 10.0;
        sample.state[channel] = LiveSample::Value;
        sample.value[channel] = degrees;
        summary.min = summary.count ? qMin(summary.min, degrees) : degrees;
        summary.max = summary.count ? qMax(summary.max, degrees) : degrees;
        summary.sum += degrees;
        summary.last = degrees;
        summary.lastState = LiveSample::Value;
        ++summary.count;
    }
    if (registers.isEmpty()) {
        for (ChannelSummary& summary : m_channels)
            summary.lastState = LiveSample::NoAnswer;
    }

    m_history.push_back(sample);
    while (!m_history.empty() && m_history.front().at.msecsTo(at) > m_keepMs) {
        m_history.pop_front();
        ++m_dropped;
    }
    return m_history.back();
}

} // namespace trm
