// SPDX-License-Identifier: GPL-3.0-or-later
// trm4821-cli run as a user runs it, against the virtual module on a pseudo-terminal: what it prints,
// its exit status, and what it leaves in the module's registers.

#include "clirun.h"
#include "registeraddress.h"
#include "codetables.h"
#include "parameters.h"
#include "ptypair.h"
#include "readings.h"
#include "registermap.h"
#include "virtualmodule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

using namespace trm;

namespace {

// Channel 0 stands for a setting of the whole module and adds no -c; channel 3, for example, adds
// {"-c", "3"}.
QStringList channelArgs(int channel)
{
    return channel > 0 ? QStringList{"-c", QString::number(channel)} : QStringList{};
}

// Ten temperatures in tenths for the pinned-value tests, with a sensor error on CH4.
const QList<qint16> kPinnedTemperatures{215, -1005, 0, kErrorMarker, 32767, -32768, 1, -1, 12345, 999};

// What temps prints for them.
const QString kPinnedTemperaturesShown = QStringLiteral(
    "CH1\t21.5\nCH2\t-100.5\nCH3\t0.0\nCH4\terror\nCH5\t3276.7\nCH6\t-3276.8\nCH7\t0.1\nCH8\t-0.1\nCH9\t1234.5\nCH10\t99.9\n");

// Turns a pinned reading into what --json must print: the sensor error marker becomes null, and
// any other value becomes tenths over ten, so -1005 gives -100.5.
QJsonValue jsonTemperature(qint16 tenths)
{
    return tenths == kErrorMarker ? QJsonValue(QJsonValue::Null) : QJsonValue(tenths / 10.0);
}

} // namespace

// Each test runs one or more trm4821-cli processes against a virtual module that init starts and
// cleanup drops. The test then reads the printed text, the exit status and the module's registers
// and frame counters. Exit statuses checked below: 0 success, 1 bad input, 2 port missing or lost,
// 3 no valid reply, 4 module exception, 5 read-back mismatch, 6 a CSV that is not a log.
class TestCli : public QObject {
    Q_OBJECT

private:
    // Made once per test object, so it lasts the whole run: files one test writes stay for the
    // next, which is why tests give their files distinct names or remove them first.
    QTemporaryDir dir;
    // Reassigned by each startModule call, which destroys the previous module; jsonInfo relies on
    // this to replace the default module with one of its own options.
    std::unique_ptr<VirtualModule> module;

    // Reports the module's reason as a warning and returns false, so a caller wrapped in QVERIFY
    // fails with the cause in the log.
    bool startModule(const SimOptions& options = {})
    {
        module = std::make_unique<VirtualModule>(options);
        QString error;
        if (!module->start(&error)) {
            qWarning() << error;
            return false;
        }
        return true;
    }

    // Writes the ten pinned readings into the temperature registers; the quint16 cast keeps the
    // two's-complement bits, so -1005 is stored as 0xFC13.
    void pinTemperatures()
    {
        for (int channel = 0; channel < kChannelCount; ++channel)
            module->setReg(addressOf("temperature", channel + 1), quint16(kPinnedTemperatures.at(channel)));
    }

    // With onModule false the test supplies its own -p, as portDoesNotOpen and libmodbusSlave do;
    // the settings directory sits in the shared temporary directory.
    QProcess* startCli(const QStringList& args, bool onModule = true)
    {
        // The port goes first: after "--" everything is a positional argument.
        const QStringList all = (onModule ? QStringList{"-p", module->devicePath()} : QStringList{}) + args;
        return startCliProgram(this, dir.filePath(QStringLiteral("config")), all);
    }

    // Waits through the event loop so that the module in this process can answer meanwhile; a
    // program still running after the default timeout is killed, and its run then reports ended as
    // false.
    static CliRun finish(QProcess* process) { return finishCli(process); }

    // Starts the program and waits for it in one step, for tests that need not act while it runs.
    CliRun cli(const QStringList& args, bool onModule = true) { return finish(startCli(args, onModule)); }

    // Expects one JSON object per non-empty line; a single line that is not an object empties the
    // whole result, so the callers' size checks fail instead of checking partial output.
    static QList<QJsonObject> jsonLines(const QString& out)
    {
        QList<QJsonObject> objects;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                qWarning() << "not a JSON object:" << line << error.errorString();
                return {};
            }
            objects << doc.object();
        }
        return objects;
    }

    // A file that cannot be opened reads as empty, so polling for rows before the program has
    // created its log simply sees no lines yet.
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init();
    void cleanup();

    void setAndReadBack_data();
    void setAndReadBack();
    void measurementsThroughGet_data();
    void measurementsThroughGet();
    void temps();
    void setAllChannels_data();
    void setAllChannels();
    void restartAndResetComm();

    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void portDoesNotOpen_data();
    void portDoesNotOpen();
    void noValidReply_data();
    void noValidReply();
    void infoGivesUpOnASilentModule();
    void infoTableLinesUp();
    void moduleException_data();
    void moduleException();
    void readBackDiffers();

    void jsonTemps();
    void jsonGet_data();
    void jsonGet();
    void jsonInfo();
    void jsonWatch();

    void watchCsv();
    void watchContinuesALog_data();
    void watchContinuesALog();
    void watchRefusesAFileThatIsNotALog_data();
    void watchRefusesAFileThatIsNotALog();
    void watchEndsWhenThePortGoes_data();
    void watchEndsWhenThePortGoes();
    void watchFormatsReachAPipeAtOnce_data();
    void watchFormatsReachAPipeAtOnce();

    void libmodbusSlave();
};

// Every test starts with a default module; the directory check repeats each time although the
// directory was made once.
void TestCli::init()
{
    QVERIFY(dir.isValid());
    QVERIFY(startModule());
}

// Destroying the module closes its pseudo-terminal before the next init starts a new one.
void TestCli::cleanup()
{
    module.reset();
}

