// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's one path for every request and reply: request -> frame with CRC -> port, then the
// reply timer that waits for the line to stay quiet before the gathered bytes are judged as the
// reply to the request that is waiting. One request is on the line at a time: a request sent while
// a reply is awaited waits its turn and goes out when that exchange ends, with its reply handled or
// after kNoReplyMs without a single byte back. It shares the line with the fast transaction mode
// through cComm's turns: a request sent while a batch holds the line waits for the batch to end.

#include "modbusrtu.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class cComm;

namespace trm {

// One exchange's outcome: the request, the caller's tag for it, and the verdict on what came back.
struct ExchangeResult {
    ModbusRequest request;
    qint32 tag = 0;
    ModbusReply reply;
};

} // namespace trm

class RequestExchange : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Sent,          // written in full; its reply is now awaited
        Queued,        // another reply is awaited; the frame goes out when that exchange ends
        PortClosed,    // nothing written
        MalformedText, // the request text is not hex text; nothing written
        WriteFailed,   // the port refused the write or took only part of it
    };

    static constexpr int kReplyDelayMs = 300;
    static constexpr int kNoReplyMs = 1000;

    // Both objects must outlive the exchange. The timer becomes the reply timer: 300 ms, stopped.
    RequestExchange(cComm& comm, QTimer& replyTimer, QObject* parent = nullptr);

    // Request text: hex text of the bytes before the CRC, station byte first. The tag comes back
    // with the result, so that a reply is decoded under the request it answers.
    Outcome send(const QString& requestText, qint32 tag = 0);
    Outcome send(const trm::ModbusRequest& request, qint32 tag = 0);

    bool awaitingReply() const { return m_awaiting; }
    int queuedCount() const { return int(m_queue.size()); }
    // Drops the awaited exchange and every queued frame; for a port that closed.
    void abandon();
    void setNoReplyInterval(int ms) { m_noReplyTimer.setInterval(ms); }

signals:
    // A frame went out in full.
    void requestWritten(const trm::ModbusRequest& request);
    // One per exchange: its reply judged, or NoReply. A reply that comes after its exchange was
    // written off is judged against the last request written, and reported too.
    void replyReceived(const trm::ExchangeResult& result);

private:
    struct Pending {
        trm::ModbusRequest request;
        qint32 tag = 0;
    };

    bool write(const Pending& next);
    void askForLine();
    void writeNext();
    void releaseLine();
    void exchangeEnded();
    void restartReplyTimer();
    void replyTimerFired();
    void noReplyTimerFired();

    cComm& m_comm;
    QTimer& m_replyTimer;
    QTimer m_noReplyTimer;
    bool m_awaiting = false;
    bool m_holdingLine = false;    // a turn on cComm's line, from the write to the exchange's end
    bool m_waitingForLine = false;
    Pending m_last; // the request on the line, or the last one that was
    QList<Pending> m_queue;
};
