// SPDX-License-Identifier: GPL-3.0-or-later
#include "profilecommands.h"

#include "codetables.h"
#include "parameters.h"
#include "quoting.h"
#include "safefile.h"

namespace trm {

namespace {

// A file loaded and checked; nullopt with the fault written ("FILE: line 17: ...").
std::optional<Profile> readProfileFile(const QString& path, QTextStream& err)
{
    const ProfileFileLoad file = loadProfileFile(path);
    if (!file.readError.isEmpty()) {
        err << "trm4821-cli: cannot read " << quotedArgument(path) << ": " << file.readError << Qt::endl;
        return std::nullopt;
    }
    if (!file.load.ok) {
        err << "trm4821-cli: " << quotedArgument(path) << ": " << file.load.error << "; nothing was sent" << Qt::endl;
        return std::nullopt;
    }
    return file.load.profile;
}

// A backup file that cannot be written: a path that names no file is bad input, a disk that
// fails is a file fault.
struct BackupFault {
    ExitStatus status;
    QString message;
};

BackupFault backupFault(const FileResult& result, const QString& path)
{
    if (result.kind == FileResult::Refused)
        return {ExitBadInput, QStringLiteral("%1 is %2, not a regular file: a backup is written only to a file or a new name")
                                  .arg(quotedArgument(path), result.message)};
    return {ExitFile, QStringLiteral("cannot write %1: %2").arg(quotedArgument(path), result.message)};
}

int settingPosition(Block block, int channel = -1)
{
    const QList<ProfileSetting>& settings = profileSettings();
    for (int i = 0; i < settings.size(); ++i) {
        if (settings.at(i).block->block == block && settings.at(i).channel == channel)
            return i;
    }
    return -1;
}

QString writeText(const Profile& profile, const ProfileWrite& write)
{
    QStringList values;
    for (int s : write.settings)
        values << profile.text(s);
    if (write.values.size() == 1)
        return QStringLiteral("%1 = %2 (register 0x%3)")
            .arg(profileSettings().at(write.settings.first()).label(), values.first())
            .arg(write.first, 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1 = %2 (ten registers from 0x%3)")
        .arg(settingsSummary(write.settings), values.join(QStringLiteral(", ")))
        .arg(write.first, 4, 16, QLatin1Char('0'));
}

QList<int> settingsOf(const QList<ProfileWrite>& writes, qsizetype from, qsizetype to)
{
    QList<int> settings;
    for (qsizetype i = from; i < to && i < writes.size(); ++i)
        settings += writes.at(i).settings;
    return settings;
}

// Never a partial restore that reads like a whole one: what was written, what is in doubt, what not.
void reportPartial(Session& session, const QList<ProfileWrite>& writes, qsizetype failed)
{
    QTextStream& err = session.err();
    err << "trm4821-cli: restore incomplete (partial): write " << failed + 1 << " of " << writes.size() << " failed"
        << Qt::endl;
    const QString none = QStringLiteral("nothing");
    const QList<int> written = settingsOf(writes, 0, failed);
    err << "  written: " << (written.isEmpty() ? none : settingsSummary(written)) << Qt::endl;
    const QString doubt = session.status() == ExitException ? QStringLiteral("refused by the module")
                                                             : QStringLiteral("not confirmed (the module may have taken it)");
    err << "  " << doubt << ": " << settingsSummary(writes.at(failed).settings) << Qt::endl;
    const QList<int> rest = settingsOf(writes, failed + 1, writes.size());
    err << "  not written: " << (rest.isEmpty() ? none : settingsSummary(rest)) << Qt::endl;
}

// Runs the writes in order; false after reporting the partial restore.
bool runWrites(Session& session, const QList<ProfileWrite>& all, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const ProfileWrite& w = all.at(i);
        session.progress(QStringLiteral("restore: write %1/%2").arg(i + 1).arg(all.size()));
        const bool ok = w.values.size() == 1 ? session.writeSingle(w.first, w.values.first())
                                             : session.writeMultiple(w.first, w.values);
        if (!ok) {
            reportPartial(session, all, i);
            return false;
        }
    }
    return true;
}

// Settings among `settings` whose read-back differs from the profile; reported as verify failures.
int verifyFailures(Session& session, const Profile& wanted, const Profile& read, const QList<int>& settings)
{
    int differing = 0;
    for (int s : settings) {
        if (wanted.values.at(s) == read.values.at(s))
            continue;
        ++differing;
        session.fail(ExitVerifyFailed, QStringLiteral("%1: wrote %2, read back %3")
                                           .arg(profileSettings().at(s).label(), wanted.text(s), read.text(s)));
    }
    return differing;
}

} // namespace

bool isProfileCommand(const QString& command)
{
    return command == QLatin1String("backup") || command == QLatin1String("restore") || command == QLatin1String("diff");
}

ProfileJob prepareProfileCommand(const QStringList& args, const ProfileOptions& options, QTextStream& out,
                                 QTextStream& err)
{
    const QString command = args.value(0);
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
        const auto profile = readProfileFile(args.at(1), err);
        if (!profile)
            return {ExitBadInput, {}};
        const RestoreChoice choice = options.choice;
        if (options.dryRun) {
            out << "would write (dry run: nothing is sent, the port is not opened):" << Qt::endl;
            for (const ProfileWrite& w : restoreWrites(*profile, choice))
                out << "  " << writeText(*profile, w) << (w.communication ? " [after a restart]" : "") << Qt::endl;
            return {ExitOk, {}};
        }
        return {ExitOk, [profile = *profile, choice](Session& s) { return restoreProfile(s, profile, choice); }};
    }
    if (command == QLatin1String("diff")) {
        if (args.size() != 2 && args.size() != 3)
            return usage("diff FILE [FILE]");
        const auto first = readProfileFile(args.at(1), err);
        if (!first)
            return {ExitBadInput, {}};
        if (args.size() == 2)
            return {ExitOk, [file = *first](Session& s) { return diffModuleProfile(s, file); }};
        const auto second = readProfileFile(args.at(2), err);
        if (!second)
            return {ExitBadInput, {}};
        const QStringList lines = profileDiff(*first, *second);
        for (const QString& line : lines)
            out << line << Qt::endl;
        return {lines.isEmpty() ? ExitOk : ExitVerifyFailed, {}};
    }
    return usage("backup FILE | restore FILE | diff FILE [FILE]");
}

