// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"
#include "registermap.h"
#include "suitelanguage.h"

#include <QLocale>
#include <QTest>

using namespace trm;

namespace {

// An action list as readable lines, so that a failing comparison shows the whole sequence.
QStringList describe(const QList<CommandAction>& actions)
{
    // One text line per action, so that QCOMPARE on the lists prints the whole sequence that
    // differs.
    QStringList lines;
    for (const CommandAction& a : actions) {
        switch (a.kind) {
        case CommandAction::StoreCode: lines << QStringLiteral("code %1").arg(a.code); break;
        case CommandAction::SetText: lines << QStringLiteral("text %1 '%2'").arg(a.object, a.text); break;
        case CommandAction::ClearSelection: lines << QStringLiteral("clear %1").arg(a.object); break;
        case CommandAction::Message: lines << QStringLiteral("message ") + a.text; break;
        case CommandAction::Send: lines << QStringLiteral("send ") + a.request.payloadText(); break;
        }
    }
    return lines;
}

// Fills CommandInputs as the window's controls would, then runs the button's row. channel and
// selection use -1 for nothing chosen. Values parse in the C locale unless a row says otherwise.
QList<CommandAction> press(const QString& button, int channel, const QString& station, int selection,
                           const QString& value, const QLocale& locale = QLocale(QLocale::C))
{
    const CommandRow* row = commandRow(button);
    // An unknown button name gives no actions, so the comparisons fail instead of dereferencing
    // null.
    if (!row)
        return {};
    CommandInputs in;
    in.stationText = station;
    in.channel = channel;
    in.selection = selection;
    in.valueText = value;
    in.locale = locale;
    return runCommand(*row, in);
}

// The payload of the first Send; it is empty when the command refused, so a refusal compares as an
// empty request.
QString sentText(const QList<CommandAction>& actions)
{
    for (const CommandAction& a : actions) {
        if (a.kind == CommandAction::Send)
            return a.request.payloadText();
    }
    return {};
}

// The data part of a write to every channel: kChannelCount copies joined by spaces. With "00 01"
// it gives 20 bytes, matching the byte count 0x14 before it.
QString tenTimes(const QString& word)
{
    QStringList words;
    for (int i = 0; i < kChannelCount; ++i)
        words << word;
    return words.join(QLatin1Char(' '));
}

} // namespace

class tst_Commands : public QObject {
    Q_OBJECT

private slots:
    // Expected messages are built with shownText, so the window's language must be in force before
    // any data row is made.
    void initTestCase() { useSuiteLanguage(); }
    void requestTexts_data();
    void requestTexts();
    void writtenValues_data();
    void writtenValues();
    void stepOrders_data();
    void stepOrders();
    void everyRequestCodeHasOneReadButton();
};

