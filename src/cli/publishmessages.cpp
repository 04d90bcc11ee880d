// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishmessages.h"

#include "numbertext.h"
#include "pollformats.h"
#include "quoting.h"
#include "registermap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

namespace trm {

// Builds the topic names, payloads and retained MQTT messages that the publish command sends, and
// checks the broker address and topic prefix it is given. The topic functions join the prefix, the
// station and a suffix and encode them as UTF-8. pollMessages and discoveryMessages both build on
// them, so a channel's value topic and the state_topic in its discovery config are the same
// string. Nothing here keeps state: every function depends only on its arguments.
QString BrokerAddress::text() const
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), shownHost).arg(port);
}

std::optional<BrokerAddress> parseBrokerAddress(const QString& text, QString* error)
{
    // StrictMode makes QUrl reject malformed input instead of repairing it, so isValid() below
    // refuses it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A refusal shows the address, but never a password someone put into it.
    static const QRegularExpression userInfo(QStringLiteral("^([^/]*//)[^/@]*@"));
    const QString shown = QString(text).replace(userInfo, QStringLiteral("\\1...@"));
    auto refuse = [&](const QString& why) {
        *error = QStringLiteral("--broker %1: %2").arg(quotedArgument(shown), why);
        return std::nullopt;
    };
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return refuse(QStringLiteral("give mqtt://HOST[:PORT], or mqtts://HOST[:PORT] for TLS"));
    if (!url.userInfo().isEmpty())
        return refuse(QStringLiteral("no user name or password in the address; use --username and --password-file"));
    if (url.host().isEmpty())
        return refuse(QStringLiteral("no host"));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return refuse(QStringLiteral("an address is only a host and a port"));
    BrokerAddress address;
    address.tls = scheme == QLatin1String("mqtts");
    address.host = url.host();
    address.port = url.port(address.tls ? kMqttTlsPort : kMqttPort);
    if (address.port < 1 || address.port > 65535)
        return refuse(QStringLiteral("the port is 1 to 65535"));
    return address;
}

QString topicPrefixProblem(const QString& prefix)
{
    if (prefix.isEmpty())
        return QStringLiteral("a topic prefix cannot be empty");
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("+ and # are wildcards for subscribers, not part of a topic");
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("topics starting with $ are the broker's own");
    // Splitting "a/", "/a" or "a//b" on "/" yields an empty piece, so any empty level shows up as
    // an empty string in the list.
    if (prefix.split(QLatin1Char('/')).contains(QString()))
        return QStringLiteral("a topic level cannot be empty (a leading, trailing or double /)");
    if (prefix.contains(QChar(0)))
        return QStringLiteral("a topic cannot hold a NUL character");
    return {};
}

QByteArray stateTopic(const QString& prefix, quint8 station)
{
    return (prefix + QStringLiteral("/%1/state").arg(station)).toUtf8();
}

QByteArray channelTopic(const QString& prefix, quint8 station, int channel)
{
    return (prefix + QStringLiteral("/%1/ch%2").arg(station).arg(channel)).toUtf8();
}

QByteArray availabilityTopic(const QString& prefix, quint8 station)
{
    return (prefix + QStringLiteral("/%1/availability").arg(station)).toUtf8();
}

QByteArray channelPayload(quint16 reg)
{
    // The register is taken as a signed count of tenths of a degree, so values above 0x7FFF become
    // negative. The error marker is compared in the same signed form.
    const qint16 tenths = qint16(reg);
    return tenths == kErrorMarker ? QByteArray("null") : fixedText(tenths, 1, QLocale::c()).toLatin1();
}

QList<MqttMessage> pollMessages(const QString& prefix, quint8 station, qint64 poll, const QDateTime& at,
                                const ModbusReply& reply)
{
    // The state message comes first and is built even for an unanswered poll, so the state topic
    // records failures as well.
    QList<MqttMessage> messages{{stateTopic(prefix, station),
                                 QJsonDocument(pollJson(station, poll, at, reply)).toJson(QJsonDocument::Compact), true}};
    // A reply that is not an answer contributes no registers. It then fails the size check and
    // yields the state message alone.
    const QList<quint16> registers = reply.isAnswer() ? reply.registers() : QList<quint16>();
    if (registers.size() != kChannelCount)
        return messages;
    for (int channel = 0; channel < kChannelCount; ++channel)
        messages.append({channelTopic(prefix, station, channel + 1), channelPayload(registers.at(channel)), true});
    return messages;
}

MqttMessage availabilityMessage(const QString& prefix, quint8 station, bool online)
{
    return {availabilityTopic(prefix, station), online ? QByteArray("online") : QByteArray("offline"), true};
}

QString discoveryUniqueId(quint16 identity, int channel)
{
    return QStringLiteral("trm4821_%1_ch%2").arg(identity).arg(channel);
}

QList<MqttMessage> discoveryMessages(const QString& prefix, quint8 station, quint16 identity)
{
    // Every config gets this same device object, which is what groups the ten sensors as one
    // device.
    const QJsonObject device{{"identifiers", QJsonArray{QStringLiteral("trm4821_%1").arg(identity)}},
                             {"name", QStringLiteral("TRM4821-A %1").arg(identity)},
                             {"model", QStringLiteral("TRM4821-A")}};
    QList<MqttMessage> messages;
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        const QString uniqueId = discoveryUniqueId(identity, channel);
        // The channel topic holds JSON: a number, or null, which the template turns into "unknown".
        const QJsonObject config{{"name", QStringLiteral("CH%1").arg(channel)},
                                 {"unique_id", uniqueId},
                                 {"object_id", uniqueId},
                                 {"state_topic", QString::fromUtf8(channelTopic(prefix, station, channel))},
                                 {"value_template", QStringLiteral("{{ value_json }}")},
                                 {"unit_of_measurement", QStringLiteral("°C")},
                                 {"device_class", QStringLiteral("temperature")},
                                 {"state_class", QStringLiteral("measurement")},
                                 {"suggested_display_precision", 1},
                                 {"availability_topic", QString::fromUtf8(availabilityTopic(prefix, station))},
                                 {"payload_available", QStringLiteral("online")},
                                 {"payload_not_available", QStringLiteral("offline")},
                                 {"device", device}};
        // For identity 42 and channel 3 the topic is homeassistant/sensor/trm4821_42_ch3/config.
        // Each message is retained, so a subscriber that connects later still receives it.
        messages.append({(kDiscoveryPrefix + QStringLiteral("/sensor/%1/config").arg(uniqueId)).toUtf8(),
                         QJsonDocument(config).toJson(QJsonDocument::Compact), true});
    }
    return messages;
}

} // namespace trm
