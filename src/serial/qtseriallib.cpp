// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtseriallib.h"

#include "baudtable.h"
#include "qtseriallib_p.h"
#include "sioresulttext.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QSet>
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
}

struct QtSerialLib::OpenPort {
    QSerialPort serial;
    QString deviceKey;
    int rate = 9600;
    int writeTimeoutMs = kDefaultWriteTimeoutMs;
    bool lost = false;
    std::function<void()> onBytes;

    bool checkLost()
    {
        if (!lost && portHungUp(serial.handle()))
            lost = true;
        return lost;
    }
};

QtSerialLib::QtSerialLib(PortTable table)
    : m_table(std::move(table))
    , m_listing(presentSerialDevices)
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
    const QString key = deviceKey(path);
    if (devicesInUse().contains(key))
        return SIO_BUSY;

    auto open = std::make_unique<OpenPort>();
    open->deviceKey = key;
    open->serial.setPortName(key);
    errno = 0;
    if (!open->serial.open(QIODevice::ReadWrite)) {
        const int osError = errno;
        return openFailure(open->serial.error(), osError, path);
    }
    open->rate = open->serial.baudRate();

    OpenPort* raw = open.get();
    QObject::connect(&raw->serial, &QSerialPort::errorOccurred, &raw->serial,
                     [this, raw, port](QSerialPort::SerialPortError error) {
                         if (meansDeviceGone(error)) {
                             raw->lost = true;
                             notifyLater(port);
                         }
                     });
    QObject::connect(&raw->serial, &QSerialPort::readyRead, &raw->serial, [this, port] { notifyLater(port); });
    devicesInUse().insert(key);
    m_ports.emplace(port, std::move(open));
    return SIO_OK;
}

int QtSerialLib::sio_close(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return SIO_BADPORT;
    it->second->serial.close();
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
    const auto dataBits = static_cast<QSerialPort::DataBits>(QSerialPort::Data5 + (mode & kDataBitsMask));
    const auto stopBits = (mode & kTwoStopBits) ? QSerialPort::TwoStop : QSerialPort::OneStop;

    QSerialPort& serial = open->serial;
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
        || ((mode & kHardwareFlowControl) && (mode & kSoftwareFlowControl)))
        return SIO_BADPARM;
    const auto flow = (mode & kHardwareFlowControl) ? QSerialPort::HardwareControl
        : (mode & kSoftwareFlowControl)              ? QSerialPort::SoftwareControl
                                                     : QSerialPort::NoFlowControl;
    if (!open->serial.setFlowControl(flow))
        return open->checkLost() ? SIO_LOST : SIO_SETTINGSREFUSED;
    return SIO_OK;
}

int QtSerialLib::sio_DTR(int port, int level)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (open->serial.setDataTerminalReady(level != 0) || portHasNoModemLines(open->serial.handle()))
        return SIO_OK;
    return open->checkLost() ? SIO_LOST : SIO_FAIL;
}

int QtSerialLib::sio_RTS(int port, int level)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (open->serial.setRequestToSend(level != 0) || portHasNoModemLines(open->serial.handle()))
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

    QSerialPort& serial = open->serial;
    serial.clearError();
    const QDeadlineTimer deadline(open->writeTimeoutMs);
    if (serial.write(buf, len) != len) {
        serial.clear(QSerialPort::Output);
        return open->checkLost() ? SIO_LOST : SIO_FAIL;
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
    if (open->checkLost())
        return SIO_LOST;
    return failed ? SIO_FAIL : SIO_WRITETIMEOUT;
}

int QtSerialLib::sio_read(int port, char* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return SIO_BADPORT;
    if (len <= 0 || !buf)
        return SIO_BADPARM;
    if (open->serial.bytesAvailable() > 0)
        return int(open->serial.read(buf, len));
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
        if (m_table.isExplicit(port)) {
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
