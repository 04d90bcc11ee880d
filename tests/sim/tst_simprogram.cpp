// SPDX-License-Identifier: GPL-3.0-or-later
// The trm4821-sim program against independent Modbus masters: Debian's mbpoll, and pymodbus's client
// over TCP.

#include "framecodec.h"
#include "ptyend.h"
#include "tcpclient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawn is handed this process's environment, so the spawned program sees the same PATH and
// locale as a QProcess child would.
extern char** environ;

class TestSimProgram : public QObject {
    Q_OBJECT

private:
    // The temporary directory holds the program's link, which is named trm0 in every case, so
    // cases do not share paths with other test runs.
    QTemporaryDir dir;
    QProcess sim;
    QString link;
    pid_t spawned = -1; // a program started without QProcess, for control over its output
    // This stays empty until spawnedEnded has reaped the child, and spawnSim clears it for each
    // new start. After a successful waitpid the pid can no longer be waited for, so the status has
    // to be kept here.
    std::optional<int> spawnedStatus;

    // Starts the program as a shell would, with output `fd` on `pipeWriteEnd` and the other output on /dev/null.
    bool spawnSim(const QStringList& args, int fd, int pipeWriteEnd)
    {
        link = dir.filePath("trm0");
        QList<QByteArray> words{QByteArrayLiteral(TRM_SIM_PROGRAM), "--link", link.toLocal8Bit()};
        for (const QString& a : args)
            words << a.toLocal8Bit();
        // The argv pointers point into words, which stays alive until posix_spawn has returned.
        std::vector<char*> argv;
        for (QByteArray& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe's write end becomes the chosen output. The other output is opened on /dev/null,
        // so a full unread pipe can never block the program.
        posix_spawn_file_actions_adddup2(&actions, pipeWriteEnd, fd);
        posix_spawn_file_actions_addopen(&actions, fd == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO, "/dev/null",
                                         O_WRONLY, 0);
        // An ignored or blocked SIGPIPE in this process would survive the exec; a shell's child has neither.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Clearing the mask and restoring SIGPIPE to its default make a write to a pipe without a
        // reader behave as it would in a shell-started program.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &pipe);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&spawned, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        spawnedStatus.reset();
        // On failure, spawned is set back to -1, so cleanup neither kills nor waits for a pid that
        // was never started.
        if (rc != 0)
            spawned = -1;
        return rc == 0;
    }

    // True once the spawned program has ended, with its wait status in spawnedStatus; repeatable,
    // as QTRY_* asks again.
    bool spawnedEnded()
    {
        int status = 0;
        // With WNOHANG, waitpid returns the pid only once the child has ended. Until then it
        // returns 0, and the call reports false.
        if (!spawnedStatus && ::waitpid(spawned, &status, WNOHANG) == spawned)
            spawnedStatus = status;
        return spawnedStatus.has_value();
    }

    // Whatever arrives on fd until a whole line is in or the time is up.
    static QByteArray readLine(int fd, int timeoutMs = 5000)
    {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (!got.contains('\n') && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            char chunk[256];
            // The 50 ms poll slices let the deadline be checked. The result can hold a partial
            // line on timeout, or more than one line.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            // End of file, once every writer has closed, or a read error stops the loop with
            // whatever has come in so far.
            if (n <= 0)
                break;
            got.append(chunk, n);
        }
        return got;
    }

    bool startSim(const QStringList& args)
    {
        // The link only appears once the program is serving its pty. Waiting for it up to 10 s
        // keeps mbpoll from opening a path that is not there yet.
        link = dir.filePath("trm0");
        // stderr goes straight to the test's own stderr, so the program's diagnostics show in the
        // test log.
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(TRM_SIM_PROGRAM), QStringList{"--link", link} + args);
        if (!sim.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!QFileInfo(link).isSymLink() && !deadline.hasExpired())
            QThread::msleep(10);
        return QFileInfo(link).isSymLink();
    }

    // mbpoll with 0-based register numbers, one poll, 0.5 s time-out; returns its whole output.
    // Values to write follow the device on mbpoll's command line.
    QString mbpoll(const QStringList& args, int* exitCode = nullptr, const QStringList& writeValues = {})
    {
        const QString program = QStandardPaths::findExecutable("mbpoll");
        if (program.isEmpty())
            return "mbpoll is not installed (scripts/setup.sh installs it)";
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The device comes after the options and before any values to write, which turns the call
        // into a write.
        p.start(program, QStringList{"-m", "rtu", "-0", "-1", "-o", "0.5"} + args + QStringList{link} + writeValues);
        // After 20 s the process is killed. exitCode then reports what the killed process left,
        // which is not a successful run.
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromLocal8Bit(p.readAll());
    }

