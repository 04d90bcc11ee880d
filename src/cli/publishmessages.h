// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What trm4821-cli publish sends, as pure functions of a poll: the topics under the prefix, the
// retained state and channel values, the availability, and Home Assistant's discovery messages.
//
//   PREFIX/<station>/state          {"time", "station", "poll", "result", "temperatures": [ten, null for a
//                                   sensor error or no answer]}, after every poll
//   PREFIX/<station>/ch<N>          the channel's temperature as a JSON number, or null for a sensor error,
//                                   after every answered poll
//   PREFIX/<station>/availability   "online" while the module answers, "offline" when it does not, when
//                                   the program ends and, by the broker's will, when it dies
//   homeassistant/sensor/trm4821_<identity>_ch<N>/config
//                                   one sensor per channel, the ten grouped as one device

#include "modbusrtu.h"
#include "mqttpublisher.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace trm {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;
inline const QString kDefaultTopicPrefix = QStringLiteral("trm4821");
inline const QString kDiscoveryPrefix = QStringLiteral("homeassistant");

struct BrokerAddress {
    QString host;
    int port = kMqttPort;
    bool tls = false;
    QString text() const; // mqtt://host:port, as messages name it
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (IPv6 in brackets); nullopt with the reason otherwise. A
// user name or password in the address is refused: the password would show in `ps`.
std::optional<BrokerAddress> parseBrokerAddress(const QString& text, QString* error);

// Empty when the prefix can carry the topics, else why not: empty, a wildcard (+, #), an empty level
// (a/ or a//b), or a leading $ (the broker's own topics).
QString topicPrefixProblem(const QString& prefix);

QByteArray stateTopic(const QString& prefix, quint8 station);
QByteArray channelTopic(const QString& prefix, quint8 station, int channel); // channel 1..10
QByteArray availabilityTopic(const QString& prefix, quint8 station);

// A channel's value as its topic carries it: "22.5", "-0.1", or "null" for a sensor error.
QByteArray channelPayload(quint16 reg);

// The state, then for an answered poll the ten channel values; all retained.
QList<MqttMessage> pollMessages(const QString& prefix, quint8 station, qint64 poll, const QDateTime& at,
                                const ModbusReply& reply);
MqttMessage availabilityMessage(const QString& prefix, quint8 station, bool online);

// "trm4821_<identity>_ch<N>": stays with the module whatever station or line it is moved to.
QString discoveryUniqueId(quint16 identity, int channel);
// The ten channels' discovery messages, retained.
QList<MqttMessage> discoveryMessages(const QString& prefix, quint8 station, quint16 identity);

} // namespace trm
