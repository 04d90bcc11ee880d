// SPDX-License-Identifier: GPL-3.0-or-later
#include "codetables.h"
#include "framecodec.h"
#include "ptyend.h"
#include "mbap.h"
#include "registermap.h"
#include "tcpclient.h"
#include "virtualmodule.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

using namespace trm;

namespace {

// Turns space-separated hex text into bytes and adds no CRC, so the result can go to send or
// exchange bare, or be wrapped in withCRC for raw writes and expected replies.
QByteArray hexBytes(const char* text)
{
    return GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" "));
}

// The request is kept without its CRC: send and exchange are given it bare, and wherever raw bytes
// go out through write the test wraps it in withCRC itself.
const QByteArray kReadIdentity = hexBytes("01 03 00 21 00 01");
// Seven bytes on the wire: station, function, byte count 2, the two data bytes and the two CRC
// bytes. The tests read exactly kIdentityReply.size() bytes for it.
const QByteArray kIdentityReply = withCRC(hexBytes("01 03 02 30 39")); // 12345

// Builds a function 06 request and chops its two CRC bytes, so the result matches kReadIdentity's
// bare form. Function 06 echoes the request, so withCRC(write06(...)) is also the expected 8-byte
// reply.
QByteArray write06(quint8 station, quint16 reg, quint16 value)
{
    return ModbusRequest::writeSingle(station, reg, value).frame.chopped(2);
}

// Same as write06 for function 03: the request is built and its two CRC bytes are chopped off.
QByteArray read03(quint8 station, quint16 reg, quint16 count)
{
    return ModbusRequest::readHolding(station, reg, count).frame.chopped(2);
}

// Builds the 5-byte exception reply that the tests read with exchange(..., 5). For example,
// station 1, function 0x03 and code 2 give 01 83 02 followed by the CRC, because the function's
// high bit marks the exception.
QByteArray exceptionReply(quint8 station, quint8 function, quint8 code)
{
    QByteArray r;
    r.append(char(station)).append(char(function | 0x80)).append(char(code));
    return withCRC(r);
}

// Modbus TCP frames written out, header and all.
QByteArray tcpBytes(const char* text)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the spaces only group the
    // header fields. Modbus TCP frames carry no CRC.
    return QByteArray::fromHex(text);
}

// MBAP header: transaction 0x1234, protocol 0, then length 6, which counts the unit byte and the
// five PDU bytes that follow it.
const QByteArray kTcpReadIdentity = tcpBytes("1234 0000 0006 01 03 0021 0001");
// The length is 5: unit, function, byte count and the two data bytes. The transaction 0x1234 comes
// back unchanged.
const QByteArray kTcpIdentityReply = tcpBytes("1234 0000 0005 01 03 02 3039");

// Port 0 lets the system pick a free port on each listener, so tcpUrl() and rtuTcpUrl() must be
// asked for the real address after start. No pty is made unless asked for.
SimOptions onLoopback(bool pty = false)
{
    SimOptions o;
    o.pty = pty;
    o.tcpListen = QStringLiteral("127.0.0.1:0");
    o.rtuTcpListen = QStringLiteral("127.0.0.1:0");
    return o;
}

} // namespace

// Drives a VirtualModule through its pty, Modbus TCP and RTU-over-TCP ends. Each test function
// starts its own module, and cleanup tears it down again.
class TestVirtualModule : public QObject {
    Q_OBJECT

private:
    // Replaced by each startModule or startModuleOn call; cleanup resets it after every test
    // function.
    std::unique_ptr<VirtualModule> module;
    // The test's end of the module's pty. It is opened by startModule or startModuleOn and closed
    // in cleanup before the module goes.
    PtyEnd master;

    // The module as set, the test's end of its pty opened when it has one.
    bool startModuleOn(const SimOptions& options)
    {
        // The pty is opened with PtyEnd's own default line settings, not the module's. For options
        // without a pty the function returns true without opening anything.
        module = std::make_unique<VirtualModule>(options);
        QString error;
        if (!module->start(&error)) {
            qWarning() << error;
            return false;
        }
        return !options.pty || master.open(module->devicePath());
    }

    // Starts the module and opens the pty with line settings that match the module's baud, parity
    // and stop codes, so the first exchange is answered.
    bool startModule(const SimOptions& options = {})
    {
        module = std::make_unique<VirtualModule>(options);
        QString error;
        if (!module->start(&error)) {
            qWarning() << error;
            return false;
        }
        // The baud rate comes from the module's own table at the baud code. Only StopTwo maps to
        // two stop bits; every other stop code, including the row named 1.5 stop bits, opens the
        // master with one.
        return master.open(module->devicePath(), moduleBaudRates().at(options.baudCode).rate,
                           options.parityCode == ParityOdd    ? PtyEnd::Parity::Odd
                               : options.parityCode == ParityEven ? PtyEnd::Parity::Even
                                                                  : PtyEnd::Parity::None,
                           options.stopCode == StopTwo ? 2 : 1);
    }

    // Waits until the module has dealt with every frame it took up.
    bool idle()
    {
        // Polls every 5 ms for up to 5 s. Returns false when frames are still being handled at the
        // deadline, so a hung module fails the caller instead of hanging it.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && module->stats().framesReceived != module->stats().framesHandled)
            QThread::msleep(5);
        return module->stats().framesReceived == module->stats().framesHandled;
    }

    // Sends the request and waits until the module has dealt with it; true when nothing came back.
    bool staysSilent(const QByteArray& payload, bool withCrc = true)
    {
        // The last reply can be complete at our end a moment before the module is done with it.
        QDeadlineTimer idle(5000);
        // The reply to an earlier exchange may already be at our end while framesHandled lags.
        // Waiting here keeps that frame from being taken as the one sent below.
        while (!idle.hasExpired() && module->stats().framesReceived != module->stats().framesHandled)
            QThread::msleep(5);
        // Discards any leftover bytes so that only a reply to this payload can count against
        // silence.
        master.readAvailable();
        // The baseline that proves this payload, and not an earlier one, was dealt with.
        const quint64 before = module->stats().framesHandled;
        // With withCrc set, send is given the bare payload. Otherwise the bytes are written
        // exactly as given, which the tests use for bad CRCs and short frames.
        withCrc ? master.send(payload) : master.write(payload);
        QDeadlineTimer deadline(5000);
        // Waits up to 5 s for the module to finish the frame. Since replies reach us before the
        // counter moves, any reply is already readable once it does.
        while (module->stats().framesHandled == before && !deadline.hasExpired())
            QThread::msleep(5);
        // A frame the module never handled proves nothing about silence, so it is reported as a
        // failure.
        if (module->stats().framesHandled == before)
            return false;
        return master.readAvailable().isEmpty();
    }

private slots:
    // QtTest calls this after every test function, data rows included, so each row gets a fresh
    // module and pty.
    void cleanup();

    void exchanges_data();
    void exchanges();
    void ignoredFrames_data();
    void ignoredFrames();
    void lineSettingsMustMatch_data();
    void lineSettingsMustMatch();
    void setAllIsAllOrNothing();
    void restartAppliesCommSettings();
    void resetWindow_data();
    void resetWindow();
    void universalStation_data();
    void universalStation();
    void faults_data();
    void faults();
    void fallsSilentAfterNRequests();
    void splitAndDelayedReplies();
    void repliesArePacedAtTheBaudRate();
    void aLateWriterDelaysButNeverCuts_data();
    void aLateWriterDelaysButNeverCuts();
    void nobodyOnThePortCostsNoWakeUps();
    void liveValues();
    void rawReadingInvertsTheDecoderScaling_data();
    void rawReadingInvertsTheDecoderScaling();
    void symlinkIsMadeAndRemoved();

