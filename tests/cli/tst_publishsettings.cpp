// SPDX-License-Identifier: GPL-3.0-or-later
// What publish is told before it sends anything: the broker's address, the topic prefix, the
// configuration file, the password and its file, and the pace of reconnection.

#include "mqttpublisher.h"
#include "publishsettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace trm;

namespace {

const QStringList kValueOptions{"port", "station", "broker", "topic", "interval", "password-file"};
const QStringList kFlagOptions{"ha-discovery", "verbose"};

} // namespace

class TestPublishSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString writeFile(const QString& name, const QByteArray& content, QFileDevice::Permissions permissions)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return {};
        file.close();
        return QFile::setPermissions(path, permissions) ? path : QString();
    }

private slots:
    void brokerAddress_data();
    void brokerAddress();
    void topicPrefix_data();
    void topicPrefix();
    void configFile_data();
    void configFile();
    void passwordFile_data();
    void passwordFile();
    void passwordFromTheEnvironment();
    void reconnectionBacksOff_data();
    void reconnectionBacksOff();
};

void TestPublishSettings::brokerAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("why"); // part of the refusal

    QTest::newRow("mqtt takes 1883") << "mqtt://broker.plant" << "broker.plant" << 1883 << false << "";
    QTest::newRow("mqtts takes 8883") << "mqtts://broker.plant" << "broker.plant" << 8883 << true << "";
    QTest::newRow("a port of its own") << "mqtt://10.0.0.5:1884" << "10.0.0.5" << 1884 << false << "";
    QTest::newRow("IPv6 in brackets") << "mqtts://[::1]:8884" << "::1" << 8884 << true << "";
    QTest::newRow("a trailing slash") << "mqtt://broker/" << "broker" << 1883 << false << "";
    QTest::newRow("another scheme") << "http://broker" << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no scheme") << "broker:1883" << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no host") << "mqtt://" << "" << 0 << false << "";
    QTest::newRow("port 0") << "mqtt://broker:0" << "" << 0 << false << "port";
    QTest::newRow("port beyond 65535") << "mqtt://broker:65536" << "" << 0 << false << "";
    QTest::newRow("a path") << "mqtt://broker/sensors" << "" << 0 << false << "only a host and a port";
    QTest::newRow("a password in the address") << "mqtt://operator:hunter2@broker" << "" << 0 << false << "--password-file";
    QTest::newRow("a password in an address that is no address") << "mqtt://operator:hunter2@broker:99999" << "" << 0
                                                                 << false << "";
}

void TestPublishSettings::brokerAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(QString, why);

    QString error;
    const std::optional<BrokerAddress> address = parseBrokerAddress(text, &error);
    if (host.isEmpty()) {
        QVERIFY(!address);
        QVERIFY2(error.contains(why), qPrintable(error));
        // The refusal names the option, and never repeats a password.
        QVERIFY2(error.startsWith(QLatin1String("--broker")), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("hunter2")), qPrintable(error));
        return;
    }
    QVERIFY2(address, qPrintable(error));
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->tls, tls);
    // What messages name reads back as the same broker.
    QString again;
    const auto reread = parseBrokerAddress(address->text(), &again);
    QVERIFY2(reread, qPrintable(again));
    QCOMPARE(reread->host, host);
    QCOMPARE(reread->port, port);
}

void TestPublishSettings::topicPrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the default") << "trm4821" << true;
    QTest::newRow("levels") << "plant/hall 2/line4" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a single-level wildcard") << "plant/+/line4" << false;
    QTest::newRow("a multi-level wildcard") << "plant/#" << false;
    QTest::newRow("a trailing slash") << "plant/" << false;
    QTest::newRow("a leading slash") << "/plant" << false;
    QTest::newRow("an empty level") << "plant//line4" << false;
    QTest::newRow("the broker's own") << "$SYS/trm" << false;
}

void TestPublishSettings::topicPrefix()
{
    QFETCH(QString, prefix);
    QFETCH(bool, accepted);
    QCOMPARE(topicPrefixProblem(prefix).isEmpty(), accepted);
}

