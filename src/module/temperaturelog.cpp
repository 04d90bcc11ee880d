// SPDX-License-Identifier: GPL-3.0-or-later
#include "temperaturelog.h"

#include "readings.h"
#include "safefile.h"
#include "safefile_p.h"

#include <QFile>

#include <cerrno>

namespace trm {

namespace {

// What a log to be continued holds: whether its first line is the header, and how many bytes at its
// end follow the last line end.
struct LogShape {
    bool isLog = false;
    qint64 size = 0;
    qint64 fragment = 0;
    QString error;
};

LogShape shapeOf(const QString& path)
{
    LogShape shape;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        shape.error = file.errorString();
        return shape;
    }
    shape.size = file.size();
    if (shape.size == 0) {
        shape.isLog = true;
        return shape;
    }
    const QByteArray header = temperatureCsvHeader().toUtf8();
    const QByteArray start = file.read(header.size() + 2);
    const qsizetype lineEnd = start.indexOf('\n');
    shape.isLog = (lineEnd < 0 ? start : start.left(lineEnd)).trimmed() == header;
    if (!shape.isLog)
        return shape;

    // Back from the end to the last line end, a block at a time.
    constexpr qint64 kBlock = 4096;
    qint64 end = shape.size;
    while (end > 0) {
        const qint64 from = std::max<qint64>(0, end - kBlock);
        if (!file.seek(from)) {
            shape.error = file.errorString();
            return shape;
        }
        const QByteArray block = file.read(end - from);
        if (block.size() != end - from) {
            shape.error = file.errorString();
            return shape;
        }
        const qsizetype at = block.lastIndexOf('\n');
        if (at >= 0) {
            shape.fragment = shape.size - (from + at + 1);
            return shape;
        }
        end = from;
    }
    shape.fragment = shape.size; // the header alone, without its line end
    return shape;
}

} // namespace

TemperatureLog::~TemperatureLog()
{
    close();
}

TemperatureLog::Opening TemperatureLog::open(const QString& path, Start start)
{
    close();
    fileio::ignoreFileSizeSignal();
    m_path = path;
    m_error.clear();
    Opening opening;

    QString what;
    int statError = 0;
    const bool regular = fileos::pathKind(path, &what, &statError) == fileos::PathKind::Regular;
    LogShape shape;
    if (regular && start == Start::Continue) {
        shape = shapeOf(path);
        if (!shape.error.isEmpty()) {
            opening.message = shape.error;
            m_error = shape.error;
            return opening;
        }
        if (!shape.isLog) {
            opening.kind = Opening::NotALog;
            return opening;
        }
    }

    const int fd = fileos::openLog(path, start == Start::Replace);
    if (fd < 0) {
        m_error = opening.message = systemErrorText(errno);
        return opening;
    }
    m_fd = fd;
    m_regular = fileos::isRegularFile(fd);
    if (m_regular && shape.fragment > 0) {
        if (!fileos::truncateFile(fd, shape.size - shape.fragment)) {
            fail(errno);
            opening.message = m_error;
            return opening;
        }
        opening.cutBytes = shape.fragment;
    }
    m_completeSize = m_regular ? fileos::fileSize(fd) : 0;
    if (m_completeSize == 0) {
        const QByteArray header = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
        if (!fileio::writeAll(fd, header.constData(), header.size())) {
            fail(errno);
            opening.message = m_error;
            return opening;
        }
        m_completeSize = m_regular ? fileos::fileSize(fd) : 0;
        opening.headerWritten = true;
    }
    opening.kind = Opening::Opened;
    return opening;
}

bool TemperatureLog::append(const QDateTime& at, const QList<quint16>& registers)
{
    if (m_fd < 0)
        return false;
    const QByteArray row = (temperatureCsvRow(at, registers) + QLatin1Char('\n')).toUtf8();
    if (!fileio::writeAll(m_fd, row.constData(), row.size()))
        return fail(errno);
    if (m_regular)
        m_completeSize = fileos::fileSize(m_fd);
    return true;
}

bool TemperatureLog::fail(int error)
{
    m_error = systemErrorText(error);
    // What a failed write may have left of its row goes, so that the file ends with a whole one.
    if (m_regular)
        fileos::truncateFile(m_fd, m_completeSize);
    fileos::closeFile(m_fd);
    m_fd = -1;
    return false;
}

bool TemperatureLog::close()
{
    if (m_fd < 0)
        return true;
    // Not every log can be synced (a pipe, a terminal); only a file's refusal is a fault.
    if (!fileio::sync(m_fd) && m_regular)
        return fail(errno);
    if (!fileos::closeFile(m_fd)) {
        m_fd = -1;
        m_error = systemErrorText(errno);
        return false;
    }
    m_fd = -1;
    return true;
}

} // namespace trm
