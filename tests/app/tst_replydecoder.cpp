// SPDX-License-Identifier: GPL-3.0-or-later
#include "framecodec.h"
#include "registermap.h"
#include "replydecoder.h"
#include "suitelanguage.h"

#include <QLocale>
#include <QTest>

using namespace trm;

namespace {

// Checks decodeReply on a table of requests and replies. Each row gives a request code, the
// request bytes sent, the reply bytes, the channel's input type, and the expected field updates,
// message and monitor line. The test rebuilds the request from its payload, adds a CRC to the
// reply, lets judgeReply weigh it against the request, and decodes in the C locale so the decimal
// point does not depend on the machine. Read rows take their request from the code table through
// readRequestFor; the other rows give it literally, many with a reply that does not match.
QByteArray bytes(const QString& hex)
{
    // fromHex skips characters that are not hex digits, so spaced text such as "01 03 02" parses.
    return QByteArray::fromHex(hex.toLatin1());
}

// Updates as "object=text" or "object#position", in order.
QStringList describe(const DecodedReply& d)
{
    QStringList lines;
    for (const FieldUpdate& u : d.updates) {
        // For example "PT_T1=25.0" sets a field's text and "bt#6" selects entry 6 of a list.
        lines << (u.kind == FieldUpdate::SetText ? u.object + QLatin1Char('=') + u.text
                                                 : u.object + QLatin1Char('#') + QString::number(u.position));
    }
    return lines;
}

// The read request behind each request code as it goes out at station 1, channel position 0.
QString readRequestFor(qint32 code)
{
    const RequestCodeRow* codeRow = requestCodeRow(code);
    // A code missing from the table gives an empty request.
    return codeRow ? ModbusRequest::readHolding(1, requestRegister(*codeRow, 0), codeRow->count).payloadText() : QString();
}

// "HH LL", as a request text carries a register value.
QString word(quint16 value)
{
    // High byte first, as a register travels in a frame.
    return QStringLiteral("%1 %2").arg(hex2(value >> 8), hex2(value));
}

QString allTenReply(const QStringList& words)
{
    // Byte count 0x14 is 20: ten registers of two bytes.
    return QStringLiteral("01 03 14 ") + words.join(QLatin1Char(' '));
}

} // namespace

class tst_ReplyDecoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useSuiteLanguage(); }
    void decodes_data();
    void decodes();
};

