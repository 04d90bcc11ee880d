// SPDX-License-Identifier: GPL-3.0-or-later
#include "clicommands.h"

#include "codetables.h"
#include "devicetree.h"
#include "parameters.h"
#include "pollformats.h"
#include "pollloop.h"
#include "quoting.h"
#include "readings.h"
#include "sioresulttext.h"
#include "temperaturelog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace trm {

namespace {

// The name must be one parameterBlock knows, since its pointer is dereferenced as it comes; the
// callers here pass names from fixed lists.
const RegisterBlock& blockNamed(const char* name)
{
    return *parameterBlock(QLatin1String(name));
}

// A value for machines: a number for a numeric register, null for the sensor error marker, and a
// list entry always as its text, so that the rate "8" and the rate "8(50HZ)" have one type.
QJsonValue jsonValue(const RegisterBlock& block, const QString& text)
{
    // The marker is tested before the encoding, so a sensor error gives null for a list block too.
    if (text == kErrorMarkerWord)
        return QJsonValue::Null;
    if (block.encoding == Encoding::Code)
        return text;
    // Text that parses, such as "23.5", becomes the number 23.5; anything else stays a string.
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? QJsonValue(number) : QJsonValue(text);
}

void printJson(QTextStream& out, const QJsonObject& object)
{
    // Compact output keeps each object on one line, and Qt::endl flushes it, so a reader can take
    // the stream line by line.
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << Qt::endl;
}

// A block of registers in one request; when the module refuses a block read, one request each.
// Registers whose single read fails too stay nullopt.
QList<std::optional<quint16>> readBlock(Session& session, quint16 first, int count)
{
    // The result always holds count entries in register order, whichever path fills it.
    QList<std::optional<quint16>> values;
    const ExchangeResult block = session.tryTransact(ModbusRequest::readHolding(session.station(), first, quint16(count)));
    // A reply that is an answer but shorter than asked is not taken as the block.
    if (block.reply.isAnswer() && block.reply.registers().size() == count) {
        for (quint16 v : block.reply.registers())
            values.append(v);
        return values;
    }
    // A time-out, CRC error or other failure of the line itself is reported once, and the
    // registers are not tried one by one: each would only fail the same way.
    if (block.reply.kind != ReplyKind::Exception) {
        session.reportFailure(block);
        // QList(count) holds count empty optionals, so callers still index the result by register.
        return QList<std::optional<quint16>>(count);
    }
    // Only an exception reply leads here. For example, six registers refused as a block become six
    // single reads, and each refused one stays nullopt.
    for (int i = 0; i < count; ++i) {
        const auto one = session.read(quint16(first + i), 1);
        values.append(one ? std::optional<quint16>(one->value(0)) : std::nullopt);
    }
    return values;
}

// No valid reply, or no port: the next request would only wait as long again.
bool lineFailed(const Session& session)
{
    // Callers stop after the first such block, so the time-outs do not pile up over the remaining
    // blocks.
    return session.status() == ExitNoReply || session.status() == ExitPort;
}

QString textOf(const RegisterBlock& block, const std::optional<quint16>& reg, int inputType = -1)
{
    // An unread register shows as "?"; the inputType of -1 means no input type is given to the
    // text.
    return reg ? parameterText(block, *reg, inputType) : QStringLiteral("?");
}

// Running figures for one channel's temperatures, in degrees, fed by each answered poll.
struct ChannelStats {
    int count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;

    void add(double v)
    {
        // The first value seeds both min and max; after add(21.5) and add(19.0), min is 19.0, max
        // is 21.5, sum is 40.5 and count is 2.
        min = count ? std::min(min, v) : v;
        max = count ? std::max(max, v) : v;
        sum += v;
        ++count;
    }
};

} // namespace

