// SPDX-License-Identifier: GPL-3.0-or-later
// Soak of the fast transaction mode: many transactions against the in-process virtual module, a
// seeded random few of them with one of the module's line faults. Every transaction is checked on
// its own: an answer must carry the values of a register bank kept here, apart from the module's
// (and the module's bank must agree with it); a faulty one must end in the result kind its fault
// makes, never in a value. Memory is sampled as it goes and must stay flat.
//
// Usage: trm_soak_master [--count N] [--seed S] [--fault-rate P] [--timeout MS] [--baud RATE]
// Exit status 0 when every check held, 1 when one did not.

#include "ccomm.h"
#include "codetables.h"
#include "framecodec.h"
#include "modbusmaster.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTimer>
#include <array>
#include <cstdio>
#include <random>

using namespace trm;

namespace {

// The port number that the port table maps to the module's pty and that cComm opens.
constexpr int kPort = 1;
constexpr quint8 kStation = 1;

// FaultCount stays last: it sizes the arrays and bounds the random draw. None is 0, so a drawn
// fault is always one of 1 to FaultCount - 1.
enum Fault { None, Drop, BadCrc, Exception, WrongStation, Noise, Split, Delay, FaultCount };
// The names follow the enum's order, because they are indexed by Fault.
const std::array<const char*, FaultCount> kFaultNames = {"none",          "drop",  "bad CRC", "exception",
                                                         "wrong station", "noise", "split",   "delay"};

// Any value not listed gives "?".
const char* kindName(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Answer: return "answer";
    case ReplyKind::Exception: return "exception";
    case ReplyKind::CrcError: return "CRC error";
    case ReplyKind::Mismatch: return "mismatch";
    case ReplyKind::TooShort: return "too short";
    case ReplyKind::NoReply: return "no reply";
    case ReplyKind::Timeout: return "time-out";
    case ReplyKind::PortLost: return "port lost";
    case ReplyKind::EchoMismatch: return "echo mismatch";
    case ReplyKind::BadHeader: return "bad header";
    }
    return "?";
}

// The kind each fault must end in, retries being off.
ReplyKind expectedKind(Fault fault)
{
    switch (fault) {
    case None: return ReplyKind::Answer;
    case Drop: return ReplyKind::NoReply;
    case BadCrc: return ReplyKind::CrcError;
    case Exception: return ReplyKind::Exception;
    case WrongStation: return ReplyKind::Mismatch;
    case Noise: return ReplyKind::CrcError;
    case Split: return ReplyKind::Timeout; // the first piece ends at the gap, short
    case Delay: return ReplyKind::NoReply; // the reply comes after the time-out
    case FaultCount: break;
    }
    // FaultCount is never drawn as a fault, so this return is never compared against a real
    // result.
    return ReplyKind::PortLost;
}

// Reads this process's own VmRSS: the line "VmRSS:   12345 kB" gives 12345 after the label is cut,
// the rest trimmed and the first word taken.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Big-endian order, as Modbus registers are sent: 0x1234 becomes the bytes 0x12 then 0x34.
QByteArray u16(quint16 v)
{
    QByteArray b;
    b.append(char(v >> 8)).append(char(v & 0xFF));
    return b;
}

// A block of bytes that would pass for a whole frame: its CRC holds.
bool passesForAFrame(const QByteArray& bytes)
{
    // Four bytes is the shortest block that can pass: station, function and the two CRC bytes.
    return bytes.size() >= 4 && CheckCRC(bytes, qint16(bytes.size()));
}

// open builds serial, comm, engine and master in that order, each on the one before. Members are
// destroyed in reverse order of declaration, so the client goes first and the module goes last.
struct Soak {
    VirtualModule module;
    std::unique_ptr<QtSerialLib> serial;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<ModbusMaster> engine;
    std::unique_ptr<ModbusClient> master;
    // Handed to cComm through InitObject.
    QTimer pollTimer;
    // Drives the request mix, the values, the fault details and, in main, the choice of fault too,
    // so one seed gives one sequence of draws.
    std::mt19937_64 rng;
    QMap<quint16, quint16> bank; // what the module must hold, kept apart from it

