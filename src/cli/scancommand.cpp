// SPDX-License-Identifier: GPL-3.0-or-later
#include "scancommand.h"

#include "framecodec.h"
#include "quoting.h"
#include "scanplan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace trm {

namespace {

// Width of the progress bar in characters; bar() always returns exactly this many characters.
constexpr int kBarWidth = 30;

QString bar(int done, int total)
{
    // Filled cells are done * kBarWidth / total, clamped to 0..kBarWidth. For example, 7 done of
    // 20 gives 7 * 30 / 20 = 10 '#' followed by 20 '.'. A total of zero or less gives a bar of
    // dots only.
    const int filled = total > 0 ? qBound(0, done * kBarWidth / total, kBarWidth) : 0;
    return QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('.'));
}

// The first register of the find's reply is its identity. When the reply carries no registers,
// this is nullopt: the table then shows the reply's exception code, and the JSON gives null.
std::optional<quint16> identityOf(const ScanFind& find)
{
    const QList<quint16> values = find.reply.registers();
    return values.isEmpty() ? std::nullopt : std::optional<quint16>(values.first());
}

// A remote line's serial side is set up on its gateway and cannot be seen from here: its format is
// not known, and the port's own settings would only look like an answer.
QJsonObject formatJson(const LineFormat& format, bool remote)
{
    // All three keys stay present as null, so a remote module's JSON entry has the same shape as a
    // serial one.
    if (remote)
        return {{"baud", QJsonValue::Null}, {"parity", QJsonValue::Null}, {"stopBits", QJsonValue::Null}};
    // The stop-bit text becomes a JSON number, so "2" is written as 2.
    return {{"baud", format.baud}, {"parity", format.parityName()}, {"stopBits", format.stopBitsText().toDouble()}};
}

// The header and each row use the same six-column pattern; a negative width in arg() left-aligns
// and pads. Remote rows put "-" in the three format columns.
void printTable(Session& session, const ScanResult& result, bool remote)
{
    QTextStream& out = session.out();
    // Data, not a message: escaped but unquoted, so that a column holds the port as given.
    const QString port = withoutControls(session.connection().port);
    // The port column is as wide as the port text, but never narrower than the "PORT" heading.
    const int portWidth = qMax(4, int(port.size()));
    out << QStringLiteral("%1  %2  %3  %4  %5  %6")
               .arg(QStringLiteral("PORT"), -portWidth)
               .arg(QStringLiteral("BAUD"), -6)
               .arg(QStringLiteral("PARITY"), -6)
               .arg(QStringLiteral("STOP"), -4)
               .arg(QStringLiteral("STATION"), -7)
               .arg(QStringLiteral("IDENTITY"))
        << Qt::endl;
    // One row per find. Garbled replies and refused formats are not in the table; scanModules
    // reports them on standard error.
    for (const ScanFind& find : result.finds) {
        const auto identity = identityOf(find);
        const QString unknown = QStringLiteral("-");
        out << QStringLiteral("%1  %2  %3  %4  %5  %6")
                   .arg(port, -portWidth)
                   .arg(remote ? unknown : QString::number(find.format.baud), -6)
                   .arg(remote ? unknown : find.format.parityName(), -6)
                   .arg(remote ? unknown : find.format.stopBitsText(), -4)
                   .arg(find.station, -7)
                   .arg(identity ? QString::number(*identity)
                                 : QStringLiteral("? (exception %1)").arg(find.reply.exceptionCode, 2, 16, QLatin1Char('0')))
            << Qt::endl;
    }
}

// Writes one compact JSON object holding port, modules, garbled, skipped and probes. Unlike the
// table, it is written even when nothing answered.
void printJson(Session& session, const ScanResult& result, bool remote)
{
    QJsonArray modules;
    for (const ScanFind& find : result.finds) {
        QJsonObject module = formatJson(find.format, remote);
        // The port goes in as given rather than through withoutControls, because the JSON writer
        // escapes it.
        module.insert("port", session.connection().port);
        module.insert("station", find.station);
        const auto identity = identityOf(find);
        module.insert("identity", identity ? QJsonValue(*identity) : QJsonValue::Null);
        modules.append(module);
    }
    QJsonArray garbled;
    for (const ScanGarble& garble : result.garbles) {
        QJsonObject entry = formatJson(garble.format, remote);
        entry.insert("station", garble.station);
        // The garbled bytes become spaced upper-case hex, trimmed at the ends.
        entry.insert("bytes", GetHEXString(garble.bytes).trimmed());
        garbled.append(entry);
    }
    QJsonArray skipped;
    for (const LineFormat& format : result.refusedFormats)
        skipped.append(format.text());
    const QJsonObject document{{"port", session.connection().port},
                               {"modules", modules},
                               {"garbled", garbled},
                               {"skipped", skipped},
                               {"probes", result.probes}};
    // Compact output puts the whole document on a single line, ended by endl.
    session.out() << QJsonDocument(document).toJson(QJsonDocument::Compact) << Qt::endl;
}

} // namespace

