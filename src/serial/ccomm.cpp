// SPDX-License-Identifier: GPL-3.0-or-later
#include "ccomm.h"

#include "baudtable.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
quint32 monotonicTicks()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Wraps like a 32-bit millisecond tick count; the quiet test subtracts modulo 2^32.
    return quint32(clock.elapsed());
}

// Milliseconds per bit at the rate the layer reports, never below 1; a rate the layer could not
// report counts as fast.
double msPerBit(int rate)
{
    const double t = rate > 0 ? 1000.0 / rate : 1.0;
    return t < 1.0 ? 1.0 : t;
}

// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundHalfEven(double value)
{
    return int(std::nearbyint(value));
}
}

cComm::cComm(ISerialLib& lib, QObject* parent)
    : QObject(parent)
    , m_lib(lib)
    , m_ticks(monotonicTicks)
    , m_readChunk(kReadChunkSize, '\0')
    , m_receiveBuffer(kReceiveBufferSize, '\0')
{
}

cComm::~cComm()
{
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer* oFrmTimer)
{
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    oTimer->stop();
    oTimer->setInterval(kPollIntervalMs);
    connect(oTimer, &QTimer::timeout, this, &cComm::poll);
}

void cComm::setTickSource(TickSource ticks)
{
    m_ticks = ticks ? std::move(ticks) : TickSource(monotonicTicks);
}

int cComm::GetComPortList(QVector<qint32>& outComPortList)
{
    outComPortList = QVector<qint32>(kLastPort - kFirstPort + 1, 0);
    int count = 0;
    // Taken no further than its contract: ascending numbers in range, so the list cannot overflow.
    for (const int port : m_lib.sio_presentPorts()) {
        if (port >= kFirstPort && port <= kLastPort && (count == 0 || port > outComPortList[count - 1]))
            outComPortList[count++] = port;
    }
    return count;
}

int cComm::OpenComm(int ComPort, int Baudrate, int StopBit, int Parity)
{
    m_lastOpenError = SIO_OK;
    if (m_open)
        return 2;

    m_port = ComPort;
    m_baudCode = libraryBaudCode(Baudrate);
    if (StopBit == 0)
        m_stopBitCode = kOneStopBit;
    else if (StopBit == 1)
        m_stopBitCode = kTwoStopBits;
    if (Parity == 0)
        m_parityBits = kParityNone;
    else if (Parity == 1)
        m_parityBits = kParityOdd;
    else if (Parity == 2)
        m_parityBits = kParityEven;

    if (m_baudCode == -1)
        return 3;

    if (oTimer)
        oTimer->stop();
    int refusal = m_lib.sio_open(m_port);
    if (refusal == SIO_OK)
        refusal = setUpPort();
    if (refusal != SIO_OK) {
        m_lastOpenError = refusal;
        m_lib.sio_close(m_port);
        return 1;
    }
    m_open = true;
    if (oTimer && !m_pollingHeld)
        oTimer->start();
    emit OnOpen();
    return 0;
}

// SIO_OK, or the result of the first step the layer refused.
int cComm::setUpPort()
{
    const int lineMode = m_parityBits | m_dataBitCode | m_stopBitCode;
    if (const int r = m_lib.sio_ioctl(m_port, m_baudCode, lineMode); r != SIO_OK)
        return r;
    // No handshake, either kind, and both modem lines raised: the port never sets them otherwise.
    if (const int r = m_lib.sio_flowctrl(m_port, kNoFlowControl); r != SIO_OK)
        return r;
    if (const int r = m_lib.sio_DTR(m_port, 1); r != SIO_OK)
        return r;
    if (const int r = m_lib.sio_RTS(m_port, 1); r != SIO_OK)
        return r;
    // Direction control: a port that cannot do what was asked does not open, so that no frame goes
    // out on a bus whose driver would never be switched to send.
    if (m_lineOptions.rs485) {
        if (const int r = m_lib.sio_setRS485(m_port, *m_lineOptions.rs485); r != SIO_OK)
            return r;
    }
    if (m_lineOptions.rtsToggle) {
        if (const int r = m_lib.sio_setRTSToggle(m_port, true); r != SIO_OK)
            return r;
    }

    const int rate = m_lib.sio_getbaud(m_port);
    int timeout = rate > 0 ? roundHalfEven(1000.0 / rate) : 1;
    if (timeout < 1)
        timeout = 1;
    timeout *= 3;
    if (timeout < 100)
        timeout = 100;
    m_lib.sio_SetWriteTimeouts(m_port, timeout);
    return SIO_OK;
}

void cComm::CloseComm()
{
    m_lib.sio_close(m_port);
    const bool wasOpen = std::exchange(m_open, false);
    if (wasOpen)
        emit OnClose();
}

bool cComm::SendData(const QByteArray& arrData)
{
    qint32 kept = 0;
    m_lib.sio_GetWriteTimeouts(m_port, &kept);
    const double t = msPerBit(m_lib.sio_getbaud(m_port));
    m_lib.sio_SetWriteTimeouts(m_port, roundHalfEven(t * 256 * 2));
    const int written = m_lib.sio_write(m_port, arrData.constData(), int(arrData.size()));
    m_lib.sio_SetWriteTimeouts(m_port, kept);
    emit OnSend(arrData);
    if (written == SIO_LOST)
        portLost();
    return written == arrData.size();
}

QByteArray cComm::GetData()
{
    const QByteArray data = m_dataLen > 0 ? m_receiveBuffer.left(m_dataLen) : m_receiveBuffer.left(1);
    m_dataLen = 0;
    return data;
}

void cComm::portLost()
{
    if (!m_open)
        return;
    CloseComm();
    emit OnPortLost();
}

void cComm::poll()
{
    // Everything the port holds is taken at each poll. Taking one chunk per poll, a burst of noise
    // kept the line busy for long after it had ended, and the replies behind it were lost.
    bool arrived = false;
    for (;;) {
        const int n = m_lib.sio_read(m_port, m_readChunk.data(), kReadChunkSize);
        if (n == SIO_LOST)
            portLost();
        if (n <= 0)
            break;
        arrived = true;
        // A full buffer drops what arrives until GetData empties it; the line is still busy.
        const int taken = qMin(n, kReadChunkSize);
        const int kept = qMin(taken, kReceiveBufferSize - m_dataLen);
        if (kept > 0) {
            std::copy_n(m_readChunk.constData(), kept, m_receiveBuffer.data() + m_dataLen);
            m_dataLen += kept;
        }
        m_droppedBytes += taken - kept;
    }
    if (arrived) {
        m_idle = false;
        m_lastReceiveTick = m_ticks();
    }

    if (m_idle)
        return;
    if (quint32(m_ticks() - m_lastReceiveTick) > kQuietMs) {
        m_idle = true;
        if (m_droppedBytes > 0) {
            const qint64 dropped = m_droppedBytes;
            m_droppedBytes = 0;
            emit OnOverflow(dropped);
        }
        emit OnComm();
    }
}

void cComm::holdPolling(bool held)
{
    m_pollingHeld = held;
    if (!oTimer)
        return;
    if (held)
        oTimer->stop();
    else if (m_open)
        oTimer->start();
}
