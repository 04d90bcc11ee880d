// SPDX-License-Identifier: GPL-3.0-or-later
// Configuration files: what the writer puts out, what the loader takes, and how it names the first
// fault of a file it refuses (its line and its setting).

#include "profile.h"
#include "restoreplan.h"
#include "parameters.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace trm;

namespace {

// Qt Test cases for configuration files, which are JSON. sampleProfile builds a register map,
// profileFromRegisters turns it into a Profile, profileText writes it, and loadProfile reads it
// back with the line of its first fault. The helpers find and edit lines of that written text by
// what they contain, so most expected line numbers are derived from the writer's layout rather
// than written out. Later cases cover restore planning (restoreWrites, unwritableWrites), backup
// reads, diffs, summaries, and jsonKeyLines, which maps JSON paths to lines.
int indexOf(const char* parameter, int channel)
{
    const QList<ProfileSetting>& settings = profileSettings();
    for (int i = 0; i < settings.size(); ++i) {
        if (QLatin1String(settings.at(i).block->parameter) == QLatin1String(parameter) && settings.at(i).channel == channel)
            return i;
    }
    return -1;
}

// A module's configuration with something different on every channel.
Profile sampleProfile()
{
    // The identity and every setting's address are present before any value is set, so
    // profileFromRegisters finds each register it needs. With one missing it gives no profile, as
    // the backup test shows.
    QHash<quint16, quint16> registers;
    registers[registerBlock(Block::Identity).base] = 12345;
    for (const ProfileSetting& s : profileSettings())
        registers[s.address()] = 0;
    // Each value goes through parseParameter, so it is one the parser accepts. Channel -1 means a
    // module-wide register at block.base; any other channel is 0-based and mapped by
    // channelRegister.
    auto set = [&](const char* parameter, int channel, const char* text) {
        const RegisterBlock& block = *parameterBlock(QLatin1String(parameter));
        const ParameterValue v = parseParameter(block, QString::fromUtf8(text));
        Q_ASSERT(v.ok);
        registers[channel < 0 ? block.base : channelRegister(block.base, channel)] = v.reg;
    };
    set("station", -1, "7");
    set("baud", -1, "19200");
    set("stop-bits", -1, "2.0");
    set("parity", -1, "ODD");
    // Both arrays are indexed by channel up to kChannelCount, so each needs at least that many
    // entries.
    const char* types[] = {"PT100", "PT1000", "K", "J", "NTC", "+-150mV", "4~20mA", "RES", "+2V(0~20mA)", "B"};
    const char* rates[] = {"关闭", "240", "8(50HZ)", "10(60HZ)", "8", "2", "16", "5", "3", "60"};
    // Channel 3 (CH4) holds the extremes of upper and lower, and channel 9 (CH10) holds k at
    // 65535. Offsets alternate by parity, so the written values differ between channels.
    for (int c = 0; c < kChannelCount; ++c) {
        set("input-type", c, types[c]);
        set("rate", c, rates[c]);
        set("offset", c, c % 2 ? "-0.5" : "1.2");
        set("k", c, c == 9 ? "65535" : "1000");
        set("b", c, "3950");
        set("upper", c, c == 3 ? "3276.7" : "100");
        set("lower", c, c == 3 ? "-3276.8" : "-20.5");
        set("error-value", c, "-204.8");
    }
    // Dereferenced without a check; this relies on the complete map built above.
    Profile profile = *profileFromRegisters(registers);
    // A fixed UTC time keeps the written text identical on every run, which the exact prefix check
    // depends on.
    profile.saved = QDateTime(QDate(2026, 12, 14), QTime(1, 6, 40), Qt::UTC);
    return profile;
}

QByteArray sampleText()
{
    return profileText(sampleProfile());
}

// Line number (from 1) of the first line holding `text` after the line holding `after`.
int lineAfter(const QByteArray& document, const QString& after, const QString& text)
{
    // Splitting on '\n' makes index i line i + 1.
    const QStringList lines = QString::fromUtf8(document).split(QLatin1Char('\n'));
    int from = 0;
    while (!after.isEmpty() && from < lines.size() && !lines.at(from).contains(after))
        ++from;
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i + 1;
    }
    return -1;
}

