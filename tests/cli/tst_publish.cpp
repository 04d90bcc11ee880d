// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli publish as a plant runs it: the virtual module's stations on a pseudo-terminal, Debian's
// mosquitto broker on a loopback port of the suite's own, and a subscriber that parses what arrives.
// The broker is stopped and started again mid-run, the program is killed, the line goes away.

#include "clirun.h"
#include "mqttbroker.h"
#include "parameters.h"
#include "publishsettings.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

// Station 1's ten temperatures in tenths, with a sensor error on CH4; stations 2 and 3 read live values.
const QList<qint16> kPinned{215, -1005, 0, kErrorMarker, 32767, -32768, 1, -1, 12345, 999};
constexpr quint16 kIdentity = 12345; // station 1's; the further stations count up from it
const QString kPassword = QStringLiteral("s3cret-Pa55word");

QJsonValue expectedTemperature(qint16 tenths)
{
    return tenths == kErrorMarker ? QJsonValue(QJsonValue::Null) : QJsonValue(tenths / 10.0);
}

QJsonObject jsonObject(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qWarning() << "not a JSON object:" << payload << error.errorString();
    return doc.object();
}

QJsonValue jsonValue(const QByteArray& payload)
{
    const QJsonDocument doc = QJsonDocument::fromJson("[" + payload + "]");
    return doc.isArray() && doc.array().size() == 1 ? doc.array().first() : QJsonValue(QJsonValue::Undefined);
}

QByteArray topic(const QString& prefix, int station, const char* leaf)
{
    return QStringLiteral("%1/%2/%3").arg(prefix).arg(station).arg(QLatin1String(leaf)).toUtf8();
}

QByteArray lastPayload(const MqttProbe& probe, const QByteArray& on)
{
    const QList<MqttProbe::Message> messages = probe.messagesOn(on);
    return messages.isEmpty() ? QByteArray() : messages.last().payload;
}

// The per-module poll numbers that reached the probe, each once.
QSet<qint64> pollsSeen(const MqttProbe& probe, const QByteArray& stateTopic)
{
    QSet<qint64> polls;
    for (const MqttProbe::Message& message : probe.messagesOn(stateTopic))
        polls.insert(jsonObject(message.payload).value("poll").toInteger());
    return polls;
}

