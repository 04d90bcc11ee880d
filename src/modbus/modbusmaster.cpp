// SPDX-License-Identifier: GPL-3.0-or-later
#include "modbusmaster.h"

#include "ccomm.h"
#include "framecodec.h"
#include "mbap.h"
#include "seriallib.h"

#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cmath>

namespace trm {

namespace {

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

bool gone(int sioResult)
{
    return sioResult == SIO_LOST || sioResult == SIO_BADPORT;
}

// The silence before every request: 3.5 characters; above 19200 baud the Modbus line rules fix it at
// 1.75 ms rather than let it shrink with the rate.
double interFrameSilenceMs(const LineFormat& format)
{
    return format.baud > 19200 ? 1.75 : format.wireMs(3.5);
}

bool isRead(const ModbusRequest& request)
{
    return request.function == quint8(FunctionCode::ReadHolding);
}

bool isWrite(const ModbusRequest& request)
{
    return request.function == quint8(FunctionCode::WriteSingle) || request.function == quint8(FunctionCode::WriteMultiple);
}

ModbusReply verdictOf(ReplyKind kind, const QByteArray& received)
{
    ModbusReply reply;
    reply.kind = kind;
    reply.bytes = received;
    return reply;
}

} // namespace

QString LineNotice::text(Language language) const
{
    const bool chinese = language == Language::Chinese;
    switch (kind) {
    case AdapterLatency:
        return (chinese ? QStringLiteral("USB 转换器的延迟定时器为 %1 ms, 等待应答时已计入")
                        : QStringLiteral("the USB adapter's latency timer is %1 ms; every wait for a reply allows for it"))
            .arg(value);
    case LowLatencyRefused:
        return chinese ? QStringLiteral("USB 转换器未接受低延迟模式, 其延迟定时器仍然有效")
                       : QStringLiteral("the adapter did not take low-latency mode; its latency timer stays in force");
    case Echoes:
        return chinese ? QStringLiteral("线路回显发送的字节 (两线制 RS-485 转换器), 应答中的回显已去除")
                       : QStringLiteral("the line echoes what is sent (a 2-wire adapter); the echo is taken off every reply");
    }
    return {};
}

ModbusMaster::ModbusMaster(cComm& comm, QObject* parent) : QObject(parent), m_comm(comm)
{
    qRegisterMetaType<LineFrame>();
    qRegisterMetaType<ExchangeResult>();
    for (QTimer* timer : {&m_gapTimer, &m_responseTimer, &m_silenceTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_noReplyTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &ModbusMaster::gapExpired);
    connect(&m_responseTimer, &QTimer::timeout, this, &ModbusMaster::responseTimedOut);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ModbusMaster::beginAttempt);
    connect(&m_noReplyTimer, &QTimer::timeout, this, &ModbusMaster::noReplyTimerFired);
    connect(&m_comm, &cComm::OnComm, this, &ModbusMaster::restartReplyTimer);
    // Queued: the port may be found gone in the middle of a write, with the batch still on the stack.
    connect(&m_comm, &cComm::OnPortLost, this, &ModbusMaster::portWentAway, Qt::QueuedConnection);
    connect(&m_comm, &cComm::OnOpen, this, &ModbusMaster::lineOpened);
    connect(&m_comm, &cComm::OnClose, this, &ModbusMaster::lineClosed);
    if (m_comm.PortOpen())
        lineOpened();
}

ModbusMaster::~ModbusMaster()
{
    if (m_current) {
        releaseLine(*m_current);
        delete m_current;
        m_current = nullptr;
    }
    qDeleteAll(m_queue);
    m_queue.clear();
}

LineFormat ModbusMaster::portFormat() const
{
    return LineFormat::fromSerial(m_comm.baudCode(), m_comm.lineMode()).value_or(LineFormat{});
}

void ModbusMaster::lineOpened()
{
    m_echoAsked = false;
    m_transport = LineTransport::Serial;
    m_comm.serialLib().sio_transport(m_comm.portNumber(), &m_transport);
    switch (m_comm.lineOptions().echo) {
    case EchoMode::On: m_echo = Echo::Present; break;
    case EchoMode::Off: m_echo = Echo::Absent; break;
    case EchoMode::Auto: m_echo = Echo::Unknown; break;
    }
    // A gateway's socket carries no echo: the echo, if any, stays on its own serial line.
    if (m_transport == LineTransport::ModbusTcp)
        m_echo = Echo::Absent;
    AdapterLatency latency;
    m_adapterLatencyMs = 0;
    QList<LineNotice> notices;
    if (m_comm.serialLib().sio_adapterLatency(m_comm.portNumber(), &latency) == SIO_OK) {
        m_adapterLatencyMs = qMax(0, latency.timerMs.value_or(0));
        if (latency.timerMs)
            notices << LineNotice{LineNotice::AdapterLatency, m_adapterLatencyMs};
        if (latency.lowLatency == SIO_NOACCESS || latency.lowLatency == SIO_FAIL)
            notices << LineNotice{LineNotice::LowLatencyRefused, 0};
    }
    if (m_echo == Echo::Present)
        notices << LineNotice{LineNotice::Echoes, 0};
    // A late reply to a program that had the port before is not anybody's answer.
    discardWaiting();
    // Said once the port's user has had a chance to listen.
    QMetaObject::invokeMethod(this, [this, notices] {
        for (const LineNotice& n : notices)
            emit notice(n);
    }, Qt::QueuedConnection);
}

void ModbusMaster::lineClosed()
{
    m_echo = Echo::Unknown;
    m_adapterLatencyMs = 0;
}

void ModbusMaster::discardWaiting()
{
    if (!m_comm.PortOpen())
        return;
    QByteArray waiting;
    char chunk[256];
    int n = 0;
    while ((n = m_comm.serialLib().sio_read(m_comm.portNumber(), chunk, int(sizeof chunk))) > 0 && waiting.size() < 4096)
        waiting.append(chunk, n);
    if (waiting.isEmpty())
        return;
    m_lineQuietSince.start();
    emit frameOnLine({LineFrame::Discarded, waiting, QDateTime::currentDateTime()});
}

void ModbusMaster::settle(int quietMs, int limitMs)
{
    if (m_current || !m_comm.PortOpen())
        return;
    QElapsedTimer waited;
    waited.start();
    if (!m_lineQuietSince.isValid())
        m_lineQuietSince.start();
    while (m_comm.PortOpen() && waited.elapsed() < limitMs && m_lineQuietSince.elapsed() < quietMs) {
        QEventLoop pause;
        QTimer::singleShot(5, &pause, &QEventLoop::quit);
        pause.exec();
        discardWaiting();
    }
}

LineFormat ModbusMaster::lineFormat() const
{
    if (m_current && m_current->format && m_current->formatSwitched)
        return *m_current->format;
    return portFormat();
}

void ModbusMaster::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

const ModbusRequest& ModbusMaster::currentRequest() const
{
    return m_current->requests.at(m_current->index);
}

void ModbusMaster::emitFrame(LineFrame::Direction direction, const QByteArray& bytes)
{
    const LineFrame frame{direction, bytes, QDateTime::currentDateTime()};
    emit frameOnLine(frame);
    if (m_current && m_current->client)
        emit m_current->client->frameOnLine(frame);
}

// ---- the queue -------------------------------------------------------------------------------

ModbusMaster::Queued ModbusMaster::enqueue(Batch batch)
{
    if (!m_comm.PortOpen())
        return Queued::PortClosed;
    auto* queued = new Batch(std::move(batch));
    queued->serial = ++m_batchesQueued;
    if (m_current || !m_queue.isEmpty()) {
        m_queue.append(queued);
        return Queued::Queued;
    }
    if (queued->options.pace == Pace::Window) {
        // Written before send() returns, so that the window knows at once whether it went out.
        m_current = queued;
        m_lastClient = queued->client.data();
        if (writeWindowRequest())
            return Queued::Written;
        delete m_current;
        m_current = nullptr;
        setState(State::Idle);
        return Queued::WriteFailed;
    }
    m_queue.append(queued);
    startNext();
    return Queued::Written;
}

void ModbusMaster::startNext()
{
    while (!m_current && !m_queue.isEmpty()) {
        // Between batches the line goes to another client when one waits: a window press queued behind
        // a reply does not keep a waiting poll or search off the line, nor the reverse.
        qsizetype next = 0;
        for (qsizetype i = 0; i < m_queue.size(); ++i) {
            if (m_queue.at(i)->client.data() != m_lastClient) {
                next = i;
                break;
            }
        }
        m_current = m_queue.takeAt(next);
        m_lastClient = m_current->client.data();
        Batch& batch = *m_current;
        if (!batch.client || batch.cancelled || batch.requests.isEmpty()) {
            finishBatch();
            continue;
        }
        if (!m_comm.PortOpen()) {
            if (batch.options.pace == Pace::Fast)
                batch.results.append({batch.requests.first(), batch.tags.value(0), portLost(), {}});
            finishBatch();
            continue;
        }
        if (batch.options.pace == Pace::Window) {
            if (!writeWindowRequest())
                finishBatch();
            continue;
        }
        if (!takeLine(batch)) {
            finishBatch();
            continue;
        }
        beginAttempt();
        return;
    }
    if (!m_current)
        setState(State::Idle);
}

bool ModbusMaster::takeLine(Batch& batch)
{
    if (batch.format && *batch.format != portFormat()) {
        const int code = batch.format->serialBaudCode();
        const std::optional<int> mode = batch.format->serialLineMode();
        const int r = code < 0 || !mode ? SIO_BADPARM : m_comm.serialLib().sio_ioctl(m_comm.portNumber(), code, *mode);
        if (gone(r)) {
            batch.results.append({batch.requests.first(), batch.tags.value(0), portLost(), {}});
            m_comm.reportPortLost();
            return false;
        }
        if (r != SIO_OK) {
            batch.formatRefused = true;
            return false;
        }
        batch.formatSwitched = true;
    }
    // Every byte on the line is this batch's until it ends: the window's poll waits.
    m_comm.holdPolling(true);
    m_comm.serialLib().sio_setReadNotify(m_comm.portNumber(), [this] { bytesArrived(); });
    m_readNotifySet = true;
    return true;
}

void ModbusMaster::releaseLine(Batch& batch)
{
    if (m_readNotifySet) {
        m_comm.serialLib().sio_setReadNotify(m_comm.portNumber(), {});
        m_readNotifySet = false;
    }
    // Whoever takes the line next finds the port at the format it was opened with.
    if (batch.formatSwitched && m_comm.PortOpen())
        m_comm.serialLib().sio_ioctl(m_comm.portNumber(), m_comm.baudCode(), m_comm.lineMode());
    batch.formatSwitched = false;
    if (batch.options.pace == Pace::Fast)
        m_comm.holdPolling(false);
}

void ModbusMaster::endBatch()
{
    finishBatch();
    startNext();
}

void ModbusMaster::finishBatch()
{
    m_gapTimer.stop();
    m_responseTimer.stop();
    m_silenceTimer.stop();
    m_noReplyTimer.stop();
    Batch* batch = m_current;
    m_current = nullptr;
    releaseLine(*batch);
    ModbusClient* client = batch->client;
    const bool report = client && batch->options.pace == Pace::Fast;
    if (client)
        client->m_formatRefused = batch->formatRefused;
    const QList<ExchangeResult> results = batch->results;
    delete batch;
    setState(State::Idle);
    if (report)
        emit client->finished(results);
}

void ModbusMaster::dropBatchesOf(const ModbusClient* client)
{
    for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
        if (m_queue.at(i)->client == client || !m_queue.at(i)->client)
            delete m_queue.takeAt(i);
    }
}

