// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The request engine: the one thing that writes requests onto a port and judges what comes back, for
// every front end (the window's buttons, the live view, the dialogs, the command line, the search).
//
// One engine per open port (a cComm). Front ends each hold a ModbusClient on it and queue batches of
// requests; the engine runs one batch at a time, in the order queued, and a batch holds the line from
// its first request to its last. Between two batches the next one is taken from another client when
// one is waiting, so that a steady stream from one front end never starves another.
//
// A client chooses a pace:
// - Fast: a request is complete as soon as its expected reply (or the 5-byte exception form) has
//   arrived with a valid CRC; otherwise when the line has been quiet for the inter-character gap after
//   the last byte, or when the response time-out passes with nothing at all. Time-outs and bad frames
//   are retried; every request starts after 3.5 characters of silence, and after a failure only once
//   the line has been quiet for a whole response time-out, so that a late reply is never taken for the
//   next request's answer. The engine reads the port itself, woken by the serial layer's "bytes
//   arrived" notification, and holds cComm's poll meanwhile so that no byte goes elsewhere.
// - Window: the operator's pace. The request goes out at once; the reply is what cComm's 50 ms poll
//   gathers until the line has been quiet for more than 100 ms, judged when the reply timer (300 ms,
//   restarted by each burst) runs out; with no byte back for a second the exchange is written off.
//   Bytes that come when nothing is awaited are judged against the last window request all the same
//   and reported, so that the monitor shows everything the line carried.

#include "lineformat.h"
#include "modbusrtu.h"
#include "seriallib.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class cComm;

namespace trm {

class ModbusClient;

// One exchange's outcome: the request, the caller's tag for it, and the verdict on what came back.
struct ExchangeResult {
    ModbusRequest request;
    qint32 tag = 0;
    ModbusReply reply;  // judged in RTU form, whatever the line's framing
    QByteArray onLine;  // what the line carried back, an echo or a Modbus TCP header included
    // Fast pace: how long the far end took to answer, from the request's last bit to the reply's
    // first, as far as the wire times of both tell (the last byte's arrival less both wire times);
    // below 0 when nothing came.
    double turnaroundMs = -1;
};

enum class Pace { Fast, Window };

// The window's pace: a reply is judged this long after its last burst ended.
inline constexpr int kWindowReplyDelayMs = 300;

struct MasterOptions {
    Pace pace = Pace::Fast;
    // Fast: from the end of the request's write to the first byte of the reply.
    int responseTimeoutMs = 1000;
    // Fast: further attempts after a time-out or a bad frame (CRC error, too short, incomplete).
    int retries = 1;
    // Fast: quiet time that ends a reply that has not completed: 1.5 characters at the line's rate,
    // but never less than the floor. USB adapters hand bytes over in chunks (FTDI's latency timer is
    // 16 ms by default), so a gap shorter than that would cut their replies in pieces.
    double gapCharacters = 1.5;
    int gapFloorMs = 20;
    // Fast: silence after a failure before the next request; below 0, a whole response time-out. A
    // search that expects most stations to be silent sets it lower, so that a dead station costs
    // little more than its time-out; the 3.5 characters before every request are kept in any case.
    int recoverySilenceMs = -1;
    // Fast: keep listening for the inter-character gap after a complete reply, so that bytes beyond it
    // (a second station answering a request to station 0) are seen: the block is then judged as a
    // whole and is no answer.
    bool listenPastReply = false;
    // Window: a second without a single byte back writes the exchange off.
    int noReplyMs = 1000;
};

// A frame on the line, for a monitor, --verbose or a log file. Discarded: bytes that were waiting
// before a request went out (a late reply to something earlier) and were thrown away unjudged.
struct LineFrame {
    enum Direction { Sent, Received, Discarded };
    Direction direction = Sent;
    QByteArray bytes;
    QDateTime at; // when the write returned, or when the last byte of the block arrived
};

// Something the engine learnt about the line, said once: the adapter's latency timer, a refused
// request for low latency, a line that echoes what is sent.
struct LineNotice {
    enum Kind { AdapterLatency, LowLatencyRefused, Echoes };
    Kind kind = AdapterLatency;
    int value = 0; // the latency timer in ms
    QString text(Language language) const;
};

class ModbusMaster : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,          // no batch on the line
        Sending,       // waiting for the silence before a request, then writing it
        AwaitingReply, // the request is out; gathering its reply
        Recovering,    // a failure: waiting for the line to fall quiet before the next attempt
    };

    // The port object must outlive the engine; the port need not be open yet.
    explicit ModbusMaster(cComm& comm, QObject* parent = nullptr);
    ~ModbusMaster() override;

    cComm& comm() const { return m_comm; }
    State state() const { return m_state; }
    bool busy() const { return m_current != nullptr; }
    // The format the port was opened with; during a batch that asked for another, that one.
    LineFormat lineFormat() const;
    // The port's own format, as cComm set it up.
    LineFormat portFormat() const;
    // The USB adapter's latency timer in force on the open port; 0 where there is none. Every wait
    // for a reply and every gap that ends one allows for it.
    int adapterLatencyMs() const { return m_adapterLatencyMs; }
    // Whether the open port's line has been found to echo what is sent (or was said to).
    bool lineEchoes() const { return m_echo == Echo::Present; }
    // What the open port is: a serial device, RTU frames over TCP, or a Modbus TCP gateway, whose
    // requests the engine frames with an MBAP header and whose replies it matches by transaction.
    LineTransport transport() const { return m_transport; }

    // The last request went unanswered (or its reply was broken): its reply may still be on its way.
    bool lastRequestUnanswered() const { return m_lastUnanswered; }
    // Waits, discarding, until the line has been quiet for quietMs, but never longer than limitMs:
    // for a front end that is about to give up the port after a request went unanswered, so that
    // its late reply cannot reach whoever opens the port next. Returns at once while a batch runs.
    void settle(int quietMs, int limitMs);

    // The port has closed: the batch on the line ends (a fast one with a PortLost result) and so does
    // every queued one. Called by whoever closes the port; a lost port is seen by the engine itself.
    void abandonAll();

