// SPDX-License-Identifier: GPL-3.0-or-later
// The serial layer's remote lines: port numbers that stand for a TCP connection, against listeners
// in the test and against the virtual module's own TCP servers. Loopback addresses only.

#include "baudtable.h"
#include "framecodec.h"
#include "mbap.h"
#include "qtseriallib.h"
#include "settingsstore.h"
#include "sioresulttext.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Tests the serial layer's remote lines, where a port number stands for a TCP connection instead
// of a device. Each test starts from an empty port table, assigns a URL to a number through
// openTo, and opens that number. The far end is played by a QTcpServer, by a raw listener whose
// queue is full, or by the virtual module process. watch installs a read-notify callback that
// drains the port into a Received record, so tests can wait on the bytes, the nudge count and the
// last read result. m_lib and the settings store file live in a temporary directory and are torn
// down in cleanup. Declaring LineTransport as a metatype lets it be carried in QTest data columns.
Q_DECLARE_METATYPE(LineTransport)

namespace {
// The number the tests assign their URLs to unless they name another; openTo defaults to it.
constexpr int kRemotePort = 20;
// Station 1, holding register 0x21: the virtual module's serial number, 12345.
const QByteArray kRequest = withCRC(QByteArray::fromHex("010300210001"));
// The reply the virtual module gives to kRequest, with its CRC appended by withCRC; the tests' own
// listeners send it back in the same form.
const QByteArray kReply = withCRC(QByteArray::fromHex("0103023039"));

// Up to n bytes from the far end, waiting at most timeoutMs in all.
QByteArray readFrom(QTcpSocket& socket, int n, int timeoutMs = 10000)
{
    // Filled across several reads; it can come back shorter than n if the deadline passes or the
    // peer goes quiet, and callers compare it with what they expect.
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    // Waits only when nothing is buffered. The remaining time is clamped to at least 1 ms so the
    // wait is never zero once the deadline is about to pass.
    while (got.size() < n && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0
            && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        // Asks only for the bytes still missing, so anything past n stays in the socket for a
        // later call.
        got += socket.read(n - got.size());
    }
    return got;
}

bool writeTo(QTcpSocket& socket, const QByteArray& bytes)
{
    // QTcpSocket queues the whole array in its own buffer; a shorter count means the socket
    // refused it.
    if (socket.write(bytes) != bytes.size())
        return false;
    const QDeadlineTimer deadline(10000);
    // With no event loop running, the buffer only drains through waitForBytesWritten, so this
    // loops until the buffer is empty or 10 seconds pass.
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
        socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    // True only when every queued byte has left the socket's buffer.
    return socket.bytesToWrite() == 0;
}

// A loopback port nobody listens on: bound once, so that it was free, then let go.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free loopback port.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    // The server is destroyed on return, so nothing listens on the port by the time the caller
    // connects. A result of 0 means listen failed, and openFailures treats that as a failed check.
    return server.serverPort();
}

// A listener whose queue of accepted connections is full, so the system drops every further
// connection request unanswered: a connect to it waits for an answer that never comes.
class FullBacklog {
public:
    FullBacklog()
    {
        // Raw sockets are used because the listen backlog and non-blocking connects need direct
        // control.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Any failed step returns early, leaving m_port at 0 and m_full false, so isFull is false
        // and the test skips.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The address was zero-initialised, so bind used port 0; getsockname wrote back the port
        // the system chose.
        m_port = ntohs(address.sin_port);
        // Fill the queue until a connection stays unanswered; the system decides how many fit.
        for (int attempt = 0; attempt < 16 && !m_full; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // If no socket can be made, the constructor stops with m_full still false.
            if (fd < 0)
                return;
            // Kept open until destruction, so each connection keeps its place in the listener's
            // queue.
            m_clients.append(fd);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            pollfd p{fd, POLLOUT, 0};
            // A connect the queue accepts completes and makes the socket writable. A dropped
            // request leaves it pending, poll times out after 500 ms and returns 0, and the queue
            // counts as full.
            m_full = ::poll(&p, 1, 500) == 0;
        }
    }
    ~FullBacklog()
    {
        // Clients are closed before the listener, releasing every queued connection.
        for (int fd : std::as_const(m_clients))
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // The object owns raw descriptors that its destructor closes; a copy would close them a second
    // time.
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    bool isFull() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    // Stays -1 when socket() fails, which the destructor checks before closing.
    int m_listener = -1;
    QList<int> m_clients;
    quint16 m_port = 0;
    bool m_full = false;
};

// What the layer's read nudges found: every byte, and how the last read ended.
struct Received {
    // Times the read-notify callback ran.
    int nudges = 0;
    QByteArray bytes;
    // Result of the last sio_read in the latest nudge: 0 once the port is drained, a negative code
    // such as SIO_LOST once the line has ended.
    int lastRead = 0;
};
}

