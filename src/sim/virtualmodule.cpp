// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtualmodule.h"

#include "codetables.h"
#include "framecodec.h"
#include "linesettings.h"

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

int baudOf(int code)
{
    return (code >= 0 && code < moduleBaudRates().size()) ? moduleBaudRates().at(code).rate : 9600;
}

double bitsPerChar(const LineConfig& line)
{
    const double stop = line.stopCode == StopTwo ? 2.0 : line.stopCode == StopOneAndHalf ? 1.5 : 1.0;
    return 1 + 8 + (line.parityCode == ParityNone ? 0 : 1) + stop;
}

std::chrono::microseconds charTime(const LineConfig& line)
{
    return std::chrono::microseconds(qint64(std::ceil(bitsPerChar(line) * 1e6 / baudOf(line.baudCode))));
}

bool lineMatches(const LineConfig& line, const PtyLineSettings& master)
{
    if (master.baud != baudOf(line.baudCode))
        return false;
    if (line.stopCode == StopOneAndHalf || master.twoStopBits != (line.stopCode == StopTwo))
        return false;
    return master.oddParity == (line.parityCode == ParityOdd);
}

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

    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<quint64> writes{0};
    std::atomic<quint64> wakeUps{0};
    int masterFd = -1;
    int wakePipe[2] = {-1, -1};
    int openWatch = -1; // inotify on the slave's device node, for its opens
    QString slavePath;
    bool linkMade = false;

    explicit Private(const SimOptions& o)
        : options(o)
        , model(LineConfig{quint8(o.station), o.baudCode, o.parityCode, o.stopCode}, o.identity, o.strictBroadcast, 0)
    {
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
    // (short) reply. Written whole, a late wake-up delays a burst but never cuts it.
    bool sendBurst(const QByteArray& bytes, std::chrono::microseconds perChar)
    {
        if (!waitUntil(Clock::now() + bytes.size() * perChar))
            return false;
        if (options.beforeWrite)
            options.beforeWrite();
        // A full slave buffer means nobody is reading; the bytes are lost as they would be on a wire.
        [[maybe_unused]] const ssize_t n = ::write(masterFd, bytes.constData(), size_t(bytes.size()));
        ++writes;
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
        pollfd line{masterFd, POLLIN, 0};
        if (::poll(&line, 1, 0) <= 0 || !(line.revents & (POLLHUP | POLLERR)))
            return;
        pollfd fds[2] = {{openWatch, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        ++wakeUps;
    }

    void process(const QByteArray& frame)
    {
        PtyLineSettings master;
        const bool known = readPtyLineSettings(masterFd, &master);

        ModuleModel::Response response;
        LineConfig line;
        QByteArray noiseOut;
        int burstCount = 1, gapMs = 0, delayMs = 0;
        bool dropIt = false;
        {
            std::lock_guard lock(mutex);
            ++stats.framesReceived;
            line = model.activeLine();
            if (!known || !lineMatches(line, master)) {
                ++stats.lineMismatches;
                log(QStringLiteral("ignored (line settings %1 baud, %2 parity, %3 stop bits differ): %4")
                        .arg(master.baud)
                        .arg(master.oddParity ? "odd" : "no/even")
                        .arg(master.twoStopBits ? 2 : 1)
                        .arg(GetHEXString(frame)));
                ++stats.framesHandled;
                return;
            }
            if (silentAfter >= 0 && model.addressed(frame)) {
                if (silentAfter == 0) {
                    log(QStringLiteral("silent: %1").arg(GetHEXString(frame)));
                    ++stats.framesHandled;
                    return;
                }
                --silentAfter;
            }
            // The fault counters only move for requests this module would take up.
            std::optional<quint8> forced;
            if (model.addressed(frame) && exception.remaining != 0) {
                exception.take();
                forced = exceptionCode;
            }
            response = model.handle(frame, nowMs(), forced);
            log(QStringLiteral("received: %1").arg(GetHEXString(frame)));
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
                ++stats.framesHandled;
                return;
            }
            if (drop.take()) {
                dropIt = true;
                ++stats.repliesDropped;
            } else {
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

        if (dropIt) {
            log(QStringLiteral("reply dropped: %1").arg(GetHEXString(response.frame)));
        } else {
            const auto perChar = charTime(line);
            if (!pause(std::chrono::milliseconds(options.turnaroundMs + delayMs)))
                return;
            if (!noiseOut.isEmpty())
                log(QStringLiteral("noise: %1").arg(GetHEXString(noiseOut)));
            log(QStringLiteral("sent: %1").arg(GetHEXString(response.frame)));
            const int total = response.frame.size();
            burstCount = std::min(burstCount, total);
            for (int i = 0; i < burstCount; ++i) {
                const int from = total * i / burstCount;
                const int to = total * (i + 1) / burstCount;
                if (i > 0 && !pause(std::chrono::milliseconds(gapMs)))
                    return;
                // The noise runs straight into the reply, with no gap between them.
                const QByteArray piece = (i == 0 ? noiseOut : QByteArray()) + response.frame.mid(from, to - from);
                if (!sendBurst(piece, perChar))
                    return;
            }
        }
        std::lock_guard lock(mutex);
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

    void run()
    {
        QByteArray buffer;
        char chunk[512];
        while (running.load()) {
            pollfd fds[2] = {{masterFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            const int timeout = buffer.isEmpty()
                ? -1
                : int(std::max<qint64>(1, std::chrono::ceil<std::chrono::milliseconds>(frameSilence()).count()));
            const int ready = ::poll(fds, 2, timeout);
            ++wakeUps;
            if (!running.load())
                break;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (ready == 0) {
                process(buffer);
                buffer.clear();
                continue;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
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

    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return fail(QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    d->masterFd = master;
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
    d->thread = std::thread([this] { d->run(); });
    return true;
}

void VirtualModule::stop()
{
    const bool wasRunning = d->running.exchange(false);
    if (wasRunning && d->wakePipe[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(d->wakePipe[1], &c, 1);
    }
    if (d->thread.joinable())
        d->thread.join();
    if (d->linkMade) {
        // Remove the link only while it still points at this module's pty.
        if (QFileInfo(d->options.linkPath).symLinkTarget() == QFileInfo(d->slavePath).absoluteFilePath())
            QFile::remove(d->options.linkPath);
        d->linkMade = false;
    }
    for (int* fd : {&d->masterFd, &d->wakePipe[0], &d->wakePipe[1], &d->openWatch}) {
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
