// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What trm4821-cli publish is told: its settings, the configuration file that may give them (the
// service's /etc/trm4821/publish.conf) and the broker's password, which is never an argument.

#include "publishmessages.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace trm {

// Where the password comes from when no --password-file is given.
inline constexpr char kPasswordVariable[] = "TRM4821_MQTT_PASSWORD";

struct PublishSettings {
    QList<quint8> stations;
    BrokerAddress broker;
    QString topicPrefix = kDefaultTopicPrefix;
    int intervalMs = 1000;
    qint64 rounds = 0;
    bool discovery = false;
    QString caFile;
    QString username;
    QByteArray password; // null: none
};

// The configuration file (publish.conf) as arguments for the command line's parser, "--name=value"
// for each "name = value" line and "--name" for a flag set to true, in the file's order. Lines are
// "name = value", blank, or comments starting with # or ;, and a "[publish]" heading may stand first.
// `valueOptions` and `flagOptions` are the names the file may use. nullopt, with the file and line in
// *error, for anything else; a refused line's value is never shown, as it may be a secret.
std::optional<QStringList> configArguments(const QByteArray& text, const QString& fileName,
                                           const QStringList& valueOptions, const QStringList& flagOptions,
                                           QString* error);
// The same from a file, at most 64 KiB.
std::optional<QStringList> configFileArguments(const QString& path, const QStringList& valueOptions,
                                               const QStringList& flagOptions, QString* error);

// The password: the first line of passwordFile, which only its owner may read, or else the
// environment's kPasswordVariable; a null array when neither gives one. nullopt, with the reason, for a
// file that others may read, that cannot be read, or that is empty.
std::optional<QByteArray> readPassword(const QString& passwordFile, QString* error);

} // namespace trm
