// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtseriallib.h"

#include "baudtable.h"
#include "qtseriallib_p.h"
#include "remoteline.h"
#include "sioresulttext.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QSet>
#include <QTcpSocket>
#include <cerrno>
#include <optional>

namespace {
// Devices open in this process. TIOCEXCL and Qt's lock files keep other processes out, but
// neither stops a second open from this one when it runs as root.
// Both the set and Qt's lock file go by the device's own path, its links resolved: a lock taken
// under one name of a device (a symlink, /dev/serial/by-id/...) must hold against every other.
QSet<QString>& devicesInUse()
{
    static QSet<QString> devices;
    return devices;
}

QString deviceKey(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// Why QSerialPort::open failed, as the layer's kind. osError is errno taken right after the open.
int openFailure(QSerialPort::SerialPortError error, int osError, const QString& path)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return SIO_NODEVICE;
    case QSerialPort::PermissionError:
        // A held lock file, EBUSY from an exclusive tty and EACCES all land here.
        return deviceAccessDenied(path) ? SIO_NOACCESS : SIO_BUSY;
    case QSerialPort::OpenError:
        return SIO_BUSY;
    case QSerialPort::UnknownError:
        // A device node whose device is not there; Qt has no kind for it.
        return osError == ENXIO ? SIO_NODEVICE : SIO_OPENFAIL;
    default:
        return SIO_OPENFAIL;
    }
}

bool meansDeviceGone(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
}

// Asks the driver for low latency and reads back what is in force. *raised tells whether this
// open set the flag, so that closing can clear it again.
AdapterLatency askForLowLatency(LineControl& control, qintptr handle, const QString& path, bool* raised)
{
    AdapterLatency latency;
    bool on = false;
    errno = 0;
    int result = control.lowLatency(handle, &on);
    if (result == SIO_OK && !on) {
        result = control.setLowLatency(handle, true);
        if (result == SIO_OK) {
            *raised = true;
            // Some drivers take the flag and drop it.
            result = control.lowLatency(handle, &on);
            if (result == SIO_OK && !on) {
                result = SIO_NOTSUPPORTED;
                errno = 0;
            }
        }
    }
    if (result != SIO_OK) {
        latency.lowLatency = result;
        latency.osError = errno;
    }
    // Read after the request: the driver lowers the timer when it takes the flag.
    latency.timerMs = control.latencyTimerMs(path);
    return latency;
}
}

// A serial device or a remote line: exactly one of serial and socket is set.
struct QtSerialLib::OpenPort {
    std::unique_ptr<QSerialPort> serial;
    std::unique_ptr<QTcpSocket> socket;
    LineTransport transport = LineTransport::Serial;
    QString deviceKey;
    int rate = 9600;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    bool lost = false;
    std::function<void()> onBytes;
    AdapterLatency latency;
    bool raisedLowLatency = false;
    // The port's own RS-485 settings while this layer has the mode on.
    std::optional<QByteArray> savedRs485;
    bool rtsToggle = false;

    bool checkLost()
    {
        if (!lost && (socket ? socket->state() != QAbstractSocket::ConnectedState : portHungUp(serial->handle())))
            lost = true;
        return lost;
    }
};

QtSerialLib::QtSerialLib(PortTable table, std::unique_ptr<LineControl> control)
    : m_table(std::move(table))
    , m_listing(presentSerialDevices)
    , m_control(std::move(control))
    , m_notifyContext(std::make_unique<QObject>())
{
}

QtSerialLib::~QtSerialLib()
{
    while (!m_ports.empty())
        sio_close(m_ports.begin()->first);
}

void QtSerialLib::setPortTable(const PortTable& table)
{
    m_table = table;
}

void QtSerialLib::setDeviceListing(DeviceListing listing)
{
    m_listing = listing ? std::move(listing) : DeviceListing(presentSerialDevices);
}