    // Live registers are set here to random values, so reads of them can be checked against the
    // bank.
    QList<quint16> liveRegisters;    // pinned here, re-pinned now and then
    QList<quint16> settingRegisters; // plain 16-bit settings: any value is accepted
    QList<quint16> readable;

    // injected and asExpected are indexed by Fault; kinds is keyed by int(ReplyKind).
    std::array<quint64, FaultCount> injected{};
    std::array<quint64, FaultCount> asExpected{};
    QMap<int, quint64> kinds; // every result by kind
    // Counts every failure, although fail prints only the first 20.
    quint64 failures = 0;

    explicit Soak(const SimOptions& options, quint64 seed) : module(options), rng(seed) {}

    // Keeps only the low 16 bits of the 64-bit draw.
    quint16 random16() { return quint16(rng()); }
    template <typename T>
    const T& pick(const QList<T>& list) { return list.at(qsizetype(rng() % quint64(list.size()))); }

    // The module must start first, because its pty path is what the port table maps kPort to. A
    // nonzero result from OpenComm counts as failure.
    bool open(int rate, QString* error)
    {
        if (!module.start(error))
            return false;
        PortTable ports;
        ports.assign(kPort, module.devicePath());
        serial = std::make_unique<QtSerialLib>(ports);
        comm = std::make_unique<cComm>(*serial);
        comm->InitObject(&pollTimer);
        if (comm->OpenComm(kPort, rate, 0, 0) != 0) {
            *error = QStringLiteral("the pty did not open");
            return false;
        }
        engine = std::make_unique<ModbusMaster>(*comm);
        master = std::make_unique<ModbusClient>(*engine);
        return true;
    }

    // Per-channel blocks expand into kChannelCount registers. Because of the else-if, a register
    // that is live and readable never becomes a setting. Codes, commands and the station address
    // are left out of the settings, so random writes never touch them. Runs after open, since it
    // reads the module.
    void learnRegisters()
    {
        for (const RegisterBlock& block : registerBlocks()) {
            const int count = block.perChannel ? kChannelCount : 1;
            for (int channel = 0; channel < count; ++channel) {
                const quint16 reg = block.perChannel ? channelRegister(block.base, channel) : block.base;
                if (block.readable)
                    readable << reg;
                if (block.live && block.readable)
                    liveRegisters << reg;
                else if (block.writable && block.encoding != Encoding::Code && block.encoding != Encoding::Command
                         && block.block != Block::StationAddress)
                    settingRegisters << reg;
            }
        }
        for (const quint16 reg : readable)
            bank[reg] = module.reg(reg);
    }

    // Writes each live register's new value into both the bank and the module. main calls this
    // again every 997 transactions.
    void pinLiveValues()
    {
        for (const quint16 reg : liveRegisters) {
            bank[reg] = random16();
            module.setReg(reg, bank[reg]);
        }
    }

    // roll 0 to 9: 0-3 (40 %) reads the temperature block over all channels, 4-5 (20 %) reads one
    // readable register, 6 (10 %) reads a whole K, B or offset block, and 7-9 (30 %) writes a
    // random value to a setting.
    ModbusRequest nextRequest()
    {
        const quint64 roll = rng() % 10;
        if (roll < 4)
            return ModbusRequest::readHolding(kStation, registerBlock(Block::Temperature).base, kChannelCount);
        if (roll < 6)
            return ModbusRequest::readHolding(kStation, pick(readable), 1);
        if (roll < 7) {
            const quint16 base = registerBlock(pick(QList<Block>{Block::KValue, Block::BValue, Block::Offset})).base;
            return ModbusRequest::readHolding(kStation, base, kChannelCount);
        }
        return ModbusRequest::writeSingle(kStation, pick(settingRegisters), random16());
    }

