// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Backups and restores of a module's configuration over a request engine: the one runner behind
// trm4821-cli's backup, restore and diff and the window's backup and restore dialog. It reports events
// (a stage begun, a step done, the outcome); each front end shows them its own way.
//
// A restore writes the channel settings (a ten-register write where the block takes one), reads every
// setting back and compares; only when all of that read back equal does it write the communication
// settings, which take effect after a restart, and read those back. A write that fails stops it
// there: the outcome names what was written, the one write in doubt and what was not written.

#include "modbusmaster.h"
#include "profile.h"
#include "restoreplan.h"

#include <QList>
#include <QObject>
#include <optional>

namespace trm {

struct ProfileOutcome {
    enum Kind {
        Read,     // the module's settings were read whole (a backup, a diff)
        Restored, // every write went through and everything read back as written
        Differs,  // every write went through, but settings read back otherwise (`differing`)
        Partial,  // a write failed (`failure`): written, in doubt and not written below
        ReadFailed, // a read failed (`failure`); after a restore's writes, `writesDone` of them went through
    };
    Kind kind = Read;
    std::optional<Profile> profile; // what was read, or read back after a restore's writes
    ExchangeResult failure;
    int writes = 0;         // writes planned
    int writesDone = 0;     // writes that went through
    int verified = 0;       // settings read back as written
    QList<int> differing;   // settings read back otherwise
    QList<int> written, inDoubt, notWritten; // Partial: settings by fate
    bool communicationWritten = false;       // in effect after a restart
};

class ProfileRunner : public QObject {
    Q_OBJECT
public:
    enum class Stage { Reading, WritingChannels, ReadingBack, WritingCommunication, ReadingBackCommunication };

    explicit ProfileRunner(ModbusMaster& engine, QObject* parent = nullptr);

    // The engine's options for every request (time-out, retries); the fast pace always.
    void setOptions(const MasterOptions& options);

    // False when a job runs already or the port is not open.
    bool startRead(quint8 station);
    bool startRestore(const Profile& profile, const RestoreChoice& choice, quint8 station);
    // The same, waited for in a local event loop; a ReadFailed outcome with a PortLost failure when it
    // could not start.
    ProfileOutcome runRead(quint8 station);
    ProfileOutcome runRestore(const Profile& profile, const RestoreChoice& choice, quint8 station);

    bool running() const { return m_stage.has_value(); }
    // Requests of the job begun: writes and reads together, for a progress bar.
    int steps() const { return m_steps; }

signals:
    void stageStarted(trm::ProfileRunner::Stage stage);
    void stepDone(int done, int total);
    void finished(const trm::ProfileOutcome& outcome);

private:
    void runStage(Stage stage, const QList<ModbusRequest>& requests);
    void progressed(int done, int total, const ExchangeResult& result);
    void stageFinished(const QList<ExchangeResult>& results);
    void writesFinished(const QList<ExchangeResult>& results, qsizetype from, qsizetype to);
    void readFinished(const QList<ExchangeResult>& results);
    void communicationReadFinished(const QList<ExchangeResult>& results);
    void finish(ProfileOutcome outcome);
    QList<ModbusRequest> writeRequests(qsizetype from, qsizetype to) const;
    ProfileOutcome run(const std::function<bool()>& start);

    ModbusClient m_client;
    std::optional<Stage> m_stage;
    quint8 m_station = 0;
    Profile m_profile;
    QList<ProfileWrite> m_writes;
    qsizetype m_channelWrites = 0;
    std::optional<Profile> m_readBack;
    int m_verified = 0;
    int m_steps = 0;
    int m_stepsDone = 0;
};

} // namespace trm

Q_DECLARE_METATYPE(trm::ProfileOutcome)
