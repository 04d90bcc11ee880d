// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our serial library layer: the port operations that cComm needs, by port number 1..100. A number
// stands for a serial device or for a remote line reached over TCP (remoteaddress.h); either way the
// layer moves bytes only, and framing Modbus TCP is its caller's business. On a remote line the line
// controls have nothing to act on: each operation below says what it answers there.
// Results follow one convention: 0 (SIO_OK) or a positive count is success, a negative value is a
// failure kind. Argument errors (a port number out of range, a port that is not open) are caller
// bugs and answer SIO_BADPORT; OS failures answer the other codes.

#include <QList>
#include <QtGlobal>
#include <functional>
#include <optional>

enum SioResult : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,    // number outside 1..100, no device assigned, or the port is not open
    SIO_NODEVICE = -2,   // nothing at the device path (adapter unplugged, path mistyped)
    SIO_BUSY = -3,       // in use: another program holds it (lock file, exclusive tty), or it is
                         // already open in this process
    SIO_NOACCESS = -4,   // this user may not open the device
    SIO_OPENFAIL = -5,   // the device is there but does not open as a serial port (not a tty)
    SIO_BADPARM = -7,    // a code or mode the layer does not know, or controls that exclude each other
    SIO_SETTINGSREFUSED = -8, // the device refused the line settings or the flow control
    SIO_NOTSUPPORTED = -9, // the device has no such control (a pseudo-terminal has no RS-485 mode and
                           // no RTS line; most USB adapters switch direction themselves)
    SIO_FAIL = -10,      // the OS refused the operation
    SIO_WRITETIMEOUT = -12, // not every byte was written before the write time-out
    SIO_LOST = -20,      // the device has gone away (adapter unplugged, far side hung up), or the
                         // remote line's connection was closed by its peer or broke
    // Opening a remote line:
    SIO_BADADDRESS = -21,   // the port's URL does not read (remoteaddress.h says why)
    SIO_HOSTNOTFOUND = -22, // the host name does not resolve
    SIO_REFUSED = -23,      // the host answered, but nothing listens on that port
    SIO_UNREACHABLE = -24,  // no route to the host or its network
    SIO_CONNECTTIMEOUT = -25, // no answer to the name lookup and connect within the connect time-out
};

// What a port number stands for.
enum class LineTransport {
    Serial,     // a serial device
    RtuOverTcp, // RTU frames, CRC included, through a TCP socket (rtu+tcp://)
    ModbusTcp,  // a Modbus TCP gateway (tcp://): the caller frames each request with an MBAP header
};

constexpr int kFirstPort = 1;
constexpr int kLastPort = 100;

// Line-mode bits of sio_ioctl: one parity choice | the data-bit code | the stop-bit choice.
constexpr int kParityNone = 0x00;
constexpr int kParityOdd = 0x08;
constexpr int kParityEven = 0x18;
constexpr int kParityMask = 0x38;
constexpr int kDataBits8 = 0x03;   // the code is the count of data bits less five
constexpr int kDataBitsMask = 0x03;
constexpr int kOneStopBit = 0x00;
constexpr int kTwoStopBits = 0x04;

// Flow-mode bits of sio_flowctrl; hardware and software together are refused.
constexpr int kNoFlowControl = 0x00;
constexpr int kHardwareFlowControl = 0x03;
constexpr int kSoftwareFlowControl = 0x0C;

// Direction control in the kernel's RS-485 mode: the driver raises RTS this long before a frame's
// first bit and keeps it up this long after its last. The kernel takes at most 100 ms each.
struct Rs485Delays {
    int beforeSendMs = 0;
    int afterSendMs = 0;
    bool operator==(const Rs485Delays&) const = default;
};
constexpr int kMaxRs485DelayMs = 100;

// What opening a port learnt about the adapter's latency: a USB adapter holds received bytes until
// its latency timer runs out (16 ms unless lowered), which every reply time-out has to allow for.
struct AdapterLatency {
    // The latency timer in force once the port is open; nullopt where the driver has none
    // (on-board UARTs, CDC-ACM devices, pseudo-terminals), which then adds no delay of its own.
    std::optional<int> timerMs;
    // The driver's answer to the request for low latency: SIO_OK, SIO_NOTSUPPORTED (no such
    // setting, or it did not stick), SIO_NOACCESS or SIO_FAIL. A refusal never fails the open.
    int lowLatency = SIO_OK;
    // errno of a refusal, 0 otherwise.
    int osError = 0;
    bool operator==(const AdapterLatency&) const = default;
};

class ISerialLib {
public:
    virtual ~ISerialLib() = default;

