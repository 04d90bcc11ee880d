// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqttpublisher.h"

#include <mosquitto.h>

#include <QMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace trm {

namespace {

// How long one turn of the network loop may wait for the socket: a finish() is seen within it.
constexpr int kLoopWaitMs = 100;
// How long sayGoodbye keeps turning the loop after mosquitto_disconnect, so the disconnect can
// leave before the thread ends; the wait ends sooner once a turn fails.
constexpr int kGoodbyeMs = 1000;
// The ceiling of reconnectDelaySeconds: six failures would give 1 << 5 = 32 s, cut to 30, and more
// than six return it directly, so the shift never grows.
constexpr int kLongestDelaySeconds = 30;

// Ties the library's one global set-up to a static object: set up when it is built, cleaned up
// when static objects are destroyed at exit.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void useLibrary()
{
    // A function-local static is built once, on the first call, and C++ makes that first build
    // thread-safe; later calls do nothing.
    static Library library;
}

// The library's sentence as part of ours: "The connection was lost." -> "the connection was lost".
QString sentence(const char* text)
{
    // Trimmed first, so that a space after the full stop does not keep it from being chopped.
    QString s = QString::fromUtf8(text).trimmed();
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    // The check keeps s[0] from touching an empty string when the library gives no text.
    if (!s.isEmpty())
        s[0] = s.at(0).toLower();
    return s;
}

} // namespace

// The state that the caller's threads and the network thread in run() share: `mutex` guards the
// link, the retained and held messages, the events and the counts; `logMutex` guards only
// tlsReason.
struct MqttPublisher::Private {
    Settings settings;
    mosquitto* mosq = nullptr;
    std::thread thread;

    // The callbacks run inside the library's calls, with its locks held: they touch atomics and
    // `logMutex` only, never `mutex`, which the main thread holds while it calls into the library.
    std::atomic<bool> connackAccepted{false};
    // The CONNACK code of a refusal; reasonFor reads it and sets it back to 0, so an old refusal
    // never shows up in a later reason.
    std::atomic<int> connackRefusal{0};
    // Raised before each publish and lowered by the publish callback or by a publish that fails;
    // canHandOver compares it with the limit and sayGoodbye waits for it to reach 0.
    std::atomic<int> unacknowledged{0};
    // A running total from the publish callback; counts() copies it into messagesAcknowledged.
    std::atomic<qint64> acknowledged{0};
    std::mutex logMutex;
    QString tlsReason; // OpenSSL's words for the last TLS failure

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> finishing{false}; // set with `mutex` held, for the waits on `wake`
    // Set by finish() together with `finishing`; sayGoodbye reads it only after run() has seen
    // `finishing`.
    int finishWaitMs = 0;
    Link link = Link::Connecting;
    // Keyed by topic, so a topic holds one payload; goUp walks it in key order.
    QMap<QByteArray, QByteArray> retained;
    // The newest group not yet handed over, or nullopt; a group replaced here is counted as
    // dropped.
    std::optional<QList<MqttMessage>> held;
    // Filled by goUp and goDown, emptied by takeEvents.
    QList<Event> events;
    Counts counts;

    // Both conditions are needed: up, and below the limit of messages still waiting for a PUBACK.
    bool canHandOver() const { return link == Link::Up && unacknowledged < settings.maxUnacknowledged; }
    int publishNow(const MqttMessage& message);
    bool handOver(const QList<MqttMessage>& group);
    void run();
    void goUp();
    void goDown(const QString& reason, bool refused);
    QString reasonFor(int rc, int savedErrno);
    void sayGoodbye();
};

int MqttPublisher::Private::publishNow(const MqttMessage& message)
{
    // Counted before the call, so that a PUBACK handled on the network thread cannot lower the
    // count before it was raised.
    ++unacknowledged;
    // QoS 1 for every message; the return code goes back to the caller, which for handOver tells a
    // lost connection apart.
    const int rc = mosquitto_publish(mosq, nullptr, message.topic.constData(), int(message.payload.size()),
                                     message.payload.constData(), 1, message.retain);
    // On failure the count is undone and the message is not counted as sent.
    if (rc != MOSQ_ERR_SUCCESS)
        --unacknowledged;
    else
        ++counts.messagesSent;
    return rc;
}

