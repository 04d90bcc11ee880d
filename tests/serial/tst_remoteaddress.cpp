// SPDX-License-Identifier: GPL-3.0-or-later
#include "remoteaddress.h"

#include <QTest>

class TestRemoteAddress : public QObject {
    Q_OBJECT

private slots:
    void goodTexts_data();
    void goodTexts();
    void badTexts_data();
    void badTexts();
};

Q_DECLARE_METATYPE(LineTransport)

void TestRemoteAddress::goodTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LineTransport>("transport");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url"); // written out in full

    const auto tcp = LineTransport::ModbusTcp;
    const auto rtu = LineTransport::RtuOverTcp;
    QTest::newRow("gateway with its port") << "tcp://10.0.0.5:502" << tcp << "10.0.0.5" << 502 << "tcp://10.0.0.5:502";
    QTest::newRow("gateway on the standard port") << "tcp://10.0.0.5" << tcp << "10.0.0.5" << 502
                                                  << "tcp://10.0.0.5:502";
    QTest::newRow("serial server") << "rtu+tcp://10.0.0.7:4001" << rtu << "10.0.0.7" << 4001
                                   << "rtu+tcp://10.0.0.7:4001";
    QTest::newRow("scheme in capitals, name kept as written")
        << "RTU+TCP://Gateway-3.plant_a.local:1" << rtu << "Gateway-3.plant_a.local" << 1
        << "rtu+tcp://Gateway-3.plant_a.local:1";
    QTest::newRow("highest port") << "tcp://localhost:65535" << tcp << "localhost" << 65535
                                  << "tcp://localhost:65535";
    QTest::newRow("leading zeros in the port") << "tcp://gw:00502" << tcp << "gw" << 502 << "tcp://gw:502";
    QTest::newRow("IPv6 loopback, standard port") << "tcp://[::1]" << tcp << "::1" << 502 << "tcp://[::1]:502";
    QTest::newRow("IPv6 with a port") << "rtu+tcp://[2001:db8::17]:4001" << rtu << "2001:db8::17" << 4001
                                      << "rtu+tcp://[2001:db8::17]:4001";
}

void TestRemoteAddress::goodTexts()
{
    QFETCH(QString, text);
    QFETCH(LineTransport, transport);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, url);

    QVERIFY(isRemoteAddressText(text));
    QString error = QStringLiteral("untouched");
    const std::optional<RemoteAddress> address = parseRemoteAddress(text, &error);
    QVERIFY2(address, qPrintable(error));
    QVERIFY(address->transport == transport);
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->url(), url);
    QVERIFY(parseRemoteAddress(url) == address);
}

