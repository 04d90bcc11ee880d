// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The poll loop of trm4821-cli watch and publish: the ten temperatures of each station in turn, one
// read each, round after round, at a steady pace, until the rounds are done, a stop signal comes or the
// port goes away. Every poll goes into exactly one PollCounts count, a lost port included.

#include "pollcounts.h"
#include "session.h"

#include <QDateTime>
#include <QList>
#include <functional>

namespace trm {

struct PollPlan {
    QList<quint8> stations;
    int intervalMs = 1000; // from the start of one round to the start of the next; 0: back to back
    qint64 rounds = 0;     // 0: until stopped
};

struct Poll {
    quint8 station = 0;
    qint64 round = 0; // 1 for each station's first poll
    QDateTime at;     // when the reply was judged
    ExchangeResult result;
};

enum class PollEnd {
    RoundsDone,
    Signalled, // SIGINT, SIGTERM or SIGHUP: the terminal closed, Ctrl-C, or the service stopped
    Stopped,   // onPoll asked to stop
    PortLost,  // reported through the session: exit status 2
};

// onPoll sees every poll but one that lost the port, and returns false to stop. `waiting`, when
// given, is called between rounds at least every 20 ms, so that a caller with other business (a
// broker's news) can see to it while the line rests.
PollEnd pollTemperatures(Session& session, const PollPlan& plan, PollCounts& counts,
                         const std::function<bool(const Poll&)>& onPoll,
                         const std::function<void()>& waiting = {});

} // namespace trm
