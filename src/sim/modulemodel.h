// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TRM4821-A's behaviour as a pure state machine: registers, live values and the answer to one
// received frame. No thread, no clock and no line; VirtualModule supplies those.

#include "modbusrtu.h"

#include <QByteArray>
#include <QHash>
#include <QtGlobal>
#include <array>
#include <optional>

namespace trm {

struct LineConfig {
    quint8 station = 1;
    int baudCode = 5; // position in the baud list: 9600
    int parityCode = 0;
    int stopCode = 0;
};

class ModuleModel {
public:
    static constexpr qint64 kResetWindowMs = 2000;

    struct Response {
        bool answer = false;  // false: stay silent (other station, bad CRC, strict broadcast)
        QByteArray frame;     // complete reply with CRC
        enum class After { Nothing, Restart, Reset } after = After::Nothing; // once the reply is out
    };

    ModuleModel(const LineConfig& line, quint16 identity, bool strictBroadcast, qint64 nowMs);

    // forcedException: answer an addressed request with this exception instead of carrying it out.
    Response handle(const QByteArray& frame, qint64 nowMs, std::optional<quint8> forcedException = {});

    // Pending communication settings take effect and the reset window opens again.
    void restart(qint64 nowMs);
    // Factory line settings, at once and in the registers.
    void resetCommSettings();

    const LineConfig& activeLine() const { return m_active; }
    qint64 poweredUpAt() const { return m_powerUpMs; }

    // A frame with a valid CRC for this station or the universal station 0.
    bool addressed(const QByteArray& frame) const;

    // Register as a read would return it now; 0 for a register a read would refuse.
    quint16 reg(quint16 address, qint64 nowMs) const;
    // Stores a setting without checks; on a live register it pins the value until unpin().
    void setReg(quint16 address, quint16 value);
    void unpin(quint16 address);

    void setSensorOpen(int channel, bool open);
    bool sensorOpen(int channel) const;

private:
    // One function's answer: the reply PDU (function code onwards) or the exception to refuse with.
    struct Outcome {
        QByteArray pdu;
        std::optional<quint8> exception;
        Response::After after = Response::After::Nothing;
    };
    static Outcome refuse(quint8 exceptionCode) { return {{}, exceptionCode, Response::After::Nothing}; }
    Outcome readHolding(const QByteArray& pdu, qint64 nowMs) const;
    Outcome writeSingle(const QByteArray& pdu, qint64 nowMs);
    Outcome writeMultiple(const QByteArray& pdu, qint64 nowMs);

    std::optional<quint8> checkWrite(quint16 address, quint16 value, qint64 nowMs) const;
    quint16 liveValue(quint16 address, qint64 nowMs) const;
    quint16 setting(quint16 address) const { return m_settings.value(address); }

    LineConfig m_active;
    bool m_strictBroadcast;
    qint64 m_powerUpMs;
    QHash<quint16, quint16> m_settings; // every readable and writable register that is not live
    QHash<quint16, quint16> m_pinned;
    std::array<bool, 10> m_sensorOpen{};
};

} // namespace trm