// Each row runs set and then get. It checks the raw register after the write, then the text that
// get prints. A "before" value unlike the expected one makes a write that changes nothing fail the
// test. A numeric value is read as an entry's text where one matches: rate "8" becomes code 10,
// while "12" matches no text and is taken as code 12, which shows as "5".
void TestCli::setAndReadBack_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("channel"); // 0 for a parameter of the module
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("before");  // register value set first, -1 to leave the module's
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("shown"); // what get prints

    QTest::newRow("station 5") << "station" << 0 << "5" << -1 << 5 << "5";
    QTest::newRow("station 254, the highest the module takes") << "station" << 0 << "254" << -1 << 254 << "254";
    // The register starts at 6 so the write must move it to 5, the code of 9600.
    QTest::newRow("baud 9600 by its text") << "baud" << 0 << "9600" << 6 << 5 << "9600";
    QTest::newRow("baud by its code 11") << "baud" << 0 << "11" << -1 << 11 << "115200";
    QTest::newRow("stop bits 2 is 2.0") << "stop-bits" << 0 << "2" << -1 << 2 << "2.0";
    QTest::newRow("stop bits 1.5") << "stop-bits" << 0 << "1.5" << -1 << 1 << "1.5";
    // Text "1" means 1.0 stop bits, code 0; starting from 2 shows the write really happened.
    QTest::newRow("stop bits 1 is 1.0, not code 1") << "stop-bits" << 0 << "1" << 2 << 0 << "1.0";
    QTest::newRow("parity odd in lower case") << "parity" << 0 << "odd" << -1 << 1 << "ODD";
    QTest::newRow("parity by its code 2") << "parity" << 0 << "2" << -1 << 2 << "EVEN";
    // PT100 is code 0x00; the register starts at 0x10 so that writing zero is visible.
    QTest::newRow("CH1 input type PT100") << "input-type" << 1 << "PT100" << 0x10 << 0x00 << "PT100";
    QTest::newRow("CH10 input type 4~20mA") << "input-type" << 10 << "4~20mA" << -1 << 0x42 << "4~20mA";
    QTest::newRow("CH2 input type pt1000 in lower case") << "input-type" << 2 << "pt1000" << -1 << 0x01 << "PT1000";
    QTest::newRow("CH5 input type by hex code 0x23") << "input-type" << 5 << "0x23" << -1 << 0x23 << "+-150mV";
    QTest::newRow("CH5 input type by decimal code 16 is K") << "input-type" << 5 << "16" << -1 << 0x10 << "K";
    QTest::newRow("CH1 rate off") << "rate" << 1 << "off" << -1 << 0 << "off";
    QTest::newRow("CH2 rate off in the window's word") << "rate" << 2 << "关闭" << -1 << 0 << "off";
    QTest::newRow("CH3 rate 8(50HZ)") << "rate" << 3 << "8(50HZ)" << 0 << 9 << "8(50HZ)";
    QTest::newRow("CH10 rate 8 is the text 8, not code 8") << "rate" << 10 << "8" << -1 << 10 << "8";
    QTest::newRow("CH4 rate 2 is the text 2, not code 2") << "rate" << 4 << "2" << -1 << 15 << "2";
    QTest::newRow("CH6 rate by code 12") << "rate" << 6 << "12" << -1 << 12 << "5";
    QTest::newRow("CH1 offset 12.5") << "offset" << 1 << "12.5" << -1 << 125 << "12.5";
    // -0.3 is -3 tenths, stored in sixteen bits as 0xFFFD.
    QTest::newRow("CH10 offset -0.3") << "offset" << 10 << "-0.3" << -1 << 0xFFFD << "-0.3";
    QTest::newRow("CH5 offset 100 without decimals") << "offset" << 5 << "100" << -1 << 1000 << "100";
    QTest::newRow("CH1 K 1234") << "k" << 1 << "1234" << -1 << 1234 << "1234";
    QTest::newRow("CH10 K -1 keeps its 16 bits") << "k" << 10 << "-1" << -1 << 0xFFFF << "65535";
    QTest::newRow("CH5 B 4100") << "b" << 5 << "4100" << -1 << 4100 << "4100";
    QTest::newRow("CH2 upper 150.5") << "upper" << 2 << "150.5" << -1 << 1505 << "150.5";
    QTest::newRow("CH9 lower -20") << "lower" << 9 << "-20" << -1 << 0xFF38 << "-20";
    // -204.8 is -2048 tenths, which is 0xF800 in sixteen bits; the register starts at 0 so the
    // write shows.
    QTest::newRow("CH1 error value -204.8, the error marker") << "error-value" << 1 << "-204.8" << 0 << 0xF800 << "-204.8";
    QTest::newRow("CH10 error value 3276.7, the highest") << "error-value" << 10 << "3276.7" << -1 << 32767 << "3276.7";
}

// The register is compared between the two runs, so a fault in writing is told apart from a fault
// in display.
void TestCli::setAndReadBack()
{
    QFETCH(QString, parameter);
    QFETCH(int, channel);
    QFETCH(QString, value);
    QFETCH(int, before);
    QFETCH(int, expected);
    QFETCH(QString, shown);
    // For a module setting the channel is 0 and addressOf ignores it, returning the block's base.
    const quint16 address = addressOf(qPrintable(parameter), channel);
    if (before >= 0)
        module->setReg(address, quint16(before));

    // A negative value would be read as options without "--" before it.
    const QStringList valueArgs = value.startsWith(QLatin1Char('-')) ? QStringList{"--", value} : QStringList{value};
    // channelArgs adds nothing for channel 0, so module settings are set without -c.
    const CliRun set = cli(QStringList{"set", parameter} + channelArgs(channel) + valueArgs);
    QVERIFY(set.ended);
    QCOMPARE(set.err, QString());
    QCOMPARE(set.status, 0);
    // The raw register is checked, so a get that merely printed back its input could not pass.
    QCOMPARE(module->reg(address), quint16(expected));

    const CliRun get = cli(QStringList{"get", parameter} + channelArgs(channel));
    QCOMPARE(get.status, 0);
    // Channel parameters print "CH10\t-0.3\n", for example; module settings print the bare value,
    // "5\n".
    QCOMPARE(get.out, (channel ? QStringLiteral("CH%1\t").arg(channel) : QString()) + shown + QLatin1Char('\n'));
}