class TestRemoteLine : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bytesBothWays_data();
    void bytesBothWays();
    void lineControlsLeaveTheStreamAlone();
    void peerEndsTheConnection_data();
    void peerEndsTheConnection();
    void writeThatTimesOutEndsTheConnection();
    void openFailures_data();
    void openFailures();
    void transportOfEachNumber_data();
    void transportOfEachNumber();
    void transportStaysWhileOpen();
    void presentPortsListRemoteLinesWithoutConnecting();
    void virtualModuleAnswers_data();
    void virtualModuleAnswers();
    void virtualModuleTurnsASecondConnectionAway();
    void resultTextsNameTheCause();

private:
    int openTo(const QString& url, int port = kRemotePort);
    void watch(int port, Received* received);
    bool startVirtualModule();

    // Holds the settings store file for one test; created in init and removed in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QtSerialLib> m_lib;
    // The virtual module process, started only by the tests that need it.
    QProcess m_sim;
    // Filled by startVirtualModule from the module's output: its Modbus TCP URL, with
    // m_simRtuTcpUrl as its RTU over TCP URL.
    QString m_simTcpUrl;
    QString m_simRtuTcpUrl;
};

void TestRemoteLine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Points the settings store at the temporary directory, so no test reads or writes the user's
    // store.
    setSettingsStoreFile(m_dir->filePath(QStringLiteral("store.ini")));
    // An empty table has no platform defaults, so only the numbers a test assigns exist.
    m_lib = std::make_unique<QtSerialLib>(PortTable::empty());
}

void TestRemoteLine::cleanup()
{
    // The layer goes first, closing its lines before the module process is stopped and before the
    // store file is unset.
    m_lib.reset();
    // Asked to terminate first, then killed if it has not ended within 10 seconds.
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        if (!m_sim.waitForFinished(10000)) {
            m_sim.kill();
            m_sim.waitForFinished(10000);
        }
    }
    // The store is detached before its directory is removed.
    setSettingsStoreFile(QString());
    m_dir.reset();
}

int TestRemoteLine::openTo(const QString& url, int port)
{
    // Starts from the current table, so earlier assignments survive; setPortTable replaces the
    // whole table. Example: port 20 stays assigned when a test later opens 21.
    PortTable table = m_lib->portTable();
    table.assign(port, url);
    m_lib->setPortTable(table);
    // Returns sio_open's code unchanged: SIO_OK, or the failure the test expects.
    return m_lib->sio_open(port);
}

// Reads everything at each nudge, as the request engine does.
void TestRemoteLine::watch(int port, Received* received)
{
    // The callback holds the Received pointer, so the caller's record must outlive the port's
    // notifications within the test.
    m_lib->sio_setReadNotify(port, [this, port, received] {
        ++received->nudges;
        char chunk[64];
        int n = 0;
        // Drains in 64-byte chunks until sio_read returns 0 (nothing left) or a negative code,
        // which is then stored in lastRead.
        while ((n = m_lib->sio_read(port, chunk, int(sizeof chunk))) > 0)
            received->bytes.append(chunk, n);
        received->lastRead = n;
    });
}