    // SIO_OK, or why not: SIO_NODEVICE, SIO_BUSY, SIO_NOACCESS, SIO_OPENFAIL, SIO_BADPORT. A remote
    // line resolves its host and connects before it answers, and waits no longer than the layer's
    // connect time-out; why not then: SIO_BADADDRESS, SIO_HOSTNOTFOUND, SIO_REFUSED, SIO_UNREACHABLE,
    // SIO_CONNECTTIMEOUT or SIO_FAIL.
    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // baudCode: row of kLibraryBaudRates (0..19); mode: line-mode bits above. SIO_SETTINGSREFUSED
    // when the device will not take them. A remote line checks the codes and keeps the rate for
    // sio_getbaud; its line format is set at the far end, if anywhere.
    virtual int sio_ioctl(int port, int baudCode, int mode) = 0;
    // mode: flow-mode bits above. SIO_SETTINGSREFUSED when the device will not take it;
    // SIO_BADPARM for hardware flow control while the RTS toggle is on. A remote line checks the
    // bits and changes nothing.
    virtual int sio_flowctrl(int port, int mode) = 0;
    // A remote line has no modem lines: SIO_OK, nothing changes.
    virtual int sio_DTR(int port, int level) = 0;
    // SIO_BADPARM while the RTS toggle is on, which owns the line then. A remote line: as sio_DTR.
    virtual int sio_RTS(int port, int level) = 0;
    // The port's rate in bit/s, or a negative SioResult. A remote line has none of its own and
    // reports the rate last given to sio_ioctl (9600 before that), so that timing worked out from
    // it follows the operator's choice for the line behind the far end.
    virtual int sio_getbaud(int port) = 0;
    virtual int sio_GetWriteTimeouts(int port, qint32* ms) = 0;
    virtual int sio_SetWriteTimeouts(int port, int ms) = 0;
    // Count of bytes written, or a negative SioResult. Returns when all bytes are written or the
    // write time-out has passed (then SIO_WRITETIMEOUT). On a remote line "written" means taken by
    // the system's socket; a write that times out there has left part of a frame in the stream,
    // so the connection is closed and the port answers SIO_LOST from then on.
    virtual int sio_write(int port, const char* buf, int len) = 0;
    // Never blocks. Count of bytes copied (0 = nothing waiting), or a negative SioResult;
    // SIO_LOST when the device has gone away, once the bytes that came before are read.
    virtual int sio_read(int port, char* buf, int len) = 0;
    // The numbers, ascending, whose device is present now. Opens nothing, takes no lock and
    // changes no line setting, so a listed port may still refuse sio_open (busy, no permission).
    // A remote line is listed whenever its URL reads: only connecting would tell more.
    virtual QList<int> sio_presentPorts() = 0;
    // Calls onBytes from the event loop whenever bytes arrive on the open port, and once when the
    // device goes away, until the port closes or another callback replaces it; an empty callback
    // stops the calls. The callback reads with sio_read; it is a nudge, not a delivery.
    virtual int sio_setReadNotify(int port, std::function<void()> onBytes) = 0;
    // What the number stands for: what it was opened as while it is open, else what the port table
    // names now. SIO_BADPORT for a number outside 1..100 or with nothing assigned; SIO_BADADDRESS
    // for a URL that does not read.
    virtual int sio_transport(int port, LineTransport* transport) = 0;

    // Line controls for real RS-485 hardware. Every port opens asking the driver for low latency;
    // the port's own settings are put back when it closes.

    // What the open found out about the adapter's latency; it does not change while the port is open.
    // A remote line reports no timer (whatever the far end's adapter holds, it is not told).
    virtual int sio_adapterLatency(int port, AdapterLatency* latency) = 0;
    // Switches the port into the kernel's RS-485 mode: enabled, RTS raised for sending, with these
    // delays. The first call saves the port's RS-485 settings, which sio_restoreRS485 or sio_close
    // puts back; later calls only change the delays. SIO_NOTSUPPORTED when the port has no such
    // mode, and then nothing has changed; SIO_BADPARM for delays outside 0..kMaxRs485DelayMs or
    // while the RTS toggle is on. A remote line has no such mode: SIO_NOTSUPPORTED.
    virtual int sio_setRS485(int port, const Rs485Delays& delays) = 0;
    // Puts back the RS-485 settings the port had before sio_setRS485; SIO_OK when it was never called.
    virtual int sio_restoreRS485(int port) = 0;
    // While on, each sio_write raises RTS, writes, waits until the last byte has left the port
    // (which its write time-out does not bound) and lowers RTS again, also when the write failed.
    // For RS-485 drivers wired to RTS on ports without the kernel's mode. SIO_NOTSUPPORTED when the
    // port has no RTS line; SIO_BADPARM while the kernel's RS-485 mode or hardware flow control,
    // which both drive RTS themselves, is on. A remote line has no RTS line: SIO_NOTSUPPORTED.
    virtual int sio_setRTSToggle(int port, bool on) = 0;
};