// The document with the line (from 1) replaced; an empty replacement removes it.
QByteArray replacedLine(const QByteArray& document, int line, const QString& replacement, bool remove = false)
{
    QStringList lines = QString::fromUtf8(document).split(QLatin1Char('\n'));
    // Only the remove flag deletes the line; the replacement text is then ignored, and every later
    // line moves up by one.
    if (remove)
        lines.removeAt(line - 1);
    else
        lines[line - 1] = replacement;
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QByteArray insertedLine(const QByteArray& document, int line, const QString& text)
{
    QStringList lines = QString::fromUtf8(document).split(QLatin1Char('\n'));
    // The text becomes line n, and the old line n moves to n + 1.
    lines.insert(line - 1, text);
    return lines.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

class tst_Profile : public QObject {
    Q_OBJECT

private slots:
    void writerIsCanonicalAndLoadsBackAsItself();
    void valuesAsAPersonMightType_data();
    void valuesAsAPersonMightType();
    void refusedWithLineAndName_data();
    void refusedWithLineAndName();
    void aStationNoWriteTakesIsKeptAndRefusedWhereWritten_data();
    void aStationNoWriteTakesIsKeptAndRefusedWhereWritten();
    void hostileDocumentsAreRefusedAtTheirFirstFault_data();
    void hostileDocumentsAreRefusedAtTheirFirstFault();
    void keyLinesFollowNestingAndEscapes();
    void keyLinesStopAtTheirLimits();
    void mutatedFilesAreRefusedOrWriteBackStably();
    void diffNamesEachDifferingSetting();
    void restoreWritesUseTenRegisterWritesWhereTheMapAllows();
    void backupReadsAreFewAndCoverEverySetting();
    void settingsSummaryGroupsChannels_data();
    void settingsSummaryGroupsChannels();
    void valuesNoFileCanCarryAreNamed();
};

void tst_Profile::writerIsCanonicalAndLoadsBackAsItself()
{
    const Profile profile = sampleProfile();
    const QByteArray text = profileText(profile);
    // Compares the exact prefix, including four-space indentation and key order, so any change to
    // the writer's layout fails here.
    QVERIFY(text.startsWith("{\n    \"format\": \"trm4821-profile\",\n    \"version\": 1,\n    \"module\": {\n"
                            "        \"model\": \"TRM4821-A\",\n        \"identity\": 12345\n    },\n"
                            "    \"saved\": \"2026-12-14T01:06:40Z\",\n    \"communication\": {\n"
                            "        \"station\": 7,\n        \"baud\": \"19200\",\n"));
    QVERIFY(text.endsWith("\n    ]\n}\n"));
    // The window's words, but English where the window is Chinese: the command line's.
    QVERIFY(text.contains("\"rate\": \"off\""));
    QVERIFY(text.contains("\"input-type\": \"+-150mV\""));
    QVERIFY(text.contains("\"offset\": -0.5"));
    QVERIFY(text.contains("\"error-value\": -204.8"));

    const ProfileLoad load = loadProfile(text);
    QVERIFY2(load.ok, qPrintable(load.error));
    // Loading gives back an equal profile, and writing it again gives byte-identical text.
    QCOMPARE(load.profile, profile);
    QCOMPARE(profileText(load.profile), text);

    // Without the optional parts the writer leaves them out, and still round-trips.
    Profile bare = profile;
    // The identity is optional, and an empty saved time counts as absent; both keys are then left
    // out of the text.
    bare.identity.reset();
    bare.saved = {};
    const QByteArray bareText = profileText(bare);
    QVERIFY(!bareText.contains("saved") && !bareText.contains("identity"));
    QCOMPARE(profileText(loadProfile(bareText).profile), bareText);
}

void tst_Profile::valuesAsAPersonMightType_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("tenths with a trailing zero") << "offset" << "12.50" << "12.5";
    QTest::newRow("tenths as a string") << "offset" << "\"-3.5\"" << "-3.5";
    QTest::newRow("whole number as tenths") << "upper" << "300" << "300";
    QTest::newRow("rate off") << "rate" << "\"off\"" << "\"off\"";
    QTest::newRow("rate off as files before said it") << "rate" << "\"关闭\"" << "\"off\"";
    // A bare number 8 for rate is read as the rate text "8" and written back as a string.
    QTest::newRow("rate 8 as a number is the rate 8") << "rate" << "8" << "\"8\"";
    QTest::newRow("input type in lower case") << "input-type" << "\"pt1000\"" << "\"PT1000\"";
    // The module code 0x42 is written back as its table text.
    QTest::newRow("input type by its module code") << "input-type" << "\"0x42\"" << "\"4~20mA\"";
    QTest::newRow("k as two's complement") << "k" << "-1" << "65535";
}

void tst_Profile::valuesAsAPersonMightType()
{
    QFETCH(QString, parameter);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    const QByteArray text = sampleText();
    // The anchor "channel": 2 selects the CH2 entry. Since the writer's layout does not change,
    // the same line number points at the rewritten value.
    const int line = lineAfter(text, QStringLiteral("\"channel\": 2,"), QStringLiteral("\"%1\":").arg(parameter));
    const QByteArray edited = replacedLine(text, line, QStringLiteral("            \"%1\": %2,").arg(parameter, typed));
    const ProfileLoad load = loadProfile(edited);
    QVERIFY2(load.ok, qPrintable(load.error));
    const QByteArray rewritten = profileText(load.profile);
    QCOMPARE(QString::fromUtf8(rewritten).split(QLatin1Char('\n')).at(line - 1),
             QStringLiteral("            \"%1\": %2,").arg(parameter, written));
}

void tst_Profile::refusedWithLineAndName_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("error");

    const QByteArray text = sampleText();
    // Channels here are the file's numbers, 1 to 10, so lineIn(3, ...) edits the entry shown as
    // CH3.
    auto lineIn = [&](int channel, const char* key) {
        return lineAfter(text, QStringLiteral("\"channel\": %1,").arg(channel), QStringLiteral("\"%1\":").arg(QLatin1String(key)));
    };
    auto setIn = [&](int channel, const char* key, const char* value) {
        return replacedLine(text, lineIn(channel, key),
                            QStringLiteral("            \"%1\": %2,").arg(QLatin1String(key), QString::fromUtf8(value)));
    };

    const int ch3Offset = lineIn(3, "offset");
    QTest::newRow("syntax: a missing comma, found on the next line")
        << replacedLine(text, ch3Offset, QStringLiteral("            \"offset\": 1.2")) << ch3Offset + 1 << "not JSON";
    QTest::newRow("syntax: empty file") << QByteArray() << 1 << "not JSON";
    // Half the file is cut off; lineOfOffset gives the line that holds that byte offset, where the
    // text ends.
    QTest::newRow("syntax: cut off") << text.left(text.size() / 2) << lineOfOffset(text, text.size() / 2) << "not JSON";
    QTest::newRow("a list, not an object") << QByteArray("[1, 2]") << 1 << "not a trm4821-profile file";
    QTest::newRow("another format")
        << replacedLine(text, 2, QStringLiteral("    \"format\": \"other-tool\",")) << 2 << "format: \"other-tool\" is not";
    QTest::newRow("a later version, named before any other fault")
        << replacedLine(setIn(1, "offset", "99999"), 3, QStringLiteral("    \"version\": 2,")) << 3
        << "version: 2 is not one this program reads (it reads 1)";
    QTest::newRow("version as text") << replacedLine(text, 3, QStringLiteral("    \"version\": \"1\",")) << 3 << "version: \"1\"";
    QTest::newRow("unknown name in a channel")
        << replacedLine(text, ch3Offset, QStringLiteral("            \"ofset\": 1.2,")) << ch3Offset
        << "unknown name \"ofset\" in CH3";
    QTest::newRow("unknown name at the top")
        << insertedLine(text, 3, QStringLiteral("    \"comment\": \"spare\",")) << 3 << "unknown name \"comment\"";
    QTest::newRow("offset out of range")
        << setIn(3, "offset", "9999") << ch3Offset << "offset of CH3: takes -3276.8 to 3276.7, not 9999";
    QTest::newRow("k beyond 16 bits") << setIn(5, "k", "65536") << lineIn(5, "k") << "k of CH5: takes -32768 to 65535";
    QTest::newRow("tenths as text with an exponent") << setIn(5, "upper", "\"1e2\"") << lineIn(5, "upper") << "upper of CH5";
    QTest::newRow("input type not in the list")
        << setIn(7, "input-type", "\"PT101\"") << lineIn(7, "input-type") << "input-type of CH7: takes one of PT100";
    QTest::newRow("rate as true") << setIn(1, "rate", "true") << lineIn(1, "rate") << "rate of CH1: takes one of";
    QTest::newRow("baud not in the list")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"baud\"")), QStringLiteral("        \"baud\": \"14400\","))
        << lineAfter(text, QString(), QStringLiteral("\"baud\"")) << "baud: takes one of 300";
    QTest::newRow("station as a word")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"station\"")), QStringLiteral("        \"station\": \"seven\","))
        << lineAfter(text, QString(), QStringLiteral("\"station\"")) << "station: takes 1 to 254, not \"seven\"";
    QTest::newRow("station beyond 16 bits")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"station\"")), QStringLiteral("        \"station\": 70000,"))
        << lineAfter(text, QString(), QStringLiteral("\"station\"")) << "station: takes 1 to 254, not 70000";
    // Renumbering entry 4 as 3 gives a duplicate. It is reported at the second occurrence, and the
    // message names the first occurrence's line.
    QTest::newRow("channel given twice")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"channel\": 4,")), QStringLiteral("            \"channel\": 3,"))
        << lineAfter(text, QString(), QStringLiteral("\"channel\": 4,"))
        << QStringLiteral("channel: CH3 is given twice (first on line %1)").arg(lineAfter(text, QString(), QStringLiteral("\"channel\": 3,")));
    QTest::newRow("channel 11")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"channel\": 10,")), QStringLiteral("            \"channel\": 11,"))
        << lineAfter(text, QString(), QStringLiteral("\"channel\": 10,")) << "channel: takes 1 to 10, not 11";
    QTest::newRow("a setting missing from a channel")
        << replacedLine(text, lineIn(5, "k"), QString(), true) << lineAfter(text, QStringLiteral("\"channel\": 5,"), QStringLiteral("}")) - 1
        << "CH5: no \"k\"";
    QTest::newRow("a key given twice in one channel")
        << insertedLine(text, lineIn(2, "offset"), QStringLiteral("            \"offset\": 1.2,")) << lineIn(2, "offset") + 1
        << "offset: given twice";
    QTest::newRow("saved is no time")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"saved\"")), QStringLiteral("    \"saved\": \"yesterday\","))
        << lineAfter(text, QString(), QStringLiteral("\"saved\"")) << "saved: takes an ISO 8601 time";
    QTest::newRow("module of another model")
        << replacedLine(text, lineAfter(text, QString(), QStringLiteral("\"model\"")), QStringLiteral("        \"model\": \"TRM4822\","))
        << lineAfter(text, QString(), QStringLiteral("\"model\"")) << "model: \"TRM4822\" is not TRM4821-A";

    QByteArray noCommunication = text;
    noCommunication.replace(QRegularExpression(QStringLiteral("    \"communication\": \\{[^}]*\\},\n")).match(QString::fromUtf8(text)).captured(0).toUtf8(), "");
    QTest::newRow("communication section missing") << noCommunication << 1 << "communication: missing";

    QByteArray nineChannels = text;
    // The leading comma is removed with the entry, so the list of nine stays valid JSON.
    const QString ch10 = QRegularExpression(QStringLiteral(",\n        \\{\n            \"channel\": 10,[^}]*\\}"))
                             .match(QString::fromUtf8(text)).captured(0);
    nineChannels.replace(ch10.toUtf8(), "");
    // Each entry is 11 lines: braces, channel and eight settings. Nine entries after the
    // "channels" line put the closing bracket at that line + 99 + 1.
    QTest::newRow("a channel missing, noticed at the end of the list") << nineChannels << lineAfter(text, QString(), QStringLiteral("\"channels\"")) + 9 * 11 + 1
                                       << "channels: CH10 is missing";

    // Two faults: the earlier one in the file is named.
    QTest::newRow("the first of two faults")
        << replacedLine(setIn(9, "offset", "99999"), lineIn(2, "rate"), QStringLiteral("            \"rate\": \"fast\","))
        << lineIn(2, "rate") << "rate of CH2";
    // All on one line: the first fault in reading order still wins.
    QByteArray oneLine = setIn(9, "offset", "99999");
    oneLine = replacedLine(oneLine, lineIn(2, "rate"), QStringLiteral("            \"rate\": \"fast\",")).simplified();
    QTest::newRow("one-line file") << oneLine << 1 << "rate of CH2";
}