    // The normal answer, from the bank.
    QByteArray answerFor(const ModbusRequest& request) const
    {
        // A write-single answer echoes the request frame.
        if (request.function == 0x06)
            return request.frame;
        QByteArray payload;
        // The frame is station, function, byte count, the registers big-endian from the bank, then
        // the CRC: a one-register read gives 3 + 2 + 2 = 7 bytes. A register missing from the bank
        // reads as 0.
        payload.append(char(request.station)).append(char(request.function)).append(char(request.count * 2));
        for (int i = 0; i < request.count; ++i)
            payload += u16(bank.value(quint16(request.firstRegister + i)));
        return withCRC(payload);
    }

    // Noise that cannot be taken, together with the start of the reply, for a whole frame of its own:
    // the master checks the CRC when the block reaches the reply's length or the exception form's.
    QByteArray noiseFor(const QByteArray& answer, int expectedSize)
    {
        // Draws 1 to 8 random bytes until neither the first reply-length bytes, the first 5 (the
        // exception form's length), nor the whole line passes for a frame.
        for (;;) {
            QByteArray noise;
            const int length = 1 + int(rng() % 8);
            for (int i = 0; i < length; ++i)
                noise.append(char(rng()));
            const QByteArray line = noise + answer;
            if (!passesForAFrame(line.left(expectedSize)) && !passesForAFrame(line.left(5)) && !passesForAFrame(line))
                return noise;
        }
    }

    // The transaction before, for a failure's context: a late reply or a fault left armed shows there.
    QString previous;

    // Counts every call but prints only the first 20. The module's stats and the transaction
    // before give each failure its context.
    void fail(qint64 n, Fault fault, const ModbusRequest& request, const ExchangeResult& result, const char* why)
    {
        if (++failures > 20)
            return;
        const SimStats stats = module.stats();
        std::printf("FAIL #%lld (%s, request %s): %s; got %s [%s]\n    before it: %s\n    module: %llu frames "
                    "received, %llu handled, %llu ignored for line settings\n",
                    n, kFaultNames[fault], qPrintable(GetHEXString(request.frame)), why, kindName(result.reply.kind),
                    qPrintable(GetHEXString(result.reply.bytes)), qPrintable(previous),
                    static_cast<unsigned long long>(stats.framesReceived),
                    static_cast<unsigned long long>(stats.framesHandled),
                    static_cast<unsigned long long>(stats.lineMismatches));
    }

    // Arms the fault on the module, runs one transaction, then checks it. answer is built before
    // transact, from the bank as it stood before any write.
    void transaction(qint64 n, Fault fault, int timeoutMs)
    {
        const ModbusRequest request = nextRequest();
        const QByteArray answer = answerFor(request);
        quint8 exceptionCode = 0;
        switch (fault) {
        case None: break;
        case Drop: module.dropReplies(1); break;
        case BadCrc: module.corruptCrc(1); break;
        case Exception:
            exceptionCode = pick(QList<quint8>{ExIllegalFunction, ExIllegalDataAddress, ExIllegalDataValue,
                                               ExServerDeviceFailure, ExServerDeviceBusy});
            module.answerWithException(exceptionCode, 1);
            break;
        // The station is 2 + (0 to 245), so between 2 and 247 and never kStation.
        case WrongStation: module.answerFromStation(quint8(2 + rng() % 246), 1); break;
        case Noise: module.sendNoise(noiseFor(answer, request.expectedReplySize()), 1); break;
        case Split: {
            // Two or three pieces, the first of which must not pass for a frame.
            int bursts = 2;
            // Adds pieces until the first piece does not pass for a frame. A 7-byte answer stops
            // at 2, because its first piece is 3 bytes, under the 4 a frame needs.
            while (passesForAFrame(answer.left(answer.size() / bursts)))
                ++bursts;
            module.splitReplies(bursts, 60);
            break;
        }
        // With a 100 ms time-out the reply is held back for 160 ms.
        case Delay: module.delayReplies(timeoutMs + 60); break;
        case FaultCount: break;
        }

        const ExchangeResult result = master->transact(request);
        // The guard runs as the method returns, after any fail call, so fail still prints the
        // transaction before this one.
        const auto remember = qScopeGuard([&] {
            previous = QStringLiteral("#%1 (%2, request %3) ended in %4 [%5]")
                           .arg(n)
                           .arg(QLatin1String(kFaultNames[fault]), GetHEXString(request.frame),
                                QLatin1String(kindName(result.reply.kind)), GetHEXString(result.reply.bytes));
        });
        // Split and Delay stay set until undone, unlike the one-shot faults, so they are reset
        // before the next transaction.
        if (fault == Split)
            module.splitReplies(1, 0);
        if (fault == Delay)
            module.delayReplies(0);
        ++injected[fault];
        ++kinds[int(result.reply.kind)];

        // The module carries out a write whatever happens to its reply, but not one it refuses.
        const bool carriedOut = request.function == 0x06 && fault != Exception;
        if (carriedOut)
            bank[request.firstRegister] = quint16(quint8(request.frame[4]) << 8 | quint8(request.frame[5]));
        // This check does not return, so the kind checks below still run, and one transaction can
        // count two failures.
        if (request.function == 0x06 && module.reg(request.firstRegister) != bank.value(request.firstRegister))
            fail(n, fault, request, result, "the module's register differs from the bank");

        // The first check that fails ends the transaction without counting it as expected.
        if (result.reply.kind != expectedKind(fault))
            return fail(n, fault, request, result, "not the kind of its fault");
        if (fault == None && result.reply.bytes != answer)
            return fail(n, fault, request, result, "an answer that is not the bank's values");
        if (fault != None && !result.reply.registers().isEmpty())
            return fail(n, fault, request, result, "a fault that gave values");
        if (fault == Exception && result.reply.exceptionCode != exceptionCode)
            return fail(n, fault, request, result, "another exception code");
        ++asExpected[fault];
    }
};

} // namespace

