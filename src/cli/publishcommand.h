// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// trm4821-cli publish: the ten temperatures of each module on a line, polled in turn, published to an
// MQTT broker (see publishmessages.h for the topics), with Home Assistant's discovery on request.
// Polling never waits on the broker: while it is away, the newest state of each module is kept and
// the older ones are counted as dropped; the line going away ends the run with exit status 2.

#include "publishsettings.h"
#include "session.h"

namespace trm {

// The broker refused the connection at the start (a certificate not trusted, a user name or password
// refused); nothing was polled.
inline constexpr int kExitBrokerRefused = 7;

// Runs until the rounds are done, a stop signal or the port is lost; messages and a summary on
// standard error (with --json the summary on standard output).
int publishTemperatures(Session& session, const PublishSettings& settings);

} // namespace trm
