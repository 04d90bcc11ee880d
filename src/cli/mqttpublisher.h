// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection to an MQTT broker over Debian's libmosquitto, for a program whose own work (polling a
// line) must never wait on the broker. Publishing only hands messages to the library or keeps them;
// a thread of the publisher's own connects, moves the bytes and reconnects after a loss, 1 s after it,
// then 2, 4, 8 and 16 s, then every 30 s, until the broker takes the connection again.
//
// Every message goes out with QoS 1: the library keeps what the broker has not acknowledged and sends
// it again after a reconnection, so that nothing handed over is lost to a broker that restarts. What
// cannot be handed over (no connection, or more than Settings::maxUnacknowledged messages waiting for
// their acknowledgement) is kept, but only the newest group: a group replaced unsent is counted as
// dropped. Memory stays bounded however long the broker is away.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

namespace trm {

struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    bool retain = true;
};

class MqttPublisher {
public:
    struct Settings {
        QString host;
        int port = 1883;
        bool tls = false;
        QString caFile; // with tls: the certificates to trust; empty for the system's store
        QString username; // empty: none
        QByteArray password;
        QString clientId;
        int keepAliveSeconds = 30;
        MqttMessage will; // published by the broker when the connection dies without a goodbye
        int maxUnacknowledged = 1000;
    };

    enum class Link { Connecting, Up, Down };

    // A change of the link: up, or down with the reason. `refused` when the broker or its certificate
    // said no (a certificate that is not trusted, a user name or password refused), which trying
    // again will not mend.
    struct Event {
        enum Kind { Up, Down };
        Kind kind = Up;
        QString reason;
        bool refused = false;
    };

    struct Counts {
        qint64 groupsSent = 0;    // handed to the library
        qint64 groupsDropped = 0; // replaced by a newer group before they could be handed over
        qint64 messagesSent = 0;
        qint64 messagesAcknowledged = 0;
    };

    explicit MqttPublisher(const Settings& settings);
    ~MqttPublisher(); // finish(0) when still running
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Sets the connection up and starts its thread, which makes the first attempt at once; false,
    // with the library's reason, for settings it refuses (a CA file it cannot read).
    bool start(QString* error);

    // A retained message sent on every connection before anything else, and at once when the link is
    // up: availability and discovery. A topic set again replaces its message.
    void setRetained(const MqttMessage& message);
    // One poll's messages, handed over at once when the link can take them, else kept as the newest.
    void publishLatest(const QList<MqttMessage>& group);
    // Gives what was handed over up to waitMs to be acknowledged, then disconnects properly (so the
    // broker drops the will) and ends the thread. Does nothing the second time.
    void finish(int waitMs);

    // Waits up to timeoutMs for the outcome of the first attempt; the link then.
    Link waitForFirstOutcome(int timeoutMs);
    Link link() const;
    QList<Event> takeEvents();
    Counts counts() const;

    // Seconds before the next attempt after `failures` failed in a row (a lost connection counts as
    // the first): 1, 2, 4, 8, 16, then 30.
    static int reconnectDelaySeconds(int failures);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace trm