void tst_Profile::refusedWithLineAndName()
{
    QFETCH(QByteArray, document);
    QFETCH(int, line);
    QFETCH(QString, error);
    const ProfileLoad load = loadProfile(document);
    QVERIFY(!load.ok);
    QCOMPARE(load.line, line);
    // A hostile document's error may be long: the start says enough.
    QVERIFY2(load.error.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(load.error.left(300)));
    QVERIFY2(load.error.contains(error), qPrintable(load.error.left(300)));
}

void tst_Profile::aStationNoWriteTakesIsKeptAndRefusedWhereWritten_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<bool>("channelsOnly");
    QTest::addColumn<bool>("keepStation");
    QTest::addColumn<bool>("refused");

    // As a module that answers at any address may report itself (a stand-in reading 0, say).
    QTest::newRow("0, full restore") << 0 << false << false << true;
    // Station 0 and 300 load but cannot be written. Keeping the station, or restoring channels
    // only, leaves out the station write, so nothing is refused. 254 is a station that can be
    // written.
    QTest::newRow("0, keeping the station") << 0 << false << true << false;
    QTest::newRow("0, channels only") << 0 << true << false << false;
    QTest::newRow("300, full restore") << 300 << false << false << true;
    QTest::newRow("254, full restore") << 254 << false << false << false;
}

