// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishcommand.h"

#include "clicommands.h"
#include "pollloop.h"
#include "scanplan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

namespace trm {

namespace {

// Long enough for a TLS handshake with a broker across a plant's network, short enough that a broker
// that is away delays the first poll by no more.
constexpr int kFirstContactMs = 5000;
// What the broker gets to acknowledge the last states and the "offline" before the goodbye.
constexpr int kGoodbyeWaitMs = 3000;
constexpr qint64 kIdentityRetryRounds = 100;

// One module on the line and its connection to the broker.
struct Module {
    quint8 station = 0;
    std::unique_ptr<MqttPublisher> publisher;
    std::optional<bool> answering; // unknown before its first poll
    bool discoverySent = false;
    qint64 nextIdentityRound = 1;
};

// The broker as all the modules' connections see it: away from the moment one connection is lost
// until every one is back, and said so once each way.
class BrokerWatch {
public:
    BrokerWatch(QTextStream& err, const QString& broker) : m_err(err), m_broker(broker) {}

    void see(std::vector<Module>& modules)
    {
        for (Module& module : modules)
            take(module.publisher->takeEvents(), modules);
        if (!m_away)
            return;
        for (const Module& module : modules) {
            if (module.publisher->link() != MqttPublisher::Link::Up)
                return;
        }
        m_away = false;
        m_err << "trm4821-cli: broker " << m_broker << " back after " << QString::number(m_since.elapsed() / 1000.0, 'f', 1)
              << " s; " << dropped(modules) - m_droppedBefore << " states dropped meanwhile" << Qt::endl;
    }

    void take(const QList<MqttPublisher::Event>& events, const std::vector<Module>& modules)
    {
        for (const MqttPublisher::Event& event : events) {
            if (event.kind != MqttPublisher::Event::Down || m_away)
                continue;
            m_away = true;
            m_since.start();
            m_droppedBefore = dropped(modules);
            ++m_outages;
            m_err << "trm4821-cli: broker " << m_broker << " away (" << event.reason
                  << "); polling goes on, keeping the newest state of each module until it is back" << Qt::endl;
        }
    }

    bool away() const { return m_away; }
    int outages() const { return m_outages; }