void TestPublishSettings::configFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // part of the refusal; empty when accepted

    QTest::newRow("the example's shape")
        << QByteArray("# the line in hall 2\n[publish]\nport = /dev/serial/by-id/usb-adapter\r\nstation = 1-4\n\n; the plant's broker\n"
                      "broker = \"mqtt://broker.plant\"\nha-discovery = yes\nverbose = false\ntopic=plant/hall 2\n")
        << QStringList{"--port=/dev/serial/by-id/usb-adapter", "--station=1-4", "--broker=mqtt://broker.plant", "--ha-discovery",
                       "--topic=plant/hall 2"}
        << "";
    QTest::newRow("empty") << QByteArray() << QStringList() << "";
    QTest::newRow("an option of another command") << QByteArray("csv = log.csv\n") << QStringList()
                                                  << "line 1: no setting \"csv\"";
    QTest::newRow("no equals sign") << QByteArray("port = 17\nha-discovery\n") << QStringList() << "line 2: not a setting";
    QTest::newRow("a flag that is neither") << QByteArray("ha-discovery = maybe\n") << QStringList()
                                            << "ha-discovery takes true or false";
    QTest::newRow("an empty value") << QByteArray("topic =\n") << QStringList() << "topic has no value";
    QTest::newRow("another heading") << QByteArray("[watch]\nport = 17\n") << QStringList() << "line 1: the one heading";
    QTest::newRow("a heading after settings") << QByteArray("port = 17\n[publish]\n") << QStringList() << "line 2";
}

void TestPublishSettings::configFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    QString said;
    const auto parsed = configArguments(text, QStringLiteral("publish.conf"), kValueOptions, kFlagOptions, &said);
    if (!error.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(said.contains(error) && said.startsWith(QLatin1String("\"publish.conf\" line")), qPrintable(said));
        return;
    }
    QVERIFY2(parsed, qPrintable(said));
    QCOMPARE(*parsed, arguments);
}

void TestPublishSettings::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<QByteArray>("password"); // empty: refused
    QTest::addColumn<QString>("why");

    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QTest::newRow("the owner's alone") << QByteArray("s3cret pass\n") << owner << QByteArray("s3cret pass") << "";
    QTest::newRow("read-only, with a CR LF and more lines") << QByteArray("s3cret\r\nnotes\n")
                                                            << QFileDevice::Permissions(QFileDevice::ReadOwner)
                                                            << QByteArray("s3cret") << "";
    QTest::newRow("without a line end") << QByteArray("s3cret") << owner << QByteArray("s3cret") << "";
    QTest::newRow("the group can read it") << QByteArray("s3cret\n") << (owner | QFileDevice::ReadGroup) << QByteArray()
                                           << "can be read by other users";
    QTest::newRow("anyone can read it") << QByteArray("s3cret\n") << (owner | QFileDevice::ReadOther) << QByteArray()
                                        << "chmod 600";
    QTest::newRow("an empty first line") << QByteArray("\ns3cret\n") << owner << QByteArray() << "no password";
}

void TestPublishSettings::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(QByteArray, password);
    QFETCH(QString, why);

    const QString path = writeFile(QStringLiteral("password"), content, permissions);
    QVERIFY(!path.isEmpty());
    QString error;
    const std::optional<QByteArray> read = readPassword(path, &error);
    if (password.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(error.contains(why), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
    } else {
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, password);
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::remove(path);
}

void TestPublishSettings::passwordFromTheEnvironment()
{
    QString error;
    qunsetenv(kPasswordVariable);
    const auto none = readPassword(QString(), &error);
    QVERIFY(none && none->isNull());

    qputenv(kPasswordVariable, "from the environment");
    const auto fromEnvironment = readPassword(QString(), &error);
    QVERIFY(fromEnvironment);
    QCOMPARE(*fromEnvironment, QByteArray("from the environment"));

    // A file given wins over the environment.
    const QString path = writeFile(QStringLiteral("mine"), "from the file\n", QFileDevice::ReadOwner);
    const auto fromFile = readPassword(path, &error);
    QVERIFY2(fromFile, qPrintable(error));
    QCOMPARE(*fromFile, QByteArray("from the file"));
    qunsetenv(kPasswordVariable);
}

void TestPublishSettings::reconnectionBacksOff_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("seconds");

    const int schedule[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {40, 30}};
    for (const auto& row : schedule)
        QTest::addRow("after %d failures", row[0]) << row[0] << row[1];
}

void TestPublishSettings::reconnectionBacksOff()
{
    QFETCH(int, failures);
    QFETCH(int, seconds);
    QCOMPARE(MqttPublisher::reconnectDelaySeconds(failures), seconds);
}

QTEST_GUILESS_MAIN(TestPublishSettings)
#include "tst_publishsettings.moc"