void tst_Profile::aStationNoWriteTakesIsKeptAndRefusedWhereWritten()
{
    QFETCH(int, station);
    QFETCH(bool, channelsOnly);
    QFETCH(bool, keepStation);
    QFETCH(bool, refused);
    const QByteArray text = sampleText();
    const int line = lineAfter(text, QString(), QStringLiteral("\"station\""));
    const ProfileLoad load = loadProfile(replacedLine(text, line, QStringLiteral("        \"station\": %1,").arg(station)));
    QVERIFY2(load.ok, qPrintable(load.error));
    // The station is the profile's first value; the loader keeps it as read, even when it cannot
    // be written.
    QCOMPARE(int(load.profile.values.at(0)), station);
    const QList<int> writes = unwritableWrites(load.profile, {channelsOnly, keepStation});
    QCOMPARE(!writes.isEmpty(), refused);
    if (refused)
        QCOMPARE(load.lines.value(writes.first()), line);
    // The file writes back as it was read: nothing is lost for the settings that are written.
    QCOMPARE(loadProfile(profileText(load.profile)).profile, load.profile);
}

void tst_Profile::hostileDocumentsAreRefusedAtTheirFirstFault_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("error");

    const QByteArray text = sampleText();
    // Each inserted as one line of its own into a file that is otherwise good.
    auto repeated = [](const QString& item, int times) {
        QStringList items;
        for (int i = 0; i < times; ++i)
            items << item.arg(i);
        return items.join(QLatin1Char(','));
    };
    // The closing brace of the CH10 entry; text inserted after it comes before the list's closing
    // bracket.
    const int lastEntryEnd = lineAfter(text, QStringLiteral("\"channel\": 10,"), QStringLiteral("}"));

    QTest::newRow("one byte beyond the size limit") << QByteArray(kProfileSizeLimit + 1, ' ') << 1
                                                    << "larger than 1048576 bytes";
    QTest::newRow("an eleventh channel entry")
        << insertedLine(text, lastEntryEnd + 1, QStringLiteral("        ,{\"channel\": 11}")) << lastEntryEnd + 1
        << "channels: takes the ten channels, not more (entry 11)";
    // Under the size limit, but a message for each entry once cost seconds and hundreds of MB.
    QTest::newRow("three hundred thousand empty entries")
        << insertedLine(text, lastEntryEnd + 1, QStringLiteral("        ,") + repeated(QStringLiteral("{}"), 300000))
        << lastEntryEnd + 1 << "channels: takes the ten channels, not more (entry 11)";
    QTest::newRow("an extra key holding a hundred thousand numbers")
        << insertedLine(text, 3, QStringLiteral("    \"extra\": [%1],").arg(repeated(QStringLiteral("%1"), 100000))) << 3
        << "unknown name \"extra\"";
    QTest::newRow("the first of seventy thousand unknown names")
        << insertedLine(text, 3, QStringLiteral("    %1,").arg(repeated(QStringLiteral("\"k%1\": 0"), 70000))) << 3
        << "unknown name \"k0\"";
    QTest::newRow("the first of thirty thousand repeated keys")
        << insertedLine(text, 3, QStringLiteral("    %1,").arg(repeated(QStringLiteral("\"format\": \"trm4821-profile\""), 30000)))
        << 3 << "format: given twice";
    // A long name is cut to its first 40 characters plus "..." in the message.
    QTest::newRow("a name of 100 KB is named by its start")
        << insertedLine(text, 3, QStringLiteral("    \"%1\": 0,").arg(QString(100000, QLatin1Char('n')))) << 3
        << QStringLiteral("unknown name \"%1...\"; known here").arg(QString(40, QLatin1Char('n')));
}

