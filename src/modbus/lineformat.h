// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial line format: rate, parity and stop bits, always 8 data bits (Modbus RTU sends 8). Pure data.

#include <QString>

namespace trm {

struct LineFormat {
    int baud = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even: the codes cComm::OpenComm and the command line use
    int stopBits = 1; // 1 or 2

    // "8N1", "8O2" ...
    QString characterText() const
    {
        static const char letters[] = {'N', 'O', 'E'};
        return QStringLiteral("8%1%2").arg(QLatin1Char(letters[parity >= 0 && parity <= 2 ? parity : 0])).arg(stopBits);
    }
    // "9600 8N1"
    QString text() const { return QStringLiteral("%1 %2").arg(baud).arg(characterText()); }
    QString parityName() const
    {
        return parity == 1 ? QStringLiteral("odd") : parity == 2 ? QStringLiteral("even") : QStringLiteral("none");
    }
    // Start bit, 8 data bits, parity bit when there is one, stop bits.
    int bitsPerCharacter() const { return 1 + 8 + (parity != 0 ? 1 : 0) + stopBits; }
    // Time on the wire of `bytes` characters, in milliseconds.
    double wireMs(int bytes) const { return baud > 0 ? 1000.0 * bitsPerCharacter() * bytes / baud : 0; }

    bool operator==(const LineFormat&) const = default;
};

} // namespace trm