void tst_Commands::requestTexts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("request");

    auto row = [](const char* name, const char* button, int channel, const char* station, int selection,
                  const QString& value, const QString& request) {
        QTest::newRow(name) << QString::fromLatin1(button) << channel << QString::fromLatin1(station) << selection
                            << value << request;
    };

    // The temperature, device and identity reads ignore the channel selector.
    row("Command41 CH1 temperature", "Command41", -1, "1", -1, {}, "01 03 00 28 00 01");
    // The payload reads station, function, register high and low bytes, then a count or value.
    // Station 0 is accepted, and the channel 5 given is ignored.
    row("Command43 CH2 temperature", "Command43", 5, "0", -1, {}, "00 03 00 29 00 01");
    row("Command2 CH3 temperature", "Command2", -1, "255", -1, {}, "FF 03 00 2A 00 01");
    // Station 300 is 0x012C, and only its low byte 2C goes out as the station.
    row("Command3 CH4 temperature", "Command3", -1, "300", -1, {}, "2C 03 00 2B 00 01");
    row("Command8 CH5 temperature", "Command8", -1, "1", -1, {}, "01 03 00 2C 00 01");
    row("Command9 CH6 temperature", "Command9", -1, "1", -1, {}, "01 03 00 2D 00 01");
    row("Command12 CH7 temperature", "Command12", -1, "1", -1, {}, "01 03 00 2E 00 01");
    row("Command13 CH8 temperature", "Command13", -1, "1", -1, {}, "01 03 00 2F 00 01");
    row("Command14 CH9 temperature", "Command14", -1, "1", -1, {}, "01 03 00 30 00 01");
    row("Command15 CH10 temperature", "Command15", 2, "1", -1, {}, "01 03 00 31 00 01");
    // One read of ten registers from 0x28, one for each channel's temperature.
    row("Command45 all temperatures", "Command45", -1, "0", -1, {}, "00 03 00 28 00 0A");
    row("Command37 device temperature", "Command37", -1, "1", -1, {}, "01 03 00 20 00 01");
    row("Command29 identity", "Command29", 9, "1", -1, {}, "01 03 00 21 00 01");

    row("Command20 station read", "Command20", -1, "1", -1, {}, "01 03 00 1E 00 01");
    row("Command21 station 5", "Command21", -1, "1", -1, "5", "01 06 00 1E 00 05");
    // Written as a value, station 300 keeps both bytes: 01 2C.
    row("Command21 station 300", "Command21", -1, "0", -1, "300", "00 06 00 1E 01 2C");
    row("Command7 baud read", "Command7", -1, "255", -1, {}, "FF 03 00 1F 00 01");
    // The rate written is the selected entry's index: entry 11 writes 0x0B, and entry 5 writes
    // 0x05.
    row("Command6 baud 115200", "Command6", -1, "1", 11, {}, "01 06 00 1F 00 0B");
    row("Command6 baud 9600", "Command6", -1, "1", 5, {}, "01 06 00 1F 00 05");
    row("Command65 stop read", "Command65", -1, "1", -1, {}, "01 03 00 22 00 01");
    row("Command64 stop 2.0", "Command64", -1, "1", 2, {}, "01 06 00 22 00 02");
    row("Command64 stop 1.5", "Command64", -1, "1", 1, {}, "01 06 00 22 00 01");
    row("Command55 parity read", "Command55", -1, "1", -1, {}, "01 03 00 23 00 01");
    row("Command60 parity EVEN", "Command60", -1, "300", 2, {}, "2C 06 00 23 00 02");
    // The reset value is split into high and low byte with hex2, so the row follows kResetValue.
    row("Command83 reset", "Command83", -1, "1", -1, {}, "01 06 01 09 " + QStringLiteral("%1 %2").arg(hex2(kResetValue >> 8), hex2(kResetValue)));
    row("Command38 restart", "Command38", 3, "0", -1, {}, "00 06 00 25 " + QStringLiteral("%1 %2").arg(hex2(kRestartValue >> 8), hex2(kRestartValue)));

    // A per-channel register is its block's base plus the channel index: 0x668 + 7 = 0x66F for
    // CH8.
    row("Command19 CH1", "Command19", 0, "0", -1, {}, "00 03 06 68 00 01");
    row("Command19 CH8", "Command19", 7, "1", -1, {}, "01 03 06 6F 00 01");
    row("Command19 CH9", "Command19", 8, "255", -1, {}, "FF 03 06 70 00 01");
    row("Command19 CH10", "Command19", 9, "300", -1, {}, "2C 03 06 71 00 01");
    row("Command52 CH1", "Command52", 0, "0", -1, {}, "00 03 01 90 00 01");
    row("Command52 CH8", "Command52", 7, "1", -1, {}, "01 03 01 97 00 01");
    row("Command52 CH9", "Command52", 8, "255", -1, {}, "FF 03 01 98 00 01");
    row("Command52 CH10", "Command52", 9, "300", -1, {}, "2C 03 01 99 00 01");
    row("Command30 CH1", "Command30", 0, "0", -1, {}, "00 03 00 DC 00 01");
    row("Command30 CH8", "Command30", 7, "1", -1, {}, "01 03 00 E3 00 01");
    row("Command30 CH9", "Command30", 8, "255", -1, {}, "FF 03 00 E4 00 01");
    row("Command30 CH10", "Command30", 9, "300", -1, {}, "2C 03 00 E5 00 01");
    row("Command18 CH1", "Command18", 0, "0", -1, {}, "00 03 02 58 00 01");
    row("Command18 CH8", "Command18", 7, "1", -1, {}, "01 03 02 5F 00 01");
    row("Command18 CH9", "Command18", 8, "255", -1, {}, "FF 03 02 60 00 01");
    row("Command18 CH10", "Command18", 9, "300", -1, {}, "2C 03 02 61 00 01");
    row("Command11 CH1", "Command11", 0, "0", -1, {}, "00 03 02 F8 00 01");
    row("Command11 CH8", "Command11", 7, "1", -1, {}, "01 03 02 FF 00 01");
    // 0x2F8 + 8 = 0x300, so the channel carries into the register's high byte.
    row("Command11 CH9", "Command11", 8, "255", -1, {}, "FF 03 03 00 00 01");
    row("Command11 CH10", "Command11", 9, "300", -1, {}, "2C 03 03 01 00 01");
    row("Command25 CH1", "Command25", 0, "0", -1, {}, "00 03 06 04 00 01");
    row("Command25 CH8", "Command25", 7, "1", -1, {}, "01 03 06 0B 00 01");
    row("Command25 CH9", "Command25", 8, "255", -1, {}, "FF 03 06 0C 00 01");
    row("Command25 CH10", "Command25", 9, "300", -1, {}, "2C 03 06 0D 00 01");
    row("B_read CH1", "B_read", 0, "0", -1, {}, "00 03 05 F0 00 01");
    row("B_read CH8", "B_read", 7, "1", -1, {}, "01 03 05 F7 00 01");
    row("B_read CH9", "B_read", 8, "255", -1, {}, "FF 03 05 F8 00 01");
    row("B_read CH10", "B_read", 9, "300", -1, {}, "2C 03 05 F9 00 01");
    row("Command51 CH1", "Command51", 0, "0", -1, {}, "00 03 00 3C 00 01");
    row("Command51 CH8", "Command51", 7, "1", -1, {}, "01 03 00 43 00 01");
    row("Command51 CH9", "Command51", 8, "255", -1, {}, "FF 03 00 44 00 01");
    row("Command51 CH10", "Command51", 9, "300", -1, {}, "2C 03 00 45 00 01");
    row("Command49 CH1", "Command49", 0, "0", -1, {}, "00 03 00 50 00 01");
    row("Command49 CH8", "Command49", 7, "1", -1, {}, "01 03 00 57 00 01");
    row("Command49 CH9", "Command49", 8, "255", -1, {}, "FF 03 00 58 00 01");
    row("Command49 CH10", "Command49", 9, "300", -1, {}, "2C 03 00 59 00 01");
    row("Command32 CH1", "Command32", 0, "0", -1, {}, "00 03 05 DC 00 01");
    row("Command32 CH8", "Command32", 7, "1", -1, {}, "01 03 05 E3 00 01");
    row("Command32 CH9", "Command32", 8, "255", -1, {}, "FF 03 05 E4 00 01");
    row("Command32 CH10", "Command32", 9, "300", -1, {}, "2C 03 05 E5 00 01");
    // The type written is not its entry index: entry 2 writes 0x10, and the PT100 and 4~20mA rows
    // below show 0 writing 0x00 and 16 writing 0x42.
    row("Command31 CH1", "Command31", 0, "0", 2, {}, "00 06 00 DC 00 10");
    row("Command31 CH8", "Command31", 7, "1", 2, {}, "01 06 00 E3 00 10");
    row("Command31 CH9", "Command31", 8, "255", 2, {}, "FF 06 00 E4 00 10");
    row("Command31 CH10", "Command31", 9, "300", 2, {}, "2C 06 00 E5 00 10");
    row("Command16 CH1", "Command16", 0, "0", 9, {}, "00 06 02 58 00 09");
    row("Command16 CH8", "Command16", 7, "1", 9, {}, "01 06 02 5F 00 09");
    row("Command16 CH9", "Command16", 8, "255", 9, {}, "FF 06 02 60 00 09");
    row("Command16 CH10", "Command16", 9, "300", 9, {}, "2C 06 02 61 00 09");
    // -1.5 degrees is -15 tenths, sent as the two's complement word 0xFFF1.
    row("Command10 CH1", "Command10", 0, "0", -1, "-1.5", "00 06 02 F8 FF F1");
    row("Command10 CH8", "Command10", 7, "1", -1, "-1.5", "01 06 02 FF FF F1");
    row("Command10 CH9", "Command10", 8, "255", -1, "-1.5", "FF 06 03 00 FF F1");
    row("Command10 CH10", "Command10", 9, "300", -1, "-1.5", "2C 06 03 01 FF F1");
    // K goes out as a whole number: 10000 is 0x2710, with no tenths scaling.
    row("Command24 CH1", "Command24", 0, "0", -1, "10000", "00 06 06 04 27 10");
    row("Command24 CH8", "Command24", 7, "1", -1, "10000", "01 06 06 0B 27 10");
    row("Command24 CH9", "Command24", 8, "255", -1, "10000", "FF 06 06 0C 27 10");
    row("Command24 CH10", "Command24", 9, "300", -1, "10000", "2C 06 06 0D 27 10");
    row("B_set CH1", "B_set", 0, "0", -1, "3950", "00 06 05 F0 0F 6E");
    row("B_set CH8", "B_set", 7, "1", -1, "3950", "01 06 05 F7 0F 6E");
    row("B_set CH9", "B_set", 8, "255", -1, "3950", "FF 06 05 F8 0F 6E");
    row("B_set CH10", "B_set", 9, "300", -1, "3950", "2C 06 05 F9 0F 6E");
    // Limits are in tenths: 100 becomes 1000, which is 0x03E8; -20 becomes -200, which is 0xFF38.
    row("Command50 CH1", "Command50", 0, "0", -1, "100", "00 06 00 3C 03 E8");
    row("Command50 CH8", "Command50", 7, "1", -1, "100", "01 06 00 43 03 E8");
    row("Command50 CH9", "Command50", 8, "255", -1, "100", "FF 06 00 44 03 E8");
    row("Command50 CH10", "Command50", 9, "300", -1, "100", "2C 06 00 45 03 E8");
    row("Command48 CH1", "Command48", 0, "0", -1, "-20", "00 06 00 50 FF 38");
    row("Command48 CH8", "Command48", 7, "1", -1, "-20", "01 06 00 57 FF 38");
    row("Command48 CH9", "Command48", 8, "255", -1, "-20", "FF 06 00 58 FF 38");
    row("Command48 CH10", "Command48", 9, "300", -1, "-20", "2C 06 00 59 FF 38");
    // -204.8 is -2048 tenths, which is 0xF800.
    row("Command28 CH1", "Command28", 0, "0", -1, "-204.8", "00 06 05 DC F8 00");
    row("Command28 CH8", "Command28", 7, "1", -1, "-204.8", "01 06 05 E3 F8 00");
    row("Command28 CH9", "Command28", 8, "255", -1, "-204.8", "FF 06 05 E4 F8 00");
    row("Command28 CH10", "Command28", 9, "300", -1, "-204.8", "2C 06 05 E5 F8 00");
    row("Command31 PT100", "Command31", 0, "1", 0, {}, "01 06 00 DC 00 00");
    row("Command31 4~20mA", "Command31", 0, "1", 16, {}, "01 06 00 DC 00 42");
    row("Command16 off", "Command16", 0, "1", 0, {}, "01 06 02 58 00 00");
    row("Command16 rate 8", "Command16", 0, "1", 10, {}, "01 06 02 58 00 0A");

    // Function 0x10 writes ten registers from 0x258: count 0x0A and 0x14 data bytes. The selection
    // is repeated for every channel, and the channel selector is ignored.
    row("Command17 all off", "Command17", -1, "1", 0, {}, "01 10 02 58 00 0A 14 " + tenTimes("00 00"));
    row("Command17 all 240", "Command17", 4, "1", 1, {}, "01 10 02 58 00 0A 14 " + tenTimes("00 01"));
    row("Command17 all 2", "Command17", -1, "300", 15, {}, "2C 10 02 58 00 0A 14 " + tenTimes("00 0F"));
    row("Command22 all K 3950", "Command22", -1, "1", -1, "3950", "01 10 06 04 00 0A 14 " + tenTimes("0F 6E"));
    // 40000 fits as an unsigned word, 0x9C40; -32768 in the row after next becomes 0x8000.
    row("Command22 all K 40000", "Command22", 9, "0", -1, "40000", "00 10 06 04 00 0A 14 " + tenTimes("9C 40"));
    row("Command26 all B 1", "Command26", -1, "1", -1, "1", "01 10 05 F0 00 0A 14 " + tenTimes("00 01"));
    row("Command26 all B -32768", "Command26", -1, "255", -1, "-32768", "FF 10 05 F0 00 0A 14 " + tenTimes("80 00"));
}

