// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter names and values in the operator's words, as the command line and configuration files
// take them: the same rules as the window's buttons, and nothing silently wrapped.

#include "parameters.h"
#include "registermap.h"

#include <QTest>

using namespace trm;

// Qt Test cases for the parameter layer: names, lookups, parsing of the operator's text, and text
// shown for register values. parameterNames lists parameters in a fixed order, and parameterBlock
// finds a RegisterBlock by exact name. parseParameter turns text into a 16-bit register value or
// into an error that starts with the parameter name. parameterText turns a register value back
// into text, and codeText reads entries of a code table. Each _data slot fills a QTest table, and
// QtTest runs the matching slot once per row, fetching the row's columns by name.
class tst_Parameters : public QObject {
    Q_OBJECT

private slots:
    void namesComeFromTheRegisterMap();
    void parse_data();
    void parse();
    void inexactValuesNameTheRule_data();
    void inexactValuesNameTheRule();
    void text_data();
    void text();
    void everyCodeTableEntryReadsBackAsItself();
};

void tst_Parameters::namesComeFromTheRegisterMap()
{
    // The whole list is compared in order, so adding, removing or reordering a parameter in the
    // register map changes this expected list.
    QCOMPARE(parameterNames(),
             (QStringList{"station", "baud", "device-temperature", "identity", "stop-bits", "parity", "temperature",
                          "upper", "lower", "input-type", "raw", "rate", "offset", "error-value", "b", "k",
                          "resistance"}));
    // The two orders are commands, not parameters.
    QCOMPARE(parameterBlock(QStringLiteral("restart")), nullptr);
    // Lookup is case-sensitive: "station" exists, but "Station" gives nullptr.
    QCOMPARE(parameterBlock(QStringLiteral("Station")), nullptr);
    QCOMPARE(parameterBlock(QStringLiteral("k"))->block, Block::KValue);
}

void tst_Parameters::parse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("reg");

    // reg defaults to 0 so refused rows can leave it out; parse() only compares reg when ok is
    // true.
    auto row = [](const char* label, const char* name, const char* text, bool ok, int reg = 0) {
        QTest::newRow(label) << QString::fromLatin1(name) << QString::fromUtf8(text) << ok << reg;
    };
    // offset is held in tenths: 12.5 is stored as 125.
    row("offset 12.5", "offset", "12.5", true, 125);
    // A value the register cannot hold exactly is refused with the rule, never rounded in silence.
    row("offset -0.05 is not tenths", "offset", "-0.05", false, 0);
    row("offset 1.25 is not tenths", "offset", "1.25", false, 0);
    // Trailing zeros are accepted when the value is still exact in tenths: 1.50 becomes 15.
    row("offset 1.50 is", "offset", "1.50", true, 15);
    row("k 1.5 is not whole", "k", "1.5", false, 0);
    row("k 2.0 is", "k", "2.0", true, 2);
    // upper spans the signed 16-bit range in tenths: 3276.7 is 32767, and 3276.8 would need 32768,
    // so it is refused.
    row("upper at the top", "upper", "3276.7", true, 32767);
    row("upper one tenth beyond", "upper", "3276.8", false);
    // -3276.8 is -32768, stored in two's complement as 0x8000.
    row("lower at the bottom", "lower", "-3276.8", true, 0x8000);
    row("error value with a comma is no number here", "error-value", "1,5", false);
    // k takes both unsigned and signed forms: 65535 and -1 both give 0xFFFF. 65536 is refused
    // rather than wrapped to 0.
    row("k 65535", "k", "65535", true, 65535);
    row("k -1 as two's complement", "k", "-1", true, 0xFFFF);
    row("k 65536 never wraps", "k", "65536", false);
    row("b -32769", "b", "-32769", false);
    // A station is written for the module to answer at after its restart: 1..254, nothing else.
    row("station 1, the lowest the module answers at", "station", "1", true, 1);
    row("station 254, the highest", "station", "254", true, 254);
    row("station 0 reaches any module but is no address", "station", "0", false);
    row("station 255 is no address of the module", "station", "255", false);
    row("station 300", "station", "300", false);
    row("station -1", "station", "-1", false);
    // A baud rate is accepted as its table text (19200 gives code 6) or as a bare code (5). 14400
    // matches neither.
    row("baud by its text", "baud", "19200", true, 6);
    row("baud by its code", "baud", "5", true, 5);
    row("baud 14400 is no entry", "baud", "14400", false);
    row("parity in any case", "parity", "odd", true, 1);
    row("parity code 3 is no entry", "parity", "3", false);
    // The stop-bit codes are 0, 1 and 2 for 1, 1.5 and 2. Text is matched by exact decimal value,
    // so "1.50" matches 1.5. "1.0000000000000001" does not match 1.0, although a double would
    // round it to 1.0.
    row("stop bits 1 is 1.0", "stop-bits", "1", true, 0);
    row("stop bits 1.5", "stop-bits", "1.5", true, 1);
    row("stop bits 2", "stop-bits", "2", true, 2);
    row("stop bits 1.50 is 1.5", "stop-bits", "1.50", true, 1);
    // Found by the fuzzer: a number was compared through floating point.
    row("stop bits 1e0 is no entry", "stop-bits", "1e0", false);
    row("stop bits 1.05 is not 1.0", "stop-bits", "1.05", false);
    row("stop bits 1.0000000000000001 is not 1.0", "stop-bits", "1.0000000000000001", false);
    // Input-type text is matched in any case. A hex module code such as "0x23" is also accepted,
    // but the decimal "2" matches no entry.
    row("input type PT100", "input-type", "pt100", true, 0x00);
    row("input type 4~20mA", "input-type", "4~20mA", true, 0x42);
    row("input type by its module code", "input-type", "0x23", true, 0x23);
    row("input type code 2 is none", "input-type", "2", false);
    row("rate off", "rate", "off", true, 0);
    row("rate 关闭, the window's word", "rate", "关闭", true, 0);
    row("rate OFF in capitals", "rate", "OFF", true, 0);
    // When a table text and a code collide, the text wins: "8" is the rate whose text is 8, code
    // 10, not code 8. "13" has no matching text, so it is taken as code 13.
    row("rate text 8 wins over code 8", "rate", "8", true, 10);
    row("rate 8(50HZ)", "rate", "8(50hz)", true, 9);
    row("rate code 13", "rate", "13", true, 13);
    row("temperature is read-only", "temperature", "25", false);
}