    void modbusTcpExchanges_data();
    void modbusTcpExchanges();
    void faultsOverModbusTcp_data();
    void faultsOverModbusTcp();
    void oneClientAtATime_data();
    void oneClientAtATime();
    void badHeaderClosesTheConnection();
    void rtuOverTcpPassesFramesUnchanged();
    void adapterEnds_data();
    void adapterEnds();
    void everyLineReachesTheSameModule();
    void listensOnIpv6Loopback();
    void refusesWhereItCannotListen_data();
    void refusesWhereItCannotListen();
};

// The master end is closed before the module is destroyed, while the device path it opened still
// exists.
void TestVirtualModule::cleanup()
{
    master.close();
    module.reset();
}

void TestVirtualModule::exchanges_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("reg");
    // Rows that leave reg at -1 check only the bytes of the reply, not the register store.
    QTest::addColumn<int>("valueAfter"); // -1: not checked

    QTest::newRow("identity read") << kReadIdentity << kIdentityReply << -1 << -1;
    // Reads the two registers 0x001E and 0x001F in one go; byte count 4 holds station 1 and baud
    // code 5, the defaults.
    QTest::newRow("station address and baud code in one read")
        << read03(1, 0x001E, 2) << withCRC(hexBytes("01 03 04 00 01 00 05")) << -1 << -1;
    // 4321 is 0x10E1. The echo shows the write was taken, and the register check shows it was
    // stored.
    QTest::newRow("K value write is echoed and stored")
        << write06(1, 0x060D, 4321) << withCRC(write06(1, 0x060D, 4321)) << 0x060D << 4321;
    QTest::newRow("input type K on CH9")
        << write06(1, 0x00E4, 0x10) << withCRC(write06(1, 0x00E4, 0x10)) << 0x00E4 << 0x10;
    // quint16(-5) is 0xFFFB: the offset register keeps two's-complement values as raw 16-bit
    // words.
    QTest::newRow("negative offset on CH10 at 0x0301")
        << write06(1, 0x0301, quint16(-5)) << withCRC(write06(1, 0x0301, quint16(-5))) << 0x0301 << 0xFFFB;
    // Writes ten values of 15 to 0x0258..0x0261. The reply echoes the start 0x0258 and the count
    // 0x000A, and the last register of the block is checked.
    QTest::newRow("set all rates")
        << ModbusRequest::writeMultiple(1, 0x0258, QList<quint16>(10, 15)).frame.chopped(2)
        << withCRC(hexBytes("01 10 02 58 00 0A")) << 0x0261 << 15;

    // The last code of each list is accepted; one past it is refused below.
    QTest::newRow("baud code 11, the last rate") << write06(1, 0x001F, 11) << withCRC(write06(1, 0x001F, 11)) << 0x001F << 11;
    QTest::newRow("stop code 2, the last") << write06(1, 0x0022, 2) << withCRC(write06(1, 0x0022, 2)) << 0x0022 << 2;
    QTest::newRow("parity code 2, the last") << write06(1, 0x0023, 2) << withCRC(write06(1, 0x0023, 2)) << 0x0023 << 2;
    QTest::newRow("rate 15, the last") << write06(1, 0x0258, 15) << withCRC(write06(1, 0x0258, 15)) << 0x0258 << 15;
    QTest::newRow("input type 0x42, the last in the table")
        << write06(1, 0x00DC, 0x42) << withCRC(write06(1, 0x00DC, 0x42)) << 0x00DC << 0x42;

    // The exception codes are the standard Modbus ones: 01 for an unknown function, 02 for a bad
    // address, 03 for a bad value or frame shape, and 04 for a device failure.
    QTest::newRow("read unmapped 0x0000") << read03(1, 0x0000, 1) << exceptionReply(1, 0x03, 2) << -1 << -1;
    // 0x001E plus eight registers reaches 0x0025. The range is refused as a whole because of the
    // unmapped 0x0024, even though its ends are mapped.
    QTest::newRow("read across the gap at 0x0024") << read03(1, 0x001E, 8) << exceptionReply(1, 0x03, 2) << -1 << -1;
    QTest::newRow("read the write-only restart register") << read03(1, 0x0025, 1) << exceptionReply(1, 0x03, 2) << -1 << -1;
    // A count of 0 and a count of 126 both give code 3, not code 2: the count is checked as a
    // value, and 126 is one more than a function 03 reply can carry.
    QTest::newRow("read count 0") << read03(1, 0x0028, 0) << exceptionReply(1, 0x03, 3) << -1 << -1;
    QTest::newRow("read count 126") << read03(1, 0x0028, 126) << exceptionReply(1, 0x03, 3) << -1 << -1;
    // 0xFFFF plus two registers runs past the 16-bit address space, which is refused as an address
    // error.
    QTest::newRow("read past 0xFFFF") << read03(1, 0xFFFF, 2) << exceptionReply(1, 0x03, 2) << -1 << -1;
    // A function 03 PDU that is one byte short is refused as malformed with code 3 instead of
    // being ignored.
    QTest::newRow("read one byte short") << hexBytes("01 03 00 21 00") << exceptionReply(1, 0x03, 3) << -1 << -1;
    // One extra byte after the value is refused with code 3. 0x0604 keeps its 1000, the K default
    // seen in other rows too.
    QTest::newRow("write single one byte long")
        << hexBytes("01 06 06 04 00 01 00") << exceptionReply(1, 0x06, 3) << 0x0604 << 1000;
    // A function 16 header with no byte count after it is refused with code 3, and nothing is
    // written.
    QTest::newRow("set all without its byte count") << hexBytes("01 10 06 04 00 0A") << exceptionReply(1, 0x10, 3) << 0x0604 << 1000;
    // Function 04 is not served at all, so the reply is exception 01.
    QTest::newRow("function 04") << hexBytes("01 04 00 28 00 01") << exceptionReply(1, 0x04, 1) << -1 << -1;
    QTest::newRow("write a live temperature") << write06(1, 0x0028, 1) << exceptionReply(1, 0x06, 2) << -1 << -1;
    // The identity register is read-only: code 2 comes back and 12345 stays.
    QTest::newRow("write the identity") << write06(1, 0x0021, 1) << exceptionReply(1, 0x06, 2) << 0x0021 << 12345;
    // Code 2 is not in the input type table, so the write is refused with code 3 and the old 0
    // stays.
    QTest::newRow("input type code 2 not in the table") << write06(1, 0x00DC, 2) << exceptionReply(1, 0x06, 3) << 0x00DC << 0;
    // 0x0110 has a high byte set, which is refused even though its low byte 0x10 is a valid input
    // type.
    QTest::newRow("input type code 0x0110 high byte set") << write06(1, 0x00DC, 0x0110) << exceptionReply(1, 0x06, 3) << 0x00DC << 0;
    // One past the last rate (15) is refused, leaving the default 9.
    QTest::newRow("rate 16") << write06(1, 0x0258, 16) << exceptionReply(1, 0x06, 3) << 0x0258 << 9;
    // One past the last baud code (11) is refused, leaving the default 5.
    QTest::newRow("baud code 12") << write06(1, 0x001F, 12) << exceptionReply(1, 0x06, 3) << 0x001F << 5;
    QTest::newRow("stop code 3") << write06(1, 0x0022, 3) << exceptionReply(1, 0x06, 3) << 0x0022 << 0;
    QTest::newRow("parity code 3") << write06(1, 0x0023, 3) << exceptionReply(1, 0x06, 3) << 0x0023 << 0;
    // Station addresses 0 and 255 are both refused, and station 1 stays.
    QTest::newRow("station address 0") << write06(1, 0x001E, 0) << exceptionReply(1, 0x06, 3) << 0x001E << 1;
    QTest::newRow("station address 255") << write06(1, 0x001E, 255) << exceptionReply(1, 0x06, 3) << 0x001E << 1;
    // The restart register takes only kRestartValue; any other value is refused with code 3.
    QTest::newRow("restart with a wrong value") << write06(1, 0x0025, 1) << exceptionReply(1, 0x06, 3) << -1 << -1;
    // The offset block takes single writes, as the 0x0301 row shows, but a ten-register write
    // starting at 0x02F8 is refused with code 2.
    QTest::newRow("set all on the offset block")
        << ModbusRequest::writeMultiple(1, 0x02F8, QList<quint16>(10, 1)).frame.chopped(2) << exceptionReply(1, 0x10, 2) << 0x02F8 << 0;
    // A set-all must start at the block's first register; 0x0605 is one past it and gets code 2.
    QTest::newRow("set all K from CH2")
        << ModbusRequest::writeMultiple(1, 0x0605, QList<quint16>(10, 1)).frame.chopped(2) << exceptionReply(1, 0x10, 2) << 0x0605 << 1000;
    // A set-all needs all ten values; nine give code 2, and none of them is written.
    QTest::newRow("set all K with nine values")
        << ModbusRequest::writeMultiple(1, 0x0604, QList<quint16>(9, 1)).frame.chopped(2) << exceptionReply(1, 0x10, 2) << 0x0604 << 1000;
    // Byte 6 of the bare frame is the byte count, after station, function, the two address bytes
    // and the two count bytes. Putting 0x13 (19) there instead of 20 gets code 3.
    QTest::newRow("set all K with a wrong byte count")
        << ModbusRequest::writeMultiple(1, 0x0604, QList<quint16>(10, 1)).frame.chopped(2).replace(6, 1, "\x13")
        << exceptionReply(1, 0x10, 3) << 0x0604 << 1000;
}