void tst_Commands::requestTexts()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, station);
    QFETCH(int, selection);
    QFETCH(QString, value);
    QFETCH(QString, request);

    const QList<CommandAction> actions = press(button, channel, station, selection, value);
    QCOMPARE(sentText(actions), request);
}

void tst_Commands::writtenValues_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("written"); // VH VL, or empty when refused
    QTest::addColumn<QString>("message");

    // The locale defaults to C. message is only checked when written is empty.
    auto row = [](const char* name, const char* button, const QString& value, const char* written,
                  const QString& message = {}, const char* locale = "C") {
        QTest::newRow(name) << QString::fromLatin1(button) << value << QString::fromLatin1(locale)
                            << QString::fromLatin1(written) << message;
    };
    // A refusal reads as the field's name followed by the fault, for example the offset name plus
    // the not-a-number text.
    const QString tenthsRange = shownText("超出范围(-3276.8~3276.7)", " is out of range (-3276.8~3276.7)");
    const QString wordRange = shownText("超出范围(-32768~65535)", " is out of range (-32768~65535)");
    const QString notANumber = shownText("不是数字", " is not a number");
    const QString offset = shownText("偏移值", "Offset");
    const QString kValue = shownText("K值", "K value");
    const QString bValue = shownText("B值", "B value");

    row("offset 12.7 is 127 tenths", "Command10", "12.7", "00 7F");
    // Ties go to the even neighbour: 2.5 tenths gives 2, 3.5 gives 4 and 4.5 gives 4. 2.51 is no
    // tie and gives 3.
    row("offset 0.25 ties to 2", "Command10", "0.25", "00 02");
    row("offset 0.35 ties to 4", "Command10", "0.35", "00 04");
    row("offset 0.45 ties to 4", "Command10", "0.45", "00 04");
    row("offset 0.251 rounds up", "Command10", "0.251", "00 03");
    row("offset -12.8", "Command10", "-12.8", "FF 80");
    // Surrounding spaces and a leading plus sign are accepted.
    row("offset with spaces and plus", "Command10", " +1.5 ", "00 0F");
    // In de_DE a comma is the decimal mark, yet a point is still read. In the C locale a comma is
    // refused.
    row("offset comma in German locale", "Command10", "12,7", "00 7F", {}, "de_DE");
    row("offset point in German locale", "Command10", "-1.5", "FF F1", {}, "de_DE");
    row("offset comma in C locale", "Command10", "12,7", "", offset + notANumber);
    row("offset single space", "Command10", " ", "", offset + notANumber);
    row("offset letters", "Command10", "abc", "", offset + notANumber);
    // Exponent notation is refused, not read as 100.
    row("offset exponent", "Command10", "1e2", "", offset + notANumber);
    row("error output -204.8", "Command28", "-204.8", "F8 00");
    // 3276.7 is the largest offset, 32767 tenths or 0x7FFF; 3276.8 is refused.
    row("error output 3276.7", "Command28", "3276.7", "7F FF");
    row("error output -3276.8", "Command28", "-3276.8", "80 00");
    row("error output 3276.8", "Command28", "3276.8", "", shownText("错误输出值", "Error value") + tenthsRange);
    // Rounding comes before the range check: -32768.5 tenths ties to -32768, which is in range.
    row("error output -3276.85 ties to -32768", "Command28", "-3276.85", "80 00");
    row("upper limit 100", "Command50", "100", "03 E8");
    row("upper limit 12.5 keeps its tenth", "Command50", "12.5", "00 7D");
    row("upper limit 13.5", "Command50", "13.5", "00 87");
    row("upper limit 12.7", "Command50", "12.7", "00 7F");
    // 5000 is 50000 tenths, above 32767.
    row("upper limit 5000", "Command50", "5000", "", shownText("上限", "Upper limit") + tenthsRange);
    row("lower limit -3276.8", "Command48", "-3276.8", "80 00");
    row("lower limit empty", "Command48", "", "", shownText("下限", "Lower limit") + notANumber);
    row("K 10000", "Command24", "10000", "27 10");
    row("K 40000", "Command24", "40000", "9C 40");
    // K takes -32768 to 65535: 65535 is 0xFFFF and -1 also becomes 0xFFFF.
    row("K 65535", "Command24", "65535", "FF FF");
    row("K 65536 refused", "Command24", "65536", "", kValue + wordRange);
    row("K 2.5 ties to 2", "Command24", "2.5", "00 02");
    // 65535.5 rounds to 65536 first and is then refused as out of range.
    row("K 65535.5 ties to 65536", "Command24", "65535.5", "", kValue + wordRange);
    row("K -1", "Command24", "-1", "FF FF");
    row("B 40000", "B_set", "40000", "9C 40");
    row("B -32768", "B_set", "-32768", "80 00");
    row("B -32769 refused", "B_set", "-32769", "", bValue + wordRange);
    // A number too large for 64 bits is still refused as out of range, not as not a number.
    row("B far beyond 64 bits", "B_set", "123456789012345678901234567890", "", bValue + wordRange);
    row("set all K 65536 refused", "Command22", "65536", "", kValue + wordRange);
    row("set all B single space", "Command26", " ", "", bValue + notANumber);
    // The station address write takes 0 to 65535 and sends both bytes.
    row("station address 300", "Command21", "300", "01 2C");
    row("station address 65535", "Command21", "65535", "FF FF");
    row("station address 65536 refused", "Command21", "65536", "", shownText("站地址超出范围(0~65535)", "Station address is out of range (0~65535)"));
    row("station address -1", "Command21", "-1", "", shownText("站地址超出范围(0~65535)", "Station address is out of range (0~65535)"));
    // A single space, as the stepOrders rows show reads leaving in their boxes, is refused as not
    // a number.
    row("station address after a read", "Command21", " ", "", shownText("站地址不是数字", "Station address is not a number"));
}