// The options are parsed in order: bauds, then formats, then stations. The first that fails
// returns nullopt, with its option name put before the parser's reason in *error, e.g. "--bauds:
// …". Empty formats fall back to scanCharacterFormats(). Empty stations leave settings.stations at
// its default.
std::optional<ScanSettings> scanSettings(const ScanOptionTexts& texts, QString* error)
{
    const auto rates = parseScanRates(texts.bauds, error);
    if (!rates) {
        *error = QStringLiteral("--bauds: ") + *error;
        return std::nullopt;
    }
    auto characterFormats = texts.formats.isEmpty() ? scanCharacterFormats() : parseCharacterFormats(texts.formats, error);
    if (!characterFormats) {
        *error = QStringLiteral("--formats: ") + *error;
        return std::nullopt;
    }
    ScanSettings settings;
    if (!texts.stations.isEmpty()) {
        const auto stations = parseStations(texts.stations, error);
        if (!stations) {
            *error = QStringLiteral("--stations: ") + *error;
            return std::nullopt;
        }
        settings.stations = *stations;
    }
    // Every accepted rate is combined with every character format through scanFormats.
    // sweepStations is set to allScanStations whatever --stations says.
    settings.formats = scanFormats(*rates, *characterFormats);
    settings.sweepStations = allScanStations();
    settings.all = texts.all;
    settings.marginMs = texts.marginMs;
    settings.retries = texts.retries;
    settings.probe = identityProbe;
    return settings;
}

int scanModules(Session& session, const ScanSettings& asked, bool formatsAsked)
{
    // The settings are copied so that a remote line can have its format list replaced without
    // touching the caller's.
    ScanSettings settings = asked;
    // A remote line's serial side is set up on the gateway: only its stations can be asked.
    const bool remote = session.engine()->transport() != LineTransport::Serial;
    // The refusal comes before the scanner is built, so nothing goes on the line.
    if (remote && formatsAsked) {
        session.fail(ExitBadInput, QStringLiteral("--bauds and --formats try serial line formats; %1 is a remote line, "
                                                  "whose serial side is set up on the gateway: leave them out; nothing was sent")
                                       .arg(quotedArgument(session.connection().port)));
        return session.status();
    }
    if (remote)
        settings.formats = {session.engine()->portFormat()};
    ModuleScanner scanner(*session.engine());
    // The scanner is the connection's context, so the lambda stops with it. Capturing session by
    // reference is sound because the scanner lives only within this call.
    QObject::connect(&scanner, &ModuleScanner::progress, &scanner,
                     [&session, remote](int done, int total, const LineFormat& format, int station) {
                         session.progress(QStringLiteral("scanning [%1] %2/%3 %4station %5")
                                              .arg(bar(done, total))
                                              .arg(done)
                                              .arg(total)
                                              .arg(remote ? QString() : format.text() + QLatin1Char(' '))
                                              .arg(station));
                     });
    const ScanResult result = scanner.run(settings);
    // The bar is cleared before the standard-error messages below, so they do not land on the
    // progress line.
    session.progressDone();

    // A pseudo-terminal refuses even parity; a real adapter may refuse a rate. Worth a line only on request.
    if (session.connection().verbose) {
        for (const LineFormat& format : result.refusedFormats)
            session.err() << "trm4821-cli: the port refused " << format.text() << "; skipped" << Qt::endl;
    }
    // Garbled replies are always reported, unlike refused formats. Station 0 gets its own
    // explanation.
    for (const ScanGarble& garble : result.garbles) {
        session.err() << "trm4821-cli: " << (remote ? quotedArgument(session.connection().port) : garble.format.text())
                      << ": garbled reply to station " << garble.station
                      << (garble.station == 0 ? " (more than one module answered; the stations were asked one by one)"
                                              : " (two modules with this station, or a noisy line)")
                      << Qt::endl;
    }
    // JSON is printed whatever the outcome; the table is printed only when something answered.
    if (session.connection().json)
        printJson(session, result, remote);
    else if (!result.finds.isEmpty())
        printTable(session, result, remote);

    // A lost port is checked after printing, so what was found before the loss still reaches
    // standard output. The run then ends with ExitPort.
    if (result.portLost) {
        session.fail(ExitPort, QStringLiteral("%1 went away (port lost)").arg(quotedArgument(session.connection().port)));
        return session.status();
    }
    if (result.finds.isEmpty()) {
        QString skipped;
        if (!result.refusedFormats.isEmpty())
            skipped = QStringLiteral("; %1 the port refused").arg(result.refusedFormats.size());
        // The count is of formats actually tried: 24 formats with 2 refused gives " at 22 line
        // formats; 2 the port refused". A remote line leaves this part out.
        const QString formats = remote ? QString()
                                       : QStringLiteral(" at %1 line formats%2")
                                             .arg(settings.formats.size() - result.refusedFormats.size())
                                             .arg(skipped);
        session.fail(ExitNoReply, QStringLiteral("no module answered on %1 (%2 probes%3)")
                                      .arg(quotedArgument(session.connection().port), QString::number(result.probes),
                                           formats));
        return session.status();
    }
    // This is ExitOk unless a failure was set earlier on the session.
    return session.status();
}

} // namespace trm