// The exit code is ExitOk even when ports are listed as denied; denial is reported per row, not as
// a failure.
int listPorts(QTextStream& out, bool json)
{
    const PortTable table = PortTable::fromSettings();
    QtSerialLib serial(table);
    QJsonArray ports;
    for (int port : serial.sio_presentPorts()) {
        const QString device = table.devicePath(port);
        const bool denied = deviceAccessDenied(device);
        // why is empty when the port can be opened for reading and writing.
        const QString why = denied ? portFailureText(SIO_NOACCESS, device) : QString();
        // As the adapter has it now: opening the port may lower it.
        const std::optional<int> latency = adapterLatencyTimer(device);
        if (json) {
            ports.append(QJsonObject{{"port", port},
                                     {"name", QStringLiteral("COM%1").arg(port)},
                                     {"device", device},
                                     {"readWrite", !denied},
                                     {"why", why},
                                     {"latencyTimerMs", latency ? QJsonValue(*latency) : QJsonValue()}});
        } else {
            out << QStringLiteral("COM%1").arg(port) << '\t' << device << '\t'
                << (denied ? QStringLiteral("no: ") + why : QStringLiteral("read/write"));
            // An unknown latency is left out of the text row, and it is null in the JSON.
            if (latency)
                out << QStringLiteral("\tlatency timer %1 ms").arg(*latency);
            out << Qt::endl;
        }
    }
    if (json)
        printJson(out, QJsonObject{{"ports", ports}});
    return ExitOk;
}

int readTemperatures(Session& session)
{
    const RegisterBlock& temperature = blockNamed("temperature");
    // One request covers every channel, starting at the block's base; on failure nothing is
    // printed and the session's status is returned.
    const auto values = session.read(temperature.base, kChannelCount);
    if (!values)
        return session.status();
    QJsonArray temperatures;
    for (int channel = 0; channel < values->size(); ++channel) {
        const QString text = parameterText(temperature, values->at(channel));
        if (session.connection().json)
            temperatures.append(jsonValue(temperature, text));
        else
            session.out() << "CH" << channel + 1 << '\t' << text << Qt::endl;
    }
    if (session.connection().json)
        printJson(session.out(), QJsonObject{{"station", int(session.station())}, {"temperatures", temperatures}});
    return session.status();
}

int readInfo(Session& session)
{
    // The communication settings, device temperature and identity sit side by side: one request.
    const quint16 first = blockNamed("station").base;
    // The order of this list is the register order from the station register: entry i is read at
    // first + i and printed from module.value(i).
    const char* moduleParameters[] = {"station", "baud", "device-temperature", "identity", "stop-bits", "parity"};
    const char* channelParameters[] = {"rate",   "input-type", "temperature", "raw",   "resistance", "offset",
                                       "k",      "b",          "upper",       "lower", "error-value"};
    // One step for the module block and one per channel block, 1 + 11 = 12, shown as "reading
    // 1/12" to "reading 12/12".
    const int steps = 1 + int(std::size(channelParameters));
    session.progress(QStringLiteral("reading 1/%1").arg(steps));
    const auto module = readBlock(session, first, int(std::size(moduleParameters)));
    // After a line failure the command prints nothing; what was already read is dropped.
    if (lineFailed(session))
        return session.status();

    QList<QList<std::optional<quint16>>> channels;
    for (const char* name : channelParameters) {
        // channels.size() + 2 turns the zero-based count of blocks read into the step number,
        // after step 1 for the module block.
        session.progress(QStringLiteral("reading %1/%2").arg(channels.size() + 2).arg(steps));
        channels.append(readBlock(session, blockNamed(name).base, kChannelCount));
        if (lineFailed(session))
            return session.status();
    }
    session.progressDone();

    QJsonObject moduleJson;
    QStringList moduleLines;
    for (int i = 0; i < int(std::size(moduleParameters)); ++i) {
        const RegisterBlock& block = blockNamed(moduleParameters[i]);
        const QString text = textOf(block, module.value(i));
        moduleJson.insert(QLatin1String(block.parameter), jsonValue(block, text));
        moduleLines << QStringLiteral("%1: %2").arg(QLatin1String(block.parameter), text);
    }

    // The index of "input-type" in channelParameters; it must move if that list is reordered.
    const int typeRow = 1;
    QJsonArray channelsJson;
    QStringList header{QStringLiteral("CH")};
    for (const char* name : channelParameters)
        header << QLatin1String(name);
    QList<QStringList> rows;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::optional<quint16> type = channels.at(typeRow).value(channel);
        // An unread input type gives -1, so values whose text depends on the type are shown
        // without it.
        const int position = type ? inputTypePosition(*type) : -1;
        QStringList row{QString::number(channel + 1)};
        QJsonObject json{{"channel", channel + 1}};
        for (int p = 0; p < int(std::size(channelParameters)); ++p) {
            // Each channel parameter gets the channel's input-type position, whether or not its
            // text uses it.
            const QString text = textOf(blockNamed(channelParameters[p]), channels.at(p).value(channel), position);
            row << text;
            json.insert(QLatin1String(channelParameters[p]), jsonValue(blockNamed(channelParameters[p]), text));
        }
        rows << row;
        channelsJson.append(json);
    }

    if (session.connection().json) {
        moduleJson.insert(QStringLiteral("channels"), channelsJson);
        printJson(session.out(), moduleJson);
        return session.status();
    }
    QTextStream& out = session.out();
    for (const QString& line : moduleLines)
        out << line << Qt::endl;
    out << Qt::endl;
    QList<int> widths;
    // Each column is as wide as its longest cell or header; a "rate" column holding "8(50HZ)"
    // becomes 7 wide.
    for (int c = 0; c < header.size(); ++c) {
        int width = int(header.at(c).size());
        for (const QStringList& row : rows)
            width = std::max(width, int(row.at(c).size()));
        widths << width;
    }
    auto printRow = [&](const QStringList& cells) {
        QStringList padded;
        for (int c = 0; c < cells.size(); ++c)
            padded << cells.at(c).leftJustified(widths.at(c));
        // trimmed removes the padding after the last column, so no row ends in spaces.
        out << padded.join(QStringLiteral("  ")).trimmed() << Qt::endl;
    };
    printRow(header);
    for (const QStringList& row : rows)
        printRow(row);
    return session.status();
}