// Read-only values are pinned straight into their registers. Raw readings scale by the channel's
// input type, so those rows set the type first. For example, 10000 × 0.08 + 400 gives 1200.0 for
// 4~20mA, and 0xFF38 is -200 hundredths, which prints as -2.00.
void TestCli::measurementsThroughGet_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("inputType"); // code set first, -1 to leave the module's
    QTest::addColumn<int>("pinned");
    QTest::addColumn<QString>("shown");

    QTest::newRow("CH3 temperature -10.0") << "temperature" << 3 << -1 << 0xFF9C << "-10.0";
    QTest::newRow("CH7 temperature 0.1") << "temperature" << 7 << -1 << 1 << "0.1";
    QTest::newRow("CH10 sensor error shown as error") << "temperature" << 10 << -1 << 0xF800 << "error";
    QTest::newRow("CH10 raw of 4~20mA is x0.08 + 400") << "raw" << 10 << 0x42 << 10000 << "1200.0";
    QTest::newRow("CH9 raw of +-150mV in signed hundredths") << "raw" << 9 << 0x23 << 0xFF38 << "-2.00";
    QTest::newRow("CH2 raw of +500mV in hundredths") << "raw" << 2 << 0x24 << 50000 << "500.00";
    QTest::newRow("CH4 raw of +1V in tenths") << "raw" << 4 << 0x26 << 1234 << "123.4";
    QTest::newRow("CH1 raw of PT100 unscaled") << "raw" << 1 << 0x00 << 321 << "321";
    QTest::newRow("CH8 resistance unsigned") << "resistance" << 8 << -1 << 0xFFFF << "65535";
    QTest::newRow("identity") << "identity" << 0 << -1 << 4321 << "4321";
    QTest::newRow("device temperature 31.5") << "device-temperature" << 0 << -1 << 315 << "31.5";
    // 0xFFC9 is -55 as a signed sixteen-bit value, so -5.5 degrees.
    QTest::newRow("device temperature below zero") << "device-temperature" << 0 << -1 << 0xFFC9 << "-5.5";
}

// Only rows that name an input type write one; the others keep the module's own type.
void TestCli::measurementsThroughGet()
{
    QFETCH(QString, parameter);
    QFETCH(int, channel);
    QFETCH(int, inputType);
    QFETCH(int, pinned);
    QFETCH(QString, shown);
    if (inputType >= 0)
        module->setReg(addressOf("input-type", channel), quint16(inputType));
    module->setReg(addressOf(qPrintable(parameter), channel), quint16(pinned));

    const CliRun run = cli(QStringList{"get", parameter} + channelArgs(channel));
    QVERIFY(run.ended);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, (channel ? QStringLiteral("CH%1\t").arg(channel) : QString()) + shown + QLatin1Char('\n'));
}

// The pinned set includes the sixteen-bit extremes 32767 and -32768, so the plain output must
// reach 3276.7 and -3276.8 without clipping.
void TestCli::temps()
{
    pinTemperatures();
    const CliRun run = cli({"temps"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, kPinnedTemperaturesShown);
}

// Worked totals: K makes one opening read, one ten-register write and one read-back, 1 + 2 = 3
// frames; offset makes one read, ten single writes and one read-back, 1 + 11 = 12.
void TestCli::setAllChannels_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    // The write requests and the one read-back, after a read of the first register written: on a line
    // not yet known to echo or not, the one request whose echo cannot pass for its answer.
    QTest::addColumn<int>("requests");

    QTest::newRow("K in one ten-register write") << "k" << "2000" << 2000 << 1 + 2;
    QTest::newRow("B in one ten-register write") << "b" << "3000" << 3000 << 1 + 2;
    QTest::newRow("rate off in one ten-register write") << "rate" << "off" << 0 << 1 + 2;
    QTest::newRow("offset in ten single writes") << "offset" << "1.5" << 15 << 1 + 11;
    QTest::newRow("input type in ten single writes") << "input-type" << "NTC" << 0x1F << 1 + 11;
}