qint64 summaryNumber(const QString& err, const QString& label)
{
    const QRegularExpressionMatch m = QRegularExpression(label + QStringLiteral(" ([0-9]+)")).match(err);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class TestPublish : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<VirtualModule> module;
    std::unique_ptr<MqttBroker> broker;
    QByteArray errSoFar;

    bool startModule(const QList<int>& alsoStations)
    {
        SimOptions options;
        options.identity = kIdentity;
        options.alsoStations = alsoStations;
        module = std::make_unique<VirtualModule>(options);
        QString error;
        if (!module->start(&error)) {
            qWarning() << error;
            return false;
        }
        const quint16 first = registerBlock(Block::Temperature).base;
        for (int channel = 0; channel < kChannelCount; ++channel)
            module->setReg(channelRegister(first, channel), quint16(kPinned.at(channel)));
        return true;
    }

    bool startBroker(const MqttBroker::Options& options = MqttBroker::Options())
    {
        broker = std::make_unique<MqttBroker>(options);
        QString error;
        if (!broker->start(&error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    std::unique_ptr<MqttProbe> subscribed(const QString& filter, MqttProbe::Options options = {})
    {
        options.port = broker->port();
        auto probe = std::make_unique<MqttProbe>(options);
        QString error;
        if (!probe->subscribe(filter, &error)) {
            qWarning() << error;
            return nullptr;
        }
        return probe;
    }

    // The program on the module's line, with its own settings directory and the environment given.
    QProcess* startPublish(const QStringList& args, const QProcessEnvironment& extra = {}, bool onModule = true)
    {
        auto* process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(kPasswordVariable));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(extra);
        process->setProcessEnvironment(env);
        const QStringList all = QStringList{"publish"} + (onModule ? QStringList{"-p", module->devicePath()} : QStringList{})
                                + args;
        errSoFar.clear();
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/trm4821-cli"), all);
        return process;
    }

    // What a running program has said on standard error so far.
    QString errorsOf(QProcess* process)
    {
        errSoFar += process->readAllStandardError();
        return QString::fromUtf8(errSoFar);
    }

    CliRun finish(QProcess* process)
    {
        errorsOf(process);
        const QByteArray before = errSoFar;
        CliRun run = finishCli(process);
        run.err.prepend(QString::fromUtf8(before));
        return run;
    }

    QString writeFile(const QString& name, const QByteArray& content, QFileDevice::Permissions permissions)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        file.close();
        return QFile::setPermissions(path, permissions) ? path : QString();
    }

    QString ownerOnlyPasswordFile(const QByteArray& password)
    {
        return writeFile(QStringLiteral("broker.password"), password + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyModuleReachesTheBroker();
    void aModuleThatDoesNotAnswerIsOffline();
    void optionsFromAConfigurationFile();
    void tls_data();
    void tls();
    void credentials_data();
    void credentials();
    void badInputSendsNothing_data();
    void badInputSendsNothing();

    void aBrokerAwayFromTheStart();
    void brokerAwayMidRun_data();
    void brokerAwayMidRun();
    void theWillSaysOfflineWhenKilled();
    void theLineGoingAwayEndsWithOffline();
};

void TestPublish::initTestCase()
{
    if (MqttBroker::program().isEmpty())
        QSKIP("Debian's mosquitto broker is not installed (scripts/setup.sh installs it)");
    QVERIFY(dir.isValid());
}

void TestPublish::init()
{
    QVERIFY(startModule({2, 3}));
}

void TestPublish::cleanup()
{
    module.reset();
    broker.reset();
}

void TestPublish::everyModuleReachesTheBroker()
{
    QVERIFY(startBroker());
    const auto probe = subscribed(QStringLiteral("#"));
    QVERIFY(probe);
    const QString prefix = QStringLiteral("plant/line4");

    const CliRun run = finish(startPublish({"-a", "1-3", "--broker", broker->url(), "--topic", prefix, "--interval", "0",
                                            "--count", "3", "--ha-discovery"}));
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(summaryNumber(run.err, QStringLiteral("polls")), 9);
    QCOMPARE(summaryNumber(run.err, QStringLiteral("states published")), 9);
    QCOMPARE(summaryNumber(run.err, QStringLiteral("dropped")), 0);
    for (int station = 1; station <= 3; ++station)
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(prefix, station, "availability")), QByteArray("offline"), 10000);

    for (int station = 1; station <= 3; ++station) {
        const QList<MqttProbe::Message> states = probe->messagesOn(topic(prefix, station, "state"));
        QCOMPARE(states.size(), 3);
        QJsonObject last;
        for (int poll = 1; poll <= 3; ++poll) {
            const MqttProbe::Message& message = states.at(poll - 1);
            QVERIFY(message.retain);
            last = jsonObject(message.payload);
            QCOMPARE(last.value("station"), QJsonValue(station));
            QCOMPARE(last.value("poll"), QJsonValue(poll));
            QCOMPARE(last.value("result").toString(), QStringLiteral("answer"));
            QVERIFY(QDateTime::fromString(last.value("time").toString(), Qt::ISODateWithMs).isValid());
        }
        const QJsonArray temperatures = last.value("temperatures").toArray();
        QCOMPARE(temperatures.size(), kChannelCount);
        for (int channel = 1; channel <= kChannelCount; ++channel) {
            const QList<MqttProbe::Message> values = probe->messagesOn(topic(prefix, station, qPrintable(QStringLiteral("ch%1").arg(channel))));
            QCOMPARE(values.size(), 3);
            QVERIFY(values.last().retain);
            // The channel's topic and the state of the same poll agree.
            QCOMPARE(jsonValue(values.last().payload), temperatures.at(channel - 1));
            if (station == 1)
                QCOMPARE(temperatures.at(channel - 1), expectedTemperature(kPinned.at(channel - 1)));
            else
                QVERIFY(temperatures.at(channel - 1).isDouble());
        }
        const QList<MqttProbe::Message> availability = probe->messagesOn(topic(prefix, station, "availability"));
        QCOMPARE(availability.size(), 2);
        QCOMPARE(availability.first().payload, QByteArray("online"));
        QVERIFY(availability.first().retain && availability.last().retain);

        const quint16 identity = quint16(kIdentity + station - 1);
        for (int channel = 1; channel <= kChannelCount; ++channel) {
            const QString uniqueId = QStringLiteral("trm4821_%1_ch%2").arg(identity).arg(channel);
            const QList<MqttProbe::Message> configs =
                probe->messagesOn(QStringLiteral("homeassistant/sensor/%1/config").arg(uniqueId).toUtf8());
            QCOMPARE(configs.size(), 1);
            QVERIFY(configs.first().retain);
            const QJsonObject config = jsonObject(configs.first().payload);
            QCOMPARE(config.value("unique_id").toString(), uniqueId);
            QCOMPARE(config.value("state_topic").toString(), QString::fromUtf8(topic(prefix, station, qPrintable(QStringLiteral("ch%1").arg(channel)))));
            QCOMPARE(config.value("availability_topic").toString(), QString::fromUtf8(topic(prefix, station, "availability")));
            QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("°C"));
            QCOMPARE(config.value("device_class").toString(), QStringLiteral("temperature"));
            QCOMPARE(config.value("state_class").toString(), QStringLiteral("measurement"));
            QCOMPARE(config.value("device").toObject().value("identifiers").toArray(),
                     QJsonArray{QStringLiteral("trm4821_%1").arg(identity)});
        }
    }

    // Whoever subscribes later (Home Assistant starting up) finds the newest of every topic kept.
    MqttProbe::Options lateOptions;
    lateOptions.clientId = QStringLiteral("trm-test-late");
    const auto late = subscribed(QStringLiteral("#"), lateOptions);
    QVERIFY(late);
    const qsizetype retainedTopics = 3 * (1 + kChannelCount + 1 + kChannelCount);
    QTRY_COMPARE_WITH_TIMEOUT(late->count(), retainedTopics, 10000);
    for (const MqttProbe::Message& message : late->messages())
        QVERIFY2(message.retain, message.topic.constData());
    QCOMPARE(jsonObject(lastPayload(*late, topic(prefix, 1, "state"))).value("poll"), QJsonValue(3));
}