int getParameter(Session& session, const QString& name, const ChannelChoice& channels)
{
    const RegisterBlock& block = *parameterBlock(name);
    const int count = channels.all ? kChannelCount : 1;
    // A per-channel parameter starts at the chosen channel's register, or at channel 0's when all
    // are asked.
    const quint16 first = block.perChannel ? channelRegister(block.base, channels.all ? 0 : channels.channel) : block.base;
    const auto values = session.read(first, quint16(count));
    if (!values)
        return session.status();
    // The raw reading's scale follows each channel's input type.
    QList<quint16> types;
    // Only the raw reading needs the input types. If that read fails, types stays empty and the
    // values are shown with -1.
    if (block.encoding == Encoding::RawReading) {
        const auto read = session.read(channelRegister(blockNamed("input-type").base, channels.all ? 0 : channels.channel),
                                       quint16(count));
        if (read)
            types = *read;
    }

    QJsonArray valuesJson;
    for (int i = 0; i < values->size(); ++i) {
        const int channel = (channels.all ? i : channels.channel) + 1;
        // types.at(i) belongs to the same channel as values->at(i), because both reads start at
        // the same channel and have the same length.
        const QString text = parameterText(block, values->at(i), types.isEmpty() ? -1 : inputTypePosition(types.at(i)));
        if (session.connection().json) {
            // JSON gives both the value made from the text and the raw register, so a list entry
            // keeps its code too.
            QJsonObject value{{"value", jsonValue(block, text)}, {"register", int(values->at(i))}};
            if (block.perChannel)
                value.insert(QStringLiteral("channel"), channel);
            valuesJson.append(value);
        } else if (block.perChannel) {
            session.out() << "CH" << channel << '\t' << text << Qt::endl;
        } else {
            session.out() << text << Qt::endl;
        }
    }
    if (session.connection().json)
        printJson(session.out(), QJsonObject{{"parameter", name}, {"values", valuesJson}});
    return session.status();
}

int setParameter(Session& session, const QString& name, quint16 value, const ChannelChoice& channels, bool verify)
{
    const RegisterBlock& block = *parameterBlock(name);
    const int count = channels.all ? kChannelCount : 1;
    const quint16 first = block.perChannel ? channelRegister(block.base, channels.all ? 0 : channels.channel) : block.base;
    bool written = true;
    // Where the module allows it, every channel is set in one write-multiple request; otherwise
    // each is written in turn.
    if (channels.all && block.writableAll) {
        written = session.writeMultiple(first, QList<quint16>(kChannelCount, value));
    } else {
        int done = 0;
        // The loop stops at the first failed write, and ++done still runs after it. When the third
        // write fails, done becomes 3, so the message reads "written on CH1..CH2, not on CH3..".
        for (; done < count && written; ++done)
            written = session.writeSingle(quint16(first + done), value);
        // Never a partial write that reads like a whole one: say where it stopped.
        if (!written && channels.all) {
            const int failed = done; // 1-based: the channel whose write failed
            session.err() << "trm4821-cli: " << name << " was written on "
                          << (failed > 1 ? QStringLiteral("CH1..CH%1").arg(failed - 1) : QStringLiteral("no channel"))
                          << ", not on CH" << failed << ".." << "CH" << kChannelCount << Qt::endl;
        }
    }
    if (!written)
        return session.status();
    // Without verify, the result is only the write's status.
    if (!verify)
        return session.status();

    // The read-back covers the same registers as the write.
    const auto readBack = session.read(first, quint16(count));
    if (!readBack)
        return session.status();
    // Every mismatch is reported, one failure per channel that differs.
    for (int i = 0; i < readBack->size(); ++i) {
        if (readBack->at(i) == value)
            continue;
        const QString where = block.perChannel ? QStringLiteral(" on CH%1").arg((channels.all ? i : channels.channel) + 1)
                                               : QString();
        session.fail(ExitVerifyFailed, QStringLiteral("%1%2: wrote %3, read back %4")
                                           .arg(name, where, parameterText(block, value), parameterText(block, readBack->at(i))));
    }
    return session.status();
}