void ModbusMaster::cancelBatchesOf(const ModbusClient* client)
{
    dropBatchesOf(client);
    if (m_current && m_current->client == client)
        m_current->cancelled = true;
}

bool ModbusMaster::awaits(const ModbusClient* client) const
{
    return m_current && m_current->client == client;
}

int ModbusMaster::queuedCount(const ModbusClient* client) const
{
    int n = 0;
    for (const Batch* batch : m_queue)
        n += batch->client == client ? 1 : 0;
    return n;
}

void ModbusMaster::abandonAll()
{
    for (Batch* batch : std::as_const(m_queue)) {
        if (batch->options.pace == Pace::Window)
            batch->cancelled = true;
    }
    if (!m_current)
        return;
    if (m_current->options.pace == Pace::Window) {
        m_current->client = nullptr;
        endBatch();
        return;
    }
    endAttempt(portLost());
}

void ModbusMaster::portWentAway()
{
    if (!m_comm.PortOpen())
        abandonAll();
}

// ---- the window's pace -----------------------------------------------------------------------

QByteArray ModbusMaster::framed(const ModbusRequest& request)
{
    if (m_transport != LineTransport::ModbusTcp)
        return request.frame;
    return tcpAduFromRtu(request.frame, ++m_transaction);
}

std::optional<ModbusReply> ModbusMaster::unwrapTcp(const ModbusRequest& request, QByteArray stream, quint16 transaction,
                                                   bool final)
{
    const QByteArray received = stream;
    for (;;) {
        const TcpScanResult scan = scanTcpReply(stream, transaction, final);
        switch (scan.outcome) {
        case TcpScan::NeedMore:
            if (!final)
                return std::nullopt;
            return stream.isEmpty() ? judgeReply(request, {}) : verdictOf(ReplyKind::Timeout, received);
        case TcpScan::Complete:
            return judgeReply(request, rtuFromTcpAdu(stream.left(scan.size)));
        case TcpScan::OtherTransaction:
            // A reply to an earlier transaction that came late: not this request's.
            stream.remove(0, scan.size);
            continue;
        case TcpScan::ProtocolNotModbus:
        case TcpScan::BadLength:
            return verdictOf(ReplyKind::BadHeader, received);
        }
    }
}

