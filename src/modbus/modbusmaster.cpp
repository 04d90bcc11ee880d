// SPDX-License-Identifier: GPL-3.0-or-later
#include "modbusmaster.h"

#include "ccomm.h"
#include "framecodec.h"
#include "seriallib.h"

#include <QEventLoop>
#include <QThread>
#include <cmath>

namespace trm {

namespace {

constexpr int kBitsPerCharacter = 11;
// A timer tick is a whole millisecond late or early; the last of a silence this short is slept.
constexpr double kLongestSleepMs = 3.0;
// Far beyond any reply of this module; a line that keeps talking is judged rather than followed.
constexpr int kMostBytesKept = 512;

bool retried(ReplyKind kind)
{
    return kind == ReplyKind::NoReply || kind == ReplyKind::Timeout || kind == ReplyKind::CrcError
        || kind == ReplyKind::TooShort;
}

ModbusReply portLost(const QByteArray& received = {})
{
    ModbusReply reply;
    reply.kind = ReplyKind::PortLost;
    reply.bytes = received;
    return reply;
}

} // namespace

double ModbusMaster::characterMs(int rate)
{
    return rate > 0 ? 1000.0 * kBitsPerCharacter / rate : 1000.0 * kBitsPerCharacter / 9600;
}

double ModbusMaster::interFrameSilenceMs(int rate)
{
    // Above 19200 baud the Modbus line rules fix it at 1.75 ms rather than let it shrink with the rate.
    return rate > 19200 ? 1.75 : 3.5 * characterMs(rate);
}

double ModbusMaster::wireMs(int bytes, int rate)
{
    return rate > 0 ? 1000.0 * 10 * bytes / rate : 0;
}

ModbusMaster::ModbusMaster(cComm& comm, QObject* parent) : QObject(parent), m_comm(comm)
{
    qRegisterMetaType<LineFrame>();
    qRegisterMetaType<ExchangeResult>();
    for (QTimer* timer : {&m_gapTimer, &m_responseTimer, &m_silenceTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_gapTimer, &QTimer::timeout, this, &ModbusMaster::gapExpired);
    connect(&m_responseTimer, &QTimer::timeout, this, &ModbusMaster::responseTimedOut);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ModbusMaster::beginAttempt);
}

ModbusMaster::~ModbusMaster()
{
    if (m_running) {
        m_cancelled = true;
        m_comm.serialLib().sio_setReadNotify(m_comm.portNumber(), {});
        m_comm.endTurn(this);
    }
}

int ModbusMaster::rate() const
{
    return m_comm.serialLib().sio_getbaud(m_comm.portNumber());
}

int ModbusMaster::gapMs() const
{
    const int gap = int(std::ceil(m_options.gapCharacters * characterMs(rate())));
    return qMax(gap, m_options.gapFloorMs);
}

bool ModbusMaster::start(const QList<ModbusRequest>& batch)
{
    if (m_running || !m_comm.PortOpen())
        return false;
    m_running = true;
    m_cancelled = false;
    m_batch = batch;
    m_results.clear();
    m_index = 0;
    m_attempt = 0;
    m_comm.takeTurn(this, [this] { lineGranted(); }, cComm::Turn::HoldPolling);
    return true;
}

QList<ExchangeResult> ModbusMaster::run(const QList<ModbusRequest>& batch)
{
    QList<ExchangeResult> results;
    QEventLoop loop;
    const auto connection = connect(this, &ModbusMaster::finished, &loop, [&](const QList<ExchangeResult>& r) {
        results = r;
        loop.quit();
    });
    if (start(batch) && m_running)
        loop.exec();
    disconnect(connection);
    return results;
}

ExchangeResult ModbusMaster::transact(const ModbusRequest& request)
{
    const QList<ExchangeResult> results = run({request});
    if (results.isEmpty())
        return {request, 0, portLost()};
    return results.first();
}

void ModbusMaster::cancel()
{
    m_cancelled = true;
}

void ModbusMaster::setLineHooks(std::function<bool()> onLineTaken, std::function<void()> onLineReleased)
{
    m_onLineTaken = std::move(onLineTaken);
    m_onLineReleased = std::move(onLineReleased);
}

void ModbusMaster::lineGranted()
{
    m_holdingLine = true;
    if (m_cancelled) {
        endBatch();
        return;
    }
    if (!m_comm.PortOpen()) {
        m_results.append({m_batch.value(0), 0, portLost()});
        endBatch();
        return;
    }
    if (m_onLineTaken && !m_onLineTaken()) {
        endBatch();
        return;
    }
    m_comm.serialLib().sio_setReadNotify(m_comm.portNumber(), [this] { bytesArrived(); });
    if (m_batch.isEmpty())
        endBatch();
    else
        beginAttempt();
}

void ModbusMaster::beginAttempt()
{
    // Whatever is left on the line (a late reply to an earlier request) must not be taken for this one.
    char discard[256];
    ISerialLib& lib = m_comm.serialLib();
    int n = 0;
    while ((n = lib.sio_read(m_comm.portNumber(), discard, int(sizeof discard))) > 0)
        m_lineQuietSince.start();
    if (n == SIO_LOST || n == SIO_BADPORT) {
        endAttempt(portLost());
        return;
    }

    // After a failure the line must stay quiet for a whole response time-out first, as libmodbus's
    // error recovery does: a reply that came too late, or the rest of a broken one, would otherwise
    // be taken for the answer to the next request. A line that never goes quiet is given up on.
    double silenceMs = interFrameSilenceMs(rate());
    if (m_recovering) {
        const int recoveryMs = m_options.recoverySilenceMs < 0 ? m_options.responseTimeoutMs : m_options.recoverySilenceMs;
        if (m_recoveryStarted.elapsed() < 3 * qint64(recoveryMs))
            silenceMs = qMax<double>(silenceMs, recoveryMs);
        else
            m_recovering = false;
    }
    const double quietMs = m_lineQuietSince.isValid() ? m_lineQuietSince.nsecsElapsed() / 1e6 : silenceMs;
    const double waitMs = silenceMs - quietMs;
    if (waitMs > kLongestSleepMs) {
        // The timer for the whole milliseconds, then once more through here for the rest.
        m_silenceTimer.start(int(waitMs));
        return;
    }
    if (waitMs > 0)
        QThread::usleep(static_cast<unsigned long>(std::ceil(waitMs * 1000)));
    m_recovering = false;
    writeRequest();
}

void ModbusMaster::writeRequest()
{
    const ModbusRequest& request = m_batch.at(m_index);
    m_received.clear();
    ISerialLib& lib = m_comm.serialLib();
    const int written = lib.sio_write(m_comm.portNumber(), request.frame.constData(), int(request.frame.size()));
    m_lineQuietSince.start();
    if (written == SIO_LOST || written == SIO_BADPORT || !m_comm.PortOpen()) {
        endAttempt(portLost());
        return;
    }
    if (written == request.frame.size())
        emit frameOnLine({LineFrame::Sent, request.frame, QDateTime::currentDateTime()});
    // The write returns once the bytes are with the driver, not on the wire.
    m_responseTimer.start(m_options.responseTimeoutMs + int(std::ceil(wireMs(int(request.frame.size()), rate()))));
}

bool ModbusMaster::drain()
{
    char chunk[1024];
    ISerialLib& lib = m_comm.serialLib();
    for (;;) {
        const int n = lib.sio_read(m_comm.portNumber(), chunk, int(sizeof chunk));
        if (n == SIO_LOST || n == SIO_BADPORT) {
            endAttempt(portLost(m_received));
            return false;
        }
        if (n <= 0)
            return true;
        m_received.append(chunk, qMin(n, kMostBytesKept - int(m_received.size())));
        m_lineQuietSince.start();
    }
}

void ModbusMaster::bytesArrived()
{
    const bool listening = m_responseTimer.isActive() || m_gapTimer.isActive();
    if (m_running && m_holdingLine && listening && drain())
        takeIn();
}

void ModbusMaster::takeIn()
{
    if (m_received.isEmpty())
        return;
    m_responseTimer.stop();
    if ((complete() && !m_options.listenPastReply) || m_received.size() >= kMostBytesKept) {
        m_gapTimer.stop();
        emit frameOnLine({LineFrame::Received, m_received, QDateTime::currentDateTime()});
        endAttempt(judgeReply(m_batch.at(m_index), m_received));
    } else {
        m_gapTimer.start(gapMs());
    }
}

bool ModbusMaster::complete() const
{
    const ModbusRequest& request = m_batch.at(m_index);
    const int size = int(m_received.size());
    if (size == kExceptionReplySize && quint8(m_received[1]) == (request.function | kExceptionFlag))
        return CheckCRC(m_received, qint16(size));
    return size == request.expectedReplySize() && CheckCRC(m_received, qint16(size));
}

void ModbusMaster::gapExpired()
{
    // A notification may still be on its way for bytes that have arrived.
    const qsizetype before = m_received.size();
    if (!drain())
        return;
    if (m_received.size() > before) {
        takeIn();
        return;
    }
    emit frameOnLine({LineFrame::Received, m_received, QDateTime::currentDateTime()});
    ModbusReply reply = judgeReply(m_batch.at(m_index), m_received);
    // Fewer bytes than the reply needs, and not a frame of their own: the rest never came.
    if ((reply.kind == ReplyKind::CrcError || reply.kind == ReplyKind::TooShort)
        && m_received.size() < m_batch.at(m_index).expectedReplySize())
        reply.kind = ReplyKind::Timeout;
    endAttempt(reply);
}

void ModbusMaster::responseTimedOut()
{
    if (!drain())
        return;
    if (!m_received.isEmpty()) {
        takeIn();
        return;
    }
    // Silence, or a port that has gone away and told nobody yet.
    char probe[1];
    const int n = m_comm.serialLib().sio_read(m_comm.portNumber(), probe, 1);
    if (n > 0) {
        m_received.append(probe[0]);
        takeIn();
        return;
    }
    endAttempt(n == SIO_LOST || n == SIO_BADPORT ? portLost() : judgeReply(m_batch.at(m_index), {}));
}

void ModbusMaster::endAttempt(const ModbusReply& reply)
{
    m_gapTimer.stop();
    m_responseTimer.stop();
    m_silenceTimer.stop();
    m_received.clear();
    if (reply.kind == ReplyKind::PortLost) {
        m_comm.reportPortLost();
        const ExchangeResult result{m_batch.value(m_index), m_index, reply};
        m_results.append(result);
        emit progress(int(m_results.size()), int(m_batch.size()), result);
        endBatch();
        return;
    }
    if (retried(reply.kind)) {
        m_recovering = true;
        m_recoveryStarted.start();
        m_lineQuietSince.start();
    }
    if (retried(reply.kind) && m_attempt < m_options.retries && !m_cancelled) {
        ++m_attempt;
        beginAttempt();
        return;
    }
    const ExchangeResult result{m_batch.at(m_index), m_index, reply};
    m_results.append(result);
    ++m_index;
    m_attempt = 0;
    emit progress(int(m_results.size()), int(m_batch.size()), result);
    if (m_cancelled || m_index >= m_batch.size())
        endBatch();
    else
        beginAttempt();
}

void ModbusMaster::endBatch()
{
    m_gapTimer.stop();
    m_responseTimer.stop();
    m_silenceTimer.stop();
    if (m_holdingLine) {
        m_comm.serialLib().sio_setReadNotify(m_comm.portNumber(), {});
        if (m_onLineReleased && m_comm.PortOpen())
            m_onLineReleased();
        m_holdingLine = false;
        m_comm.endTurn(this);
    }
    m_running = false;
    emit finished(m_results);
}

} // namespace trm
