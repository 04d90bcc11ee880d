// SPDX-License-Identifier: GPL-3.0-or-later
#include "pollformats.h"

#include "numbertext.h"
#include "readings.h"
#include "registermap.h"

#include <QJsonArray>
#include <QLocale>

namespace trm {

namespace {

// The ten registers of an answer; empty for anything else.
QList<quint16> temperatureRegisters(const ModbusReply& reply)
{
    // Registers only for an answer, and only when exactly kChannelCount came back; anything else
    // is empty.
    const QList<quint16> registers = reply.isAnswer() ? reply.registers() : QList<quint16>();
    return registers.size() == kChannelCount ? registers : QList<quint16>();
}

} // namespace

std::optional<WatchFormat> watchFormatNamed(const QString& name)
{
    // Only the three machine formats have names; "table" or any other word gives nullopt.
    static const struct {
        const char* name;
        WatchFormat format;
    } kFormats[] = {{"csv", WatchFormat::Csv}, {"jsonl", WatchFormat::JsonLines}, {"influx", WatchFormat::Influx}};
    for (const auto& row : kFormats) {
        if (name == QLatin1String(row.name))
            return row.format;
    }
    return std::nullopt;
}

QString resultKindName(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Answer: return QStringLiteral("answer");
    case ReplyKind::Exception: return QStringLiteral("exception");
    case ReplyKind::CrcError: return QStringLiteral("crc-error");
    case ReplyKind::Mismatch: return QStringLiteral("mismatch");
    case ReplyKind::TooShort: return QStringLiteral("too-short");
    case ReplyKind::NoReply: return QStringLiteral("no-reply");
    case ReplyKind::Timeout: return QStringLiteral("timeout");
    case ReplyKind::PortLost: return QStringLiteral("port-lost");
    case ReplyKind::EchoMismatch: return QStringLiteral("echo-mismatch");
    case ReplyKind::BadHeader: return QStringLiteral("bad-header");
    }
    // Reached only for a value outside the enumerators, since every named kind returns in the
    // switch.
    return QStringLiteral("unknown");
}

QJsonValue temperatureJson(quint16 reg)
{
    // The register is read as signed tenths: 0xFFF6 gives -10, so -1.0 degrees.
    const qint16 tenths = qint16(reg);
    return tenths == kErrorMarker ? QJsonValue(QJsonValue::Null) : QJsonValue(tenths / 10.0);
}

QJsonObject pollJson(quint8 station, qint64 poll, const QDateTime& at, const ModbusReply& reply)
{
    const QList<quint16> registers = temperatureRegisters(reply);
    QJsonArray temperatures;
    // A poll without ten registers gives ten nulls; "result" tells it apart from sensor errors.
    for (int channel = 0; channel < kChannelCount; ++channel)
        temperatures.append(registers.isEmpty() ? QJsonValue(QJsonValue::Null) : temperatureJson(registers.at(channel)));
    QJsonObject object{{"time", logTimeText(at)},
                       {"station", int(station)},
                       {"poll", poll},
                       {"result", resultKindName(reply.kind)},
                       {"temperatures", temperatures}};
    // The code is added only for an exception reply.
    if (reply.kind == ReplyKind::Exception)
        object.insert(QStringLiteral("exception"), int(reply.exceptionCode));
    return object;
}

QByteArray influxLines(quint8 station, const QDateTime& at, const ModbusReply& reply)
{
    QByteArray lines;
    // Milliseconds times 1,000,000 give nanoseconds: 1500 ms becomes 1500000000.
    const QByteArray stamp = QByteArray::number(at.toMSecsSinceEpoch() * 1000000);
    const QList<quint16> registers = temperatureRegisters(reply);
    // An empty register list, any reply but a full answer, gives no lines.
    for (qsizetype channel = 0; channel < registers.size(); ++channel) {
        const qint16 tenths = qint16(registers.at(channel));
        if (tenths == kErrorMarker)
            continue;
        // Channels are numbered from 1; the C locale keeps the number from taking the user's
        // decimal separator.
        lines += "trm4821,station=" + QByteArray::number(station) + ",channel=" + QByteArray::number(channel + 1)
                 + " temperature=" + fixedText(tenths, 1, QLocale::c()).toLatin1() + ' ' + stamp + '\n';
    }
    return lines;
}

} // namespace trm
