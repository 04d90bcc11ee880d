// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulescanner.h"

#include "ccomm.h"
#include "seriallib.h"

#include <QEventLoop>
#include <cmath>
#include <utility>

namespace trm {

namespace {

// Modbus gives stations 1..247 to devices; a reply naming another is no module's.
bool deviceStation(quint8 station)
{
    return station >= 1 && station <= 247;
}

bool showsAModule(const ModbusReply& reply)
{
    return reply.kind == ReplyKind::Answer || reply.kind == ReplyKind::Exception;
}

} // namespace

ModuleScanner::ModuleScanner(ModbusMaster& engine, QObject* parent) : QObject(parent), m_master(engine)
{
    qRegisterMetaType<LineFormat>();
    qRegisterMetaType<ScanFind>();
    qRegisterMetaType<ScanResult>();
}

ModuleScanner::~ModuleScanner()
{
    if (!m_running)
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_master.cancel();
}

int ModuleScanner::probeTimeoutMs(const LineFormat& format, const ModbusRequest& probe, std::optional<int> marginMs,
                                  int adapterLatencyMs)
{
    const int allowance = marginMs ? *marginMs : kSlowestTurnaroundMs + adapterLatencyMs;
    return int(std::ceil(format.wireMs(probe.expectedReplySize()))) + allowance;
}

int ModuleScanner::sweepTimeoutMs(const LineFormat& format, const ModbusRequest& probe, double turnaroundMs,
                                  int adapterLatencyMs)
{
    return int(std::ceil(format.wireMs(probe.expectedReplySize()) + 1.5 * turnaroundMs)) + adapterLatencyMs
        + kSweepMarginMs;
}

int ModuleScanner::formatBefore(int formatIndex) const
{
    for (int i = formatIndex - 1; i >= 0; --i) {
        if (!m_result.refusedFormats.contains(m_settings.formats.at(i)))
            return i;
    }
    return -1;
}

int ModuleScanner::adapterLatencyMs() const
{
    const int known = m_master.engine().adapterLatencyMs();
    return known > 0 ? known : kUsualAdapterLatencyMs;
}

bool ModuleScanner::start(const ScanSettings& settings)
{
    if (m_running || m_master.busy() || !m_master.engine().comm().PortOpen() || settings.formats.isEmpty()
        || !settings.probe)
        return false;
    m_settings = settings;
    m_result = {};
    m_running = true;
    m_cancelled = false;
    m_formatIndex = -1;
    m_unconfirmed.clear();
    m_turnaroundOfGarble = -1;
    m_planned = int(settings.formats.size()) * int(settings.stations.isEmpty() ? 1 : settings.stations.size());
    m_connections = {
        connect(&m_master, &ModbusClient::progress, this, &ModuleScanner::batchProgress),
        connect(&m_master, &ModbusClient::finished, this, &ModuleScanner::batchFinished),
        connect(&m_master.engine(), &ModbusMaster::frameOnLine, this, &ModuleScanner::lineFrame),
    };
    nextFormat();
    return true;
}

ScanResult ModuleScanner::run(const ScanSettings& settings)
{
    QEventLoop loop;
    const auto connection = connect(this, &ModuleScanner::finished, &loop, &QEventLoop::quit);
    if (start(settings) && m_running)
        loop.exec();
    disconnect(connection);
    return m_result;
}

void ModuleScanner::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_result.cancelled = true;
    m_master.cancel();
}

void ModuleScanner::nextFormat()
{
    const bool enough = !m_settings.all && !m_result.finds.isEmpty();
    if (m_cancelled || m_result.portLost || enough || m_formatIndex + 1 >= m_settings.formats.size()) {
        finish();
        return;
    }
    ++m_formatIndex;
    m_phase = Phase::Probing;
    m_garbledAtZero = false;
    m_listRemaining = m_settings.stations;
    if (m_listRemaining.isEmpty())
        runBatch({0}, m_formatIndex, waitMs());
    else
        probeNextListStation();
}