void TestVirtualModule::exchanges()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, reg);
    QFETCH(int, valueAfter);
    QVERIFY(startModule());
    // Comparing hex strings makes a failing row print readable bytes. exchange reads exactly as
    // many bytes as the expected reply has.
    QCOMPARE(GetHEXString(master.exchange(request, reply.size())), GetHEXString(reply));
    if (reg >= 0)
        QCOMPARE(int(module->reg(reg)), valueAfter);
}

void TestVirtualModule::ignoredFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray badCrc = withCRC(kReadIdentity);
    // Flips the low bit of the last CRC byte, so the frame is intact except for its check.
    badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
    QTest::newRow("bad CRC") << badCrc;
    QTest::newRow("station 2") << withCRC(hexBytes("02 03 00 21 00 01"));
    QTest::newRow("station 255") << withCRC(hexBytes("FF 03 00 21 00 01"));
    QTest::newRow("three bytes") << hexBytes("01 03 00");
    // Two valid requests with no gap between them reach the module as one stretch of bytes, and
    // the row expects no reply to it.
    QTest::newRow("two requests back to back") << withCRC(kReadIdentity) + withCRC(kReadIdentity);
}

void TestVirtualModule::ignoredFrames()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(startModule());
    // The bytes are already in their final form, so they are written raw without another CRC.
    QVERIFY(staysSilent(bytes, false));
    // After the ignored input, a normal request must still be answered. This shows nothing was
    // left half-parsed.
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
}

void TestVirtualModule::lineSettingsMustMatch_data()
{
    QTest::addColumn<int>("moduleBaudCode");
    QTest::addColumn<int>("moduleParity");
    QTest::addColumn<int>("moduleStop");
    QTest::addColumn<int>("masterBaud");
    QTest::addColumn<int>("masterParity"); // PtyEnd::Parity
    QTest::addColumn<int>("masterStop");
    QTest::addColumn<bool>("answers");
    // The PtyEnd::Parity values as ints, so the rows can carry them in an int column.
    const int N = int(PtyEnd::Parity::None), O = int(PtyEnd::Parity::Odd), E = int(PtyEnd::Parity::Even);
    QTest::newRow("9600 8N1 both") << 5 << 0 << 0 << 9600 << N << 1 << true;
    QTest::newRow("master at 19200") << 5 << 0 << 0 << 19200 << N << 1 << false;
    QTest::newRow("master at 4800") << 5 << 0 << 0 << 4800 << N << 1 << false;
    QTest::newRow("master odd, module none") << 5 << 0 << 0 << 9600 << O << 1 << false;
    QTest::newRow("master none, module odd") << 5 << 1 << 0 << 9600 << N << 1 << false;
    QTest::newRow("master two stop bits") << 5 << 0 << 0 << 9600 << N << 2 << false;
    QTest::newRow("115200 odd 2 both") << 11 << 1 << 2 << 115200 << O << 2 << true;
    QTest::newRow("43000 both") << 8 << 0 << 0 << 43000 << N << 1 << true;
    QTest::newRow("module 1.5 stop bits answers nobody") << 5 << 0 << 1 << 9600 << N << 1 << false;
    // A pty drops PARENB: even cannot be told from none.
    QTest::newRow("master even, module none: pty limit") << 5 << 0 << 0 << 9600 << E << 1 << true;
    QTest::newRow("master even, module even") << 5 << 2 << 0 << 9600 << E << 1 << true;
}

void TestVirtualModule::lineSettingsMustMatch()
{
    QFETCH(int, moduleBaudCode);
    QFETCH(int, moduleParity);
    QFETCH(int, moduleStop);
    QFETCH(int, masterBaud);
    QFETCH(int, masterParity);
    QFETCH(int, masterStop);
    QFETCH(bool, answers);
    SimOptions o;
    o.baudCode = moduleBaudCode;
    o.parityCode = moduleParity;
    o.stopCode = moduleStop;
    // startModule first opens the master to match the module; the row's own master settings are
    // applied on top of that below.
    QVERIFY(startModule(o));
    QVERIFY(master.configure(masterBaud, PtyEnd::Parity(masterParity), masterStop));
    if (answers)
        QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
    else
        QVERIFY(staysSilent(kReadIdentity));
}

void TestVirtualModule::setAllIsAllOrNothing()
{
    QVERIFY(startModule());
    QList<quint16> rates(10, 3);
    // The eighth value, 16, is one past the last valid rate. The first seven are valid and must
    // still not be written.
    rates[7] = 16;
    const QByteArray request = ModbusRequest::writeMultiple(1, 0x0258, rates).frame.chopped(2);
    // The exception reply is 5 bytes, so exactly that many are read.
    QCOMPARE(master.exchange(request, 5), exceptionReply(1, 0x10, 3));
    // Every channel's rate is still the default 9, which shows the write is checked as a whole
    // before anything is stored.
    for (int P = 0; P < kChannelCount; ++P)
        QCOMPARE(module->reg(0x0258 + P), quint16(9));
}

