// SPDX-License-Identifier: GPL-3.0-or-later
// Requests built from their fields, and the verdict on every kind of block that can come back.

#include "framecodec.h"
#include "modbusrtu.h"

#include <QRegularExpression>
#include <QTest>

using namespace trm;

// Checks the pure frame logic of the Modbus RTU code without a port. A request built from its
// fields must give the exact frame and reply size, and the same fields must come back from its
// payload. judgeReply must give the right kind for each received block, along with the mismatched
// field or the exception code. Error texts are checked in both languages. Declaring the two enums
// as metatypes lets them serve as data-table columns.
Q_DECLARE_METATYPE(trm::ReplyKind)
Q_DECLARE_METATYPE(trm::MismatchField)

namespace {

// Turns a hex literal into bytes so the frames below read as they appear on the line.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Station 1, function 03, one register at 0x0028; its full frame, CRC included, is the first row
// below.
ModbusRequest readCh1()
{
    return ModbusRequest::readHolding(1, 0x0028, 1);
}

} // namespace

class tst_ModbusRtu : public QObject {
    Q_OBJECT

private slots:
    void requestFrames_data();
    void requestFrames();
    void verdicts_data();
    void verdicts();
    void answerRegisters();
    void exceptionTexts_data();
    void exceptionTexts();
    void everyErrorHasItsSentence();
};

void tst_ModbusRtu::requestFrames_data()
{
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("expectedReplySize");

    // A read reply is 5 bytes plus 2 per register: 7 for one register, 5+20=25 for ten. A write's
    // reply is 8 bytes: a single write echoes its request, and a multiple write echoes its address
    // and count. 0x2710 is 10000.
    QTest::newRow("read CH1") << readCh1() << hex("0103002800010402") << 7;
    QTest::newRow("read ten") << ModbusRequest::readHolding(1, 0x0028, 10) << withCRC(hex("01030028000A")) << 25;
    QTest::newRow("write single") << ModbusRequest::writeSingle(1, 0x0604, 10000) << withCRC(hex("010606042710")) << 8;
    // 0x0258 is the start register, 0x000A the count of ten, and 0x14 the 20 data bytes that
    // follow.
    QTest::newRow("write ten")
        << ModbusRequest::writeMultiple(1, 0x0258, QList<quint16>(10, 9))
        << withCRC(hex("01100258000A14") + hex("0009").repeated(10)) << 8;
    QTest::newRow("described from a payload") << ModbusRequest::fromPayload(hex("010300280001"))
                                              << hex("0103002800010402") << 7;
    // The row expects a reply size of 0 for a function the code does not describe, while the frame
    // still gets its CRC.
    QTest::newRow("unknown function expects only the exception form")
        << ModbusRequest::fromPayload(hex("010400280001")) << withCRC(hex("010400280001")) << 0;
}

void tst_ModbusRtu::requestFrames()
{
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, frame);
    QFETCH(int, expectedReplySize);
    QCOMPARE(request.frame, frame);
    QCOMPARE(request.expectedReplySize(), expectedReplySize);
    // chopped(2) drops the CRC. The rebuilt request must recover station, function, register and
    // count from the payload alone.
    const ModbusRequest again = ModbusRequest::fromPayload(frame.chopped(2));
    QCOMPARE(again.station, request.station);
    QCOMPARE(again.function, request.function);
    QCOMPARE(again.firstRegister, request.firstRegister);
    QCOMPARE(again.count, request.count);
}

