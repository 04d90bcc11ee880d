// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial library layer on Qt SerialPort, and on QTcpSocket for the remote lines the port table
// names by URL. Ports are named by number through a PortTable. Reads are served from what the event
// loop has already gathered, so sio_read never blocks; writes wait for the bytes to leave, at most
// for the port's write time-out.

#include "linecontrol.h"
#include "porttable.h"
#include "seriallib.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QSerialPort;

class QtSerialLib : public ISerialLib {
public:
    // Tests give their own line controls to record what the layer asks of the system.
    explicit QtSerialLib(PortTable table = PortTable::fromSettings(),
                         std::unique_ptr<LineControl> control = systemLineControl());
    ~QtSerialLib() override;

    QtSerialLib(const QtSerialLib&) = delete;
    QtSerialLib& operator=(const QtSerialLib&) = delete;

    // The serial devices the system knows of, as paths; Qt SerialPort's listing unless replaced.
    using DeviceListing = std::function<QStringList()>;

    // Applies to later opens; ports already open keep their device.
    void setPortTable(const PortTable& table);
    const PortTable& portTable() const { return m_table; }
    // Tests replace the listing: Qt's own opens serial8250 devices for a moment to ask their
    // UART type. An empty listing restores Qt's.
    void setDeviceListing(DeviceListing listing);

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int level) override;
    int sio_RTS(int port, int level) override;
    int sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, qint32* ms) override;
    int sio_SetWriteTimeouts(int port, int ms) override;
    int sio_write(int port, const char* buf, int len) override;
    int sio_read(int port, char* buf, int len) override;
    // A default device counts when Qt SerialPort's own listing has it (which leaves out the
    // ttyS numbers without a UART behind them); a device named in the table counts when its
    // path leads to a character device.
    QList<int> sio_presentPorts() override;
    int sio_setReadNotify(int port, std::function<void()> onBytes) override;
    int sio_transport(int port, LineTransport* transport) override;
    int sio_adapterLatency(int port, AdapterLatency* latency) override;
    int sio_setRS485(int port, const Rs485Delays& delays) override;
    int sio_restoreRS485(int port) override;
    int sio_setRTSToggle(int port, bool on) override;

    // The write time-out of a port that has not been given one.
    static constexpr int kDefaultWriteTimeoutMs = 1000;
    // How long sio_open of a remote line may take, name lookup and connect together.
    static constexpr int kDefaultConnectTimeoutMs = 3000;
    // For later opens; tests shorten it so that a connect nobody answers fails quickly.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

private:
    struct OpenPort;
    OpenPort* openPort(int port) const;
    void notifyLater(int port);
    int writeBytes(OpenPort& open, const char* buf, int len);
    int writeToSocket(OpenPort& open, const char* buf, int len);
    int openRemoteLine(int port, const QString& url);
    void markLost(OpenPort& open, int port);

    PortTable m_table;
    DeviceListing m_listing;
    std::unique_ptr<LineControl> m_control;
    std::unique_ptr<QObject> m_notifyContext;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    std::map<int, std::unique_ptr<OpenPort>> m_ports;
};
