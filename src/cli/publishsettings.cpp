// SPDX-License-Identifier: GPL-3.0-or-later
#include "publishsettings.h"

#include "quoting.h"

#include <QFile>
#include <QFileInfo>

namespace trm {

namespace {

// Turns a publish configuration file into the command-line arguments its settings stand for, and
// reads the broker password. configFileArguments reads the file up to a size cap and hands the
// bytes to configArguments. That function checks each line and emits "--name=value" for a valued
// setting, or "--name" for a flag that is on. readPassword takes the password from the file given
// or, without one, from the environment, and keeps only the file's first line. The caps bound what
// is read: 64 KiB for a configuration, 4096 bytes for a password.
constexpr qint64 kConfigLimit = 64 * 1024;
constexpr qint64 kPasswordLimit = 4096;

std::optional<bool> flagValue(const QString& text)
{
    // Matching is case-insensitive: "Yes", "ON" and "1" mean true. Anything else, including an
    // empty value, gives nullopt so the caller can refuse it.
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off") || word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

} // namespace

std::optional<QStringList> configArguments(const QByteArray& text, const QString& fileName,
                                           const QStringList& valueOptions, const QStringList& flagOptions,
                                           QString* error)
{
    QStringList arguments;
    bool settingsSeen = false;
    bool headingSeen = false;
    // Counts every line, blank and comment lines included, so errors name the file's own line
    // numbers.
    int lineNumber = 0;
    auto refuse = [&](const QString& why) {
        *error = QStringLiteral("%1 line %2: %3").arg(quotedArgument(fileName)).arg(lineNumber).arg(why);
        return std::nullopt;
    };
    for (const QByteArray& raw : text.split('\n')) {
        ++lineNumber;
        // A CRLF file leaves a '\r' after splitting on '\n'; trimmed() removes it along with other
        // whitespace.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // There may be one [publish] heading, and only before the first setting; a second
            // heading, or one after a setting, is refused.
            if (line != QLatin1String("[publish]") || headingSeen || settingsSeen)
                return refuse(QStringLiteral("the one heading is [publish], before the settings"));
            headingSeen = true;
            continue;
        }
        // The first "=" splits the line, so a value may itself contain "=": "password-file = a=b"
        // gives the value "a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return refuse(QStringLiteral("not a setting (name = value)"));
        const QString name = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // One pair of surrounding double quotes is removed and inner spaces are kept: "a b" in
        // quotes gives a b. A lone quote stays as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        settingsSeen = true;
        if (valueOptions.contains(name)) {
            if (value.isEmpty())
                return refuse(QStringLiteral("%1 has no value").arg(name));
            arguments << QStringLiteral("--%1=%2").arg(name, value);
        } else if (flagOptions.contains(name)) {
            const std::optional<bool> on = flagValue(value);
            if (!on)
                return refuse(QStringLiteral("%1 takes true or false").arg(name));
            // A flag set to false adds nothing, so the option keeps its command-line default.
            if (*on)
                arguments << QStringLiteral("--%1").arg(name);
        } else {
            return refuse(QStringLiteral("no setting %1; the settings are %2")
                              .arg(quotedArgument(name), (valueOptions + flagOptions).join(QStringLiteral(", "))));
        }
    }
    // A file holding only comments, blank lines or the heading gives an empty list, not an error.
    return arguments;
}

std::optional<QStringList> configFileArguments(const QString& path, const QStringList& valueOptions,
                                               const QStringList& flagOptions, QString* error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the configuration %1: %2")
                     .arg(quotedArgument(path), QFileInfo::exists(path) ? file.errorString() : QStringLiteral("no such file"));
        // For a path that exists but is not a regular file, such as a directory, this message
        // replaces the one built above.
        if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
            *error = QStringLiteral("the configuration %1 is not a file").arg(quotedArgument(path));
        return std::nullopt;
    }
    // Reading one byte past the limit tells a file of exactly 64 KiB from a larger one without
    // reading the whole file.
    const QByteArray text = file.read(kConfigLimit + 1);
    if (text.size() > kConfigLimit) {
        *error = QStringLiteral("the configuration %1 is larger than %2 KiB").arg(quotedArgument(path)).arg(kConfigLimit / 1024);
        return std::nullopt;
    }
    return configArguments(text, path, valueOptions, flagOptions, error);
}

std::optional<QByteArray> readPassword(const QString& passwordFile, QString* error)
{
    if (passwordFile.isEmpty()) {
        const QByteArray fromEnvironment = qgetenv(kPasswordVariable);
        // Without a password file, an unset or empty variable gives an empty password rather than
        // an error.
        return fromEnvironment.isEmpty() ? QByteArray() : fromEnvironment;
    }
    const QString shown = quotedArgument(passwordFile);
    const QFileInfo info(passwordFile);
    if (!info.exists()) {
        *error = QStringLiteral("--password-file %1: no such file").arg(shown);
        return std::nullopt;
    }
    if (!info.isFile()) {
        *error = QStringLiteral("--password-file %1 is not a file").arg(shown);
        return std::nullopt;
    }
    // As ssh does with a key: a secret that others can read is no longer one, and saying so now beats
    // finding out later.
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        *error = QStringLiteral("--password-file %1 can be read by other users; make it its owner's alone "
                                "(chmod 600 %1)")
                     .arg(shown);
        // Only the group and other read bits are tested: a file with mode 0640 is refused, one
        // with 0600 passes.
        return std::nullopt;
    }
    QFile file(passwordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read --password-file %1: %2").arg(shown, file.errorString());
        return std::nullopt;
    }
    // Reading one byte more than the limit detects an oversized file, as with the configuration.
    QByteArray password = file.read(kPasswordLimit + 1);
    if (password.size() > kPasswordLimit) {
        *error = QStringLiteral("--password-file %1 is longer than a password").arg(shown);
        return std::nullopt;
    }
    // Only the first line counts: "secret\r\nmore" becomes "secret".
    if (const qsizetype end = password.indexOf('\n'); end >= 0)
        password.truncate(end);
    if (password.endsWith('\r'))
        password.chop(1);
    // An empty file, or one that starts with a newline, is refused here.
    if (password.isEmpty()) {
        *error = QStringLiteral("--password-file %1 holds no password on its first line").arg(shown);
        return std::nullopt;
    }
    return password;
}

} // namespace trm
