// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A poll of the ten temperatures as machines take it: the JSON object of `watch --format jsonl` and of
// the published state, and InfluxDB line protocol. Pure functions.

#include "modbusrtu.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace trm {

// What watch writes on standard output for each poll.
enum class WatchFormat {
    Table,     // the time and the ten temperatures, tab-separated, as the window shows them
    Csv,       // the temperature log's header, then its rows
    JsonLines, // pollJson, one object per line
    Influx,    // influxLines
};

// "csv", "jsonl" or "influx"; nullopt for any other word.
std::optional<WatchFormat> watchFormatNamed(const QString& name);

// A poll's result as one word for machines: "answer", "no-reply", "crc-error", "exception", ...
QString resultKindName(ReplyKind kind);

// A temperature register in degrees, or null for the sensor error marker.
QJsonValue temperatureJson(quint16 reg);

// {"time", "station", "poll", "result", "temperatures": ten values}, "exception" (its code) added for
// an exception. A poll that got no answer has ten nulls, as a sensor error has one: "result" tells
// them apart.
QJsonObject pollJson(quint8 station, qint64 poll, const QDateTime& at, const ModbusReply& reply);

// One line per channel with a value, "trm4821,station=3,channel=1 temperature=22.5 <ns since 1970>\n";
// nothing for a sensor error (the protocol has no empty field) nor for a poll that got no answer.
QByteArray influxLines(quint8 station, const QDateTime& at, const ModbusReply& reply);

} // namespace trm