// framesReceived counts every request the module got, so a retry, an extra read or a missing write
// changes the total.
void TestCli::setAllChannels()
{
    QFETCH(QString, parameter);
    QFETCH(QString, value);
    QFETCH(int, expected);
    QFETCH(int, requests);
    // Every channel starts different, so that a channel left out shows.
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        // Input types start at 0x10 + channel % 8, which gives CH1 0x11 and CH8 0x10; other
        // parameters start at the channel number. No starting value equals any row's expected
        // value.
        const quint16 other = parameter == QLatin1String("input-type") ? quint16(0x10 + channel % 8) : quint16(channel);
        module->setReg(addressOf(qPrintable(parameter), channel), other);
    }

    // The value comes before "-c all", as a user might type it.
    const CliRun run = cli({"set", parameter, value, "-c", "all"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    for (int channel = 1; channel <= kChannelCount; ++channel)
        QCOMPARE(module->reg(addressOf(qPrintable(parameter), channel)), quint16(expected));
    QCOMPARE(module->stats().framesReceived, quint64(requests));
}

void TestCli::restartAndResetComm()
{
    // The station write is stored but does not take effect at once: the module keeps answering as
    // station 1.
    QCOMPARE(cli({"set", "station", "5"}).status, 0);
    QCOMPARE(module->activeLine().station, quint8(1)); // pending until the restart
    const CliRun restart = cli({"restart"});
    QCOMPARE(restart.err, QString());
    QCOMPARE(restart.status, 0);
    // After the restart, the new address is the live one.
    QCOMPARE(module->activeLine().station, quint8(5));
    // The module answers at station 5, showing that later commands reach it at the new address.
    QCOMPARE(cli({"get", "identity", "-a", "5"}).out, QStringLiteral("12345\n"));

    // The restart opened the reset window; the module's clock goes back so that a slow start of the
    // program on a busy machine cannot close it.
    module->advanceUptime(-60000);
    // reset-comm goes to the new station 5 and must bring the line back to station 1 at 9600 8N1,
    // in both the active line and the register.
    const CliRun reset = cli({"reset-comm", "-a", "5"});
    QCOMPARE(reset.err, QString());
    QCOMPARE(reset.status, 0);
    QVERIFY(reset.out.contains(QLatin1String("station 1, 9600 baud, 8N1")));
    QCOMPARE(module->activeLine().station, quint8(1));
    QCOMPARE(module->reg(addressOf("station")), quint16(1));
}

// Every row must be refused before any frame goes out, with status 1 and part of the reason on
// standard error. Range messages give the accepted span, such as -32768 to 65535 for K.
void TestCli::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // part of what standard error says

    QTest::newRow("offset beyond 3276.7") << QStringList{"set", "offset", "3276.8", "-c", "1"} << "offset takes -3276.8 to 3276.7";
    QTest::newRow("K beyond 16 bits") << QStringList{"set", "k", "65536", "-c", "1"} << "k takes -32768 to 65535";
    QTest::newRow("decimal comma") << QStringList{"set", "offset", "12,5", "-c", "1"} << "not \"12,5\"";
    QTest::newRow("input type PT200 not in the table") << QStringList{"set", "input-type", "PT200", "-c", "1"} << "input-type takes one of PT100";
    QTest::newRow("input type code 2 is no input type") << QStringList{"set", "input-type", "2", "-c", "1"} << "not \"2\"";
    QTest::newRow("parity mark") << QStringList{"set", "parity", "mark"} << "parity takes one of NONE, ODD, EVEN";
    QTest::newRow("rate 7 Hz is no rate") << QStringList{"set", "rate", "7Hz", "-c", "1"} << "rate takes one of off, 240, 120,";
    QTest::newRow("read-only temperature") << QStringList{"set", "temperature", "5", "-c", "1"} << "temperature is read-only";
    QTest::newRow("channel 0") << QStringList{"get", "offset", "-c", "0"} << "-c takes a channel from 1 to 10";
    QTest::newRow("channel 11") << QStringList{"set", "offset", "1", "-c", "11"} << "-c takes a channel from 1 to 10";
    QTest::newRow("station 256") << QStringList{"temps", "-a", "256"} << "--station takes a whole number from 0 to 255";
    QTest::newRow("unknown parameter") << QStringList{"get", "colour", "-c", "1"} << "no parameter \"colour\"";
    QTest::newRow("-c on a module parameter") << QStringList{"set", "baud", "19200", "-c", "1"} << "baud belongs to the module";
    QTest::newRow("channel parameter without -c") << QStringList{"get", "offset"} << "add -c 1..10 or -c all";
    // No "--" here, yet "-40000" must still reach the range check as K's value.
    QTest::newRow("a negative number is a value, not an option") << QStringList{"set", "k", "-40000", "-c", "1"}
                                                                   << "k takes -32768 to 65535";
    QTest::newRow("unknown command") << QStringList{"calibrate"} << "no command \"calibrate\"";
    QTest::newRow("watch count not a number") << QStringList{"watch", "--count", "many"} << "--count takes a whole number";
    QTest::newRow("watch format xml") << QStringList{"watch", "--format", "xml"} << "--format takes csv, jsonl or influx";
    QTest::newRow("watch format and --json") << QStringList{"watch", "--format", "jsonl", "--json"}
                                             << "--json and --format both choose the output";
}

// framesReceived of zero proves that validation finished before the port was used.
void TestCli::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliRun run = cli(args);
    QVERIFY(run.ended);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.status, 1);
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestCli::portDoesNotOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device") << "missing" << "does not exist";
    QTest::newRow("a plain file") << "file" << "is not a serial port";
}

// Status 2 is the same status watch gives when the port goes away mid-run.
void TestCli::portDoesNotOpen()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // The "missing" path is never created; the "file" path becomes an empty regular file.
    const QString path = dir.filePath(QStringLiteral("port-") + kind);
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // onModule is false so the bad path is the only -p given.
    const CliRun run = cli({"temps", "-p", path}, false);
    QVERIFY(run.ended);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.status, 2);
}

// An empty fault leaves the module answering normally as station 1, so asking station 7 gets no
// answer.
void TestCli::noValidReply_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong station") << "" << QStringList{"temps", "-a", "7"} << "no reply from station 7";
    QTest::newRow("replies dropped") << "drop" << QStringList{"temps"} << "no reply from station 1";
    QTest::newRow("every reply with a bad CRC") << "crc" << QStringList{"get", "k", "-c", "1"} << "bad CRC in the reply";
    QTest::newRow("replies from another station") << "station" << QStringList{"temps"} << "a reply from another station";
    QTest::newRow("set without an echo") << "drop" << QStringList{"set", "k", "5", "-c", "1"} << "no reply from station 1";
}

void TestCli::noValidReply()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // Each fault is set with a count of -1, which the CRC row describes as every reply, so the
    // allowed retry meets the same fault.
    if (fault == QLatin1String("drop"))
        module->dropReplies(-1);
    else if (fault == QLatin1String("crc"))
        module->corruptCrc(-1);
    else if (fault == QLatin1String("station"))
        module->answerFromStation(9, -1);

    // A 300 ms timeout with one retry keeps each failing run short; all rows end with status 3 and
    // print nothing to standard output.
    const CliRun run = cli(args + QStringList{"--timeout", "300", "--retries", "1"});
    QVERIFY(run.ended);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.status, 3);
}