// Takes the echo of `sent` off the front of a whole block, where the line echoes or turns out to;
// false when the line echoes and the block does not begin with what was sent.
bool ModbusMaster::echoesSent(const QByteArray& sent, const QByteArray& received, QByteArray* reply)
{
    *reply = received;
    if (m_echo == Echo::Absent || sent.isEmpty())
        return true;
    if (!received.startsWith(sent))
        return m_echo != Echo::Present;
    // A write's answer repeats its request: only a block longer than the request shows an echo.
    if (m_echo == Echo::Unknown && received.size() == sent.size() && !isRead(m_lastWindowRequest))
        return true;
    if (m_echo == Echo::Unknown) {
        m_echo = Echo::Present;
        emit notice({LineNotice::Echoes, 0});
    }
    *reply = received.mid(sent.size());
    return true;
}

void ModbusMaster::registerWindowClient(ModbusClient* client)
{
    m_windowClient = client;
    if (QTimer* timer = client->replyTimer())
        connect(timer, &QTimer::timeout, this, &ModbusMaster::replyTimerFired, Qt::UniqueConnection);
}

bool ModbusMaster::writeWindowRequest()
{
    Batch& batch = *m_current;
    const ModbusRequest& request = batch.requests.first();
    setState(State::Sending);
    // Bytes gathered and not yet judged came before this request: they are not its answer.
    if (m_comm.DataLen() > 0) {
        if (m_windowClient && m_windowClient->replyTimer())
            m_windowClient->replyTimer()->stop();
        emit frameOnLine({LineFrame::Discarded, m_comm.GetData(), QDateTime::currentDateTime()});
    }
    const QByteArray sent = framed(request);
    if (!m_comm.SendData(sent))
        return false;
    m_lastWindowRequest = request;
    m_lastWindowTag = batch.tags.value(0);
    m_lastWindowSent = sent;
    m_lastWindowTransaction = m_transaction;
    setState(State::AwaitingReply);
    m_noReplyTimer.start(batch.options.noReplyMs);
    emitFrame(LineFrame::Sent, sent);
    if (batch.client)
        emit batch.client->requestWritten(request);
    return true;
}

