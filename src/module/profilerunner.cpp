// SPDX-License-Identifier: GPL-3.0-or-later
#include "profilerunner.h"

#include "ccomm.h"

#include <QEventLoop>
#include <QHash>

namespace trm {

namespace {

// Builds one holding-register read per range, in range order, so the results of a batch line up
// with profileReads() one for one.
QList<ModbusRequest> readRequests(quint8 station, const QList<RegisterRange>& ranges)
{
    QList<ModbusRequest> requests;
    for (const RegisterRange& r : ranges)
        requests << ModbusRequest::readHolding(station, r.first, r.count);
    return requests;
}

// The registers of answered reads; the first read that was not answered otherwise. A batch that
// ended early (the port went away) leaves its last result a PortLost.
std::optional<ExchangeResult> registersOf(const QList<ExchangeResult>& results, int expected,
                                          QHash<quint16, quint16>* registers)
{
    // Results arrive in request order. Each answered read fills its registers from the request's
    // first register onward: a read of ten from 0x003C gives 0x003C to 0x0045. The first result
    // that is not an answer is returned at once, and nothing after it is taken.
    for (const ExchangeResult& result : results) {
        if (!result.reply.isAnswer())
            return result;
        const QList<quint16> values = result.reply.registers();
        for (int i = 0; i < values.size(); ++i)
            registers->insert(quint16(result.request.firstRegister + i), values.at(i));
    }
    // A batch cut short returns fewer results than requests, all of them answers. The shortfall is
    // reported as PortLost, with an empty request, so that the caller never takes a partial set of
    // registers as whole.
    if (results.size() < expected) {
        ExchangeResult lost;
        lost.reply.kind = ReplyKind::PortLost;
        return lost;
    }
    return std::nullopt;
}

// Joins the settings of writes [from, to), stopping at the end of the list. This is how a failed
// restore sorts its settings into written, in doubt and not written.
QList<int> settingsOf(const QList<ProfileWrite>& writes, qsizetype from, qsizetype to)
{
    QList<int> settings;
    for (qsizetype i = from; i < to && i < writes.size(); ++i)
        settings += writes.at(i).settings;
    return settings;
}

} // namespace

// Registering the metatype lets finished carry a ProfileOutcome through queued connections. The
// client's progress feeds step counting, and every batch, whatever its stage, ends in
// stageFinished.
ProfileRunner::ProfileRunner(ModbusMaster& engine, QObject* parent) : QObject(parent), m_client(engine)
{
    qRegisterMetaType<ProfileOutcome>();
    connect(&m_client, &ModbusClient::progress, this, &ProfileRunner::progressed);
    connect(&m_client, &ModbusClient::finished, this, &ProfileRunner::stageFinished);
}

void ProfileRunner::setOptions(const MasterOptions& options)
{
    // Requests keep the caller's time-out and retries, but always run at the fast pace, whatever
    // pace was passed in.
    MasterOptions fast = options;
    fast.pace = Pace::Fast;
    m_client.setOptions(fast);
}

bool ProfileRunner::startRead(quint8 station)
{
    // Refuses without touching any state while a stage is in flight or the port is closed.
    if (running() || !m_client.engine().comm().PortOpen())
        return false;
    m_station = station;
    m_writes.clear();
    m_channelWrites = 0;
    m_steps = int(profileReads().size());
    m_stepsDone = 0;
    runStage(Stage::Reading, readRequests(station, profileReads()));
    return true;
}

bool ProfileRunner::startRestore(const Profile& profile, const RestoreChoice& choice, quint8 station)
{
    if (running() || !m_client.engine().comm().PortOpen())
        return false;
    m_station = station;
    m_profile = profile;
    m_writes = restoreWrites(profile, choice);
    m_channelWrites = 0;
    // m_channelWrites stops at the first communication write. Writes from there to the end go out
    // in the WritingCommunication stage.
    while (m_channelWrites < m_writes.size() && !m_writes.at(m_channelWrites).communication)
        ++m_channelWrites;
    const bool communication = m_channelWrites < m_writes.size();
    // Steps are every write, plus a full read-back, plus one communication read-back when there
    // are communication writes. Five writes, two of them communication, with R ranges give 5 + R +
    // 1 steps.
    m_steps = int(m_writes.size() + profileReads().size()) + (communication ? 1 : 0);
    m_stepsDone = 0;
    m_verified = 0;
    // Clears what an earlier restore verified and read back, since both are used later in this
    // job.
    m_readBack.reset();
    runStage(Stage::WritingChannels, writeRequests(0, m_channelWrites));
    return true;
}

// The outcome starts as ReadFailed with PortLost, and it is returned unchanged when start()
// refuses. `ended` covers a finished signal emitted inside start() itself, as runStage does when
// the client refuses a batch. A quit() before exec() would not stop exec(), which would then wait
// forever.
ProfileOutcome ProfileRunner::run(const std::function<bool()>& start)
{
    ProfileOutcome outcome;
    outcome.kind = ProfileOutcome::ReadFailed;
    outcome.failure.reply.kind = ReplyKind::PortLost;
    QEventLoop loop;
    bool ended = false;
    const auto connection = connect(this, &ProfileRunner::finished, &loop, [&](const ProfileOutcome& o) {
        outcome = o;
        ended = true;
        loop.quit();
    });
    if (start() && !ended)
        loop.exec();
    // Disconnected so that a later job's finished signal never reaches this loop or these locals
    // once they are gone.
    disconnect(connection);
    return outcome;
}

ProfileOutcome ProfileRunner::runRead(quint8 station)
{
    return run([&] { return startRead(station); });
}

ProfileOutcome ProfileRunner::runRestore(const Profile& profile, const RestoreChoice& choice, quint8 station)
{
    return run([&] { return startRestore(profile, choice, station); });
}

QList<ModbusRequest> ProfileRunner::writeRequests(qsizetype from, qsizetype to) const
{
    QList<ModbusRequest> requests;
    for (qsizetype i = from; i < to; ++i) {
        const ProfileWrite& w = m_writes.at(i);
        // A write of one value uses write-single. Any longer run uses write-multiple, starting at
        // the write's first register.
        requests << (w.values.size() == 1 ? ModbusRequest::writeSingle(m_station, w.first, w.values.first())
                                          : ModbusRequest::writeMultiple(m_station, w.first, w.values));
    }
    return requests;
}

void ProfileRunner::runStage(Stage stage, const QList<ModbusRequest>& requests)
{
    // The stage is set before the batch starts, so that stageFinished dispatches the results to
    // the right handler.
    m_stage = stage;
    emit stageStarted(stage);
    // When the client will not take the batch, a PortLost result naming the first request goes
    // straight to stageFinished. The stage then ends synchronously, within this call. An empty
    // list gives a default request.
    if (!m_client.start(requests)) {
        ExchangeResult lost;
        lost.request = requests.value(0);
        lost.reply.kind = ReplyKind::PortLost;
        stageFinished({lost});
    }
}

void ProfileRunner::progressed(int done, int, const ExchangeResult& result)
{
    // `done` counts within the current batch, so the steps of earlier stages are added to give the
    // job's overall position.
    emit stepDone(m_stepsDone + done, m_steps);
    // A write that fails ends the restore: nothing after it goes out.
    const bool writing = m_stage == Stage::WritingChannels || m_stage == Stage::WritingCommunication;
    if (writing && !result.reply.isAnswer())
        m_client.cancel();
}

void ProfileRunner::stageFinished(const QList<ExchangeResult>& results)
{
    // Results that come in after finish() has cleared the stage are dropped.
    if (!m_stage)
        return;
    // Accumulated so that the next stage's progress carries on from this one.
    m_stepsDone += int(results.size());
    switch (*m_stage) {
    case Stage::Reading:
    case Stage::ReadingBack: readFinished(results); break;
    case Stage::WritingChannels: writesFinished(results, 0, m_channelWrites); break;
    case Stage::WritingCommunication: writesFinished(results, m_channelWrites, m_writes.size()); break;
    case Stage::ReadingBackCommunication: communicationReadFinished(results); break;
    }
}

void ProfileRunner::writesFinished(const QList<ExchangeResult>& results, qsizetype from, qsizetype to)
{
    // i counts within this stage's writes. The first write that was not answered, or that has no
    // result because the batch was cut off, ends the job as Partial.
    for (qsizetype i = 0; i < to - from; ++i) {
        if (i < results.size() && results.at(i).reply.isAnswer())
            continue;
        ProfileOutcome outcome;
        outcome.kind = ProfileOutcome::Partial;
        outcome.failure = results.value(i);
        if (i >= results.size())
            outcome.failure.reply.kind = ReplyKind::PortLost;
        // Example: communication writes run from 12 to 16, and the third one fails. Then failed =
        // 14, written covers writes 0 to 13, write 14 is in doubt, and write 15 is not written.
        const qsizetype failed = from + i;
        outcome.writes = int(m_writes.size());
        outcome.writesDone = int(failed);
        outcome.written = settingsOf(m_writes, 0, failed);
        outcome.inDoubt = m_writes.at(failed).settings;
        outcome.notWritten = settingsOf(m_writes, failed + 1, m_writes.size());
        // True only when some communication write before the failed one went through. When the
        // first communication write itself fails, that write is only in doubt, and this stays
        // false.
        outcome.communicationWritten = failed > m_channelWrites;
        outcome.verified = m_verified;
        return finish(outcome);
    }
    // After the channel writes, every range is read back. After the communication writes, only the
    // first range is read again.
    if (from == 0)
        runStage(Stage::ReadingBack, readRequests(m_station, profileReads()));
    else
        runStage(Stage::ReadingBackCommunication, readRequests(m_station, {profileReads().first()}));
}

// Serves both a plain read and the restore's full read-back, which are told apart by the stage. In
// a restore, every channel write has gone through by the time this runs.
void ProfileRunner::readFinished(const QList<ExchangeResult>& results)
{
    const bool restoring = m_stage == Stage::ReadingBack;
    ProfileOutcome outcome;
    outcome.writes = int(m_writes.size());
    outcome.writesDone = restoring ? int(m_channelWrites) : 0;
    QHash<quint16, quint16> registers;
    const std::optional<ExchangeResult> failure = registersOf(results, int(profileReads().size()), &registers);
    // profileFromRegisters gives nullopt when a register is missing. The outcome is then
    // ReadFailed with a default failure, since no exchange failed.
    const std::optional<Profile> read = failure ? std::nullopt : profileFromRegisters(registers);
    if (!read) {
        outcome.kind = ProfileOutcome::ReadFailed;
        if (failure)
            outcome.failure = *failure;
        return finish(outcome);
    }
    outcome.profile = read;
    if (!restoring) {
        outcome.kind = ProfileOutcome::Read;
        return finish(outcome);
    }
    m_readBack = read;
    // Only the settings that were written are compared, each by its index in values, against the
    // profile asked for. Settings left unwritten count neither as verified nor as differing.
    for (int s : settingsOf(m_writes, 0, m_channelWrites)) {
        if (read->values.at(s) == m_profile.values.at(s))
            ++m_verified;
        else
            outcome.differing << s;
    }
    outcome.verified = m_verified;
    if (!outcome.differing.isEmpty()) {
        // The communication settings wait for channels that read back as written.
        outcome.kind = ProfileOutcome::Differs;
        return finish(outcome);
    }
    // With no communication writes planned, the channel read-back ends the restore.
    if (m_channelWrites >= m_writes.size()) {
        outcome.kind = ProfileOutcome::Restored;
        return finish(outcome);
    }
    runStage(Stage::WritingCommunication, writeRequests(m_channelWrites, m_writes.size()));
}

// Expects the single read of the first range. A failed read still hands back the channel read-back
// as the profile.
void ProfileRunner::communicationReadFinished(const QList<ExchangeResult>& results)
{
    ProfileOutcome outcome;
    outcome.writes = int(m_writes.size());
    outcome.writesDone = int(m_writes.size());
    outcome.communicationWritten = true;
    QHash<quint16, quint16> registers;
    const std::optional<ExchangeResult> failure = registersOf(results, 1, &registers);
    if (failure) {
        outcome.kind = ProfileOutcome::ReadFailed;
        outcome.failure = *failure;
        outcome.verified = m_verified;
        outcome.profile = m_readBack;
        return finish(outcome);
    }
    Profile after = *m_readBack;
    for (int s : settingsOf(m_writes, m_channelWrites, m_writes.size())) {
        // Each communication setting is taken from the fresh read. A register that read did not
        // return keeps the earlier read-back value.
        after.values[s] = registers.value(profileSettings().at(s).address(), after.values.at(s));
        if (after.values.at(s) == m_profile.values.at(s))
            ++m_verified;
        else
            outcome.differing << s;
    }
    outcome.verified = m_verified;
    outcome.profile = after;
    outcome.kind = outcome.differing.isEmpty() ? ProfileOutcome::Restored : ProfileOutcome::Differs;
    finish(outcome);
}

// The stage is cleared before the signal is emitted, so that running() is false in finished
// handlers and a new job can start from them.
void ProfileRunner::finish(ProfileOutcome outcome)
{
    m_stage.reset();
    emit finished(outcome);
}

} // namespace trm
