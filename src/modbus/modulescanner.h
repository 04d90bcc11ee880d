// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A search for modules whose line format and station nobody wrote down, on an open port, through the
// request engine. At each format in turn one probe goes to station 0, which such a module answers
// whatever its address, with that address in the reply. A garbled reply (bad CRC, or more bytes than
// one reply) means that several answered at once, and the stations are then asked one by one at that
// format. With a station list the stations are asked one by one at every format instead. The search
// stops after the first format where something answered, unless told to go through every format; a
// sweep always finishes its format.
//
// A reply is only counted for the format and station it answers. A module slower than the probe's
// time-out answers after the line has moved on to the next format, where its reply would pass for an
// answer; so every answer to a probe is asked again at its format, with a whole response time-out,
// before it is reported, and when it does not repeat, at the format before (whose probe it most
// likely answered). Only the probe the caller gives is ever sent (the module's identity read); the
// search writes nothing.
//
// Time-outs: before anything has answered, a probe waits the reply's wire time and long enough for a
// module that answers within 100 ms behind a USB adapter's latency timer (16 ms unless the port
// tells another); a sweep, after something has answered, waits its measured turnaround x 1.5, the
// adapter's latency and a small margin. A margin given by the caller replaces both.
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
#include <optional>

namespace trm {

// Many module firmwares take 20..100 ms to answer, and USB adapters hold replies back for their
// latency timer, 16 ms by default.
inline constexpr int kSlowestTurnaroundMs = 100;
inline constexpr int kUsualAdapterLatencyMs = 16;
// On top of a sweep's measured turnaround: the timer's own slack.
inline constexpr int kSweepMarginMs = 5;
// The wait of a probe that asks again: a normal response time-out, since it decides what is reported.
inline constexpr int kConfirmTimeoutMs = 1000;

struct ScanSettings {
    QList<LineFormat> formats;             // in the order tried
    QList<quint8> stations;                // empty: the station-0 probe; else these, one by one
    QList<quint8> sweepStations;           // asked one by one after a garbled reply at station 0
    bool all = false;                      // every format, not only up to the first that answered
    std::optional<int> marginMs;           // when given: every probe waits the reply's wire time plus this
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
    int probes = 0;        // probes of the search itself
    int confirmations = 0; // answers asked again before they were reported
    double turnaroundMs = -1; // the first confirmed module's, as measured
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

    // Response time-out of a probe at a format before anything has answered: the reply's wire time and
    // the margin, or the allowance for a slow module behind an adapter with this latency timer.
    static int probeTimeoutMs(const LineFormat& format, const ModbusRequest& probe, std::optional<int> marginMs,
                              int adapterLatencyMs = kUsualAdapterLatencyMs);
    // Response time-out of a sweep's probe once a module's turnaround has been measured.
    static int sweepTimeoutMs(const LineFormat& format, const ModbusRequest& probe, double turnaroundMs,
                              int adapterLatencyMs);

signals:
    // After each probe: probes done and planned so far (a sweep adds its stations when it starts),
    // and where the probe went.
    void progress(int done, int total, const trm::LineFormat& format, int station);
    void found(const trm::ScanFind& find);
    void finished(const trm::ScanResult& result);

private:
    enum class Phase { Probing, Confirming, Sweeping };
    struct Unconfirmed {
        int formatIndex = 0;
        quint8 station = 0;
        bool atFormatBefore = false; // asked again already, at its own format, in vain
    };

    void nextFormat();
    void runBatch(const QList<quint8>& stations, int formatIndex, int timeoutMs);
    void probeNextListStation();
    void confirmNext();
    void lineFrame(const LineFrame& frame);
    void afterFormat();
    int adapterLatencyMs() const;
    // The format probed last before this one; -1 for none. Formats the port refused had no probe.
    int formatBefore(int formatIndex) const;
    // The wait of the next probe: the caller's margin, a measured turnaround's, or the slow module's.
    int waitMs() const;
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
    Phase m_phase = Phase::Probing;
    bool m_garbledAtZero = false;
    QList<Unconfirmed> m_unconfirmed;
    QList<quint8> m_listRemaining; // the caller's stations not yet asked at this format
    int m_batchFormat = 0; // the format of the batch on the line
    double m_turnaroundOfGarble = -1; // when all that answered at station 0 ran together
    int m_formatIndex = -1;
    int m_planned = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace trm

Q_DECLARE_METATYPE(trm::LineFormat)
Q_DECLARE_METATYPE(trm::ScanFind)
Q_DECLARE_METATYPE(trm::ScanResult)
