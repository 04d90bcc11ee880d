// SPDX-License-Identifier: GPL-3.0-or-later
#include "readings.h"

#include "codetables.h"
#include "numbertext.h"
#include "registermap.h"

#include <QStringList>

namespace trm {

QString temperatureText(qint16 tenths, const QString& errorText, const QLocale& locale)
{
    return tenths == kErrorMarker ? errorText : fixedText(tenths, 1, locale);
}

std::optional<QString> rawReadingText(quint16 raw, int inputTypePosition, const QLocale& locale)
{
    switch (inputTypePosition) {
    // The 150 mV range is signed, so 0xFFFF reads as -0.01. The 500 mV range is unsigned.
    case ItMv150: return fixedText(qint16(raw), 2, locale);
    case ItMv500: return fixedText(raw, 2, locale);
    case ItV1:
    case ItV2: return fixedText(raw, 1, locale);
    case ItMa4to20: {
        // raw x 0.08 + 400 in hundredths; raw x 8 is even, so the tenth is never a tie.
        const qint64 hundredths = qint64(raw) * 8 + 40000;
        return fixedText((hundredths + 5) / 10, 1, locale);
    }
    default: return std::nullopt;
    }
}

QString temperatureCsvHeader()
{
    QStringList cells{QStringLiteral("time")};
    for (int channel = 1; channel <= kChannelCount; ++channel)
        cells << QStringLiteral("CH%1").arg(channel);
    return cells.join(QLatin1Char(','));
}

QString logTimeText(const QDateTime& at)
{
    // Re-expressing the time at its own offset makes the ISO text carry that offset, such as
    // +02:00. A zero offset gives a UTC time, written with "Z".
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString temperatureCsvRow(const QDateTime& at, const QList<quint16>& registers)
{
    QStringList cells{logTimeText(at)};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // A cell is left empty when the channel has no register, as in an unanswered poll's empty
        // list, and when the register holds the error marker.
        const bool read = channel < registers.size() && qint16(registers.at(channel)) != kErrorMarker;
        cells << (read ? fixedText(qint16(registers.at(channel)), 1, QLocale::c()) : QString());
    }
    return cells.join(QLatin1Char(','));
}

} // namespace trm
