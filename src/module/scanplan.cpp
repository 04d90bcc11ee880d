// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanplan.h"

#include "codetables.h"
#include "quoting.h"
#include "registermap.h"

#include <QRegularExpression>
#include <algorithm>

namespace trm {

namespace {

// The rates a PC port cannot run (43000, 56000) are left out of the search.
bool pcRate(int rate)
{
    // A rate is left out when it equals the rate in the module's table at either of those two
    // codes.
    return rate != moduleBaudRates().at(kBaudCode43000).rate && rate != moduleBaudRates().at(kBaudCode56000).rate;
}

QStringList listItems(const QString& text)
{
    // Empty items are kept, so "1,,5" or an empty text yields an empty item, which the rate and
    // station parsers refuse. Items are trimmed, so "1, 5" is accepted.
    QStringList items = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (QString& item : items)
        item = item.trimmed();
    return items;
}

} // namespace

QList<int> scanRates()
{
    // These eight come first, in this order. The loop then adds, in table order, each module rate
    // that a PC port can run and that is not already listed.
    QList<int> rates{9600, 19200, 115200, 38400, 57600, 4800, 2400, 1200};
    for (const BaudRow& row : moduleBaudRates()) {
        if (pcRate(row.rate) && !rates.contains(row.rate))
            rates.append(row.rate);
    }
    return rates;
}

QList<LineFormat> scanCharacterFormats()
{
    // Most common first: no parity, then even (the Modbus default), then odd; one stop bit first.
    QList<LineFormat> formats;
    for (StopBits stopBits : {StopBits::One, StopBits::Two}) {
        for (Parity parity : {Parity::None, Parity::Even, Parity::Odd})
            formats.append({0, DataBits::Eight, parity, stopBits});
    }
    return formats;
}

QList<LineFormat> scanFormats(const QList<int>& rates, const QList<LineFormat>& characterFormats)
{
    QList<LineFormat> formats;
    for (int rate : rates) {
        // The format is a copy, so setting its rate leaves the input unchanged. Two rates with six
        // formats give twelve entries, with the first rate's six first.
        for (LineFormat format : characterFormats) {
            format.baud = rate;
            formats.append(format);
        }
    }
    return formats;
}

QList<quint8> allScanStations()
{
    QList<quint8> stations;
    // An int counter walks the inclusive range, and each value is narrowed when it is appended.
    for (int s = kFirstScanStation; s <= kLastScanStation; ++s)
        stations.append(quint8(s));
    return stations;
}

std::optional<QList<int>> parseScanRates(const QString& text, QString* error)
{
    // "all" in any case, with spaces around it, gives the full list in scan order. Otherwise the
    // typed order is kept and repeats are dropped, so "9600,19200,9600" gives 9600, 19200.
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return scanRates();
    const QList<int> known = scanRates();
    QList<int> rates;
    for (const QString& item : listItems(text)) {
        bool ok = false;
        const int rate = item.toInt(&ok);
        // A non-number and a number the module does not list are refused alike, and the message
        // names every accepted rate.
        if (!ok || !known.contains(rate)) {
            QStringList names;
            for (int r : known)
                names << QString::number(r);
            *error = QStringLiteral("%1 is not a rate of the module; the rates are all or %2")
                         .arg(quotedArgument(item), names.join(QLatin1Char(',')));
            return std::nullopt;
        }
        if (!rates.contains(rate))
            rates.append(rate);
    }
    return rates;
}

std::optional<QList<LineFormat>> parseCharacterFormats(const QString& text, QString* error)
{
    QList<LineFormat> formats;
    for (const QString& item : listItems(text)) {
        const std::optional<LineFormat> format = LineFormat::fromText(item);
        // Only a rate-less format, and none with 1.5 stop bits, which a PC port cannot send.
        if (!format || format->baud != 0 || format->stopBits == StopBits::OneAndHalf) {
            *error = QStringLiteral("%1 is not a character format: 8 data bits, N, E or O, 1 or 2 stop bits "
                                    "(e.g. 8N1,8E1,8O2)")
                         .arg(quotedArgument(item));
            return std::nullopt;
        }
        // Repeats are matched as whole formats and kept once, at the place where they first
        // appear.
        if (!formats.contains(*format))
            formats.append(*format);
    }
    return formats;
}

std::optional<QList<quint8>> parseStations(const QString& text, QString* error)
{
    // The pattern is anchored: one to three digits, then optionally a dash and one to three more.
    // The digit limit keeps toInt in range.
    static const QRegularExpression range(QStringLiteral("^([0-9]{1,3})(?:-([0-9]{1,3}))?$"));
    QList<quint8> stations;
    for (const QString& item : listItems(text)) {
        const QRegularExpressionMatch m = range.match(item);
        const int first = m.hasMatch() ? m.captured(1).toInt() : 0;
        const int last = m.hasMatch() && m.hasCaptured(2) ? m.captured(2).toInt() : first;
        // An item is refused when it does not match, starts below the first station, ends past the
        // last or runs backwards, as "5-1" does. "9" alone gives first and last both 9.
        if (!m.hasMatch() || first < kFirstScanStation || last > kLastScanStation || last < first) {
            *error = QStringLiteral("%1 is not a station or a range of stations from %2 to %3 (e.g. 1-247 or 1,5,9)")
                         .arg(quotedArgument(item), QString::number(kFirstScanStation),
                              QString::number(kLastScanStation));
            return std::nullopt;
        }
        for (int s = first; s <= last; ++s) {
            // Each station is kept once, at its first appearance: "3,1-4" gives 3, 1, 2, 4.
            if (!stations.contains(quint8(s)))
                stations.append(quint8(s));
        }
    }
    return stations;
}

ModbusRequest identityProbe(quint8 station)
{
    // Reads one register, at the base of the identity block.
    return ModbusRequest::readHolding(station, registerBlock(Block::Identity).base, 1);
}

} // namespace trm
