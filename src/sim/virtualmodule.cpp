// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtualmodule.h"

#include "codetables.h"
#include "framecodec.h"
#include "linesettings.h"
#include "linetiming.h"
#include "mbap.h"
#include "tcplistener.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace trm {

namespace {

using Clock = std::chrono::steady_clock;

// A fault that applies to the next n replies, or to all of them when n < 0.
struct CountedFault {
    int remaining = 0;
    bool take()
    {
        if (remaining == 0)
            return false;
        if (remaining > 0)
            --remaining;
        return true;
    }
};

// The model only ever holds codes of its lists; anything else would be a fault of the model.
LineFormat formatOf(const LineConfig& line)
{
    return moduleLineFormat(quint16(line.baudCode), quint16(line.parityCode), quint16(line.stopCode)).value_or(LineFormat{});
}

std::chrono::microseconds charTime(const LineConfig& line)
{
    return std::chrono::microseconds(qint64(std::ceil(formatOf(line).wireMs(1) * 1000)));
}

// A pty tells odd parity from none, but not even from none; and a PC port cannot set 1.5 stop bits.
bool lineMatches(const LineConfig& line, const PtyLineSettings& master)
{
    const LineFormat format = formatOf(line);
    return master.baud == format.baud && format.stopBits != StopBits::OneAndHalf
        && master.twoStopBits == (format.stopBits == StopBits::Two) && master.oddParity == (format.parity == Parity::Odd);
}

enum class Framing {
    Silence, // a frame ends when the line goes quiet: the pty, and RTU frames over TCP
    Mbap,    // Modbus TCP: a frame is as long as its header says
};

// One way into the module: the pty, or a TCP listener with its one client.
struct Line {
    QString name; // before its log lines; empty for the pty
    Framing framing = Framing::Silence;
    bool checksLineFormat = false; // only a pty tells the master's line settings
    bool serialEnd = false;        // a master's own adapter: echo and latency apply
    bool socket = false;
    int fd = -1; // where requests come from and replies go: the pty master, or the client
    int listenFd = -1;
    QString url;
    std::thread thread;

    QString tagged(const QString& text) const { return name.isEmpty() ? text : name + QStringLiteral(" ") + text; }
};

} // namespace

struct VirtualModule::Private {
    SimOptions options;
    Clock::time_point epoch = Clock::now();

    mutable std::mutex mutex; // guards everything below up to the thread handle
    ModuleModel model;
    std::vector<ModuleModel> others; // SimOptions::alsoStations
    qint64 uptimeSkewMs = 0;
    SimStats stats;
    CountedFault drop, corrupt, exception, wrongStation, noise;
    quint8 exceptionCode = ExServerDeviceFailure;
    quint8 otherStation = 0;
    QByteArray noiseBytes;
    int bursts = 1;
    int burstGapMs = 0;
    int extraDelayMs = 0;
    int silentAfter = -1;

    std::atomic<bool> running{false};
    std::atomic<quint64> writes{0};
    std::atomic<quint64> wakeUps{0};
    Line pty;
    Line tcp;
    Line rtuTcp;
    int wakePipe[2] = {-1, -1}; // never read: once written, every thread's poll sees it until the end
    int openWatch = -1; // inotify on the slave's device node, for its opens
    QString slavePath;
    bool linkMade = false;

    explicit Private(const SimOptions& o)
        : options(o)
        , model(LineConfig{quint8(o.station), o.baudCode, o.parityCode, o.stopCode}, o.identity, o.strictBroadcast, 0)
    {
        pty.checksLineFormat = true;
        pty.serialEnd = true;
        tcp.name = QStringLiteral("tcp");
        tcp.framing = Framing::Mbap;
        tcp.socket = true;
        rtuTcp.name = QStringLiteral("rtu+tcp");
        rtuTcp.serialEnd = true;
        rtuTcp.socket = true;
        for (qsizetype i = 0; i < o.alsoStations.size(); ++i)
            others.emplace_back(LineConfig{quint8(o.alsoStations.at(i)), o.baudCode, o.parityCode, o.stopCode},
                                quint16(o.identity + i + 1), o.strictBroadcast, 0);
    }