    static qint64 dropped(const std::vector<Module>& modules)
    {
        qint64 total = 0;
        for (const Module& module : modules)
            total += module.publisher->counts().groupsDropped;
        return total;
    }

private:
    QTextStream& m_err;
    QString m_broker;
    bool m_away = false;
    int m_outages = 0;
    QElapsedTimer m_since;
    qint64 m_droppedBefore = 0;
};

} // namespace

int publishTemperatures(Session& session, const PublishSettings& settings)
{
    QTextStream& err = session.err();
    const QString broker = settings.broker.text();
    // A TLS connection that breaks can write into a closed socket; that must end in an error, not in
    // SIGPIPE ending the program without its "offline".
    std::signal(SIGPIPE, SIG_IGN);
    const QString& prefix = settings.topicPrefix;

    // A connection for each module: the broker's will is one message per connection, and each
    // module's availability must turn "offline" when the program dies.
    std::vector<Module> modules;
    const QString clientPrefix =
        QStringLiteral("trm4821-%1-%2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
    for (quint8 station : settings.stations) {
        MqttPublisher::Settings connection;
        connection.host = settings.broker.host;
        connection.port = settings.broker.port;
        connection.tls = settings.broker.tls;
        connection.caFile = settings.caFile;
        connection.username = settings.username;
        connection.password = settings.password;
        connection.clientId = QStringLiteral("%1-%2").arg(clientPrefix).arg(station);
        connection.will = availabilityMessage(prefix, station, false);
        Module module;
        module.station = station;
        module.publisher = std::make_unique<MqttPublisher>(connection);
        QString error;
        if (!module.publisher->start(&error)) {
            session.fail(ExitBadInput, error);
            return session.status();
        }
        modules.push_back(std::move(module));
    }

    // A broker that says no at the start has been given the wrong settings: say so before polling. One
    // that cannot be reached is waited for while polling.
    BrokerWatch watch(err, broker);
    QElapsedTimer firstContact;
    firstContact.start();
    for (Module& module : modules) {
        module.publisher->waitForFirstOutcome(int(std::max<qint64>(0, kFirstContactMs - firstContact.elapsed())));
        const QList<MqttPublisher::Event> events = module.publisher->takeEvents();
        for (const MqttPublisher::Event& event : events) {
            if (!event.refused)
                continue;
            err << "trm4821-cli: broker " << broker << ": " << event.reason << "; nothing was polled" << Qt::endl;
            for (Module& m : modules)
                m.publisher->finish(0);
            return kExitBrokerRefused;
        }
        watch.take(events, modules);
    }

    auto moduleAt = [&](quint8 station) -> Module& {
        for (Module& module : modules) {
            if (module.station == station)
                return module;
        }
        return modules.front();
    };
    auto sendDiscovery = [&](Module& module, qint64 round) {
        if (round < module.nextIdentityRound)
            return;
        const ExchangeResult identity = session.tryTransact(identityProbe(module.station));
        if (!identity.reply.isAnswer() || identity.reply.registers().size() != 1) {
            // Not at every poll: a module that refuses the read would halve the line's pace.
            module.nextIdentityRound = round + kIdentityRetryRounds;
            return;
        }
        for (const MqttMessage& message : discoveryMessages(prefix, module.station, identity.reply.registers().first()))
            module.publisher->setRetained(message);
        module.discoverySent = true;
    };

    PollCounts counts;
    PollPlan plan;
    plan.stations = settings.stations;
    plan.intervalMs = settings.intervalMs;
    plan.rounds = settings.rounds;
    const PollEnd end = pollTemperatures(
        session, plan, counts,
        [&](const Poll& poll) {
            Module& module = moduleAt(poll.station);
            const ModbusReply& reply = poll.result.reply;
            const bool answered = reply.isAnswer() && reply.registers().size() == kChannelCount;
            if (module.answering != answered) {
                if (module.answering.has_value() || !answered)
                    err << "trm4821-cli: station " << poll.station
                        << (answered ? QStringLiteral(" answers again") : QStringLiteral(" does not answer: ") + replyFailureText(reply))
                        << Qt::endl;
                module.answering = answered;
                module.publisher->setRetained(availabilityMessage(prefix, poll.station, answered));
            }
            if (settings.discovery && answered && !module.discoverySent)
                sendDiscovery(module, poll.round);
            module.publisher->publishLatest(pollMessages(prefix, poll.station, poll.round, poll.at, reply));
            watch.see(modules);
            return true;
        },
        [&] { watch.see(modules); });

    // Whatever ended the run, the modules are no longer watched.
    for (Module& module : modules)
        module.publisher->setRetained(availabilityMessage(prefix, module.station, false));
    for (Module& module : modules)
        module.publisher->finish(kGoodbyeWaitMs);

    qint64 sent = 0, dropped = 0, acknowledged = 0;
    for (const Module& module : modules) {
        const MqttPublisher::Counts c = module.publisher->counts();
        sent += c.groupsSent;
        dropped += c.groupsDropped;
        acknowledged += c.messagesAcknowledged;
    }
    err << pollCountsText(counts) << Qt::endl;
    err << QStringLiteral("states published %1, dropped %2 (broker away %3 times), messages acknowledged %4")
               .arg(sent).arg(dropped).arg(watch.outages()).arg(acknowledged)
        << Qt::endl;
    if (session.connection().json) {
        QJsonObject summary = pollCountsJson(counts);
        summary.insert(QStringLiteral("statesPublished"), sent);
        summary.insert(QStringLiteral("statesDropped"), dropped);
        summary.insert(QStringLiteral("brokerOutages"), watch.outages());
        summary.insert(QStringLiteral("messagesAcknowledged"), acknowledged);
        session.out() << QJsonDocument(QJsonObject{{"summary", summary}}).toJson(QJsonDocument::Compact) << Qt::endl;
    }
    if (end != PollEnd::PortLost && session.status() == ExitOk && counts.polls > 0 && counts.answered == 0)
        session.fail(ExitNoReply, QStringLiteral("no poll was answered"));
    return session.status();
}

} // namespace trm
