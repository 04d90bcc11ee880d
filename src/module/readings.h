#pragma once
// The module's measured values as an operator reads them: temperatures in tenths with the sensor
// error marker, and the raw 16-bit reading, whose scale follows the channel's input type.

#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

// What a temperature shows instead of the error marker (-2048).
inline const QString kErrorMarkerText = QStringLiteral("错误");

// tenths / 10 with one decimal, or kErrorMarkerText for the error marker.
QString temperatureText(qint16 tenths, const QLocale& locale = QLocale());

// The raw reading scaled for an input-type position (+-150mV and +500mV in hundredths, +1V and
// +2V in tenths, 4~20mA as raw x 0.08 + 400); nullopt for the types it has no scale for.
std::optional<QString> rawReadingText(quint16 raw, int inputTypePosition, const QLocale& locale = QLocale());

} // namespace trm