void TestRemoteAddress::badTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isAddress"); // taken for a URL at all, rather than a device path
    QTest::addColumn<QString>("error");

    QTest::newRow("device path") << "/dev/serial/by-id/usb-adapter" << false
                                 << "\"/dev/serial/by-id/usb-adapter\" is not an address: tcp://HOST[:PORT] or rtu+tcp://HOST:PORT";
    QTest::newRow("Windows device") << "\\\\.\\COM3" << false
                                    << "\"\\\\.\\COM3\" is not an address: tcp://HOST[:PORT] or rtu+tcp://HOST:PORT";
    QTest::newRow("one slash short") << "tcp:/10.0.0.5" << false
                                     << "\"tcp:/10.0.0.5\" is not an address: tcp://HOST[:PORT] or rtu+tcp://HOST:PORT";
    const QString schemes = QStringLiteral("is not a remote line: tcp:// (Modbus TCP) or rtu+tcp:// (RTU over TCP)");
    QTest::newRow("other scheme") << "udp://10.0.0.5:502" << true << "\"udp://\" " + schemes;
    QTest::newRow("RTU without TCP") << "rtu://10.0.0.7:4001" << true << "\"rtu://\" " + schemes;
    QTest::newRow("serial server without its port")
        << "rtu+tcp://10.0.0.7" << true << "rtu+tcp:// needs a port: a serial device server has no standard one";
    QTest::newRow("colon without a port") << "tcp://10.0.0.5:" << true << "no port after \":\"";
    QTest::newRow("port 0") << "tcp://10.0.0.5:0" << true << "port \"0\" is not 1 to 65535";
    QTest::newRow("port beyond 65535") << "rtu+tcp://10.0.0.5:65536" << true << "port \"65536\" is not 1 to 65535";
    QTest::newRow("port too long to count") << "tcp://gw:4294967798" << true << "port \"4294967798\" is not 1 to 65535";
    QTest::newRow("signed port") << "tcp://gw:+502" << true << "port \"+502\" is not 1 to 65535";
    QTest::newRow("two ports") << "tcp://10.0.0.5:502:1" << true << "port \"502:1\" is not 1 to 65535";
    QTest::newRow("user info") << "tcp://admin:secret@10.0.0.5:502" << true
                               << "an address takes no user name, not \"admin:secret@\"";
    QTest::newRow("path") << "tcp://10.0.0.5:502/unit/1" << true
                          << "nothing may follow the host and port, not \"/unit/1\"";
    QTest::newRow("trailing slash") << "tcp://10.0.0.5/" << true << "nothing may follow the host and port, not \"/\"";
    QTest::newRow("query") << "tcp://10.0.0.5?unit=3" << true
                           << "nothing may follow the host and port, not \"?unit=3\"";
    QTest::newRow("no host") << "tcp://:502" << true << "no host after \"tcp://\"";
    QTest::newRow("nothing after the scheme") << "rtu+tcp://" << true << "no host after \"rtu+tcp://\"";
    QTest::newRow("IPv6 without brackets") << "tcp://::1" << true
                                           << "an IPv6 address goes in brackets, as tcp://[::1]:502";
    QTest::newRow("IPv6 and port without brackets")
        << "tcp://fe80::1:502" << true << "an IPv6 address goes in brackets, as tcp://[::1]:502";
    QTest::newRow("unclosed bracket") << "tcp://[::1" << true << "\"[::1\" lacks its closing \"]\"";
    QTest::newRow("not IPv6 in brackets") << "tcp://[::g]:502" << true << "\"[::g]\" is not an IPv6 address";
    QTest::newRow("IPv4 in brackets") << "tcp://[127.0.0.1]:502" << true << "\"[127.0.0.1]\" is not an IPv6 address";
    QTest::newRow("text after the brackets") << "tcp://[::1]502" << true
                                             << "nothing may follow the host but \":PORT\", not \"502\"";
    QTest::newRow("IPv4 out of range") << "tcp://10.0.0.256" << true
                                       << "\"10.0.0.256\" is neither a host name nor an IPv4 address";
    QTest::newRow("IPv4 shortened") << "tcp://10.1:502" << true
                                    << "\"10.1\" is neither a host name nor an IPv4 address";
    QTest::newRow("name ending in a number") << "tcp://gw.10:502" << true
                                             << "\"gw.10\" is neither a host name nor an IPv4 address";
    QTest::newRow("space in the name") << "tcp://gate way:502" << true
                                       << "\"gate way\" is neither a host name nor an IPv4 address";
    QTest::newRow("label starting with a hyphen") << "tcp://-gw.plant" << true
                                                  << "\"-gw.plant\" is neither a host name nor an IPv4 address";
    QTest::newRow("empty label") << "tcp://gw..plant" << true
                                 << "\"gw..plant\" is neither a host name nor an IPv4 address";
}

void TestRemoteAddress::badTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, isAddress);
    QFETCH(QString, error);

    QCOMPARE(isRemoteAddressText(text), isAddress);
    QString why;
    QVERIFY(!parseRemoteAddress(text, &why));
    QCOMPARE(why, error);
}

QTEST_GUILESS_MAIN(TestRemoteAddress)
#include "tst_remoteaddress.moc"
