// SPDX-License-Identifier: GPL-3.0-or-later
#include "livelog.h"

#include "registermap.h"

namespace trm {

LiveLog::LiveLog(qint64 keepMs) : m_samples(keepMs) {}

LiveSample LiveLog::add(const QDateTime& at, const ModbusReply& reply)
{
    m_counters.add(reply.kind);

    LiveSample sample;
    sample.at = at;
    // Channels start as NoAnswer, so a reply with fewer than kChannelCount registers, or none,
    // leaves the rest that way; its counters were still updated above.
    sample.state.fill(LiveSample::NoAnswer);
    const QList<quint16> registers = reply.registers();
    const int count = int(std::min<qsizetype>(registers.size(), kChannelCount));
    for (int channel = 0; channel < count; ++channel) {
        const qint16 tenths = qint16(registers.at(channel));
        if (tenths == kErrorMarker) {
            sample.state[channel] = LiveSample::SensorError;
            continue;
        }
        sample.state[channel] = LiveSample::Value;
        sample.value[channel] = tenths / 10.0;
    }
    // The raw registers go to the store, error markers included; a reply with no registers is
    // stored with count 0.
    m_samples.append(at.toMSecsSinceEpoch(), registers.constData(), count);
    return sample;
}

void LiveLog::setKeepMs(qint64 keepMs)
{
    m_samples.setKeepMs(keepMs);
}

qint64 LiveLog::historyBegin() const
{
    if (m_samples.empty() || keepMs() == SampleStore::kKeepEverything)
        return m_samples.firstIndex();
    // The newest poll's time minus keepMs, found by lowerBound; with kKeepEverything or an empty
    // store, the history starts at the store's first poll.
    return m_samples.lowerBound(m_samples.timeAt(m_samples.endIndex() - 1) - keepMs());
}

ChannelStats LiveLog::channel(int position) const
{
    return m_samples.stats(historyBegin(), m_samples.endIndex(), position);
}

} // namespace trm