void tst_Profile::hostileDocumentsAreRefusedAtTheirFirstFault()
{
    // Runs the shared checks against this row. QFETCH reads the current row, so the same columns
    // serve both slots.
    refusedWithLineAndName();
    if (QTest::currentTestFailed())
        return;
    QFETCH(QByteArray, document);
    // One fault, named in a line: never the document echoed back.
    const QString error = loadProfile(document).error;
    // The bound keeps the message from quoting large parts of a hostile document.
    QVERIFY2(error.size() < 400, qPrintable(error.left(300)));
}

void tst_Profile::keyLinesFollowNestingAndEscapes()
{
    const QByteArray json = "{\n"
                            "  \"a\": {\"b\": [1,\n"
                            "     {\"c\\u0064\": \"x\\\"}\"},\n"
                            "     3]},\n"
                            "  \"e\": \"\\u00e9\",\n"
                            "  \"e\": 2\n"
                            "}";
    const JsonKeyLines keys = jsonKeyLines(json);
    QCOMPARE(keys.of(QStringLiteral("a")).line, 2);
    QCOMPARE(keys.of(QStringLiteral("a/b")).line, 2);
    QCOMPARE(keys.of(QStringLiteral("a/b/0")).line, 2);
    QCOMPARE(keys.of(QStringLiteral("a/b/1")).line, 3);
    QCOMPARE(keys.of(QStringLiteral("a/b/1/cd")).line, 3);
    QCOMPARE(keys.of(QStringLiteral("a/b/2")).line, 4);
    QCOMPARE(keys.of(QStringLiteral("a/b/}")).line, 4);
    QCOMPARE(keys.of(QStringLiteral("}")).line, 7);
    QCOMPARE(keys.duplicates.size(), 1);
    QCOMPARE(keys.duplicates.first().first, QStringLiteral("e"));
    QCOMPARE(keys.duplicates.first().second.line, 6);
    // Broken input ends the scan without harm.
    QCOMPARE(jsonKeyLines("{\"a\": [1, {\"b\"").of(QStringLiteral("a/1/b")).line, 1);
}

