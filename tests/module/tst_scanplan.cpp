// SPDX-License-Identifier: GPL-3.0-or-later
// What a search tries and in which order, and the command line's lists for it.

#include "scanplan.h"

#include <QTest>

using namespace trm;

class tst_ScanPlan : public QObject {
    Q_OBJECT

private slots:
    void theMostCommonFormatsComeFirst();
    void stationLists_data();
    void stationLists();
    void characterFormatLists_data();
    void characterFormatLists();
};

void tst_ScanPlan::theMostCommonFormatsComeFirst()
{
    const QList<int> rates = scanRates();
    // The eight rates the search tries first, in this order.
    QCOMPARE(rates.mid(0, 8), (QList<int>{9600, 19200, 115200, 38400, 57600, 4800, 2400, 1200}));
    // Then the module's other rates a PC port can run; never 43000 or 56000.
    QCOMPARE(rates.mid(8), (QList<int>{300, 600}));

    const QList<LineFormat> formats = scanFormats(rates, scanCharacterFormats());
    // Six character formats for each rate, taken rate by rate, with 8N1, 8E1, 8O1, 8N2, 8E2, 8O2
    // in that order within each rate.
    QCOMPARE(formats.size(), rates.size() * 6);
    QStringList first;
    for (const LineFormat& format : formats.mid(0, 7))
        first << format.text();
    QCOMPARE(first, (QStringList{"9600 8N1", "9600 8E1", "9600 8O1", "9600 8N2", "9600 8E2", "9600 8O2", "19200 8N1"}));
    // 115200 is the third rate, so its formats start at 2 × 6 = 12, and 8O2, the sixth format,
    // sits at 12 + 5 = 17.
    QCOMPARE(formats.indexOf(LineFormat{115200, DataBits::Eight, Parity::Odd, StopBits::Two}), 17);
}

// Stations run from 1 to 247. A list fails as a whole if any part is out of range, backwards or
// not a number. Spaces around parts are allowed, and a repeated station keeps its first place.
void tst_ScanPlan::stationLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<quint8>>("expected");

    QTest::newRow("one") << "7" << QList<quint8>{7};
    QTest::newRow("a range") << "245-247" << QList<quint8>{245, 246, 247};
    QTest::newRow("a list, in its order") << "9,1,5" << QList<quint8>{9, 1, 5};
    QTest::newRow("mixed, each station once") << "1-3, 2 ,9" << QList<quint8>{1, 2, 3, 9};
    QTest::newRow("a range of one") << "4-4" << QList<quint8>{4};
    QTest::newRow("the whole span") << "1-247" << allScanStations();
    QTest::newRow("station 0 is the probe, not a station") << "0" << QList<quint8>{};
    QTest::newRow("248") << "240-248" << QList<quint8>{};
    QTest::newRow("backwards") << "5-1" << QList<quint8>{};
    QTest::newRow("a word") << "all" << QList<quint8>{};
    QTest::newRow("empty") << "" << QList<quint8>{};
}

void tst_ScanPlan::stationLists()
{
    QFETCH(QString, text);
    QFETCH(QList<quint8>, expected);
    QString error;
    const auto stations = parseStations(text, &error);
    // An empty expected list stands for a parse that must fail and give an error text.
    QCOMPARE(stations.has_value(), !expected.isEmpty());
    if (stations)
        QCOMPARE(*stations, expected);
    else
        QVERIFY(!error.isEmpty());
}

// Only 8 data bits, parity N, E or O, and 1 or 2 stop bits are accepted, in either case; a
// repeated format is kept once, and any bad entry fails the whole list.
void tst_ScanPlan::characterFormatLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("all six, any case") << "8n1,8E1,8o1,8N2,8e2,8O2"
                                       << QStringList{"8N1", "8E1", "8O1", "8N2", "8E2", "8O2"};
    QTest::newRow("repeated once") << "8O2,8o2" << QStringList{"8O2"};
    QTest::newRow("7 data bits") << "7E1" << QStringList{};
    QTest::newRow("mark parity") << "8M1" << QStringList{};
    QTest::newRow("1.5 stop bits") << "8N1.5" << QStringList{};
    QTest::newRow("3 stop bits") << "8N3" << QStringList{};
}

void tst_ScanPlan::characterFormatLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QString error;
    const auto formats = parseCharacterFormats(text, &error);
    QCOMPARE(formats.has_value(), !expected.isEmpty());
    if (!formats)
        return;
    QStringList texts;
    for (const LineFormat& format : *formats)
        texts << format.characterText();
    QCOMPARE(texts, expected);
}

QTEST_GUILESS_MAIN(tst_ScanPlan)
#include "tst_scanplan.moc"
