// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fast transaction mode: Modbus RTU exchanges at the speed of the line, for everything beyond
// the window's buttons (command line, discovery, configuration copies, live view).
//
// A request is complete as soon as its expected reply (or the 5-byte exception form) has arrived
// with a valid CRC; otherwise when the line has been quiet for the inter-character gap after the
// last byte, or when the response time-out passes with nothing at all. Time-outs and bad frames are
// retried; every request starts after at least 3.5 characters of silence on the line, and after a
// failure only once the line has been quiet for a whole response time-out. Reading is
// driven by the serial layer's "bytes arrived" notification, never by a poll.
//
// Port ownership: the master works on a port that a cComm has open, and takes the line from it one
// batch at a time through cComm's turns (see cComm::takeTurn). While a batch runs, cComm's poll is
// held, so no byte of the batch reaches the window's reply path; a window button pressed meanwhile
// waits its turn and goes out when the batch ends. A batch waits in the same way while the window
// awaits a reply. The cComm (and its serial layer) must outlive the master.

#include "modbusrtu.h"
#include "requestexchange.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class cComm;

namespace trm {

struct MasterOptions {
    // From the end of the request's write to the first byte of the reply.
    int responseTimeoutMs = 1000;
    // Further attempts after a time-out or a bad frame (CRC error, too short, incomplete).
    int retries = 1;
    // Quiet time that ends a reply that has not completed: 1.5 characters at the line's rate, but
    // never less than the floor. USB adapters hand bytes over in chunks (FTDI's latency timer is
    // 16 ms by default), so a gap shorter than that would cut their replies in pieces.
    double gapCharacters = 1.5;
    int gapFloorMs = 20;
    // Silence after a failure before the next request; below 0, a whole response time-out. A scan
    // that expects most stations to be silent sets it lower, so that a dead station costs little
    // more than its time-out; the 3.5 characters before every request are kept in any case.
    int recoverySilenceMs = -1;
    // Keep listening for the inter-character gap after a complete reply, so that bytes beyond it
    // (a second station answering a request to station 0) are seen: the block is then judged as a
    // whole and is no answer.
    bool listenPastReply = false;
};

// A frame on the line, for a monitor, --verbose or a log file.
struct LineFrame {
    enum Direction { Sent, Received };
    Direction direction = Sent;
    QByteArray bytes;
    QDateTime at; // when the write returned, or when the last byte of the block arrived
};

class ModbusMaster : public QObject {
    Q_OBJECT
public:
    explicit ModbusMaster(cComm& comm, QObject* parent = nullptr);
    ~ModbusMaster() override;

    void setOptions(const MasterOptions& options) { m_options = options; }
    const MasterOptions& options() const { return m_options; }

    // Runs the requests back to back, each with its own retries; results come in request order,
    // their tags being the positions in the batch. The batch ends early, with a PortLost result, when
    // the port goes away or closes. False when a batch is already running or the port is not open.
    bool start(const QList<ModbusRequest>& batch);
    // start(), then waits in a local event loop for the batch to end. Empty when it could not start.
    QList<ExchangeResult> run(const QList<ModbusRequest>& batch);
    // One request, waited for; a PortLost result when the port is not open.
    ExchangeResult transact(const ModbusRequest& request);

    // Ends the running batch after the request on the line; its results so far are delivered.
    void cancel();
    bool busy() const { return m_running; }

    // For batches at a line format other than the port's own: onLineTaken runs when a batch gets the
    // line, before its first request (false: the batch ends at once, without a result), onLineReleased before the
    // line is given back, so that whoever takes the next turn finds the port as it left it.
    void setLineHooks(std::function<bool()> onLineTaken, std::function<void()> onLineReleased);

    cComm& comm() const { return m_comm; }

    // Times of the line at a rate, in milliseconds: a character of 11 bits (start, 8 data, parity or
    // second stop bit, stop) as libmodbus counts it for the 3.5-character silence.
    static double characterMs(int rate);
    // The silence before every request: 3.5 characters, 1.75 ms above 19200 baud.
    static double interFrameSilenceMs(int rate);
    // Wire time of request and reply at 8N1 (10 bits a byte), as the benchmarks compare against.
    static double wireMs(int bytes, int rate);

signals:
    void frameOnLine(const trm::LineFrame& frame);
    // After each request of the batch, with its result.
    void progress(int done, int total, const trm::ExchangeResult& result);
    void finished(const QList<trm::ExchangeResult>& results);

private:
    void lineGranted();
    void beginAttempt();
    void writeRequest();
    void bytesArrived();
    bool drain();
    void takeIn();
    void gapExpired();
    void responseTimedOut();
    void endAttempt(const ModbusReply& reply);
    void endBatch();
    bool complete() const;
    int rate() const;
    int gapMs() const;

    cComm& m_comm;
    MasterOptions m_options;
    QList<ModbusRequest> m_batch;
    QList<ExchangeResult> m_results;
    bool m_running = false;
    bool m_holdingLine = false;
    bool m_cancelled = false;
    int m_index = 0;
    int m_attempt = 0;
    QByteArray m_received;
    QTimer m_gapTimer;
    QTimer m_responseTimer;
    QTimer m_silenceTimer;
    QElapsedTimer m_lineQuietSince; // since the last byte written or received, or the last failure
    bool m_recovering = false;
    QElapsedTimer m_recoveryStarted;
    std::function<bool()> m_onLineTaken;
    std::function<void()> m_onLineReleased;
};

} // namespace trm

Q_DECLARE_METATYPE(trm::LineFrame)
