// SPDX-License-Identifier: GPL-3.0-or-later
#include "framecodec.h"
#include "registermap.h"

#include <QtTest>

using namespace trm;

// Registers Block with the meta-type system, so it can be a QTest data column fetched with QFETCH.
Q_DECLARE_METATYPE(trm::Block)

class TestRegisterMap : public QObject {
    Q_OBJECT

private slots:
    void channelRegisters_data();
    void channelRegisters();
    void hexForm_data();
    void hexForm();
    void requestTexts_data();
    void requestTexts();
    void findRegisterInsideAndOutsideTheMap_data();
    void findRegisterInsideAndOutsideTheMap();
    void requestCodes_data();
    void requestCodes();
    void everyRequestAddressesAReadableOrWritableBlock();
};

// Each row gives the expected address of the first, eighth, ninth and tenth channel of a
// per-channel block. CH9 and CH10 are kept because the step from CH8 can cross a high byte, as
// offset CH8 0x02FF is followed by CH9 at 0x0300.
void TestRegisterMap::channelRegisters_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<int>("P");
    QTest::addColumn<int>("expected");
    struct Row {
        Block block;
        const char* name;
        int ch1, ch8, ch9, ch10;
    };
    const Row rows[] = {
        {Block::Temperature, "temperature", 0x0028, 0x002F, 0x0030, 0x0031},
        {Block::UpperLimit, "upper limit", 0x003C, 0x0043, 0x0044, 0x0045},
        {Block::LowerLimit, "lower limit", 0x0050, 0x0057, 0x0058, 0x0059},
        {Block::InputType, "input type", 0x00DC, 0x00E3, 0x00E4, 0x00E5},
        {Block::RawReading, "raw reading", 0x0190, 0x0197, 0x0198, 0x0199},
        {Block::ChannelRate, "channel rate", 0x0258, 0x025F, 0x0260, 0x0261},
        {Block::Offset, "offset", 0x02F8, 0x02FF, 0x0300, 0x0301},
        {Block::ErrorOutput, "error output", 0x05DC, 0x05E3, 0x05E4, 0x05E5},
        {Block::BValue, "B value", 0x05F0, 0x05F7, 0x05F8, 0x05F9},
        {Block::KValue, "K value", 0x0604, 0x060B, 0x060C, 0x060D},
        {Block::Resistance, "resistance", 0x0668, 0x066F, 0x0670, 0x0671},
    };
    // The P column counts channels from 0, so CH1 is P 0 and CH10 is P 9.
    for (const Row& r : rows) {
        QTest::addRow("%s CH1", r.name) << r.block << 0 << r.ch1;
        QTest::addRow("%s CH8", r.name) << r.block << 7 << r.ch8;
        QTest::addRow("%s CH9", r.name) << r.block << 8 << r.ch9;
        QTest::addRow("%s CH10", r.name) << r.block << 9 << r.ch10;
    }
}

// Checks the mapping both ways: channelRegister builds the address from the block's base and P,
// then findRegister must lead from that address back to the same block and channel.
void TestRegisterMap::channelRegisters()
{
    QFETCH(Block, block);
    QFETCH(int, P);
    QFETCH(int, expected);
    const RegisterBlock& b = registerBlock(block);
    QVERIFY(b.perChannel);
    // The expected numbers equal the base plus P; temperature starts at 0x0028, so P 7 gives CH8
    // at 0x002F.
    const quint16 reg = channelRegister(b.base, P);
    QCOMPARE(int(reg), expected);

    const auto ref = findRegister(reg);
    QVERIFY(ref.has_value());
    QCOMPARE(ref->block->block, block);
    QCOMPARE(ref->channel, P);
}

// Only the low bits of x count. hex2 keeps the low byte, and the two-byte word keeps the low 16
// bits, high byte first. Negatives appear in two's complement, so -4 is FF FC, and 65536 wraps to
// 00 00.
void TestRegisterMap::hexForm_data()
{
    QTest::addColumn<qint64>("x");
    QTest::addColumn<QString>("two");
    QTest::addColumn<QString>("sixteen");
    QTest::newRow("0") << qint64(0) << "00" << "00 00";
    QTest::newRow("10 single digit padded") << qint64(10) << "0A" << "00 0A";
    QTest::newRow("255") << qint64(255) << "FF" << "00 FF";
    QTest::newRow("256 wraps") << qint64(256) << "00" << "01 00";
    QTest::newRow("300") << qint64(300) << "2C" << "01 2C";
    QTest::newRow("1000") << qint64(1000) << "E8" << "03 E8";
    QTest::newRow("-4") << qint64(-4) << "FC" << "FF FC";
    QTest::newRow("-2048 error marker") << qint64(-2048) << "00" << "F8 00";
    QTest::newRow("65535") << qint64(65535) << "FF" << "FF FF";
    QTest::newRow("65536 keeps the low 16 bits") << qint64(65536) << "00" << "00 00";
}