void TestPublish::aModuleThatDoesNotAnswerIsOffline()
{
    QVERIFY(startBroker());
    const auto probe = subscribed(QStringLiteral("trm4821/#"));
    QVERIFY(probe);

    const CliRun run = finish(startPublish({"-a", "1,9", "--broker", broker->url(), "--interval", "0", "--count", "3",
                                            "--timeout", "100", "--retries", "0"}));
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    // Said once, not at every poll.
    QCOMPARE(run.err.count(QLatin1String("station 9 does not answer: no reply")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(probe->messagesOn(topic(QStringLiteral("trm4821"), 1, "state")).size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(probe->messagesOn(topic(QStringLiteral("trm4821"), 9, "state")).size(), 3, 10000);

    for (const MqttProbe::Message& message : probe->messagesOn(topic(QStringLiteral("trm4821"), 9, "state"))) {
        const QJsonObject state = jsonObject(message.payload);
        QCOMPARE(state.value("result").toString(), QStringLiteral("no-reply"));
        QCOMPARE(state.value("temperatures").toArray(), QJsonArray({QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                                                   QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                                                   QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                                                   QJsonValue::Null}));
    }
    QVERIFY(probe->messagesOn(topic(QStringLiteral("trm4821"), 9, "ch1")).isEmpty());
    QCOMPARE(probe->messagesOn(topic(QStringLiteral("trm4821"), 9, "availability")).first().payload, QByteArray("offline"));
    QCOMPARE(probe->messagesOn(topic(QStringLiteral("trm4821"), 1, "availability")).first().payload, QByteArray("online"));
}

void TestPublish::optionsFromAConfigurationFile()
{
    QVERIFY(startBroker());
    const auto probe = subscribed(QStringLiteral("#"));
    QVERIFY(probe);
    const QString config = writeFile(QStringLiteral("publish.conf"),
                                     QStringLiteral("# a line of two modules\n[publish]\nport = %1\nstation = 1,3\n"
                                                    "broker = %2\ntopic = hall2\ninterval = 0\ncount = 50\n"
                                                    "ha-discovery = true\n")
                                         .arg(module->devicePath(), broker->url())
                                         .toUtf8(),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The command line's --count wins over the file's.
    const CliRun run = finish(startPublish({"--config", config, "--count", "2"}, {}, false));
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    QCOMPARE(summaryNumber(run.err, QStringLiteral("polls")), 4);
    QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("hall2"), 3, "availability")), QByteArray("offline"), 10000);
    QCOMPARE(pollsSeen(*probe, topic(QStringLiteral("hall2"), 1, "state")), QSet<qint64>({1, 2}));
    QCOMPARE(pollsSeen(*probe, topic(QStringLiteral("hall2"), 3, "state")), QSet<qint64>({1, 2}));
    QVERIFY(probe->messagesOn(topic(QStringLiteral("hall2"), 2, "state")).isEmpty());
    QCOMPARE(probe->messagesOn(QStringLiteral("homeassistant/sensor/trm4821_%1_ch10/config").arg(kIdentity + 2).toUtf8()).size(), 1);
}

void TestPublish::tls_data()
{
    QTest::addColumn<QString>("trust"); // "ca", "other" or "" for the system's store
    QTest::addColumn<int>("status");

    QTest::newRow("the broker's CA given") << "ca" << 0;
    QTest::newRow("another CA given") << "other" << 7;
    QTest::newRow("the system's CAs, which never signed it") << "" << 7;
}

void TestPublish::tls()
{
    QFETCH(QString, trust);
    QFETCH(int, status);

    TestCertificates certificates;
    QString error;
    QVERIFY2(makeTestCertificates(dir.path(), &certificates, &error), qPrintable(error));
    MqttBroker::Options options;
    options.certFile = certificates.serverCertFile;
    options.keyFile = certificates.serverKeyFile;
    QVERIFY(startBroker(options));
    QVERIFY(broker->url().startsWith(QLatin1String("mqtts://127.0.0.1:")));
    MqttProbe::Options probeOptions;
    probeOptions.caFile = certificates.caFile;
    const auto probe = subscribed(QStringLiteral("#"), probeOptions);
    QVERIFY(probe);

    QStringList args{"-a", "1", "--broker", broker->url(), "--interval", "0", "--count", "2"};
    if (!trust.isEmpty())
        args << "--cafile" << (trust == QLatin1String("ca") ? certificates.caFile : certificates.otherCaFile);
    const CliRun run = finish(startPublish(args));
    QVERIFY(run.ended);
    QCOMPARE(run.status, status);
    if (status == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("trm4821"), 1, "availability")), QByteArray("offline"),
                                  10000);
        QCOMPARE(probe->messagesOn(topic(QStringLiteral("trm4821"), 1, "state")).size(), 2);
        return;
    }
    // Refused by name, before the line was touched.
    QVERIFY2(run.err.contains(QLatin1String("TLS handshake failed: certificate verify failed")), qPrintable(run.err));
    QVERIFY2(run.err.contains(broker->url()), qPrintable(run.err));
    QCOMPARE(module->stats().framesReceived, quint64(0));
    QCOMPARE(probe->count(), 0);
}

