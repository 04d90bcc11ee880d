// SPDX-License-Identifier: GPL-3.0-or-later
#include "safefile_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trm::fileos {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

} // namespace

PathKind pathKind(const QString& path, QString* what, int* error)
{
    *error = 0;
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0) {
        // A dangling symlink is a new name at its target; anything else that stops stat is a fault.
        if (errno != ENOENT)
            *error = errno;
        return PathKind::Missing;
    }
    if (S_ISREG(st.st_mode))
        return PathKind::Regular;
    *what = kindName(st.st_mode);
    return PathKind::Other;
}

int createTemporary(const QString& target, QString* temporaryPath)
{
    const QFileInfo info(target);
    // A dot file beside the target: the same file system, so that the rename is one step.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = info.dir().filePath(
            QStringLiteral(".%1.%2.tmp").arg(info.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temporaryPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int openLog(const QString& path, bool truncate)
{
    return ::open(encoded(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
}

bool isRegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

qint64 fileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

bool truncateFile(int fd, qint64 size)
{
    int result;
    do {
        result = ::ftruncate(fd, off_t(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool copyPermissions(int fd, const QString& original)
{
    struct stat st {};
    if (::stat(encoded(original).constData(), &st) != 0)
        return false;
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

bool closeFile(int fd)
{
    // After close fails the descriptor is gone either way; EINTR is not retried.
    return ::close(fd) == 0;
}

bool renameOver(const QString& from, const QString& to)
{
    return ::rename(encoded(from).constData(), encoded(to).constData()) == 0;
}

bool syncDirectoryOf(const QString& path)
{
    const int fd = ::open(encoded(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a directory and say so with EINVAL: nothing more can be done.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

void removeFile(const QString& path)
{
    ::unlink(encoded(path).constData());
}

qint64 systemWrite(int fd, const char* data, qint64 size)
{
    return qint64(::write(fd, data, size_t(size)));
}

int systemSync(int fd)
{
    return ::fsync(fd);
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace trm::fileos