void TestRegisterMap::hexForm()
{
    QFETCH(qint64, x);
    QFETCH(QString, two);
    QFETCH(QString, sixteen);
    QCOMPARE(hex2(x), two);
    QByteArray word;
    // appendWord must write the high byte first, so that 300 shows as 01 2C.
    appendWord(word, quint16(x));
    QCOMPARE(GetHEXString(word), sixteen);
    // stationByte keeps the same low byte that hex2 shows, so station 300 becomes 0x2C rather than
    // being refused.
    QCOMPARE(hex2(stationByte(x)), two);
}

// Each payload text is the station, the function code, the register's high and low byte, then the
// count or the written value, all as spaced hex with no checksum bytes after it.
void TestRegisterMap::requestTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("CH1 temperature at station 1")
        << ModbusRequest::readHolding(1, requestRegister(*requestCodeRow(RcTemperatureCh1)), 1).payloadText() << "01 03 00 28 00 01";
    QTest::newRow("all temperatures")
        << ModbusRequest::readHolding(1, requestRegister(*requestCodeRow(RcAllTemperatures)), requestCodeRow(RcAllTemperatures)->count).payloadText()
        << "01 03 00 28 00 0A";
    QTest::newRow("offset read CH8 stays in 0x02xx")
        << ModbusRequest::readHolding(1, requestRegister(*requestCodeRow(RcOffset), 7), 1).payloadText() << "01 03 02 FF 00 01";
    QTest::newRow("offset read CH9 crosses into 0x03xx")
        << ModbusRequest::readHolding(1, requestRegister(*requestCodeRow(RcOffset), 8), 1).payloadText() << "01 03 03 00 00 01";
    QTest::newRow("station 300 is 2C")
        << ModbusRequest::readHolding(stationByte(300), 0x001E, 1).payloadText() << "2C 03 00 1E 00 01";
    // quint16(-2048) is the word F8 00, and channelRegister(0x0050, 2) is lower limit CH3 at
    // 0x0052.
    QTest::newRow("negative lower limit")
        << ModbusRequest::writeSingle(1, channelRegister(0x0050, 2), quint16(-2048)).payloadText() << "01 06 00 52 F8 00";
    // The expected value is built from kRestartValue itself, high byte then low, so this row holds
    // for whatever that constant is.
    QTest::newRow("restart order")
        << ModbusRequest::writeSingle(1, registerBlock(Block::Restart).base, kRestartValue).payloadText()
        << QStringLiteral("01 06 00 25 %1 %2").arg(hex2(kRestartValue >> 8), hex2(kRestartValue));
    // Function 0x10 carries the start register 0x0604, the register count 0x000A and the byte
    // count 0x14 (20 bytes for ten words) before the ten values of 1000, each 03 E8.
    QTest::newRow("set all K values")
        << ModbusRequest::writeMultiple(1, registerBlock(Block::KValue).base, QList<quint16>(10, 1000)).payloadText()
        << "01 10 06 04 00 0A 14" + QString(" 03 E8").repeated(10);
}

void TestRegisterMap::requestTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// The addresses sit on the edges of mapped blocks. 0x001D and 0x0024 lie in gaps. 0x0032 is one
// past CH10 temperature at 0x0031, 0x0302 one past offset CH10 at 0x0301, and 0x0672 one past
// resistance CH10 at 0x0671.
void TestRegisterMap::findRegisterInsideAndOutsideTheMap_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("mapped");
    QTest::newRow("0x0000") << 0x0000 << false;
    QTest::newRow("0x001D just below the station address") << 0x001D << false;
    QTest::newRow("0x001E station address") << 0x001E << true;
    QTest::newRow("0x0024 between parity and restart") << 0x0024 << false;
    QTest::newRow("0x0025 restart") << 0x0025 << true;
    QTest::newRow("0x0032 past CH10 temperature") << 0x0032 << false;
    QTest::newRow("0x0109 communication reset") << 0x0109 << true;
    QTest::newRow("0x0302 past the offset block") << 0x0302 << false;
    QTest::newRow("0x0672 past the resistance block") << 0x0672 << false;
    QTest::newRow("0xFFFF") << 0xFFFF << false;
}

void TestRegisterMap::findRegisterInsideAndOutsideTheMap()
{
    QFETCH(int, address);
    QFETCH(bool, mapped);
    QCOMPARE(findRegister(quint16(address)).has_value(), mapped);
}