void tst_Parameters::parse()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, reg);

    // Every name in the table must be known, because the block pointer is dereferenced without a
    // check.
    const ParameterValue value = parseParameter(*parameterBlock(name), text);
    QCOMPARE(value.ok, ok);
    if (ok) {
        // value.reg is compared as an int, so 0xFFFF compares equal to the row's 65535.
        QCOMPARE(int(value.reg), reg);
        QVERIFY(value.error.isEmpty());
    } else {
        // The message names the parameter, so that a script's log says which argument was wrong.
        QVERIFY2(value.error.startsWith(name + QLatin1Char(' ')), qPrintable(value.error));
    }
}

void tst_Parameters::inexactValuesNameTheRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // The whole message is compared, so changes to its wording or quoting break these rows.
    QTest::newRow("k 1.5") << "k" << "1.5" << "k takes whole numbers, not \"1.5\"";
    QTest::newRow("offset 1.25") << "offset" << "1.25" << "offset takes tenths, not \"1.25\"";
    QTest::newRow("upper 0.05") << "upper" << "0.05" << "upper takes tenths, not \"0.05\"";
}

void tst_Parameters::inexactValuesNameTheRule()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const ParameterValue value = parseParameter(*parameterBlock(name), text);
    QVERIFY(!value.ok);
    QCOMPARE(value.error, message);
}

void tst_Parameters::text_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("inputType");
    QTest::addColumn<QString>("text");

    // inputType defaults to -1, and only the raw rows pass one.
    auto row = [](const char* label, const char* name, int reg, const char* text, int inputType = -1) {
        QTest::newRow(label) << QString::fromLatin1(name) << reg << inputType << QString::fromUtf8(text);
    };
    // Temperature keeps one decimal (250 shows as "25.0"), while offset and upper use the shortest
    // form (120 shows as "12").
    row("temperature", "temperature", 250, "25.0");
    // The test expects this register value to read as the word "error" rather than as a
    // temperature.
    row("temperature sensor error", "temperature", 0xF800, "error");
    row("rate off", "rate", 0, "off");
    // 0xFFFB is -5 as signed 16-bit, which is -0.5 in tenths.
    row("device temperature below zero", "device-temperature", 0xFFFB, "-0.5");
    row("offset shortest", "offset", 120, "12");
    row("upper shortest", "upper", 0xFFFD, "-0.3");
    // k is shown unsigned: 0xFFFF reads as 65535, not -1.
    row("k unsigned", "k", 0xFFFF, "65535");
    row("baud", "baud", 11, "115200");
    // A baud code with no table entry is shown as "code N" instead of being refused.
    row("baud code beyond the list", "baud", 12, "code 12");
    row("input type", "input-type", 0x42, "4~20mA");
    row("rate", "rate", 9, "8(50HZ)");
    // raw depends on the input type: with 16, 0x4E20 (20000) is shown in tenths as "2000.0". With
    // 0, 1234 is shown unscaled.
    row("raw for 4~20mA", "raw", 0x4E20, "2000.0", 16);
    row("raw without a scale", "raw", 1234, "1234", 0);
}

void tst_Parameters::text()
{
    QFETCH(QString, name);
    QFETCH(int, reg);
    QFETCH(int, inputType);
    QFETCH(QString, text);
    QCOMPARE(parameterText(*parameterBlock(name), quint16(reg), inputType), text);
}

void tst_Parameters::everyCodeTableEntryReadsBackAsItself()
{
    // Each code-encoded parameter is checked the same way: the text of every code from 0 to 255
    // must parse back to that same code. This fails if two entries share a text, or if a text
    // would be read as another entry's code.
    for (const RegisterBlock* block : parameterBlocks()) {
        if (block->encoding != Encoding::Code)
            continue;
        for (quint16 code = 0; code < 0x100; ++code) {
            const std::optional<QString> text = codeText(block->codeTable, code);
            if (!text)
                continue;
            const ParameterValue back = parseParameter(*block, *text);
            QVERIFY2(back.ok && back.reg == code, qPrintable(QStringLiteral("%1 %2").arg(block->parameter, *text)));
        }
    }
}

QTEST_APPLESS_MAIN(tst_Parameters)
#include "tst_parameters.moc"
