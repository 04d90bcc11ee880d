// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtseriallib_p.h"
#include "sioresulttext.h"

#include <QSerialPortInfo>
#include <algorithm>

// Every Windows COM device has modem lines, and a removed device surfaces as
// QSerialPort::ResourceError, which the backend already treats as lost.
bool portHasNoModemLines(qintptr)
{
    return false;
}

void clearStaleOddParity(qintptr) {}

bool portHungUp(qintptr)
{
    return false;
}

// A COM device is no file to look at; it exists when the system lists it, by name or full path.
bool namedDeviceExists(const QString& path)
{
    const auto ports = QSerialPortInfo::availablePorts();
    return std::any_of(ports.begin(), ports.end(), [&path](const QSerialPortInfo& info) {
        return path.compare(info.systemLocation(), Qt::CaseInsensitive) == 0
            || path.compare(info.portName(), Qt::CaseInsensitive) == 0;
    });
}

// ERROR_ACCESS_DENIED on a COM port means another program has it open.
bool systemDeniesAccess(const QString&)
{
    return false;
}

QStringList presentSerialDevices()
{
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    return devices;
}