void tst_Profile::keyLinesStopAtTheirLimits()
{
    const QByteArray json = "{\n"
                            "  \"a\": {\"b\": {\"c\": 1, \"c\": 2}},\n"
                            "  \"l\": [10, 11, 12, {\"d\": 1}],\n"
                            "  \"a\": 3\n"
                            "}";
    // With limits of {2, 2}, the duplicate "c" is below the depth limit and goes unnoticed. The
    // top-level duplicate "a" is still caught.
    const JsonKeyLines keys = jsonKeyLines(json, {2, 2});
    QCOMPARE(keys.of(QStringLiteral("l")).line, 3);
    QCOMPARE(keys.of(QStringLiteral("l/1")).line, 3);
    QCOMPARE(keys.of(QStringLiteral("l/}")).line, 3);
    QVERIFY(keys.locations.contains(QStringLiteral("a/b")));
    // Deeper than two names, or past the second element: read through, not noted.
    for (const char* path : {"a/b/c", "a/b/}", "l/2", "l/3", "l/3/d"})
        QVERIFY2(!keys.locations.contains(QLatin1String(path)), path);
    QCOMPARE(keys.duplicates.size(), 1);
    QCOMPARE(keys.duplicates.first().first, QStringLiteral("a"));
    QCOMPARE(keys.of(QStringLiteral("}")).line, 5);
}

