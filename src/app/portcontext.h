// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a dialog of the window needs of its port, and nothing more: the request engine on it, the
// station the operator typed, the port chosen and the rates the port group offers, a way to take the
// line to a format and station found elsewhere, and word when the port closes. The window provides it;
// the dialogs never reach into the window's widgets.

#include "lineformat.h"

#include <QList>
#include <QObject>
#include <QString>

class ISerialLib;

namespace trm {

class ModbusMaster;

// Where a module is known to answer: a port number of the list, its line format and its station.
struct ModuleLine {
    int port = 0;
    LineFormat format;
    quint8 station = 1;
};

class PortContext : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The engine on the window's port; null once the window has unloaded.
    virtual ModbusMaster* engine() const = 0;
    virtual bool portOpen() const = 0;
    // The station address box, as typed.
    virtual QString stationText() const = 0;
    // The number of the port chosen in the port group (0: none), and how the list names it.
    virtual int chosenPort() const = 0;
    virtual QString chosenPortName() const = 0;
    // Every port of the port group's list: its number and how the list names it.
    struct PortEntry {
        int number = 0;
        QString name;
    };
    virtual QList<PortEntry> ports() const = 0;
    // The rates the port group can be set to.
    virtual QList<int> offeredRates() const = 0;
    // The serial layer the window opens its ports with, for a dialog that opens the chosen port for
    // itself while the window has it closed.
    virtual ISerialLib& serialLib() const = 0;
    // Puts the line's format and station into the port group and the station box, and while the port
    // is closed its port into the port list too. When the port is open at another format, closes it
    // and opens it again at this one: the port group tells the truth.
    virtual void useLine(const ModuleLine& line) = 0;

signals:
    // The port was closed, by the operator or because it went away; why, for a status line.
    void portClosed(const QString& why);
};

} // namespace trm