// Each burst that ends restarts the count, so a reply in several bursts is judged once, after the
// last of them.
void ModbusMaster::restartReplyTimer()
{
    if (!m_windowClient || !m_windowClient->replyTimer())
        return;
    QTimer* timer = m_windowClient->replyTimer();
    timer->stop();
    timer->start();
}

void ModbusMaster::replyTimerFired()
{
    if (m_windowClient && m_windowClient->replyTimer())
        m_windowClient->replyTimer()->stop();
    if (m_comm.DataLen() == 0)
        return;
    const QByteArray received = m_comm.GetData();
    const bool ended = m_current && m_current->options.pace == Pace::Window && m_state == State::AwaitingReply;
    QByteArray reply = received;
    ModbusReply verdict;
    // The echo of the awaited request is taken off; a block that comes later is judged as it is.
    if (m_transport == LineTransport::ModbusTcp)
        verdict = *unwrapTcp(m_lastWindowRequest, received, m_lastWindowTransaction, true);
    else if (ended && !echoesSent(m_lastWindowSent, received, &reply))
        verdict = verdictOf(ReplyKind::EchoMismatch, received);
    else
        verdict = judgeReply(m_lastWindowRequest, reply);
    const ExchangeResult result{m_lastWindowRequest, m_lastWindowTag, verdict, received};
    const quint64 mine = ended ? m_current->serial : 0;
    if (ended) {
        m_noReplyTimer.stop();
        setState(State::Idle);
    }
    emit frameOnLine({LineFrame::Received, received, QDateTime::currentDateTime()});
    // The line stays held while the window handles the reply (a message box may wait for the operator):
    // a press meanwhile is queued, as it would be while the reply was awaited.
    if (m_windowClient)
        emit m_windowClient->replyReceived(result);
    if (ended && m_current && m_current->serial == mine)
        endBatch();
}

