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

int ModuleScanner::probeTimeoutMs(const LineFormat& format, const ModbusRequest& probe, int marginMs)
{
    return int(std::ceil(format.wireMs(probe.expectedReplySize()))) + marginMs;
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
    m_planned = int(settings.formats.size()) * int(settings.stations.isEmpty() ? 1 : settings.stations.size());
    m_connections = {
        connect(&m_master, &ModbusClient::progress, this, &ModuleScanner::batchProgress),
        connect(&m_master, &ModbusClient::finished, this, &ModuleScanner::batchFinished),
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
    m_sweeping = false;
    m_garbledAtZero = false;
    const LineFormat& format = m_settings.formats.at(m_formatIndex);
    MasterOptions options;
    options.responseTimeoutMs = probeTimeoutMs(format, m_settings.probe(0), m_settings.marginMs);
    options.retries = m_settings.retries;
    // A complete reply may be followed by another module's: listen on for the gap.
    options.listenPastReply = true;
    m_master.setOptions(options);
    // The first probe at a format waits, after a failure, for a whole time-out of silence: a reply
    // to the last probe at the format before that came after its time-out would otherwise be taken
    // for an answer at this one. The rest of the format's probes follow at once (see batchFinished).
    const QList<quint8> stations = m_settings.stations.isEmpty() ? QList<quint8>{0} : m_settings.stations;
    m_sameFormatNext = stations.mid(1);
    setRecovery(-1);
    runBatch(stations.mid(0, 1));
}

void ModuleScanner::setRecovery(int silenceMs)
{
    MasterOptions options = m_master.options();
    options.recoverySilenceMs = silenceMs;
    m_master.setOptions(options);
}

void ModuleScanner::runBatch(const QList<quint8>& stations)
{
    QList<ModbusRequest> batch;
    for (quint8 station : stations)
        batch.append(m_settings.probe(station));
    if (!m_master.start(batch, m_settings.formats.at(m_formatIndex))) {
        m_result.portLost = !m_master.engine().comm().PortOpen();
        finish();
    }
}

void ModuleScanner::batchProgress(int, int, const ExchangeResult& result)
{
    const LineFormat& format = m_settings.formats.at(m_formatIndex);
    const ModbusReply& reply = result.reply;
    ++m_result.probes;
    if (reply.kind == ReplyKind::PortLost) {
        m_result.portLost = true;
    } else if (result.request.toAnyStation()) {
        const quint8 station = reply.bytes.isEmpty() ? 0 : quint8(reply.bytes.at(0));
        if (showsAModule(reply) && deviceStation(station)) {
            addFind({format, station, reply});
        } else if (!reply.bytes.isEmpty()) {
            m_result.garbles.append({format, 0, reply.bytes});
            m_garbledAtZero = true;
        }
    } else if (showsAModule(reply)) {
        addFind({format, result.request.station, reply});
    } else if (const quint8 late = lateStation(reply); late != 0) {
        addFind({format, late, judgeReply(m_settings.probe(late), reply.bytes)});
    } else if (!reply.bytes.isEmpty()) {
        m_result.garbles.append({format, result.request.station, reply.bytes});
    }
    emit progress(m_result.probes, m_planned, format, result.request.station);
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
    if (m_master.formatRefused()) {
        m_result.refusedFormats.append(m_settings.formats.at(m_formatIndex));
        m_planned -= 1 + int(m_sameFormatNext.size());
        m_sameFormatNext.clear();
        nextFormat();
        return;
    }
    if (m_cancelled || m_result.portLost) {
        finish();
        return;
    }
    if (!m_sweeping && m_garbledAtZero && !m_settings.sweepStations.isEmpty()) {
        m_sweeping = true;
        m_planned += int(m_settings.sweepStations.size());
        m_sameFormatNext = m_settings.sweepStations;
    }
    if (!m_sameFormatNext.isEmpty()) {
        // At the same format a late reply names its station (see lateStation), so a dead station
        // costs its time-out and no more.
        setRecovery(0);
        runBatch(std::exchange(m_sameFormatNext, {}));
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
