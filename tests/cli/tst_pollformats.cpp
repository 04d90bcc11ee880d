// SPDX-License-Identifier: GPL-3.0-or-later
// A poll as machines take it: the JSON object, InfluxDB's line protocol, and the MQTT messages with
// Home Assistant's discovery, built from literal replies and read back the way their consumers parse
// them.

#include "framecodec.h"
#include "pollformats.h"
#include "publishmessages.h"
#include "registermap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace trm;

namespace {

// Tenths, with a sensor error on CH4.
const QList<qint16> kTenths{215, -1005, 0, kErrorMarker, 32767, -32768, 1, -1, 12345, 999};
// A fixed UTC moment that has milliseconds, so the JSON time and the InfluxDB stamp must both
// carry them to compare equal.
const QDateTime kAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC);

// Builds the reply bytes a module would send to a holding-register read: station, function 0x03, a
// byte count, one word per value, then the CRC. judgeReply checks them against a request for the
// same number of registers from the temperature block's base.
ModbusReply temperatureReply(quint8 station, const QList<qint16>& tenths)
{
    QByteArray frame;
    // The byte count is two per register: ten values give 20.
    frame.append(char(station)).append(char(0x03)).append(char(tenths.size() * 2));
    for (qint16 t : tenths)
        appendWord(frame, quint16(t));
    // The request asks for exactly as many registers as are supplied, so nine values still make a
    // well-formed answer, just one with fewer registers than there are channels.
    const ModbusRequest request = ModbusRequest::readHolding(station, registerBlock(Block::Temperature).base, quint16(tenths.size()));
    return judgeReply(request, withCRC(frame));
}

// A reply that carries only its kind and an optional exception code, with every other field left
// at its default.
ModbusReply failedReply(ReplyKind kind, quint8 exceptionCode = 0)
{
    ModbusReply reply;
    reply.kind = kind;
    reply.exceptionCode = exceptionCode;
    return reply;
}

QJsonValue jsonOf(const QByteArray& payload)
{
    // The channel topics carry a bare JSON value; wrapped, any JSON parser takes it.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + payload + "]");
    // Anything that does not parse to exactly one element yields Undefined, which never equals an
    // expected number or null, so the comparison fails.
    return doc.isArray() && doc.array().size() == 1 ? doc.array().first() : QJsonValue(QJsonValue::Undefined);
}

// The error marker becomes JSON null; any other value is tenths turned into degrees, e.g. 215
// gives 21.5 and -1005 gives -100.5.
QJsonValue expectedTemperature(qint16 tenths)
{
    return tenths == kErrorMarker ? QJsonValue(QJsonValue::Null) : QJsonValue(tenths / 10.0);
}

} // namespace

// Lets ModbusReply be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(trm::ModbusReply)

class TestPollFormats : public QObject {
    Q_OBJECT

private slots:
    void everyResultKindHasItsOwnName();
    void pollJson_data();
    void pollJson();
    void influxLines_data();
    void influxLines();
    void pollMessages_data();
    void pollMessages();
    void discoveryGroupsTheTenChannels();
};

// The ten reply kinds are listed by hand; each name must be lowercase words joined by hyphens
// (such as "no-reply") and must not be "unknown".
void TestPollFormats::everyResultKindHasItsOwnName()
{
    const ReplyKind kinds[] = {ReplyKind::Answer,  ReplyKind::Exception, ReplyKind::CrcError,     ReplyKind::Mismatch,
                               ReplyKind::TooShort, ReplyKind::NoReply,  ReplyKind::Timeout,      ReplyKind::PortLost,
                               ReplyKind::EchoMismatch, ReplyKind::BadHeader};
    QSet<QString> names;
    static const QRegularExpression word(QStringLiteral("^[a-z]+(-[a-z]+)*$"));
    for (ReplyKind kind : kinds) {
        const QString name = resultKindName(kind);
        QVERIFY2(word.match(name).hasMatch() && name != QLatin1String("unknown"), qPrintable(name));
        names.insert(name);
    }
    // The set collapses equal names, so its size equals the number of kinds only if no two kinds
    // share a name.
    QCOMPARE(names.size(), qsizetype(std::size(kinds)));
}