void tst_Profile::mutatedFilesAreRefusedOrWriteBackStably()
{
    // Whatever a file holds, a loaded profile writes out to a file that loads back as itself.
    const QByteArray text = sampleText();
    // The tokens are JSON structure, an escape, an overflowing number, -0, null, a repeated
    // channel, a time without a zone, an identity over 16 bits, hundredths and a hex code string.
    const QList<QByteArray> tokens{"{", "}", "[", "]", ",", ":", "\"", "\\u00e9", "1e999", "-0", "null", "\"channel\": 3",
                                   "\"saved\": \"2026-03-29T02:30:00\"", "\"identity\": 65536", "0.05", "\"0x42\""};
    // A fixed seed gives the same 3000 mutations on every run.
    QRandomGenerator random(4821);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray doc = text;
        // Each round makes one to three edits: delete up to seven bytes, insert a token, overwrite
        // a byte, or replace the rest of a line.
        for (int edits = 1 + int(random.bounded(3)); edits > 0; --edits) {
            const int at = int(random.bounded(doc.size() + 1));
            switch (random.bounded(4)) {
            case 0: doc.remove(at, int(random.bounded(8))); break;
            case 1: doc.insert(at, tokens.at(int(random.bounded(tokens.size())))); break;
            case 2:
                if (at < doc.size())
                    doc[at] = char(random.bounded(256));
                break;
            default: {
                // A value swapped for another of the same line's kind: digits and words.
                const int end = int(doc.indexOf('\n', at));
                // Replaces only when a newline follows at, putting a number from -35000 to 34999
                // and a comma in place of the rest of the line.
                if (end > at)
                    doc.replace(at, end - at, QByteArray::number(int(random.bounded(70000)) - 35000) + ",");
                break;
            }
            }
        }
        const ProfileLoad load = loadProfile(doc);
        if (!load.ok) {
            // A refused file must name a line that exists in it.
            QVERIFY2(load.line >= 1 && load.line <= doc.count('\n') + 1, qPrintable(load.error));
            continue;
        }
        ++loaded;
        const QByteArray written = profileText(load.profile);
        const ProfileLoad again = loadProfile(written);
        // On failure the mutated document is printed, so the case can be reproduced.
        QVERIFY2(again.ok, qPrintable(again.error + QStringLiteral("\n") + QString::fromUtf8(doc)));
        QCOMPARE(again.profile, load.profile);
        QCOMPARE(profileText(again.profile), written);
    }
    QVERIFY(loaded > 0); // some mutations leave a valid file (a changed number in range)
}

void tst_Profile::diffNamesEachDifferingSetting()
{
    const Profile a = sampleProfile();
    Profile b = a;
    QVERIFY(profileDiff(a, b).isEmpty());
    // indexOf takes 0-based channels, so channel 2 is CH3; 15 tenths is 1.5, and baud code 5 is
    // 9600.
    b.values[indexOf("offset", 2)] = 15;
    b.values[indexOf("baud", -1)] = 5;
    b.identity = 1; // the module it came from is no setting
    b.saved = {};
    // Identity and saved differ too but are not listed; communication settings come before channel
    // settings.
    QCOMPARE(profileDiff(a, b), (QStringList{"baud: 19200 -> 9600", "CH3 offset: 1.2 -> 1.5"}));
}