int watchTemperatures(Session& session, int intervalMs, int count, const QString& csvPath, WatchFormat format)
{
    TemperatureLog csv;
    if (!csvPath.isEmpty()) {
        // An existing log is continued, never replaced; a file that is not one is left alone.
        const TemperatureLog::Opening opening = csv.open(csvPath, TemperatureLog::Start::Continue);
        // A file that is not a temperature log is refused before anything is written to it.
        if (opening.kind == TemperatureLog::Opening::NotALog) {
            session.fail(ExitFile, QStringLiteral("%1 is not a temperature log; name another file").arg(quotedArgument(csvPath)));
            return session.status();
        }
        if (!opening.ok()) {
            session.fail(ExitFile, QStringLiteral("cannot write %1: %2").arg(quotedArgument(csvPath), opening.message));
            return session.status();
        }
        // A cut last row only brings a warning; the log is still continued.
        if (opening.cutBytes > 0)
            session.err() << "trm4821-cli: " << quotedArgument(csvPath) << " ended in a cut row (" << opening.cutBytes
                          << " bytes without a line end); cut it off before continuing the log" << Qt::endl;
    }

    const RegisterBlock& temperature = blockNamed("temperature");
    // The JSON form applies only to the table; the other formats have their own layouts.
    const bool json = session.connection().json && format == WatchFormat::Table;
    QTextStream& out = session.out();
    // The CSV header goes to the output once, before the first poll.
    if (format == WatchFormat::Csv)
        out << temperatureCsvHeader() << Qt::endl;
    PollCounts counts;
    QList<ChannelStats> stats(kChannelCount);
    PollPlan plan;
    plan.stations = {session.station()};
    plan.intervalMs = intervalMs;
    // The rounds of the plan are the count asked for.
    plan.rounds = count;
    // A hang-up (the terminal closed, ssh dropped) ends the watch like Ctrl-C: whole rows, a summary.
    pollTemperatures(session, plan, counts, [&](const Poll& poll) {
        const ModbusReply& reply = poll.result.reply;
        const QList<quint16> registers = reply.registers();
        // A failed poll is reported on the error stream, but still gives a row, so the time line
        // has no gaps.
        if (!reply.isAnswer())
            session.err() << "trm4821-cli: poll " << counts.polls << ": " << replyFailureText(reply) << Qt::endl;

        QJsonArray temperatures;
        QStringList cells{logTimeText(poll.at)};
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // Channels missing from the reply, all of them for a failed poll, show "-" in the
            // table and null in JSON.
            if (channel >= registers.size()) {
                cells << QStringLiteral("-");
                temperatures.append(QJsonValue::Null);
                continue;
            }
            const QString text = parameterText(temperature, registers.at(channel));
            cells << text;
            temperatures.append(jsonValue(temperature, text));
            // The register is read as signed tenths: 235 gives 23.5 and 0xFFF6 gives -1.0. Error
            // markers are kept out of the statistics.
            if (qint16(registers.at(channel)) != kErrorMarker)
                stats[channel].add(qint16(registers.at(channel)) / 10.0);
        }
        // Each poll is flushed as it is written: a pipe's reader sees it at once.
        switch (format) {
        case WatchFormat::Table:
            if (json)
                printJson(out, QJsonObject{{"time", logTimeText(poll.at)}, {"temperatures", temperatures}});
            else
                out << cells.join(QLatin1Char('\t')) << Qt::endl;
            break;
        case WatchFormat::Csv: out << temperatureCsvRow(poll.at, registers) << Qt::endl; break;
        case WatchFormat::JsonLines: printJson(out, pollJson(poll.station, poll.round, poll.at, reply)); break;
        case WatchFormat::Influx: out << influxLines(poll.station, poll.at, reply) << Qt::flush; break;
        }
        // A log write failure ends the callback with false; rows already written stay in the file.
        if (csv.isOpen() && !csv.append(poll.at, registers)) {
            session.fail(ExitFile, QStringLiteral("cannot write %1: %2; the rows before are kept")
                                       .arg(quotedArgument(csvPath), csv.errorString()));
            return false;
        }
        return true;
    });
    // Closing can fail to write too, and that is reported the same way.
    if (csv.isOpen() && !csv.close())
        session.fail(ExitFile, QStringLiteral("cannot write %1: %2; the rows before are kept")
                                   .arg(quotedArgument(csvPath), csv.errorString()));

    QTextStream& err = session.err();
    // The summary goes to the error stream, so the data output holds only polls, apart from the
    // JSON summary below.
    err << pollCountsText(counts) << Qt::endl;
    QJsonArray channelsJson;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelStats& s = stats.at(channel);
        if (s.count == 0) {
            err << "CH" << channel + 1 << "\tno value" << Qt::endl;
            channelsJson.append(QJsonObject{{"channel", channel + 1}, {"count", 0}});
            continue;
        }
        // JSON rounds the mean to two decimals, so 23.456 becomes 23.46; the text form shows it
        // with two decimals too.
        const double mean = s.sum / s.count;
        err << "CH" << channel + 1 << QStringLiteral("\tmin %1  mean %2  max %3")
                                          .arg(s.min, 0, 'f', 1).arg(mean, 0, 'f', 2).arg(s.max, 0, 'f', 1)
            << Qt::endl;
        channelsJson.append(QJsonObject{{"channel", channel + 1}, {"count", s.count}, {"min", s.min},
                                        {"mean", std::round(mean * 100) / 100}, {"max", s.max}});
    }
    if (json) {
        QJsonObject summary = pollCountsJson(counts);
        summary.insert(QStringLiteral("channels"), channelsJson);
        printJson(out, QJsonObject{{"summary", summary}});
    }
    // No answered poll is a failure only when nothing failed first and at least one poll was made.
    if (session.status() == ExitOk && counts.polls > 0 && counts.answered == 0)
        session.fail(ExitNoReply, QStringLiteral("no poll was answered"));
    return session.status();
}

