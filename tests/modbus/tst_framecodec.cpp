// SPDX-License-Identifier: GPL-3.0-or-later
#include "framecodec.h"

#include <QTest>

namespace {
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}
}

class TestFrameCodec : public QObject {
    Q_OBJECT

private slots:
    void getCRC_data();
    void getCRC();
    void getCRCLeavesTheReservedPlacesUnread();
    void checkCRC_data();
    void checkCRC();
    void getHEXString_data();
    void getHEXString();
    void getByteArrForHexString_data();
    void getByteArrForHexString();
    void getByteArrForHexStringFails_data();
    void getByteArrForHexStringFails();
    void withCRCAppendsLowByteFirst();
};

void TestFrameCodec::getCRC_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("crcBytes"); // crcL then crcH, as they follow the payload

    QTest::newRow("ASCII digits 1 to 9") << QByteArray("123456789") << bytes("374B");
    QTest::newRow("CH1 temperature read") << bytes("010300280001") << bytes("0402");
    QTest::newRow("no bytes") << QByteArray() << bytes("FFFF");
    // Computed with python3-pymodbus 3.0 (pymodbus.utilities.computeCRC), an implementation
    // independent of ours.
    QTest::newRow("CH1 temperature reply") << bytes("01030200FA") << bytes("3807");
    QTest::newRow("write single register") << bytes("0106002C000A") << bytes("C804");
    QTest::newRow("write multiple header") << bytes("0A100050000A14") << bytes("A43F");
    QTest::newRow("single 0xFF") << bytes("FF") << bytes("FF00");
    QTest::newRow("single 0x00") << bytes("00") << bytes("BF40");
    QTest::newRow("station 17 holding read") << bytes("1103006B0003") << bytes("7687");
    QTest::newRow("station 247 input read") << bytes("F7040000000A") << bytes("649B");
    QTest::newRow("all ten channels reply")
        << bytes("01031400FA00FB00FC00FD00FE00FF010001010102F800") << bytes("BB69");
}

void TestFrameCodec::getCRC()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, crcBytes);

    quint8 crcL = 0, crcH = 0;
    GetCRC(payload, qint16(payload.size()), crcL, crcH);
    QCOMPARE(crcL, quint8(crcBytes[0]));
    QCOMPARE(crcH, quint8(crcBytes[1]));
}

void TestFrameCodec::getCRCLeavesTheReservedPlacesUnread()
{
    const QByteArray payload = bytes("010300280001");
    quint8 crcL = 0, crcH = 0;
    GetCRC(payload + bytes("AA55"), qint16(payload.size()), crcL, crcH);
    QCOMPARE(crcL, quint8(0x04));
    QCOMPARE(crcH, quint8(0x02));
}

void TestFrameCodec::checkCRC_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("valid");

    const QByteArray reply = bytes("01030200FA3807");
    QTest::newRow("CH1 temperature reply") << reply << 7 << true;
    QTest::newRow("last byte changed") << bytes("01030200FA3808") << 7 << false;
    QTest::newRow("payload byte changed") << bytes("01030200FB3807") << 7 << false;
    QTest::newRow("CRC bytes swapped") << bytes("01030200FA0738") << 7 << false;
    QTest::newRow("reply followed by junk") << reply + bytes("1234") << 7 << true;
    QTest::newRow("Nums cuts into the reply") << reply << 6 << false;
    // FF FF is the CRC of no bytes at all; a frame still needs one payload byte.
    QTest::newRow("two bytes, CRC of nothing") << bytes("FFFF") << 2 << false;
    QTest::newRow("two bytes") << bytes("3807") << 2 << false;
    QTest::newRow("shortest frame") << bytes("FFFF00") << 3 << true;
    QTest::newRow("nothing") << QByteArray() << 0 << false;
    QTest::newRow("Nums beyond the data") << reply << 9 << false;
}

void TestFrameCodec::checkCRC()
{
    QFETCH(QByteArray, data);
    QFETCH(int, nums);
    QFETCH(bool, valid);

    const QByteArray before = data;
    QCOMPARE(CheckCRC(data, qint16(nums)), valid);
    QCOMPARE(data, before);
}

void TestFrameCodec::getHEXString_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("padded and upper case") << bytes("010AFA") << QStringLiteral("01 0A FA");
    QTest::newRow("one zero byte") << bytes("00") << QStringLiteral("00");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("never allocated") << QByteArray() << QString();
    QTest::newRow("CH1 request frame") << bytes("0103002800010402") << QStringLiteral("01 03 00 28 00 01 04 02");
}

void TestFrameCodec::getHEXString()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(GetHEXString(data), text);
}

void TestFrameCodec::getByteArrForHexString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QByteArray>("expected");

    const QString space = QStringLiteral(" ");
    QTest::newRow("request text") << QStringLiteral("01 03 00 28 00 01") << space << bytes("010300280001");
    QTest::newRow("spaces around trimmed") << QStringLiteral("   01 03  ") << space << bytes("0103");
    QTest::newRow("lower case") << QStringLiteral("2c 0a") << space << bytes("2C0A");
    QTest::newRow("one-digit pieces") << QStringLiteral("1 a F") << space << bytes("010A0F");
    QTest::newRow("leading zeros") << QStringLiteral("000FF 0001") << space << bytes("FF01");
    QTest::newRow("single piece") << QStringLiteral("FA") << space << bytes("FA");
    QTest::newRow("other delimiter") << QStringLiteral("01,03") << QStringLiteral(",") << bytes("0103");
}

void TestFrameCodec::getByteArrForHexString()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(QByteArray, expected);
    QCOMPARE(GetByteArrForHexString(text, delimiter), expected);
}

void TestFrameCodec::getByteArrForHexStringFails_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("two spaces make an empty piece") << QStringLiteral("01  03");
    QTest::newRow("above 0xFF") << QStringLiteral("01 100");
    QTest::newRow("not a hex digit") << QStringLiteral("01 0G");
    QTest::newRow("plus sign") << QStringLiteral("+1");
    QTest::newRow("minus sign") << QStringLiteral("-1");
    QTest::newRow("0x prefix") << QStringLiteral("0x1");
    QTest::newRow("empty text") << QString();
    QTest::newRow("only spaces") << QStringLiteral("   ");
    QTest::newRow("leading tab is kept") << QStringLiteral("\t01 03");
    QTest::newRow("trailing tab is kept") << QStringLiteral("01 03\t");
    QTest::newRow("non-ASCII digit") << QStringLiteral("01 \u0663");
    QTest::newRow("full-width digits") << QStringLiteral("\uFF10\uFF11");
    QTest::newRow("too many digits") << QStringLiteral("1FFFFFFFFF");
}

void TestFrameCodec::getByteArrForHexStringFails()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(HexConversionError, GetByteArrForHexString(text, QStringLiteral(" ")));
}

void TestFrameCodec::withCRCAppendsLowByteFirst()
{
    QCOMPARE(withCRC(bytes("010300280001")), bytes("0103002800010402"));
}

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