// The program serving Modbus TCP and RTU over TCP on loopback ports of its choice; true once it has
// printed both addresses.
bool TestRemoteLine::startVirtualModule()
{
#ifdef TRM_SIM_PROGRAM
    // Cleared so a URL from an earlier start can never satisfy the check at the end.
    m_simTcpUrl.clear();
    m_simRtuTcpUrl.clear();
    // The module's stderr goes to the test's own stderr; stdout is read line by line for the
    // listening addresses.
    m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 in both addresses lets the module choose free ports and print them.
    m_sim.start(QStringLiteral(TRM_SIM_PROGRAM),
                {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--rtu-tcp"),
                 QStringLiteral("127.0.0.1:0")});
    if (!m_sim.waitForStarted(10000))
        return false;
    // Group 1 captures the whole URL; group 2 captures "rtu+" and is empty for the plain Modbus
    // TCP line.
    static const QRegularExpression listening(QStringLiteral(R"(^trm4821-sim: listening on ((rtu\+)?tcp://\S+)$)"));
    const QDeadlineTimer deadline(10000);
    while ((m_simTcpUrl.isEmpty() || m_simRtuTcpUrl.isEmpty()) && !deadline.hasExpired()) {
        // Waits only when no complete line is buffered, and gives up once the shared 10-second
        // deadline passes.
        if (!m_sim.canReadLine() && !m_sim.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        while (m_sim.canReadLine()) {
            const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(m_sim.readLine()).trimmed());
            // Lines that do not match are skipped. A match with an empty group 2 fills the TCP
            // URL; otherwise it fills the RTU over TCP URL.
            if (m.hasMatch())
                (m.captured(2).isEmpty() ? m_simTcpUrl : m_simRtuTcpUrl) = m.captured(1);
        }
    }
    // True only if both lines arrived before the deadline.
    return !m_simTcpUrl.isEmpty() && !m_simRtuTcpUrl.isEmpty();
#else
    // Without TRM_SIM_PROGRAM there is no module. The tests that use it skip before they get here.
    return false;
#endif
}

void TestRemoteLine::bytesBothWays_data()
{
    QTest::addColumn<QString>("listenOn");
    QTest::addColumn<QString>("url"); // %1: the listener's port
    QTest::addColumn<LineTransport>("transport");

    QTest::newRow("Modbus TCP to 127.0.0.1") << "127.0.0.1" << "tcp://127.0.0.1:%1" << LineTransport::ModbusTcp;
    QTest::newRow("RTU over TCP to 127.0.0.1") << "127.0.0.1" << "rtu+tcp://127.0.0.1:%1" << LineTransport::RtuOverTcp;
    // Where localhost also names ::1, which nobody listens on here, the next address is tried.
    QTest::newRow("Modbus TCP to localhost") << "127.0.0.1" << "tcp://localhost:%1" << LineTransport::ModbusTcp;
    // Listens on the IPv6 loopback; on a machine without one, the test skips at listen.
    QTest::newRow("RTU over TCP to [::1]") << "::1" << "rtu+tcp://[::1]:%1" << LineTransport::RtuOverTcp;
}