std::optional<Profile> readModuleProfile(Session& session)
{
    QHash<quint16, quint16> registers;
    const QList<RegisterRange> reads = profileReads();
    for (int i = 0; i < reads.size(); ++i) {
        session.progress(QStringLiteral("reading %1/%2").arg(i + 1).arg(reads.size()));
        const auto values = session.read(reads.at(i).first, reads.at(i).count);
        if (!values)
            return std::nullopt;
        for (int r = 0; r < values->size(); ++r)
            registers.insert(quint16(reads.at(i).first + r), values->at(r));
    }
    session.progressDone();
    return profileFromRegisters(registers);
}

int backupProfile(Session& session, const QString& path)
{
    auto profile = readModuleProfile(session);
    if (!profile)
        return session.status();
    const QStringList unnamed = unnamedValues(*profile);
    if (!unnamed.isEmpty()) {
        session.fail(ExitNoReply, QStringLiteral("the module holds values no file can carry (%1); nothing saved")
                                      .arg(unnamed.join(QStringLiteral(", "))));
        return session.status();
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    profile->saved = now.addMSecs(-now.time().msec());

    // The old file stays whole until the new one is complete on the disk.
    if (const FileResult written = replaceFile(path, profileText(*profile)); !written.ok()) {
        const BackupFault fault = backupFault(written, path);
        session.fail(fault.status, fault.status == ExitFile ? fault.message + QStringLiteral("; the file there before is kept")
                                                            : fault.message);
        return session.status();
    }
    session.out() << "saved " << profileSettings().size() << " settings of station " << session.station();
    if (profile->identity)
        session.out() << " (identity " << *profile->identity << ")";
    session.out() << " to " << quotedArgument(path) << Qt::endl;
    return session.status();
}

int restoreProfile(Session& session, const Profile& profile, const RestoreChoice& choice)
{
    const QList<ProfileWrite> writes = restoreWrites(profile, choice);
    qsizetype channelWrites = 0;
    while (channelWrites < writes.size() && !writes.at(channelWrites).communication)
        ++channelWrites;

    if (!runWrites(session, writes, 0, channelWrites))
        return session.status();
    const auto read = readModuleProfile(session);
    if (!read) {
        session.err() << "trm4821-cli: restore incomplete (partial): the channel settings were written but not read back; "
                         "communication settings not written" << Qt::endl;
        return session.status();
    }
    const QList<int> channelSettings = settingsOf(writes, 0, channelWrites);
    if (verifyFailures(session, profile, *read, channelSettings) > 0) {
        session.err() << "trm4821-cli: restore incomplete: the channel settings above differ after writing; "
                         "communication settings not written" << Qt::endl;
        return session.status();
    }

    int verified = int(channelSettings.size());
    if (channelWrites < writes.size()) {
        if (!runWrites(session, writes, channelWrites, writes.size()))
            return session.status();
        const RegisterRange communication = profileReads().first();
        const auto values = session.read(communication.first, communication.count);
        if (!values) {
            session.err() << "trm4821-cli: restore incomplete (partial): the communication settings were written but "
                             "not read back" << Qt::endl;
            return session.status();
        }
        Profile after = *read;
        const QList<int> communicationSettings = settingsOf(writes, channelWrites, writes.size());
        for (int s : communicationSettings)
            after.values[s] = values->value(profileSettings().at(s).address() - communication.first);
        if (verifyFailures(session, profile, after, communicationSettings) > 0)
            return session.status();
        verified += int(communicationSettings.size());

        const quint16 station = after.values.at(settingPosition(Block::StationAddress));
        const quint16 baud = after.values.at(settingPosition(Block::BaudRate));
        const quint16 parity = after.values.at(settingPosition(Block::Parity));
        const quint16 stop = after.values.at(settingPosition(Block::StopBits));
        // The file passed its check, so the codes are the module's own.
        const LineFormat format = moduleLineFormat(baud, parity, stop).value_or(LineFormat{});
        session.err() << "trm4821-cli: warning: the communication settings take effect only after a restart "
                         "(trm4821-cli restart, or power the module off and on); then reach it at station "
                      << station << ", " << format.baud << " baud, " << format.characterText() << Qt::endl;
    }
    session.progressDone();
    session.out() << "restored " << verified << " settings in " << writes.size() << " writes; all read back equal"
                  << Qt::endl;
    return session.status();
}

int diffModuleProfile(Session& session, const Profile& file)
{
    const auto module = readModuleProfile(session);
    if (!module)
        return session.status();
    const QStringList lines = profileDiff(*module, file);
    for (const QString& line : lines)
        session.out() << line << Qt::endl;
    return lines.isEmpty() ? session.status() : ExitVerifyFailed;
}

} // namespace trm