// Reads and checks the options, builds the soak, runs the transactions, then prints per-fault and
// per-kind tables and the memory verdict.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak of the fast transaction mode against the virtual module"));
    parser.addHelpOption();
    const QCommandLineOption countOption("count", "Transactions (default 100000).", "N", "100000");
    const QCommandLineOption seedOption("seed", "Seed of the random mix (default 1).", "S", "1");
    const QCommandLineOption rateOption("fault-rate", "Share of transactions with a fault (default 0.05).", "P", "0.05");
    const QCommandLineOption timeoutOption("timeout", "Response time-out in ms (default 100).", "MS", "100");
    const QCommandLineOption baudOption("baud", "Line rate (default 115200).", "RATE", "115200");
    parser.addOptions({countOption, seedOption, rateOption, timeoutOption, baudOption});
    parser.process(app);

    const qint64 count = parser.value(countOption).toLongLong();
    const quint64 seed = parser.value(seedOption).toULongLong();
    const double faultRate = parser.value(rateOption).toDouble();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    const int rate = parser.value(baudOption).toInt();
    // A rate the module has no code for is refused below.
    const std::optional<quint8> baudCode = moduleBaudCode(rate);
    if (count <= 0 || timeoutMs <= 0 || faultRate < 0 || faultRate > 1 || !baudCode) {
        std::fprintf(stderr, "bad option value\n");
        return 1;
    }

    SimOptions options;
    options.baudCode = *baudCode;
    Soak soak(options, seed);
    QString error;
    if (!soak.open(rate, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    MasterOptions masterOptions;
    masterOptions.retries = 0; // every fault shows in its own result
    // A faulty transaction ends in one time-out at most, since no retry follows it.
    masterOptions.responseTimeoutMs = timeoutMs;
    soak.master->setOptions(masterOptions);
    // Learning first seeds the bank from the module; pinning then overwrites the live registers in
    // both.
    soak.learnRegisters();
    soak.pinLiveValues();

    std::printf("soak: %lld transactions at %d baud, seed %llu, fault rate %.3f, response time-out %d ms\n", count,
                rate, static_cast<unsigned long long>(seed), faultRate, timeoutMs);
    std::fflush(stdout);
    // Draws from the same rng as the transactions.
    std::bernoulli_distribution faulty(faultRate);
    // 100,000 transactions sample every 5,000, which makes 20 samples; 10 transactions sample
    // after each one.
    const qint64 sampleEvery = std::max<qint64>(1, count / 20);
    QList<qint64> rss;
    QElapsedTimer clock;
    clock.start();
    for (qint64 n = 1; n <= count; ++n) {
        Fault fault = None;
        // Faults 1 to FaultCount - 1, so never None.
        if (faulty(soak.rng))
            fault = Fault(1 + soak.rng() % (FaultCount - 1));
        soak.transaction(n, fault, timeoutMs);
        if (n % 997 == 0)
            soak.pinLiveValues();
        if (n % sampleEvery == 0) {
            rss << residentKiB();
            std::printf("  %lld done, %.0f s, RSS %lld KiB, %llu failed\n", n, clock.elapsed() / 1000.0, rss.last(),
                        static_cast<unsigned long long>(soak.failures));
            std::fflush(stdout);
        }
    }
    const double seconds = clock.elapsed() / 1000.0;

    std::printf("\n%-14s %10s %12s\n", "fault", "injected", "as expected");
    for (int f = 0; f < FaultCount; ++f)
        std::printf("%-14s %10llu %12llu   -> %s\n", kFaultNames[f], static_cast<unsigned long long>(soak.injected[f]),
                    static_cast<unsigned long long>(soak.asExpected[f]), kindName(expectedKind(Fault(f))));
    // The totals by kind must be what the faults add up to.
    QMap<int, quint64> expectedKinds;
    // Drop and Delay both add to no reply, and bad CRC and noise both add to CRC error.
    for (int f = 0; f < FaultCount; ++f)
        expectedKinds[int(expectedKind(Fault(f)))] += soak.injected[f];
    bool kindsMatch = true;
    std::printf("\n%-14s %10s %10s\n", "result kind", "expected", "seen");
    // Only rows with a count are printed, but every kind must match.
    for (int k = int(ReplyKind::Answer); k <= int(ReplyKind::BadHeader); ++k) {
        const quint64 want = expectedKinds.value(k), seen = soak.kinds.value(k);
        if (want || seen)
            std::printf("%-14s %10llu %10llu\n", kindName(ReplyKind(k)), static_cast<unsigned long long>(want),
                        static_cast<unsigned long long>(seen));
        kindsMatch = kindsMatch && want == seen;
    }

    // Flat: after the first tenth (warm-up: buffers, allocator pools) it grows by less than 1 MiB.
    const qint64 warm = rss.value(qMin<qsizetype>(1, rss.size() - 1), -1);
    const qint64 peak = rss.isEmpty() ? -1 : *std::max_element(rss.begin(), rss.end());
    // Both the peak and the last sample must stay under 1024 KiB above the warm value.
    const bool flat = !rss.isEmpty() && warm > 0 && peak - warm < 1024 && rss.last() - warm < 1024;
    std::printf("\nRSS: first %lld KiB, after warm-up %lld KiB, peak %lld KiB, last %lld KiB: %s\n", rss.value(0, -1),
                warm, peak, rss.isEmpty() ? -1 : rss.last(), flat ? "flat" : "GROWING");
    const SimStats stats = soak.module.stats();
    std::printf("module: %llu frames, %llu replies sent, %llu dropped, %llu writes onto the line\n",
                static_cast<unsigned long long>(stats.framesReceived), static_cast<unsigned long long>(stats.repliesSent),
                static_cast<unsigned long long>(stats.repliesDropped), static_cast<unsigned long long>(stats.writes));
    std::printf("time: %.0f s, %.0f transactions/s, %.2f ms each\n", seconds, count / seconds, seconds * 1000 / count);
    // Any failed check, a mismatch in the kind totals, or growing memory gives exit status 1.
    const bool ok = soak.failures == 0 && kindsMatch && flat;
    std::printf("%s: %llu checks failed\n", ok ? "PASS" : "FAIL", static_cast<unsigned long long>(soak.failures));
    return ok ? 0 : 1;
}
