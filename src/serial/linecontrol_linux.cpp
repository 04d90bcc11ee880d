// SPDX-License-Identifier: GPL-3.0-or-later
#include "linecontrol.h"

#include "devicetree.h"
#include "qtseriallib_p.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace {
// Maps the reason an ioctl failed to the layer's kinds, leaving errno as it was for the message.
int failure()
{
    const int reason = errno;
    int result = SIO_FAIL;
    switch (reason) {
    case ENOTTY: // the driver does not have the control at all (pseudo-terminals, most USB adapters)
    case EINVAL:
    case EOPNOTSUPP:
        result = SIO_NOTSUPPORTED;
        break;
    case EPERM:
    case EACCES:
        result = SIO_NOACCESS;
        break;
    default:
        break;
    }
    errno = reason;
    return result;
}

class LinuxLineControl : public LineControl {
public:
    std::optional<int> latencyTimerMs(const QString& devicePath) override { return adapterLatencyTimer(devicePath); }

    int lowLatency(qintptr handle, bool* on) override
    {
        serial_struct info {};
        if (::ioctl(int(handle), TIOCGSERIAL, &info) == -1)
            return failure();
        *on = (info.flags & ASYNC_LOW_LATENCY) != 0;
        return SIO_OK;
    }

    // Only the flag changes, which the drivers let any user change; the rest goes back as it was read.
    int setLowLatency(qintptr handle, bool on) override
    {
        serial_struct info {};
        if (::ioctl(int(handle), TIOCGSERIAL, &info) == -1)
            return failure();
        info.flags = on ? (info.flags | ASYNC_LOW_LATENCY) : (info.flags & ~ASYNC_LOW_LATENCY);
        if (::ioctl(int(handle), TIOCSSERIAL, &info) == -1)
            return failure();
        return SIO_OK;
    }

    int enableRs485(qintptr handle, const Rs485Delays& delays, QByteArray* previous) override
    {
        serial_rs485 before {};
        if (::ioctl(int(handle), TIOCGRS485, &before) == -1)
            return failure();
        // Modbus RTU has no use for 9-bit addressing or for hearing its own frames; whether the
        // board terminates the bus is the board's business and stays as it was.
        serial_rs485 mode {};
        mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
#ifdef SER_RS485_TERMINATE_BUS
        mode.flags |= before.flags & SER_RS485_TERMINATE_BUS;
#endif
        mode.delay_rts_before_send = __u32(delays.beforeSendMs);
        mode.delay_rts_after_send = __u32(delays.afterSendMs);
        if (::ioctl(int(handle), TIOCSRS485, &mode) == -1)
            return failure();
        // The kernel hands back what it took; a UART without the mode takes the call and leaves it off.
        if (!(mode.flags & SER_RS485_ENABLED)) {
            ::ioctl(int(handle), TIOCSRS485, &before);
            errno = ENOTTY;
            return SIO_NOTSUPPORTED;
        }
        *previous = QByteArray(reinterpret_cast<const char*>(&before), sizeof before);
        return SIO_OK;
    }

    int restoreRs485(qintptr handle, const QByteArray& previous) override
    {
        serial_rs485 before {};
        if (previous.size() != qsizetype(sizeof before)) {
            errno = EINVAL;
            return SIO_BADPARM;
        }
        std::memcpy(&before, previous.constData(), sizeof before);
        if (::ioctl(int(handle), TIOCSRS485, &before) == -1)
            return failure();
        return SIO_OK;
    }

    bool hasModemLines(qintptr handle) override { return !portHasNoModemLines(handle); }

    int setRts(qintptr handle, bool raised) override
    {
        const int rts = TIOCM_RTS;
        if (::ioctl(int(handle), raised ? TIOCMBIS : TIOCMBIC, &rts) == -1)
            return failure();
        return SIO_OK;
    }

    int drainOutput(qintptr handle) override
    {
        int r = 0;
        do {
            r = ::tcdrain(int(handle));
        } while (r == -1 && errno == EINTR);
        return r == -1 ? failure() : SIO_OK;
    }
};
}

std::unique_ptr<LineControl> systemLineControl()
{
    return std::make_unique<LinuxLineControl>();
}