    QString tcpUrl;
    QString rtuTcpUrl;

    // The program serving Modbus TCP and RTU over TCP on loopback ports of its choice, and no pty; true
    // once it has printed both addresses.
    bool startSimOnTcp(const QStringList& args)
    {
        // Clearing both URLs first means addresses from an earlier case cannot satisfy this one's
        // wait.
        tcpUrl.clear();
        rtuTcpUrl.clear();
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system choose free ports. That is why the real addresses have to be read
        // back from the program's output.
        sim.start(QStringLiteral(TRM_SIM_PROGRAM), QStringList{"--tcp", "127.0.0.1:0", "--rtu-tcp", "127.0.0.1:0"} + args);
        if (!sim.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral(R"(^trm4821-sim: listening on ((rtu\+)?tcp://\S+)$)"));
        const QDeadlineTimer deadline(10000);
        while ((tcpUrl.isEmpty() || rtuTcpUrl.isEmpty()) && !deadline.hasExpired()) {
            // The wait is never shorter than 1 ms. If no line arrives in the remaining time, or
            // the program ends, the loop stops and the check below fails.
            if (!sim.canReadLine() && !sim.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                break;
            while (sim.canReadLine()) {
                const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(sim.readLine()).trimmed());
                if (m.hasMatch())
                    (m.captured(2).isEmpty() ? tcpUrl : rtuTcpUrl) = m.captured(1);
            }
        }
        return !tcpUrl.isEmpty() && !rtuTcpUrl.isEmpty();
    }

    // mbpoll over Modbus TCP to the program, 0-based registers, one poll, 0.5 s time-out.
    QString mbpollTcp(const QStringList& args, int* exitCode = nullptr, const QStringList& writeValues = {})
    {
        const QString program = QStandardPaths::findExecutable("mbpoll");
        if (program.isEmpty())
            return "mbpoll is not installed (scripts/setup.sh installs it)";
        const QUrl url(tcpUrl);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // mbpoll takes the port as an option and the host as its device argument, both read from
        // the printed URL.
        p.start(program, QStringList{"-m", "tcp", "-p", QString::number(url.port()), "-0", "-1", "-o", "0.5"} + args
                             + QStringList{url.host()} + writeValues);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
        }
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromLocal8Bit(p.readAll());
    }

    // pymodbus's client over `framing` (socket: Modbus TCP, rtu: RTU over TCP) to the program, one line
    // of output for each operation of tests/sim/pymodbus_client.py.
    QStringList pymodbus(const QString& framing, int unit, const QStringList& operations)
    {
        // Debian's interpreter, where python3-pymodbus is, even when another python3 comes first on PATH.
        QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
        if (python.isEmpty())
            python = QStandardPaths::findExecutable("python3");
        // "rtu" framing uses the RTU-over-TCP port. Any other framing uses the Modbus TCP port.
        const QUrl url(framing == "rtu" ? rtuTcpUrl : tcpUrl);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(python, QStringList{TRM_PYMODBUS_CLIENT, framing, QString::number(url.port()), QString::number(unit)}
                            + operations);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
        // SkipEmptyParts drops the empty piece after the final newline, so the list has one entry
        // per printed line.
        return QString::fromLocal8Bit(p.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // mbpoll prints each register as "[n]: value". Only the values are collected, in order, so a
    // poll that printed no register lines gives an empty list.
    static QList<int> registerValues(const QString& output)
    {
        QList<int> values;
        static const QRegularExpression line(QStringLiteral(R"(\[(\d+)\]:\s+(\d+))"));
        for (auto it = line.globalMatch(output); it.hasNext();)
            values << it.next().captured(2).toInt();
        return values;
    }

private slots:
    void cleanup();
    void answers_data();
    void answers();
    void faultOptionsSpoilOneReply_data();
    void faultOptionsSpoilOneReply();
    void liveTemperatures();
    void writeAndReadBackK();
    void stopSignalRemovesTheLink_data();
    void stopSignalRemovesTheLink();
    void outputWithoutReaderRemovesTheLink_data();
    void outputWithoutReaderRemovesTheLink();
    void helpNamesEveryOption();

    void mbpollOverModbusTcp_data();
    void mbpollOverModbusTcp();
    void writesAgreeAcrossMasters();
    void pymodbusOverBothFramings_data();
    void pymodbusOverBothFramings();
    void faultsSeenOverTcp_data();
    void faultsSeenOverTcp();
    void secondClientIsRefused();
    void echoAndLatencyAtTheByteLevel_data();
    void echoAndLatencyAtTheByteLevel();
    void refusesBadLines_data();
    void refusesBadLines();
};

// A program still running from spawnSim is killed and reaped. The QProcess is asked to terminate
// first, and is killed only if it is still running after 10 s.
void TestSimProgram::cleanup()
{
    if (spawned > 0 && !spawnedEnded()) {
        ::kill(spawned, SIGKILL);
        ::waitpid(spawned, nullptr, 0);
    }
    spawned = -1;
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        if (!sim.waitForFinished(10000)) {
            sim.kill();
            sim.waitForFinished();
        }
    }
    // A link left by a failed case would pass the next case's wait for its own.
    QFile::remove(dir.filePath("trm0"));
}