void TestPublish::credentials_data()
{
    QTest::addColumn<QString>("source"); // "file", "environment" or "none"
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("from a file only its owner reads") << "file" << kPassword << 0 << "";
    QTest::newRow("from the environment") << "environment" << kPassword << 0 << "";
    QTest::newRow("a wrong password") << "file" << QStringLiteral("not-the-password") << 7 << "not authorised";
    QTest::newRow("none at all") << "none" << QString() << 7 << "not authorised";
}

void TestPublish::credentials()
{
    QFETCH(QString, source);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, said);

    QString error;
    const QString users = dir.filePath(QStringLiteral("broker-users"));
    QVERIFY2(makeBrokerPasswordFile(users, QStringLiteral("plant"), kPassword, &error), qPrintable(error));
    MqttBroker::Options options;
    options.passwordFile = users;
    QVERIFY(startBroker(options));
    MqttProbe::Options probeOptions;
    probeOptions.username = QStringLiteral("plant");
    probeOptions.password = kPassword;
    const auto probe = subscribed(QStringLiteral("#"), probeOptions);
    QVERIFY(probe);

    // -v too: the frames are shown, never the password.
    QStringList args{"-v", "-a", "1", "--broker", broker->url(), "--interval", "0", "--count", "2"};
    QProcessEnvironment env;
    if (source != QLatin1String("none"))
        args << "--username" << "plant";
    if (source == QLatin1String("file"))
        args << "--password-file" << ownerOnlyPasswordFile(password.toUtf8());
    if (source == QLatin1String("environment"))
        env.insert(QString::fromLatin1(kPasswordVariable), password);
    const CliRun run = finish(startPublish(args, env));
    QVERIFY(run.ended);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY(!password.isEmpty() || source == QLatin1String("none"));
    if (!password.isEmpty()) {
        QVERIFY(!run.err.contains(password));
        QVERIFY(!run.out.contains(password));
    }
    if (status == 0) {
        QVERIFY(run.err.contains(QLatin1String(" > "))); // -v showed frames
        QTRY_COMPARE_WITH_TIMEOUT(probe->messagesOn(topic(QStringLiteral("trm4821"), 1, "state")).size(), 2, 10000);
    } else {
        QCOMPARE(module->stats().framesReceived, quint64(0));
    }
}