// With no retries, info stops at its first unanswered request: one frame reaches the module and
// one line reaches standard error, instead of a failure for each value info would read.
void TestCli::infoGivesUpOnASilentModule()
{
    const CliRun run = cli({"info", "-a", "7", "--timeout", "200", "--retries", "0"});
    QCOMPARE(run.status, 3);
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.contains(QLatin1String("no reply from station 7")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(module->stats().framesReceived, quint64(1));
}

// The table is for a terminal: in plain ASCII every character is one column, so each column starts
// where its heading does, a sensor error and a channel switched off included.
void TestCli::infoTableLinesUp()
{
    pinTemperatures();
    module->setReg(addressOf("rate", 2), 0);
    const CliRun run = cli({"info"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    // The output is checked for printable ASCII, 0x20 to 0x7E, so a tab or any multi-byte
    // character fails.
    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        for (QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(line));
    }
    // Lines before the channel table are dropped; the table starts at the heading line that begins
    // with "CH ".
    while (!lines.isEmpty() && !lines.first().startsWith(QLatin1String("CH ")))
        lines.removeFirst();
    // The heading plus one row for each of the ten channels.
    QCOMPARE(lines.size(), 1 + kChannelCount);
    const QString& header = lines.first();
    const qsizetype rate = header.indexOf(QLatin1String("rate"));
    const qsizetype temperature = header.indexOf(QLatin1String("temperature"));
    // The leading space makes the match the start of a word; adding one points at its "r".
    const qsizetype raw = header.indexOf(QLatin1String(" raw")) + 1;
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        const QString& row = lines.at(channel);
        // Each value must start in its heading's column: a space just before it and a character at
        // it.
        for (qsizetype column : {rate, temperature, raw})
            QVERIFY2(row.at(column - 1) == QLatin1Char(' ') && row.at(column) != QLatin1Char(' '), qPrintable(row));
    }
    // Row 2 is CH2, whose rate was set to 0 and prints as "off".
    QCOMPARE(lines.at(2).mid(rate, 3), QStringLiteral("off"));
    // Row 4 is CH4, the pinned sensor error, padded to keep the following columns in place.
    QCOMPARE(lines.at(4).mid(temperature, 6), QStringLiteral("error "));
}

// The "04" row expects the refused register in hex; K on CH3 sits at 0x0606.
void TestCli::moduleException_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("read refused with 02") << "02" << QStringList{"get", "offset", "-c", "1"} << "exception 02 (ILLEGAL DATA ADDRESS)";
    QTest::newRow("set refused with 04") << "04" << QStringList{"set", "k", "5", "-c", "3"} << "refused register 0x0606: exception 04";
    QTest::newRow("a station the module refuses") << "03" << QStringList{"set", "station", "7"} << "exception 03 (ILLEGAL DATA VALUE)";
    QTest::newRow("reset-comm after the 2 s window") << "late" << QStringList{"reset-comm"} << "only within 2 s of power-up";
}

void TestCli::moduleException()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // "late" moves the module's clock 2500 ms ahead, past the 2 s window; a numeric fault makes
    // the module answer every request with that exception code.
    if (fault == QLatin1String("late"))
        module->advanceUptime(2500);
    else if (!fault.isEmpty())
        module->answerWithException(quint8(fault.toInt()), -1);
    // The refused writes target the station and CH3's K, so both must keep their earlier values,
    // and the status must be 4.
    const quint16 stationBefore = module->reg(addressOf("station"));
    const quint16 kBefore = module->reg(addressOf("k", 3));

    const CliRun run = cli(args);
    QVERIFY(run.ended);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.status, 4);
    QCOMPARE(module->reg(addressOf("station")), stationBefore);
    QCOMPARE(module->reg(addressOf("k", 3)), kBefore);
}

void TestCli::readBackDiffers()
{
    // The virtual module has no register that ignores a write, so it plays one: the write is stored,
    // its echo held back while the test puts another value in its place, then answered.
    const quint16 offset = addressOf("offset", 1);
    // Replies wait 5 s and the program's timeout is 30 s, so it is still waiting for its echo
    // while the test changes the register.
    module->delayReplies(5000);
    QProcess* process = startCli({"set", "offset", "12.5", "-c", "1", "--timeout", "30000"});
    // The write has landed once the register holds 125 tenths.
    QTRY_COMPARE_WITH_TIMEOUT(module->reg(offset), quint16(125), 30000);
    // 77 tenths is the 7.7 that the error message must report as read back.
    module->setReg(offset, 77);
    // Releasing the held replies lets the echo and the read-back through; the read-back then sees
    // 7.7 and the run ends with status 5.
    module->delayReplies(0);

    const CliRun run = finish(process);
    QVERIFY(run.ended);
    QVERIFY2(run.err.contains(QLatin1String("offset on CH1: wrote 12.5, read back 7.7")), qPrintable(run.err));
    QCOMPARE(run.status, 5);
}

// One object carrying the station and ten temperatures; CH4's error must be null, not a number.
void TestCli::jsonTemps()
{
    pinTemperatures();
    const CliRun run = cli({"temps", "--json"});
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("station"), QJsonValue(1));
    const QJsonArray temperatures = lines.at(0).value("temperatures").toArray();
    QCOMPARE(temperatures.size(), kChannelCount);
    for (int channel = 0; channel < kChannelCount; ++channel)
        QCOMPARE(temperatures.at(channel), jsonTemperature(kPinnedTemperatures.at(channel)));
}

// The register list holds one entry per channel read: ten for "all", one for a single channel or a
// module setting. K values above 32767 must stay unsigned, 32768 to 65535, as the K range allows.
void TestCli::jsonGet_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("channel"); // -c text, empty for a parameter of the module
    QTest::addColumn<QList<int>>("registers"); // set first, one for each channel read
    QTest::addColumn<QJsonArray>("values");

    QTest::newRow("K of every channel")
        << "k" << "all" << QList<int>{0, 1, 999, 1000, 32767, 32768, 40000, 65534, 65535, 7}
        << QJsonArray{0, 1, 999, 1000, 32767, 32768, 40000, 65534, 65535, 7};
    QTest::newRow("CH6 sensor error as null") << "temperature" << "6" << QList<int>{0xF800} << QJsonArray{QJsonValue::Null};
    // 0xFF85 is -123 as signed sixteen bits, so -12.3.
    QTest::newRow("CH3 offset in tenths") << "offset" << "3" << QList<int>{0xFF85} << QJsonArray{-12.3};
    QTest::newRow("CH2 input type as its text") << "input-type" << "2" << QList<int>{0x42} << QJsonArray{"4~20mA"};
    // List entries are always their text, so that a rate "8" and a rate "8(50HZ)" have one type.
    QTest::newRow("baud as its text") << "baud" << "" << QList<int>{11} << QJsonArray{"115200"};
}