void ModbusMaster::noReplyTimerFired()
{
    if (!m_current || m_current->options.pace != Pace::Window || m_state != State::AwaitingReply)
        return;
    // Bytes on their way: the reply timer ends this exchange.
    const QTimer* timer = m_windowClient ? m_windowClient->replyTimer() : nullptr;
    if (m_comm.DataLen() > 0 || (timer && timer->isActive()))
        return;
    const ExchangeResult result{m_lastWindowRequest, m_lastWindowTag, judgeReply(m_lastWindowRequest, {}), {}};
    const quint64 mine = m_current->serial;
    setState(State::Idle);
    if (m_current->client)
        emit m_current->client->replyReceived(result);
    if (m_current && m_current->serial == mine)
        endBatch();
}

// ---- the fast pace ---------------------------------------------------------------------------

int ModbusMaster::gapMs() const
{
    // An adapter hands a reply over in chunks up to its latency timer apart: a shorter gap would cut it.
    const int gap = int(std::ceil(m_current->options.gapCharacters * lineFormat().wireMs(1)));
    return std::max({gap, m_current->options.gapFloorMs, m_adapterLatencyMs > 0 ? m_adapterLatencyMs + 4 : 0});
}

// A write on a line whose echo is not known yet would take an echo for its answer, since a write's
// answer repeats the request. So the register is read first: a read is the one request whose echo
// cannot pass for its reply, and reading writes nothing.
void ModbusMaster::askAboutEchoFirst()
{
    Batch& batch = *m_current;
    const ModbusRequest& request = currentRequest();
    if (m_echo != Echo::Unknown || m_echoAsked || batch.attempt > 0 || !isWrite(request) || request.toAnyStation())
        return;
    // Asked once per opening: a line that gave no answer to the read would give none again.
    m_echoAsked = true;
    while (batch.ownRequests.size() < batch.requests.size())
        batch.ownRequests.append(false);
    batch.requests.insert(batch.index, ModbusRequest::readHolding(request.station, request.firstRegister, 1));
    batch.tags.insert(batch.index, batch.tags.value(batch.index, batch.index));
    batch.ownRequests.insert(batch.index, true);
}