void TestPublish::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("secret"); // must not be repeated

    const QStringList broker{"--broker", "mqtt://127.0.0.1:1"};
    QTest::newRow("no broker") << QStringList{"-a", "1"} << "which broker?" << "";
    QTest::newRow("a password in the broker's address") << QStringList{"--broker", "mqtt://plant:hunter2@127.0.0.1"}
                                                        << "--password-file" << "hunter2";
    QTest::newRow("a station beyond 247") << QStringList{"-a", "1,300"} + broker << "-a: \"300\"" << "";
    QTest::newRow("a station list that is none") << QStringList{"-a", "1-x"} + broker << "-a:" << "";
    QTest::newRow("a wildcard in the topic") << QStringList{"--topic", "plant/#"} + broker << "--topic" << "";
    QTest::newRow("a CA file for plain MQTT") << QStringList{"--cafile", "ca.pem"} + broker << "mqtts://" << "";
    QTest::newRow("a password without a user name") << QStringList{"--password-file", "%OWNER%"} + broker
                                                    << "give --username" << "";
    QTest::newRow("a password file others can read") << QStringList{"--username", "plant", "--password-file", "%SHARED%"}
                                                             + broker
                                                     << "can be read by other users" << "hunter2";
    QTest::newRow("watch's --format") << QStringList{"--format", "csv"} + broker << "--format is not an option of publish"
                                      << "";
    QTest::newRow("a setting no command has, in the configuration") << QStringList{"--config", "%CONFIG%"}
                                                                    << "line 2: no setting \"password\"" << "hunter2";
    QTest::newRow("no configuration file") << QStringList{"--config", "%DIR%/missing.conf"} << "no such file" << "";
    QTest::newRow("--count not a number") << QStringList{"--count", "many"} + broker << "--count takes a whole number"
                                          << "";
}

