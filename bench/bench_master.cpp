// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the fast transaction mode against trm4821-sim (turnaround 3 ms): median time of one- and
// ten-register reads at 9600 and 115200 baud, next to the wire time (8N1: request + reply bytes x 10
// bits / rate) and next to mbpoll reading the same registers in the same run.
//
// mbpoll has no count of polls: it polls, then sleeps -l ms (more than 10), until stopped. It runs
// here for a few seconds with -l 11 and line-buffered output; its time per transaction is the mean
// period between its first and last poll, less those 11 ms of sleep.
// mbpoll's engine, libmodbus, is also timed directly in a client loop (modbus_read_registers), when
// the benchmark was built with Debian's libmodbus-dev.
// Usage: trm_bench_master [--count N]   (N transactions per row, default 200)

#include "benchsim.h"
#include "ccomm.h"
#include "modbusmaster.h"
#include "porttable.h"
#include "qtseriallib.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

#ifdef TRM_HAVE_LIBMODBUS
#include <modbus.h>
#endif

using namespace trm;

namespace {

constexpr int kTurnaroundMs = 3;
constexpr int kPort = 1;
constexpr quint16 kTemperatures = 0x0028;

// Median milliseconds per transaction; -1 when a transaction failed.
double timeMaster(const QString& link, int rate, quint16 count, int transactions)
{
    PortTable ports;
    ports.assign(kPort, link);
    QtSerialLib serial(ports);
    cComm comm(serial);
    if (comm.OpenComm(kPort, rate, 0, 0) != 0)
        return -1;
    ModbusMaster engine(comm);
    ModbusClient master(engine);
    const ModbusRequest request = ModbusRequest::readHolding(1, kTemperatures, count);
    for (int i = 0; i < 5; ++i)
        master.transact(request);

    QList<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < transactions; ++i) {
        clock.start();
        const ExchangeResult result = master.transact(request);
        times << clock.nsecsElapsed() / 1e6;
        if (!result.reply.isAnswer()) {
            std::fprintf(stderr, "transaction %d: %s\n", i, qPrintable(replyErrorText(result.reply)));
            return -1;
        }
    }
    comm.CloseComm();
    return median(times);
}

// mbpoll's milliseconds per transaction, from its mean poll period; -1 when it did not poll.
double timeMbpoll(const QString& link, int rate, quint16 count, int seconds)
{
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        return -1;
    constexpr int kSleepMs = 11;
    const double periodMs = mbpollPeriodMs(mbpoll, {"-m", "rtu", "-a", "1", "-b", QString::number(rate), "-P", "none",
                                                    "-d", "8", "-s", "1", "-0", "-r", QString::number(kTemperatures),
                                                    "-c", QString::number(count), "-l", QString::number(kSleepMs), link},
                                           seconds);
    return periodMs > 0 ? periodMs - kSleepMs : -1;
}

// libmodbus's milliseconds per transaction in a client loop; -1 without it or on a failure.
double timeLibmodbus(const QString& link, int rate, quint16 count, int transactions)
{
#ifdef TRM_HAVE_LIBMODBUS
    modbus_t* ctx = modbus_new_rtu(QFile::encodeName(link).constData(), rate, 'N', 8, 1);
    if (!ctx)
        return -1;
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return -1;
    }
    uint16_t registers[16];
    QList<double> times;
    QElapsedTimer clock;
    bool failed = false;
    for (int i = 0; i < transactions + 5 && !failed; ++i) {
        clock.start();
        failed = modbus_read_registers(ctx, kTemperatures, count, registers) != count;
        if (i >= 5)
            times << clock.nsecsElapsed() / 1e6;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return failed ? -1 : median(times);
#else
    Q_UNUSED(link);
    Q_UNUSED(rate);
    Q_UNUSED(count);
    Q_UNUSED(transactions);
    return -1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int transactions = 200;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--count")); at >= 0 && at + 1 < args.size())
        transactions = qMax(1, args.at(at + 1).toInt());

    QTemporaryDir dir;
    std::printf("fast transaction mode against trm4821-sim (turnaround %d ms), %d transactions per row\n",
                kTurnaroundMs, transactions);
    std::printf("%-7s %-5s %8s %8s %8s %8s %9s %11s %9s %10s\n", "baud", "regs", "wire ms", "wire+ta", "median",
                "mbpoll", "libmodbus", "x(wire+ta)", "x mbpoll", "x libmodb");
    int missed = 0;
    for (int rate : {9600, 115200}) {
        for (quint16 count : {quint16(1), quint16(10)}) {
            SimProcess sim;
            if (!sim.start(dir.path(), rate, kTurnaroundMs)) {
                std::fprintf(stderr, "trm4821-sim did not start\n");
                return 1;
            }
            const double mine = timeMaster(sim.link, rate, count, transactions);
            const double theirs = timeMbpoll(sim.link, rate, count, 3);
            const double engine = timeLibmodbus(sim.link, rate, count, transactions);
            const int bytes = 8 + 5 + 2 * count;
            const double wire = LineFormat{rate}.wireMs(bytes);
            const double budget = wire + kTurnaroundMs;
            std::printf("%-7d %-5d %8.2f %8.2f %8.2f %8.2f %9.2f %11.2f %9.2f %10.2f\n", rate, count, wire, budget,
                        mine, theirs, engine, mine / budget, theirs > 0 ? mine / theirs : 0.0,
                        engine > 0 ? mine / engine : 0.0);
            // At 9600 the goal is 1.25 x (wire + turnaround); at 115200, no slower than mbpoll.
            if (mine < 0 || (rate == 9600 && mine > 1.25 * budget) || (rate == 115200 && theirs > 0 && mine > theirs))
                ++missed;
        }
    }
    std::printf(missed ? "goal missed in %d row(s)\n" : "goal met in every row\n", missed);
    return missed ? 1 : 0;
}