void TestRemoteLine::bytesBothWays()
{
    QFETCH(QString, listenOn);
    QFETCH(QString, url);
    QFETCH(LineTransport, transport);

    QTcpServer server;
    // A listen failure skips rather than fails, because it shows the machine's network setup, not
    // the layer.
    if (!server.listen(QHostAddress(listenOn)))
        QSKIP(qPrintable(QStringLiteral("this machine has no loopback at %1: %2").arg(listenOn, server.errorString())));
    // The connection is made during sio_open, so the server has a pending connection to accept
    // right afterwards.
    QCOMPARE(openTo(url.arg(server.serverPort())), int(SIO_OK));
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);

    // Starts as Serial, so a call that left the value alone would fail every row, since each one
    // expects a TCP transport.
    LineTransport reported = LineTransport::Serial;
    QCOMPARE(m_lib->sio_transport(kRemotePort, &reported), int(SIO_OK));
    QVERIFY(reported == transport);

    Received received;
    watch(kRemotePort, &received);
    // On success sio_write returns the byte count.
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(readFrom(*peer, int(kRequest.size())), kRequest);

    // Each piece that arrives nudges the reader on its own.
    QVERIFY(writeTo(*peer, kReply.left(3)));
    // QTRY runs the event loop, which is what delivers the layer's nudges.
    QTRY_COMPARE_WITH_TIMEOUT(received.bytes, kReply.left(3), 10000);
    QVERIFY(writeTo(*peer, kReply.mid(3)));
    QTRY_COMPARE_WITH_TIMEOUT(received.bytes, kReply, 10000);
    // The two pieces are sent after separate waits, so at least two nudges must have run.
    QVERIFY(received.nudges >= 2);
    // 0 means the callback drained the port; it does not mean the line ended.
    QCOMPARE(received.lastRead, 0);

    QCOMPARE(m_lib->sio_close(kRemotePort), int(SIO_OK));
    // Closing the number closes the TCP connection, and the peer sees the disconnect.
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(10000));
    char buf[8];
    // Once closed, the number is no longer open, so reads give SIO_BADPORT.
    QCOMPARE(m_lib->sio_read(kRemotePort, buf, int(sizeof buf)), int(SIO_BADPORT));
}

void TestRemoteLine::lineControlsLeaveTheStreamAlone()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QCOMPARE(openTo(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())), int(SIO_OK));
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    // The rate the engine times its waits by: the operator's choice, as on a serial port.
    QCOMPARE(m_lib->sio_getbaud(kRemotePort), 9600);
    // Rate, parity and stop bits are accepted on a TCP line; only the rate can be observed
    // afterwards.
    QCOMPARE(m_lib->sio_ioctl(kRemotePort, libraryBaudCode(19200), kParityEven | kDataBits8 | kTwoStopBits),
             int(SIO_OK));
    QCOMPARE(m_lib->sio_getbaud(kRemotePort), 19200);
    // Codes the layer does not know are the caller's mistake on any port.
    QCOMPARE(m_lib->sio_ioctl(kRemotePort, 20, kDataBits8), int(SIO_BADPARM));
    // 0x28, the bits the pseudo-terminal test names mark parity, is refused, and the rate stays at
    // 19200.
    QCOMPARE(m_lib->sio_ioctl(kRemotePort, libraryBaudCode(9600), 0x28 | kDataBits8), int(SIO_BADPARM));
    QCOMPARE(m_lib->sio_getbaud(kRemotePort), 19200);
    QCOMPARE(m_lib->sio_flowctrl(kRemotePort, kHardwareFlowControl), int(SIO_OK));
    // Hardware and software flow control together are refused, just as on a device.
    QCOMPARE(m_lib->sio_flowctrl(kRemotePort, kHardwareFlowControl | kSoftwareFlowControl), int(SIO_BADPARM));
    QCOMPARE(m_lib->sio_DTR(kRemotePort, 1), int(SIO_OK));
    QCOMPARE(m_lib->sio_RTS(kRemotePort, 0), int(SIO_OK));
    QCOMPARE(m_lib->sio_SetWriteTimeouts(kRemotePort, 250), int(SIO_OK));
    qint32 writeTimeout = 0;
    QCOMPARE(m_lib->sio_GetWriteTimeouts(kRemotePort, &writeTimeout), int(SIO_OK));
    QCOMPARE(writeTimeout, 250);

    // Preset with values other than the default, so the comparison proves the call overwrote every
    // field with a default AdapterLatency.
    AdapterLatency latency{16, SIO_FAIL, 5};
    QCOMPARE(m_lib->sio_adapterLatency(kRemotePort, &latency), int(SIO_OK));
    QVERIFY(latency == AdapterLatency{});
    // Turning RS-485 delays or RTS toggling on is not supported on a TCP line, while restoring or
    // turning them off succeeds.
    QCOMPARE(m_lib->sio_setRS485(kRemotePort, Rs485Delays{0, 1}), int(SIO_NOTSUPPORTED));
    QCOMPARE(m_lib->sio_restoreRS485(kRemotePort), int(SIO_OK));
    QCOMPARE(m_lib->sio_setRTSToggle(kRemotePort, true), int(SIO_NOTSUPPORTED));
    QCOMPARE(m_lib->sio_setRTSToggle(kRemotePort, false), int(SIO_OK));

    // None of it put a byte on the stream ahead of the first frame.
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(readFrom(*peer, int(kRequest.size())), kRequest);
}

