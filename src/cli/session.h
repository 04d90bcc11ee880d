// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run of trm4821-cli against one module: the port opened with the connection options, the
// request engine on it at the fast pace, and what goes to standard output and standard error.
// Failures end the run with the documented exit status; the first one is kept.

#include "ccomm.h"
#include "modbusmaster.h"
#include "porttable.h"
#include "qtseriallib.h"

#include <QList>
#include <QString>
#include <QTextStream>
#include <memory>
#include <optional>

namespace trm {

enum ExitStatus {
    ExitOk = 0,
    ExitBadInput = 1,    // a value, a name or an option that is not accepted; nothing was sent
    ExitPort = 2,        // the port does not open, or went away
    ExitNoReply = 3,     // no valid reply after the retries (time-out, CRC error, a reply that does not fit)
    ExitException = 4,   // the module refused with a Modbus exception
    ExitVerifyFailed = 5, // a value read back after set differs from the value written
    ExitFile = 6          // the log or the backup could not be written (what was there is kept)
};

struct Connection {
    QString port;        // "17", "COM17", a device path or a remote line's URL (tcp://, rtu+tcp://)
    LineFormat format;
    bool formatGiven = false; // -b, --parity or --stop on the command line: refused for a remote line
    // Line options given on the command line; what is not given comes from the port table's entry.
    std::optional<EchoMode> echo;
    std::optional<Rs485Delays> rs485;
    bool rtsToggle = false;
    int station = 1;
    int timeoutMs = 1000;
    int retries = 1;
    bool verbose = false;
    bool json = false;
};

class Session {
public:
    Session(const Connection& connection, QTextStream& out, QTextStream& err);
    ~Session();

    // Opens the port; false, with the message written and the status set, when it does not.
    bool open();

    // One request; the answer, or nullopt with the failure reported (message and status).
    std::optional<ModbusReply> transact(const ModbusRequest& request);
    std::optional<QList<quint16>> read(quint16 firstRegister, quint16 count);
    bool writeSingle(quint16 reg, quint16 value);
    bool writeMultiple(quint16 firstRegister, const QList<quint16>& values);

    // The reply without reporting anything: for callers that fall back to another request.
    ExchangeResult tryTransact(const ModbusRequest& request);
    // Reports a failed result as transact() does.
    void reportFailure(const ExchangeResult& result);

    // The request engine on the open port, and this run's place on it; null before open().
    ModbusMaster* engine() const { return m_engine.get(); }
    ModbusClient* master() const { return m_master.get(); }
    quint8 station() const { return quint8(m_connection.station); }
    const Connection& connection() const { return m_connection; }
    QTextStream& out() { return m_out; }
    QTextStream& err() { return m_err; }

    // The first failure's status wins; later failures only add their messages.
    void fail(ExitStatus status, const QString& message);
    int status() const { return m_status; }

    // A progress line on standard error, only when it is a terminal; cleared by progressDone().
    void progress(const QString& text);
    void progressDone();

    // Port number and device for a --port text; 0 when the text names none.
    static int portNumber(const QString& text, PortTable& table, QString* device);
    // The number a --port text gives ("17", "COM9999"), in or out of the table's range; nullopt for
    // a device path.
    static std::optional<qint64> numberedPort(const QString& text);

private:
    QString portName() const;

    Connection m_connection;
    QTextStream& m_out;
    QTextStream& m_err;
    PortTable m_table;
    std::unique_ptr<QtSerialLib> m_serial;
    std::unique_ptr<cComm> m_comm;
    std::unique_ptr<ModbusMaster> m_engine;
    std::unique_ptr<ModbusClient> m_master;
    int m_port = 0;
    bool m_remote = false; // the port names a remote line
    QString m_device;
    int m_status = ExitOk;
    bool m_progressShown = false;
    bool m_stderrIsTerminal = false;
};

// English words for a verdict other than an answer ("no reply", "bad CRC in the reply").
QString replyFailureText(const ModbusReply& reply);

// English sentence for a serial layer result, for the messages of a port that does not open.
QString portFailureText(int sioResult, const QString& device);

} // namespace trm
