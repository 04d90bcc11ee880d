// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What an exchange's result changes in the window: a pure function of the result, the request code
// it was sent under and the input type shown. The window applies what comes out.

#include "modbusrtu.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace trm {

struct FieldUpdate {
    enum Kind { SetText, SelectPosition };
    Kind kind = SetText;
    QString object; // object name of the control
    QString text;
    int position = -1; // -1 selects nothing

    bool operator==(const FieldUpdate&) const = default;
};

struct DecodedReply {
    bool decoded = false;      // an answer whose request code was decoded
    QList<FieldUpdate> updates;
    QString message;           // a message box to show before the reply is logged
    QString monitorLine;       // a line to log after the reply (exception replies)
};

// The window's words, in its language: the message of a reset the module confirmed, and what a
// temperature field shows for a sensor error.
QString resetDoneText();
QString sensorErrorText();

// shownInputType: the position IN_Type shows, -1 for none. Only an answer is decoded, and only
// when its request is the one the request code names (same function and register count).
DecodedReply decodeReply(const ModbusRequest& request, const ModbusReply& reply, qint32 requestCode,
                         int shownInputType, const QLocale& locale = QLocale());

// The position bt shows for a module baud code: 43000 and 56000 cannot be used by the PC side.
int shownBaudPosition(int position);

} // namespace trm
