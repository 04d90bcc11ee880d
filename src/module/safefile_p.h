// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the file writers ask of the platform; one file per platform. Calls that fail return -1 or
// false with errno set, so that the system's own words reach the operator.

#include <QString>
#include <QtGlobal>

namespace trm::fileos {

enum class PathKind { Missing, Regular, Other };
// What stands at `path` (a symlink counts as its target); `what` names an Other ("a FIFO").
// Missing with *error 0 for a name that is free, with errno when it cannot be looked at.
PathKind pathKind(const QString& path, QString* what, int* error);

// A new file beside `target`, named after it, created exclusively with the usual permissions
// (0666 less the umask); its descriptor, or -1.
int createTemporary(const QString& target, QString* temporaryPath);
// A log opened for appending, created when missing, emptied first when `truncate`.
int openLog(const QString& path, bool truncate);

bool isRegularFile(int fd);
qint64 fileSize(int fd);
bool truncateFile(int fd, qint64 size);
// Gives the file open as `fd` the permission bits of `original`.
bool copyPermissions(int fd, const QString& original);
bool closeFile(int fd);
// Renames over an existing file in one step.
bool renameOver(const QString& from, const QString& to);
// Makes a rename in the directory of `path` durable.
bool syncDirectoryOf(const QString& path);
void removeFile(const QString& path);

qint64 systemWrite(int fd, const char* data, qint64 size);
int systemSync(int fd);
void ignoreFileSizeSignal();

} // namespace trm::fileos