void TestPublish::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QString, secret);

    const QString owner = writeFile(QStringLiteral("owner.pw"), "hunter2\n", QFileDevice::ReadOwner);
    const QString shared = writeFile(QStringLiteral("shared.pw"), "hunter2\n", QFileDevice::ReadOwner | QFileDevice::ReadOther);
    const QString config = writeFile(QStringLiteral("bad.conf"), "broker = mqtt://127.0.0.1:1\npassword = hunter2\n",
                                     QFileDevice::ReadOwner);
    QVERIFY(!owner.isEmpty() && !shared.isEmpty() && !config.isEmpty());
    for (QString& arg : args) {
        arg.replace(QLatin1String("%OWNER%"), owner).replace(QLatin1String("%SHARED%"), shared);
        arg.replace(QLatin1String("%CONFIG%"), config).replace(QLatin1String("%DIR%"), dir.path());
    }
    const CliRun run = finish(startPublish(args));
    QVERIFY(run.ended);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    if (!secret.isEmpty())
        QVERIFY2(!run.err.contains(secret), qPrintable(run.err));
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestPublish::aBrokerAwayFromTheStart()
{
    // A loopback port that nobody listens on any more.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString nobody = QStringLiteral("mqtt://127.0.0.1:%1").arg(server.serverPort());
    server.close();

    const CliRun run = finish(startPublish({"-a", "1", "--broker", nobody, "--interval", "0", "--count", "5"}));
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1String(" away (connection refused); polling goes on")), 1);
    QCOMPARE(summaryNumber(run.err, QStringLiteral("polls")), 5);
    QCOMPARE(summaryNumber(run.err, QStringLiteral("states published")), 0);
    QCOMPARE(summaryNumber(run.err, QStringLiteral("dropped")), 5);
}

void TestPublish::brokerAwayMidRun_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("stopped, keeping its sessions") << false;
    QTest::newRow("killed") << true;
}