// With `mutex` held.
bool MqttPublisher::Private::handOver(const QList<MqttMessage>& group)
{
    // Other failures skip just that message and the group still counts as sent; on
    // MOSQ_ERR_NO_CONN the group is not counted and the caller keeps it as held.
    for (const MqttMessage& message : group) {
        // Only a connection gone this very moment stops a QoS 1 message: the library queues it.
        if (publishNow(message) == MOSQ_ERR_NO_CONN)
            return false;
    }
    ++counts.groupsSent;
    return true;
}

// Only keeps the settings: nothing connects until start().
MqttPublisher::MqttPublisher(const Settings& settings) : d(std::make_unique<Private>())
{
    d->settings = settings;
}

MqttPublisher::~MqttPublisher()
{
    // A wait of 0 means sayGoodbye hands nothing more over, but a link that is up still gets a
    // proper disconnect; the join comes before mosquitto_destroy, so the thread no longer uses
    // `mosq`.
    finish(0);
    // Also frees a handle left by a start() that returned false after mosquitto_new.
    if (d->mosq)
        mosquitto_destroy(d->mosq);
}

int MqttPublisher::reconnectDelaySeconds(int failures)
{
    // Zero or fewer failures also give 1 s.
    if (failures <= 1)
        return 1;
    // Traced: 2 -> 2, 3 -> 4, 4 -> 8, 5 -> 16, 6 -> min(30, 32) = 30, 7 and more -> 30.
    return failures > 6 ? kLongestDelaySeconds : std::min(kLongestDelaySeconds, 1 << (failures - 1));
}

