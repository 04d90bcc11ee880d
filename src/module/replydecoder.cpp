/*
 * Turns a reply that has already passed its CRC test into field updates for the window.
 * decodeReply first uses answersRequest to check that the reply comes from the station that was
 * asked, then logs an exception answer as a monitor line. Otherwise it looks up the row for the
 * request code, and fitsRequest must agree that the function and length match what sentRequestOf
 * recorded from the outgoing request. Only then does the row's DecodeKind pick which bytes become
 * text or a list position, and the row from readCommandFor names the controls they go to.
 */
#include "replydecoder.h"

#include "codetables.h"
#include "commands.h"
#include "numbertext.h"
#include "registermap.h"

namespace trm {

namespace {

// A function 06 echo and a function 10 answer are both this long, so fitsRequest checks writes by
// size alone.
constexpr int kWriteReplySize = 8;     // station, function, two words, CRC

quint16 word(const QByteArray& reply, int at)
{
    // Big-endian, as Modbus sends words: bytes 0x01 0x2C at `at` give 300. The caller must keep at
    // + 1 inside the reply.
    return quint16((quint8(reply[at]) << 8) | quint8(reply[at + 1]));
}

qint16 signedWord(const QByteArray& reply, int at)
{
    return qint16(word(reply, at));
}

QString temperatureText(qint16 tenths, const QLocale& locale)
{
    // The marker is tested before any formatting, so a sensor error never shows as a number.
    return tenths == kErrorMarker ? kErrorMarkerText : fixedText(tenths, 1, locale);
}

int listSize(CodeTable table)
{
    // These list lengths bound the positions a ListPosition reply may select; None gives 0, so no
    // position passes.
    switch (table) {
    case CodeTable::BaudRate: return int(baudRates().size());
    case CodeTable::StopBits: return int(stopBitItems().size());
    case CodeTable::Parity: return int(parityItems().size());
    case CodeTable::ChannelRate: return kChannelRateCount;
    case CodeTable::InputType: return kInputTypeCount;
    case CodeTable::None: break;
    }
    return 0;
}

// The raw reading's scale follows the input type shown; nullopt leaves the field as it is.
std::optional<QString> rawReadingText(quint16 raw, int inputTypePosition, const QLocale& locale)
{
    switch (inputTypePosition) {
    // ItMv150 reads the word as two's complement and ItMv500 as unsigned, so 0xFFFF counts as -1
    // or as 65535 hundredths. Any other position, including -1 for none, falls to nullopt.
    case ItMv150: return fixedText(qint16(raw), 2, locale);
    case ItMv500: return fixedText(raw, 2, locale);
    case ItV1:
    case ItV2: return fixedText(raw, 1, locale);
    case ItMa4to20: {
        // raw x 0.08 + 400 in hundredths; raw x 8 is even, so the tenth is never a tie.
        const qint64 hundredths = qint64(raw) * 8 + 40000;
        // Example: raw 3 gives 40024 hundredths, and (40024 + 5) / 10 = 4002 tenths, shown as
        // 400.2.
        return fixedText((hundredths + 5) / 10, 1, locale);
    }
    default: return std::nullopt;
    }
}

bool answersRequest(const QByteArray& reply, const SentRequest& sent)
{
    // The size test guards the reply[1] reads that follow in fitsRequest and decodeReply. When the
    // sent request is unknown, no reply matches.
    if (!sent.known || reply.size() < 2)
        return false;
    // Station 00 is the universal address: whichever module answers it is the one on the bench.
    return sent.station == 0 || quint8(reply[0]) == sent.station;
}

bool fitsRequest(const QByteArray& reply, const RequestSpec& codeRow, const SentRequest& sent)
{
    const quint8 function = quint8(codeRow.function);
    if (sent.function != function || quint8(reply[1]) != function)
        return false;
    switch (codeRow.function) {
    case FunctionCode::ReadHolding:
        // A read answer is station, function, byte count, 2 x count data bytes and a two-byte CRC.
        // Ten registers therefore give 25 bytes with 20 in the count byte. The size test runs
        // before reply[2] is read.
        return sent.count == codeRow.count && reply.size() == 5 + 2 * codeRow.count && quint8(reply[2]) == 2 * codeRow.count;
    case FunctionCode::WriteSingle:
        return reply.size() == kWriteReplySize;
    case FunctionCode::WriteMultiple:
        return reply.size() == kWriteReplySize;
    }
    return false;
}

void setText(DecodedReply& out, const QString& object, const QString& text)
{
    out.updates.append({FieldUpdate::SetText, object, text, -1});
}

void select(DecodedReply& out, const QString& object, int position)
{
    out.updates.append({FieldUpdate::SelectPosition, object, QString(), position});
}

} // namespace

SentRequest sentRequestOf(const QByteArray& request)
{
    SentRequest sent;
    if (request.size() < 6)
        return sent;
    sent.known = true;
    sent.station = quint8(request[0]);
    sent.function = quint8(request[1]);
    // For functions 03 and 10, bytes 4..5 hold the register quantity. A 06 request carries the
    // value there instead, so its count is fixed at 1.
    sent.count = sent.function == quint8(FunctionCode::WriteSingle) ? 1 : word(request, 4);
    return sent;
}

QString exceptionMeaning(quint8 exceptionCode)
{
    switch (exceptionCode) {
    case 0x01: return QStringLiteral("非法功能");
    case 0x02: return QStringLiteral("非法数据地址");
    case 0x03: return QStringLiteral("非法数据值");
    case 0x04: return QStringLiteral("从站设备故障");
    case 0x05: return QStringLiteral("确认");
    case 0x06: return QStringLiteral("从站设备忙");
    case 0x08: return QStringLiteral("存储奇偶性差错");
    case 0x0A: return QStringLiteral("不可用网关路径");
    case 0x0B: return QStringLiteral("网关目标设备响应失败");
    default: return QStringLiteral("未知异常");
    }
}

int shownBaudPosition(int position)
{
    return (position == kBaudCode43000 || position == kBaudCode56000) ? kFactoryBaudCode : position;
}

DecodedReply decodeReply(const QByteArray& reply, qint32 requestCode, const SentRequest& sent,
                         int inputTypePosition, const QLocale& locale)
{
    DecodedReply out;
    if (!answersRequest(reply, sent))
        return out;

    const quint8 function = quint8(reply[1]);
    // An exception answer repeats the function code with kExceptionFlag set. One of any size other
    // than kExceptionReplySize gets no monitor line, and in both cases nothing is decoded.
    if (function == (sent.function | kExceptionFlag)) {
        if (reply.size() == kExceptionReplySize) {
            const quint8 code = quint8(reply[2]);
            out.monitorLine = QStringLiteral("异常响应: 功能码 %1, 异常码 %2 (%3)")
                                  .arg(hex2(sent.function), hex2(code), exceptionMeaning(code));
        }
        return out;
    }

    const RequestSpec* codeRow = requestSpec(requestCode);
    // The reply stays undecoded when the request code has no row, when the row's kind is None, or
    // when the function or length does not fit the row and the request sent.
    if (!codeRow || codeRow->decode == DecodeKind::None || !fitsRequest(reply, *codeRow, sent))
        return out;
    out.decoded = true;

    // The read button's row names the controls its answer goes to.
    const CommandRow* read = readCommandFor(requestCode);
    const QStringList fields = read ? read->targets : QStringList();
    // Without a read command both are empty, so every update names an empty object.
    const QString field = fields.value(0);
    switch (codeRow->decode) {
    case DecodeKind::None:
        break;
    case DecodeKind::Temperature:
        setText(out, field, temperatureText(signedWord(reply, 3), locale));
        break;
    case DecodeKind::AllTemperatures:
        // Data words start at byte 3, so channel P's word is at 3 + 2P. When there are fewer than
        // ten targets, the remaining channels are left unset.
        for (int P = 0; P < kChannelCount && P < fields.size(); ++P)
            setText(out, fields.at(P), temperatureText(signedWord(reply, 3 + 2 * P), locale));
        break;
    case DecodeKind::RawReading:
        if (const auto text = rawReadingText(word(reply, 3), inputTypePosition, locale))
            setText(out, field, *text);
        break;
    case DecodeKind::UnsignedInteger:
        setText(out, field, integerText(word(reply, 3), locale));
        break;
    case DecodeKind::StationLowByte:
        // The station is the low byte of the first data word; the high byte, reply[3], is ignored.
        setText(out, field, integerText(quint8(reply[4]), locale));
        break;
    case DecodeKind::ListPosition: {
        const int position = quint8(reply[4]);
        // A position past the end of its list produces no update, which leaves the control as it
        // was.
        if (position < listSize(codeRow->codeTable))
            select(out, field, codeRow->codeTable == CodeTable::BaudRate ? shownBaudPosition(position) : position);
        break;
    }
    case DecodeKind::InputTypeCode: {
        // Position 0 is selected unless type_to_ListIndex stores another position here.
        quint8 position = 0;
        type_to_ListIndex(quint8(reply[4]), position);
        select(out, field, position);
        break;
    }
    case DecodeKind::ShortestTenths:
        setText(out, field, shortestTenthsText(signedWord(reply, 3), locale));
        break;
    case DecodeKind::ResetEcho:
        // In the function 06 echo, bytes 4..5 carry the written value. Only kResetValue there
        // raises the message.
        if (word(reply, 4) == kResetValue)
            out.message = kResetDoneText;
        break;
    }
    return out;
}

} // namespace trm
