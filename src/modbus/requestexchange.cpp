// SPDX-License-Identifier: GPL-3.0-or-later
#include "requestexchange.h"

#include "ccomm.h"
#include "framecodec.h"

using trm::ModbusRequest;

RequestExchange::RequestExchange(cComm& comm, QTimer& replyTimer, QObject* parent)
    : QObject(parent), m_comm(comm), m_replyTimer(replyTimer)
{
    m_replyTimer.stop();
    m_replyTimer.setInterval(kReplyDelayMs);
    m_noReplyTimer.setSingleShot(true);
    m_noReplyTimer.setInterval(kNoReplyMs);
    connect(&m_comm, &cComm::OnComm, this, &RequestExchange::restartReplyTimer);
    connect(&m_replyTimer, &QTimer::timeout, this, &RequestExchange::replyTimerFired);
    connect(&m_noReplyTimer, &QTimer::timeout, this, &RequestExchange::noReplyTimerFired);
}

RequestExchange::Outcome RequestExchange::send(const QString& requestText, qint32 tag)
{
    QByteArray payload;
    try {
        payload = GetByteArrForHexString(requestText, QStringLiteral(" "));
    } catch (const HexConversionError&) {
        return Outcome::MalformedText;
    }
    return send(ModbusRequest::fromPayload(payload), tag);
}

RequestExchange::Outcome RequestExchange::send(const ModbusRequest& request, qint32 tag)
{
    if (!m_comm.PortOpen())
        return Outcome::PortClosed;
    if (m_awaiting || m_waitingForLine || !m_comm.lineFree()) {
        m_queue.append({request, tag});
        askForLine();
        return Outcome::Queued;
    }
    m_comm.takeTurn(this, {}); // granted at once: the line is free
    m_holdingLine = true;
    if (write({request, tag}))
        return Outcome::Sent;
    releaseLine();
    return Outcome::WriteFailed;
}

bool RequestExchange::write(const Pending& next)
{
    if (!m_comm.SendData(next.request.frame))
        return false;
    m_last = next;
    m_awaiting = true;
    m_noReplyTimer.start();
    emit requestWritten(next.request);
    return true;
}

// Another holder (the fast transaction mode) has the line: the queue waits for its turn.
void RequestExchange::askForLine()
{
    if (m_awaiting || m_waitingForLine || m_holdingLine || m_queue.isEmpty())
        return;
    m_waitingForLine = true;
    m_comm.takeTurn(this, [this] {
        m_waitingForLine = false;
        m_holdingLine = true;
        writeNext();
    });
}

// Holding the line. Queued frames whose write fails are dropped like a failed direct send: a lost
// port is reported by cComm, anything else shows as a missing reply.
void RequestExchange::writeNext()
{
    while (!m_awaiting && !m_queue.isEmpty()) {
        if (!m_comm.PortOpen()) {
            m_queue.clear();
            break;
        }
        write(m_queue.takeFirst());
    }
    if (!m_awaiting)
        releaseLine();
}

void RequestExchange::releaseLine()
{
    if (m_holdingLine || m_waitingForLine)
        m_comm.endTurn(this);
    m_holdingLine = false;
    m_waitingForLine = false;
}

// The exchange on the line has ended. The line is given up between exchanges, so that a batch
// waiting for it goes before the next queued press.
void RequestExchange::exchangeEnded()
{
    m_awaiting = false;
    m_noReplyTimer.stop();
    releaseLine();
    askForLine();
}

void RequestExchange::abandon()
{
    m_queue.clear();
    m_awaiting = false;
    m_noReplyTimer.stop();
    releaseLine();
}

// Each burst that ends restarts the count, so a reply in several bursts is judged once, after the
// last of them.
void RequestExchange::restartReplyTimer()
{
    m_replyTimer.stop();
    m_replyTimer.start();
}

void RequestExchange::replyTimerFired()
{
    m_replyTimer.stop();
    if (m_comm.DataLen() == 0)
        return;
    const QByteArray received = m_comm.GetData();
    const trm::ExchangeResult result{m_last.request, m_last.tag, trm::judgeReply(m_last.request, received)};
    const bool ended = m_awaiting;
    if (ended) {
        m_awaiting = false;
        m_noReplyTimer.stop();
    }
    emit replyReceived(result);
    if (ended)
        exchangeEnded();
}

void RequestExchange::noReplyTimerFired()
{
    // Bytes on their way: the reply timer ends this exchange.
    if (!m_awaiting || m_comm.DataLen() > 0 || m_replyTimer.isActive())
        return;
    const trm::ExchangeResult result{m_last.request, m_last.tag, trm::judgeReply(m_last.request, {})};
    m_awaiting = false;
    emit replyReceived(result);
    exchangeEnded();
}
