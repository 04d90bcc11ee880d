// SPDX-License-Identifier: GPL-3.0-or-later
#include "safefile.h"

#include "safefile_p.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <mutex>
#include <optional>

namespace trm {

namespace {

QMutex& callsLock()
{
    // This lock guards currentCalls, which swapFileCalls may replace while writers are running.
    static QMutex lock;
    return lock;
}

FileCalls& currentCalls()
{
    static FileCalls calls = systemFileCalls();
    return calls;
}

FileCalls calls()
{
    QMutexLocker locker(&callsLock());
    // A copy is returned, so each operation works with one consistent pair even if the calls are
    // swapped meanwhile.
    return currentCalls();
}

// A symlink chain followed to its end, as open(2) would; the path itself when it is no link.
std::optional<QString> followedPath(const QString& path)
{
    QFileInfo info(path);
    for (int hops = 0; info.isSymLink(); ++hops) {
        // After 40 links the chain is treated as a loop and fails with ELOOP; without this limit,
        // a cycle of links would never end.
        if (hops == 40) {
            errno = ELOOP;
            return std::nullopt;
        }
        info = QFileInfo(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

FileResult failed(int error)
{
    return {FileResult::Failed, error, systemErrorText(error)};
}

FileResult refused(const QString& message)
{
    return {FileResult::Refused, 0, message};
}

// Where replaceFile writes for `path`, or why it may not.
FileResult target(const QString& path, QString* resolved)
{
    const auto followed = followedPath(path);
    if (!followed)
        return failed(errno);
    QString what;
    int error = 0;
    switch (fileos::pathKind(*followed, &what, &error)) {
    case fileos::PathKind::Regular: break;
    // Missing with no error is a new name, which may be written. Missing with an error means the
    // path could not be examined.
    case fileos::PathKind::Missing:
        if (error != 0)
            return failed(error);
        break;
    case fileos::PathKind::Other:
        return refused(what);
    }
    *resolved = *followed;
    return {};
}

} // namespace

QString systemErrorText(int error)
{
    return qt_error_string(error);
}

FileCalls systemFileCalls()
{
    return {fileos::systemWrite, fileos::systemSync};
}

FileCalls swapFileCalls(FileCalls replacement)
{
    QMutexLocker locker(&callsLock());
    // The old calls are handed back so that a test can put them in place again.
    std::swap(currentCalls(), replacement);
    return replacement;
}

namespace fileio {

bool writeAll(int fd, const char* data, qint64 size)
{
    const FileCalls io = calls();
    qint64 done = 0;
    while (done < size) {
        const qint64 n = io.write(fd, data + done, size - done);
        // A write interrupted by a signal is retried, and the bytes already written stay counted
        // in done.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A write that takes nothing and names no fault would loop for ever.
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool sync(int fd)
{
    return calls().sync(fd) == 0;
}

void ignoreFileSizeSignal()
{
    static std::once_flag once;
    // call_once changes the signal disposition only once per process, even when several threads
    // open files at the same time.
    std::call_once(once, fileos::ignoreFileSizeSignal);
}

} // namespace fileio

FileResult checkReplaceable(const QString& path)
{
    QString resolved;
    const FileResult result = target(path, &resolved);
    if (!result.ok())
        return result;
    // The temporary file is created beside the target, so its directory must exist; otherwise the
    // result is ENOENT.
    if (!QFileInfo(QFileInfo(resolved).absolutePath()).isDir())
        return failed(ENOENT);
    return {};
}

FileResult replaceFile(const QString& path, const QByteArray& bytes)
{
    fileio::ignoreFileSizeSignal();
    QString resolved;
    if (const FileResult result = target(path, &resolved); !result.ok())
        return result;
    const bool replacing = QFileInfo::exists(resolved);

    QString temporary;
    const int fd = fileos::createTemporary(resolved, &temporary);
    if (fd < 0)
        return failed(errno);
    auto giveUp = [&](bool open) {
        // errno is saved first, because closing and removing the file can overwrite it.
        const int error = errno;
        if (open)
            fileos::closeFile(fd);
        fileos::removeFile(temporary);
        return failed(error);
    };
    // The temporary file takes the old file's permissions before any byte is written to it.
    if (replacing && !fileos::copyPermissions(fd, resolved))
        return giveUp(true);
    // Only a file that is whole on the disk may take the old one's name: the old one is the
    // operator's last good copy.
    if (!fileio::writeAll(fd, bytes.constData(), bytes.size()) || !fileio::sync(fd))
        return giveUp(true);
    // Once closeFile has run, the descriptor must not be closed a second time, so giveUp gets
    // false.
    if (!fileos::closeFile(fd))
        return giveUp(false);
    if (!fileos::renameOver(temporary, resolved))
        return giveUp(false);
    // The rename has already happened, so a failed directory sync is reported but nothing is
    // removed.
    if (!fileos::syncDirectoryOf(resolved))
        return failed(errno);
    return {};
}

FileRead readFileUpTo(const QString& path, qint64 limit)
{
    FileRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        read.error = file.errorString();
        return read;
    }
    // One byte past the limit tells a file of the limit's size from a larger one.
    read.bytes.resize(limit + 1);
    qint64 filled = 0;
    // With a limit of 100 and a 100-byte file, the next read returns 0 and beyondLimit stays
    // false. A 150-byte file stops at 101 bytes, sets beyondLimit, and is cut back to 100.
    while (filled <= limit) {
        const qint64 n = file.read(read.bytes.data() + filled, limit + 1 - filled);
        if (n < 0) {
            read.error = file.errorString();
            read.bytes.clear();
            return read;
        }
        if (n == 0)
            break;
        filled += n;
    }
    read.beyondLimit = filled > limit;
    read.bytes.truncate(std::min(filled, limit));
    return read;
}

} // namespace trm