void tst_Profile::restoreWritesUseTenRegisterWritesWhereTheMapAllows()
{
    const Profile profile = sampleProfile();
    // Empty options means a full restore. Each write is a consecutive register run, and its values
    // match the profile's settings in address order.
    const QList<ProfileWrite> all = restoreWrites(profile, {});
    QSet<int> covered;
    int tens = 0;
    bool communicationStarted = false;
    for (const ProfileWrite& w : all) {
        const RegisterBlock& block = *profileSettings().at(w.settings.first()).block;
        QCOMPARE(w.values.size(), w.settings.size());
        // A write carries ten values exactly when its block allows writing all channels at once.
        QCOMPARE(w.values.size() == kChannelCount, block.writableAll);
        for (int i = 0; i < w.settings.size(); ++i) {
            QCOMPARE(w.values.at(i), profile.values.at(w.settings.at(i)));
            QCOMPARE(profileSettings().at(w.settings.at(i)).address(), quint16(w.first + i));
            covered.insert(w.settings.at(i));
        }
        tens += w.values.size() == kChannelCount;
        // Communication settings come last.
        QVERIFY(!communicationStarted || w.communication);
        communicationStarted = w.communication;
    }
    QCOMPARE(covered.size(), profileSettings().size());
    QCOMPARE(tens, 3); // rate, b and k take ten-register writes

    const QList<ProfileWrite> keep = restoreWrites(profile, {false, true});
    // Keeping the station drops exactly one write, the one at the station register.
    QCOMPARE(keep.size(), all.size() - 1);
    for (const ProfileWrite& w : keep)
        QVERIFY(w.first != registerBlock(Block::StationAddress).base);
    for (const ProfileWrite& w : restoreWrites(profile, {true, false}))
        QVERIFY(!w.communication);
}

void tst_Profile::backupReadsAreFewAndCoverEverySetting()
{
    const QList<RegisterRange> reads = profileReads();
    // The backup takes 9 reads: one for communication and identity together, then one per channel
    // setting.
    QCOMPARE(reads.size(), 9); // communication and identity together, then one per channel setting
    QCOMPARE(reads.first().first, registerBlock(Block::StationAddress).base);
    QHash<quint16, quint16> registers;
    for (const RegisterRange& r : reads) {
        QVERIFY(r.count >= 1 && r.count <= 10);
        for (int a = r.first; a < r.first + r.count; ++a) {
            const auto ref = findRegister(quint16(a));
            QVERIFY2(ref && ref->block->readable, qPrintable(QString::number(a, 16)));
            // Every register read is set to 1. The identity then reads back as 1, which proves
            // that the reads cover it.
            registers[quint16(a)] = 1;
        }
    }
    const auto profile = profileFromRegisters(registers);
    QVERIFY(profile.has_value());
    QCOMPARE(profile->identity, std::optional<quint16>(1));
    // Without the parity register, no profile can be built.
    registers.remove(registerBlock(Block::Parity).base);
    QVERIFY(!profileFromRegisters(registers).has_value());
}

void tst_Profile::settingsSummaryGroupsChannels_data()
{
    QTest::addColumn<QList<int>>("settings");
    QTest::addColumn<QString>("summary");
    QList<int> rates;
    for (int c = 0; c < kChannelCount; ++c)
        rates << indexOf("rate", c);
    // Consecutive channels join with "..", others follow after a comma, parameters are separated
    // by "; ", and an empty list gives "".
    QTest::newRow("a whole block") << rates << "rate CH1..CH10";
    QTest::newRow("runs and single channels")
        << QList<int>{indexOf("offset", 0), indexOf("offset", 1), indexOf("offset", 3), indexOf("k", 9)}
        << "offset CH1..CH2, CH4; k CH10";
    QTest::newRow("communication by name") << QList<int>{indexOf("baud", -1), indexOf("parity", -1)} << "baud; parity";
    QTest::newRow("nothing") << QList<int>{} << "";
}

void tst_Profile::settingsSummaryGroupsChannels()
{
    QFETCH(QList<int>, settings);
    QFETCH(QString, summary);
    QCOMPARE(settingsSummary(settings), summary);
}

void tst_Profile::valuesNoFileCanCarryAreNamed()
{
    Profile profile = sampleProfile();
    QVERIFY(unnamedValues(profile).isEmpty());
    // 0x99 (153) has no input-type entry, so it cannot be written by name. Channel index 2 is
    // reported as CH3.
    profile.values[indexOf("input-type", 2)] = 0x99;
    QCOMPARE(unnamedValues(profile), QStringList{"CH3 input-type holds code 153"});
}

QTEST_GUILESS_MAIN(tst_Profile)
#include "tst_profile.moc"