void TestCli::jsonGet()
{
    QFETCH(QString, parameter);
    QFETCH(QString, channel);
    QFETCH(QList<int>, registers);
    QFETCH(QJsonArray, values);
    // "all" starts at CH1; an empty channel text converts to 0, which addressOf ignores for a
    // module setting.
    const int first = channel == QLatin1String("all") ? 1 : channel.toInt();
    for (int i = 0; i < registers.size(); ++i)
        module->setReg(addressOf(qPrintable(parameter), first + i), quint16(registers.at(i)));

    const CliRun run = cli(QStringList{"get", parameter, "--json"}
                           + (channel.isEmpty() ? QStringList{} : QStringList{"-c", channel}));
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("parameter").toString(), parameter);
    const QJsonArray got = lines.at(0).value("values").toArray();
    QCOMPARE(got.size(), registers.size());
    for (int i = 0; i < got.size(); ++i) {
        const QJsonObject value = got.at(i).toObject();
        QCOMPARE(value.value("value"), values.at(i));
        // Each entry also carries its raw register, checked against what the module holds.
        QCOMPARE(value.value("register").toInt(), int(module->reg(addressOf(qPrintable(parameter), first + i))));
        // Module settings carry no "channel" key at all; channel settings number from the first
        // channel read.
        if (channel.isEmpty())
            QVERIFY(!value.contains("channel"));
        else
            QCOMPARE(value.value("channel").toInt(), first + i);
    }
}

void TestCli::jsonInfo()
{
    SimOptions options;
    options.identity = 4321;
    options.parityCode = ParityOdd;
    // Replaces init's default module, so the program must be told --parity odd to talk to this
    // one.
    QVERIFY(startModule(options));
    pinTemperatures();
    module->setReg(addressOf("device-temperature"), 287);
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        module->setReg(addressOf("k", channel), quint16(900 + channel));
        // -channel in sixteen bits: CH3 stores 0xFFFD, which info reports as -0.3.
        module->setReg(addressOf("offset", channel), quint16(-channel));
    }
    // CH5 gets 0x1E, which must appear as "RES".
    module->setReg(addressOf("input-type", 5), 0x1E);

    const CliRun run = cli({"info", "--json", "--parity", "odd"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    const QJsonObject info = lines.at(0);
    QCOMPARE(info.value("identity"), QJsonValue(4321));
    QCOMPARE(info.value("station"), QJsonValue(1));
    QCOMPARE(info.value("baud"), QJsonValue("9600"));
    QCOMPARE(info.value("parity"), QJsonValue("ODD"));
    QCOMPARE(info.value("stop-bits"), QJsonValue("1.0"));
    // 287 tenths is 28.7.
    QCOMPARE(info.value("device-temperature"), QJsonValue(28.7));

    const QJsonArray channels = info.value("channels").toArray();
    QCOMPARE(channels.size(), kChannelCount);
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        const QJsonObject row = channels.at(channel - 1).toObject();
        QCOMPARE(row.value("channel").toInt(), channel);
        QCOMPARE(row.value("temperature"), jsonTemperature(kPinnedTemperatures.at(channel - 1)));
        QCOMPARE(row.value("k").toInt(), int(module->reg(addressOf("k", channel))));
        QCOMPARE(row.value("offset").toDouble(), -channel / 10.0);
        QCOMPARE(row.value("input-type").toString(),
                 *codeText(CodeTable::InputType, module->reg(addressOf("input-type", channel))));
        // The rate is not set here, so every channel shows the module's own default.
        QCOMPARE(row.value("rate"), QJsonValue("8(50HZ)"));
    }
    // Element 4 is CH5, zero-based.
    QCOMPARE(channels.at(4).toObject().value("input-type"), QJsonValue("RES"));
}

void TestCli::jsonWatch()
{
    pinTemperatures();
    const CliRun run = cli({"watch", "--interval", "0", "--count", "3", "--json"});
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> lines = jsonLines(run.out);
    // Three poll lines plus one summary line.
    QCOMPARE(lines.size(), 4);
    for (int poll = 0; poll < 3; ++poll) {
        const QJsonObject line = lines.at(poll);
        QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
        const QJsonArray temperatures = line.value("temperatures").toArray();
        QCOMPARE(temperatures.size(), kChannelCount);
        for (int channel = 0; channel < kChannelCount; ++channel)
            QCOMPARE(temperatures.at(channel), jsonTemperature(kPinnedTemperatures.at(channel)));
    }
    const QJsonObject summary = lines.at(3).value("summary").toObject();
    QCOMPARE(summary.value("polls").toInt(), 3);
    QCOMPARE(summary.value("answered").toInt(), 3);
    QCOMPARE(summary.value("timeouts").toInt(), 0);
    const QJsonArray channels = summary.value("channels").toArray();
    QCOMPARE(channels.size(), kChannelCount);
    // CH1 is pinned at 21.5 in every poll, so its mean is exactly 21.5.
    QCOMPARE(channels.at(0).toObject().value("mean").toDouble(), 21.5);
    QCOMPARE(channels.at(3).toObject().value("count").toInt(), 0); // the sensor error has no value
}

