// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files the tools write, written so that a full disk, a size limit or a power cut loses nothing
// that was there before and never leaves half of what was asked: every write is checked, a file
// that replaces another is complete on the disk before it takes the old one's name, and a failure
// is reported in the system's own words ("No space left on device"). Widget-free.
//
// The first file opened here sets SIGXFSZ to be ignored for the whole process: a write beyond the
// file size limit (RLIMIT_FSIZE) then fails with EFBIG and is handled like a full disk, instead of
// killing the program with the file half written.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace trm {

// The system's words for an errno value ("No space left on device").
QString systemErrorText(int error);

// How a file operation ended. A refusal (a path that names no file to write) is not a failure of
// the disk: the command line tells them apart by their exit status.
struct FileResult {
    enum Kind { Done, Refused, Failed };
    Kind kind = Done;
    int error = 0;   // errno of the call that failed
    QString message; // the system's words; for a refusal, what stands at the path ("a FIFO")

    bool ok() const { return kind == Done; }
};

// Whether `path` may be replaced by replaceFile, found without writing anything: a new name in an
// existing directory or a regular file may, a symlink counts as what it leads to, anything else (a
// directory, a FIFO, a device, a socket) is refused with what it is.
FileResult checkReplaceable(const QString& path);

// Writes `bytes` as the file at `path`. A temporary file beside the old one takes every byte (each
// write checked), is flushed to the disk with fsync and closed, and only then renamed over the old
// one; the directory is synced last. On any failure the old file is left as it was and the
// temporary file is removed. A symlink is followed and its target replaced, the link kept. A new
// file gets the usual permissions (0666 less the umask), a replaced one keeps its own.
FileResult replaceFile(const QString& path, const QByteArray& bytes);

// At most `limit` bytes of a file and whether there was more, reading no further than one byte past
// the limit: a device or a FIFO that never ends costs no more than a file of the limit's size.
struct FileRead {
    QByteArray bytes;
    bool beyondLimit = false;
    QString error; // why it could not be read; empty when it could
};
FileRead readFileUpTo(const QString& path, qint64 limit);

// Where the writers meet the disk. Tests swap in calls that fail as a full disk does; the calls
// behave as write(2) and fsync(2): a count or -1, and errno set on failure.
struct FileCalls {
    std::function<qint64(int fd, const char* data, qint64 size)> write;
    std::function<int(int fd)> sync;
};
// The system's own calls.
FileCalls systemFileCalls();
// Puts `calls` in place for every writer of the process and returns those they replace.
FileCalls swapFileCalls(FileCalls calls);

namespace fileio {

// The writers' steps on an open file descriptor, for the temperature log.
// Writes all of `data` through the file calls, continuing after a short write; false with errno
// set when a call fails. A short write followed by a failure leaves part of `data` in the file.
bool writeAll(int fd, const char* data, qint64 size);
bool sync(int fd);
// Processes this tool runs in write their files themselves: SIGXFSZ must not end them mid-row.
void ignoreFileSizeSignal();

} // namespace fileio

} // namespace trm