void TestSimProgram::answers_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("mbpollArgs");
    QTest::addColumn<QStringList>("writeValues");
    QTest::addColumn<QString>("expected"); // a pattern the output must hold
    const QStringList at9600N1{"-b", "9600", "-P", "none"};

    // With -0, mbpoll's register 33 is address 0x21. Reading it with --identity 3000 must show
    // 3000.
    QTest::newRow("identity") << QStringList{"--identity", "3000"} << at9600N1 + QStringList{"-r", "33"} << QStringList{} << R"(\[33\]:\s+3000\b)";
    QTest::newRow("unmapped register 0x0000") << QStringList{} << at9600N1 + QStringList{"-r", "0"} << QStringList{} << "Illegal data address";
    QTest::newRow("write to a live temperature")
        << QStringList{} << at9600N1 + QStringList{"-r", "40"} << QStringList{"5"} << "Illegal data address";
    // Writing 2 to register 220 must be refused with an illegal data value.
    QTest::newRow("input type code 2")
        << QStringList{} << at9600N1 + QStringList{"-r", "220"} << QStringList{"2"} << "Illegal data value";
    // A master at the wrong speed, or with the wrong parity, gets no valid reply and times out.
    QTest::newRow("wrong baud rate 19200") << QStringList{} << QStringList{"-b", "19200", "-P", "none", "-r", "33"} << QStringList{} << "timed out";
    QTest::newRow("odd parity against a NONE module")
        << QStringList{} << QStringList{"-b", "9600", "-P", "odd", "-r", "33"} << QStringList{} << "timed out";
    QTest::newRow("module at 19200 odd 2 stop bits")
        << QStringList{"--baud", "19200", "--parity", "odd", "--stop", "2"}
        << QStringList{"-b", "19200", "-P", "odd", "-s", "2", "-r", "33"} << QStringList{} << R"(\[33\]:\s+12345\b)";
    // A module at station 5 ignores requests for station 1. Its register 30 reads back 5.
    QTest::newRow("station 5 ignores station 1") << QStringList{"--station", "5"} << at9600N1 + QStringList{"-r", "33"} << QStringList{} << "timed out";
    QTest::newRow("station 5") << QStringList{"--station", "5"} << at9600N1 + QStringList{"-a", "5", "-r", "30"} << QStringList{} << R"(\[30\]:\s+5\b)";
}

void TestSimProgram::answers()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, mbpollArgs);
    QFETCH(QStringList, writeValues);
    QFETCH(QString, expected);
    QVERIFY(startSim(simArgs));
    const QString output = mbpoll(mbpollArgs, nullptr, writeValues);
    QVERIFY2(output.contains(QRegularExpression(expected)), qPrintable(output));
}

void TestSimProgram::faultOptionsSpoilOneReply_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::newRow("drop") << QStringList{"--drop-replies", "1"};
    QTest::newRow("corrupt CRC") << QStringList{"--corrupt-crc", "1"};
    QTest::newRow("exception") << QStringList{"--exception", "6", "--exception-count", "1"};
    QTest::newRow("other station") << QStringList{"--reply-station", "9", "--reply-station-count", "1"};
    QTest::newRow("noise") << QStringList{"--noise", "FF 00 55", "--noise-count", "1"};
}