void tst_Commands::writtenValues()
{
    QFETCH(QString, button);
    QFETCH(QString, value);
    QFETCH(QString, locale);
    QFETCH(QString, written);
    QFETCH(QString, message);

    // Channel 0 and station 1 let every row get past the channel and station checks to the value
    // itself.
    const QList<CommandAction> actions = press(button, 0, "1", -1, value, QLocale(locale));
    const QString sent = sentText(actions);
    // A refused value must send nothing and end in the expected message.
    if (written.isEmpty()) {
        QVERIFY2(sent.isEmpty(), qPrintable(sent));
        QVERIFY(!actions.isEmpty());
        QCOMPARE(actions.last().kind, CommandAction::Message);
        QCOMPARE(actions.last().text, message);
    } else {
        QVERIFY2(sent.endsWith(QLatin1Char(' ') + written), qPrintable(sent));
        // An accepted value must end the payload with its two bytes and show no message anywhere
        // in the sequence.
        QVERIFY(!describe(actions).join(QLatin1Char('\n')).contains(QLatin1String("message")));
    }
}

void tst_Commands::stepOrders_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("actions");

    auto row = [](const char* name, const char* button, int channel, const char* station, int selection,
                  const char* value, const QStringList& actions) {
        QTest::newRow(name) << QString::fromLatin1(button) << channel << QString::fromLatin1(station) << selection
                            << QString::fromLatin1(value) << actions;
    };
    // Channel and entry messages differ in their line endings: entry and rate add \r\n, and the
    // Command10 row adds it to the channel message.
    const QString noChannel = "message " + shownText("请先选择通道", "Choose a channel first");
    const QString noEntry = "message " + shownText("请先选择\r\n", "Choose an entry first\r\n");
    const QString noRate = "message " + shownText("请先选择类型\r\n", "Choose a rate first\r\n");
    const QString noStation = "message " + shownText("地址不是数字", "Station is not a number");

    // A temperature read stores its request code, blanks its box with one space, then sends.
    row("Command41 blanks and sends", "Command41", -1, "1", -1, "",
        {"code 22", "text PT_T1 ' '", "send 01 03 00 28 00 01"});
    row("Command8 stores 27", "Command8", -1, "1", -1, "", {"code 27", "text PT_T5 ' '", "send 01 03 00 2C 00 01"});
    row("Command45 blanks all ten in order", "Command45", -1, "1", -1, "",
        {"code 26", "text PT_T1 ' '", "text PT_T2 ' '", "text PT_T3 ' '", "text PT_T4 ' '", "text PT_T5 ' '",
         "text PT_T6 ' '", "text PT_T7 ' '", "text PT_T8 ' '", "text PT_T9 ' '", "text PT_T10 ' '",
         "send 01 03 00 28 00 0A"});
    // Command19 checks the channel before doing anything. Command52 stores its code and blanks its
    // box first, so those actions stay when the check fails.
    row("Command19 without channel changes nothing", "Command19", -1, "1", -1, "", {noChannel});
    row("Command19 with channel", "Command19", 0, "1", -1, "",
        {"code 6", "text resistance ' '", "send 01 03 06 68 00 01"});
    row("Command52 without channel keeps code and blank", "Command52", -1, "1", -1, "",
        {"code 62", "text CH_data16BitSU ' '", noChannel});

    // Command20 blanks before it stores the code, the reverse of the temperature reads.
    row("Command20 blanks before storing", "Command20", -1, "1", -1, "",
        {"text fhGPRSaddr ' '", "code 13", "send 01 03 00 1E 00 01"});
    row("Command7 clears bt", "Command7", -1, "1", -1, "", {"code 10", "clear bt", "send 01 03 00 1F 00 01"});
    row("Command65 clears usart_stop", "Command65", -1, "1", -1, "",
        {"code 34", "clear usart_stop", "send 01 03 00 22 00 01"});
    row("Command55 clears usart_PS", "Command55", -1, "1", -1, "",
        {"code 35", "clear usart_PS", "send 01 03 00 23 00 01"});
    row("Command6 without selection keeps the code", "Command6", -1, "1", -1, "", {noEntry});
    row("Command64 without selection", "Command64", -1, "1", -1, "", {noEntry});
    row("Command60 without selection", "Command60", -1, "1", -1, "", {noEntry});
    // Command21 stores code 0 and then refuses the value, with no send.
    row("Command21 stores 0 before reading", "Command21", -1, "1", -1, "x", {"code 0", "message " + shownText("站地址不是数字", "Station address is not a number")});
    row("Command83 sends at once", "Command83", -1, "1", -1, "", {"code 2", "send 01 06 01 09 " + QStringLiteral("%1 %2").arg(hex2(kResetValue >> 8), hex2(kResetValue))});

    row("Command30 without channel", "Command30", -1, "1", -1, "", {noChannel});
    row("Command30 clears IN_Type", "Command30", 9, "1", -1, "",
        {"code 7", "clear IN_Type", "send 01 03 00 E5 00 01"});
    row("Command18 without channel", "Command18", -1, "1", -1, "", {noChannel});
    row("Command11 without channel", "Command11", -1, "1", -1, "", {noChannel});
    row("Command11 empties its box", "Command11", 8, "1", -1, "",
        {"code 9", "text TM_User_revise ''", "send 01 03 03 00 00 01"});
    row("Command25 without channel keeps code and blank", "Command25", -1, "1", -1, "",
        {"code 3", "text Array_Rp ' '", noChannel});
    row("B_read without channel keeps code and blank", "B_read", -1, "1", -1, "",
        {"code 4", "text Array_Bx ' '", noChannel});
    row("Command51 without channel keeps the code only", "Command51", -1, "1", -1, "", {"code 54", noChannel});
    row("Command51 blanks after the check", "Command51", 0, "1", -1, "",
        {"code 54", "text Conversion_H ' '", "send 01 03 00 3C 00 01"});
    row("Command49 without channel keeps the code only", "Command49", -1, "1", -1, "", {"code 55", noChannel});
    row("Command32 without channel", "Command32", -1, "1", -1, "", {noChannel});

    row("Command31 without channel", "Command31", -1, "1", 2, "", {noChannel});
    row("Command31 without type", "Command31", 0, "1", -1, "", {noEntry});
    // Command16 stores 0 before either check, so the code changes even when the channel is
    // missing.
    row("Command16 without channel stores 0 first", "Command16", -1, "1", 3, "", {"code 0", noChannel});
    row("Command16 without rate", "Command16", 0, "1", -1, "", {"code 0", noRate});
    row("Command10 without channel has its line break", "Command10", -1, "1", -1, "1", {"message " + shownText("请先选择通道\r\n", "Choose a channel first\r\n")});
    // The station text 7 goes out as the first byte, 07, and 1 degree is written as 10 tenths,
    // 0x000A.
    row("Command10 goes to the station in Slaveaddr", "Command10", 0, "7", -1, "1",
        {"code 0", "send 07 06 02 F8 00 0A"});
    row("Command24 without channel", "Command24", -1, "1", -1, "1", {noChannel});
    row("B_set without channel", "B_set", -1, "1", -1, "1", {noChannel});
    // Command50 parses its value before checking the channel, so with no channel the value's fault
    // is reported.
    row("Command50 converts before the check", "Command50", -1, "1", -1, "abc",
        {"code 0", "message " + shownText("上限不是数字", "Upper limit is not a number")});
    row("Command50 without channel", "Command50", -1, "1", -1, "1", {"code 0", noChannel});
    row("Command48 without channel", "Command48", -1, "1", -1, "1", {"code 0", noChannel});
    row("Command28 without channel", "Command28", -1, "1", -1, "1", {noChannel});
    // Command27 only fills its box; it stores no code and sends nothing.
    row("Command27 fills the error marker and sends nothing", "Command27", -1, "1", -1, "",
        {"text ERRoutdata '-204.8'"});

    row("Command17 without rate stores 0", "Command17", 0, "1", -1, "", {"code 0", noRate});
    // Command22 writes to every channel, so a missing channel is no fault.
    row("Command22 converts without a channel check", "Command22", -1, "1", -1, "1",
        {"code 0", "send 01 10 06 04 00 0A 14 " + tenTimes("00 01")});

    // The station is parsed after the code is stored and the box blanked, so those actions remain
    // when it fails.
    row("Slaveaddr empty", "Command41", -1, "", -1, "", {"code 22", "text PT_T1 ' '", noStation});
    row("Slaveaddr letters", "Command29", -1, "a1", -1, "", {"code 8", "text random_ID ' '", noStation});
    // The station is read as a 32-bit integer, so 2147483648 is out of range.
    row("Slaveaddr beyond 32 bits", "Command37", -1, "2147483648", -1, "",
        {"code 18", "text device_Temp ' '", "message " + shownText("地址超出范围(-2147483648~2147483647)", "Station is out of range (-2147483648~2147483647)")});
    row("Slaveaddr 2.5 ties to 2", "Command37", -1, "2.5", -1, "",
        {"code 18", "text device_Temp ' '", "send 02 03 00 20 00 01"});
    // Spaces are trimmed, and 256 keeps only its low byte, 00.
    row("Slaveaddr 256 keeps its low byte", "Command37", -1, " 256 ", -1, "",
        {"code 18", "text device_Temp ' '", "send 00 03 00 20 00 01"});
    // -4 goes out as the low byte of its two's complement, FC.
    row("Slaveaddr -4", "Command38", -1, "-4", -1, "", {"code 0", "send FC 06 00 25 " + QStringLiteral("%1 %2").arg(hex2(kRestartValue >> 8), hex2(kRestartValue))});
}