QtSerialLib::OpenPort* QtSerialLib::openPort(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

int QtSerialLib::sio_open(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return SIO_BADPORT;
    if (openPort(port))
        return SIO_BUSY;
    const QString path = m_table.devicePath(port);
    if (path.isEmpty())
        return SIO_BADPORT;
    if (isRemoteAddressText(path))
        return openRemoteLine(port, path);
    const QString key = deviceKey(path);
    if (devicesInUse().contains(key))
        return SIO_BUSY;

    auto open = std::make_unique<OpenPort>();
    open->serial = std::make_unique<QSerialPort>();
    open->deviceKey = key;
    open->serial->setPortName(key);
    errno = 0;
    if (!open->serial->open(QIODevice::ReadWrite)) {
        const int osError = errno;
        return openFailure(open->serial->error(), osError, path);
    }
    open->rate = open->serial->baudRate();
    open->latency = askForLowLatency(*m_control, open->serial->handle(), path, &open->raisedLowLatency);

    OpenPort* raw = open.get();
    QObject::connect(raw->serial.get(), &QSerialPort::errorOccurred, raw->serial.get(),
                     [this, raw, port](QSerialPort::SerialPortError error) {
                         if (meansDeviceGone(error)) {
                             raw->lost = true;
                             notifyLater(port);
                         }
                     });
    QObject::connect(raw->serial.get(), &QSerialPort::readyRead, raw->serial.get(),
                     [this, port] { notifyLater(port); });
    devicesInUse().insert(key);
    m_ports.emplace(port, std::move(open));
    return SIO_OK;
}

// Two numbers may name the same remote line: whether a second connection is welcome is the far
// end's to say (a gateway takes several, a serial server often one).
int QtSerialLib::openRemoteLine(int port, const QString& url)
{
    const std::optional<RemoteAddress> address = parseRemoteAddress(url);
    if (!address)
        return SIO_BADADDRESS;
    auto open = std::make_unique<OpenPort>();
    open->socket = std::make_unique<QTcpSocket>();
    open->transport = address->transport;
    const int result = connectRemoteLine(*open->socket, *address, QDeadlineTimer(m_connectTimeoutMs));
    if (result != SIO_OK)
        return result;
    // Modbus is one small frame each way at a time: Nagle's wait for more would only delay it.
    open->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    OpenPort* raw = open.get();
    QTcpSocket* socket = raw->socket.get();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, port] { notifyLater(port); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, raw, port] { markLost(*raw, port); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, raw, port](QAbstractSocket::SocketError error) {
        // A waitFor call that ran out of time leaves the connection as it was.
        if (error != QAbstractSocket::SocketTimeoutError && error != QAbstractSocket::TemporaryError)
            markLost(*raw, port);
    });
    m_ports.emplace(port, std::move(open));
    return SIO_OK;
}

// Once only, however many of the socket's signals tell of it.
void QtSerialLib::markLost(OpenPort& open, int port)
{
    if (open.lost)
        return;
    open.lost = true;
    notifyLater(port);
}

int QtSerialLib::sio_close(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SIO_BADPORT;
    if (QTcpSocket* socket = it->second->socket.get()) {
        // Closing signals "disconnected", which must not reach a port on its way out.
        socket->disconnect();
        socket->abort();
        m_ports.erase(it);
        return SIO_OK;
    }
    // Put back what this layer changed, while the descriptor is still there; a device that has
    // gone away refuses, and nothing more can be done about it.
    OpenPort& open = *it->second;
    const qintptr handle = open.serial->handle();
    if (open.savedRs485)
        m_control->restoreRs485(handle, *open.savedRs485);
    if (open.raisedLowLatency)
        m_control->setLowLatency(handle, false);
    it->second->serial->close();
    devicesInUse().remove(it->second->deviceKey);
    m_ports.erase(it);
    return SIO_OK;
}

int QtSerialLib::sio_ioctl(int port, int baudCode, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    const int rate = libraryBaudRate(baudCode);
    if (rate == 0 || (mode & ~(kParityMask | kDataBitsMask | kTwoStopBits)) != 0)
        return SIO_BADPARM;

    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (mode & kParityMask) {
    case kParityNone: parity = QSerialPort::NoParity; break;
    case kParityOdd: parity = QSerialPort::OddParity; break;
    case kParityEven: parity = QSerialPort::EvenParity; break;
    default: return SIO_BADPARM;
    }
    if (open->socket) {
        open->rate = rate;
        return SIO_OK;
    }
    const auto dataBits = static_cast<QSerialPort::DataBits>(QSerialPort::Data5 + (mode & kDataBitsMask));
    const auto stopBits = (mode & kTwoStopBits) ? QSerialPort::TwoStop : QSerialPort::OneStop;

    QSerialPort& serial = *open->serial;
    if (!serial.setBaudRate(rate) || !serial.setDataBits(dataBits) || !serial.setParity(parity)
        || !serial.setStopBits(stopBits))
        return open->checkLost() ? SIO_LOST : SIO_SETTINGSREFUSED;
    if (parity == QSerialPort::NoParity)
        clearStaleOddParity(serial.handle());
    open->rate = rate;
    return SIO_OK;
}

