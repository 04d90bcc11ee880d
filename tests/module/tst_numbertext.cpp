// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbertext.h"

#include <QLocale>
#include <QTest>

using namespace trm;

class tst_NumberText : public QObject {
    Q_OBJECT

private slots:
    void readScaledWhole_data();
    void readScaledWhole();
    void display_data();
    void display();
};

void tst_NumberText::readScaledWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tenPower");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("value");

    // Each row gives text and tenPower, the number of places to scale by. For example, "12.7" with
    // tenPower 1 reads as 127.
    const int ok = NumberReading::Ok;
    const int nan = NumberReading::NotANumber;
    const int range = NumberReading::OutOfRange;
    auto row = [](const char* name, const QString& text, int tenPower, int status, qint64 value,
                  const char* locale = "C") {
        // Locale defaults to "C", where only a point is the decimal mark.
        QTest::newRow(name) << text << tenPower << QString::fromLatin1(locale) << status << value;
    };

    // Binary floating point gives 126.99999999999999 for 12.7 * 10 on some paths; digits do not.
    row("12.7 tenths", "12.7", 1, ok, 127);
    row("0.1 tenths", "0.1", 1, ok, 1);
    row("-204.8 tenths", "-204.8", 1, ok, -2048);
    // Ties round to even: 0.25 tenths is 2.5, giving 2; 0.15 is 1.5, giving 2; 0.05 is 0.5, giving
    // 0.
    row("0.25 tenths ties to even 2", "0.25", 1, ok, 2);
    row("0.15 tenths ties to even 2", "0.15", 1, ok, 2);
    row("0.05 tenths ties to even 0", "0.05", 1, ok, 0);
    row("-0.25 tenths ties to even -2", "-0.25", 1, ok, -2);
    // -0.35 tenths is -3.5, which rounds to the even -4. Negative ties mirror positive ones.
    row("-0.35 tenths ties to even -4", "-0.35", 1, ok, -4);
    // Only an exact half is a tie. Any nonzero digit after the 5 rounds up, and anything short of
    // it rounds down.
    row("0.2500000001 is above the tie", "0.2500000001", 1, ok, 3);
    row("0.2499999999 is below the tie", "0.2499999999", 1, ok, 2);
    row("2.5 ties to 2", "2.5", 0, ok, 2);
    row("3.5 ties to 4", "3.5", 0, ok, 4);
    row("-2.5 ties to -2", "-2.5", 0, ok, -2);
    row("2.6 rounds up", "2.6", 0, ok, 3);
    row("100 tenths", "100", 1, ok, 1000);
    row("leading point", ".5", 1, ok, 5);
    row("trailing point", "5.", 0, ok, 5);
    row("leading zeros", "007", 0, ok, 7);
    row("surrounding spaces", "  42 ", 0, ok, 42);
    row("plus sign", "+3", 0, ok, 3);
    row("minus zero", "-0", 0, ok, 0);
    // In de_DE both comma and point are accepted as the decimal mark.
    row("German comma", "12,7", 1, ok, 127, "de_DE");
    row("German point still decimal", "12.7", 1, ok, 127, "de_DE");
    // Eighteen nines fit in qint64, whose maximum is about 9.22e18.
    row("largest 64-bit digits", "999999999999999999", 0, ok, 999999999999999999LL);

    row("empty", "", 0, nan, 0);
    row("single space", " ", 0, nan, 0);
    row("sign alone", "-", 0, nan, 0);
    row("point alone", ".", 0, nan, 0);
    row("letters", "abc", 0, nan, 0);
    row("trailing letter", "12a", 0, nan, 0);
    row("two points", "1.2.3", 0, nan, 0);
    row("two signs", "--1", 0, nan, 0);
    row("inner space", "1 2", 0, nan, 0);
    row("exponent", "1e3", 0, nan, 0);
    row("hex", "0x10", 0, nan, 0);
    // Group separators are refused, so "1,000" in en_US is not a number.
    row("group separator", "1,000", 0, nan, 0, "en_US");
    row("comma in C locale", "12,7", 1, nan, 0);
    // Twenty digits exceed qint64 and give OutOfRange, not NotANumber.
    row("twenty digits", "12345678901234567890", 0, range, 0);
    // Eighteen nines times 10 is 9.99e18, which is past the qint64 maximum.
    row("tenths push past 64 bits", "999999999999999999", 1, range, 0);
}

void tst_NumberText::readScaledWhole()
{
    QFETCH(QString, text);
    QFETCH(int, tenPower);
    QFETCH(QString, locale);
    QFETCH(int, status);
    QFETCH(qint64, value);

    const NumberReading r = trm::readScaledWhole(text, tenPower, QLocale(locale));
    QCOMPARE(int(r.status), status);
    // The value is compared only on success. Failing rows carry 0 there, and it is not checked.
    if (r.ok())
        QCOMPARE(r.value, value);
}

void tst_NumberText::display_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    auto row = [](const char* name, const char* form, qint64 value, const QString& text, const char* locale = "C") {
        QTest::newRow(name) << QString::fromLatin1(form) << value << QString::fromLatin1(locale) << text;
    };
    row("one decimal 253", "0.0", 253, "25.3");
    row("one decimal 0", "0.0", 0, "0.0");
    row("one decimal -2047", "0.0", -2047, "-204.7");
    // The sign is kept when the whole part is zero: -5 with one decimal gives "-0.5".
    row("one decimal -5", "0.0", -5, "-0.5");
    row("one decimal 32767", "0.0", 32767, "3276.7");
    row("one decimal German", "0.0", -5, "-0,5", "de_DE");
    // No group separator is added even in en_US: 50000 gives "5000.0".
    row("one decimal no group separator", "0.0", 50000, "5000.0", "en_US");
    row("two decimals -15536", "0.00", -15536, "-155.36");
    // The fractional part is zero-padded to the requested places: 5 with two decimals gives
    // "0.05".
    row("two decimals 5", "0.00", 5, "0.05");
    row("two decimals -5", "0.00", -5, "-0.05");
    row("two decimals German", "0.00", 50000, "500,00", "de_DE");
    row("shortest 125", "shortest", 125, "12.5");
    // Shortest drops a zero tenth: 120 tenths gives "12", while 125 keeps "12.5".
    row("shortest 120", "shortest", 120, "12");
    row("shortest -3", "shortest", -3, "-0.3");
    row("shortest -10", "shortest", -10, "-1");
    row("shortest 0", "shortest", 0, "0");
    row("shortest -32768", "shortest", -32768, "-3276.8");
    row("shortest German", "shortest", 5, "0,5", "de_DE");
    row("integer 65535", "integer", 65535, "65535", "en_US");
    row("integer German", "integer", 3000, "3000", "de_DE");
}

void tst_NumberText::display()
{
    QFETCH(QString, form);
    QFETCH(qint64, value);
    QFETCH(QString, locale);
    QFETCH(QString, text);

    const QLocale l(locale);
    QString shown;
    // Form names choose the formatter. Any name not matched here falls through to integerText.
    if (form == QLatin1String("0.0"))
        shown = fixedText(value, 1, l);
    else if (form == QLatin1String("0.00"))
        shown = fixedText(value, 2, l);
    else if (form == QLatin1String("shortest"))
        shown = shortestTenthsText(value, l);
    else
        shown = integerText(value, l);
    QCOMPARE(shown, text);
}

QTEST_APPLESS_MAIN(tst_NumberText)
#include "tst_numbertext.moc"