void tst_ReplyDecoder::decodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("sent");  // request bytes before the CRC
    QTest::addColumn<QString>("reply"); // reply bytes before the CRC
    QTest::addColumn<int>("inputType");
    QTest::addColumn<QStringList>("updates");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("monitorLine");

    auto read = [](const char* name, qint32 code, const QString& reply, const QStringList& updates,
                   int inputType = -1) {
        // Reads expect no message and no monitor line.
        QTest::newRow(name) << int(code) << readRequestFor(code) << reply << inputType << updates << QString()
                            << QString();
    };
    auto other = [](const char* name, qint32 code, const QString& sent, const QString& reply,
                    const QStringList& updates, const QString& message = {}, const QString& monitorLine = {}) {
        QTest::newRow(name) << int(code) << sent << reply << -1 << updates << message << monitorLine;
    };
    // The sensor error text follows the suite language.
    const QString sensorError = shownText("错误", "error");

    // 0x00FA is 250 tenths, so 25.0.
    read("CH1 25.0", RcTemperatureCh1, "01 03 02 00 FA", {"PT_T1=25.0"});
    // 0xF800 is the error marker; 0xF801 is read as signed -2047, so -204.7.
    read("CH1 error marker", RcTemperatureCh1, "01 03 02 F8 00", {"PT_T1=" + sensorError});
    read("CH1 one above the marker", RcTemperatureCh1, "01 03 02 F8 01", {"PT_T1=-204.7"});
    // 0xFFFB is -5, so -0.5.
    read("CH1 -0.5", RcTemperatureCh1, "01 03 02 FF FB", {"PT_T1=-0.5"});
    read("CH1 zero", RcTemperatureCh1, "01 03 02 00 00", {"PT_T1=0.0"});
    read("CH1 signed maximum", RcTemperatureCh1, "01 03 02 7F FF", {"PT_T1=3276.7"});
    read("CH1 signed minimum", RcTemperatureCh1, "01 03 02 80 00", {"PT_T1=-3276.8"});
    read("CH4 code 25", RcTemperatureCh4, "01 03 02 00 0A", {"PT_T4=1.0"});
    read("CH5 code 27", RcTemperatureCh5, "01 03 02 00 0A", {"PT_T5=1.0"});
    read("CH10 code 32", RcTemperatureCh10, "01 03 02 01 00", {"PT_T10=25.6"});
    // 0xFFF6 is -10, so -1.0; the F8 00 word only turns the third channel into the error text.
    read("all ten, third sensor open", RcAllTemperatures,
         allTenReply({"00 0A", "00 14", "F8 00", "00 28", "00 32", "00 3C", "00 46", "00 50", "FF F6", "7F FF"}),
         {"PT_T1=1.0", "PT_T2=2.0", "PT_T3=" + sensorError, "PT_T4=4.0", "PT_T5=5.0", "PT_T6=6.0", "PT_T7=7.0", "PT_T8=8.0",
          "PT_T9=-1.0", "PT_T10=3276.7"});
    // 0x010B is 267, so 26.7.
    read("device temperature", RcDeviceTemperature, "01 03 02 01 0B", {"device_Temp=26.7"});
    read("device temperature error marker", RcDeviceTemperature, "01 03 02 F8 00", {"device_Temp=" + sensorError});

    // 0xC350 is 50000 unsigned or -15536 signed, so type 12 shows -155.36, 13 500.00, and 14 and
    // 15 tenths.
    read("raw +-150mV signed", RcRawReading, "01 03 02 C3 50", {"CH_data16BitSU=-155.36"}, 12);
    read("raw +500mV unsigned", RcRawReading, "01 03 02 C3 50", {"CH_data16BitSU=500.00"}, 13);
    read("raw +1V", RcRawReading, "01 03 02 C3 50", {"CH_data16BitSU=5000.0"}, 14);
    read("raw +2V", RcRawReading, "01 03 02 C3 50", {"CH_data16BitSU=5000.0"}, 15);
    // For 4~20mA the rows fit 400 plus 0.08 per count: 50000 gives 4400.0, 20000 gives 2000.0, 0
    // gives 400.0 and 1 gives 400.08, shown as 400.1.
    read("raw 4~20mA", RcRawReading, "01 03 02 C3 50", {"CH_data16BitSU=4400.0"}, 16);
    read("raw 4~20mA 4E 20", RcRawReading, "01 03 02 4E 20", {"CH_data16BitSU=2000.0"}, 16);
    read("raw 4~20mA zero", RcRawReading, "01 03 02 00 00", {"CH_data16BitSU=400.0"}, 16);
    read("raw 4~20mA rounds the hundredths", RcRawReading, "01 03 02 00 01", {"CH_data16BitSU=400.1"}, 16);
    // Signed 0xF800 is -2048, shown as -20.48, not as an error.
    read("raw +-150mV does not know the marker", RcRawReading, "01 03 02 F8 00", {"CH_data16BitSU=-20.48"}, 12);
    // Input types outside 12..16 give no raw update.
    read("raw with type S is not shown", RcRawReading, "01 03 02 C3 50", {}, 5);
    read("raw with no type is not shown", RcRawReading, "01 03 02 C3 50", {}, -1);

    read("resistance 65535", RcResistance, "01 03 02 FF FF", {"resistance=65535"});
    read("identity 3000", RcIdentity, "01 03 02 0B B8", {"random_ID=3000"});

    read("station 5", RcStationAddress, "01 03 02 00 05", {"fhGPRSaddr=5"});
    // Only the low byte counts: 0x0105 gives 5.
    read("station high byte ignored", RcStationAddress, "01 03 02 01 05", {"fhGPRSaddr=5"});
    read("station 255", RcStationAddress, "01 03 02 00 FF", {"fhGPRSaddr=255"});
    read("baud 19200", RcBaudRate, "01 03 02 00 06", {"bt#6"});
    read("baud 115200", RcBaudRate, "01 03 02 00 0B", {"bt#11"});
    // Codes 8 and 9 both select entry 5.
    read("baud 43000 shows 9600", RcBaudRate, "01 03 02 00 08", {"bt#5"});
    read("baud 56000 shows 9600", RcBaudRate, "01 03 02 00 09", {"bt#5"});
    // An out-of-range code leaves the list untouched.
    read("baud code 12 selects nothing", RcBaudRate, "01 03 02 00 0C", {});
    read("stop bits 2.0", RcStopBits, "01 03 02 00 02", {"usart_stop#2"});
    read("stop bits code 3 selects nothing", RcStopBits, "01 03 02 00 03", {});
    read("parity ODD", RcParity, "01 03 02 00 01", {"usart_PS#1"});
    read("parity code 3 selects nothing", RcParity, "01 03 02 00 03", {});

    read("input type 35 is +-150mV", RcInputType, "01 03 02 00 23", {"IN_Type#12"});
    read("input type 66 is 4~20mA", RcInputType, "01 03 02 00 42", {"IN_Type#16"});
    read("input type 16 is K", RcInputType, "01 03 02 00 10", {"IN_Type#2"});
    read("input type high byte ignored", RcInputType, "01 03 02 01 10", {"IN_Type#2"});
    // An unknown input type clears the selection with -1 instead of leaving it.
    read("unknown input type 2 selects nothing", RcInputType, "01 03 02 00 02", {"IN_Type#-1"});
    read("rate off", RcChannelRate, "01 03 02 00 00", {"CH_EN#0"});
    read("rate 8(50HZ)", RcChannelRate, "01 03 02 00 09", {"CH_EN#9"});
    read("rate 2", RcChannelRate, "01 03 02 00 0F", {"CH_EN#15"});
    read("rate 16 selects nothing", RcChannelRate, "01 03 02 00 10", {});
    // 0x7F is 127 and 0xFF80 is -128, so 12.7 and -12.8; offsets drop a trailing .0, giving -1 and
    // 0.
    read("offset 12.7", RcOffset, "01 03 02 00 7F", {"TM_User_revise=12.7"});
    read("offset -12.8", RcOffset, "01 03 02 FF 80", {"TM_User_revise=-12.8"});
    read("offset -1", RcOffset, "01 03 02 FF F6", {"TM_User_revise=-1"});
    read("offset 0.5", RcOffset, "01 03 02 00 05", {"TM_User_revise=0.5"});
    read("offset 0", RcOffset, "01 03 02 00 00", {"TM_User_revise=0"});
    read("K 65535", RcKValue, "01 03 02 FF FF", {"Array_Rp=65535"});
    read("B 1", RcBValue, "01 03 02 00 01", {"Array_Bx=1"});
    // 0x9C40 is 40000, read unsigned.
    read("B unsigned 40000", RcBValue, "01 03 02 9C 40", {"Array_Bx=40000"});
    read("upper limit maximum", RcUpperLimit, "01 03 02 7F FF", {"Conversion_H=3276.7"});
    read("upper limit minimum", RcUpperLimit, "01 03 02 80 00", {"Conversion_H=-3276.8"});
    read("lower limit 10", RcLowerLimit, "01 03 02 00 64", {"Conversion_L=10"});
    // The error output shows the marker as a number, -204.8.
    read("error output marker", RcErrorOutput, "01 03 02 F8 00", {"ERRoutdata=-204.8"});

    // A write to register 0x0109 with the reset value; only an exact echo reports success.
    const QString resetRequest = QStringLiteral("01 06 01 09 ") + word(kResetValue);
    other("reset echo", RcCommReset, resetRequest, resetRequest, {}, shownText("复位成功", "Reset done"));
    // A flipped bit in either byte of the echoed value means no success.
    other("reset echo with another value", RcCommReset, resetRequest, "01 06 01 09 " + word(kResetValue ^ 0x0100),
          {});
    other("reset echo with another low byte", RcCommReset, resetRequest, "01 06 01 09 " + word(kResetValue ^ 1),
          {});
    other("reset echo too short", RcCommReset, resetRequest, "01 06 01 09 " + word(kResetValue).left(2), {});
    other("write echo", RcWrite, "01 06 06 04 27 10", "01 06 06 04 27 10", {});
    // A multiple-register write is answered with address and count only.
    other("set-all answer", RcWrite, "01 10 06 04 00 0A 14 " + QStringLiteral("27 10 ").repeated(10).trimmed(),
          "01 10 06 04 00 0A", {});
    other("code not in the table", 99, "01 03 00 28 00 01", "01 03 02 00 FA", {});
    // A request to station 0 takes a reply from any station.
    other("station 00 accepts any station", RcTemperatureCh1, "00 03 00 28 00 01", "07 03 02 00 FA", {"PT_T1=25.0"});
    // 300 mod 256 is 44, 0x2C.
    other("station 300 is byte 2C", RcTemperatureCh1, "2C 03 00 28 00 01", "2C 03 02 00 FA", {"PT_T1=25.0"});

    // Replies that do not answer the request are logged only.
    other("exception to a read", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "01 83 02", {}, {},
          shownText("异常响应: 功能码 03, 异常码 02 (非法数据地址)", "Exception reply: function 03, exception 02 (ILLEGAL DATA ADDRESS)"));
    other("exception to the reset", RcCommReset, resetRequest, "01 86 04", {}, {},
          shownText("异常响应: 功能码 06, 异常码 04 (从站设备故障)", "Exception reply: function 06, exception 04 (SERVER DEVICE FAILURE)"));
    other("exception to a write", RcWrite, "01 06 00 1F 00 0C", "01 86 03", {}, {},
          shownText("异常响应: 功能码 06, 异常码 03 (非法数据值)", "Exception reply: function 06, exception 03 (ILLEGAL DATA VALUE)"));
    other("exception to a set-all write", RcWrite, "01 10 02 58 00 0A 14 " + QStringLiteral("00 10 ").repeated(10).trimmed(),
          "01 90 03", {}, {}, shownText("异常响应: 功能码 10, 异常码 03 (非法数据值)", "Exception reply: function 10, exception 03 (ILLEGAL DATA VALUE)"));
    // Exceptions from another station or for another function are dropped silently.
    other("exception from another station", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "02 83 02", {});
    other("exception to another function", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "01 86 02", {});
    other("wrong station", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "02 03 02 00 FA", {});
    other("late write echo under a read code", RcTemperatureCh1, readRequestFor(RcTemperatureCh1),
          "01 06 00 28 00 FA", {});
    other("read code after a write was sent", RcTemperatureCh1, "01 06 06 04 27 10", "01 06 06 04 27 10", {});
    // Register counts that differ from the request are rejected either way.
    other("one register where ten were asked", RcAllTemperatures, readRequestFor(RcAllTemperatures),
          "01 03 02 00 FA", {});
    other("ten registers where one was asked", RcTemperatureCh1, readRequestFor(RcTemperatureCh1),
          allTenReply(QStringList(10, "00 01")), {});
    other("short reply", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "01 03 02 00", {});
    other("byte count disagrees with length", RcTemperatureCh1, readRequestFor(RcTemperatureCh1), "01 03 04 00 FA", {});
    // chopped(3) removes the last " 01", one byte short.
    other("all ten one byte short", RcAllTemperatures, readRequestFor(RcAllTemperatures),
          allTenReply(QStringList(10, "00 01")).chopped(3), {});
    // An empty request means nothing was sent, so no reply matches.
    other("nothing sent yet", RcTemperatureCh1, "", "01 03 02 00 FA", {});
}

void tst_ReplyDecoder::decodes()
{
    QFETCH(int, code);
    QFETCH(QString, sent);
    QFETCH(QString, reply);
    QFETCH(int, inputType);
    QFETCH(QStringList, updates);
    QFETCH(QString, message);
    QFETCH(QString, monitorLine);

    const ModbusRequest request = ModbusRequest::fromPayload(bytes(sent));
    // withCRC appends the checksum the reply text leaves out.
    const DecodedReply d = decodeReply(request, judgeReply(request, withCRC(bytes(reply))), code, inputType,
                                       QLocale(QLocale::C));
    QCOMPARE(describe(d), updates);
    QCOMPARE(d.message, message);
    QCOMPARE(d.monitorLine, monitorLine);
}

QTEST_GUILESS_MAIN(tst_ReplyDecoder)
#include "tst_replydecoder.moc"
