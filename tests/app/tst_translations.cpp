// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the window shows has its English. The committed translation file is brought up to date
// from the window's sources in a scratch copy, as `update_translations` does; then lrelease's own count
// of unfinished entries must be nought, and every message must keep the placeholders and line breaks of
// its Chinese, with no Chinese left in it.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Message {
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete"; empty when finished
};

// The text of <source> or <translation>, where lupdate writes a character XML cannot carry (the CR of
// a CR LF) as <byte value="xd"/>.
QString elementText(QXmlStreamReader& xml)
{
    QString text;
    const QString element = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == QLatin1String("byte"))
            text += QChar(xml.attributes().value(QLatin1String("value")).toString().toUInt(nullptr, 16));
        else if (xml.isEndElement() && xml.name() == element)
            break;
    }
    return text;
}

QList<Message> readTs(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            messages.append({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source")) {
            messages.last().source = elementText(xml);
        } else if (xml.name() == QLatin1String("translation")) {
            messages.last().type = xml.attributes().value(QLatin1String("type")).toString();
            messages.last().translation = elementText(xml);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// "%1", "%2", "%n" in the order of their numbers, each once.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(\\d+|n)"));
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QString p = it.next().captured();
        if (!found.contains(p))
            found << p;
    }
    found.sort();
    return found;
}

QString run(const QString& program, const QStringList& arguments, const QString& in, QString* output)
{
    QProcess process;
    process.setWorkingDirectory(in);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
    *output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed:\n%2").arg(program, *output);
    return {};
}

} // namespace

class tst_Translations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lreleaseCountsNoUnfinishedEntry();
    void everySourceTextHasItsEnglish_data();
    void everySourceTextHasItsEnglish();

private:
    QTemporaryDir m_dir;
    QString m_ts;
    QList<Message> m_messages;
};

void tst_Translations::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_ts = m_dir.filePath(QStringLiteral("trm4821_en.ts"));
    QVERIFY(QFile::copy(QStringLiteral(TRM_TS_FILE), m_ts));
    QFile::setPermissions(m_ts, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString report;
    const QString failed = run(QStringLiteral(TRM_LUPDATE),
                               {QStringLiteral("@" TRM_WINDOW_SOURCES), QStringLiteral("-ts"), m_ts,
                                QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-no-obsolete")},
                               m_dir.path(), &report);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QString error;
    m_messages = readTs(m_ts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(!m_messages.isEmpty(), qPrintable(report));
}

// lrelease counts what it would leave out of the program: a text lupdate found new, or one still
// marked unfinished.
void tst_Translations::lreleaseCountsNoUnfinishedEntry()
{
    QString report;
    const QString failed = run(QStringLiteral(TRM_LRELEASE), {m_ts, QStringLiteral("-qm"), m_dir.filePath("en.qm")},
                               m_dir.path(), &report);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    static const QRegularExpression counts(QStringLiteral("Generated (\\d+) translation\\(s\\) \\((\\d+) finished and (\\d+) unfinished\\)"));
    const QRegularExpressionMatch m = counts.match(report);
    QVERIFY2(m.hasMatch(), qPrintable(report));
    QVERIFY2(m.captured(3) == QLatin1String("0"), qPrintable(report));
    QVERIFY2(!report.contains(QLatin1String("Ignored")), qPrintable(report));
}

void tst_Translations::everySourceTextHasItsEnglish_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("type");
    for (const Message& m : m_messages) {
        QString name = m.context + QStringLiteral(": ") + m.source;
        name.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        QTest::newRow(qPrintable(name)) << m.source << m.translation << m.type;
    }
}

void tst_Translations::everySourceTextHasItsEnglish()
{
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(QString, type);

    QVERIFY2(type.isEmpty(), qPrintable(QStringLiteral("marked %1: run update_translations and translate it").arg(type)));
    QVERIFY(!translation.trimmed().isEmpty());
    static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    QVERIFY2(!chinese.match(translation).hasMatch(), qPrintable(translation));
    QCOMPARE(placeholders(translation), placeholders(source));
    // Line breaks at either end are part of how the text is put together (messages, summaries).
    QCOMPARE(translation.endsWith(QLatin1String("\r\n")), source.endsWith(QLatin1String("\r\n")));
    QCOMPARE(translation.startsWith(QLatin1Char('\n')), source.startsWith(QLatin1Char('\n')));
    QCOMPARE(translation.count(QLatin1Char('\n')), source.count(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(tst_Translations)
#include "tst_translations.moc"