void TestCli::watchCsv()
{
    pinTemperatures();
    // CH7 is unpinned and a sensor opened; the expected rows show CH7 empty, as CH4's error is.
    module->unpin(addressOf("temperature", 7));
    module->setSensorOpen(6, true);
    const QString path = dir.filePath(QStringLiteral("fresh.csv"));
    const int polls = 5;

    const CliRun run = cli({"watch", "--interval", "0", "--count", QString::number(polls), "--csv", path});
    QCOMPARE(run.status, 0);
    const QStringList lines = QString::fromUtf8(fileBytes(path)).split(QLatin1Char('\n'));
    // Header, five rows, and the empty piece after the last newline: 7 in all.
    QCOMPARE(lines.size(), 1 + polls + 1); // the last row ends its line too
    QCOMPARE(lines.first(), QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10"));
    QCOMPARE(lines.last(), QString());
    QDateTime previous;
    for (int row = 1; row <= polls; ++row) {
        const QStringList cells = lines.at(row).split(QLatin1Char(','));
        QCOMPARE(cells.size(), 1 + kChannelCount);
        const QDateTime at = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
        QVERIFY2(at.isValid(), qPrintable(cells.at(0)));
        // Times may repeat here but not go back; the pipe test later requires them to rise
        // strictly.
        QVERIFY(!previous.isValid() || at >= previous);
        previous = at;
        const QStringList expected{"21.5", "-100.5", "0.0", "", "3276.7", "-3276.8", "", "-0.1", "1234.5", "99.9"};
        QCOMPARE(cells.mid(1), expected);
    }
}

// An existing log must be continued under its one header; an empty file must get the header first.
void TestCli::watchContinuesALog_data()
{
    QTest::addColumn<QByteArray>("before");
    const QByteArray header = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10\n";
    QTest::newRow("a log is continued under its header")
        << header + "2024-01-01T00:00:00.000Z,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0\n";
    QTest::newRow("an empty file gets the header") << QByteArray();
}

void TestCli::watchContinuesALog()
{
    QFETCH(QByteArray, before);
    pinTemperatures();
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    // The temporary directory is shared, so an earlier row's file is removed before this row
    // writes its own.
    QFile::remove(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }

    const CliRun run = cli({"watch", "--interval", "0", "--count", "2", "--csv", path});
    QCOMPARE(run.status, 0);
    const QByteArray after = fileBytes(path);
    QVERIFY(after.startsWith(before));
    // Exactly one header, whether it was there before or written now.
    QCOMPARE(after.count("time,CH1"), 1);
    const QList<QByteArray> added = after.mid(before.size()).split('\n');
    // Continuing: two rows and the empty tail piece make 3. Empty start: header, two rows and the
    // tail make 4.
    QCOMPARE(added.size(), (before.isEmpty() ? 1 : 0) + 2 + 1);
    // The second-last piece is the last row; with CH7 pinned here, it reads 0.1.
    QVERIFY(added.at(added.size() - 2).endsWith(",21.5,-100.5,0.0,,3276.7,-3276.8,0.1,-0.1,1234.5,99.9"));
}

void TestCli::watchRefusesAFileThatIsNotALog_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("notes") << QByteArray("calibration notes\nCH1 was 0.3 high\n");
    QTest::newRow("a CSV with other columns") << QByteArray("time,CH1,CH2\n2024-01-01T00:00:00.000Z,1.0,2.0\n");
    QTest::newRow("a log's rows without the header") << QByteArray("2024-01-01T00:00:00.000Z,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0\n");
}

void TestCli::watchRefusesAFileThatIsNotALog()
{
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(QStringLiteral("other.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    const CliRun run = cli({"watch", "--interval", "0", "--count", "2", "--csv", path});
    QVERIFY(run.ended);
    // Status 6, the file left byte for byte as it was, and no frame sent: the file is checked
    // before any polling starts.
    QCOMPARE(run.status, 6);
    QVERIFY2(run.err.contains(QLatin1String("is not a temperature log")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(fileBytes(path), content);
    QCOMPARE(module->stats().framesReceived, quint64(0));
}

void TestCli::watchEndsWhenThePortGoes_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("replyAwaited");

    QTest::newRow("between polls") << 300 << false;
    QTest::newRow("while a reply is awaited") << 0 << true;
    QTest::newRow("polling back to back") << 0 << false;
}

void TestCli::watchEndsWhenThePortGoes()
{
    QFETCH(int, intervalMs);
    QFETCH(bool, replyAwaited);

    pinTemperatures();
    // The data tag keeps each row's log apart in the shared directory.
    const QString path = dir.filePath(QStringLiteral("unplugged %1.csv").arg(QTest::currentDataTag()));
    QProcess* process = startCli({"watch", "--interval", QString::number(intervalMs), "--timeout", "30000",
                                  "--csv", path});
    // Waits for the header and at least three rows before the module stops.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(path).count('\n') >= 4, 30000);
    if (replyAwaited) {
        // The next reply is held back until the module is gone: the far side closes mid-exchange.
        module->delayReplies(60000);
        const quint64 received = module->stats().framesReceived;
        // A rise in framesReceived means a request is now in flight, its reply held back, when the
        // module stops.
        QTRY_VERIFY_WITH_TIMEOUT(module->stats().framesReceived > received, 30000);
    }
    module->stop(); // the pty's far side closes

    const CliRun run = finish(process);
    QVERIFY(run.ended);
    // Losing the port mid-watch gives the same status 2 as a port that never opened.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QLatin1String("port lost")), qPrintable(run.err));
    // The log ends with its last whole row: every line complete, each a row of values.
    const QByteArray log = fileBytes(path);
    QVERIFY(log.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.first(), temperatureCsvHeader());
    const QString pinnedRow = QStringLiteral("21.5,-100.5,0.0,,3276.7,-3276.8,0.1,-0.1,1234.5,99.9");
    // section drops the time column, so every row must equal the pinned values.
    for (const QString& row : lines.mid(1))
        QVERIFY2(row.section(QLatin1Char(','), 1) == pinnedRow, qPrintable(row));
}

void TestCli::watchFormatsReachAPipeAtOnce_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("JSON lines") << "jsonl";
    QTest::newRow("InfluxDB line protocol") << "influx";
}

void TestCli::watchFormatsReachAPipeAtOnce()
{
    QFETCH(QString, format);
    pinTemperatures();

    // Read while it runs: a poll that waited in a buffer until the end would never show here.
    QProcess* process = startCli({"watch", "--format", format, "--interval", "100"});
    QByteArray out;
    auto lines = [&] {
        out += process->readAllStandardOutput();
        return out.count('\n');
    };
    // Influx writes one line per channel with a value: nine per poll, CH4's error having none, so
    // 27 for three polls. CSV needs the header plus three rows; JSON lines needs three lines.
    const int linesFor3Polls = format == QLatin1String("influx") ? 3 * (kChannelCount - 1) : format == QLatin1String("csv") ? 4 : 3;
    QTRY_VERIFY_WITH_TIMEOUT(lines() >= linesFor3Polls, 30000);
    // A terminated watch is still expected to end by itself with status 0.
    process->terminate();
    const CliRun run = finish(process);
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.err));
    out += run.out.toUtf8();
    // The output must end in a newline, so termination leaves no half-written record.
    QVERIFY(out.endsWith('\n'));

    // Each format read the way its consumer reads it, into (time, ten values or none).
    using Values = QList<std::optional<double>>;
    QList<std::pair<QDateTime, Values>> polls;
    QStringList text = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (format == QLatin1String("csv")) {
        QCOMPARE(text.takeFirst(), temperatureCsvHeader());
        for (const QString& row : text) {
            const QStringList cells = row.split(QLatin1Char(','));
            QCOMPARE(cells.size(), 1 + kChannelCount);
            Values values;
            for (const QString& cell : cells.mid(1))
                values << (cell.isEmpty() ? std::nullopt : std::optional<double>(cell.toDouble()));
            polls.append({QDateTime::fromString(cells.first(), Qt::ISODateWithMs), values});
        }
    } else if (format == QLatin1String("jsonl")) {
        const QList<QJsonObject> objects = jsonLines(QString::fromUtf8(out));
        for (qsizetype i = 0; i < objects.size(); ++i) {
            const QJsonObject& object = objects.at(i);
            QCOMPARE(object.value("station"), QJsonValue(1));
            // Polls are numbered from 1 in output order.
            QCOMPARE(object.value("poll").toInteger(), i + 1);
            QCOMPARE(object.value("result").toString(), QStringLiteral("answer"));
            Values values;
            for (const QJsonValue v : object.value("temperatures").toArray())
                values << (v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()));
            polls.append({QDateTime::fromString(object.value("time").toString(), Qt::ISODateWithMs), values});
        }
    } else {
        // The timestamp is in nanoseconds.
        static const QRegularExpression line(
            QStringLiteral("^trm4821,station=1,channel=([0-9]+) temperature=(-?[0-9]+\\.[0-9]) ([0-9]+)$"));
        QMap<qint64, Values> byStamp;
        for (const QString& l : text) {
            const QRegularExpressionMatch m = line.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            // Lines with the same timestamp belong to one poll.
            Values& values = byStamp[m.captured(3).toLongLong()];
            // Ten empty entries first, so a channel with no line, such as CH4, stays without a
            // value.
            values.resize(kChannelCount);
            values[m.captured(1).toInt() - 1] = m.captured(2).toDouble();
        }
        for (auto it = byStamp.cbegin(); it != byStamp.cend(); ++it)
            polls.append({QDateTime::fromMSecsSinceEpoch(it.key() / 1000000), it.value()});
    }

    QVERIFY(polls.size() >= 3);
    Values pinned;
    for (qint16 tenths : kPinnedTemperatures)
        pinned << (tenths == kErrorMarker ? std::nullopt : std::optional<double>(tenths / 10.0));
    QDateTime previous;
    for (const auto& [at, values] : polls) {
        QVERIFY(at.isValid());
        // Times must rise strictly from poll to poll in all three formats.
        QVERIFY(!previous.isValid() || at > previous);
        previous = at;
        QCOMPARE(values, pinned);
    }
}