void TestPollFormats::pollJson_data()
{
    QTest::addColumn<ModbusReply>("reply");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QList<qint16>>("shown"); // empty: ten nulls
    // Undefined means the key must be absent, since QJsonObject::value returns Undefined for a
    // missing key.
    QTest::addColumn<QJsonValue>("exception");

    QTest::newRow("an answer, with a sensor error on CH4") << temperatureReply(3, kTenths) << "answer" << kTenths
                                                           << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("no reply") << failedReply(ReplyKind::NoReply) << "no-reply" << QList<qint16>()
                              << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("exception 02 keeps its code") << failedReply(ReplyKind::Exception, 2) << "exception" << QList<qint16>()
                                                 << QJsonValue(2);
    // The reply is still judged an answer, but with nine registers none of the ten temperatures
    // may be shown.
    QTest::newRow("an answer with fewer than ten registers is no reading")
        << temperatureReply(3, kTenths.mid(0, 9)) << "answer" << QList<qint16>() << QJsonValue(QJsonValue::Undefined);
}

void TestPollFormats::pollJson()
{
    QFETCH(ModbusReply, reply);
    QFETCH(QString, result);
    QFETCH(QList<qint16>, shown);
    QFETCH(QJsonValue, exception);

    // Station 3 and poll number 17 are passed in, and the object is written compact; it must come
    // out on one line.
    const QByteArray text = QJsonDocument(trm::pollJson(3, 17, kAt, reply)).toJson(QJsonDocument::Compact);
    QVERIFY2(!text.contains('\n'), text.constData());
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    // Parsed with milliseconds, the time must equal kAt exactly, so the milliseconds must survive.
    QCOMPARE(QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs), kAt);
    QCOMPARE(object.value("station"), QJsonValue(3));
    QCOMPARE(object.value("poll"), QJsonValue(17));
    QCOMPARE(object.value("result").toString(), result);
    QCOMPARE(object.value("exception"), exception);
    const QJsonArray temperatures = object.value("temperatures").toArray();
    // The array always has one entry per channel, even for failed polls, where every entry is
    // null.
    QCOMPARE(temperatures.size(), kChannelCount);
    for (int channel = 0; channel < kChannelCount; ++channel)
        QCOMPARE(temperatures.at(channel), shown.isEmpty() ? QJsonValue(QJsonValue::Null) : expectedTemperature(shown.at(channel)));
}

void TestPollFormats::influxLines_data()
{
    QTest::addColumn<ModbusReply>("reply");
    QTest::addColumn<QStringList>("lines");

    // Milliseconds since the epoch followed by six zeros give the nanosecond timestamp InfluxDB's
    // line protocol uses by default; the 123 ms of kAt become …123000000.
    const QString stamp = QString::number(kAt.toMSecsSinceEpoch()) + QStringLiteral("000000");
    QStringList lines;
    // kTenths written as the line protocol should carry them, always with one decimal: 0 gives
    // "0.0" and 32767 gives "3276.7". The empty string stands for CH4's sensor error.
    const QStringList values{"21.5", "-100.5", "0.0", "", "3276.7", "-3276.8", "0.1", "-0.1", "1234.5", "99.9"};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (!values.at(channel).isEmpty())
            lines << QStringLiteral("trm4821,station=7,channel=%1 temperature=%2 %3").arg(channel + 1).arg(values.at(channel), stamp);
    }
    // CH4 is left out, so nine lines are expected, in channel order.
    QTest::newRow("a sensor error has no line") << temperatureReply(7, kTenths) << lines;
    QTest::newRow("no reply has none") << failedReply(ReplyKind::NoReply) << QStringList();
    QTest::newRow("a CRC error has none") << failedReply(ReplyKind::CrcError) << QStringList();
}

