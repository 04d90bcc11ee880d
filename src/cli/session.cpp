// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include "framecodec.h"
#include "quoting.h"
#include "remoteaddress.h"
#include "sioresulttext.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <limits>
#include <unistd.h>

namespace trm {

namespace {

// The number a device path given with --port goes under: the first one the table leaves free.
constexpr int kFirstNumberForPaths = 97;
// Leaving the port after an unanswered request: how long the line must have been quiet, and the most
// the run waits for it.
constexpr int kLeaveQuietMs = 200;
constexpr int kLeaveAtMostMs = 2000;

} // namespace

QString replyFailureText(const ModbusReply& reply)
{
    return replyErrorText(reply, Language::English);
}

QString portFailureText(int sioResult, const QString& device)
{
    return sioResultText(sioResult, device, Language::English, quotedArgument(device));
}

// Whether standard error is a terminal is decided once, here; progress() relies on it.
Session::Session(const Connection& connection, QTextStream& out, QTextStream& err)
    : m_connection(connection), m_out(out), m_err(err), m_stderrIsTerminal(::isatty(STDERR_FILENO) == 1)
{
}

// The progress line is cleared first, then the line is allowed to settle, then the port is closed.
// With a 1000 ms time-out, the run waits for 1000 ms of quiet. Members are destroyed after this
// body, in reverse order of declaration: client, engine, comm, serial.
Session::~Session()
{
    progressDone();
    // A reply that is late for this run must not be the next program's answer: the line is left only
    // once it has been quiet for a response time-out (a fifth of a second at least), two seconds at most.
    if (m_engine && m_engine->lastRequestUnanswered())
        m_engine->settle(qMax(m_connection.timeoutMs, kLeaveQuietMs), kLeaveAtMostMs);
    if (m_comm)
        m_comm->CloseComm();
}

std::optional<qint64> Session::numberedPort(const QString& text)
{
    // "17", "COM17" and "com17" all match, since the match ignores case; anything else counts as a
    // device path.
    static const QRegularExpression number(QStringLiteral("^(?:COM)?([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 port = m.captured(1).toLongLong(&ok);
    // Digits too many for qint64 give its maximum. The text then still counts as an out-of-range
    // number instead of a device path.
    return ok ? port : std::numeric_limits<qint64>::max();
}

int Session::portNumber(const QString& text, PortTable& table, QString* device)
{
    if (const auto number = numberedPort(text)) {
        // A number never falls through to a path: "COM9999" is a port the table does not have.
        if (*number < kFirstPort || *number > kLastPort)
            return 0;
        const int port = int(*number);
        *device = table.devicePath(port);
        return device->isEmpty() ? 0 : port;
    }
    if (text.isEmpty())
        return 0;
    // A device path is only ever opened as a device; it goes under a number of its own.
    const int port = table.firstUnassigned(kFirstNumberForPaths);
    // When firstUnassigned finds nothing free (0), kLastPort is taken, and this path replaces that
    // number's entry.
    const int chosen = port ? port : kLastPort;
    table.assign(chosen, text);
    *device = text;
    return chosen;
}

QString Session::portName() const
{
    // The device path is used once it is known; before that, the --port text as given.
    return quotedArgument(m_device.isEmpty() ? m_connection.port : m_device);
}

// Every refusal up to OpenComm sends nothing, and each one calls fail() before returning false.
bool Session::open()
{
    m_table = PortTable::fromSettings();
    m_port = portNumber(m_connection.port, m_table, &m_device);
    if (m_port == 0) {
        const auto number = numberedPort(m_connection.port);
        // Only a number outside the range gets the COMx..COMy hint; a missing or unknown text does
        // not.
        const bool outside = number && (*number < kFirstPort || *number > kLastPort);
        fail(ExitBadInput, QStringLiteral("--port %1 names no port%2; `trm4821-cli ports` lists them")
                               .arg(m_connection.port.isEmpty() ? QStringLiteral("(missing)") : quotedArgument(m_connection.port),
                                    outside ? QStringLiteral(": COM%1..COM%2").arg(kFirstPort).arg(kLastPort) : QString()));
        return false;
    }
    // A gateway or a serial server sets up its own serial line; a format given here would be ignored.
    m_remote = isRemoteAddressText(m_table.devicePath(m_port));
    if (m_remote && m_connection.formatGiven) {
        fail(ExitBadInput, QStringLiteral("-b, --parity and --stop set a serial line's format; %1 is a remote line, "
                                          "whose serial side is set up on the gateway: leave them out")
                               .arg(portName()));
        return false;
    }
    if (m_remote && (m_connection.rs485 || m_connection.rtsToggle)) {
        fail(ExitBadInput, QStringLiteral("--rs485 and --rts-toggle drive a serial port's RS-485 transceiver; %1 is a "
                                          "remote line, whose transceiver is the gateway's: leave them out")
                               .arg(portName()));
        return false;
    }
    if (!m_table.addressError(m_port).isEmpty()) {
        fail(ExitBadInput, m_table.addressError(m_port));
        return false;
    }
    if (!m_table.lineOptionsError(m_port).isEmpty()) {
        fail(ExitBadInput, m_table.lineOptionsError(m_port) + QStringLiteral("; mend the settings store"));
        return false;
    }
    // Command-line values override the table's entry only when given. rtsToggle can be switched on
    // here but never off.
    LineOptions lineOptions = m_table.lineOptions(m_port);
    if (m_connection.echo)
        lineOptions.echo = *m_connection.echo;
    if (m_connection.rs485)
        lineOptions.rs485 = m_connection.rs485;
    if (m_connection.rtsToggle)
        lineOptions.rtsToggle = true;
    // Built bottom-up: the serial layer over the table, cComm over it, and later the engine and
    // client over those. The declaration order in the header makes destruction run top-down.
    m_serial = std::make_unique<QtSerialLib>(m_table);
    m_comm = std::make_unique<cComm>(*m_serial);
    m_comm->setLineOptions(lineOptions);
    const LineFormat& format = m_connection.format;
    const int opened = m_comm->OpenComm(m_port, format.baud, format.openStopBitChoice(), format.openParityChoice());
    // An open result of 3 is reported as a rate the port cannot run (ExitBadInput). Any other
    // nonzero result is ExitPort, with the last open error's text.
    if (opened == 3) {
        fail(ExitBadInput, QStringLiteral("--baud %1 is not a rate the serial port can run").arg(format.baud));
        return false;
    }
    if (opened != 0) {
        fail(ExitPort, QStringLiteral("cannot open %1: %2")
                           .arg(quotedArgument(m_connection.port), portFailureText(m_comm->lastOpenError(), m_device)));
        return false;
    }
    m_engine = std::make_unique<ModbusMaster>(*m_comm);
    m_master = std::make_unique<ModbusClient>(*m_engine);
    MasterOptions options;
    options.responseTimeoutMs = m_connection.timeoutMs;
    options.retries = m_connection.retries;
    m_master->setOptions(options);
    if (m_connection.verbose) {
        // In verbose mode, each frame on the line is logged with a millisecond timestamp.
        // frame.direction indexes marks, so it must be 0, 1 or 2. The progress line is cleared
        // first so the log does not mix with it.
        QObject::connect(m_engine.get(), &ModbusMaster::frameOnLine, m_engine.get(), [this](const LineFrame& frame) {
            progressDone();
            static const char* const marks[] = {" > ", " < ", " discarded "};
            m_err << frame.at.toString(QStringLiteral("HH:mm:ss.zzz")) << marks[frame.direction]
                  << GetHEXString(frame.bytes) << Qt::endl;
        });
        QObject::connect(m_engine.get(), &ModbusMaster::notice, m_engine.get(), [this](const LineNotice& notice) {
            progressDone();
            m_err << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) << " "
                  << notice.text(Language::English) << Qt::endl;
        });
    }
    return true;
}

ExchangeResult Session::tryTransact(const ModbusRequest& request)
{
    // Before open() there is no client. The result then holds only the request, and nothing is
    // reported.
    if (!m_master)
        return {request, 0, {}, {}};
    return m_master->transact(request);
}

void Session::reportFailure(const ExchangeResult& result)
{
    const ModbusReply& reply = result.reply;
    // A remote line's rate is the gateway's, not the one this side would have used.
    const QString where = m_remote ? QStringLiteral("station %1 on %2").arg(QString::number(m_connection.station), portName())
                                   : QStringLiteral("station %1 on %2 at %3 baud")
                                         .arg(QString::number(m_connection.station), portName(),
                                              QString::number(m_connection.format.baud));
    switch (reply.kind) {
    case ReplyKind::Answer:
        return;
    case ReplyKind::Exception:
        // The register is given as four hex digits and the code as two, e.g. "register 0x0010:
        // exception 02".
        fail(ExitException, QStringLiteral("station %1 refused register 0x%2: exception %3 (%4)")
                                .arg(m_connection.station)
                                .arg(result.request.firstRegister, 4, 16, QLatin1Char('0'))
                                .arg(reply.exceptionCode, 2, 16, QLatin1Char('0'))
                                .arg(exceptionText(reply.exceptionCode, Language::English)));
        return;
    case ReplyKind::PortLost:
        fail(ExitPort, QStringLiteral("%1 went away (port lost)").arg(portName()));
        return;
    case ReplyKind::NoReply:
        fail(ExitNoReply, QStringLiteral("no reply from %1").arg(where));
        return;
    // Every other kind of reply, like NoReply, ends with ExitNoReply, but with replyFailureText's
    // words added.
    default:
        fail(ExitNoReply, QStringLiteral("no valid reply from %1: %2").arg(where, replyFailureText(reply)));
        return;
    }
}

std::optional<ModbusReply> Session::transact(const ModbusRequest& request)
{
    const ExchangeResult result = tryTransact(request);
    if (result.reply.isAnswer())
        return result.reply;
    reportFailure(result);
    return std::nullopt;
}

std::optional<QList<quint16>> Session::read(quint16 firstRegister, quint16 count)
{
    // Holding registers are read from this session's station; the values are the reply's
    // registers.
    const auto reply = transact(ModbusRequest::readHolding(station(), firstRegister, count));
    if (!reply)
        return std::nullopt;
    return reply->registers();
}

bool Session::writeSingle(quint16 reg, quint16 value)
{
    return transact(ModbusRequest::writeSingle(station(), reg, value)).has_value();
}

bool Session::writeMultiple(quint16 firstRegister, const QList<quint16>& values)
{
    return transact(ModbusRequest::writeMultiple(station(), firstRegister, values)).has_value();
}

void Session::fail(ExitStatus status, const QString& message)
{
    progressDone();
    m_err << "trm4821-cli: " << message << Qt::endl;
    // Only the first failure's status is kept: ExitPort followed by ExitNoReply leaves the status
    // at 2.
    if (m_status == ExitOk)
        m_status = status;
}

void Session::progress(const QString& text)
{
    if (!m_stderrIsTerminal)
        return;
    // The carriage return and erase-line sequence make each progress text overwrite the one
    // before. The explicit flush is needed because no newline ends it.
    m_err << "\r\x1b[K" << text << Qt::flush;
    m_progressShown = true;
}

void Session::progressDone()
{
    // This writes nothing unless a progress line is showing, so callers may call it freely.
    if (!m_progressShown)
        return;
    m_err << "\r\x1b[K" << Qt::flush;
    m_progressShown = false;
}

} // namespace trm