signals:
    // Every frame any client's batch put on the line or took from it.
    void frameOnLine(const trm::LineFrame& frame);
    void stateChanged(trm::ModbusMaster::State state);
    void notice(const trm::LineNotice& notice);

private:
    friend class ModbusClient;

    struct Batch {
        quint64 serial = 0; // tells a batch from the one that follows it, whatever its address
        QPointer<ModbusClient> client;
        QList<ModbusRequest> requests;
        QList<qint32> tags;
        QList<bool> ownRequests; // requests the engine put in for itself: their results are not reported
        MasterOptions options;
        std::optional<LineFormat> format;
        QList<ExchangeResult> results;
        int index = 0;
        int attempt = 0;
        bool cancelled = false;
        bool formatRefused = false;
        bool formatSwitched = false;
    };

    enum class Queued { Written, Queued, PortClosed, WriteFailed };
    Queued enqueue(Batch batch);
    void dropBatchesOf(const ModbusClient* client);
    void cancelBatchesOf(const ModbusClient* client);
    bool awaits(const ModbusClient* client) const;
    int queuedCount(const ModbusClient* client) const;
    void registerWindowClient(ModbusClient* client);

    void setState(State state);
    void startNext();
    void lineOpened();
    void lineClosed();
    void discardWaiting();
    bool echoesSent(const QByteArray& sent, const QByteArray& received, QByteArray* reply);
    // The request as it goes on the line: its RTU frame, or a Modbus TCP ADU for a new transaction.
    QByteArray framed(const ModbusRequest& request);
    // The reply to `transaction` in a Modbus TCP stream, in RTU form, with its verdict: nullopt while
    // more bytes may complete it. Replies to other transactions (late ones) are skipped.
    std::optional<ModbusReply> unwrapTcp(const ModbusRequest& request, QByteArray stream, quint16 transaction,
                                         bool final);
    bool takeLine(Batch& batch);
    void releaseLine(Batch& batch);
    bool writeWindowRequest();
    void beginAttempt();
    void writeRequest();
    void bytesArrived();
    bool drain();
    void takeIn();
    struct Examined {
        bool done = false;
        ModbusReply reply;
    };
    // What the bytes taken in so far amount to; with final set, no more will come.
    Examined examine(bool final);
    bool complete(const QByteArray& reply) const;
    bool onlyEchoSoFar() const;
    void askAboutEchoFirst();
    void gapExpired();
    void responseTimedOut();
    void endAttempt(const ModbusReply& reply);
    void endBatch();
    void finishBatch(); // endBatch without starting the next
    void restartReplyTimer();
    void replyTimerFired();
    void noReplyTimerFired();
    void portWentAway();
    int gapMs() const;
    const ModbusRequest& currentRequest() const;
    void emitFrame(LineFrame::Direction direction, const QByteArray& bytes);

    cComm& m_comm;
    State m_state = State::Idle;
    QList<Batch*> m_queue;
    Batch* m_current = nullptr;
    const ModbusClient* m_lastClient = nullptr; // whose batch held the line last
    quint64 m_batchesQueued = 0;
    QByteArray m_received;
    QTimer m_gapTimer;
    QTimer m_responseTimer;
    QTimer m_silenceTimer;
    QTimer m_noReplyTimer;
    QElapsedTimer m_lineQuietSince; // since the last byte written or received, or the last failure
    bool m_recovering = false;
    QElapsedTimer m_recoveryStarted;
    bool m_readNotifySet = false;
    QByteArray m_sent; // the bytes of the attempt on the line, as written
    QByteArray m_lastReceived; // what the last attempt took in, as the line carried it
    QElapsedTimer m_writtenAt;  // when the attempt's request was written
    qint64 m_replyDueMs = 0;    // since then, when the reply's first byte is due at the latest
    qint64 m_lastByteNs = -1;   // when, since then, its last byte came; -1 for none
    double m_lastTurnaroundMs = -1;
    bool m_lastUnanswered = false;

    // What is known of the open port's line.
    enum class Echo { Unknown, Present, Absent };
    Echo m_echo = Echo::Unknown;
    bool m_echoAsked = false;
    LineTransport m_transport = LineTransport::Serial;
    quint16 m_transaction = 0;
    quint16 m_lastWindowTransaction = 0;
    QByteArray m_lastWindowSent;
    int m_adapterLatencyMs = 0;

    // The window's pace: its client, and the request its late bytes are judged against.
    QPointer<ModbusClient> m_windowClient;
    ModbusRequest m_lastWindowRequest;
    qint32 m_lastWindowTag = 0;
};