// A station of the list at a time, so that once one has answered and been asked again, the rest wait
// no longer than its measured turnaround calls for.
void ModuleScanner::probeNextListStation()
{
    m_phase = Phase::Probing;
    runBatch({m_listRemaining.takeFirst()}, m_formatIndex, waitMs());
}

int ModuleScanner::waitMs() const
{
    const LineFormat& format = m_settings.formats.at(m_formatIndex);
    const ModbusRequest probe = m_settings.probe(1);
    const double turnaround = m_result.turnaroundMs >= 0 ? m_result.turnaroundMs : m_turnaroundOfGarble;
    if (m_settings.marginMs || turnaround < 0)
        return probeTimeoutMs(format, probe, m_settings.marginMs, adapterLatencyMs());
    return sweepTimeoutMs(format, probe, turnaround, m_master.engine().adapterLatencyMs());
}

void ModuleScanner::runBatch(const QList<quint8>& stations, int formatIndex, int timeoutMs)
{
    MasterOptions options;
    options.responseTimeoutMs = timeoutMs;
    options.retries = m_settings.retries;
    // A dead station costs its time-out and no more: a late reply is told apart by the station it
    // names (in a sweep) or by asking again (see batchFinished).
    options.recoverySilenceMs = 0;
    // A complete reply may be followed by another module's: listen on for the gap.
    options.listenPastReply = m_phase != Phase::Confirming;
    m_master.setOptions(options);
    m_batchFormat = formatIndex;
    QList<ModbusRequest> batch;
    for (quint8 station : stations)
        batch.append(m_settings.probe(station));
    if (!m_master.start(batch, m_settings.formats.at(formatIndex))) {
        m_result.portLost = !m_master.engine().comm().PortOpen();
        finish();
    }
}

void ModuleScanner::batchProgress(int, int, const ExchangeResult& result)
{
    const LineFormat& format = m_settings.formats.at(m_batchFormat);
    const ModbusReply& reply = result.reply;
    if (m_phase == Phase::Confirming)
        ++m_result.confirmations;
    else
        ++m_result.probes;
    if (reply.kind == ReplyKind::PortLost) {
        m_result.portLost = true;
    } else if (m_phase == Phase::Confirming) {
        Unconfirmed& asked = m_unconfirmed.first();
        if (showsAModule(reply)) {
            if (m_result.turnaroundMs < 0)
                m_result.turnaroundMs = result.turnaroundMs;
            addFind({format, asked.station, reply});
            m_unconfirmed.removeFirst();
        } else if (!asked.atFormatBefore && formatBefore(asked.formatIndex) >= 0) {
            asked.atFormatBefore = true;
        } else {
            m_unconfirmed.removeFirst();
        }
    } else if (result.request.toAnyStation()) {
        const quint8 station = reply.bytes.isEmpty() ? 0 : quint8(reply.bytes.at(0));
        if (showsAModule(reply) && deviceStation(station)) {
            m_unconfirmed.append({m_batchFormat, station, false});
        } else if (!reply.bytes.isEmpty()) {
            m_result.garbles.append({format, 0, reply.bytes});
            m_garbledAtZero = true;
            if (m_result.turnaroundMs < 0 && result.turnaroundMs >= 0)
                m_turnaroundOfGarble = result.turnaroundMs;
        }
    } else if (m_phase == Phase::Probing) {
        // A station of the caller's list, right after the line moved to this format: asked again.
        if (showsAModule(reply))
            m_unconfirmed.append({m_batchFormat, result.request.station, false});
        else if (const quint8 late = lateStation(reply); late != 0)
            m_unconfirmed.append({m_batchFormat, late, false});
        else if (!reply.bytes.isEmpty())
            m_result.garbles.append({format, result.request.station, reply.bytes});
    } else if (showsAModule(reply)) {
        addFind({format, result.request.station, reply});
    } else if (const quint8 late = lateStation(reply); late != 0) {
        addFind({format, late, judgeReply(m_settings.probe(late), reply.bytes)});
    } else if (!reply.bytes.isEmpty()) {
        m_result.garbles.append({format, result.request.station, reply.bytes});
    }
    emit progress(m_result.probes + m_result.confirmations, m_planned, format, result.request.station);
}