void TestSimProgram::faultOptionsSpoilOneReply()
{
    QFETCH(QStringList, simArgs);
    QVERIFY(startSim(simArgs));
    const QStringList read{"-b", "9600", "-P", "none", "-r", "33"};
    int exitCode = 0;
    QString output = mbpoll(read, &exitCode);
    // The first poll must fail and show no value. The second must return 12345, so each option
    // with a count of 1 spoils exactly one reply.
    QVERIFY2(exitCode != 0 && registerValues(output).isEmpty(), qPrintable(output));
    output = mbpoll(read, &exitCode);
    QCOMPARE(registerValues(output), QList<int>{12345});
}

void TestSimProgram::liveTemperatures()
{
    QVERIFY(startSim({"--sensor-open", "3"}));
    int exitCode = -1;
    const QString output = mbpoll({"-b", "9600", "-P", "none", "-r", "40", "-c", "10"}, &exitCode);
    QCOMPARE(exitCode, 0);
    const QList<int> values = registerValues(output);
    QCOMPARE(values.size(), 10);
    for (int i = 0; i < 10; ++i) {
        // mbpoll prints registers unsigned, so each value is read back as a signed 16-bit number.
        // For example, 63488 becomes -2048.
        const qint16 v = qint16(values[i]);
        // --sensor-open 3 makes CH3, at index 2, read -2048. Every other channel must fall inside
        // a plausible temperature range.
        if (i == 2)
            QCOMPARE(v, qint16(-2048));
        else
            QVERIFY2(v > -500 && v < 15000, qPrintable(QString("CH%1 %2").arg(i + 1).arg(v)));
    }
}

void TestSimProgram::writeAndReadBackK()
{
    QVERIFY(startSim({}));
    int exitCode = -1;
    // After writing 4321 to register 1549, that register reads 4321 while register 1548 keeps
    // 1000. This shows the write touched one register only.
    QString output = mbpoll({"-b", "9600", "-P", "none", "-r", "1549"}, &exitCode, {"4321"});
    QVERIFY2(exitCode == 0 && output.contains("Written 1 references"), qPrintable(output));
    output = mbpoll({"-b", "9600", "-P", "none", "-r", "1549"}, &exitCode);
    QCOMPARE(registerValues(output), QList<int>{4321});
    output = mbpoll({"-b", "9600", "-P", "none", "-r", "1548"}, &exitCode);
    QCOMPARE(registerValues(output), QList<int>{1000});
}

void TestSimProgram::stopSignalRemovesTheLink_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
    QTest::newRow("SIGPIPE sent from outside") << int(SIGPIPE);
}