void TestCli::libmodbusSlave()
{
#ifndef TRM_HAVE_LIBMODBUS_SLAVE
    // Without that build option the test is skipped, not failed.
    QSKIP("built without Debian's libmodbus-dev: no slave of another make to run against");
#else
    // Two pseudo-terminals with this process relaying between their far ends: the slave and the
    // program each open a tty path of their own, as on a serial cable.
    PtyPair slaveLine, cliLine;
    QVERIFY(slaveLine.isOpen() && cliLine.isOpen());
    QSocketNotifier fromSlave(slaveLine.masterFd(), QSocketNotifier::Read);
    QSocketNotifier fromCli(cliLine.masterFd(), QSocketNotifier::Read);
    // Each direction copies whatever is readable at once, so the relay runs only while this
    // process's event loop does, inside finish's wait.
    connect(&fromSlave, &QSocketNotifier::activated, this, [&] { cliLine.write(slaveLine.readAvailable()); });
    connect(&fromCli, &QSocketNotifier::activated, this, [&] { slaveLine.write(cliLine.readAvailable()); });

    QStringList preload;
    for (int channel = 1; channel <= kChannelCount; ++channel)
        preload << QStringLiteral("%1=%2").arg(addressOf("temperature", channel)).arg(quint16(kPinnedTemperatures.at(channel - 1)));
    // -25 tenths in sixteen bits; get must print it back as -2.5.
    preload << QStringLiteral("%1=%2").arg(addressOf("offset", 1)).arg(quint16(-25));
    QProcess slave;
    slave.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    slave.start(QCoreApplication::applicationDirPath() + QStringLiteral("/trm_libmodbus_slave"),
                QStringList{slaveLine.slavePath()} + preload);
    QVERIFY(slave.waitForStarted(10000));
    // Stops waiting once the slave prints a line or exits; a slave that exited early then fails
    // the "ready" comparison.
    QTRY_VERIFY_WITH_TIMEOUT(slave.canReadLine() || slave.state() == QProcess::NotRunning, 10000);
    QCOMPARE(slave.readLine(), QByteArray("ready\n"));

    // Every run is aimed at the relay's own tty, so onModule is false below.
    const QStringList onLine{"-p", cliLine.slavePath()};
    const CliRun temps = cli(QStringList{"temps"} + onLine, false);
    QCOMPARE(temps.err, QString());
    QCOMPARE(temps.status, 0);
    QCOMPARE(temps.out, kPinnedTemperaturesShown);

    const CliRun offset = cli(QStringList{"get", "offset", "-c", "1"} + onLine, false);
    QCOMPARE(offset.status, 0);
    QCOMPARE(offset.out, QStringLiteral("CH1\t-2.5\n"));

    // Both write functions, each with its read-back.
    QCOMPARE(cli(QStringList{"set", "offset", "4.5", "-c", "2"} + onLine, false).status, 0);
    // Offset on one channel is a single write and K on all channels is one ten-register write, per
    // setAllChannels_data; each is followed by a read-back.
    QCOMPARE(cli(QStringList{"set", "k", "1234", "-c", "all"} + onLine, false).status, 0);
    // Reading CH2 back in a fresh run confirms the slave kept the value written.
    QCOMPARE(cli(QStringList{"get", "offset", "-c", "2"} + onLine, false).out, QStringLiteral("CH2\t4.5\n"));

    slave.terminate();
    QVERIFY(slave.waitForFinished(10000));
#endif
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
