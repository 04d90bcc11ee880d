// SPDX-License-Identifier: GPL-3.0-or-later
#include "safefile_p.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

namespace trm::fileos {

namespace {

// Each call overwrites the same per-thread buffer, so a second call invalidates the first pointer;
// this is why renameOver converts its second path into a string of its own.
const wchar_t* native(const QString& path)
{
    // The converted text lives in a thread-local buffer until the next call.
    thread_local QString buffer;
    buffer = QDir::toNativeSeparators(path);
    return reinterpret_cast<const wchar_t*>(buffer.utf16());
}

int openWith(const QString& path, int flags)
{
    int fd = -1;
    // _SH_DENYNO leaves the file open to other readers and writers, _O_BINARY stops newline
    // translation and _O_NOINHERIT keeps the descriptor out of child processes. _wsopen_s returns
    // its error instead of setting errno, so the error is copied into errno for the callers.
    const errno_t error = _wsopen_s(&fd, native(path), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

PathKind pathKind(const QString& path, QString* what, int* error)
{
    *error = 0;
    struct _stat64 st {};
    if (_wstat64(native(path), &st) != 0) {
        if (errno != ENOENT)
            *error = errno;
        return PathKind::Missing;
    }
    if (st.st_mode & _S_IFREG)
        return PathKind::Regular;
    *what = (st.st_mode & _S_IFDIR) ? QStringLiteral("a directory") : QStringLiteral("not a regular file");
    return PathKind::Other;
}

int createTemporary(const QString& target, QString* temporaryPath)
{
    const QFileInfo info(target);
    // Tries up to 100 random names. A name already taken moves on to another, and any other
    // failure ends the search with errno set.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = info.dir().filePath(
            QStringLiteral(".%1.%2.tmp").arg(info.fileName()).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd = openWith(candidate, _O_WRONLY | _O_CREAT | _O_EXCL);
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
    return openWith(path, _O_WRONLY | _O_APPEND | _O_CREAT | (truncate ? _O_TRUNC : 0));
}

bool isRegularFile(int fd)
{
    struct _stat64 st {};
    return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG);
}

qint64 fileSize(int fd)
{
    return _filelengthi64(fd);
}

bool truncateFile(int fd, qint64 size)
{
    const errno_t error = _chsize_s(fd, size);
    if (error != 0)
        errno = error;
    return error == 0;
}

bool copyPermissions(int, const QString&)
{
    // Windows keeps no permission bits that a replaced file could lose.
    return true;
}

bool closeFile(int fd)
{
    return _close(fd) == 0;
}

bool renameOver(const QString& from, const QString& to)
{
    QString target = QDir::toNativeSeparators(to);
    // REPLACE_EXISTING lets the move land on a target that already exists. WRITE_THROUGH returns
    // only once the move is flushed, which is why syncDirectoryOf has nothing left to do.
    if (MoveFileExW(native(from), reinterpret_cast<const wchar_t*>(target.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // GetLastError codes are not errno values, so every failure except a full disk is reported as
    // EACCES.
    errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EACCES;
    return false;
}

bool syncDirectoryOf(const QString&)
{
    // MOVEFILE_WRITE_THROUGH has made the rename durable.
    return true;
}

void removeFile(const QString& path)
{
    _wunlink(native(path));
}

qint64 systemWrite(int fd, const char* data, qint64 size)
{
    // The count is capped at INT_MAX so that it fits the int result; a larger request comes back
    // as a short write.
    return _write(fd, data, unsigned(qMin<qint64>(size, INT_MAX)));
}

int systemSync(int fd)
{
    return _commit(fd);
}

// Windows raises no file-size signal, so there is nothing to ignore.
void ignoreFileSizeSignal()
{
}

} // namespace trm::fileos
