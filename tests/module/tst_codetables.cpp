// SPDX-License-Identifier: GPL-3.0-or-later
#include "codetables.h"

#include <QtTest>

using namespace trm;

class TestCodeTables : public QObject {
    Q_OBJECT

private slots:
    void inputTypePairs_data();
    void inputTypePairs();
    void unknownCodeLeavesOutputAlone_data();
    void unknownCodeLeavesOutputAlone();
    void unknownPositionLeavesOutputAlone_data();
    void unknownPositionLeavesOutputAlone();
    void conversionsAreInverseOverEveryByte();
    void listTexts();
    void baudRateTable();
};

void TestCodeTables::inputTypePairs_data()
{
    QTest::addColumn<quint8>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint8>("code");
    // Each entry holds a list position, the display text, and the code sent to the module. The
    // texts double as row names.
    const QList<std::tuple<int, const char*, int>> expected = {
        {0, "PT100", 0x00},   {1, "PT1000", 0x01},    {2, "K", 0x10},  {3, "J", 0x11},
        {4, "R", 0x12},       {5, "S", 0x13},         {6, "T", 0x14},  {7, "E", 0x15},
        {8, "B", 0x16},       {9, "N", 0x17},         {10, "RES", 0x1E}, {11, "NTC", 0x1F},
        {12, "+-150mV", 0x23}, {13, "+500mV", 0x24},  {14, "+1V", 0x26}, {15, "+2V(0~20mA)", 0x28},
        {16, "4~20mA", 0x42},
    };
    for (const auto& [pos, text, code] : expected)
        QTest::newRow(text) << quint8(pos) << QString::fromUtf8(text) << quint8(code);
}

void TestCodeTables::inputTypePairs()
{
    QFETCH(quint8, position);
    QFETCH(QString, text);
    QFETCH(quint8, code);

    // 0xEE is preloaded before each conversion, so a conversion that does not write its output
    // fails the comparison. Both directions are checked, and both tables must agree with them.
    quint8 out = 0xEE;
    ListIndex_to_type(position, out);
    QCOMPARE(out, code);
    out = 0xEE;
    type_to_ListIndex(code, out);
    QCOMPARE(out, position);

    QCOMPARE(inputTypeItems().at(position), text);
    const InputTypeRow& row = inputTypes().at(position);
    QCOMPARE(row.position, position);
    QCOMPARE(row.code, code);
}

void TestCodeTables::unknownCodeLeavesOutputAlone_data()
{
    QTest::addColumn<quint8>("code");
    // Codes that fall in gaps of the table: 24 is 0x18, one past N's 0x17, and 37 is 0x25, between
    // 0x24 and 0x26.
    QTest::newRow("2, between the resistance thermometers and the thermocouples") << quint8(2);
    QTest::newRow("24, just past N") << quint8(24);
    QTest::newRow("37, the hole in the voltage ranges") << quint8(37);
    QTest::newRow("255") << quint8(255);
}

void TestCodeTables::unknownCodeLeavesOutputAlone()
{
    QFETCH(quint8, code);
    // Three different starting values catch a conversion that writes a fixed fallback which
    // happens to equal the start.
    for (quint8 start : {quint8(0), quint8(7), quint8(200)}) {
        quint8 out = start;
        type_to_ListIndex(code, out);
        QCOMPARE(out, start);
    }
}

void TestCodeTables::unknownPositionLeavesOutputAlone_data()
{
    QTest::addColumn<quint8>("position");
    // 17 is one past the last of the seventeen positions, 0 to 16.
    QTest::newRow("17, one past 4~20mA") << quint8(17);
    QTest::newRow("255") << quint8(255);
}

void TestCodeTables::unknownPositionLeavesOutputAlone()
{
    QFETCH(quint8, position);
    quint8 out = 0x5A;
    ListIndex_to_type(position, out);
    QCOMPARE(out, quint8(0x5A));
}

void TestCodeTables::conversionsAreInverseOverEveryByte()
{
    // 0xEE is neither a position nor a code, so an untouched output is recognisable.
    int knownCodes = 0;
    // Walks every byte as a code. Each known code must map to a position that maps back to the
    // same code, and the known codes must number exactly kInputTypeCount.
    for (int code = 0; code <= 0xFF; ++code) {
        quint8 position = 0xEE;
        type_to_ListIndex(quint8(code), position);
        if (position == 0xEE)
            continue;
        ++knownCodes;
        quint8 back = 0xEE;
        ListIndex_to_type(position, back);
        QCOMPARE(back, quint8(code));
    }
    QCOMPARE(knownCodes, kInputTypeCount);

    for (int position = 0; position <= 0xFF; ++position) {
        quint8 code = 0xEE;
        ListIndex_to_type(quint8(position), code);
        // Positions below kInputTypeCount must map to a code, and no higher position may.
        QCOMPARE(code != 0xEE, position < kInputTypeCount);
    }
}

void TestCodeTables::listTexts()
{
    const QStringList rates = channelRateItems();
    QCOMPARE(rates.size(), kChannelRateCount);
    QCOMPARE(rates.first(), QStringLiteral("关闭"));
    // Two different codes whose texts both read 8: a swap would send the wrong filter.
    QCOMPARE(rates.at(9), QStringLiteral("8(50HZ)"));
    QCOMPARE(rates.at(10), QStringLiteral("8"));
    QCOMPARE(rates.last(), QStringLiteral("2"));

    QCOMPARE(stopBitItems(), (QStringList{"1.0", "1.5", "2.0"}));
    QCOMPARE(parityItems(), (QStringList{"NONE", "ODD", "EVEN"}));
    // StopTwo and ParityEven index the item lists directly, so each enum's order must match its
    // list's order.
    QCOMPARE(stopBitItems().at(StopTwo), QStringLiteral("2.0"));
    QCOMPARE(parityItems().at(ParityEven), QStringLiteral("EVEN"));
}

void TestCodeTables::baudRateTable()
{
    QCOMPARE(moduleBaudRateItems(), (QStringList{"300", "600", "1200", "2400", "4800", "9600", "19200", "38400",
                                           "43000", "56000", "57600", "115200"}));
    for (const BaudRow& row : moduleBaudRates()) {
        // Each row's text must be the decimal form of its rate, and looking the rate up must
        // return that row's code.
        QCOMPARE(QString::number(row.rate), QString::fromUtf8(row.text));
        QCOMPARE(moduleBaudCode(row.rate), std::optional<quint8>(row.code));
    }
    // Codes are used as indices into moduleBaudRates, so rows must stay ordered by code.
    QCOMPARE(moduleBaudRates().at(kFactoryBaudCode).rate, 9600);
    QCOMPARE(moduleBaudRates().at(kBaudCode43000).rate, 43000);
    QCOMPARE(moduleBaudRates().at(kBaudCode56000).rate, 56000);
    // A rate missing from the table gives nullopt rather than a nearby code.
    QCOMPARE(moduleBaudCode(14400), std::nullopt);
}

QTEST_APPLESS_MAIN(TestCodeTables)
#include "tst_codetables.moc"