void tst_ModbusRtu::verdicts_data()
{
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<MismatchField>("field");
    QTest::addColumn<int>("exceptionCode");

    const ModbusRequest ch1 = readCh1();
    const ModbusRequest ten = ModbusRequest::readHolding(1, 0x0028, 10);
    const ModbusRequest write = ModbusRequest::writeSingle(1, 0x0604, 10000);
    const ModbusRequest writeAll = ModbusRequest::writeMultiple(1, 0x0604, QList<quint16>(10, 1000));
    const ModbusRequest anyStation = ModbusRequest::readHolding(0, 0x0028, 1);
    using K = ReplyKind;
    using F = MismatchField;
    // Defaults the field to None and the exception code to 0, which is what every non-Mismatch,
    // non-Exception row expects.
    auto row = [](const char* name, const ModbusRequest& r, const QByteArray& got, K kind, F field = F::None,
                  int code = 0) { QTest::newRow(name) << r << got << kind << field << code; };

    // 0x00FA is 250; 3807 is the literal CRC of this block.
    row("answer", ch1, hex("01030200FA3807"), K::Answer);
    row("ten registers", ten, withCRC(hex("010314") + hex("00FA").repeated(10)), K::Answer);
    row("write echo", write, withCRC(hex("010606042710")), K::Answer);
    row("write-all answer", writeAll, withCRC(hex("01100604000A")), K::Answer);
    // A request to station 0 accepts an answer from any station; here station 7 answers.
    row("any station answers station 00", anyStation, withCRC(hex("0703020000")), K::Answer);
    row("nothing", ch1, QByteArray(), K::NoReply);
    row("one byte", ch1, hex("01"), K::TooShort);
    // Four bytes are fewer than even the 5-byte exception form, so the block is TooShort whatever
    // its CRC.
    row("four bytes with a valid CRC", ch1, withCRC(hex("0103")), K::TooShort);
    row("last byte changed", ch1, hex("01030200FA3808"), K::CrcError);
    // The CRC is checked over the whole block, so a leading stray byte or a second reply joined on
    // fails the CRC before any field is compared.
    row("stray byte before a reply", ch1, hex("0001030200FA3807"), K::CrcError);
    row("two replies in one block", ch1, hex("01030200FA3807") + hex("01030200FA3807"), K::CrcError);
    row("exception 02", ch1, withCRC(hex("018302")), K::Exception, F::None, 2);
    row("exception to a write-all", writeAll, withCRC(hex("019003")), K::Exception, F::None, 3);
    // 0x83 is function 03 with the exception bit set; the exception form has no room for the
    // trailing byte.
    row("exception form with a tail", ch1, withCRC(hex("01830200")), K::Mismatch, F::Length);
    row("another station", ch1, withCRC(hex("02030200FA")), K::Mismatch, F::Station);
    row("exception from another station", ch1, withCRC(hex("028302")), K::Mismatch, F::Station);
    // 0x86 is an exception to function 06, but the request was function 03.
    row("exception to another function", ch1, withCRC(hex("018602")), K::Mismatch, F::Function);
    row("write echo to a read", ch1, withCRC(hex("0106002800FA")), K::Mismatch, F::Function);
    // Byte count 02, where ten registers need 0x14.
    row("one register where ten were asked", ten, withCRC(hex("01030200FA")), K::Mismatch, F::ByteCount);
    row("byte count of another request", ch1, withCRC(hex("01030400FA")), K::Mismatch, F::ByteCount);
    // Byte count 2 with three data bytes: the count itself is right, but the block's length
    // disagrees with it.
    row("byte count disagrees with length", ch1, withCRC(hex("01030200FA00")), K::Mismatch, F::Length);
    row("write echo too short", write, withCRC(hex("0106060427")), K::Mismatch, F::Length);
    // Found by the fuzzer: a write's echo was not compared with what was written.
    row("write echo of another value", write, withCRC(hex("01060604270F")), K::Mismatch, F::Echo);
    row("write echo of another register", write, withCRC(hex("010606052710")), K::Mismatch, F::Echo);
    // The answer names 5 registers at 0x0604, but 10 were written.
    row("write-all answer with a smaller count", writeAll, withCRC(hex("011006040005")), K::Mismatch, F::Echo);
    row("write-all answer from another register", writeAll, withCRC(hex("01100258000A")), K::Mismatch, F::Echo);
    // The request's payload ends before any value, so no echo can match what was written.
    row("echo to a typed write too short to hold a value", ModbusRequest::fromPayload(hex("01060604")),
        withCRC(hex("010606040000")), K::Mismatch, F::Echo);
}

void tst_ModbusRtu::verdicts()
{
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, received);
    QFETCH(ReplyKind, kind);
    QFETCH(MismatchField, field);
    QFETCH(int, exceptionCode);

    const ModbusReply reply = judgeReply(request, received);
    QCOMPARE(reply.kind, kind);
    QCOMPARE(reply.mismatch, field);
    QCOMPARE(int(reply.exceptionCode), exceptionCode);
    QCOMPARE(reply.bytes, received);
    // Only an Answer has an empty error text; every failure has one, and no failure carries
    // registers.
    QCOMPARE(replyErrorText(reply).isEmpty(), kind == ReplyKind::Answer);
    if (kind != ReplyKind::Answer)
        QVERIFY(reply.registers().isEmpty());
}

