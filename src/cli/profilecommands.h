// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// trm4821-cli's configuration copies: backup FILE, restore FILE, diff FILE [FILE]. Files are read and
// checked whole before the port opens, so a refused file sends nothing.

#include "profile.h"
#include "restoreplan.h"
#include "session.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace trm {

struct ProfileOptions {
    bool dryRun = false;
    RestoreChoice choice;
};

bool isProfileCommand(const QString& command);

// What is left to do after the arguments and files are checked: `run` on an open session, or
// nothing (the command was refused, or was done without the module) with its status.
struct ProfileJob {
    int status = ExitOk;
    std::function<int(Session&)> run;
};
ProfileJob prepareProfileCommand(const QStringList& args, const ProfileOptions& options, QTextStream& out,
                                 QTextStream& err);

// Every setting, read from the module with profileReads(); nullopt with the failure reported.
std::optional<Profile> readModuleProfile(Session& session);

int backupProfile(Session& session, const QString& path);
int restoreProfile(Session& session, const Profile& profile, const RestoreChoice& choice);
int diffModuleProfile(Session& session, const Profile& file);

} // namespace trm
