// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a search for modules tries and in which order: the module's rates most common first, the
// character formats, the stations, and the one request it sends (a read of the identity register).
// Pure functions; the search itself is ModuleScanner (src/modbus).

#include "lineformat.h"
#include "modbusrtu.h"
#include "registermap.h"

#include <QList>
#include <QString>
#include <optional>

namespace trm {

inline constexpr int kFirstScanStation = kFirstModbusStation;
inline constexpr int kLastScanStation = kLastModbusStation;

// The module's rates that a PC port can run, most common first: 9600, 19200, 115200, 38400, 57600,
// 4800, 2400, 1200, then the rest of the module's list.
QList<int> scanRates();
// 8N1, 8E1, 8O1, 8N2, 8E2, 8O2 (baud left 0): the module's parities with 1 and 2 stop bits. Its 1.5
// stop bits cannot be set on a PC port, so a module set to them is not found.
QList<LineFormat> scanCharacterFormats();
// Every rate with every character format, rate by rate, in the order given.
QList<LineFormat> scanFormats(const QList<int>& rates, const QList<LineFormat>& characterFormats);
QList<quint8> allScanStations();

// The command line's lists; nullopt, with the reason in *error, for a text that is not one.
// "all" or rates separated by commas, each one of scanRates().
std::optional<QList<int>> parseScanRates(const QString& text, QString* error);
// "8N1,8O2": 8 data bits, N, E or O, 1 or 2 stop bits; any case.
std::optional<QList<LineFormat>> parseCharacterFormats(const QString& text, QString* error);
// "1-247", "1,5,9" or both mixed ("1-5,9"), stations 1..247; in the order given, each once.
std::optional<QList<quint8>> parseStations(const QString& text, QString* error);

// The search's only request: one read of the identity register. Any module answers it at station 0.
ModbusRequest identityProbe(quint8 station);

} // namespace trm
