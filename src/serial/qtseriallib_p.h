// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Qt backend asks of the platform beyond Qt SerialPort; one file per platform.

#include <QString>
#include <QStringList>
#include <QtGlobal>

// True when the device has no modem lines at all (a pseudo-terminal answers ENOTTY), so raising
// DTR or RTS has nothing to do rather than failing.
bool portHasNoModemLines(qintptr handle);

// Qt's "no parity" clears only the parity-enable flag: a port switched from odd to none while open
// keeps the odd flag. A real UART ignores it, but a pseudo-terminal, which never keeps the enable
// flag, would still look odd to its far side. Clears the odd flag when parity is off.
void clearStaleOddParity(qintptr handle);

// True when the device has hung up (adapter unplugged, far side of a pseudo-terminal closed).
bool portHungUp(qintptr handle);

// True when a path named by the operator leads to a serial device, found without opening it.
bool namedDeviceExists(const QString& path);

// True when the system denies this user reading and writing the device, found without opening it.
// Qt reports a held lock, an exclusive tty and a denied access alike; deviceAccessDenied
// (sioresulttext.h), which asks this, tells them apart.
bool systemDeniesAccess(const QString& path);

// The serial devices the system has, by path, found without opening any of them.
QStringList presentSerialDevices();
