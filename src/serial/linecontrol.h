// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operating system's controls of an open serial device beyond what Qt SerialPort offers: the
// driver's low-latency flag, the kernel's RS-485 mode, RTS by hand and waiting for the output to
// drain. The Qt backend reaches them only through this seam, so that tests can record the order
// of the calls; one implementation per platform file (linecontrol_linux.cpp / _win.cpp).
//
// Every operation answers SIO_OK or a negative SioResult: SIO_NOTSUPPORTED where the device has no
// such control, SIO_NOACCESS where this user may not change it, SIO_FAIL otherwise; errno holds
// the system's reason after a failure.

#include "seriallib.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class LineControl {
public:
    virtual ~LineControl() = default;

    // The latency timer of the adapter behind a device path, in ms; nullopt where there is none.
    virtual std::optional<int> latencyTimerMs(const QString& devicePath) = 0;

    virtual int lowLatency(qintptr handle, bool* on) = 0;
    virtual int setLowLatency(qintptr handle, bool on) = 0;

    // Switches the device into RS-485 mode (enabled, RTS raised for sending, these delays) and
    // hands back, in *previous, the settings to give restoreRs485 to undo it. A driver that takes
    // the call but leaves the mode off answers SIO_NOTSUPPORTED, its settings already put back.
    virtual int enableRs485(qintptr handle, const Rs485Delays& delays, QByteArray* previous) = 0;
    virtual int restoreRs485(qintptr handle, const QByteArray& previous) = 0;

    // True when the device has RTS and DTR lines at all (a pseudo-terminal has none).
    virtual bool hasModemLines(qintptr handle) = 0;
    virtual int setRts(qintptr handle, bool raised) = 0;
    // Returns once every byte written so far has left the device.
    virtual int drainOutput(qintptr handle) = 0;
};

// The system's controls, for this platform.
std::unique_ptr<LineControl> systemLineControl();
