// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A simulated TRM4821-A serving Modbus RTU on a pseudo-terminal, and over TCP as a Modbus TCP gateway
// with the module behind it or as a transparent serial server; a thread for each.
//
// The master opens devicePath() (or the symlink at SimOptions::linkPath) like any serial port. The
// module answers only when the master's line settings match its own: baud rate, stop bits and
// odd-or-not parity. A Linux pty drops PARENB, so even parity cannot be seen: a module set to EVEN
// answers a master set to NONE or EVEN, and a module set to NONE answers an EVEN master too. 1.5 stop
// bits cannot be set on a PC port at all, so a module set to 1.5 answers nobody until it is reset.
// Data bits are always 8 (the pty forces CS8). Over TCP the line format is the server's business:
// the module answers whatever it is set to.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "modulemodel.h"

namespace trm {

struct SimOptions {
    int station = 1;
    int baudCode = 5;   // position in the baud list: 9600
    int parityCode = 0; // 0 NONE, 1 ODD, 2 EVEN
    int stopCode = 0;   // 0 "1.0", 1 "1.5", 2 "2.0"
    quint16 identity = 12345;
    int turnaroundMs = 3;
    bool strictBroadcast = false;
    // Further modules on the same line, at these stations and the same line format, with identities
    // identity + 1, + 2 ... Each answers requests to its station; a request to station 0 is answered
    // by all at once, and their replies run together into one block of more bytes than one reply,
    // as a master sees a collision. The fault options apply to that whole block.
    QList<int> alsoStations;
    QString linkPath;   // when set, start() makes this symlink to the pty and stop() removes it
    std::function<void(const QString&)> log; // traffic and decisions, called on the module's thread
    // Called on the module's thread right before each write onto the line. Tests hold it up to stand
    // for a thread that the scheduler wakes late.
    std::function<void()> beforeWrite;

    // Where it serves: the pty unless `pty` is false; Modbus TCP (tcpListen) and RTU frames over TCP
    // (rtuTcpListen) on "HOST:PORT" when set, port 0 picking a free port. One client at a time on each;
    // a second is told no by closing its connection. The faults apply on every one; over Modbus TCP a
    // reply that fails its CRC (a spoiled CRC, colliding replies) is answered with exception 0B, as a
    // gateway answers for a module that gave it nothing usable.
    bool pty = true;
    QString tcpListen;
    QString rtuTcpListen;
    // The master's end of a serial line, on the pty and over RTU over TCP (not through a gateway, whose
    // line is its own): a USB adapter's latency timer, which holds reply bytes until that many ms of
    // quiet or 62 bytes are waiting; and the echo of a 2-wire adapter, every request byte back before
    // the reply.
    int adapterLatencyMs = 0;
    bool echo = false;
};

struct SimStats {
    // Frames (delimited by silence, whatever their content) taken up, and those dealt with
    // completely: answered, ignored or dropped. Any reply is in the pty before framesHandled moves,
    // so once the two are equal the module is idle and silence means no answer.
    quint64 framesReceived = 0;
    quint64 framesHandled = 0;
    quint64 lineMismatches = 0; // frames ignored because the master's line settings differ (pty only)
    quint64 repliesSent = 0;    // including faulty ones; a dropped reply is not sent
    quint64 repliesDropped = 0;
    // The lines as the module's threads drive them: writes (one per burst of a reply, so one per reply
    // unless it is split, an echo or an adapter's latency timer hands the bytes over in other pieces),
    // and returns from a wait. Nobody on the port costs none.
    quint64 writes = 0;
    quint64 wakeUps = 0;
};

class VirtualModule {
public:
    explicit VirtualModule(const SimOptions& options = {});
    ~VirtualModule(); // stops
    VirtualModule(const VirtualModule&) = delete;
    VirtualModule& operator=(const VirtualModule&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;
    QString devicePath() const; // the pty slave, valid after start()
    // What a master names to reach it over TCP once started, with the port actually bound:
    // "tcp://127.0.0.1:40123", "rtu+tcp://[::1]:40124"; empty where it does not listen.
    QString tcpUrl() const;
    QString rtuTcpUrl() const;

    // Registers as a master would see them; setReg stores a setting without the write checks, and
    // on a live register (temperatures, resistance, raw reading, device temperature) pins its value
    // until unpin().
    quint16 reg(int address) const;
    void setReg(int address, quint16 value);
    void unpin(int address);
    void setSensorOpen(int channel, bool open); // channel 0 for CH1 .. 9 for CH10
    LineConfig activeLine() const;
    SimStats stats() const;

    // Fault injection. A count n applies to the next n replies; n < 0 means every reply until set to 0.
    void dropReplies(int n);
    void corruptCrc(int n);
    void answerWithException(quint8 code, int n); // the request is not carried out
    void answerFromStation(quint8 station, int n);
    void sendNoise(const QByteArray& bytes, int n); // sent right before the reply, no gap
    // Until changed: each reply in burstCount pieces with gapMs of silence between (1 = whole).
    void splitReplies(int burstCount, int gapMs);
    void delayReplies(int ms); // on top of the turnaround delay, until changed
    // Takes up the next n requests addressed to it, then neither carries out nor answers any, as a
    // module that lost power or its line would; n < 0 answers again.
    void goSilentAfter(int n);

    // Power off and on: pending communication settings take effect and the reset window reopens.
    void powerCycle();
    // The module's clock jumps ahead, as if ms had passed; lets tests leave the reset window at once.
    void advanceUptime(int ms);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace trm