void TestVirtualModule::restartAppliesCommSettings()
{
    QVERIFY(startModule());
    // Sets station 7, baud code 6, stop code 2 and parity code 1. Each write is echoed in 8 bytes.
    for (const auto& [reg, value] : {std::pair{0x001E, 7}, {0x001F, 6}, {0x0022, 2}, {0x0023, 1}})
        QCOMPARE(master.exchange(write06(1, reg, value), 8), withCRC(write06(1, reg, value)));

    // Stored at once and read back, but the line stays as it was until the restart.
    QCOMPARE(master.exchange(read03(1, 0x001E, 2), 9), withCRC(hexBytes("01 03 04 00 07 00 06")));
    // The active line still answers as station 1, because the new values wait in the registers for
    // a restart.
    QCOMPARE(module->activeLine().station, quint8(1));

    // The restart register takes only kRestartValue. The echo goes out on the old line before the
    // change.
    const QByteArray restart = write06(1, 0x0025, kRestartValue);
    QCOMPARE(master.exchange(restart, 8), withCRC(restart));
    // The new line is applied after the echo goes out, so the test waits for it instead of
    // checking at once.
    QTRY_COMPARE_WITH_TIMEOUT(module->activeLine().baudCode, 6, 5000);
    // The master is still at 9600 8N1, which no longer matches the module.
    QVERIFY(staysSilent(kReadIdentity));

    // Baud code 6 is 19200 here; parity code 1 is odd, and stop code 2 is two stop bits.
    QVERIFY(master.configure(19200, PtyEnd::Parity::Odd, 2));
    QVERIFY(staysSilent(kReadIdentity)); // station 1 is gone
    // Station 7 now answers the identity read on the new line settings.
    QCOMPARE(master.exchange(hexBytes("07 03 00 21 00 01"), 7), withCRC(hexBytes("07 03 02 30 39")));
}

void TestVirtualModule::resetWindow_data()
{
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<QString>("then"); // what happens after the time has passed
    QTest::addColumn<bool>("accepted");
    // The rows put the edge of the reset window between 1.9 s and 2.1 s after power-up. A restart
    // order or a power cycle opens the window again.
    QTest::newRow("right after power-up") << 0 << "" << true;
    QTest::newRow("1.9 s after power-up") << 1900 << "" << true;
    QTest::newRow("2.1 s after power-up") << 2100 << "" << false;
    QTest::newRow("an hour later, just after the restart order") << 3600000 << "restart" << true;
    QTest::newRow("an hour later, just after a power cycle") << 3600000 << "power" << true;
}

void TestVirtualModule::resetWindow()
{
    QFETCH(int, elapsedMs);
    QFETCH(QString, then);
    QFETCH(bool, accepted);
    SimOptions o;
    o.station = 9;
    o.baudCode = 6;
    o.parityCode = ParityOdd;
    QVERIFY(startModule(o));
    // Moves the module's uptime forward without waiting in real time.
    module->advanceUptime(elapsedMs);
    if (then == "restart") {
        const QByteArray restart = write06(9, 0x0025, kRestartValue);
        QCOMPARE(master.exchange(restart, 8), withCRC(restart));
    } else if (then == "power") {
        module->powerCycle();
    }

    // The factory reset goes to register 0x0109 and takes only kResetValue.
    const QByteArray reset = write06(9, 0x0109, kResetValue);
    if (!accepted) {
        // Outside the window the reset gets exception 04, and the station and baud code stay as
        // they were.
        QCOMPARE(master.exchange(reset, 5), exceptionReply(9, 0x06, 4));
        QCOMPARE(module->activeLine().station, quint8(9));
        QCOMPARE(module->reg(0x001F), quint16(6));
        return;
    }
    // Answered on the old line, then the factory settings hold at once.
    QCOMPARE(master.exchange(reset, 8), withCRC(reset));
    // Waits for the switch to station 1, since the change follows the reply.
    QTRY_COMPARE_WITH_TIMEOUT(module->activeLine().station, quint8(1), 5000);
    QCOMPARE(module->reg(0x001E), quint16(1));
    QCOMPARE(module->reg(0x001F), quint16(5));
    QCOMPARE(module->reg(0x0023), quint16(0));
    // The factory line runs at 9600, so the master is moved there before talking again.
    QVERIFY(master.configure(9600));
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
}

void TestVirtualModule::universalStation_data()
{
    QTest::addColumn<bool>("strict");
    QTest::newRow("universal address answers") << false;
    QTest::newRow("strict broadcast stays silent") << true;
}

void TestVirtualModule::universalStation()
{
    QFETCH(bool, strict);
    SimOptions o;
    o.station = 42;
    o.strictBroadcast = strict;
    QVERIFY(startModule(o));

    // A read of the station register sent to address 0.
    const QByteArray read = hexBytes("00 03 00 1E 00 01");
    const QByteArray write = write06(0, 0x0604, 777);
    if (strict) {
        QVERIFY(staysSilent(read));
        QVERIFY(staysSilent(write));
    } else {
        // The reply names the module's own station, which is how an unknown address is found.
        QCOMPARE(master.exchange(read, 7), withCRC(hexBytes("2A 03 02 00 2A")));
        QCOMPARE(master.exchange(write, 8), withCRC(write06(42, 0x0604, 777)));
    }
    // The write to address 0 is carried out in both modes; strict broadcast only holds back the
    // reply.
    QCOMPARE(module->reg(0x0604), quint16(777));
}

void TestVirtualModule::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("firstReply");
    QTest::addColumn<bool>("writeCarriedOut");

    QByteArray badCrc = withCRC(write06(1, 0x0604, 555));
    // Byte 7 is the last CRC byte of the 8-byte echo. All its bits are flipped.
    badCrc[7] = char(badCrc.at(7) ^ 0xFF);
    QTest::newRow("drop") << "drop" << QByteArray() << true;
    QTest::newRow("corrupt CRC") << "crc" << badCrc << true;
    // The exception takes the place of the write, so the register keeps its 1000.
    QTest::newRow("exception 06 instead of the write") << "exception" << exceptionReply(1, 0x06, 6) << false;
    QTest::newRow("answer from station 3") << "station" << withCRC(write06(3, 0x0604, 555)) << true;
    // The noise bytes come first, in the same stream, followed by the intact echo.
    QTest::newRow("noise before the reply") << "noise" << hexBytes("FF 00 55") + withCRC(write06(1, 0x0604, 555)) << true;
}

void TestVirtualModule::faults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, firstReply);
    QFETCH(bool, writeCarriedOut);
    QVERIFY(startModule());
    // Each fault is armed for one reply only, by the count of 1.
    if (fault == "drop")
        module->dropReplies(1);
    else if (fault == "crc")
        module->corruptCrc(1);
    else if (fault == "exception")
        module->answerWithException(6, 1);
    else if (fault == "station")
        module->answerFromStation(3, 1);
    else if (fault == "noise")
        module->sendNoise(hexBytes("FF 00 55"), 1);

    const QByteArray write = write06(1, 0x0604, 555);
    if (firstReply.isEmpty())
        QVERIFY(staysSilent(write));
    else
        QCOMPARE(GetHEXString(master.exchange(write, firstReply.size())), GetHEXString(firstReply));
    // The register check shows which faults still carry out the write: only the exception row
    // leaves the default 1000.
    QCOMPARE(module->reg(0x0604), quint16(writeCarriedOut ? 555 : 1000));
    // The fault was for one reply only.
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);

    // n < 0 keeps the fault on until it is cleared.
    if (fault == "drop") {
        // A negative count keeps replies dropped until a count of 0 turns the fault off.
        module->dropReplies(-1);
        QVERIFY(staysSilent(kReadIdentity));
        QVERIFY(staysSilent(kReadIdentity));
        module->dropReplies(0);
        QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
    }
}