void tst_ModbusRtu::answerRegisters()
{
    const ModbusRequest ten = ModbusRequest::readHolding(1, 0x0028, 10);
    QByteArray words;
    QList<quint16> expected;
    // The words include 0x7FFF, 0x8000, 0xFFFF and 0xFF00, so reading bytes as signed, or in the
    // wrong order, would change a value.
    for (quint16 v : {0x00FA, 0xF800, 0x7FFF, 0x8000, 0x0000, 0x0001, 0xFFFF, 0x1234, 0x00FF, 0xFF00}) {
        appendWord(words, v);
        expected << v;
    }
    QCOMPARE(judgeReply(ten, withCRC(hex("010314") + words)).registers(), expected);
    // A write echo carries no register values.
    const ModbusRequest write = ModbusRequest::writeSingle(1, 0x0604, 10000);
    // The write's own frame, judged as its echo, is an Answer but yields no registers.
    QVERIFY(judgeReply(write, write.frame).registers().isEmpty());
}

// Code 0x7F has no entry of its own, so the row expects the generic unknown text.
void tst_ModbusRtu::exceptionTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::newRow("01") << 1 << QStringLiteral("非法功能") << "ILLEGAL FUNCTION";
    QTest::newRow("02") << 2 << QStringLiteral("非法数据地址") << "ILLEGAL DATA ADDRESS";
    QTest::newRow("03") << 3 << QStringLiteral("非法数据值") << "ILLEGAL DATA VALUE";
    QTest::newRow("04") << 4 << QStringLiteral("从站设备故障") << "SERVER DEVICE FAILURE";
    QTest::newRow("06") << 6 << QStringLiteral("从站设备忙") << "SERVER DEVICE BUSY";
    QTest::newRow("0A") << 0x0A << QStringLiteral("不可用网关路径") << "GATEWAY PATH UNAVAILABLE";
    QTest::newRow("0B") << 0x0B << QStringLiteral("网关目标设备响应失败") << "GATEWAY TARGET DEVICE FAILED TO RESPOND";
    QTest::newRow("7F unknown") << 0x7F << QStringLiteral("未知异常") << "UNKNOWN EXCEPTION";
}

void tst_ModbusRtu::exceptionTexts()
{
    QFETCH(int, code);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    // With no language given, exceptionText returns the Chinese text.
    QCOMPARE(exceptionText(quint8(code)), chinese);
    QCOMPARE(exceptionText(quint8(code), Language::English), english);
}

void tst_ModbusRtu::everyErrorHasItsSentence()
{
    ModbusReply exception;
    exception.kind = ReplyKind::Exception;
    exception.exceptionCode = 2;
    // The Chinese sentence puts the code after the name, the English one before it; both show the
    // code as two digits.
    QCOMPARE(replyErrorText(exception), QStringLiteral("异常响应: 非法数据地址 (02)"));
    QCOMPARE(replyErrorText(exception, Language::English), QStringLiteral("exception 02 (ILLEGAL DATA ADDRESS)"));

    // Each kind, and each mismatched field, says something of its own in both languages: the window
    // shows the Chinese column, the command line the English one.
    QList<ModbusReply> failures;
    // Relies on Answer being first and BadHeader last among the ReplyKind values, with every kind
    // in between. Mismatch is left out here and added once per field below.
    for (int k = int(ReplyKind::Answer) + 1; k <= int(ReplyKind::BadHeader); ++k) {
        ModbusReply r;
        r.kind = ReplyKind(k);
        if (r.kind != ReplyKind::Mismatch)
            failures << r;
    }
    for (MismatchField field : {MismatchField::Station, MismatchField::Function, MismatchField::ByteCount,
                                MismatchField::Length, MismatchField::Echo}) {
        ModbusReply r;
        r.kind = ReplyKind::Mismatch;
        r.mismatch = field;
        failures << r;
    }
    // Matches one character in the CJK unified ideograph range: Chinese sentences must contain
    // one, English sentences none.
    static const QRegularExpression chineseCharacter(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (Language language : {Language::Chinese, Language::English}) {
        QStringList sentences;
        for (const ModbusReply& r : failures) {
            const QString text = replyErrorText(r, language);
            QVERIFY2(!text.isEmpty(), qPrintable(QString::number(int(r.kind))));
            QCOMPARE(text.contains(chineseCharacter), language == Language::Chinese);
            sentences << text;
        }
        // If no sentence was repeated, removing duplicates leaves one per failure.
        sentences.removeDuplicates();
        QCOMPARE(sentences.size(), failures.size());
    }
}

// No application object is created; these tests call only functions that need no event loop.
QTEST_APPLESS_MAIN(tst_ModbusRtu)
#include "tst_modbusrtu.moc"
