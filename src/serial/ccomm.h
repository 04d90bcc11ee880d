// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One serial port: lists the ports present, opens one with line settings, writes frames and
// polls for received bytes, reporting the end of a reply after 100 ms of quiet. Each poll takes
// everything the port holds into a bounded receive buffer; what does not fit is counted and dropped.

#include "baudtable.h"
#include "lineoptions.h"
#include "seriallib.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <functional>
#include <memory>


class cComm : public QObject {
    Q_OBJECT
public:
    using TickSource = std::function<quint32()>;

    // The layer must outlive the object.
    explicit cComm(ISerialLib& lib, QObject* parent = nullptr);
    ~cComm() override;

    void InitObject(QTimer* oFrmTimer);
    // How the next OpenComm drives the line beyond its format: RS-485 direction control is switched
    // on as part of the set-up (a port that refuses it does not open), and the request engine reads
    // the echo setting from here.
    void setLineOptions(const LineOptions& options) { m_lineOptions = options; }
    const LineOptions& lineOptions() const { return m_lineOptions; }
    // Fills a 100-entry list with the numbers whose device is present, ascending, then zeros, and
    // answers their count. Asks the layer; no device is opened.
    int GetComPortList(QVector<qint32>& outComPortList);
    // 0 opened, 1 the layer refused to open or set up the port, 2 already open, 3 rate not in the table.
    // Shows nothing; after a 1, lastOpenError() tells why.
    int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity);
    // The SioResult of the step that refused the last OpenComm answering 1 (the open or a set-up
    // step); SIO_OK after any other answer.
    int lastOpenError() const { return m_lastOpenError; }
    void CloseComm();
    // True when every byte was written. A write that fails because the device has gone away
    // closes the port and raises OnPortLost.
    bool SendData(const QByteArray& arrData);
    // The bytes gathered since the last call, and DataLen() back to 0. With nothing gathered it
    // still answers one byte: the receive buffer's first, which is the first byte of the last
    // reply (0 before any); DataLen() stays 0.
    QByteArray GetData();
    int DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_open; }

    // Kept settings, readable for tests and the window.
    int portNumber() const { return m_port; }
    int baudCode() const { return m_baudCode; }
    int parityBits() const { return m_parityBits; }
    int stopBitCode() const { return m_stopBitCode; }

    // Monotonic millisecond tick count; tests replace it.
    void setTickSource(TickSource ticks);

    // The request engine reads the port itself while a batch of its own holds the line: the poll
    // waits meanwhile, so that no byte of the batch reaches the window's reply path. The window's
    // pace keeps the poll: its 50 ms reads, the 100 ms quiet and OnComm are what the operator sees.
    void holdPolling(bool held);
    bool pollingHeld() const { return m_pollingHeld; }
    // The line-mode bits of the kept settings, as the layer takes them.
    int lineMode() const { return m_parityBits | m_dataBitCode | m_stopBitCode; }

    // For the request engine, which talks to the line itself on portNumber().
    ISerialLib& serialLib() const { return m_lib; }
    // The engine found the device gone: as when the poll finds it, the port closes and OnPortLost is
    // raised (once; nothing happens when the port is already closed).
    void reportPortLost() { portLost(); }

    static constexpr int kReceiveBufferSize = 20480;
    static constexpr int kReadChunkSize = 1024;
    static constexpr quint32 kQuietMs = 100;
    static constexpr int kPollIntervalMs = 50;

signals:
    void OnComm();
    void OnSend(const QByteArray& SendBytes);
    // The device went away while open; the port has been closed.
    void OnPortLost();
    // Bytes that came while the receive buffer was full and were thrown away, counted over a burst
    // and raised when the line goes quiet, right before OnComm.
    void OnOverflow(qint64 droppedBytes);
    // The port has opened, or has been closed (by CloseComm, or because it was lost).
    void OnOpen();
    void OnClose();

private:
    void poll();
    int setUpPort();
    void portLost();

    ISerialLib& m_lib;
    QPointer<QTimer> oTimer;
    TickSource m_ticks;

    bool m_open = false;
    int m_lastOpenError = SIO_OK;
    int m_port = 1;
    int m_baudCode = 12;
    int m_parityBits = kParityNone;
    int m_dataBitCode = kDataBits8;
    int m_stopBitCode = kOneStopBit;

    QByteArray m_readChunk;
    QByteArray m_receiveBuffer;
    int m_dataLen = 0;
    quint32 m_lastReceiveTick = 0;
    bool m_idle = true;
    qint64 m_droppedBytes = 0;

    bool m_pollingHeld = false;
    LineOptions m_lineOptions;
};