int QtSerialLib::sio_flowctrl(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if ((mode & ~(kHardwareFlowControl | kSoftwareFlowControl)) != 0
        || ((mode & kHardwareFlowControl) && (mode & kSoftwareFlowControl))
        || ((mode & kHardwareFlowControl) && open->rtsToggle))
        return SIO_BADPARM;
    if (open->socket)
        return SIO_OK;
    const auto flow = (mode & kHardwareFlowControl) ? QSerialPort::HardwareControl
        : (mode & kSoftwareFlowControl)              ? QSerialPort::SoftwareControl
                                                     : QSerialPort::NoFlowControl;
    if (!open->serial->setFlowControl(flow))
        return open->checkLost() ? SIO_LOST : SIO_SETTINGSREFUSED;
    return SIO_OK;
}

int QtSerialLib::sio_DTR(int port, int level)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (open->socket)
        return SIO_OK;
    if (open->serial->setDataTerminalReady(level != 0) || portHasNoModemLines(open->serial->handle()))
        return SIO_OK;
    return open->checkLost() ? SIO_LOST : SIO_FAIL;
}

int QtSerialLib::sio_RTS(int port, int level)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (open->rtsToggle)
        return SIO_BADPARM;
    if (open->socket)
        return SIO_OK;
    if (open->serial->setRequestToSend(level != 0) || portHasNoModemLines(open->serial->handle()))
        return SIO_OK;
    return open->checkLost() ? SIO_LOST : SIO_FAIL;
}

int QtSerialLib::sio_getbaud(int port)
{
    OpenPort* open = openPort(port);
    return open ? open->rate : SIO_BADPORT;
}

int QtSerialLib::sio_GetWriteTimeouts(int port, qint32* ms)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (!ms)
        return SIO_BADPARM;
    *ms = open->writeTimeoutMs;
    return SIO_OK;
}

int QtSerialLib::sio_SetWriteTimeouts(int port, int ms)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (ms < 0)
        return SIO_BADPARM;
    open->writeTimeoutMs = ms;
    return SIO_OK;
}

int QtSerialLib::sio_write(int port, const char* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (open->checkLost())
        return SIO_LOST;
    if (len == 0)
        return 0;
    if (open->socket)
        return writeToSocket(*open, buf, len);
    if (!open->rtsToggle)
        return writeBytes(*open, buf, len);

    const qintptr handle = open->serial->handle();
    if (m_control->setRts(handle, true) != SIO_OK)
        return open->checkLost() ? SIO_LOST : SIO_FAIL;
    int result = writeBytes(*open, buf, len);
    // Lowering RTS while the last bytes are still in the UART would cut the frame short.
    if (result == len && m_control->drainOutput(handle) != SIO_OK)
        result = open->checkLost() ? SIO_LOST : SIO_FAIL;
    // Even after a failure: a driver left on would hold the bus and drown every reply.
    m_control->setRts(handle, false);
    return result;
}

int QtSerialLib::writeBytes(OpenPort& open, const char* buf, int len)
{
    QSerialPort& serial = *open.serial;
    serial.clearError();
    const QDeadlineTimer deadline(open.writeTimeoutMs);
    if (serial.write(buf, len) != len) {
        serial.clear(QSerialPort::Output);
        return open.checkLost() ? SIO_LOST : SIO_FAIL;
    }
    bool failed = false;
    while (serial.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!serial.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            failed = serial.error() != QSerialPort::TimeoutError;
            break;
        }
    }
    if (serial.bytesToWrite() == 0 && !failed)
        return len;
    // What was not written must not go out later, after the caller has given up on it.
    serial.clear(QSerialPort::Output);
    if (open.checkLost())
        return SIO_LOST;
    return failed ? SIO_FAIL : SIO_WRITETIMEOUT;
}

// The system's socket has taken the bytes once Qt's own buffer is empty; the far end may still be
// reading them, which no time-out here can see.
int QtSerialLib::writeToSocket(OpenPort& open, const char* buf, int len)
{
    QTcpSocket& socket = *open.socket;
    const QDeadlineTimer deadline(open.writeTimeoutMs);
    if (socket.write(buf, len) != len) {
        open.lost = true;
        return SIO_LOST;
    }
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired() && !open.checkLost())
        socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1)));
    if (open.checkLost())
        return SIO_LOST;
    if (socket.bytesToWrite() == 0)
        return len;
    // Part of the frame is in the stream and the rest is not: whatever followed would be read as
    // its missing bytes. A far end that takes nothing for the whole time-out has gone anyway.
    socket.abort();
    open.lost = true;
    return SIO_WRITETIMEOUT;
}