// Each request code gives a function, a register and a count. P is the selected channel, and rows
// tied to a fixed channel ignore it: code 25 gives CH4 temperature 0x002B even with P 5, while
// code 7 with P 9 gives input type CH10 at 0x00E5.
void TestRegisterMap::requestCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("P");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("count");
    QTest::newRow("22 CH1 temperature") << 22 << 5 << 0x03 << 0x0028 << 1;
    QTest::newRow("25 CH4 temperature") << 25 << 5 << 0x03 << 0x002B << 1;
    // Code 26 reads all ten temperatures in one request, starting from CH1's address 0x0028.
    QTest::newRow("26 all temperatures") << 26 << 5 << 0x03 << 0x0028 << 10;
    QTest::newRow("27 CH5 temperature") << 27 << 5 << 0x03 << 0x002C << 1;
    QTest::newRow("32 CH10 temperature") << 32 << 5 << 0x03 << 0x0031 << 1;
    QTest::newRow("18 device temperature") << 18 << 5 << 0x03 << 0x0020 << 1;
    QTest::newRow("8 identity") << 8 << 5 << 0x03 << 0x0021 << 1;
    QTest::newRow("6 resistance CH10") << 6 << 9 << 0x03 << 0x0671 << 1;
    QTest::newRow("62 raw reading CH10") << 62 << 9 << 0x03 << 0x0199 << 1;
    QTest::newRow("13 station address") << 13 << 5 << 0x03 << 0x001E << 1;
    QTest::newRow("10 baud rate") << 10 << 5 << 0x03 << 0x001F << 1;
    QTest::newRow("34 stop bits") << 34 << 5 << 0x03 << 0x0022 << 1;
    QTest::newRow("35 parity") << 35 << 5 << 0x03 << 0x0023 << 1;
    // Communication reset and restart are the only rows here with function 0x06, a single write.
    QTest::newRow("2 communication reset") << 2 << 5 << 0x06 << 0x0109 << 1;
    QTest::newRow("0 restart") << 0 << 5 << 0x06 << 0x0025 << 1;
    QTest::newRow("7 input type CH10") << 7 << 9 << 0x03 << 0x00E5 << 1;
    QTest::newRow("21 channel rate CH2") << 21 << 1 << 0x03 << 0x0259 << 1;
    QTest::newRow("9 offset CH9") << 9 << 8 << 0x03 << 0x0300 << 1;
    QTest::newRow("3 K value CH1") << 3 << 0 << 0x03 << 0x0604 << 1;
    QTest::newRow("4 B value CH3") << 4 << 2 << 0x03 << 0x05F2 << 1;
    QTest::newRow("54 upper limit CH4") << 54 << 3 << 0x03 << 0x003F << 1;
    QTest::newRow("55 lower limit CH5") << 55 << 4 << 0x03 << 0x0054 << 1;
    QTest::newRow("52 error output CH6") << 52 << 5 << 0x03 << 0x05E1 << 1;
}

void TestRegisterMap::requestCodes()
{
    QFETCH(int, code);
    QFETCH(int, P);
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(int, count);
    const RequestCodeRow* codeRow = requestCodeRow(code);
    QVERIFY(codeRow);
    QCOMPARE(int(codeRow->function), function);
    QCOMPARE(int(requestRegister(*codeRow, P)), reg);
    QCOMPARE(int(codeRow->count), count);
}

// Runs over the whole code table rather than chosen rows, so any entry added later is checked too.
void TestRegisterMap::everyRequestAddressesAReadableOrWritableBlock()
{
    for (const RequestCodeRow& codeRow : requestCodeRows()) {
        const RegisterBlock& b = registerBlock(codeRow.block);
        // Read rows must point at readable blocks and every other row at a writable one; the
        // block's name is reported on failure.
        if (codeRow.function == FunctionCode::ReadHolding)
            QVERIFY2(b.readable, b.name);
        else
            QVERIFY2(b.writable, b.name);
        // A row takes the operator's selected channel exactly when its block is per channel and it
        // has no fixed channel (fixedChannel below zero).
        QCOMPARE(codeRow.selectedChannel, b.perChannel && codeRow.fixedChannel < 0);
    }
    // temperatureRequestCode must give each channel a code whose register, with no channel passed,
    // is that channel's own temperature address 0x0028 + P; the codes are not consecutive, since
    // 26 is all temperatures between CH4's 25 and CH5's 27.
    for (int P = 0; P < kChannelCount; ++P) {
        const RequestCodeRow* codeRow = requestCodeRow(temperatureRequestCode(P));
        QVERIFY(codeRow);
        QCOMPARE(int(requestRegister(*codeRow)), 0x0028 + P);
    }
    // Codes outside the table give a null row, not a default one.
    QCOMPARE(requestCodeRow(1), nullptr);
    QCOMPARE(requestCodeRow(33), nullptr);
}

QTEST_APPLESS_MAIN(TestRegisterMap)
#include "tst_registermap.moc"