void TestSimProgram::stopSignalRemovesTheLink()
{
    QFETCH(int, signal);
    QVERIFY(startSim({}));
    // For each stop signal, the program must exit normally with code 0 and remove its link.
    QCOMPARE(::kill(pid_t(sim.processId()), signal), 0);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimProgram::outputWithoutReaderRemovesTheLink_data()
{
    QTest::addColumn<int>("outputFd");
    QTest::addColumn<bool>("readerLeavesAfterFirstLine");
    // The log is written on the module's thread, where the SIGPIPE of the failed write stays.
    QTest::newRow("stderr log, reader leaves after the first line") << STDERR_FILENO << true;
    QTest::newRow("stdout banner, reader gone before it") << STDOUT_FILENO << false;
}

void TestSimProgram::outputWithoutReaderRemovesTheLink()
{
    QFETCH(int, outputFd);
    QFETCH(bool, readerLeavesAfterFirstLine);
    int ends[2];
    // With O_CLOEXEC, the spawned program gets only the write end, as its dup2'd output. Closing
    // the test's read end therefore leaves the pipe with no reader at all.
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    int reader = ends[0];
    // closeReader can be called more than once. The scope guard closes the reader on any early
    // return from a failed check.
    const auto closeReader = [&reader] {
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    };
    const auto closeOnReturn = qScopeGuard(closeReader);
    // In this row the reader is gone before the spawn, so the program's first output meets a pipe
    // with no reader.
    if (!readerLeavesAfterFirstLine)
        closeReader();
    const bool started = spawnSim({"--verbose"}, outputFd, ends[1]);
    ::close(ends[1]);
    QVERIFY(started);

    // Held open to the end: the module drops a frame whose line hangs up before it is complete.
    PtyEnd master;
    if (readerLeavesAfterFirstLine) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), 10000);
        QVERIFY(master.open(link));
        // This request reads one register at address 0x21 from station 1. The reply carries
        // 0x3039, which is 12345.
        const QByteArray readIdentity = QByteArray::fromHex("010300210001");
        QCOMPARE(master.exchange(readIdentity, 7), withCRC(QByteArray::fromHex("0103023039")));
        // The request was logged before the reply went out.
        const QByteArray log = readLine(reader);
        closeReader();
        QVERIFY2(log.contains("received"), log.constData());
        // Its log line now has nowhere to go.
        QVERIFY(master.send(readIdentity));
    }

    // QTRY polls spawnedEnded until it is true. The cached status then tells a clean exit from a
    // death by signal.
    QTRY_VERIFY_WITH_TIMEOUT(spawnedEnded(), 10000);
    const int status = *spawnedStatus;
    // If the program died by a signal, the failure message names that signal.
    QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimProgram::helpNamesEveryOption()
{
    QProcess p;
    p.start(QStringLiteral(TRM_SIM_PROGRAM), {"--help"});
    QVERIFY(p.waitForFinished(10000));
    const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The --help output must name every option.
    for (const char* option : {"--link", "--station", "--baud", "--parity", "--stop", "--identity", "--turnaround",
                               "--strict-broadcast", "--sensor-open", "--drop-replies", "--corrupt-crc", "--exception",
                               "--reply-station", "--noise", "--split", "--delay", "--silent-after", "--verbose",
                               "--tcp", "--rtu-tcp", "--adapter-latency", "--echo"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestSimProgram::mbpollOverModbusTcp_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("mbpollArgs");
    QTest::addColumn<QStringList>("writeValues");
    QTest::addColumn<QString>("expected"); // a pattern the output must hold

    // Over Modbus TCP no line settings are passed, since mbpollTcp supplies only the mode, port
    // and host.
    QTest::newRow("identity") << QStringList{"--identity", "3000"} << QStringList{"-r", "33"} << QStringList{} << R"(\[33\]:\s+3000\b)";
    QTest::newRow("ten temperatures with CH3 open")
        << QStringList{"--sensor-open", "3"} << QStringList{"-r", "40", "-c", "10"} << QStringList{}
        << R"(\[42\]:\s+63488\b)"; // -2048, as mbpoll shows a register
    QTest::newRow("unmapped register 0x0000") << QStringList{} << QStringList{"-r", "0"} << QStringList{} << "Illegal data address";
    QTest::newRow("write to a live temperature") << QStringList{} << QStringList{"-r", "40"} << QStringList{"5"} << "Illegal data address";
    QTest::newRow("input type code 2") << QStringList{} << QStringList{"-r", "220"} << QStringList{"2"} << "Illegal data value";
    QTest::newRow("unit 5") << QStringList{"--station", "5"} << QStringList{"-a", "5", "-r", "30"} << QStringList{} << R"(\[30\]:\s+5\b)";
    // Unit 1 sent to a module at station 5 gets no answer, just as it does on the serial line.
    QTest::newRow("unit 1 is not the module at station 5")
        << QStringList{"--station", "5"} << QStringList{"-r", "33"} << QStringList{} << "timed out";
    // Line settings given to the program do not affect a master on TCP.
    QTest::newRow("the line format is the gateway's business")
        << QStringList{"--baud", "19200", "--parity", "odd", "--stop", "2"} << QStringList{"-r", "33"} << QStringList{}
        << R"(\[33\]:\s+12345\b)";
}

void TestSimProgram::mbpollOverModbusTcp()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, mbpollArgs);
    QFETCH(QStringList, writeValues);
    QFETCH(QString, expected);
    QVERIFY(startSimOnTcp(simArgs));
    const QString output = mbpollTcp(mbpollArgs, nullptr, writeValues);
    QVERIFY2(output.contains(QRegularExpression(expected)), qPrintable(output));
}