// A front end's place on an engine: its options and pace, its batches and its results.
class ModbusClient : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Sent,        // written in full; its reply is now awaited
        Queued,      // the line is busy; the request goes out in its turn
        PortClosed,  // nothing written
        WriteFailed, // the port refused the write or took only part of it
    };

    explicit ModbusClient(ModbusMaster& engine, QObject* parent = nullptr);
    ~ModbusClient() override;

    ModbusMaster& engine() const { return m_engine; }
    void setOptions(const MasterOptions& options);
    const MasterOptions& options() const { return m_options; }
    // The window's reply timer, for the Window pace: each burst restarts it, and the reply is judged
    // when it runs out.
    void setReplyTimer(QTimer* timer);
    QTimer* replyTimer() const { return m_replyTimer; }

    // Queues the requests as one batch; results come in request order, their tags being the
    // positions in the batch, or the tags given. The batch ends early, with a PortLost result, when
    // the port goes away or closes. With a format, the line is switched to it for the batch and put
    // back after. False when this client already has a batch running or queued, or the port is closed.
    bool start(const QList<ModbusRequest>& batch, const std::optional<LineFormat>& format = std::nullopt);
    // start(), then waits in a local event loop for the batch to end. Empty when it could not start.
    QList<ExchangeResult> run(const QList<ModbusRequest>& batch,
                              const std::optional<LineFormat>& format = std::nullopt);
    // One request, waited for; a PortLost result when the port is not open.
    ExchangeResult transact(const ModbusRequest& request);
    // One request with the caller's tag, in this client's pace; at the Window pace a request sent while
    // another is awaited or queued waits its turn behind it.
    Outcome send(const ModbusRequest& request, qint32 tag);

    // Ends this client's batch after the request on the line, and drops what it has queued; the results
    // so far are delivered.
    void cancel();
    // Drops everything of this client's at once, without results.
    void abandon();
    bool busy() const;
    bool awaitingReply() const;
    int queuedCount() const;
    // Whether the last batch ended because the port would not take its format.
    bool formatRefused() const { return m_formatRefused; }

signals:
    void frameOnLine(const trm::LineFrame& frame);
    // A request of this client's went out in full.
    void requestWritten(const trm::ModbusRequest& request);
    // After each request of a batch, with its result.
    void progress(int done, int total, const trm::ExchangeResult& result);
    void finished(const QList<trm::ExchangeResult>& results);
    // At the Window pace: one per exchange, its reply judged or NoReply; and one for bytes that came
    // when nothing was awaited, judged against the last request.
    void replyReceived(const trm::ExchangeResult& result);

private:
    friend class ModbusMaster;

    ModbusMaster& m_engine;
    MasterOptions m_options;
    QPointer<QTimer> m_replyTimer;
    bool m_formatRefused = false;
};

} // namespace trm

Q_DECLARE_METATYPE(trm::LineFrame)
Q_DECLARE_METATYPE(trm::ExchangeResult)