void TestRemoteLine::peerEndsTheConnection_data()
{
    QTest::addColumn<QByteArray>("sentFirst"); // what the peer sends before it goes
    QTest::addColumn<bool>("reset");           // a reset rather than an orderly close
    QTest::addColumn<int>("nudges");           // 0: not counted (the bytes and the end may share one)

    QTest::newRow("closed by the peer") << QByteArray() << false << 1;
    QTest::newRow("reset by the peer") << QByteArray() << true << 1;
    // 0 here because the reply and the end of the connection may arrive in a single nudge.
    QTest::newRow("closed by the peer after a reply") << kReply << false << 0;
}

void TestRemoteLine::peerEndsTheConnection()
{
    QFETCH(QByteArray, sentFirst);
    QFETCH(bool, reset);
    QFETCH(int, nudges);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("rtu+tcp://127.0.0.1:%1").arg(server.serverPort());
    QCOMPARE(openTo(url), int(SIO_OK));
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    Received received;
    watch(kRemotePort, &received);

    if (!sentFirst.isEmpty())
        QVERIFY(writeTo(*peer, sentFirst));
    if (reset) {
        // SO_LINGER on with a zero timeout makes the close send a reset instead of an orderly
        // shutdown.
        const linger now{1, 0};
        QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
        peer->abort();
    } else {
        // An orderly close: the far end reads end-of-stream.
        peer->disconnectFromHost();
    }

    // The bytes sent before the end come first, then the port is lost, as an unplugged adapter is.
    QTRY_COMPARE_WITH_TIMEOUT(received.lastRead, int(SIO_LOST), 10000);
    QCOMPARE(received.bytes, sentFirst);
    char buf[8];
    // After the loss, both read and write keep returning SIO_LOST until the number is closed.
    QCOMPARE(m_lib->sio_read(kRemotePort, buf, int(sizeof buf)), int(SIO_LOST));
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(SIO_LOST));
    if (nudges > 0) {
        // Waits 100 ms so that any extra nudge would show. With nothing sent first, the loss
        // causes exactly one nudge.
        QTest::qWait(100);
        QCOMPARE(received.nudges, nudges);
    }

    // Closed and opened again, the number connects afresh.
    QCOMPARE(m_lib->sio_close(kRemotePort), int(SIO_OK));
    // The table still holds the URL and the server still listens, so sio_open alone reconnects.
    QCOMPARE(m_lib->sio_open(kRemotePort), int(SIO_OK));
    QVERIFY(server.waitForNewConnection(10000));
    peer.reset(server.nextPendingConnection());
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QCOMPARE(readFrom(*peer, int(kRequest.size())), kRequest);
}