void TestSimProgram::writesAgreeAcrossMasters()
{
    QVERIFY(startSimOnTcp({}));
    int exitCode = -1;
    // mbpoll writes one register with function 06 and the ten rates with 16; pymodbus reads them back.
    QString output = mbpollTcp({"-r", "1549"}, &exitCode, {"4321"});
    QVERIFY2(exitCode == 0 && output.contains("Written 1 references"), qPrintable(output));
    // Ten values are written from register 600. pymodbus then reads hex addresses 0x060C (1548)
    // and 0x0258 (600), which are the same registers mbpoll used.
    output = mbpollTcp({"-r", "600"}, &exitCode, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
    QVERIFY2(exitCode == 0 && output.contains("Written 10 references"), qPrintable(output));
    QCOMPARE(pymodbus("socket", 1, {"read:0x060C:2", "read:0x0258:10"}),
             (QStringList{"ok 1000 4321", "ok 1 2 3 4 5 6 7 8 9 10"}));

    // pymodbus writes over RTU over TCP; mbpoll reads over Modbus TCP.
    QCOMPARE(pymodbus("rtu", 1, {"write-many:0x0604:11,12,13,14,15,16,17,18,19,20", "write:0x0261:15"}),
             (QStringList{"ok", "ok"}));
    QCOMPARE(registerValues(mbpollTcp({"-r", "1540", "-c", "10"})), (QList<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    QCOMPARE(registerValues(mbpollTcp({"-r", "609"})), QList<int>{15});
}

void TestSimProgram::pymodbusOverBothFramings_data()
{
    QTest::addColumn<QString>("framing");
    QTest::newRow("Modbus TCP") << "socket";
    QTest::newRow("RTU over TCP") << "rtu";
}

void TestSimProgram::pymodbusOverBothFramings()
{
    QFETCH(QString, framing);
    QVERIFY(startSimOnTcp({"--identity", "777"}));
    // 0x060D is the tenth register after 0x0604, so the later single write replaces the last of
    // the ten. Address 0x0000 is unmapped and gives exception 2. Writing 2 to 0x00DC (220) gives
    // exception 3. Registers 0x001E and 0x001F read 1 and 5.
    const QStringList operations{"read:0x0021:1", "write-many:0x0604:11,12,13,14,15,16,17,18,19,20", "write:0x060D:4321",
                                 "read:0x0604:10", "read:0x0000:1", "write:0x00DC:2", "read:0x001E:2"};
    const QStringList expected{"ok 777", "ok", "ok", "ok 11 12 13 14 15 16 17 18 19 4321", "exception 2", "exception 3", "ok 1 5"};
    QCOMPARE(pymodbus(framing, 1, operations), expected);
}

void TestSimProgram::faultsSeenOverTcp_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("spoiled"); // a pattern the first answer's output holds

    QTest::newRow("mbpoll: dropped") << "mbpoll" << QStringList{"--drop-replies", "1"} << "timed out";
    // With a spoiled CRC, the TCP side reports exception 0x0B, which mbpoll prints as the target
    // failing to respond and pymodbus prints as exception 11.
    QTest::newRow("mbpoll: spoiled CRC, the gateway's 0B")
        << "mbpoll" << QStringList{"--corrupt-crc", "1"} << "Target device failed to respond";
    QTest::newRow("mbpoll: exception 06") << "mbpoll" << QStringList{"--exception", "6", "--exception-count", "1"} << "busy";
    QTest::newRow("mbpoll: noise before the reply")
        << "mbpoll" << QStringList{"--noise", "FF 00 55", "--noise-count", "1"} << "Invalid data";
    QTest::newRow("pymodbus: dropped") << "pymodbus" << QStringList{"--drop-replies", "1"} << "^error";
    QTest::newRow("pymodbus: spoiled CRC, the gateway's 0B") << "pymodbus" << QStringList{"--corrupt-crc", "1"} << "^exception 11$";
    QTest::newRow("pymodbus: answer from unit 9")
        << "pymodbus" << QStringList{"--reply-station", "9", "--reply-station-count", "1"} << "^error";
    // Exception 10 set on the program reaches the TCP master unchanged.
    QTest::newRow("pymodbus: exception 0A, gateway path unavailable")
        << "pymodbus" << QStringList{"--exception", "10", "--exception-count", "1"} << "^exception 10$";
}

void TestSimProgram::faultsSeenOverTcp()
{
    QFETCH(QString, peer);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, spoiled);
    QVERIFY(startSimOnTcp(simArgs));
    QStringList outputs;
    // Each peer asks twice. Only the first answer may be spoiled, and the second must carry 12345.
    if (peer == "mbpoll") {
        outputs << mbpollTcp({"-r", "33"}) << mbpollTcp({"-r", "33"});
        QVERIFY2(registerValues(outputs[0]).isEmpty(), qPrintable(outputs[0]));
        QCOMPARE(registerValues(outputs[1]), QList<int>{12345});
    } else {
        outputs = pymodbus("socket", 1, {"read:0x0021:1", "read:0x0021:1"});
        QCOMPARE(outputs.value(1), QStringLiteral("ok 12345"));
    }
    // The pattern is matched against the first output only, so "^" anchors to its start.
    QVERIFY2(outputs[0].contains(QRegularExpression(spoiled)), qPrintable(outputs[0]));
}

void TestSimProgram::secondClientIsRefused()
{
    QVERIFY(startSimOnTcp({}));
    TcpClient first;
    QVERIFY(first.connectTo(tcpUrl));
    // This is a Modbus TCP request: transaction 1, protocol 0, length 6, unit 1, function 3,
    // address 0x21, count 1. The expected reply is 11 bytes, with length 5 and the value 0x3039.
    const QByteArray read = QByteArray::fromHex("0001 0000 0006 01 03 0021 0001");
    QCOMPARE(first.exchange(read, 11), QByteArray::fromHex("0001 0000 0005 01 03 02 3039"));

    int exitCode = 0;
    // While the first connection is open, both mbpoll and pymodbus must fail. The first client
    // must still be served.
    const QString refused = mbpollTcp({"-r", "33"}, &exitCode);
    QVERIFY2(exitCode != 0 && registerValues(refused).isEmpty(), qPrintable(refused));
    QVERIFY(pymodbus("socket", 1, {"read:0x0021:1"}).value(0).startsWith("error"));
    QCOMPARE(first.exchange(read, 11), QByteArray::fromHex("0001 0000 0005 01 03 02 3039"));

    first.close();
    // QTRY retries, because the program may need a moment to notice the close before it accepts a
    // new client.
    QTRY_COMPARE(registerValues(mbpollTcp({"-r", "33"})), QList<int>{12345});
}

void TestSimProgram::echoAndLatencyAtTheByteLevel_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("oneGo"); // echo and reply handed over together

    QTest::newRow("echo") << QStringList{"--echo"} << false;
    QTest::newRow("echo behind an adapter with a 16 ms latency timer") << QStringList{"--echo", "--adapter-latency", "16"} << true;
}

