// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A search for modules whose line format and station nobody wrote down, on an open port, through the
// fast transaction mode. At each format in turn one probe goes to station 0, which such a module
// answers whatever its address, with that address in the reply. A valid reply names the module; a
// garbled one (bad CRC, or more bytes than one reply) means that several answered at once, and the
// stations are then asked one by one at that format. With a station list the stations are asked one
// by one at every format instead. The search stops after the first format where something answered,
// unless told to go through every format; a sweep always finishes its format.
//
// The probe's time-out follows the format: the wire time of the reply at that format plus a
// turnaround margin (the engine adds the probe's own wire time). Only the probe the caller gives is
// ever sent (the module's identity read); the search writes nothing.
//
// The port stays the caller's: each batch runs at the format it tries and the engine puts the port's
// own format back when the batch ends, so a window that shares the port finds it as it left it
// between batches.

#include "lineformat.h"
#include "modbusmaster.h"
#include "modbusrtu.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

namespace trm {

// Covers a module's turnaround on a direct line; a USB adapter's latency timer needs more.
inline constexpr int kDefaultScanMarginMs = 15;

struct ScanSettings {
    QList<LineFormat> formats;             // in the order tried
    QList<quint8> stations;                // empty: the station-0 probe; else these, one by one
    QList<quint8> sweepStations;           // asked one by one after a garbled reply at station 0
    bool all = false;                      // every format, not only up to the first that answered
    int marginMs = kDefaultScanMarginMs;   // turnaround allowance on top of the wire time
    int retries = 0;                       // further attempts at a probe with no valid reply
    std::function<ModbusRequest(quint8 station)> probe;
};

// A module that answered: the format, its station (from the reply of a station-0 probe), the reply
// (an answer, or an exception, which also shows that a module is there).
struct ScanFind {
    LineFormat format;
    quint8 station = 0;
    ModbusReply reply;
};

// Bytes that were no valid reply: at station 0, several modules at once; at a station of a sweep,
// two modules with the same address (or a noisy line).
struct ScanGarble {
    LineFormat format;
    quint8 station = 0;
    QByteArray bytes;
};

struct ScanResult {
    QList<ScanFind> finds;
    QList<ScanGarble> garbles;
    QList<LineFormat> refusedFormats; // the port would not take them; skipped
    int probes = 0;
    bool cancelled = false;
    bool portLost = false;
};

class ModuleScanner : public QObject {
    Q_OBJECT
public:
    // The engine's port must be open when the search starts.
    explicit ModuleScanner(ModbusMaster& engine, QObject* parent = nullptr);
    ~ModuleScanner() override;

    // False when a search is running, the port is not open or there is nothing to try.
    bool start(const ScanSettings& settings);
    // start(), then waits in a local event loop; an empty result when it could not start.
    ScanResult run(const ScanSettings& settings);
    // Ends the search after the probe on the line.
    void cancel();
    bool busy() const { return m_running; }
    const ScanResult& result() const { return m_result; }

    // Response time-out at a format: the reply's wire time and the margin.
    static int probeTimeoutMs(const LineFormat& format, const ModbusRequest& probe, int marginMs);

signals:
    // After each probe: probes done and planned so far (a sweep adds its stations when it starts),
    // and where the probe went.
    void progress(int done, int total, const trm::LineFormat& format, int station);
    void found(const trm::ScanFind& find);
    void finished(const trm::ScanResult& result);

private:
    void nextFormat();
    void runBatch(const QList<quint8>& stations);
    void setRecovery(int silenceMs);
    quint8 lateStation(const ModbusReply& reply) const;
    void addFind(const ScanFind& find);
    void batchProgress(int done, int total, const trm::ExchangeResult& result);
    void batchFinished(const QList<trm::ExchangeResult>& results);
    void finish();

    ModbusClient m_master;
    ScanSettings m_settings;
    ScanResult m_result;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_sweeping = false;
    bool m_garbledAtZero = false;
    QList<quint8> m_sameFormatNext; // the format's probes after its first
    int m_formatIndex = -1;
    int m_planned = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace trm

Q_DECLARE_METATYPE(trm::LineFormat)
Q_DECLARE_METATYPE(trm::ScanFind)
Q_DECLARE_METATYPE(trm::ScanResult)
