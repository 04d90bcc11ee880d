#include "requestexchange.h"

#include "ccomm.h"
#include "framecodec.h"

#include <QTimer>

namespace {
QString frameLine(const QString& label, const QByteArray& bytes)
{
    return label + QStringLiteral("\r\n") + GetHEXString(bytes);
}
}

QString sentFrameLine(const QByteArray& frame)
{
    return frameLine(QStringLiteral("发送: "), frame);
}

QString receivedFrameLine(const QByteArray& reply)
{
    return frameLine(QStringLiteral("接收: "), reply);
}

RequestExchange::RequestExchange(cComm& comm, QTimer& replyTimer, QObject* parent)
    : QObject(parent), m_comm(comm), m_replyTimer(replyTimer)
{
    m_replyTimer.stop();
    m_replyTimer.setInterval(kReplyDelayMs);
    connect(&m_comm, &cComm::OnComm, this, &RequestExchange::restartReplyTimer);
    connect(&m_replyTimer, &QTimer::timeout, this, &RequestExchange::replyTimerFired);
}

RequestExchange::Outcome RequestExchange::send(const QString& requestText, QByteArray* frame)
{
    QByteArray bytes;
    try {
        bytes = withCRC(GetByteArrForHexString(requestText, QStringLiteral(" ")));
    } catch (const HexConversionError&) {
        return Outcome::MalformedText;
    }
    if (frame)
        *frame = bytes;
    if (!m_comm.PortOpen())
        return Outcome::PortClosed;
    return m_comm.SendData(bytes) ? Outcome::Sent : Outcome::WriteFailed;
}

// Each burst that ends restarts the count, so a reply in several bursts is decoded once,
// after the last of them.
void RequestExchange::restartReplyTimer()
{
    m_replyTimer.stop();
    m_replyTimer.start();
}

void RequestExchange::replyTimerFired()
{
    m_replyTimer.stop();
    emit replyDue();
}