void TestRemoteLine::writeThatTimesOutEndsTheConnection()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // A small window, taken over by the accepted connection, fills after a few kilobytes.
    const int window = 4096;
    // Set on the listening socket before the connection is accepted.
    QCOMPARE(::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    QCOMPARE(openTo(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())), int(SIO_OK));
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    Received received;
    watch(kRemotePort, &received);

    // The peer takes nothing, so the system's buffers fill and the write gives up.
    QCOMPARE(m_lib->sio_SetWriteTimeouts(kRemotePort, 200), int(SIO_OK));
    // 16 MiB is far more than the socket buffers can hold, so the write cannot finish within the
    // 200 ms timeout.
    const QByteArray flood(16 * 1024 * 1024, '\x55');
    QCOMPARE(m_lib->sio_write(kRemotePort, flood.constData(), int(flood.size())), int(SIO_WRITETIMEOUT));

    // Half a frame is in the stream: nothing sent later could be told from its missing bytes.
    char buf[8];
    QCOMPARE(m_lib->sio_read(kRemotePort, buf, int(sizeof buf)), int(SIO_LOST));
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(SIO_LOST));
    // The nudge that follows sees the loss as well.
    QTRY_COMPARE_WITH_TIMEOUT(received.lastRead, int(SIO_LOST), 10000);
    // A lost line still closes with SIO_OK.
    QCOMPARE(m_lib->sio_close(kRemotePort), int(SIO_OK));
}

void TestRemoteLine::openFailures_data()
{
    QTest::addColumn<QString>("url");       // %1: the port the case sets up
    QTest::addColumn<QString>("setUp");     // what listens there
    QTest::addColumn<int>("connectTimeoutMs");
    QTest::addColumn<int>("result");

    QTest::newRow("nothing listens") << "tcp://127.0.0.1:%1" << "closed port" << 10000 << int(SIO_REFUSED);
    QTest::newRow("nothing listens, named host") << "rtu+tcp://localhost:%1" << "closed port" << 10000
                                                 << int(SIO_REFUSED);
    // Names under .invalid are reserved and never resolve, so this row does not depend on the
    // network.
    QTest::newRow("name that does not resolve") << "rtu+tcp://nonexistent.invalid:4001" << "" << 10000
                                                << int(SIO_HOSTNOTFOUND);
    // A 300 ms connect timeout keeps this row short, because the connect it makes is never
    // answered.
    QTest::newRow("no answer to connect: backlog full") << "tcp://127.0.0.1:%1" << "full backlog" << 300
                                                        << int(SIO_CONNECTTIMEOUT);
    // Port 0 in a URL does not read, so the open fails before any connection is attempted.
    QTest::newRow("URL that does not read") << "tcp://127.0.0.1:0" << "" << 10000 << int(SIO_BADADDRESS);
}

void TestRemoteLine::openFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, setUp);
    QFETCH(int, connectTimeoutMs);
    QFETCH(int, result);

    std::unique_ptr<FullBacklog> backlog;
    if (setUp == QLatin1String("closed port")) {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        url = url.arg(port);
    } else if (setUp == QLatin1String("full backlog")) {
        backlog = std::make_unique<FullBacklog>();
        // Some systems answer connects beyond a full queue; then no connect hangs, and the row
        // cannot be tested.
        if (!backlog->isFull())
            QSKIP("this system answers connects beyond a full listen queue, so no connect goes unanswered");
        url = url.arg(backlog->port());
    }
    // Set for every row, although only the full-backlog row waits long enough for it to matter.
    m_lib->setConnectTimeout(connectTimeoutMs);

    QCOMPARE(openTo(url), result);
    char buf[8];
    // A failed open leaves the number not open, so read, write and close all give SIO_BADPORT.
    QCOMPARE(m_lib->sio_read(kRemotePort, buf, int(sizeof buf)), int(SIO_BADPORT));
    QCOMPARE(m_lib->sio_write(kRemotePort, kRequest.constData(), int(kRequest.size())), int(SIO_BADPORT));
    QCOMPARE(m_lib->sio_close(kRemotePort), int(SIO_BADPORT));
}