int QtSerialLib::sio_read(int port, char* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (len <= 0 || !buf)
        return SIO_BADPARM;
    QIODevice& device = open->socket ? static_cast<QIODevice&>(*open->socket) : *open->serial;
    if (device.bytesAvailable() > 0)
        return int(device.read(buf, len));
    return open->checkLost() ? SIO_LOST : 0;
}

QList<int> QtSerialLib::sio_presentPorts()
{
    QList<int> present;
    std::optional<QSet<QString>> listed;
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const QString path = m_table.devicePath(port);
        if (path.isEmpty())
            continue;
        bool exists = false;
        if (isRemoteAddressText(path)) {
            exists = m_table.remoteAddress(port).has_value();
        } else if (m_table.isExplicit(port)) {
            exists = namedDeviceExists(path);
        } else {
            // Asked once, and only when a default needs it.
            if (!listed) {
                listed.emplace();
                for (const QString& device : m_listing())
                    listed->insert(deviceKey(device));
            }
            exists = listed->contains(deviceKey(path));
        }
        if (exists)
            present.append(port);
    }
    return present;
}

// The callback may close the port, so it never runs inside the port's own signal: it is posted,
// and finds the port by number when it runs.
void QtSerialLib::notifyLater(int port)
{
    QMetaObject::invokeMethod(
        m_notifyContext.get(),
        [this, port] {
            OpenPort* open = openPort(port);
            if (!open || !open->onBytes)
                return;
            const std::function<void()> onBytes = open->onBytes;
            onBytes();
        },
        Qt::QueuedConnection);
}

int QtSerialLib::sio_setReadNotify(int port, std::function<void()> onBytes)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    open->onBytes = std::move(onBytes);
    return SIO_OK;
}

int QtSerialLib::sio_transport(int port, LineTransport* transport)
{
    if (!transport)
        return SIO_BADPARM;
    if (const OpenPort* open = openPort(port)) {
        *transport = open->transport;
        return SIO_OK;
    }
    const QString path = m_table.devicePath(port);
    if (path.isEmpty())
        return SIO_BADPORT;
    if (!isRemoteAddressText(path)) {
        *transport = LineTransport::Serial;
        return SIO_OK;
    }
    const std::optional<RemoteAddress> address = m_table.remoteAddress(port);
    if (!address)
        return SIO_BADADDRESS;
    *transport = address->transport;
    return SIO_OK;
}

int QtSerialLib::sio_adapterLatency(int port, AdapterLatency* latency)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (!latency)
        return SIO_BADPARM;
    // A remote line keeps the default: no timer, nothing asked of a driver.
    *latency = open->latency;
    return SIO_OK;
}

int QtSerialLib::sio_setRS485(int port, const Rs485Delays& delays)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (delays.beforeSendMs < 0 || delays.beforeSendMs > kMaxRs485DelayMs || delays.afterSendMs < 0
        || delays.afterSendMs > kMaxRs485DelayMs || open->rtsToggle)
        return SIO_BADPARM;
    if (open->socket)
        return SIO_NOTSUPPORTED;
    QByteArray previous;
    const int result = m_control->enableRs485(open->serial->handle(), delays, &previous);
    if (result != SIO_OK)
        return open->checkLost() ? SIO_LOST : result;
    // A second call must not take the mode this layer set for the port's own.
    if (!open->savedRs485)
        open->savedRs485 = previous;
    return SIO_OK;
}

int QtSerialLib::sio_restoreRS485(int port)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (!open->savedRs485)
        return SIO_OK;
    const int result = m_control->restoreRs485(open->serial->handle(), *open->savedRs485);
    if (result != SIO_OK)
        return open->checkLost() ? SIO_LOST : result;
    open->savedRs485.reset();
    return SIO_OK;
}

int QtSerialLib::sio_setRTSToggle(int port, bool on)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (!on) {
        open->rtsToggle = false;
        return SIO_OK;
    }
    if (open->socket)
        return SIO_NOTSUPPORTED;
    if (open->savedRs485 || open->serial->flowControl() == QSerialPort::HardwareControl)
        return SIO_BADPARM;
    const qintptr handle = open->serial->handle();
    if (!m_control->hasModemLines(handle))
        return SIO_NOTSUPPORTED;
    // RTS may still be up from the open, which would keep the driver talking over every reply.
    const int result = m_control->setRts(handle, false);
    if (result != SIO_OK)
        return open->checkLost() ? SIO_LOST : result;
    open->rtsToggle = true;
    return SIO_OK;
}
