// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temperature log file, one writer for `trm4821-cli watch --csv` and the live view's recording
// (the format is in readings.h). A row is written whole or not at all: one row per write, and when
// a write fails (a full disk, a size limit) the file is cut back to its last line end, so that a log
// always ends with a whole row. A log that is continued is checked first: its header must be the
// temperature log's, and a last line without its line end (left by a crash or by another program)
// is cut off, so that the next row does not run on from it. Widget-free.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace trm {

class TemperatureLog {
public:
    enum class Start { Continue, Replace };

    struct Opening {
        enum Kind { Opened, NotALog, Failed };
        Kind kind = Failed;
        QString message;     // for Failed: the system's words
        qint64 cutBytes = 0; // a last line without its line end, cut off before continuing
        bool headerWritten = false;

        bool ok() const { return kind == Opened; }
    };

    TemperatureLog() = default;
    ~TemperatureLog();
    TemperatureLog(const TemperatureLog&) = delete;
    TemperatureLog& operator=(const TemperatureLog&) = delete;

    // Opens `path` for rows, closing any log open before. Continue keeps what the file holds (it
    // must be a temperature log, or be empty or new), Replace empties it. A path that is not a
    // regular file (a FIFO, /dev/stdout) is written to as it is, without checks or cuts.
    Opening open(const QString& path, Start start);

    // One poll's row. False when it could not be written: the file then ends with the row before,
    // the log is closed and errorString() says why.
    bool append(const QDateTime& at, const QList<quint16>& registers);

    // Syncs the log to the disk and closes it; false, with errorString(), when the disk refused.
    bool close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    bool fail(int error);

    int m_fd = -1;
    bool m_regular = false;
    qint64 m_completeSize = 0; // the file's size after its last whole row
    QString m_path;
    QString m_error;
};

} // namespace trm