void TestVirtualModule::fallsSilentAfterNRequests()
{
    QVERIFY(startModule());
    // The module answers two more requests addressed to it and then falls silent.
    module->goSilentAfter(2);
    // Requests for another station are none of its business and do not count.
    QVERIFY(staysSilent(write06(5, 0x0604, 111)));
    QCOMPARE(master.exchange(write06(1, 0x0604, 111), 8), withCRC(write06(1, 0x0604, 111)));
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
    // Silent now, and the write is not carried out: the module is as good as gone.
    QVERIFY(staysSilent(write06(1, 0x0605, 222)));
    QVERIFY(staysSilent(kReadIdentity));
    // While silent, the write to 0x0605 does not happen, so the register stays at its default
    // 1000.
    QCOMPARE(module->reg(0x0605), quint16(1000));
    // -1 lifts the silence, and the next read is answered again.
    module->goSilentAfter(-1);
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
}

void TestVirtualModule::splitAndDelayedReplies()
{
    QVERIFY(startModule());
    // Only lower bounds: a loaded machine can stretch the gaps, never shrink them.
    module->splitReplies(3, 150);
    QElapsedTimer timer;
    master.readAvailable();
    master.send(kReadIdentity);
    QByteArray first = master.read(1);
    // The timer starts after the first piece has arrived. Two 150 ms gaps remain, so at least 300
    // ms should pass; the bound of 250 leaves room.
    timer.start();
    QVERIFY(!first.isEmpty());
    const QByteArray whole = first + master.read(kIdentityReply.size() - first.size());
    QCOMPARE(whole, kIdentityReply);
    QVERIFY2(timer.elapsed() >= 250, qPrintable(QString::number(timer.elapsed())));

    // One piece with no gap, so only the delay below is measured.
    module->splitReplies(1, 0);
    module->delayReplies(400);
    master.send(kReadIdentity);
    timer.start();
    QCOMPARE(master.read(kIdentityReply.size()), kIdentityReply);
    // The delay is 400 ms, and the bound of 380 leaves a little room for the timer's start.
    QVERIFY2(timer.elapsed() >= 380, qPrintable(QString::number(timer.elapsed())));
}

void TestVirtualModule::repliesArePacedAtTheBaudRate()
{
    SimOptions o;
    o.baudCode = 2; // 1200 baud: the 25-byte reply alone takes 208 ms on the wire
    QVERIFY(startModule(o));
    QElapsedTimer timer;
    timer.start();
    // Ten registers come back as 3 header bytes, 20 data bytes and 2 CRC bytes: 25 bytes. At 10
    // bits per character and 1200 baud that is 250 × 1000 / 1200 ≈ 208 ms.
    master.send(read03(1, 0x0028, 10));
    const QByteArray reply = master.read(25);
    QCOMPARE(reply.size(), 25);
    // A full 25-byte frame with a valid CRC shows the reply was not cut short by the pacing.
    QVERIFY(CheckCRC(reply, 25));
    QVERIFY2(timer.elapsed() >= 200, qPrintable(QString::number(timer.elapsed())));
}

void TestVirtualModule::aLateWriterDelaysButNeverCuts_data()
{
    QTest::addColumn<int>("bursts");
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<quint64>("writes");

    // The writes column is the number of writes the module makes for the reply. The noise joins
    // the first burst instead of taking a write of its own.
    QTest::newRow("whole reply in one write") << 1 << QByteArray() << quint64(1);
    QTest::newRow("noise runs into the reply, one write") << 1 << hexBytes("FF 00 55") << quint64(1);
    QTest::newRow("three bursts keep their gaps") << 3 << QByteArray() << quint64(3);
    QTest::newRow("noise with the first of two bursts") << 2 << hexBytes("FF 00 55") << quint64(2);
}

void TestVirtualModule::aLateWriterDelaysButNeverCuts()
{
    QFETCH(int, bursts);
    QFETCH(QByteArray, noise);
    QFETCH(quint64, writes);

    // Every wake-up of the writer comes 15 ms late, more than the master's 1.5 characters of silence
    // (20 ms floor aside): each burst still goes out whole, in one write.
    SimOptions o;
    // Delays every write by 15 ms, so the module's writer always runs late.
    o.beforeWrite = [] { QThread::msleep(15); };
    QVERIFY(startModule(o));
    constexpr int kGapMs = 40;
    module->splitReplies(bursts, kGapMs);
    if (!noise.isEmpty())
        module->sendNoise(noise, 1);

    // Writes are counted from here, so the count covers only this exchange.
    const quint64 writesBefore = module->stats().writes;
    QElapsedTimer timer;
    timer.start();
    // The noise goes out in front of the reply, in the same stream.
    const QByteArray expected = noise + kIdentityReply;
    QCOMPARE(GetHEXString(master.exchange(kReadIdentity, expected.size())), GetHEXString(expected));
    // The write count is only final once the frame is handled, which can be a moment after the
    // bytes have arrived.
    QTRY_COMPARE(module->stats().framesHandled, quint64(1));
    QCOMPARE(module->stats().writes - writesBefore, writes);
    // The intended gaps stay: a lower bound, which load can only stretch.
    QVERIFY2(timer.elapsed() >= (bursts - 1) * kGapMs, qPrintable(QString::number(timer.elapsed())));
}

void TestVirtualModule::nobodyOnThePortCostsNoWakeUps()
{
    // Default options. The rest of the test opens the pty at devicePath, so the defaults include
    // one.
    module = std::make_unique<VirtualModule>();
    QVERIFY(module->start());
    // Gives the thread 100 ms to settle, then checks that wakeUps does not move over the next 500
    // ms.
    auto staysAsleep = [this] {
        QTest::qWait(100); // the thread finds the port empty and settles
        const quint64 before = module->stats().wakeUps;
        QTest::qWait(500);
        return module->stats().wakeUps == before;
    };
    QVERIFY(staysAsleep());

    // Somebody opening the port wakes it; once they have gone it sleeps again.
    QVERIFY(master.open(module->devicePath()));
    // Opening the port and exchanging once shows the thread woke up and served the request.
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
    QVERIFY(staysAsleep()); // a master that is there but quiet costs nothing either
    master.close();
    // After the master closes, the thread must settle again without wake-ups.
    QVERIFY(staysAsleep());
    QVERIFY(master.open(module->devicePath()));
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
}