void tst_Commands::stepOrders()
{
    QFETCH(QString, button);
    QFETCH(int, channel);
    QFETCH(QString, station);
    QFETCH(int, selection);
    QFETCH(QString, value);
    QFETCH(QStringList, actions);

    // The whole sequence is compared, so order, extra steps and missing steps all fail.
    QCOMPARE(describe(press(button, channel, station, selection, value)), actions);
}

void tst_Commands::everyRequestCodeHasOneReadButton()
{
    // The decoders find a read's answer controls through its button; a code without exactly one
    // read button would decode into nothing or into the wrong box.
    for (const RequestCodeRow& codeRow : requestCodeRows()) {
        // RcWrite is skipped: it is the code used by writes, not a read code, and more than one
        // button may carry it.
        if (codeRow.code == RcWrite)
            continue;
        int buttons = 0;
        for (const CommandRow& row : commandRows()) {
            if (row.code != codeRow.code)
                continue;
            ++buttons;
            // The button must read the same block with the same function that its request code's
            // row lists.
            QCOMPARE(row.block, codeRow.block);
            QCOMPARE(row.function, codeRow.function);
        }
        QVERIFY2(buttons == 1, qPrintable(QStringLiteral("request code %1").arg(codeRow.code)));
    }
}

// QCoreApplication only: the commands are tested without widgets.
QTEST_GUILESS_MAIN(tst_Commands)
#include "tst_commands.moc"
