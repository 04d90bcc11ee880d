// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of trm4821-cli. Each returns the exit status; data goes to standard output, messages
// to standard error.

#include "pollcounts.h"
#include "pollformats.h"
#include "session.h"

#include <QJsonObject>
#include <QString>
#include <QTextStream>

namespace trm {

// Channel positions 0..9 a -c option names: one, or all ten; empty for a parameter of the module.
struct ChannelChoice {
    bool given = false;
    bool all = false;
    int channel = 0; // position, 0 = CH1
};

int listPorts(QTextStream& out, bool json);
int readTemperatures(Session& session);
int readInfo(Session& session);
int getParameter(Session& session, const QString& name, const ChannelChoice& channels);
int setParameter(Session& session, const QString& name, quint16 value, const ChannelChoice& channels, bool verify);
// --json with the table format keeps its own lines: one object per poll, and the summary.
int watchTemperatures(Session& session, int intervalMs, int count, const QString& csvPath,
                      WatchFormat format = WatchFormat::Table);
int restartModule(Session& session);
int resetCommunication(Session& session);

// The summary line of a run of polls, and its JSON for --json.
QString pollCountsText(const PollCounts& counts);
QJsonObject pollCountsJson(const PollCounts& counts);

} // namespace trm
