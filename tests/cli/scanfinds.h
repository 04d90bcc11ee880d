// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What `trm4821-cli scan --json` reports, as rows a test compares.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One module as a scan reports it; the defaulted operator== compares every field, so a test can
// QCOMPARE a whole list of finds at once.
struct Found {
    int baud;
    QString parity;
    int stopBits;
    int station;
    int identity;
    bool operator==(const Found&) const = default;
};
Q_DECLARE_METATYPE(Found)

inline QList<Found> modulesOf(const QString& json)
{
    QList<Found> found;
    // Text that is not JSON, or JSON without a "modules" array, gives an empty array here, so the
    // result is an empty list and not an error.
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).object().value("modules").toArray()) {
        const QJsonObject m = v.toObject();
        // A module reported without an identity reads as -1; any other missing field reads as 0 or
        // an empty parity.
        found.append({m.value("baud").toInt(), m.value("parity").toString(), m.value("stopBits").toInt(),
                      m.value("station").toInt(), m.value("identity").toInt(-1)});
    }
    return found;
}
