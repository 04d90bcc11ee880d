// SPDX-License-Identifier: GPL-3.0-or-later
#include "lineoptions.h"

#include <QRegularExpression>
#include <QSet>

namespace {
// A bare name (null value) means on. "on" and "off" are compared after lowercasing. An empty
// value, as in "rs485=", gives nullopt and is refused.
std::optional<bool> onOff(const QString& value)
{
    if (value.isNull() || value == QLatin1String("on"))
        return true;
    if (value == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// A null or empty value fails toInt, so "delay-before" without a number is refused. "-1" fails the
// lower bound, and anything above kMaxRs485DelayMs fails the upper one.
std::optional<int> delayMs(const QString& value)
{
    bool ok = false;
    const int ms = value.toInt(&ok);
    if (!ok || ms < 0 || ms > kMaxRs485DelayMs)
        return std::nullopt;
    return ms;
}

// Writes the reason only when the caller asked for one. Callers ignore the false and return
// nullopt themselves.
bool refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}
}

std::optional<LineOptions> parseLineOptions(const QString& text, QString* error)
{
    // Runs of spaces and commas count as one separator, and SkipEmptyParts drops the ends, so
    // "echo=off,, rs485" gives two words.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    LineOptions options;
    bool rs485 = false;
    std::optional<int> before;
    std::optional<int> after;
    // Names are lowercased before they go in, so "RS485" followed by "rs485=off" is a repeat.
    // rs485 and rts-toggle are different names, so both can pass here; they clash only in the
    // check after the loop.
    QSet<QString> seen;

    for (const QString& word : text.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf(u'=');
        // With no '=' the index is -1, and left(-1) keeps the whole word as the name.
        const QString name = word.left(equals).toLower();
        // A name alone has a null value, "name=" an empty one.
        const QString value = equals < 0 ? QString() : word.mid(equals + 1).toLower();
        if (seen.contains(name)) {
            refuse(error, QStringLiteral("%1 is given twice").arg(name));
            return std::nullopt;
        }
        seen.insert(name);

        if (name == QLatin1String("echo")) {
            if (value == QLatin1String("auto"))
                options.echo = EchoMode::Auto;
            else if (value == QLatin1String("on"))
                options.echo = EchoMode::On;
            else if (value == QLatin1String("off"))
                options.echo = EchoMode::Off;
            else {
                // The message quotes the whole word as written, not only its value.
                refuse(error, QStringLiteral("echo takes auto, on or off, not \"%1\"").arg(word));
                return std::nullopt;
            }
        } else if (name == QLatin1String("rs485") || name == QLatin1String("rts-toggle")) {
            const std::optional<bool> on = onOff(value);
            if (!on) {
                refuse(error, QStringLiteral("%1 takes on or off, not \"%2\"").arg(name, word));
                return std::nullopt;
            }
            (name == QLatin1String("rs485") ? rs485 : options.rtsToggle) = *on;
        } else if (name == QLatin1String("delay-before") || name == QLatin1String("delay-after")) {
            const std::optional<int> ms = delayMs(value);
            if (!ms) {
                refuse(error, QStringLiteral("%1 takes 0 to %2 ms, not \"%3\"").arg(name).arg(kMaxRs485DelayMs).arg(word));
                return std::nullopt;
            }
            (name == QLatin1String("delay-before") ? before : after) = *ms;
        } else {
            refuse(error, QStringLiteral("\"%1\" is not a line option (echo, rs485, delay-before, delay-after, "
                                         "rts-toggle)")
                              .arg(word));
            return std::nullopt;
        }
    }

    // Delays given without rs485, or with rs485=off, are refused. When both delays are given, the
    // message names delay-before.
    if (!rs485 && (before || after)) {
        refuse(error, QStringLiteral("%1 applies to rs485 only").arg(before ? QLatin1String("delay-before") : QLatin1String("delay-after")));
        return std::nullopt;
    }
    // Checked after every word is read, so the clash is found whichever order the words come in.
    if (rs485 && options.rtsToggle) {
        refuse(error, QStringLiteral("rs485 and rts-toggle both switch the driver with RTS: choose one"));
        return std::nullopt;
    }
    // A missing delay is 0. Example: "rs485 delay-after=2" gives beforeSendMs 0 and afterSendMs 2.
    if (rs485)
        options.rs485 = Rs485Delays{before.value_or(0), after.value_or(0)};
    return options;
}

// Leaves out every default: echo auto, zero delays and rts-toggle off. A bare "rs485" reads back
// as on because its value is null. Example: echo Off with rs485 {0,2} gives "echo=off rs485
// delay-after=2".
QString lineOptionsText(const LineOptions& options)
{
    QStringList words;
    if (options.echo == EchoMode::On)
        words << QStringLiteral("echo=on");
    else if (options.echo == EchoMode::Off)
        words << QStringLiteral("echo=off");
    if (options.rs485) {
        words << QStringLiteral("rs485");
        if (options.rs485->beforeSendMs != 0)
            words << QStringLiteral("delay-before=%1").arg(options.rs485->beforeSendMs);
        if (options.rs485->afterSendMs != 0)
            words << QStringLiteral("delay-after=%1").arg(options.rs485->afterSendMs);
    }
    if (options.rtsToggle)
        words << QStringLiteral("rts-toggle");
    // The defaults leave the list empty, which joins to an empty text.
    return words.join(u' ');
}
