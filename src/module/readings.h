// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The module's measured values as an operator reads them: temperatures in tenths with the sensor
// error marker, and the raw 16-bit reading, whose scale follows the channel's input type.

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

// What the command line and its files show instead of the error marker (-2048). The window shows its
// own word, in its own language.
inline const QString kErrorMarkerWord = QStringLiteral("error");

// tenths / 10 with one decimal, or errorText for the error marker.
QString temperatureText(qint16 tenths, const QString& errorText, const QLocale& locale = QLocale());

// The raw reading scaled for an input-type position (+-150mV and +500mV in hundredths, +1V and
// +2V in tenths, 4~20mA as raw x 0.08 + 400); nullopt for the types it has no scale for.
std::optional<QString> rawReadingText(quint16 raw, int inputTypePosition, const QLocale& locale = QLocale());

// The temperature log that the command line's watch and the window's live view both write: a header
// row "time,CH1,...,CH10", then one row per poll with the ISO 8601 time (milliseconds and UTC
// offset) and each channel in tenths with one decimal; a cell is empty for a sensor error, and every
// cell is empty for a poll that got no answer (no registers).
QString temperatureCsvHeader();
// The time of a log row: ISO 8601 with milliseconds and the UTC offset ("Z" for UTC).
QString logTimeText(const QDateTime& at);
QString temperatureCsvRow(const QDateTime& at, const QList<quint16>& registers);

} // namespace trm
