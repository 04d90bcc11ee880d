// SPDX-License-Identifier: GPL-3.0-or-later
#include "porttable.h"

#include "seriallib.h"

QString defaultDevicePath(int port)
{
    // The \\.\ form is the only one that reaches COM10 and above.
    if (port < kFirstPort || port > kLastPort)
        return {};
    return QStringLiteral("\\\\.\\COM") + QString::number(port);
}
