// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-sim: one virtual TRM4821-A on a pseudo-terminal and/or TCP until SIGINT, SIGTERM or SIGHUP,
// or until its output has no reader left.

#include "codetables.h"
#include "framecodec.h"
#include "tcplistener.h"
#include "virtualmodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace trm;

namespace {

// Every command-line mistake ends here with exit status 2, apart from the 1 that a failed start
// gives and the 0 after a stop signal.
[[noreturn]] void usageError(const QString& text)
{
    std::fprintf(stderr, "trm4821-sim: %s\n", qPrintable(text));
    std::exit(2);
}

int intValue(const QCommandLineParser& p, const QString& name, int lo, int hi)
{
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // Anything that is not a whole number, or falls outside lo..hi inclusive, is refused with the
    // text as given; for example, --station 0 against 1..254.
    if (!ok || v < lo || v > hi)
        usageError(QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(p.value(name)));
    return v;
}

int countValue(const QCommandLineParser& p, const QString& name)
{
    // -1, the value when the count option is absent, stands for every reply; a given count is
    // checked against -1..1000000 like the fault counts.
    return p.isSet(name) ? intValue(p, name, -1, 1000000) : -1;
}

// A write that found no reader raised SIGPIPE on the writing thread, where it stays blocked and never
// reaches main()'s sigwait(); so pass it on to the main thread.
void endIfReaderGone(int writeResult, pthread_t mainThread)
{
    // fprintf and fflush report failure with a negative result. Only EPIPE counts here, so any
    // other failed write leaves the simulator running.
    if (writeResult < 0 && errno == EPIPE)
        pthread_kill(mainThread, SIGPIPE);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trm4821-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Serves one virtual TRM4821-A temperature module (Modbus RTU) on a pseudo-terminal until SIGINT, SIGTERM\n"
        "or SIGHUP, or until its output has no reader left.\n"
        "Open the --link path (or the printed /dev/pts path) as a serial port. The module answers only when the\n"
        "port's baud rate, stop bits and parity match its own; a pty cannot carry even parity, so EVEN and NONE\n"
        "are not told apart. Fault counts N apply to the next N replies; -1 (the default) means every reply.\n"
        "With --tcp or --rtu-tcp it serves over TCP, one client at a time (a second is refused by closing), and\n"
        "makes the pty only when --link is given too. Each address it listens on is printed on a line of its\n"
        "own, as \"trm4821-sim: listening on tcp://127.0.0.1:40123\" (port 0 picks a free port)."));
    p.addHelpOption();
    const QList<QCommandLineOption> options = {
        {"link", "Make a symlink PATH to the pty (an existing symlink is replaced, any other file is not); removed on exit.", "PATH"},
        {"station", "Station address 1..254 (default 1). Station 0 always reaches the module.", "N", "1"},
        {"baud", "Baud rate: 300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200 (default 9600).", "RATE", "9600"},
        {"parity", "Parity: none, odd or even (default none).", "P", "none"},
        {"stop", "Stop bits: 1, 1.5 or 2 (default 1). A PC port cannot use 1.5: the module then answers nobody.", "S", "1"},
        {"identity", "Hardware identity number 0..65535 (default 12345).", "N", "12345"},
        {"turnaround", "Milliseconds between a request and its reply (default 3).", "MS", "3"},
        {"strict-broadcast", "Follow the Modbus rule for station 0: carry out writes, answer nothing."},
        {"sensor-open", "Channel CH (1..10) has an open sensor and reads -2048; repeatable.", "CH"},
        {"verbose", "Log every frame received and sent to stderr."},
        {"drop-replies", "Send no reply to the next N requests.", "N"},
        {"corrupt-crc", "Spoil the CRC of the next N replies.", "N"},
        {"exception", "Answer requests with Modbus exception CODE instead of carrying them out.", "CODE"},
        {"exception-count", "How many replies --exception applies to (default every one).", "N"},
        {"reply-station", "Answer with station address ST in the reply.", "ST"},
        {"reply-station-count", "How many replies --reply-station applies to (default every one).", "N"},
        {"noise", "Send these bytes (hex text, e.g. \"FF 00 55\") right before a reply.", "HEX"},
        {"noise-count", "How many replies --noise applies to (default every one).", "N"},
        {"split", "Send each reply in BURSTS pieces with GAP ms of silence between, e.g. 3:50.", "BURSTS:GAP"},
        {"delay", "Extra milliseconds before every reply.", "MS"},
        {"silent-after", "Take up the next N requests, then neither carry out nor answer any (a module gone dead).", "N"},
        {"also-station", "A further module on the line at station N, same line format, identity one higher for each; "
                         "repeatable. A request to station 0 is answered by all: the replies collide.", "N"},
        {"tcp", "Serve Modbus TCP on HOST:PORT ([::1]:PORT for IPv6), as a gateway with the module behind it: the "
                "unit id is the station; a reply the faults left without a valid CRC is answered with exception 0B.",
         "HOST:PORT"},
        {"rtu-tcp", "Serve RTU frames over TCP on HOST:PORT, as a transparent serial server.", "HOST:PORT"},
        {"adapter-latency", "On the pty and RTU over TCP, act as a USB adapter with this latency timer: reply bytes "
                            "are held until MS ms of quiet or 62 bytes are waiting, then handed over together.", "MS"},
        {"echo", "On the pty and RTU over TCP, echo every request byte before the reply, as a 2-wire adapter that "
                 "hears itself does."},
    };
    p.addOptions(options);
    // Qt answers --help and unknown options itself and ends the program there.
    p.process(app);
    // The simulator takes options only; any leftover word is a usage error.
    if (!p.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"; see --help").arg(p.positionalArguments().first()));

    SimOptions o;
    o.linkPath = p.value("link");
    // Both listen addresses are checked before anything else is set, so a bad one stops the
    // program whatever else was given.
    for (const char* name : {"tcp", "rtu-tcp"}) {
        if (p.isSet(name) && !parseHostPort(p.value(name)))
            usageError(QStringLiteral("--%1: HOST:PORT, e.g. 127.0.0.1:5020 or [::1]:0, not \"%2\"").arg(name, p.value(name)));
    }
    o.tcpListen = p.value("tcp");
    o.rtuTcpListen = p.value("rtu-tcp");
    // The pty is made when --link asks for it, or when neither TCP option is given, so the program
    // always serves at least one way.
    o.pty = p.isSet("link") || (o.tcpListen.isEmpty() && o.rtuTcpListen.isEmpty());
    if (p.isSet("adapter-latency"))
        o.adapterLatencyMs = intValue(p, "adapter-latency", 0, 255);
    o.echo = p.isSet("echo");
    // Station 0 is the address that always reaches the module, so the module's own address starts
    // at 1.
    o.station = intValue(p, "station", 1, 254);
    LineFormat format;
    // The rate is not checked here; it is refused below at moduleLineCodes when the module has no
    // code for it.
    format.baud = p.value("baud").toInt();
    const std::optional<Parity> parity = LineFormat::parityFromName(p.value("parity"));
    if (!parity)
        usageError(QStringLiteral("--parity: none, odd or even"));
    format.parity = *parity;
    // The module's own words ("1.0", "2.0") as well as the command line's ("1", "2").
    const QString stop = p.value("stop");
    // An index into the module's stop-bit names becomes stop bits by asking moduleLineFormat for
    // that stop code, with the factory rate and no parity, whose part of the answer is ignored.
    // Any other text goes to stopBitsFromText.
    const qsizetype moduleStop = stopBitItems().indexOf(stop);
    const std::optional<StopBits> stopBits = moduleStop >= 0
        ? moduleLineFormat(kFactoryBaudCode, ParityNone, quint16(moduleStop))->stopBits
        : LineFormat::stopBitsFromText(stop);
    if (!stopBits)
        usageError(QStringLiteral("--stop: 1, 1.5 or 2"));
    format.stopBits = *stopBits;
    // One conversion yields all three module codes; nullopt is reported as an unknown rate.
    const std::optional<ModuleLineCodes> codes = moduleLineCodes(format);
    if (!codes)
        usageError(QStringLiteral("--baud: %1 is not a rate the module knows").arg(p.value("baud")));
    o.baudCode = codes->baud;
    o.parityCode = codes->parity;
    o.stopCode = codes->stopBits;
    o.identity = quint16(intValue(p, "identity", 0, 65535));
    o.turnaroundMs = intValue(p, "turnaround", 0, 60000);
    o.strictBroadcast = p.isSet("strict-broadcast");
    for (const QString& text : p.values("also-station")) {
        bool ok = false;
        const int station = text.toInt(&ok);
        // This check must follow the --station assignment, which it compares against. A station
        // repeated in --also-station, or equal to --station, is refused.
        if (!ok || station < 1 || station > 254 || station == o.station || o.alsoStations.contains(station))
            usageError(QStringLiteral("--also-station: a station 1..254 that no other module has, not \"%1\"").arg(text));
        o.alsoStations.append(station);
    }
    if (p.isSet("verbose")) {
        // The log runs on the thread that logs, so it carries the main thread's id for
        // endIfReaderGone; each line starts with the time to the millisecond.
        o.log = [mainThread = pthread_self()](const QString& text) {
            endIfReaderGone(std::fprintf(stderr, "%s %s\n", qPrintable(QTime::currentTime().toString("HH:mm:ss.zzz")),
                                         qPrintable(text)),
                            mainThread);
        };
    }

    // The fault options below act on the constructed module, after the line options that went into
    // SimOptions.
    VirtualModule module(o);
    for (const QString& ch : p.values("sensor-open")) {
        bool ok = false;
        const int n = ch.toInt(&ok);
        // Channels are numbered 1..10 on the command line and 0..9 inside, hence n - 1.
        if (!ok || n < 1 || n > 10)
            usageError(QStringLiteral("--sensor-open: a channel 1..10, not \"%1\"").arg(ch));
        module.setSensorOpen(n - 1, true);
    }
    // Counts run from -1, meaning every reply, up to 1000000.
    if (p.isSet("drop-replies"))
        module.dropReplies(intValue(p, "drop-replies", -1, 1000000));
    if (p.isSet("corrupt-crc"))
        module.corruptCrc(intValue(p, "corrupt-crc", -1, 1000000));
    // The exception code takes any byte from 1, and the reply station any byte from 0; each is
    // paired with its own optional count.
    if (p.isSet("exception"))
        module.answerWithException(quint8(intValue(p, "exception", 1, 255)), countValue(p, "exception-count"));
    if (p.isSet("reply-station"))
        module.answerFromStation(quint8(intValue(p, "reply-station", 0, 255)), countValue(p, "reply-station-count"));
    if (p.isSet("noise")) {
        // GetByteArrForHexString throws HexConversionError on text that does not read as
        // space-separated hex bytes, and that becomes a usage error here.
        try {
            module.sendNoise(GetByteArrForHexString(p.value("noise"), QStringLiteral(" ")), countValue(p, "noise-count"));
        } catch (const HexConversionError&) {
            usageError(QStringLiteral("--noise: hex bytes separated by single spaces, e.g. \"FF 00 55\""));
        }
    }
    if (p.isSet("split")) {
        // For "3:50" the parts are 3 and 50: three pieces with 50 ms between them. A missing colon
        // leaves ok2 false, and zero bursts or a negative gap are refused; a gap of 0 passes.
        const QStringList parts = p.value("split").split(':');
        bool ok1 = false, ok2 = parts.size() == 2;
        const int bursts = parts.value(0).toInt(&ok1);
        const int gap = ok2 ? parts.value(1).toInt(&ok2) : 0;
        if (!ok1 || !ok2 || bursts < 1 || gap < 0)
            usageError(QStringLiteral("--split: BURSTS:GAP, e.g. 3:50"));
        module.splitReplies(bursts, gap);
    }
    // Both values are bounded: the delay to 0..60000 ms, the silent-after count to 0..1000000
    // requests.
    if (p.isSet("delay"))
        module.delayReplies(intValue(p, "delay", 0, 60000));
    if (p.isSet("silent-after"))
        module.goSilentAfter(intValue(p, "silent-after", 0, 1000000));

    // The module thread inherits this mask, so the signals reach sigwait() below and nothing else.
    // SIGHUP: the terminal went away; SIGPIPE: the output did.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&stopSignals, s);
    // Blocking has to happen before module.start creates its thread. A thread started earlier
    // would keep these signals unblocked, and SIGINT there would end the process without
    // module.stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QString error;
    // A failed start reports the module's own reason and exits with 1.
    if (!module.start(&error)) {
        std::fprintf(stderr, "trm4821-sim: %s\n", qPrintable(error));
        return 1;
    }
    // The reported line comes from the running module and is printed through the module's own
    // tables, indexed by the codes it holds.
    const LineConfig line = module.activeLine();
    // The device path is named only when a pty exists.
    const QString where = o.pty ? QStringLiteral(" on %1").arg(module.devicePath()) : QString();
    std::printf("trm4821-sim: station %d, %d baud, parity %s, stop bits %s%s%s\n", line.station,
                moduleBaudRates().at(line.baudCode).rate, qPrintable(parityItems().at(line.parityCode)),
                qPrintable(stopBitItems().at(line.stopCode)), qPrintable(where),
                o.linkPath.isEmpty() ? "" : qPrintable(QStringLiteral(" (link %1)").arg(o.linkPath)));
    // A line each, for a test or a script to read the port it got.
    for (const QString& url : {module.tcpUrl(), module.rtuTcpUrl()}) {
        // An empty URL means that kind of listener is not running, and nothing is printed for it.
        if (!url.isEmpty())
            std::printf("trm4821-sim: listening on %s\n", qPrintable(url));
    }
    // With SIGPIPE blocked, a flush with no reader fails with EPIPE instead of killing the
    // program, and the signal sent to this thread makes sigwait return at once. The flush also
    // pushes the lines out now, since stdout to a pipe is fully buffered.
    endIfReaderGone(std::fflush(stdout), pthread_self());

    int signal = 0;
    // Blocks until any of the four signals arrives; which one arrived is not used, since each ends
    // the module the same way.
    sigwait(&stopSignals, &signal);
    module.stop();
    return 0;
}