bool MqttPublisher::start(QString* error)
{
    useLibrary();
    const Settings& s = d->settings;
    // d.get() becomes the user pointer that every callback below casts back to Private; true asks
    // for a clean session.
    d->mosq = mosquitto_new(s.clientId.toUtf8().constData(), true, d.get());
    if (!d->mosq) {
        *error = QStringLiteral("the MQTT library could not set up a connection");
        return false;
    }
    // Tells the library that publish calls come from other threads than the one driving the loop.
    mosquitto_threaded_set(d->mosq, true);
    mosquitto_int_option(d->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(d->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // Only records the outcome: run() does goUp after mosquitto_loop returns, under `mutex`, which
    // a callback must not take.
    mosquitto_connect_callback_set(d->mosq, [](mosquitto*, void* self, int rc) {
        auto* p = static_cast<Private*>(self);
        if (rc == 0)
            p->connackAccepted = true;
        else
            p->connackRefusal = rc;
    });
    // Called once per PUBACK of a QoS 1 message.
    mosquitto_publish_callback_set(d->mosq, [](mosquitto*, void* self, int) {
        auto* p = static_cast<Private*>(self);
        --p->unacknowledged;
        ++p->acknowledged;
    });
    // Keeps only the first OpenSSL error line until reasonFor takes it, the text after its last
    // colon.
    mosquitto_log_callback_set(d->mosq, [](mosquitto*, void* self, int level, const char* text) {
        // OpenSSL's reason is the part after its error code: "...:SSL routines::certificate verify failed".
        const QString line = QString::fromUtf8(text);
        if (level != MOSQ_LOG_ERR || !line.startsWith(QLatin1String("OpenSSL Error")))
            return;
        auto* p = static_cast<Private*>(self);
        const std::lock_guard lock(p->logMutex);
        if (p->tlsReason.isEmpty())
            p->tlsReason = line.section(QLatin1Char(':'), -1).trimmed();
    });
    // A null password passes nullptr, no password at all; an empty but non-null one passes an
    // empty password.
    if (!s.username.isEmpty()
        && mosquitto_username_pw_set(d->mosq, s.username.toUtf8().constData(),
                                     s.password.isNull() ? nullptr : s.password.constData())
               != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the user name is not one MQTT can carry");
        return false;
    }
    // A will is set only for a non-empty topic, with QoS 1 like every other message.
    if (!s.will.topic.isEmpty()
        && mosquitto_will_set(d->mosq, s.will.topic.constData(), int(s.will.payload.size()), s.will.payload.constData(),
                              1, s.will.retain)
               != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the topic %1 is not one MQTT can carry").arg(QString::fromUtf8(s.will.topic));
        return false;
    }
    if (s.tls) {
        if (!s.caFile.isEmpty()) {
            // The path is in the local 8-bit encoding, as file names are, not UTF-8.
            if (mosquitto_tls_set(d->mosq, s.caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr)
                != MOSQ_ERR_SUCCESS) {
                *error = QStringLiteral("cannot read the CA file %1").arg(s.caFile);
                return false;
            }
        } else {
            // Without a CA file the system's certificate store is trusted.
            mosquitto_int_option(d->mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
    }
    // Started last, after every option is set; the raw pointer holds because the destructor joins
    // the thread before the Private goes.
    d->thread = std::thread([p = d.get()] { p->run(); });
    return true;
}

void MqttPublisher::setRetained(const MqttMessage& message)
{
    const std::lock_guard lock(d->mutex);
    const auto known = d->retained.constFind(message.topic);
    // The same payload again is not sent again.
    if (known != d->retained.cend() && *known == message.payload)
        return;
    // Kept even while down, so that goUp sends it on the next connection; when up it goes out at
    // once, whatever the unacknowledged count.
    d->retained.insert(message.topic, message.payload);
    if (d->link == Link::Up)
        d->publishNow({message.topic, message.payload, true});
}

void MqttPublisher::publishLatest(const QList<MqttMessage>& group)
{
    const std::lock_guard lock(d->mutex);
    // After finish() a group is ignored and not counted.
    if (d->finishing)
        return;
    // Handed over directly only when nothing is held, so a new group never overtakes an older one.
    if (!d->held && d->canHandOver() && d->handOver(group))
        return;
    // Example while down: three groups come; the second replaces the first (dropped 1), the third
    // the second (dropped 2); the third waits.
    if (d->held)
        ++d->counts.groupsDropped;
    d->held = group;
}

void MqttPublisher::finish(int waitMs)
{
    {
        const std::lock_guard lock(d->mutex);
        // A second call returns at once without waiting for the thread.
        if (d->finishing)
            return;
        d->finishing = true;
        d->finishWaitMs = waitMs;
    }
    // Notified after the lock is released; this wakes run() from its wait between attempts.
    d->wake.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

MqttPublisher::Link MqttPublisher::waitForFirstOutcome(int timeoutMs)
{
    std::unique_lock lock(d->mutex);
    // Ends as soon as goUp or goDown moves the link off Connecting, which nothing moves it back
    // to; at the timeout it may still be Connecting.
    d->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return d->link != Link::Connecting; });
    return d->link;
}

MqttPublisher::Link MqttPublisher::link() const
{
    const std::lock_guard lock(d->mutex);
    return d->link;
}

QList<MqttPublisher::Event> MqttPublisher::takeEvents()
{
    const std::lock_guard lock(d->mutex);
    // Leaves the list empty, so each event is returned once.
    return std::exchange(d->events, {});
}

MqttPublisher::Counts MqttPublisher::counts() const
{
    const std::lock_guard lock(d->mutex);
    Counts counts = d->counts;
    // The acknowledged total is written by the callback outside `mutex`, so it is read from its
    // atomic.
    counts.messagesAcknowledged = d->acknowledged;
    return counts;
}

QString MqttPublisher::Private::reasonFor(int rc, int savedErrno)
{
    switch (rc) {
    // The errno saved by the caller right after the library call, since later calls may overwrite
    // it.
    case MOSQ_ERR_ERRNO: return sentence(std::strerror(savedErrno));
    case MOSQ_ERR_CONN_REFUSED: {
        const int refusal = connackRefusal.exchange(0);
        // Keeps only what follows the last ": " of the library's text.
        return QStringLiteral("the broker refused the connection: %1")
            .arg(sentence(mosquitto_connack_string(refusal)).section(QLatin1String(": "), -1));
    }
    case MOSQ_ERR_TLS: {
        // The log callback may write tlsReason from inside the library at the same time.
        const std::lock_guard lock(logMutex);
        const QString why = std::exchange(tlsReason, {});
        return QStringLiteral("TLS handshake failed: %1").arg(why.isEmpty() ? QStringLiteral("no reason given") : why);
    }
    case MOSQ_ERR_EAI: return QStringLiteral("the host name cannot be resolved");
    default: return sentence(mosquitto_strerror(rc));
    }
}

// With `mutex` held. The retained messages go first: a module's availability and discovery before
// its newest state, which run() hands over next.
void MqttPublisher::Private::goUp()
{
    // Sent before the link is marked Up and before run() hands over the held group.
    for (auto it = retained.cbegin(); it != retained.cend(); ++it)
        publishNow({it.key(), it.value(), true});
    link = Link::Up;
    events.append({Event::Up, {}, false});
    // Wakes waitForFirstOutcome.
    wake.notify_all();
}

void MqttPublisher::Private::goDown(const QString& reason, bool refused)
{
    // Takes the lock itself: run() calls it without holding `mutex`.
    const std::lock_guard lock(mutex);
    // Only a change to Down adds an event, so a run of failed attempts gives one Down event.
    if (link != Link::Down)
        events.append({Event::Down, reason, refused});
    link = Link::Down;
    wake.notify_all();
}

void MqttPublisher::Private::sayGoodbye()
{
    using Clock = std::chrono::steady_clock;
    // With a wait of 0 the deadline has already passed and the first loop does not run.
    const auto deadline = Clock::now() + std::chrono::milliseconds(finishWaitMs);
    bool up = link == Link::Up;
    // Stops once nothing is held or waiting for a PUBACK, the link fails, or the deadline passes;
    // each turn may hand over the held group.
    while (up && (held || unacknowledged > 0) && Clock::now() < deadline) {
        up = mosquitto_loop(mosq, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS;
        const std::lock_guard lock(mutex);
        if (held && canHandOver() && handOver(*held))
            held.reset();
    }
    // A link already gone has nothing to disconnect.
    if (!up)
        return;
    mosquitto_disconnect(mosq);
    const auto goodbyeDeadline = Clock::now() + std::chrono::milliseconds(kGoodbyeMs);
    // Turns until the deadline or until a turn fails, which happens once the library has closed
    // the connection.
    while (Clock::now() < goodbyeDeadline && mosquitto_loop(mosq, kLoopWaitMs, 1) == MOSQ_ERR_SUCCESS) {
    }
}

void MqttPublisher::Private::run()
{
    int failures = 0;
    // Whether the library has a socket to run the loop on.
    bool socketOpen = false;
    // The first attempt gives host, port and keep-alive; later attempts reuse them through
    // mosquitto_reconnect_async.
    bool firstAttempt = true;
    for (;;) {
        if (!socketOpen) {
            std::unique_lock lock(mutex);
            if (!firstAttempt)
                wake.wait_for(lock, std::chrono::seconds(MqttPublisher::reconnectDelaySeconds(failures)),
                              [this] { return finishing.load(); });
            // Finishing while not connected ends the thread without sayGoodbye.
            if (finishing)
                break;
            lock.unlock();
            const std::string host = settings.host.toStdString();
            const int rc = firstAttempt ? mosquitto_connect_async(mosq, host.c_str(), settings.port, settings.keepAliveSeconds)
                                        : mosquitto_reconnect_async(mosq);
            // Read at once, before any other call can change it.
            const int savedErrno = errno;
            firstAttempt = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                ++failures;
                // A failed attempt does not set socketOpen, so the next turn waits again; only TLS
                // counts as refused here.
                goDown(reasonFor(rc, savedErrno), rc == MOSQ_ERR_TLS);
                continue;
            }
            socketOpen = true;
        }
        if (finishing && link != Link::Up) // read without the lock: only this thread sets it
            break;

        // Waits up to kLoopWaitMs for the socket, so `finishing` is seen within about 100 ms.
        const int rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
        const int savedErrno = errno;
        if (rc != MOSQ_ERR_SUCCESS) {
            socketOpen = false;
            const bool wasUp = link == Link::Up;
            // A loss after being up counts as the first failure: next wait 1 s; after that 2, 4, 8
            // s as attempts fail.
            failures = wasUp ? 1 : failures + 1;
            // Here a refusal from the broker also counts as refused.
            goDown(reasonFor(rc, savedErrno), rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_CONN_REFUSED);
            continue;
        }
        std::unique_lock lock(mutex);
        // After the library's own handling of the acknowledgement, which queues again what a lost
        // connection left unacknowledged: the newer messages follow the older.
        if (connackAccepted.exchange(false)) {
            failures = 0;
            goUp();
        }
        if (held && canHandOver() && handOver(*held))
            held.reset();
        // The lock is released because sayGoodbye takes `mutex` on each of its turns.
        if (finishing) {
            lock.unlock();
            sayGoodbye();
            break;
        }
    }
    // What the broker never got is as lost as what was replaced.
    const std::lock_guard lock(mutex);
    // A group still held when the thread ends counts as dropped.
    if (held)
        ++counts.groupsDropped;
    held.reset();
}

} // namespace trm