void TestPublish::brokerAwayMidRun()
{
    QFETCH(bool, killed);

    // Stopped: a broker that keeps its sessions across the restart, and a subscriber with a session kept
    // for it, so that every state the program handed over reaches the subscriber, late if need be, and
    // what is missing is exactly what the program dropped. Killed: the broker forgets everything, and a
    // new subscriber sees publishing resume.
    MqttBroker::Options options;
    options.persistence = !killed;
    QVERIFY(startBroker(options));
    MqttProbe::Options probeOptions;
    probeOptions.clientId = QStringLiteral("trm-test-outage");
    probeOptions.persistentSession = !killed;
    const auto probe = subscribed(QStringLiteral("plant/+/state"), probeOptions);
    QVERIFY(probe);
    const QByteArray state1 = topic(QStringLiteral("plant"), 1, "state");
    const QByteArray state2 = topic(QStringLiteral("plant"), 2, "state");
    auto highest = [](const QSet<qint64>& polls) { return polls.isEmpty() ? 0 : *std::max_element(polls.begin(), polls.end()); };

    QProcess* process = startPublish({"-a", "1,2", "--broker", broker->url(), "--topic", "plant", "--interval", "20"});
    QTRY_VERIFY_WITH_TIMEOUT(probe->messagesOn(state2).size() >= 5, 20000);

    if (killed)
        broker->kill();
    else
        broker->stop();
    QTRY_VERIFY_WITH_TIMEOUT(errorsOf(process).contains(QLatin1String("away")), 20000);
    const qint64 beforeOutage = highest(pollsSeen(*probe, state2));
    // Polling goes on while the broker is away.
    const quint64 before = module->stats().repliesSent;
    QTRY_VERIFY_WITH_TIMEOUT(module->stats().repliesSent >= before + 20, 20000);
    QString error;
    QVERIFY2(broker->start(&error), qPrintable(error));
    std::unique_ptr<MqttProbe> fresh;
    if (killed) {
        probeOptions.clientId = QStringLiteral("trm-test-after");
        fresh = subscribed(QStringLiteral("plant/+/state"), probeOptions);
        QVERIFY(fresh);
    }
    const MqttProbe& after = killed ? *fresh : *probe;
    QTRY_VERIFY_WITH_TIMEOUT(errorsOf(process).contains(QLatin1String(" back after ")), 40000);
    // Publishing resumes, beyond the polls of the outage.
    QTRY_VERIFY_WITH_TIMEOUT(highest(pollsSeen(after, state2)) >= beforeOutage + 30, 20000);

    process->terminate();
    const CliRun run = finish(process);
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1String(" away (")), 1);
    QCOMPARE(run.err.count(QLatin1String(" back after ")), 1);
    const qint64 polls = summaryNumber(run.err, QStringLiteral("polls"));
    const qint64 published = summaryNumber(run.err, QStringLiteral("states published"));
    const qint64 dropped = summaryNumber(run.err, QStringLiteral("dropped"));
    QVERIFY2(dropped > 0, qPrintable(run.err));
    QCOMPARE(published + dropped, polls);
    const QRegularExpressionMatch back =
        QRegularExpression(QStringLiteral("back after [0-9.]+ s; ([0-9]+) states dropped")).match(run.err);
    QVERIFY(back.hasMatch());
    QCOMPARE(back.captured(1).toLongLong(), dropped);
    if (killed)
        return;

    // Every poll's state arrived but the dropped ones; those are one run of polls per module, while
    // the broker was away.
    QTRY_COMPARE_WITH_TIMEOUT(highest(pollsSeen(*probe, state1)) + highest(pollsSeen(*probe, state2)), polls, 20000);
    qint64 missing = 0;
    for (const QByteArray& stateTopic : {state1, state2}) {
        const QSet<qint64> seen = pollsSeen(*probe, stateTopic);
        QList<qint64> gap;
        for (qint64 poll = 1; poll <= highest(seen); ++poll) {
            if (!seen.contains(poll))
                gap << poll;
        }
        QVERIFY(gap.isEmpty() || gap.last() - gap.first() + 1 == gap.size());
        missing += gap.size();
    }
    QCOMPARE(missing, dropped);
}

void TestPublish::theWillSaysOfflineWhenKilled()
{
    QVERIFY(startBroker());
    const auto probe = subscribed(QStringLiteral("trm4821/+/availability"));
    QVERIFY(probe);

    QProcess* process = startPublish({"-a", "1-3", "--broker", broker->url(), "--interval", "100"});
    for (int station = 1; station <= 3; ++station)
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("trm4821"), station, "availability")),
                                  QByteArray("online"), 20000);
    process->kill(); // SIGKILL: nothing of the program's own says goodbye
    const CliRun run = finish(process);
    QVERIFY(!run.ended);
    for (int station = 1; station <= 3; ++station) {
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("trm4821"), station, "availability")),
                                  QByteArray("offline"), 20000);
        QVERIFY(probe->messagesOn(topic(QStringLiteral("trm4821"), station, "availability")).last().retain);
    }
}

void TestPublish::theLineGoingAwayEndsWithOffline()
{
    QVERIFY(startBroker());
    const auto probe = subscribed(QStringLiteral("trm4821/+/availability"));
    QVERIFY(probe);

    QProcess* process = startPublish({"-a", "1-3", "--broker", broker->url(), "--interval", "50"});
    for (int station = 1; station <= 3; ++station)
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("trm4821"), station, "availability")),
                                  QByteArray("online"), 20000);
    module->stop(); // the pty's far side closes

    const CliRun run = finish(process);
    QVERIFY(run.ended);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QLatin1String("port lost")), qPrintable(run.err));
    for (int station = 1; station <= 3; ++station)
        QTRY_COMPARE_WITH_TIMEOUT(lastPayload(*probe, topic(QStringLiteral("trm4821"), station, "availability")),
                                  QByteArray("offline"), 20000);
}

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