void TestRemoteLine::transportOfEachNumber_data()
{
    QTest::addColumn<QString>("entry"); // empty: unassigned
    QTest::addColumn<int>("result");
    QTest::addColumn<LineTransport>("transport");

    QTest::newRow("device path") << "/dev/serial/by-id/usb-adapter" << int(SIO_OK) << LineTransport::Serial;
    QTest::newRow("Modbus TCP") << "tcp://10.0.0.5" << int(SIO_OK) << LineTransport::ModbusTcp;
    QTest::newRow("RTU over TCP") << "rtu+tcp://gw.plant:4001" << int(SIO_OK) << LineTransport::RtuOverTcp;
    // 70000 is beyond the largest TCP port, 65535, so the entry does not read and the transport
    // stays Serial.
    QTest::newRow("URL that does not read") << "tcp://10.0.0.5:70000" << int(SIO_BADADDRESS) << LineTransport::Serial;
    // An empty entry leaves the number unassigned.
    QTest::newRow("unassigned") << "" << int(SIO_BADPORT) << LineTransport::Serial;
}

// Asked of the table alone: nothing is opened, resolved or connected.
void TestRemoteLine::transportOfEachNumber()
{
    QFETCH(QString, entry);
    QFETCH(int, result);
    QFETCH(LineTransport, transport);

    PortTable table = PortTable::empty();
    table.assign(kRemotePort, entry);
    m_lib->setPortTable(table);
    // Starts as Serial, so a failing row can expect Serial whether or not the call writes the
    // value.
    LineTransport reported = LineTransport::Serial;
    QCOMPARE(m_lib->sio_transport(kRemotePort, &reported), result);
    QVERIFY(reported == transport);
    // Number 0 is never a port.
    QCOMPARE(m_lib->sio_transport(0, &reported), int(SIO_BADPORT));
    // A null output pointer is refused rather than written through.
    QCOMPARE(m_lib->sio_transport(kRemotePort, nullptr), int(SIO_BADPARM));
}

void TestRemoteLine::transportStaysWhileOpen()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QCOMPARE(openTo(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort())), int(SIO_OK));

    // A port already open keeps what it was opened as, whatever the table says meanwhile.
    PortTable table = m_lib->portTable();
    table.assign(kRemotePort, QStringLiteral("rtu+tcp://127.0.0.1:4001"));
    m_lib->setPortTable(table);
    LineTransport reported = LineTransport::Serial;
    QCOMPARE(m_lib->sio_transport(kRemotePort, &reported), int(SIO_OK));
    // Still Modbus TCP, as opened, even though the table now holds an RTU over TCP URL.
    QVERIFY(reported == LineTransport::ModbusTcp);

    QCOMPARE(m_lib->sio_close(kRemotePort), int(SIO_OK));
    // Once the number is closed, the table's new entry answers.
    QCOMPARE(m_lib->sio_transport(kRemotePort, &reported), int(SIO_OK));
    QVERIFY(reported == LineTransport::RtuOverTcp);
}

void TestRemoteLine::presentPortsListRemoteLinesWithoutConnecting()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PortTable table = PortTable::empty();
    table.assign(20, QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    table.assign(21, QStringLiteral("rtu+tcp://nonexistent.invalid:4001"));
    table.assign(22, QStringLiteral("tcp://127.0.0.1:0"));
    // A path that does not exist.
    table.assign(23, m_dir->filePath(QStringLiteral("unplugged")));
    m_lib->setPortTable(table);
    int listings = 0;
    m_lib->setDeviceListing([&] {
        ++listings;
        return QStringList{};
    });

    // Only connecting would tell whether a remote line answers; one whose URL does not read never will.
    QCOMPARE(m_lib->sio_presentPorts(), (QList<int>{20, 21}));
    // The table has no defaults, so the system's device listing is never asked.
    QCOMPARE(listings, 0);
    // Listing the numbers opened no connection to the server.
    QVERIFY(!server.waitForNewConnection(200));
}

void TestRemoteLine::virtualModuleAnswers_data()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // The transaction number 0x1234 given to tcpAduFromRtu comes back at the head of the reply.
    // After the header comes kReply's body without its CRC.
    QTest::newRow("Modbus TCP") << true << trm::tcpAduFromRtu(kRequest, 0x1234)
                                << QByteArray::fromHex("1234 0000 0005 01 03 02 3039");
    QTest::newRow("RTU over TCP") << false << kRequest << kReply;
}

