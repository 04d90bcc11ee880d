// SPDX-License-Identifier: GPL-3.0-or-later
#include "lineoptions.h"

#include <QTest>

class TestLineOptions : public QObject {
    Q_OBJECT

private slots:
    void goodTexts_data();
    void goodTexts();
    void badTexts_data();
    void badTexts();
};

namespace {
LineOptions options(EchoMode echo, std::optional<Rs485Delays> rs485 = std::nullopt, bool rtsToggle = false)
{
    return LineOptions{echo, rs485, rtsToggle};
}
}

void TestLineOptions::goodTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LineOptions>("expected");
    QTest::addColumn<QString>("canonical"); // what lineOptionsText writes for them

    QTest::newRow("empty: the defaults") << "" << LineOptions{} << "";
    QTest::newRow("only spaces") << "  \t " << LineOptions{} << "";
    QTest::newRow("defaults spelt out") << "echo=auto rs485=off rts-toggle=off" << LineOptions{} << "";
    QTest::newRow("echo on") << "echo=on" << options(EchoMode::On) << "echo=on";
    QTest::newRow("case ignored") << "ECHO=Off" << options(EchoMode::Off) << "echo=off";
    QTest::newRow("rs485 alone, no delays") << "rs485" << options(EchoMode::Auto, Rs485Delays{0, 0}) << "rs485";
    QTest::newRow("rs485 with both delays")
        << "rs485=on delay-before=0 delay-after=2" << options(EchoMode::Auto, Rs485Delays{0, 2})
        << "rs485 delay-after=2";
    QTest::newRow("commas, any order, the longest delays")
        << "delay-after=100, echo=off,rs485,delay-before=100" << options(EchoMode::Off, Rs485Delays{100, 100})
        << "echo=off rs485 delay-before=100 delay-after=100";
    QTest::newRow("rts toggle") << "rts-toggle" << options(EchoMode::Auto, std::nullopt, true) << "rts-toggle";
    QTest::newRow("rts toggle beside rs485 off")
        << "rs485=off rts-toggle=on echo=on" << options(EchoMode::On, std::nullopt, true) << "echo=on rts-toggle";
}

void TestLineOptions::goodTexts()
{
    QFETCH(QString, text);
    QFETCH(LineOptions, expected);
    QFETCH(QString, canonical);

    QString error = QStringLiteral("untouched");
    const std::optional<LineOptions> read = parseLineOptions(text, &error);
    QVERIFY2(read, qPrintable(error));
    QVERIFY(*read == expected);
    QCOMPARE(lineOptionsText(*read), canonical);
    QVERIFY(parseLineOptions(canonical) == expected);
}

void TestLineOptions::badTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("echo without a value") << "echo" << "echo takes auto, on or off, not \"echo\"";
    QTest::newRow("echo with another word") << "echo=maybe" << "echo takes auto, on or off, not \"echo=maybe\"";
    QTest::newRow("rs485 with an empty value") << "rs485=" << "rs485 takes on or off, not \"rs485=\"";
    QTest::newRow("rts-toggle yes") << "rts-toggle=yes" << "rts-toggle takes on or off, not \"rts-toggle=yes\"";
    QTest::newRow("delay with a unit") << "rs485 delay-after=2ms"
                                       << "delay-after takes 0 to 100 ms, not \"delay-after=2ms\"";
    QTest::newRow("delay beyond the kernel's") << "rs485 delay-before=101"
                                               << "delay-before takes 0 to 100 ms, not \"delay-before=101\"";
    QTest::newRow("negative delay") << "rs485 delay-after=-1" << "delay-after takes 0 to 100 ms, not \"delay-after=-1\"";
    QTest::newRow("delay without rs485") << "echo=on delay-after=2" << "delay-after applies to rs485 only";
    QTest::newRow("delay with rs485 off") << "rs485=off delay-before=1" << "delay-before applies to rs485 only";
    QTest::newRow("both ways of driving RTS")
        << "rs485 rts-toggle" << "rs485 and rts-toggle both switch the driver with RTS: choose one";
    QTest::newRow("given twice, case aside") << "rs485 RS485=off" << "rs485 is given twice";
    QTest::newRow("a device path, not an option")
        << "/dev/serial/by-id/usb-adapter"
        << "\"/dev/serial/by-id/usb-adapter\" is not a line option (echo, rs485, delay-before, delay-after, rts-toggle)";
    QTest::newRow("a value without a name")
        << "=on" << "\"=on\" is not a line option (echo, rs485, delay-before, delay-after, rts-toggle)";
}

void TestLineOptions::badTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    QString said;
    QVERIFY(!parseLineOptions(text, &said));
    QCOMPARE(said, error);
    QVERIFY(!parseLineOptions(text));
}

QTEST_GUILESS_MAIN(TestLineOptions)
#include "tst_lineoptions.moc"
