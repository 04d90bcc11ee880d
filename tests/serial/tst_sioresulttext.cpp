// SPDX-License-Identifier: GPL-3.0-or-later
// Every result of the serial layer says what went wrong in both of the tools' languages: the window
// shows the Chinese column after "无法打开串口 COMn: ", the command line the English one, which names
// the device itself.

#include "seriallib.h"
#include "sioresulttext.h"

#include <QRegularExpression>
#include <QTest>

using trm::Language;

class tst_SioResultText : public QObject {
    Q_OBJECT

private slots:
    void everyResultHasBothColumns_data();
    void everyResultHasBothColumns();
    void aLostConnectionIsNotALostDevice();
};

// Eleven results are checked against a device path and six against a TCP URL. SIO_LOST is in both
// lists, so its wording is checked for a device and for a remote line. Each row is named by its
// result number.
void tst_SioResultText::everyResultHasBothColumns_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("device");
    const QString serial = QStringLiteral("/dev/serial/by-id/usb-adapter");
    const QString remote = QStringLiteral("tcp://127.0.0.1:5020");
    for (int result : {SIO_BADPORT, SIO_NODEVICE, SIO_BUSY, SIO_NOACCESS, SIO_OPENFAIL, SIO_BADPARM, SIO_SETTINGSREFUSED,
                       SIO_NOTSUPPORTED, SIO_FAIL, SIO_WRITETIMEOUT, SIO_LOST})
        QTest::addRow("%d on a device", result) << result << serial;
    for (int result : {SIO_LOST, SIO_BADADDRESS, SIO_HOSTNOTFOUND, SIO_REFUSED, SIO_UNREACHABLE, SIO_CONNECTTIMEOUT})
        QTest::addRow("%d on a remote line", result) << result << remote;
}

void tst_SioResultText::everyResultHasBothColumns()
{
    QFETCH(int, result);
    QFETCH(QString, device);
    // Any character from the CJK Unified Ideographs block, U+4E00 to U+9FFF, is enough to show
    // that the Chinese column was returned.
    static const QRegularExpression chineseCharacter(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    const QString chinese = sioResultText(result, device);
    // The English call is given the device already quoted, so the later check can look for exactly
    // "\"/dev/serial/by-id/usb-adapter\"" in the text.
    const QString english = sioResultText(result, device, Language::English, QStringLiteral("\"%1\"").arg(device));
    QVERIFY2(chinese.contains(chineseCharacter), qPrintable(chinese));
    QVERIFY2(!chinese.startsWith(QStringLiteral("未知错误")), qPrintable(chinese));
    QVERIFY2(!english.contains(chineseCharacter), qPrintable(english));
    QVERIFY2(english.contains(QStringLiteral("\"%1\"").arg(device)), qPrintable(english));
    // The generic English wording that reports only an error number counts as a missing column.
    QVERIFY2(!english.contains(QLatin1String("could not be opened (error")), qPrintable(english));
}

// SIO_LOST must read differently for a URL than for a device path in both languages. In English,
// the URL case must speak of a connection.
void tst_SioResultText::aLostConnectionIsNotALostDevice()
{
    const QString url = QStringLiteral("rtu+tcp://127.0.0.1:4001");
    const QString device = QStringLiteral("/dev/serial/by-id/usb-adapter");
    for (Language language : {Language::Chinese, Language::English})
        QVERIFY(sioResultText(SIO_LOST, url, language) != sioResultText(SIO_LOST, device, language));
    QVERIFY(sioResultText(SIO_LOST, url, Language::English).contains(QLatin1String("connection")));
}

QTEST_MAIN(tst_SioResultText)
#include "tst_sioresulttext.moc"