void TestVirtualModule::liveValues()
{
    QVERIFY(startModule());
    // Every channel shows a real reading at start, not the error marker.
    for (int P = 0; P < kChannelCount; ++P)
        QVERIFY2(qint16(module->reg(0x0028 + P)) != kErrorMarker, qPrintable(QString("CH%1").arg(P + 1)));

    // Channel index 2 is CH3, since the channels count from 0.
    module->setSensorOpen(2, true);
    // A rate of 0 turns the channel off, and an off channel shows the error marker like an open
    // sensor.
    module->setReg(0x0258 + 5, 0); // CH6 off
    QCOMPARE(qint16(module->reg(0x0028 + 2)), kErrorMarker);
    QCOMPARE(qint16(module->reg(0x0028 + 5)), kErrorMarker);
    // The open sensor's resistance register reads 0xFFFF.
    QCOMPARE(module->reg(0x0668 + 2), quint16(0xFFFF));
    module->setSensorOpen(2, false);
    QVERIFY(qint16(module->reg(0x0028 + 2)) != kErrorMarker);

    // PT100 on CH1: a room temperature and the matching resistance.
    const double t = qint16(module->reg(0x0028)) / 10.0;
    QVERIFY2(t > 10 && t < 40, qPrintable(QString::number(t)));
    const int ohms = module->reg(0x0668);
    // Linear PT100 check: at 25.0 °C, 100 × (1 + 0.00385 × 25) = 109.6 Ω, and the whole-ohm
    // register must lie within 1 of that.
    QVERIFY2(std::abs(ohms - 100.0 * (1 + 0.00385 * t)) <= 1.0, qPrintable(QString::number(ohms)));
    // The device's own temperature, in signed tenths.
    const double device = qint16(module->reg(0x0020)) / 10.0;
    QVERIFY(device > 10 && device < 50);

    // Values drift with time; the offset moves the reading.
    const quint16 now = module->reg(0x0028 + 3);
    // Seven seconds of uptime make CH4's value drift.
    module->advanceUptime(7000);
    QVERIFY(module->reg(0x0028 + 3) != now);
    const quint16 before = module->reg(0x0028);
    // An offset of -50 tenths (-5.0 °C) lowers CH1's reading by 50, within 2 for any drift.
    module->setReg(0x02F8, quint16(-50));
    QVERIFY(std::abs(qint16(module->reg(0x0028)) - (qint16(before) - 50)) <= 2);

    // A pinned live value holds until released.
    module->setReg(0x0029, 0xF801);
    QCOMPARE(master.exchange(read03(1, 0x0029, 1), 7), withCRC(hexBytes("01 03 02 F8 01")));
    // Once unpinned, the register shows simulated values again.
    module->unpin(0x0029);
    QVERIFY(module->reg(0x0029) != 0xF801);

    QCOMPARE(module->reg(0x0021), quint16(12345));
    SimOptions o;
    // A module that is never started still reports the identity it was given.
    o.identity = 3000;
    VirtualModule other(o);
    QCOMPARE(other.reg(0x0021), quint16(3000));
}

void TestVirtualModule::rawReadingInvertsTheDecoderScaling_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("loMv");
    QTest::addColumn<double>("hiMv");
    QTest::newRow("+-150mV, signed hundredths") << int(ItMv150) << -150.0 << 150.0;
    QTest::newRow("+500mV, unsigned hundredths") << int(ItMv500) << 0.0 << 500.0;
    QTest::newRow("+1V, tenths") << int(ItV1) << 0.0 << 1000.0;
    QTest::newRow("+2V(0~20mA), tenths") << int(ItV2) << 0.0 << 2000.0;
    QTest::newRow("4~20mA, x0.08+400") << int(ItMa4to20) << 400.0 << 2000.0;
}

void TestVirtualModule::rawReadingInvertsTheDecoderScaling()
{
    QFETCH(int, position);
    QFETCH(double, loMv);
    QFETCH(double, hiMv);
    // Registers are computed without start, so no line or thread is needed.
    VirtualModule sim; // no line needed: registers only
    quint8 code = 0;
    // Turns the table position into the input type code that the register holds.
    ListIndex_to_type(quint8(position), code);
    // CH5 (index 4) gets the input type under test.
    sim.setReg(0x00DC + 4, code);
    // Upper limit 1000 and lower limit 0, so the signal's range maps onto 0..1000 tenths.
    sim.setReg(0x003C + 4, 1000); // the range maps onto 0..100.0
    sim.setReg(0x0050 + 4, 0);

    const quint16 raw = sim.reg(0x0190 + 4);
    double mv = 0;
    // Decodes the raw register as each type scales it. For example, a raw 7500 under ±150 mV is
    // 75.00, and a raw 2000 under 4~20 mA gives 2000 × 16 / 20 / 10 + 400 = 560.
    switch (position) {
    case ItMv150: mv = qint16(raw) / 100.0; break;
    case ItMv500: mv = raw / 100.0; break;
    case ItV1:
    case ItV2: mv = raw / 10.0; break;
    default: mv = raw * 16 / 20.0 / 10.0 + 400; break;
    }
    QVERIFY2(mv > loMv && mv < hiMv, qPrintable(QString::number(mv)));
    // The channel's reading is the same signal through the conversion limits.
    const double expectedTenths = 1000.0 * (mv - loMv) / (hiMv - loMv);
    // Three tenths of slack allow for rounding in the raw and scaled values.
    QVERIFY2(std::abs(qint16(sim.reg(0x0028 + 4)) - expectedTenths) <= 3,
             qPrintable(QString("%1 vs %2").arg(qint16(sim.reg(0x0028 + 4))).arg(expectedTenths)));
}

void TestVirtualModule::symlinkIsMadeAndRemoved()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("trm0");
    SimOptions o;
    o.linkPath = link;
    {
        VirtualModule sim(o);
        QVERIFY(sim.start());
        // The link points at the module's pty device path.
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.devicePath());
        PtyEnd m;
        QVERIFY(m.open(link));
        QCOMPARE(m.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
    }
    // Destroying the module removes the link it made.
    QVERIFY(!QFileInfo(link).isSymLink());

    // An ordinary file now sits where the link would go.
    QFile plain(link);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    VirtualModule refused(o);
    QString error;
    // start refuses rather than replacing the file, gives an error text, and leaves the file in
    // place.
    QVERIFY(!refused.start(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(link).isFile());
}

void TestVirtualModule::modbusTcpExchanges_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: none comes
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("valueAfter"); // -1: not checked

    QTest::newRow("identity read under transaction 0x1234") << kTcpReadIdentity << kTcpIdentityReply << -1 << -1;
    // 0x10E1 is 4321. The write is echoed under its own transaction id.
    QTest::newRow("K write echoed under its transaction")
        << tcpBytes("0001 0000 0006 01 06 060D 10E1") << tcpBytes("0001 0000 0006 01 06 060D 10E1") << 0x060D << 4321;
    // Length 0x1B (27) is unit, function, two address bytes, two count bytes and the byte count
    // 0x14, followed by 20 data bytes.
    QTest::newRow("ten rates in one write")
        << tcpBytes("FFFF 0000 001B 01 10 0258 000A 14") + tcpBytes("000F").repeated(10)
        << tcpBytes("FFFF 0000 0006 01 10 0258 000A") << 0x0261 << 15;
    // The exception's length field is 3: unit, function 0x83 and the code.
    QTest::newRow("unmapped register: exception 02") << tcpBytes("0002 0000 0006 01 03 0000 0001")
                                                     << tcpBytes("0002 0000 0003 01 83 02") << -1 << -1;
    // A request to unit 0 is answered under unit 1, and the data word 0x0001 is the station
    // register.
    QTest::newRow("unit 0 answered under the module's own unit")
        << tcpBytes("0003 0000 0006 00 03 001E 0001") << tcpBytes("0003 0000 0005 01 03 02 0001") << -1 << -1;
    // Two frames in one segment are split at their length fields and answered in order, each under
    // its own transaction.
    QTest::newRow("two requests in one segment, answered in turn")
        << tcpBytes("0004 0000 0006 01 03 0021 0001 0005 0000 0006 01 03 001F 0001")
        << tcpBytes("0004 0000 0005 01 03 02 3039 0005 0000 0005 01 03 02 0005") << -1 << -1;
    // Unit 2 is not this module: no reply comes, and the register keeps 1000.
    QTest::newRow("unit 2 is another module: no reply") << tcpBytes("0006 0000 0006 02 06 060D 10E1") << QByteArray()
                                                        << 0x060D << 1000;
}