QString pollCountsText(const PollCounts& counts)
{
    // The text twin of pollCountsJson; both must list the same counts.
    return QStringLiteral("polls %1, answered %2, time-outs %3, CRC errors %4, exceptions %5, other %6")
        .arg(counts.polls).arg(counts.answered).arg(counts.timeouts).arg(counts.crcErrors).arg(counts.exceptions)
        .arg(counts.other);
}

QJsonObject pollCountsJson(const PollCounts& counts)
{
    return QJsonObject{{"polls", counts.polls},         {"answered", counts.answered},
                       {"timeouts", counts.timeouts},   {"crcErrors", counts.crcErrors},
                       {"exceptions", counts.exceptions}, {"other", counts.other}};
}

int restartModule(Session& session)
{
    // The write's outcome is returned through the session's status alone.
    session.writeSingle(registerBlock(Block::Restart).base, kRestartValue);
    return session.status();
}

int resetCommunication(Session& session)
{
    // tryTransact leaves the failure to this function, so the exception code can be looked at
    // before the failure is reported.
    const ExchangeResult result =
        session.tryTransact(ModbusRequest::writeSingle(session.station(), registerBlock(Block::CommReset).base, kResetValue));
    if (result.reply.isAnswer()) {
        session.out() << "communication settings reset: station 1, 9600 baud, 8N1" << Qt::endl;
        return session.status();
    }
    session.reportFailure(result);
    // The server-device-failure exception brings a hint about the timing window for the reset.
    if (result.reply.kind == ReplyKind::Exception && result.reply.exceptionCode == ExServerDeviceFailure)
        session.err() << "trm4821-cli: the module accepts the reset only within 2 s of power-up or of a restart"
                      << Qt::endl;
    return session.status();
}

} // namespace trm
