// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// trm4821-cli scan: finds the modules on a port whose line format and station nobody wrote down.

#include "modulescanner.h"
#include "session.h"

#include <QString>
#include <optional>

namespace trm {

struct ScanOptionTexts {
    QString bauds = QStringLiteral("all");
    QString formats;  // empty: every character format
    QString stations; // empty: the station-0 probe
    bool all = false;
    std::optional<int> marginMs; // none: the search sizes its waits itself
    int retries = 0;
};

// The search the options ask for; nullopt, with the reason in *error, for an option that is not accepted.
std::optional<ScanSettings> scanSettings(const ScanOptionTexts& texts, QString* error);

// Runs the search on the session's open port: a table (or --json) on standard output, a progress bar
// on standard error when it is a terminal. ExitNoReply when nothing answered.
// `formatsAsked`: --bauds or --formats was given, which a remote line has nothing to try with.
int scanModules(Session& session, const ScanSettings& settings, bool formatsAsked = false);

} // namespace trm