void TestVirtualModule::modbusTcpExchanges()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, reg);
    QFETCH(int, valueAfter);
    QVERIFY(startModuleOn(onLoopback()));
    TcpClient client;
    QVERIFY(client.connectTo(module->tcpUrl()));
    QVERIFY(client.write(request));
    if (reply.isEmpty()) {
        // Waits until the frame is handled, then gives any reply 200 ms to turn up.
        QTRY_COMPARE(module->stats().framesHandled, quint64(1));
        QCOMPARE(client.read(1, 200), QByteArray());
    } else {
        QCOMPARE(client.read(int(reply.size())).toHex(' '), reply.toHex(' '));
    }
    if (reg >= 0)
        QCOMPARE(int(module->reg(reg)), valueAfter);
}

void TestVirtualModule::faultsOverModbusTcp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("firstReply"); // empty: none

    QTest::newRow("dropped") << "drop" << QByteArray();
    // A gateway does not pass on a frame with a spoiled CRC; it answers exception 0B instead.
    QTest::newRow("spoiled CRC: the gateway answers 0B") << "crc" << tcpBytes("1234 0000 0003 01 83 0B");
    // The second station in alsoStations answers together with the first, and the gateway reports
    // 0B under unit 0.
    QTest::newRow("colliding replies: the gateway answers 0B") << "collision" << tcpBytes("1234 0000 0003 00 83 0B");
    QTest::newRow("exception 06") << "exception" << tcpBytes("1234 0000 0003 01 83 06");
    QTest::newRow("answer from unit 3") << "station" << tcpBytes("1234 0000 0005 03 03 02 3039");
    // The noise arrives in front of the reply on the TCP stream.
    QTest::newRow("noise runs into the reply") << "noise" << tcpBytes("FF 00 55") + kTcpIdentityReply;
    // The split stays in force, but the client still sees the reply whole.
    QTest::newRow("split in three, whole in the end") << "split" << kTcpIdentityReply;
}

void TestVirtualModule::faultsOverModbusTcp()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, firstReply);
    SimOptions o = onLoopback();
    if (fault == "collision")
        o.alsoStations = {2};
    QVERIFY(startModuleOn(o));
    if (fault == "drop")
        module->dropReplies(1);
    else if (fault == "crc")
        module->corruptCrc(1);
    else if (fault == "exception")
        module->answerWithException(6, 1);
    else if (fault == "station")
        module->answerFromStation(3, 1);
    else if (fault == "noise")
        module->sendNoise(tcpBytes("FF 00 55"), 1);
    else if (fault == "split")
        module->splitReplies(3, 20);

    TcpClient client;
    QVERIFY(client.connectTo(module->tcpUrl()));
    // Station 0 reaches both modules of a collision.
    QByteArray request = kTcpReadIdentity;
    // Byte 6 is the unit id, after transaction, protocol and length; setting it to 0 reaches both
    // modules.
    if (fault == "collision")
        request[6] = 0;
    QVERIFY(client.write(request));
    if (firstReply.isEmpty()) {
        QTRY_COMPARE(module->stats().framesHandled, quint64(1));
        QCOMPARE(client.read(1, 200), QByteArray());
    } else {
        QCOMPARE(client.read(int(firstReply.size())).toHex(' '), firstReply.toHex(' '));
    }
    // The fault was for one reply (a split stays, but arrives whole).
    QCOMPARE(client.exchange(kTcpReadIdentity, int(kTcpIdentityReply.size())).toHex(' '), kTcpIdentityReply.toHex(' '));
}

void TestVirtualModule::oneClientAtATime_data()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::newRow("Modbus TCP") << true;
    QTest::newRow("RTU over TCP") << false;
}

void TestVirtualModule::oneClientAtATime()
{
    QFETCH(bool, modbusTcp);
    QVERIFY(startModuleOn(onLoopback()));
    // The same test runs on either listener.
    const QString url = modbusTcp ? module->tcpUrl() : module->rtuTcpUrl();
    const QByteArray request = modbusTcp ? kTcpReadIdentity : withCRC(kReadIdentity);
    const QByteArray reply = modbusTcp ? kTcpIdentityReply : kIdentityReply;

    TcpClient first;
    QVERIFY(first.connectTo(url));
    QCOMPARE(first.exchange(request, int(reply.size())), reply);
    TcpClient second;
    // The system accepts the second connection, but the module closes it at once while the first
    // is being served.
    QVERIFY(second.connectTo(url)); // the system takes the connection; the module closes it
    QVERIFY(second.closedByPeer());
    // The first client keeps its connection and is still answered.
    QCOMPARE(first.exchange(request, int(reply.size())), reply);

    // Once the first has gone, the next is served, even when it comes at once (as a master that
    // reconnects after a time-out does).
    first.close();
    // The third connection follows the first client's close at once and must be served.
    TcpClient third;
    QVERIFY(third.connectTo(url));
    QCOMPARE(third.exchange(request, int(reply.size())), reply);
}

void TestVirtualModule::badHeaderClosesTheConnection()
{
    QVERIFY(startModuleOn(onLoopback()));
    TcpClient client;
    QVERIFY(client.connectTo(module->tcpUrl()));
    // A protocol id of 1 instead of 0 makes the module drop the connection.
    QVERIFY(client.write(tcpBytes("0001 0001 0006 01 03 0021 0001"))); // protocol id 1
    QVERIFY(client.closedByPeer());
    // The bad header never counts as a received frame.
    QCOMPARE(module->stats().framesReceived, quint64(0));
    // The listener still takes a new connection after the bad one.
    QVERIFY(client.connectTo(module->tcpUrl()));
    QCOMPARE(client.exchange(kTcpReadIdentity, int(kTcpIdentityReply.size())), kTcpIdentityReply);
}

void TestVirtualModule::rtuOverTcpPassesFramesUnchanged()
{
    QVERIFY(startModuleOn(onLoopback()));
    TcpClient client;
    QVERIFY(client.connectTo(module->rtuTcpUrl()));
    QCOMPARE(client.exchange(withCRC(kReadIdentity), int(kIdentityReply.size())), kIdentityReply);
    // Faults reach the master as they are: a spoiled CRC stays spoiled.
    module->corruptCrc(1);
    const QByteArray spoiled = client.exchange(withCRC(kReadIdentity), int(kIdentityReply.size()));
    // Everything but the last byte matches: only the CRC was spoiled, and the bridge passed it on
    // unchanged.
    QCOMPARE(spoiled.chopped(1), kIdentityReply.chopped(1));
    QVERIFY(spoiled != kIdentityReply);
    // A request for another station goes unanswered, as on the line.
    QVERIFY(client.write(withCRC(hexBytes("02 03 00 21 00 01"))));
    // Three frames have been handled: the two identity reads and the request for station 2.
    QTRY_COMPARE(module->stats().framesHandled, quint64(3));
    // The client gives the reply 200 ms, and none must come.
    QCOMPARE(client.read(1, 200), QByteArray());
}

