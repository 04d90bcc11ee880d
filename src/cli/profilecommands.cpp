// SPDX-License-Identifier: GPL-3.0-or-later
#include "profilecommands.h"

#include "codetables.h"
#include "parameters.h"
#include "profilerunner.h"
#include "quoting.h"
#include "safefile.h"

namespace trm {

namespace {

// A file read once (it may be a FIFO), loaded and checked; nullopt with the fault written
// ("FILE: line 17: ...").
std::optional<ProfileLoad> readProfileFile(const QString& path, QTextStream& err)
{
    // A read error is reported before any fault in the content.
    const ProfileFileLoad file = loadProfileFile(path);
    if (!file.readError.isEmpty()) {
        err << "trm4821-cli: cannot read " << quotedArgument(path) << ": " << file.readError << Qt::endl;
        return std::nullopt;
    }
    if (!file.load.ok) {
        err << "trm4821-cli: " << quotedArgument(path) << ": " << file.load.error << "; nothing was sent" << Qt::endl;
        return std::nullopt;
    }
    return file.load;
}

// A backup file that cannot be written: a path that names no file is bad input, a disk that
// fails is a file fault.
struct BackupFault {
    ExitStatus status;
    QString message;
};

BackupFault backupFault(const FileResult& result, const QString& path)
{
    // A Refused result is bad input (exit for bad input); any other failure is a file fault.
    if (result.kind == FileResult::Refused)
        return {ExitBadInput, QStringLiteral("%1 is %2, not a regular file: a backup is written only to a file or a new name")
                                  .arg(quotedArgument(path), result.message)};
    return {ExitFile, QStringLiteral("cannot write %1: %2").arg(quotedArgument(path), result.message)};
}

QString writeText(const Profile& profile, const ProfileWrite& write)
{
    QStringList values;
    for (int s : write.settings)
        values << profile.text(s);
    // One value names its register; a longer write names the first of ten; the address is four hex
    // digits, 0x20 as 0020.
    if (write.values.size() == 1)
        return QStringLiteral("%1 = %2 (register 0x%3)")
            .arg(profileSettings().at(write.settings.first()).label(), values.first())
            .arg(write.first, 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1 = %2 (ten registers from 0x%3)")
        .arg(settingsSummary(write.settings), values.join(QStringLiteral(", ")))
        .arg(write.first, 4, 16, QLatin1Char('0'));
}

// Never a partial restore that reads like a whole one: what was written, what is in doubt, what not.
void reportPartial(Session& session, const ProfileOutcome& outcome)
{
    QTextStream& err = session.err();
    // writesDone + 1 is the failing write: 3 done of 5 gives "write 4 of 5 failed".
    err << "trm4821-cli: restore incomplete (partial): write " << outcome.writesDone + 1 << " of " << outcome.writes
        << " failed" << Qt::endl;
    const QString none = QStringLiteral("nothing");
    err << "  written: " << (outcome.written.isEmpty() ? none : settingsSummary(outcome.written)) << Qt::endl;
    // Only an exception means the module said no; any other failure leaves the write in doubt.
    const QString doubt = outcome.failure.reply.kind == ReplyKind::Exception
        ? QStringLiteral("refused by the module")
        : QStringLiteral("not confirmed (the module may have taken it)");
    err << "  " << doubt << ": " << settingsSummary(outcome.inDoubt) << Qt::endl;
    err << "  not written: " << (outcome.notWritten.isEmpty() ? none : settingsSummary(outcome.notWritten)) << Qt::endl;
}

// A module's profile read whole; nullopt with the failure reported.
std::optional<Profile> readModule(Session& session)
{
    // Runs on the session's engine with the master's options; progress is shown per step and ended
    // before any failure is reported.
    ProfileRunner runner(*session.engine());
    runner.setOptions(session.master()->options());
    QObject::connect(&runner, &ProfileRunner::stepDone, &runner, [&session](int done, int total) {
        session.progress(QStringLiteral("reading %1/%2").arg(done).arg(total));
    });
    const ProfileOutcome outcome = runner.runRead(session.station());
    session.progressDone();
    // Any outcome but Read is a failure, reported through the session.
    if (outcome.kind != ProfileOutcome::Read) {
        session.reportFailure(outcome.failure);
        return std::nullopt;
    }
    return outcome.profile;
}

} // namespace

bool isProfileCommand(const QString& command)
{
    return command == QLatin1String("backup") || command == QLatin1String("restore") || command == QLatin1String("diff");
}

ProfileJob prepareProfileCommand(const QStringList& args, const ProfileOptions& options, QTextStream& out,
                                 QTextStream& err)
{
    // Checks all that needs no module and writes its own errors; a job comes back only when the
    // module must be reached, to run later with a session.
    const QString command = args.value(0);
    // Every usage fault exits as bad input, with no job.
    auto usage = [&](const char* text) {
        err << "trm4821-cli: usage: trm4821-cli " << text << Qt::endl;
        return ProfileJob{ExitBadInput, {}};
    };
    if (command == QLatin1String("backup")) {
        if (args.size() != 2)
            return usage("backup FILE");
        const QString path = args.at(1);
        // Where the file goes is settled before the module is asked for anything.
        if (const FileResult where = checkReplaceable(path); !where.ok()) {
            const BackupFault fault = backupFault(where, path);
            err << "trm4821-cli: " << fault.message << "; nothing was read from the module" << Qt::endl;
            return {fault.status, {}};
        }
        return {ExitOk, [path](Session& s) { return backupProfile(s, path); }};
    }
    if (command == QLatin1String("restore")) {
        if (args.size() != 2)
            return usage("restore FILE [--dry-run] [--channels-only] [--keep-station]");
        const auto load = readProfileFile(args.at(1), err);
        if (!load)
            return {ExitBadInput, {}};
        const std::optional<Profile> profile = load->profile;
        const RestoreChoice choice = options.choice;
        // A value the file may hold but no write would set: refused only where this restore writes it.
        if (const QList<int> refused = unwritableWrites(*profile, choice); !refused.isEmpty()) {
            const int s = refused.first();
            const ProfileSetting& setting = profileSettings().at(s);
            err << "trm4821-cli: " << quotedArgument(args.at(1)) << ": line " << load->lines.value(s) << ": "
                << setting.label() << ": takes " << acceptedValues(*setting.block) << ", not " << profile->text(s)
                << "; nothing was sent" << (setting.block->block == Block::StationAddress
                                                ? QStringLiteral(" (--keep-station restores the rest)")
                                                : QString())
                << Qt::endl;
            return {ExitBadInput, {}};
        }
        // A dry run returns no job, so no session is made and the port stays closed.
        if (options.dryRun) {
            out << "would write (dry run: nothing is sent, the port is not opened):" << Qt::endl;
            for (const ProfileWrite& w : restoreWrites(*profile, choice))
                out << "  " << writeText(*profile, w) << (w.communication ? " [after a restart]" : "") << Qt::endl;
            return {ExitOk, {}};
        }
        // The profile is copied into the job, which outlives this call.
        return {ExitOk, [profile = *profile, choice](Session& s) { return restoreProfile(s, profile, choice); }};
    }
    if (command == QLatin1String("diff")) {
        if (args.size() != 2 && args.size() != 3)
            return usage("diff FILE [FILE]");
        const auto first = readProfileFile(args.at(1), err);
        if (!first)
            return {ExitBadInput, {}};
        if (args.size() == 2)
            return {ExitOk, [file = first->profile](Session& s) { return diffModuleProfile(s, file); }};
        const auto second = readProfileFile(args.at(2), err);
        if (!second)
            return {ExitBadInput, {}};
        const QStringList lines = profileDiff(first->profile, second->profile);
        for (const QString& line : lines)
            out << line << Qt::endl;
        // Two files are compared now, without the module: exit for a failed check as soon as any
        // line differs.
        return {lines.isEmpty() ? ExitOk : ExitVerifyFailed, {}};
    }
    return usage("backup FILE | restore FILE | diff FILE [FILE]");
}

std::optional<Profile> readModuleProfile(Session& session)
{
    return readModule(session);
}

int backupProfile(Session& session, const QString& path)
{
    auto profile = readModule(session);
    // The failure was already reported by readModule.
    if (!profile)
        return session.status();
    const QStringList unnamed = unnamedValues(*profile);
    // A value no file can carry stops the backup before anything is written.
    if (!unnamed.isEmpty()) {
        session.fail(ExitNoReply, QStringLiteral("the module holds values no file can carry (%1); nothing saved")
                                      .arg(unnamed.join(QStringLiteral(", "))));
        return session.status();
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Saved in UTC with the milliseconds cut: 12:00:00.734 becomes 12:00:00.
    profile->saved = now.addMSecs(-now.time().msec());

    // The old file stays whole until the new one is complete on the disk.
    if (const FileResult written = replaceFile(path, profileText(*profile)); !written.ok()) {
        const BackupFault fault = backupFault(written, path);
        // Only a file fault adds that the old file is kept; a refused path never had one to keep.
        session.fail(fault.status, fault.status == ExitFile ? fault.message + QStringLiteral("; the file there before is kept")
                                                            : fault.message);
        return session.status();
    }
    session.out() << "saved " << profileSettings().size() << " settings of station " << session.station();
    if (profile->identity)
        session.out() << " (identity " << *profile->identity << ")";
    session.out() << " to " << quotedArgument(path) << Qt::endl;
    // Said now, not when the file is needed: a value saved as the module reports it that no restore writes.
    for (int s : unwritableSettings(*profile)) {
        const ProfileSetting& setting = profileSettings().at(s);
        session.err() << "trm4821-cli: warning: " << setting.label() << " " << profile->text(s)
                      << " is saved as the module reports it, but a restore would not write it (it takes "
                      << acceptedValues(*setting.block) << ")"
                      << (setting.block->block == Block::StationAddress
                              ? QStringLiteral("; restore this file with --keep-station")
                              : QString())
                      << Qt::endl;
    }
    return session.status();
}

int restoreProfile(Session& session, const Profile& profile, const RestoreChoice& choice)
{
    ProfileRunner runner(*session.engine());
    runner.setOptions(session.master()->options());
    QObject::connect(&runner, &ProfileRunner::stepDone, &runner, [&session](int done, int total) {
        session.progress(QStringLiteral("restore: step %1/%2").arg(done).arg(total));
    });
    const ProfileOutcome outcome = runner.runRestore(profile, choice, session.station());
    session.progressDone();
    // Partial: the failure, then what was written, in doubt and not written.
    switch (outcome.kind) {
    case ProfileOutcome::Partial:
        session.reportFailure(outcome.failure);
        reportPartial(session, outcome);
        return session.status();
    case ProfileOutcome::ReadFailed:
        session.reportFailure(outcome.failure);
        // Whether communication settings were written decides which part is unconfirmed.
        session.err() << (outcome.communicationWritten
                              ? "trm4821-cli: restore incomplete (partial): the communication settings were written but "
                                "not read back"
                              : "trm4821-cli: restore incomplete (partial): the channel settings were written but not "
                                "read back; communication settings not written")
                      << Qt::endl;
        return session.status();
    case ProfileOutcome::Differs:
        // Each differing setting is one failure, each setting the exit status to a failed check.
        for (int s : outcome.differing) {
            session.fail(ExitVerifyFailed, QStringLiteral("%1: wrote %2, read back %3")
                                               .arg(profileSettings().at(s).label(), profile.text(s),
                                                    outcome.profile->text(s)));
        }
        if (!outcome.communicationWritten)
            session.err() << "trm4821-cli: restore incomplete: the channel settings above differ after writing; "
                             "communication settings not written" << Qt::endl;
        return session.status();
    case ProfileOutcome::Read:
    // Read and Restored both go on to the report of success.
    case ProfileOutcome::Restored:
        break;
    }
    if (outcome.communicationWritten) {
        const Profile& after = *outcome.profile;
        // Read back as written, so the codes are the module's own.
        const LineFormat format = after.lineFormat().value_or(LineFormat{});
        session.err() << "trm4821-cli: warning: the communication settings take effect only after a restart "
                         "(trm4821-cli restart, or power the module off and on); then reach it at station "
                      << after.communication(Block::StationAddress) << ", " << format.baud << " baud, "
                      << format.characterText() << Qt::endl;
    }
    session.out() << "restored " << outcome.verified << " settings in " << outcome.writes
                  << " writes; all read back equal" << Qt::endl;
    return session.status();
}

int diffModuleProfile(Session& session, const Profile& file)
{
    const auto module = readModule(session);
    if (!module)
        return session.status();
    const QStringList lines = profileDiff(*module, file);
    for (const QString& line : lines)
        session.out() << line << Qt::endl;
    // Any difference gives exit for a failed check; none gives the session's status.
    return lines.isEmpty() ? session.status() : ExitVerifyFailed;
}

} // namespace trm