void TestSimProgram::echoAndLatencyAtTheByteLevel()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, oneGo);
    QVERIFY(startSimOnTcp(simArgs));
    TcpClient master;
    QVERIFY(master.connectTo(rtuTcpUrl));
    const QByteArray request = withCRC(QByteArray::fromHex("010300210001"));
    const QByteArray reply = withCRC(QByteArray::fromHex("0103023039"));
    QVERIFY(master.write(request));
    // The echo of the request comes before the reply, so the expected length is both frames
    // together.
    const QList<QByteArray> pieces = master.pieces(int(request.size() + reply.size()));
    QByteArray got;
    for (const QByteArray& piece : pieces)
        got += piece;
    QCOMPARE(got.toHex(' '), (request + reply).toHex(' '));
    // The order is the line's; the grouping is the adapter's, whatever the reader's pace.
    if (oneGo)
        QCOMPARE(pieces.size(), 1);
    // The next exchange is not disturbed by the echo of the last.
    QCOMPARE(master.exchange(request, int(request.size() + reply.size())).toHex(' '), (request + reply).toHex(' '));
}

void TestSimProgram::refusesBadLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // A malformed HOST:PORT or latency value ends the program with code 2. An address that cannot
    // be resolved ends it with code 1. Either way, stderr must name the failing option or host.
    QTest::newRow("--tcp without a port") << QStringList{"--tcp", "127.0.0.1"} << 2 << "--tcp: HOST:PORT";
    QTest::newRow("--rtu-tcp with port 70000") << QStringList{"--rtu-tcp", "127.0.0.1:70000"} << 2 << "--rtu-tcp: HOST:PORT";
    QTest::newRow("--adapter-latency 300") << QStringList{"--adapter-latency", "300"} << 2 << "--adapter-latency";
    QTest::newRow("a name that does not resolve") << QStringList{"--tcp", "nonexistent.invalid:0"} << 1 << "nonexistent.invalid";
}

void TestSimProgram::refusesBadLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess p;
    p.start(QStringLiteral(TRM_SIM_PROGRAM), args);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), exitCode);
    const QString error = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(error.contains(message), qPrintable(error));
}

// No GUI is needed. A core application provides the event loop that QProcess waits on.
QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_simprogram.moc"
