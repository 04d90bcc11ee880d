// SPDX-License-Identifier: GPL-3.0-or-later
#include "pollloop.h"

#include "registermap.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace trm {

namespace {

// Set by the signal handler, read by the loop between waits and polls.
std::atomic<bool> g_stop{false};

extern "C" void stopPolling(int)
{
    // The handler only stores to the atomic, nothing more.
    g_stop = true;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kWaitSliceMs = 20;

// The handlers stay only as long as the loop runs: a signal before or after ends the program as usual.
struct StopSignals {
    StopSignals()
    {
        // Cleared first, so a stop from an earlier loop does not end this one at once.
        g_stop = false;
        for (int signal : kStopSignals)
            std::signal(signal, stopPolling);
    }
    ~StopSignals()
    {
        for (int signal : kStopSignals)
            std::signal(signal, SIG_DFL);
    }
};

} // namespace

PollEnd pollTemperatures(Session& session, const PollPlan& plan, PollCounts& counts,
                         const std::function<bool(const Poll&)>& onPoll, const std::function<void()>& waiting)
{
    const StopSignals stopSignals;
    const quint16 first = registerBlock(Block::Temperature).base;
    QList<ModbusRequest> requests;
    // One request per station, built once; request i belongs to plan.stations.at(i).
    for (quint8 station : plan.stations)
        requests << ModbusRequest::readHolding(station, first, kChannelCount);

    QElapsedTimer clock;
    clock.start();
    qint64 nextRoundMs = 0;
    // A rounds value of 0 or below never ends the loop by count.
    for (qint64 round = 1; plan.rounds <= 0 || round <= plan.rounds; ++round) {
        // Waits in slices of at most 20 ms, so a signal is seen soon and `waiting` is called in
        // each slice.
        while (!g_stop && clock.elapsed() < nextRoundMs) {
            if (waiting)
                waiting();
            const qint64 left = nextRoundMs - clock.elapsed();
            if (left > 0)
                QThread::msleep(quint64(std::min<qint64>(kWaitSliceMs, left)));
        }
        if (g_stop)
            return PollEnd::Signalled;
        // A round that overran starts the next at once, without trying to catch up.
        nextRoundMs = std::max(nextRoundMs + plan.intervalMs, clock.elapsed());
        for (qsizetype i = 0; i < requests.size(); ++i) {
            // Checked before each station too, so a stop need not wait for the round to end.
            if (g_stop)
                return PollEnd::Signalled;
            Poll poll;
            poll.station = plan.stations.at(i);
            poll.round = round;
            poll.result = session.tryTransact(requests.at(i));
            poll.at = QDateTime::currentDateTime();
            counts.add(poll.result.reply.kind);
            // A lost port is counted and reported here, and onPoll never sees it.
            if (poll.result.reply.kind == ReplyKind::PortLost) {
                session.reportFailure(poll.result);
                return PollEnd::PortLost;
            }
            if (!onPoll(poll))
                return PollEnd::Stopped;
        }
    }
    return PollEnd::RoundsDone;
}

} // namespace trm
