// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of trm4821-cli. Each returns the exit status; data goes to standard output, messages
// to standard error.

#include "session.h"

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
int watchTemperatures(Session& session, int intervalMs, int count, const QString& csvPath);
int restartModule(Session& session);
int resetCommunication(Session& session);

} // namespace trm