void TestVirtualModule::adapterEnds_data()
{
    QTest::addColumn<QString>("line"); // pty, rtu+tcp or tcp
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("noiseBytes"); // run into the reply, to make it long
    QTest::addColumn<QList<int>>("writes"); // the sizes the module hands over, in order

    // The identity read is 8 bytes, its reply 7.
    QTest::newRow("pty, echo: the request back, then the reply") << "pty" << true << 0 << 0 << QList<int>{8, 7};
    // With 16 ms of latency the echo and the reply go out in one write of 15 bytes.
    QTest::newRow("pty, echo, latency 16: both in one piece") << "pty" << true << 16 << 0 << QList<int>{15};
    QTest::newRow("pty, latency 16: the reply whole") << "pty" << false << 16 << 0 << QList<int>{7};
    // 60 bytes of noise plus the 7-byte reply make 67, handed over as 62 and then 5.
    QTest::newRow("pty, latency 16, 67 bytes: a packet of 62, then the rest")
        << "pty" << false << 16 << 60 << QList<int>{62, 5};
    // Echo 8, noise 60 and reply 7 make 75, handed over as 62 and then 13.
    QTest::newRow("pty, echo, latency 16, 75 bytes: a packet of 62, then the rest")
        << "pty" << true << 16 << 60 << QList<int>{62, 13};
    QTest::newRow("RTU over TCP, echo, latency 16: both in one piece") << "rtu+tcp" << true << 16 << 0 << QList<int>{15};
    QTest::newRow("RTU over TCP, echo: the request back, then the reply") << "rtu+tcp" << true << 0 << 0 << QList<int>{8, 7};
    // Modbus TCP ignores echo: the 11-byte reply is a 6-byte header and a 5-byte PDU, in one
    // write.
    QTest::newRow("Modbus TCP: a gateway's line is its own, no echo") << "tcp" << true << 16 << 0 << QList<int>{11};
}

void TestVirtualModule::adapterEnds()
{
    QFETCH(QString, line);
    QFETCH(bool, echo);
    QFETCH(int, latencyMs);
    QFETCH(int, noiseBytes);
    QFETCH(QList<int>, writes);

    // Only the pty line gets a pty; the TCP lines use the loopback listeners.
    SimOptions o = onLoopback(line == "pty");
    o.echo = echo;
    o.adapterLatencyMs = latencyMs;
    QVERIFY(startModuleOn(o));
    const QByteArray noise(noiseBytes, '\x55');
    if (noiseBytes > 0)
        module->sendNoise(noise, 1);

    const bool tcp = line == "tcp";
    const QByteArray request = tcp ? kTcpReadIdentity : withCRC(kReadIdentity);
    // The expected stream: the echoed request (never on Modbus TCP), the noise, then the reply.
    const QByteArray expected = (echo && !tcp ? request : QByteArray()) + noise + (tcp ? kTcpIdentityReply : kIdentityReply);
    const quint64 writesBefore = module->stats().writes;
    QList<QByteArray> pieces;
    if (line == "pty") {
        QVERIFY(master.write(request));
        QByteArray got;
        // The pty hands a write over whole, so every read holds one or more of the module's writes.
        for (QDeadlineTimer deadline(5000); got.size() < expected.size() && !deadline.hasExpired();) {
            // Waits up to 100 ms for one byte, then takes whatever else is already there, so each
            // read gathers whole writes.
            const QByteArray piece = master.read(1, 100) + master.readAvailable();
            if (!piece.isEmpty()) {
                pieces << piece;
                got += piece;
            }
        }
    } else {
        TcpClient client;
        QVERIFY(client.connectTo(line == "tcp" ? module->tcpUrl() : module->rtuTcpUrl()));
        QVERIFY(client.write(request));
        pieces = client.pieces(int(expected.size()));
    }
    QByteArray got;
    for (const QByteArray& piece : pieces)
        got += piece;
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    // Waits until the module has finished the frame, so the write count is final.
    QVERIFY(idle());
    // Each hand-over to the line is one write, so the count must match the writes column.
    QCOMPARE(module->stats().writes - writesBefore, quint64(writes.size()));
    // Nothing reaches the master before the first hand-over is complete; a slow reader may find more at once.
    QVERIFY2(pieces.first().size() >= writes.first(), qPrintable(QString::number(pieces.first().size())));
}

void TestVirtualModule::everyLineReachesTheSameModule()
{
    QVERIFY(startModuleOn(onLoopback(true)));
    TcpClient tcp, rtu;
    QVERIFY(tcp.connectTo(module->tcpUrl()));
    QVERIFY(rtu.connectTo(module->rtuTcpUrl()));
    // 0x0457 is 1111, written to 0x0604 over Modbus TCP.
    const QByteArray writeK = tcpBytes("0001 0000 0006 01 06 0604 0457"); // 1111
    QCOMPARE(tcp.exchange(writeK, int(writeK.size())), writeK);
    // 2222 is written to 0x0605 over RTU over TCP.
    QCOMPARE(rtu.exchange(withCRC(write06(1, 0x0605, 2222)), 8), withCRC(write06(1, 0x0605, 2222)));
    // 0x0457 and 0x08AE (1111 and 2222) read back over the pty show all three lines reach one
    // register store.
    QCOMPARE(master.exchange(read03(1, 0x0604, 2), 9), withCRC(hexBytes("01 03 04 04 57 08 AE")));
    // A fault set once applies to the next reply, whichever line it goes out on.
    module->answerWithException(4, 1);
    // Exception 04 arrives on TCP as 9 bytes: the 6-byte header, unit, 0x83 and the code.
    QCOMPARE(tcp.exchange(kTcpReadIdentity, 9), tcpBytes("1234 0000 0003 01 83 04"));
    // The fault was spent on the TCP reply, so the pty gets a normal answer.
    QCOMPARE(master.exchange(kReadIdentity, kIdentityReply.size()), kIdentityReply);
}

void TestVirtualModule::listensOnIpv6Loopback()
{
    SimOptions o;
    o.pty = false;
    // An IPv6 address goes in brackets before its port.
    o.tcpListen = QStringLiteral("[::1]:0");
    QVERIFY(startModuleOn(o));
    QVERIFY2(module->tcpUrl().startsWith("tcp://[::1]:"), qPrintable(module->tcpUrl()));
    TcpClient client;
    QVERIFY(client.connectTo(module->tcpUrl()));
    QCOMPARE(client.exchange(kTcpReadIdentity, int(kTcpIdentityReply.size())), kTcpIdentityReply);
}

void TestVirtualModule::refusesWhereItCannotListen_data()
{
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<bool>("pty");
    QTest::addColumn<QString>("named"); // in the error text
    // Each row gives a listen address that start must refuse, and the text its error must contain.
    QTest::newRow("no port") << "127.0.0.1" << true << "127.0.0.1";
    QTest::newRow("IPv6 without brackets") << "::1:0" << true << "::1:0";
    QTest::newRow("port beyond 65535") << "127.0.0.1:65536" << true << "65536";
    // Holds a placeholder; the test puts the holder module's real address in its place.
    QTest::newRow("a port in use") << "in use" << true << "127.0.0.1:";
    QTest::newRow("nowhere to serve") << "" << false << "nowhere";
}

void TestVirtualModule::refusesWhereItCannotListen()
{
    QFETCH(QString, tcp);
    QFETCH(bool, pty);
    QFETCH(QString, named);
    // Only started for the in-use row, where it occupies the port first.
    VirtualModule holder(onLoopback());
    if (tcp == "in use") {
        QVERIFY(holder.start());
        // The URL's authority is host and port, which is the form that tcpListen takes.
        tcp = QUrl(holder.tcpUrl()).authority();
    }
    SimOptions o;
    o.pty = pty;
    o.tcpListen = tcp;
    VirtualModule refused(o);
    QString error;
    QVERIFY(!refused.start(&error));
    QVERIFY2(error.contains(named), qPrintable(error));
    // A refused start leaves the module not running.
    QVERIFY(!refused.isRunning());
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestVirtualModule)
#include "tst_virtualmodule.moc"
