// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli publish against the in-process virtual module at 115200 baud with three stations (turnaround
// 3 ms) and Debian's mosquitto on a loopback port of its own:
//   (a) polls per second of `publish --interval 0` (three stations in turn) next to `watch --interval 0`
//       (one station) in the same run, alternating, a median of --runs each, both from the time stamps they
//       give (watch's rows, the states that reach a subscriber), so that start-up is left out; and the
//       messages per second the broker acknowledged. Goal: publish polls at >= 95 % of watch's rate.
//   (b) the resident memory of publish over --polls polls (default 100,000), sampled as it runs, with the
//       broker stopped from the first third of the polls to the second. Goal: flat, the last third's
//       largest sample no more than 1 MiB above the first third's once the first 1,000 polls are done.
// Usage: trm_bench_publish [--runs N] [--rate-polls N] [--polls N] [--skip-memory]

#include "codetables.h"
#include "mqttbroker.h"
#include "virtualmodule.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace trm;

namespace {

// The rate is given both to the module, as its baud code, and to each cli run through -b, so the
// two sides of the pty agree.
constexpr int kRate = 115200;
constexpr int kTurnaroundMs = 3;
// publish polls stations 1 to kStations in turn, and the module answers as station 1 and also as 2
// and 3.
constexpr int kStations = 3;
// Samples taken before this many polls are left out of the first third's largest, so start-up
// growth does not set the baseline.
constexpr qint64 kWarmUpPolls = 1000;
// 1024 KiB is the 1 MiB margin of the goal.
constexpr qint64 kFlatMarginKiB = 1024;
// Paces the sampling loop through waitForFinished, which returns sooner if publish ends.
constexpr int kSampleMs = 250;
// One hour caps the sampling loop, whatever --polls asks for.
constexpr qint64 kLongestRunMs = 60 * 60 * 1000;

// Takes the list by value, so sorting leaves the caller's list as it was. An even count averages
// the middle two: {4, 1, 3, 2} sorts to 1, 2, 3, 4, mid is 2, and the result is (2 + 3) / 2 = 2.5.
// A failed run adds -1, which sorts first and pulls the median down.
double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2;
}

// The cli is taken from the benchmark's own folder.
QString cli()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli");
}

// Points XDG_CONFIG_HOME at a folder inside the temporary directory, so every cli run here keeps
// its configuration there and not in the user's own config home.
QProcessEnvironment environment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    return env;
}

// Waits for the program at most `limitMs` (the module runs on threads of its own); true when it ended well.
bool finish(QProcess& process, int limitMs)
{
    // If the program is still running past the limit, it is killed and waited for again under Qt's
    // default limit, and the run counts as failed. If it had already stopped, only its exit status
    // and code decide.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// n stamps give n - 1 intervals: 901 stamps over 3000 ms give 900 * 1000 / 3000 = 300 per second.
// The stamps are sorted first, because states reach the subscriber in any order. Fewer than two
// stamps, or a zero span, give -1.
double spanRate(QList<QDateTime> stamps)
{
    if (stamps.size() < 2)
        return -1;
    std::sort(stamps.begin(), stamps.end());
    const qint64 spanMs = stamps.first().msecsTo(stamps.last());
    return spanMs > 0 ? (stamps.size() - 1) * 1000.0 / spanMs : -1;
}

// Every stdout line whose first tab-separated field parses as an ISO time with milliseconds counts
// as one poll; lines that do not parse are skipped. The rate counts only when exactly `polls`
// stamps were found.
double watchRate(const QString& device, int polls, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(cli(), {"watch", "-p", device, "-b", QString::number(kRate), "--interval", "0", "--count",
                          QString::number(polls)});
    if (!finish(process, 300000))
        return -1;
    QList<QDateTime> stamps;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QDateTime at = QDateTime::fromString(QString::fromUtf8(line.left(line.indexOf('\t'))), Qt::ISODateWithMs);
        if (at.isValid())
            stamps << at;
    }
    return stamps.size() == polls ? spanRate(stamps) : -1;
}

// Every field starts at -1, so `return {}` marks a failed run and median sees it as -1.
struct PublishRate {
    double polls = -1;
    double messages = -1;
    double messagesPerPoll = -1;
};