void TestRemoteLine::virtualModuleAnswers()
{
    QFETCH(bool, modbusTcp);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

#ifndef TRM_SIM_PROGRAM
    QSKIP("the virtual module is built on Linux only");
#endif
    QVERIFY(startVirtualModule());
    QCOMPARE(openTo(modbusTcp ? m_simTcpUrl : m_simRtuTcpUrl), int(SIO_OK));
    Received received;
    watch(kRemotePort, &received);

    // The module's line format does not reach a remote line.
    QCOMPARE(m_lib->sio_ioctl(kRemotePort, libraryBaudCode(115200), kParityOdd | kDataBits8), int(SIO_OK));
    // Two exchanges show the connection keeps serving after the first reply; the bytes are cleared
    // before each request.
    for (int exchange = 0; exchange < 2; ++exchange) {
        received.bytes.clear();
        QCOMPARE(m_lib->sio_write(kRemotePort, request.constData(), int(request.size())), int(request.size()));
        QTRY_COMPARE_WITH_TIMEOUT(received.bytes, reply, 10000);
    }
}

void TestRemoteLine::virtualModuleTurnsASecondConnectionAway()
{
#ifndef TRM_SIM_PROGRAM
    QSKIP("the virtual module is built on Linux only");
#endif
    QVERIFY(startVirtualModule());
    // Number 20 holds the module's single connection for the rest of the test.
    QCOMPARE(openTo(m_simRtuTcpUrl, 20), int(SIO_OK));
    Received first;
    watch(20, &first);
    QCOMPARE(m_lib->sio_write(20, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QTRY_COMPARE_WITH_TIMEOUT(first.bytes, kReply, 10000);

    // The system takes the connection before the module turns it away by closing it.
    QCOMPARE(openTo(m_simRtuTcpUrl, 21), int(SIO_OK));
    Received second;
    watch(21, &second);
    // The second number receives no bytes, only the loss.
    QTRY_COMPARE_WITH_TIMEOUT(second.lastRead, int(SIO_LOST), 10000);
    QCOMPARE(second.bytes, QByteArray());

    first.bytes.clear();
    // The first connection still answers after the second was turned away.
    QCOMPARE(m_lib->sio_write(20, kRequest.constData(), int(kRequest.size())), int(kRequest.size()));
    QTRY_COMPARE_WITH_TIMEOUT(first.bytes, kReply, 10000);
}

void TestRemoteLine::resultTextsNameTheCause()
{
    const QString url = QStringLiteral("tcp://10.0.0.5:502");
    QSet<QString> texts;
    // Each connect-failure code must have its own text, distinct from the others and not starting
    // with the unknown-result prefix that sioResultText gives codes it has no words for.
    for (int result : {SIO_BADADDRESS, SIO_HOSTNOTFOUND, SIO_REFUSED, SIO_UNREACHABLE, SIO_CONNECTTIMEOUT}) {
        const QString text = sioResultText(result, url);
        QVERIFY2(!text.startsWith(QStringLiteral("未知错误")), qPrintable(text));
        QVERIFY2(!texts.contains(text), qPrintable(text));
        texts.insert(text);
    }

    // A lost connection is told apart from an unplugged adapter, whose text stays as it was.
    QCOMPARE(sioResultText(SIO_LOST, QStringLiteral("/dev/serial/by-id/usb-adapter")), QStringLiteral("设备已断开"));
    // For the same code, a URL and a device path must get different texts.
    QVERIFY(sioResultText(SIO_LOST, url) != sioResultText(SIO_LOST, QStringLiteral("/dev/serial/by-id/usb-adapter")));
    QVERIFY(sioResultText(SIO_LOST, url).contains(QStringLiteral("连接")));
}

// Runs without a GUI; the core event loop is what QTRY and the read nudges depend on.
QTEST_GUILESS_MAIN(TestRemoteLine)
#include "tst_remoteline.moc"