    // Caller holds the mutex.
    qint64 nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count() + uptimeSkewMs;
    }

    void log(const QString& text) const
    {
        if (options.log)
            options.log(text);
    }

    // Waits until `until`, waking early only when stop() is called; false once stopping.
    bool waitUntil(Clock::time_point until)
    {
        while (running.load()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                return true;
            // The whole milliseconds in a wait that stop() can end, the last fraction slept.
            const auto ms = std::chrono::floor<std::chrono::milliseconds>(left).count();
            if (ms > 0) {
                pollfd p{wakePipe[0], POLLIN, 0};
                ::poll(&p, 1, int(ms));
            } else {
                std::this_thread::sleep_until(until);
            }
            ++wakeUps;
        }
        return false;
    }

    bool pause(std::chrono::microseconds us) { return waitUntil(Clock::now() + us); }

    // A burst goes onto the line in one write once its characters' time on the wire has passed. A UART
    // puts them out one by one, but written piece by piece, a thread that the scheduler holds up
    // between two pieces leaves a gap in the burst, and a master takes the first piece for a whole
    // (short) reply. Written whole, a late wake-up delays a burst but never cuts it. Each wait counts
    // from the previous write, so that a late one never shortens the gap that follows it either.
    bool hand(const Line& line, const QList<Handover>& plan)
    {
        std::chrono::microseconds previous{0};
        for (const Handover& piece : plan) {
            if (!waitUntil(Clock::now() + (piece.at - previous)))
                return false;
            previous = piece.at;
            if (options.beforeWrite)
                options.beforeWrite();
            // A full buffer means nobody is reading; the bytes are lost as they would be on a wire. A
            // client gone meanwhile must not raise SIGPIPE: the loop sees it leave at its next read.
            [[maybe_unused]] const ssize_t n = line.socket
                ? ::send(line.fd, piece.bytes.constData(), size_t(piece.bytes.size()), MSG_NOSIGNAL)
                : ::write(line.fd, piece.bytes.constData(), size_t(piece.bytes.size()));
            ++writes;
        }
        return true;
    }

    // Nobody has the slave open: the master then reports a hang-up at once, every time, so the pty
    // itself cannot be waited on. The slave's device node can: wait until somebody opens it.
    void waitForMaster()
    {
        if (openWatch < 0) {
            pause(std::chrono::milliseconds(20));
            return;
        }
        char events[4096];
        while (::read(openWatch, events, sizeof events) > 0) {
        }
        // An open between the hang-up and the read above left no event behind: look once more.
        pollfd line{pty.fd, POLLIN, 0};
        if (::poll(&line, 1, 0) <= 0 || !(line.revents & (POLLHUP | POLLERR)))
            return;
        pollfd fds[2] = {{openWatch, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        ++wakeUps;
    }

    void process(const Line& line, const QByteArray& received)
    {
        // Through a gateway the module sees the request in its RTU form; the reply goes back under
        // the request's header.
        const bool mbap = line.framing == Framing::Mbap;
        const QByteArray frame = mbap ? rtuFromTcpAdu(received) : received;
        const MbapHeader request = mbap ? decodeMbapHeader(received).value_or(MbapHeader{}) : MbapHeader{};
        QList<LineBurst> onLine;
        if (options.echo && line.serialEnd)
            onLine.append({std::chrono::microseconds{0}, received, std::chrono::microseconds{0}});

        PtyLineSettings master;
        const bool known = line.checksLineFormat && readPtyLineSettings(line.fd, &master);

        ModuleModel::Response response;
        bool replies = false, applied = false;
        QByteArray noiseOut;
        int burstCount = 1, gapMs = 0, delayMs = 0;
        std::chrono::microseconds perChar{0};
        {
            std::lock_guard lock(mutex);
            ++stats.framesReceived;
            const LineConfig active = model.activeLine();
            perChar = charTime(active);
            if (line.checksLineFormat && (!known || !lineMatches(active, master))) {
                ++stats.lineMismatches;
                log(QStringLiteral("ignored (line settings %1 baud, %2 parity, %3 stop bits differ): %4")
                        .arg(master.baud)
                        .arg(master.oddParity ? "odd" : "no/even")
                        .arg(master.twoStopBits ? 2 : 1)
                        .arg(GetHEXString(frame)));
                applied = true;
            } else if (silentAfter == 0 && model.addressed(frame)) {
                log(line.tagged(QStringLiteral("silent: %1").arg(GetHEXString(received))));
                applied = true;
            } else {
                if (silentAfter > 0 && model.addressed(frame))
                    --silentAfter;
                // The fault counters only move for requests this module would take up.
                std::optional<quint8> forced;
                if (model.addressed(frame) && exception.remaining != 0) {
                    exception.take();
                    forced = exceptionCode;
                }
                response = model.handle(frame, nowMs(), forced);
                log(line.tagged(QStringLiteral("received: %1").arg(GetHEXString(received))));
                // The further modules hear the same frame; what they say runs into one block after the
                // first module's reply (a collision when more than one answers).
                for (ModuleModel& other : others) {
                    const ModuleModel::Response theirs = other.handle(frame, nowMs());
                    if (theirs.answer) {
                        response.answer = true;
                        response.frame += theirs.frame;
                    }
                    applyAfter(other, theirs);
                }
                if (!response.answer) {
                    applyAfter(model, response);
                    applied = true;
                } else if (drop.take()) {
                    ++stats.repliesDropped;
                    log(line.tagged(QStringLiteral("reply dropped: %1").arg(GetHEXString(response.frame))));
                } else {
                    replies = true;
                    if (wrongStation.take()) {
                        response.frame[0] = char(otherStation);
                        response.frame = withCRC(response.frame.left(response.frame.size() - 2));
                    }
                    if (corrupt.take())
                        response.frame[response.frame.size() - 1] = char(quint8(response.frame.back()) ^ 0xFF);
                    if (noise.take())
                        noiseOut = noiseBytes;
                    ++stats.repliesSent;
                }
                burstCount = std::max(1, bursts);
                gapMs = burstGapMs;
                delayMs = extraDelayMs;
            }
        }

        if (replies) {
            QByteArray out = response.frame;
            if (mbap) {
                out = tcpAduFromRtu(response.frame, request.transaction);
                if (out.isEmpty()) {
                    QByteArray refusal;
                    refusal.append(char(request.unit)).append(char(quint8(frame.at(1)) | kExceptionFlag));
                    refusal.append(char(ExGatewayTargetFailed));
                    out = tcpAduFromRtu(withCRC(refusal), request.transaction);
                }
            }
            if (!noiseOut.isEmpty())
                log(line.tagged(QStringLiteral("noise: %1").arg(GetHEXString(noiseOut))));
            log(line.tagged(QStringLiteral("sent: %1").arg(GetHEXString(out))));
            const int total = int(out.size());
            burstCount = std::min(burstCount, total);
            for (int i = 0; i < burstCount; ++i) {
                const int from = total * i / burstCount;
                const int to = total * (i + 1) / burstCount;
                // The noise runs straight into the reply, with no gap between them.
                const QByteArray piece = (i == 0 ? noiseOut : QByteArray()) + out.mid(from, to - from);
                const int gap = i == 0 ? options.turnaroundMs + delayMs : gapMs;
                onLine.append({std::chrono::milliseconds(gap), piece, perChar});
            }
        }
        const std::chrono::milliseconds latency(line.serialEnd ? options.adapterLatencyMs : 0);
        if (!hand(line, handovers(onLine, latency)))
            return;
        std::lock_guard lock(mutex);
        if (!applied)
            applyAfter(model, response);
        ++stats.framesHandled;
    }

    // Caller holds the mutex.
    void applyAfter(ModuleModel& module, const ModuleModel::Response& response)
    {
        if (response.after == ModuleModel::Response::After::Restart) {
            module.restart(nowMs());
            log(QStringLiteral("restarted"));
        } else if (response.after == ModuleModel::Response::After::Reset) {
            module.resetCommSettings();
            log(QStringLiteral("communication settings reset to 9600 8N1, station 1"));
        }
    }

    std::chrono::microseconds frameSilence()
    {
        std::lock_guard lock(mutex);
        // 3.5 characters, but never below 2 ms: a pty hands over a written frame in one go, and the
        // scheduler on a busy machine must not cut it in two.
        const auto silence = charTime(model.activeLine()) * 7 / 2;
        return std::max<std::chrono::microseconds>(silence, std::chrono::milliseconds(2));
    }

    int silenceTimeoutMs()
    {
        return int(std::max<qint64>(1, std::chrono::ceil<std::chrono::milliseconds>(frameSilence()).count()));
    }

    void servePty()
    {
        QByteArray buffer;
        char chunk[512];
        while (running.load()) {
            pollfd fds[2] = {{pty.fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, buffer.isEmpty() ? -1 : silenceTimeoutMs());
            ++wakeUps;
            if (!running.load())
                break;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0) {
                process(pty, buffer);
                buffer.clear();
                continue;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(pty.fd, chunk, sizeof chunk);
                if (n > 0) {
                    buffer.append(chunk, n);
                    continue;
                }
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                // No master has the slave open; whatever was gathered went with it.
                buffer.clear();
                waitForMaster();
            }
        }
    }

    void dropClient(Line& line, const QString& why)
    {
        log(line.tagged(why));
        ::close(line.fd);
        line.fd = -1;
    }

    void serveTcp(Line& line)
    {
        QByteArray buffer;
        while (running.load()) {
            pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {line.listenFd, POLLIN, 0}, {line.fd, POLLIN, 0}};
            const bool gathering = line.framing == Framing::Silence && !buffer.isEmpty();
            const int ready = ::poll(fds, line.fd >= 0 ? 3 : 2, gathering ? silenceTimeoutMs() : -1);
            ++wakeUps;
            if (!running.load())
                break;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0) {
                process(line, buffer);
                buffer.clear();
                continue;
            }
            // The client first: one that closes and connects again at once (as masters do after a
            // time-out) is seen to leave before its new connection is looked at.
            if (line.fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
                takeFromClient(line, buffer);
            if (fds[1].revents & POLLIN)
                takeNewClient(line, buffer);
        }
    }

    static bool hungUp(int fd)
    {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    void takeNewClient(Line& line, QByteArray& buffer)
    {
        QString peer;
        const int client = acceptClient(line.listenFd, &peer);
        if (client < 0)
            return;
        // A client that has closed its end waits for no reply; the new one takes its place.
        if (line.fd >= 0 && hungUp(line.fd))
            dropClient(line, QStringLiteral("client left"));
        if (line.fd >= 0) {
            // The module sits behind one line: a second master would only garble the first's traffic.
            ::close(client);
            log(line.tagged(QStringLiteral("refused %1: a client is connected").arg(peer)));
            return;
        }
        line.fd = client;
        buffer.clear();
        log(line.tagged(QStringLiteral("client %1").arg(peer)));
    }

    void takeFromClient(Line& line, QByteArray& buffer)
    {
        char chunk[512];
        const ssize_t n = ::recv(line.fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            dropClient(line, QStringLiteral("client left"));
            buffer.clear();
            return;
        }
        buffer.append(chunk, n);
        while (line.fd >= 0 && line.framing == Framing::Mbap) {
            const TcpScanResult next = scanTcpRequest(buffer);
            if (next.outcome == TcpScan::NeedMore)
                break;
            if (next.outcome != TcpScan::Complete) {
                // Where the next request begins cannot be known; a server closes such a connection.
                dropClient(line, QStringLiteral("closed: not a Modbus TCP header: %1")
                                     .arg(GetHEXString(buffer.left(kMbapHeaderSize))));
                buffer.clear();
                break;
            }
            const QByteArray adu = buffer.left(next.size);
            buffer.remove(0, next.size);
            process(line, adu);
        }
    }

    bool listen(Line& line, const QString& address, const char* scheme, QString* error)
    {
        const std::optional<HostPort> where = parseHostPort(address);
        if (!where) {
            *error = QStringLiteral("%1: not HOST:PORT").arg(address);
            return false;
        }
        QString bound;
        line.listenFd = listenOn(*where, &bound, error);
        if (line.listenFd < 0)
            return false;
        line.url = QStringLiteral("%1://%2").arg(QLatin1String(scheme), bound);
        return true;
    }
};

VirtualModule::VirtualModule(const SimOptions& options)
    : d(std::make_unique<Private>(options))
{
}

VirtualModule::~VirtualModule()
{
    stop();
}

bool VirtualModule::start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    if (d->running.load())
        return true;

    const SimOptions& o = d->options;
    if (!o.pty && !o.linkPath.isEmpty())
        return fail(QStringLiteral("a link to the pty, but no pty"));
    if (!o.pty && o.tcpListen.isEmpty() && o.rtuTcpListen.isEmpty())
        return fail(QStringLiteral("nowhere to serve: no pty and no TCP address"));

    if (o.pty) {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return fail(QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        d->pty.fd = master;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        d->slavePath = QString::fromLocal8Bit(::ptsname(master));
        makePtyRaw(slave, 9600);
        d->openWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (d->openWatch >= 0 && ::inotify_add_watch(d->openWatch, ::ptsname(master), IN_OPEN) < 0) {
            ::close(d->openWatch);
            d->openWatch = -1; // then a hang-up is looked at again every 20 ms
        }
        // Only masters hold the slave open, so closing it discards what nobody read, like a wire.
        ::close(slave);
    }
    QString listenError;
    if (!o.tcpListen.isEmpty() && !d->listen(d->tcp, o.tcpListen, "tcp", &listenError))
        return fail(QStringLiteral("Modbus TCP on %1").arg(listenError));
    if (!o.rtuTcpListen.isEmpty() && !d->listen(d->rtuTcp, o.rtuTcpListen, "rtu+tcp", &listenError))
        return fail(QStringLiteral("RTU over TCP on %1").arg(listenError));

    if (::pipe2(d->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    if (!d->options.linkPath.isEmpty()) {
        const QString link = d->options.linkPath;
        const QFileInfo info(link);
        if (info.exists() || info.isSymLink()) {
            if (!info.isSymLink())
                return fail(QStringLiteral("%1 exists and is not a symlink; not replacing it").arg(link));
            if (!QFile::remove(link))
                return fail(QStringLiteral("cannot replace the symlink %1").arg(link));
        }
        if (::symlink(d->slavePath.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0)
            return fail(QStringLiteral("symlink %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
        d->linkMade = true;
    }

    {
        std::lock_guard lock(d->mutex);
        d->model.restart(d->nowMs());
        for (ModuleModel& other : d->others)
            other.restart(d->nowMs());
    }
    d->running.store(true);
    if (d->pty.fd >= 0)
        d->pty.thread = std::thread([this] { d->servePty(); });
    for (Line* line : {&d->tcp, &d->rtuTcp}) {
        if (line->listenFd >= 0)
            line->thread = std::thread([this, line] { d->serveTcp(*line); });
    }
    return true;
}

void VirtualModule::stop()
{
    const bool wasRunning = d->running.exchange(false);
    if (wasRunning && d->wakePipe[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(d->wakePipe[1], &c, 1);
    }
    for (Line* line : {&d->pty, &d->tcp, &d->rtuTcp}) {
        if (line->thread.joinable())
            line->thread.join();
    }
    if (d->linkMade) {
        // Remove the link only while it still points at this module's pty.
        if (QFileInfo(d->options.linkPath).symLinkTarget() == QFileInfo(d->slavePath).absoluteFilePath())
            QFile::remove(d->options.linkPath);
        d->linkMade = false;
    }
    for (int* fd : {&d->pty.fd, &d->tcp.fd, &d->tcp.listenFd, &d->rtuTcp.fd, &d->rtuTcp.listenFd, &d->wakePipe[0],
                    &d->wakePipe[1], &d->openWatch}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool VirtualModule::isRunning() const
{
    return d->running.load();
}

QString VirtualModule::devicePath() const
{
    return d->slavePath;
}

QString VirtualModule::tcpUrl() const
{
    return d->tcp.url;
}

QString VirtualModule::rtuTcpUrl() const
{
    return d->rtuTcp.url;
}

quint16 VirtualModule::reg(int address) const
{
    std::lock_guard lock(d->mutex);
    return d->model.reg(quint16(address), d->nowMs());
}

void VirtualModule::setReg(int address, quint16 value)
{
    std::lock_guard lock(d->mutex);
    d->model.setReg(quint16(address), value);
}

void VirtualModule::unpin(int address)
{
    std::lock_guard lock(d->mutex);
    d->model.unpin(quint16(address));
}

void VirtualModule::setSensorOpen(int channel, bool open)
{
    std::lock_guard lock(d->mutex);
    d->model.setSensorOpen(channel, open);
}

LineConfig VirtualModule::activeLine() const
{
    std::lock_guard lock(d->mutex);
    return d->model.activeLine();
}

SimStats VirtualModule::stats() const
{
    std::lock_guard lock(d->mutex);
    SimStats stats = d->stats;
    stats.writes = d->writes.load();
    stats.wakeUps = d->wakeUps.load();
    return stats;
}

void VirtualModule::dropReplies(int n)
{
    std::lock_guard lock(d->mutex);
    d->drop.remaining = n;
}

void VirtualModule::corruptCrc(int n)
{
    std::lock_guard lock(d->mutex);
    d->corrupt.remaining = n;
}

void VirtualModule::answerWithException(quint8 code, int n)
{
    std::lock_guard lock(d->mutex);
    d->exceptionCode = code;
    d->exception.remaining = n;
}

void VirtualModule::answerFromStation(quint8 station, int n)
{
    std::lock_guard lock(d->mutex);
    d->otherStation = station;
    d->wrongStation.remaining = n;
}

void VirtualModule::sendNoise(const QByteArray& bytes, int n)
{
    std::lock_guard lock(d->mutex);
    d->noiseBytes = bytes;
    d->noise.remaining = bytes.isEmpty() ? 0 : n;
}

void VirtualModule::splitReplies(int burstCount, int gapMs)
{
    std::lock_guard lock(d->mutex);
    d->bursts = std::max(1, burstCount);
    d->burstGapMs = std::max(0, gapMs);
}

void VirtualModule::delayReplies(int ms)
{
    std::lock_guard lock(d->mutex);
    d->extraDelayMs = std::max(0, ms);
}

void VirtualModule::goSilentAfter(int n)
{
    std::lock_guard lock(d->mutex);
    d->silentAfter = n;
}

void VirtualModule::powerCycle()
{
    std::lock_guard lock(d->mutex);
    d->model.restart(d->nowMs());
    for (ModuleModel& other : d->others)
        other.restart(d->nowMs());
}

void VirtualModule::advanceUptime(int ms)
{
    std::lock_guard lock(d->mutex);
    d->uptimeSkewMs += ms;
}

} // namespace trm
