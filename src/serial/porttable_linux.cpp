// SPDX-License-Identifier: GPL-3.0-or-later
#include "porttable.h"

namespace {
struct DefaultRange {
    int firstPort;
    int lastPort;
    const char* devicePrefix;
};

// On-board UARTs, USB adapters (FTDI/CH340/PL2303), CDC-ACM devices, then the Raspberry Pi's UARTs.
constexpr DefaultRange kDefaultRanges[] = {
    {1, 16, "/dev/ttyS"},
    {17, 48, "/dev/ttyUSB"},
    {49, 80, "/dev/ttyACM"},
    {81, 96, "/dev/ttyAMA"},
};
}

QString defaultDevicePath(int port)
{
    for (const DefaultRange& range : kDefaultRanges) {
        if (port >= range.firstPort && port <= range.lastPort)
            return QString::fromLatin1(range.devicePrefix) + QString::number(port - range.firstPort);
    }
    return {};
}