void ModbusMaster::beginAttempt()
{
    if (!m_current)
        return;
    askAboutEchoFirst();
    setState(m_recovering ? State::Recovering : State::Sending);
    // Whatever is left on the line (a late reply to an earlier request) must not be taken for this one.
    discardWaiting();
    if (!m_comm.PortOpen()) {
        endAttempt(portLost());
        return;
    }

    // After a failure the line must stay quiet for a whole response time-out first, as libmodbus's
    // error recovery does: a reply that came too late, or the rest of a broken one, would otherwise
    // be taken for the answer to the next request. A line that never goes quiet is given up on.
    const MasterOptions& options = m_current->options;
    // A gateway keeps its own serial line's silences, and tells replies apart by transaction.
    if (m_transport == LineTransport::ModbusTcp)
        m_recovering = false;
    double silenceMs = m_transport == LineTransport::ModbusTcp ? 0 : interFrameSilenceMs(lineFormat());
    if (m_recovering) {
        const int recoveryMs = options.recoverySilenceMs < 0 ? options.responseTimeoutMs : options.recoverySilenceMs;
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
    const ModbusRequest& request = currentRequest();
    m_received.clear();
    m_sent = framed(request);
    setState(State::Sending);
    ISerialLib& lib = m_comm.serialLib();
    const int written = lib.sio_write(m_comm.portNumber(), m_sent.constData(), int(m_sent.size()));
    m_lineQuietSince.start();
    m_writtenAt.start();
    m_lastByteNs = -1;
    if (gone(written) || !m_comm.PortOpen()) {
        endAttempt(portLost());
        return;
    }
    if (written == m_sent.size()) {
        emitFrame(LineFrame::Sent, m_sent);
        if (m_current->client && !m_current->ownRequests.value(m_current->index))
            emit m_current->client->requestWritten(request);
    }
    setState(State::AwaitingReply);
    // The write returns once the bytes are with the driver, not on the wire; and an adapter holds the
    // reply's first bytes back for up to its latency timer.
    m_replyDueMs = m_current->options.responseTimeoutMs + m_adapterLatencyMs
        + int(std::ceil(lineFormat().wireMs(double(m_sent.size()))));
    m_responseTimer.start(int(m_replyDueMs));
}

bool ModbusMaster::drain()
{
    char chunk[1024];
    ISerialLib& lib = m_comm.serialLib();
    for (;;) {
        const int n = lib.sio_read(m_comm.portNumber(), chunk, int(sizeof chunk));
        if (gone(n)) {
            endAttempt(portLost(m_received));
            return false;
        }
        if (n <= 0)
            return true;
        m_received.append(chunk, qMin(n, kMostBytesKept - int(m_received.size())));
        m_lineQuietSince.start();
        m_lastByteNs = m_writtenAt.isValid() ? m_writtenAt.nsecsElapsed() : -1;
    }
}

void ModbusMaster::bytesArrived()
{
    const bool listening = m_responseTimer.isActive() || m_gapTimer.isActive();
    if (m_current && listening && drain())
        takeIn();
}

void ModbusMaster::takeIn()
{
    if (m_received.isEmpty())
        return;
    m_responseTimer.stop();
    const Examined examined = examine(false);
    if (examined.done) {
        m_gapTimer.stop();
        emitFrame(LineFrame::Received, m_received);
        endAttempt(examined.reply);
    } else if (onlyEchoSoFar()) {
        // The module's turnaround is still to come: its reply is awaited as long as it would be on a
        // line without an echo, not merely the gap that ends a reply under way.
        m_responseTimer.start(int(qMax<qint64>(gapMs(), m_replyDueMs - m_writtenAt.elapsed())));
    } else {
        m_gapTimer.start(gapMs());
    }
}

bool ModbusMaster::onlyEchoSoFar() const
{
    return m_transport != LineTransport::ModbusTcp && m_echo == Echo::Present && m_received == m_sent;
}

bool ModbusMaster::complete(const QByteArray& reply) const
{
    const ModbusRequest& request = currentRequest();
    const int size = int(reply.size());
    if (size == kExceptionReplySize && quint8(reply[1]) == (request.function | kExceptionFlag))
        return CheckCRC(reply, qint16(size));
    return size == request.expectedReplySize() && CheckCRC(reply, qint16(size));
}

ModbusMaster::Examined ModbusMaster::examine(bool final)
{
    const ModbusRequest& request = currentRequest();
    if (m_transport == LineTransport::ModbusTcp) {
        const std::optional<ModbusReply> verdict = unwrapTcp(request, m_received, m_transaction, final);
        return verdict ? Examined{true, *verdict} : Examined{};
    }
    QByteArray reply = m_received;
    if (m_echo != Echo::Absent) {
        const qsizetype common = qMin(reply.size(), m_sent.size());
        const bool echoSoFar = reply.left(common) == m_sent.left(common);
        if (m_echo == Echo::Present) {
            if (!echoSoFar)
                return {true, verdictOf(ReplyKind::EchoMismatch, m_received)};
            if (reply.size() < m_sent.size())
                return {final, verdictOf(ReplyKind::NoReply, m_received)};
            reply = reply.mid(m_sent.size());
        } else if (echoSoFar && reply.size() >= m_sent.size() && isRead(request)) {
            // A read's reply cannot begin with the read itself: this line hears what it sends.
            m_echo = Echo::Present;
            emit notice({LineNotice::Echoes, 0});
            reply = reply.mid(m_sent.size());
        } else if (echoSoFar && !final && !complete(reply)) {
            return {}; // an echo, or a reply, on its way
        }
    }
    if (reply.isEmpty())
        return {final, judgeReply(request, {})};
    const bool whole = complete(reply) && !m_current->options.listenPastReply;
    if (!final && !whole && m_received.size() < kMostBytesKept)
        return {};
    ModbusReply verdict = judgeReply(request, reply);
    // Fewer bytes than the reply needs, and not a frame of their own: the rest never came.
    if (final && (verdict.kind == ReplyKind::CrcError || verdict.kind == ReplyKind::TooShort)
        && reply.size() < request.expectedReplySize())
        verdict.kind = ReplyKind::Timeout;
    // A reply that came without an echo shows the line does not echo.
    if (m_echo == Echo::Unknown && (verdict.kind == ReplyKind::Answer || verdict.kind == ReplyKind::Exception)
        && !reply.startsWith(m_sent.left(qMin<qsizetype>(m_sent.size(), reply.size()))))
        m_echo = Echo::Absent;
    return {true, verdict};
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
    emitFrame(LineFrame::Received, m_received);
    endAttempt(examine(true).reply);
}

void ModbusMaster::responseTimedOut()
{
    const qsizetype before = m_received.size();
    if (!drain())
        return;
    if (m_received.size() > before) {
        takeIn();
        return;
    }
    if (!m_received.isEmpty()) {
        // The echo came back, and nothing after it.
        emitFrame(LineFrame::Received, m_received);
        endAttempt(examine(true).reply);
        return;
    }
    // Silence, or a port that has gone away and told nobody yet.
    char probe[1];
    const int n = m_comm.serialLib().sio_read(m_comm.portNumber(), probe, 1);
    if (n > 0) {
        m_received.append(probe[0]);
        m_lineQuietSince.start();
        m_lastByteNs = m_writtenAt.isValid() ? m_writtenAt.nsecsElapsed() : -1;
        takeIn();
        return;
    }
    endAttempt(gone(n) ? portLost() : judgeReply(currentRequest(), {}));
}

void ModbusMaster::endAttempt(const ModbusReply& reply)
{
    m_gapTimer.stop();
    m_responseTimer.stop();
    m_silenceTimer.stop();
    m_lastReceived = std::exchange(m_received, {});
    m_lastTurnaroundMs = m_lastReceived.isEmpty() || m_lastByteNs < 0
        ? -1
        : qMax(0.0, m_lastByteNs / 1e6 - lineFormat().wireMs(double(m_sent.size() + m_lastReceived.size())));
    if (!m_current)
        return;
    Batch& batch = *m_current;
    bool own = batch.ownRequests.value(batch.index);
    auto record = [&] {
        if (own)
            return;
        const ExchangeResult result{currentRequest(), batch.tags.value(batch.index, batch.index), reply, m_lastReceived,
                                    m_lastTurnaroundMs};
        batch.results.append(result);
        const int asked = int(batch.requests.size() - batch.ownRequests.count(true));
        if (batch.client)
            emit batch.client->progress(int(batch.results.size()), asked, result);
    };
    if (reply.kind == ReplyKind::PortLost) {
        m_comm.reportPortLost();
        if (own) {
            // The write it stood in front of is what was lost.
            batch.requests.removeAt(batch.index);
            batch.tags.removeAt(batch.index);
            batch.ownRequests.removeAt(batch.index);
            own = false;
        }
        record();
        if (m_current)
            endBatch();
        return;
    }
    m_lastUnanswered = retried(reply.kind);
    if (retried(reply.kind)) {
        m_recovering = true;
        m_recoveryStarted.start();
        m_lineQuietSince.start();
    }
    const bool stop = batch.cancelled || !batch.client;
    if (retried(reply.kind) && batch.attempt < batch.options.retries && !stop && !own) {
        ++batch.attempt;
        beginAttempt();
        return;
    }
    record();
    if (!m_current)
        return;
    ++batch.index;
    batch.attempt = 0;
    if (batch.cancelled || !batch.client || batch.index >= batch.requests.size())
        endBatch();
    else
        beginAttempt();
}

// ---- the client ------------------------------------------------------------------------------

ModbusClient::ModbusClient(ModbusMaster& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
}

ModbusClient::~ModbusClient()
{
    m_engine.dropBatchesOf(this);
    if (m_engine.m_current && m_engine.m_current->client == this)
        m_engine.m_current->cancelled = true;
}

void ModbusClient::setOptions(const MasterOptions& options)
{
    m_options = options;
    if (options.pace == Pace::Window)
        m_engine.registerWindowClient(this);
}

void ModbusClient::setReplyTimer(QTimer* timer)
{
    m_replyTimer = timer;
    if (m_options.pace == Pace::Window)
        m_engine.registerWindowClient(this);
}

bool ModbusClient::start(const QList<ModbusRequest>& batch, const std::optional<LineFormat>& format)
{
    if (busy() || !m_engine.comm().PortOpen())
        return false;
    ModbusMaster::Batch queued;
    queued.client = this;
    queued.requests = batch;
    for (qsizetype i = 0; i < batch.size(); ++i)
        queued.tags.append(qint32(i));
    queued.options = m_options;
    queued.options.pace = Pace::Fast;
    queued.format = format;
    m_formatRefused = false;
    return m_engine.enqueue(std::move(queued)) != ModbusMaster::Queued::PortClosed;
}

QList<ExchangeResult> ModbusClient::run(const QList<ModbusRequest>& batch, const std::optional<LineFormat>& format)
{
    QList<ExchangeResult> results;
    QEventLoop loop;
    bool ended = false;
    const auto connection = connect(this, &ModbusClient::finished, &loop, [&](const QList<ExchangeResult>& r) {
        results = r;
        ended = true;
        loop.quit();
    });
    if (start(batch, format) && !ended)
        loop.exec();
    disconnect(connection);
    return results;
}

ExchangeResult ModbusClient::transact(const ModbusRequest& request)
{
    const QList<ExchangeResult> results = run({request});
    if (results.isEmpty())
        return {request, 0, portLost(), {}};
    return results.first();
}

ModbusClient::Outcome ModbusClient::send(const ModbusRequest& request, qint32 tag)
{
    ModbusMaster::Batch queued;
    queued.client = this;
    queued.requests = {request};
    queued.tags = {tag};
    queued.options = m_options;
    switch (m_engine.enqueue(std::move(queued))) {
    case ModbusMaster::Queued::Written: return Outcome::Sent;
    case ModbusMaster::Queued::Queued: return Outcome::Queued;
    case ModbusMaster::Queued::PortClosed: return Outcome::PortClosed;
    case ModbusMaster::Queued::WriteFailed: break;
    }
    return Outcome::WriteFailed;
}

void ModbusClient::cancel()
{
    m_engine.cancelBatchesOf(this);
}

void ModbusClient::abandon()
{
    m_engine.dropBatchesOf(this);
    if (!m_engine.awaits(this))
        return;
    if (m_engine.m_current->options.pace == Pace::Window) {
        m_engine.m_current->client = nullptr;
        m_engine.endBatch();
    } else {
        m_engine.m_current->cancelled = true;
    }
}

bool ModbusClient::busy() const
{
    return m_engine.awaits(this) || m_engine.queuedCount(this) > 0;
}

bool ModbusClient::awaitingReply() const
{
    return m_engine.awaits(this);
}

int ModbusClient::queuedCount() const
{
    return m_engine.queuedCount(this);
}

} // namespace trm
