// SPDX-License-Identifier: GPL-3.0-or-later
// The line format: every conversion there and back, and wire times worked out by hand.

#include "codetables.h"
#include "lineformat.h"
#include "seriallib.h"

#include <QTest>

using namespace trm;

Q_DECLARE_METATYPE(trm::Parity)
Q_DECLARE_METATYPE(trm::StopBits)

class tst_LineFormat : public QObject {
    Q_OBJECT

private slots:
    void everyConversionComesBack_data();
    void everyConversionComesBack();
    void wireTimesByHand_data();
    void wireTimesByHand();
    void textsThatAreNoFormat_data();
    void textsThatAreNoFormat();
    void serialCodesItWouldNotGive();
};

void tst_LineFormat::everyConversionComesBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<StopBits>("stopBits");
    QTest::addColumn<QString>("parityWord");
    QTest::addColumn<int>("serialMode"); // -1: the serial layer has no code
    QTest::addColumn<int>("openParity");
    QTest::addColumn<int>("openStop");
    QTest::addColumn<int>("moduleParity");
    QTest::addColumn<int>("moduleStop");

    QTest::newRow("9600 8N1") << "9600 8N1" << Parity::None << StopBits::One << "none" << 0x03 << 0 << 0 << 0 << 0;
    QTest::newRow("19200 8O1") << "19200 8O1" << Parity::Odd << StopBits::One << "odd" << 0x0B << 1 << 0 << 1 << 0;
    QTest::newRow("115200 8E1") << "115200 8E1" << Parity::Even << StopBits::One << "even" << 0x1B << 2 << 0 << 2 << 0;
    QTest::newRow("1200 8N2") << "1200 8N2" << Parity::None << StopBits::Two << "none" << 0x07 << 0 << 1 << 0 << 2;
    QTest::newRow("57600 8O2") << "57600 8O2" << Parity::Odd << StopBits::Two << "odd" << 0x0F << 1 << 1 << 1 << 2;
    QTest::newRow("4800 8E2") << "4800 8E2" << Parity::Even << StopBits::Two << "even" << 0x1F << 2 << 1 << 2 << 2;
    QTest::newRow("9600 8N1.5, the module's only") << "9600 8N1.5" << Parity::None << StopBits::OneAndHalf << "none"
                                                    << -1 << 0 << -1 << 0 << 1;
}

void tst_LineFormat::everyConversionComesBack()
{
    QFETCH(QString, text);
    QFETCH(Parity, parity);
    QFETCH(StopBits, stopBits);
    QFETCH(QString, parityWord);
    QFETCH(int, serialMode);
    QFETCH(int, openParity);
    QFETCH(int, openStop);
    QFETCH(int, moduleParity);
    QFETCH(int, moduleStop);

    const std::optional<LineFormat> format = LineFormat::fromText(text);
    QVERIFY(format);
    QCOMPARE(format->parity, parity);
    QCOMPARE(format->stopBits, stopBits);
    QCOMPARE(format->text(), text);
    QCOMPARE(LineFormat::fromText(text.toLower()), format);

    // The command line's words.
    QCOMPARE(format->parityName(), parityWord);
    QCOMPARE(LineFormat::parityFromName(parityWord.toUpper()), std::optional<Parity>(parity));
    QCOMPARE(LineFormat::stopBitsFromText(format->stopBitsText()), std::optional<StopBits>(stopBits));

    // The serial layer's codes.
    QCOMPARE(format->serialLineMode().value_or(-1), serialMode);
    if (serialMode >= 0)
        QCOMPARE(LineFormat::fromSerial(format->serialBaudCode(), serialMode), format);
    QCOMPARE(format->openParityChoice(), openParity);
    QCOMPARE(format->openStopBitChoice(), openStop);

    // The module's codes.
    const std::optional<ModuleLineCodes> codes = moduleLineCodes(*format);
    QVERIFY(codes);
    QCOMPARE(int(codes->parity), moduleParity);
    QCOMPARE(int(codes->stopBits), moduleStop);
    QCOMPARE(moduleBaudRates().at(codes->baud).rate, format->baud);
    QCOMPARE(moduleLineFormat(codes->baud, codes->parity, codes->stopBits), format);
}

void tst_LineFormat::wireTimesByHand_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<double>("ms");

    // bits per character x bytes / rate
    QTest::newRow("read request at 9600 8N1: 10 bits x 8") << "9600 8N1" << 8.0 << 80.0 / 9.6;
    QTest::newRow("ten-register reply at 9600 8O2: 12 bits x 25") << "9600 8O2" << 25.0 << 300.0 / 9.6;
    QTest::newRow("3.5 characters at 19200 8E1: 11 bits") << "19200 8E1" << 3.5 << 38.5 / 19.2;
    QTest::newRow("one character at 115200 8N2: 11 bits") << "115200 8N2" << 1.0 << 11.0 / 115.2;
    QTest::newRow("1.5 stop bits count half a bit") << "1200 8N1.5" << 2.0 << 21.0 / 1.2;
    QTest::newRow("no rate, no time") << "8N1" << 8.0 << 0.0;
}

void tst_LineFormat::wireTimesByHand()
{
    QFETCH(QString, text);
    QFETCH(double, bytes);
    QFETCH(double, ms);
    const std::optional<LineFormat> format = LineFormat::fromText(text);
    QVERIFY(format);
    QVERIFY2(qAbs(format->wireMs(bytes) - ms) < 1e-9, qPrintable(QString::number(format->wireMs(bytes))));
}

void tst_LineFormat::textsThatAreNoFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("seven data bits") << "9600 7N1";
    QTest::newRow("mark parity") << "9600 8M1";
    QTest::newRow("three stop bits") << "8N3";
    QTest::newRow("rate alone") << "9600";
    QTest::newRow("empty") << "";
    QTest::newRow("rate after the format") << "8N1 9600";
}

void tst_LineFormat::textsThatAreNoFormat()
{
    QFETCH(QString, text);
    QCOMPARE(LineFormat::fromText(text), std::nullopt);
}

void tst_LineFormat::serialCodesItWouldNotGive()
{
    QCOMPARE(LineFormat::fromSerial(-1, kDataBits8), std::nullopt);
    QCOMPARE(LineFormat::fromSerial(12, kParityMask | kDataBits8), std::nullopt); // no such parity
    QCOMPARE(LineFormat::fromSerial(12, 0x02), std::nullopt);                     // seven data bits
    QCOMPARE(LineFormat{43000}.serialBaudCode(), -1);
    QCOMPARE(moduleLineFormat(12, 0, 0), std::nullopt);
    QCOMPARE(moduleLineFormat(5, 3, 0), std::nullopt);
    QCOMPARE(moduleLineCodes(LineFormat{14400}), std::nullopt);
}

QTEST_MAIN(tst_LineFormat)
#include "tst_lineformat.moc"