// The subscription is made before publish starts, so no state is missed. The topic prefix and the
// client id both carry the run number, so each run's subscriber takes only that run's states.
PublishRate publishRate(const QString& device, const MqttBroker& broker, int rounds, int run,
                        const QProcessEnvironment& env)
{
    const QString prefix = QStringLiteral("bench%1").arg(run);
    MqttProbe::Options options;
    options.port = broker.port();
    options.clientId = QStringLiteral("trm-bench-%1").arg(run);
    MqttProbe probe(options);
    QString error;
    if (!probe.subscribe(prefix + QStringLiteral("/+/state"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return {};
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(cli(), {"publish", "-p", device, "-b", QString::number(kRate), "-a", QStringLiteral("1-%1").arg(kStations),
                          "--broker", broker.url(), "--topic", prefix, "--interval", "0", "--count",
                          QString::number(rounds), "--json"});
    if (!finish(process, 300000))
        return {};
    const QJsonObject summary =
        QJsonDocument::fromJson(process.readAllStandardOutput()).object().value("summary").toObject();
    // The poll count and the acknowledged messages come from the "summary" object of publish's
    // --json output.
    const qint64 polls = summary.value("polls").toInteger();
    // Every state is in before the program ends; the subscriber may still be taking them in.
    QElapsedTimer clock;
    clock.start();
    // Checks every 20 ms for up to 30 s until the subscriber holds one state per poll.
    while (probe.count() < polls && clock.elapsed() < 30000)
        QThread::msleep(20);
    // Each state's own "time" field is used, not when it arrived, so the broker's delivery time is
    // left out of the rate.
    QList<QDateTime> stamps;
    for (const MqttProbe::Message& message : probe.messages())
        stamps << QDateTime::fromString(QJsonDocument::fromJson(message.payload).object().value("time").toString(),
                                        Qt::ISODateWithMs);
    PublishRate rate;
    // Missing or extra states leave every field at -1.
    if (stamps.size() != polls)
        return rate;
    rate.polls = spanRate(stamps);
    const qint64 messages = summary.value("messagesAcknowledged").toInteger();
    // Messages per second come from the poll rate and are not timed on their own. For example,
    // 9,900 acknowledged over 900 polls is 11 per poll, and at 300 polls/s that makes 3,300
    // messages/s.
    rate.messagesPerPoll = double(messages) / polls;
    rate.messages = rate.polls * rate.messagesPerPoll;
    return rate;
}

// Reads VmRSS from the Linux /proc status of the given pid. Returns -1 when the file cannot be
// read or the line is absent, as happens once the process is gone.
qint64 rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+([0-9]+) kB"));
    const QRegularExpressionMatch m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The polls count is the number of frames the module received since the memory run began, taken at
// the moment of the sample.
struct Sample {
    quint64 polls;
    qint64 kib;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 3;
    int ratePolls = 900;
    qint64 memoryPolls = 100000;
    const QStringList args = app.arguments();
    // Takes the value after the flag and raises it to at least `least`. A missing flag, or one
    // with no value after it, gives the fallback; a value that is not a number parses as 0 and is
    // raised to `least`. For example, --runs 0 gives 1.
    auto number = [&](const char* name, qint64 fallback, qint64 least) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? std::max<qint64>(least, args.at(at + 1).toLongLong()) : fallback;
    };
    runs = int(number("--runs", runs, 1));
    // The minimum of 9 gives publish at least three rounds of the three stations.
    ratePolls = int(number("--rate-polls", ratePolls, kStations * 3));
    memoryPolls = number("--polls", memoryPolls, kStations * 3);
    const bool skipMemory = args.contains(QStringLiteral("--skip-memory"));

    // An empty program path means no mosquitto binary was found.
    if (MqttBroker::program().isEmpty()) {
        std::fprintf(stderr, "mosquitto is not installed (scripts/setup.sh installs it)\n");
        return 1;
    }
    QTemporaryDir dir;
    const QProcessEnvironment env = environment(dir);
    SimOptions options;
    // Dereferences the optional code; kRate must be a rate the module has a code for.
    options.baudCode = *moduleBaudCode(kRate);
    options.turnaroundMs = kTurnaroundMs;
    // Together with station 1, this matches publish's `-a 1-3`.
    options.alsoStations = {2, 3};
    VirtualModule module(options);
    QString error;
    MqttBroker broker;
    // The broker is started only if the module started, so `error` holds whichever one failed.
    if (!module.start(&error) || !broker.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::printf("trm4821-cli publish and watch against the virtual module at %d baud (turnaround %d ms), mosquitto on "
                "loopback; %d runs a median, %d polls a run\n\n",
                kRate, kTurnaroundMs, runs, ratePolls);
    QList<double> watchRates, publishRates, messageRates, perPoll;
    // watch and publish alternate within each run, so slow drift on the machine touches both
    // series alike.
    for (int run = 0; run < runs; ++run) {
        watchRates << watchRate(module.devicePath(), ratePolls, env);
        // 900 polls over 3 stations make 300 rounds, the same 900 polls that watch makes.
        const PublishRate publish = publishRate(module.devicePath(), broker, ratePolls / kStations, run, env);
        publishRates << publish.polls;
        messageRates << publish.messages;
        perPoll << publish.messagesPerPoll;
        std::printf("run %d: watch %.1f polls/s, publish %.1f polls/s, %.0f messages/s\n", run + 1, watchRates.last(),
                    publish.polls, publish.messages);
    }
    const double watch = median(watchRates);
    const double publish = median(publishRates);
    std::printf("\n%-28s %10s\n", "", "median");
    std::printf("%-28s %10.1f\n", "watch, 1 station, polls/s", watch);
    std::printf("%-28s %10.1f\n", "publish, 3 stations, polls/s", publish);
    std::printf("%-28s %10.0f  (%.1f per poll: state and ten channels)\n", "publish, messages/s", median(messageRates),
                median(perPoll));
    // A failed watch has a median of -1 or 0 and never meets the goal.
    const bool rateMet = watch > 0 && publish >= 0.95 * watch;
    std::printf("publish at >= 95 %% of watch's polls per second: %s (%.0f %%)\n", rateMet ? "met" : "MISSED",
                watch > 0 ? 100 * publish / watch : 0.0);
    // With --skip-memory, only the rate decides the exit status.
    if (skipMemory)
        return rateMet ? 0 : 1;

    // (b) Memory over a long run with the broker away for its middle third.
    const qint64 rounds = (memoryPolls + kStations - 1) / kStations;
    // Polls are counted as the module's received frames from this point on.
    const quint64 first = module.stats().framesReceived;
    QProcess process;
    process.setProcessEnvironment(env);
    // stdout is discarded, but stderr is kept, because publish's summary is read from it after the
    // run.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(cli(), {"publish", "-p", module.devicePath(), "-b", QString::number(kRate), "-a",
                          QStringLiteral("1-%1").arg(kStations), "--broker", broker.url(), "--topic", "soak", "--interval",
                          "0", "--count", QString::number(rounds)});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "publish did not start\n");
        return 1;
    }
    const qint64 pid = process.processId();
    // Rounds were rounded up, so the total can exceed --polls: 100,000 gives 33,334 rounds and
    // 100,002 polls, with the broker stopped at poll 33,334 and started again at poll 66,668.
    const qint64 total = rounds * kStations;
    QList<Sample> samples;
    bool stopped = false, restarted = false;
    QElapsedTimer clock;
    clock.start();
    std::printf("\npublish over %lld polls, the broker stopped from poll %lld to %lld\n", total, total / 3, 2 * total / 3);
    while (process.state() == QProcess::Running && clock.elapsed() < kLongestRunMs) {
        // Serves as a sleep of up to kSampleMs between samples.
        process.waitForFinished(kSampleMs);
        const quint64 polls = module.stats().framesReceived - first;
        const qint64 kib = rssKiB(pid);
        // Once publish has exited, the read fails and no sample is kept.
        if (kib > 0)
            samples.append({polls, kib});
        // The flags make the stop and the restart happen once each, in that order; the RSS printed
        // may be -1.
        if (!stopped && qint64(polls) >= total / 3) {
            broker.stop();
            stopped = true;
            std::printf("  poll %llu: broker stopped, RSS %lld KiB\n", polls, kib);
        } else if (stopped && !restarted && qint64(polls) >= 2 * total / 3) {
            if (!broker.start(&error))
                std::fprintf(stderr, "the broker did not start again: %s\n", qPrintable(error));
            // Set even when the restart failed, so it is not tried again.
            restarted = true;
            std::printf("  poll %llu: broker started again, RSS %lld KiB\n", polls, kib);
        }
    }
    const bool ended = finish(process, 60000);
    const QString said = QString::fromUtf8(process.readAllStandardError());
    // `.` does not match a newline here, so the poll count and the states line must sit on
    // consecutive lines of stderr.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("polls ([0-9]+),.*\\n.*states published ([0-9]+), dropped ([0-9]+)")).match(said);

    // Returns the largest RSS among samples whose poll count lies in [from, to), or -1 when none
    // does.
    auto largest = [&](qint64 from, qint64 to) {
        qint64 most = -1;
        for (const Sample& s : samples) {
            if (qint64(s.polls) >= from && qint64(s.polls) < to)
                most = std::max(most, s.kib);
        }
        return most;
    };
    // When total / 3 is at most kWarmUpPolls, as with --polls 9, this window is empty, so
    // firstThird is -1 and the memory goal fails.
    const qint64 firstThird = largest(kWarmUpPolls, total / 3);
    const qint64 away = largest(total / 3, 2 * total / 3);
    // The upper bound of total + 1 keeps a sample taken at exactly the last poll.
    const qint64 lastThird = largest(2 * total / 3, total + 1);
    std::printf("  largest RSS: first third %lld KiB, broker away %lld KiB, last third %lld KiB (%lld samples, %.0f s)\n",
                firstThird, away, lastThird, qint64(samples.size()), clock.elapsed() / 1000.0);
    if (summary.hasMatch())
        std::printf("  publish's summary: polls %s, states published %s, dropped %s\n", qPrintable(summary.captured(1)),
                    qPrintable(summary.captured(2)), qPrintable(summary.captured(3)));
    // Each of the three windows must hold a sample, and both the broker-away window and the last
    // third must stay within the margin of the first third's largest sample.
    const bool flat = ended && firstThird > 0 && away > 0 && lastThird > 0 && away <= firstThird + kFlatMarginKiB
                      && lastThird <= firstThird + kFlatMarginKiB;
    std::printf("RSS flat (within %lld KiB of the first third): %s%s\n", kFlatMarginKiB, flat ? "met" : "MISSED",
                ended ? "" : " (publish did not end well)");
    // Both goals must be met for exit status 0.
    return rateMet && flat ? 0 : 1;
}