void TestPollFormats::influxLines()
{
    QFETCH(ModbusReply, reply);
    QFETCH(QStringList, lines);
    const QByteArray text = trm::influxLines(7, kAt, reply);
    // Output is either empty or ends in a newline, so lines from successive polls can be appended
    // one after another.
    QVERIFY(text.isEmpty() || text.endsWith('\n'));
    QCOMPARE(QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
}

void TestPollFormats::pollMessages_data()
{
    QTest::addColumn<ModbusReply>("reply");
    QTest::addColumn<bool>("channels");

    QTest::newRow("an answer: the state and ten channels") << temperatureReply(12, kTenths) << true;
    // A failed poll does not send null to the channel topics; it publishes only the state.
    QTest::newRow("a time-out: the state alone, the channels keep their last value")
        << failedReply(ReplyKind::Timeout) << false;
}

void TestPollFormats::pollMessages()
{
    QFETCH(ModbusReply, reply);
    QFETCH(bool, channels);

    // The prefix "plant/line4", station 12 and poll 5 must reappear in the topics and the state
    // payload below.
    const QList<MqttMessage> messages = trm::pollMessages(QStringLiteral("plant/line4"), 12, 5, kAt, reply);
    // An answer gives the state message plus one per channel; any other result gives the state
    // alone.
    QCOMPARE(messages.size(), channels ? 1 + kChannelCount : 1);
    for (const MqttMessage& message : messages)
        QVERIFY2(message.retain, message.topic.constData());
    QCOMPARE(messages.first().topic, QByteArray("plant/line4/12/state"));
    const QJsonObject state = QJsonDocument::fromJson(messages.first().payload).object();
    QCOMPARE(state.value("poll"), QJsonValue(5));
    QCOMPARE(state.value("result").toString(), resultKindName(reply.kind));
    // Message i carries channel i on topic chi, compared with kTenths[i-1]; CH4's payload must
    // parse as a bare null.
    for (int channel = 1; channel < messages.size(); ++channel) {
        QCOMPARE(messages.at(channel).topic, QByteArray("plant/line4/12/ch") + QByteArray::number(channel));
        QCOMPARE(jsonOf(messages.at(channel).payload), expectedTemperature(kTenths.at(channel - 1)));
    }
}

// The station, 3, goes into the state and availability topics; 40000 goes into the unique ids and
// the device identifiers.
void TestPollFormats::discoveryGroupsTheTenChannels()
{
    const QList<MqttMessage> messages = discoveryMessages(QStringLiteral("trm4821"), 3, 40000);
    QCOMPARE(messages.size(), kChannelCount);
    QSet<QString> uniqueIds;
    std::optional<QJsonObject> device;
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        const MqttMessage& message = messages.at(channel - 1);
        QVERIFY(message.retain);
        const QString uniqueId = QStringLiteral("trm4821_40000_ch%1").arg(channel);
        // The config topic is built from Home Assistant's discovery prefix and the channel's
        // unique id.
        QCOMPARE(message.topic, QStringLiteral("homeassistant/sensor/%1/config").arg(uniqueId).toUtf8());
        QJsonParseError error;
        const QJsonObject config = QJsonDocument::fromJson(message.payload, &error).object();
        // Checking the parse error catches a payload that is not JSON, which object() alone would
        // hide by returning an empty object.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(config.value("unique_id").toString(), uniqueId);
        uniqueIds.insert(uniqueId);
        QCOMPARE(config.value("state_topic").toString(), QStringLiteral("trm4821/3/ch%1").arg(channel));
        QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("°C"));
        QCOMPARE(config.value("device_class").toString(), QStringLiteral("temperature"));
        QCOMPARE(config.value("state_class").toString(), QStringLiteral("measurement"));
        QCOMPARE(config.value("availability_topic").toString(), QStringLiteral("trm4821/3/availability"));
        QCOMPARE(config.value("payload_available").toString(), QStringLiteral("online"));
        QCOMPARE(config.value("payload_not_available").toString(), QStringLiteral("offline"));
        // One device for the ten: the same identifiers on every channel.
        const QJsonObject thisDevice = config.value("device").toObject();
        QCOMPARE(thisDevice.value("identifiers").toArray(), QJsonArray{QStringLiteral("trm4821_40000")});
        // The first channel's device object becomes the reference that every later channel must
        // equal.
        if (!device)
            device = thisDevice;
        QCOMPARE(thisDevice, *device);
    }
    // Ten channels must give ten distinct unique ids.
    QCOMPARE(uniqueIds.size(), kChannelCount);
    // Another module's channels are other entities.
    QVERIFY(!uniqueIds.contains(discoveryUniqueId(40001, 1)));
}

QTEST_GUILESS_MAIN(TestPollFormats)
#include "tst_pollformats.moc"