// A reply that lands after a probe's wait and before the next request goes out is thrown away by
// the engine, as any late reply is; here it still says a module is on the line, so it is asked again
// like an answer that came during a later probe.
void ModuleScanner::lineFrame(const LineFrame& frame)
{
    if (!m_running || m_phase != Phase::Probing || frame.direction != LineFrame::Discarded || frame.bytes.isEmpty())
        return;
    const quint8 station = quint8(frame.bytes.at(0));
    if (!deviceStation(station) || !showsAModule(judgeReply(m_settings.probe(station), frame.bytes)))
        return;
    for (const Unconfirmed& asked : m_unconfirmed) {
        if (asked.station == station && asked.formatIndex == m_batchFormat)
            return;
    }
    m_unconfirmed.append({m_batchFormat, station, false});
}

quint8 ModuleScanner::lateStation(const ModbusReply& reply) const
{
    // A valid reply from another station than the one asked, in a sweep: the station asked before,
    // whose answer came after its time-out. It is one module's answer all the same.
    if (reply.kind != ReplyKind::Mismatch || reply.mismatch != MismatchField::Station)
        return 0;
    const quint8 station = quint8(reply.bytes.at(0));
    return deviceStation(station) && showsAModule(judgeReply(m_settings.probe(station), reply.bytes)) ? station : 0;
}

void ModuleScanner::addFind(const ScanFind& find)
{
    for (const ScanFind& known : m_result.finds) {
        if (known.format == find.format && known.station == find.station)
            return;
    }
    m_result.finds.append(find);
    emit found(find);
}

void ModuleScanner::batchFinished(const QList<ExchangeResult>& results)
{
    // A port found gone while the line was switched to the format reports only here.
    if (!results.isEmpty() && results.last().reply.kind == ReplyKind::PortLost)
        m_result.portLost = true;
    if (m_master.formatRefused() && m_phase == Phase::Probing) {
        m_result.refusedFormats.append(m_settings.formats.at(m_formatIndex));
        m_planned -= 1 + int(m_listRemaining.size());
        m_listRemaining.clear();
        nextFormat();
        return;
    }
    if (m_cancelled || m_result.portLost) {
        finish();
        return;
    }
    // Nothing went out, so nothing would change if it were asked again.
    if (m_master.formatRefused() && m_phase == Phase::Confirming && !m_unconfirmed.isEmpty())
        m_unconfirmed.removeFirst();
    if (m_phase == Phase::Probing && !m_unconfirmed.isEmpty()) {
        m_phase = Phase::Confirming;
        m_planned += int(m_unconfirmed.size());
    }
    if (m_phase == Phase::Confirming) {
        confirmNext();
        return;
    }
    if (m_phase == Phase::Probing) {
        if (!m_listRemaining.isEmpty())
            probeNextListStation();
        else
            afterFormat();
        return;
    }
    nextFormat();
}

void ModuleScanner::confirmNext()
{
    if (m_unconfirmed.isEmpty()) {
        if (!m_listRemaining.isEmpty())
            probeNextListStation();
        else
            afterFormat();
        return;
    }
    const Unconfirmed& asked = m_unconfirmed.first();
    if (asked.atFormatBefore)
        ++m_planned;
    runBatch({asked.station}, asked.atFormatBefore ? formatBefore(asked.formatIndex) : asked.formatIndex,
             kConfirmTimeoutMs);
}

// The format's probes and their confirmations are done: a garbled reply at station 0 sweeps its stations.
void ModuleScanner::afterFormat()
{
    if (m_garbledAtZero && !m_settings.sweepStations.isEmpty()) {
        m_garbledAtZero = false;
        m_phase = Phase::Sweeping;
        m_planned += int(m_settings.sweepStations.size());
        runBatch(m_settings.sweepStations, m_formatIndex, waitMs());
        return;
    }
    nextFormat();
}

void ModuleScanner::finish()
{
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_running = false;
    emit finished(m_result);
}

} // namespace trm
