// SPDX-License-Identifier: GPL-3.0-or-later
#include "replydecoder.h"

#include "codetables.h"
#include "commands.h"
#include "framecodec.h"
#include "numbertext.h"
#include "readings.h"
#include "registermap.h"
#include "windowlanguage.h"

#include <QCoreApplication>

namespace trm {

namespace {

// Turns one exchange's result into window changes. decodeReply makes an exception into a monitor
// line. An answer is decoded only when its request matches the row its request code names. That
// row's decode kind then turns the first register, its low byte or every register into text or
// list-position updates for the controls the code's read-button row names. Updates and message are
// only collected; nothing here touches the window.
int listSize(CodeTable table)
{
    switch (table) {
    case CodeTable::BaudRate: return int(moduleBaudRates().size());
    case CodeTable::StopBits: return int(stopBitItems().size());
    case CodeTable::Parity: return int(parityItems().size());
    case CodeTable::ChannelRate: return kChannelRateCount;
    case CodeTable::InputType: return kInputTypeCount;
    case CodeTable::None: break;
    }
    return 0;
}

// Function codes must match; only a holding-register read must match the row's register count too.
bool namedByCode(const ModbusRequest& request, const RequestCodeRow& codeRow)
{
    return request.function == quint8(codeRow.function)
        && (codeRow.function != FunctionCode::ReadHolding || request.count == codeRow.count);
}

void setText(DecodedReply& out, const QString& object, const QString& text)
{
    out.updates.append({FieldUpdate::SetText, object, text, -1});
}

void select(DecodedReply& out, const QString& object, int position)
{
    out.updates.append({FieldUpdate::SelectPosition, object, QString(), position});
}


// Function and exception code as hex2 gives them, with the code's explanation in the window's
// language.
QString exceptionLine(quint8 function, quint8 code)
{
    return QCoreApplication::translate("ReplyDecoder", "异常响应: 功能码 %1, 异常码 %2 (%3)")
        .arg(hex2(function), hex2(code), exceptionText(code, windowLanguage()));
}

} // namespace

QString resetDoneText()
{
    return QCoreApplication::translate("ReplyDecoder", "复位成功");
}

QString sensorErrorText()
{
    return QCoreApplication::translate("ReplyDecoder", "错误");
}

// Positions other than the two unusable codes pass through unchanged.
int shownBaudPosition(int position)
{
    return (position == kBaudCode43000 || position == kBaudCode56000) ? kFactoryBaudCode : position;
}

DecodedReply decodeReply(const ModbusRequest& request, const ModbusReply& reply, qint32 requestCode,
                         int shownInputType, const QLocale& locale)
{
    DecodedReply out;
    // An exception only adds a monitor line: no updates, and decoded stays false.
    if (reply.kind == ReplyKind::Exception) {
        out.monitorLine = exceptionLine(request.function, reply.exceptionCode);
        return out;
    }
    const RequestCodeRow* codeRow = requestCodeRow(requestCode);
    // Anything else that cannot be decoded returns an empty result with decoded false.
    if (!reply.isAnswer() || !codeRow || codeRow->decode == DecodeKind::None || !namedByCode(request, *codeRow))
        return out;
    out.decoded = true;

    // value(0) yields 0 when the reply holds no register, so first and lowByte are then 0.
    const QList<quint16> values = reply.registers();
    const quint16 first = values.value(0);
    // The low byte of a write echo's value, or of a single register read.
    const quint8 lowByte = quint8(first & 0xFF);

    // The read button's row names the controls its answer goes to.
    const CommandRow* read = readCommandFor(requestCode);
    // Without a read row no field is named, and updates go to an empty object name.
    const QStringList fields = read ? read->targets : QStringList();
    const QString field = fields.value(0);
    switch (codeRow->decode) {
    case DecodeKind::None:
        break;
    case DecodeKind::Temperature:
        setText(out, field, temperatureText(qint16(first), sensorErrorText(), locale));
        break;
    case DecodeKind::AllTemperatures:
        // Registers and fields pair by position up to the shorter list: 10 registers and 8 fields
        // give 8 updates.
        for (int channel = 0; channel < values.size() && channel < fields.size(); ++channel)
            setText(out, fields.at(channel), temperatureText(qint16(values.at(channel)), sensorErrorText(), locale));
        break;
    case DecodeKind::RawReading:
        // No text means no update.
        if (const auto text = rawReadingText(first, shownInputType, locale))
            setText(out, field, *text);
        break;
    case DecodeKind::UnsignedInteger:
        setText(out, field, integerText(first, locale));
        break;
    case DecodeKind::StationLowByte:
        setText(out, field, integerText(lowByte, locale));
        break;
    case DecodeKind::ListPosition:
        // A low byte past the table's list selects nothing; CodeTable::None has size 0, so it
        // never selects.
        if (lowByte < listSize(codeRow->codeTable))
            select(out, field, codeRow->codeTable == CodeTable::BaudRate ? shownBaudPosition(lowByte) : lowByte);
        break;
    case DecodeKind::InputTypeCode: {
        // A code the table does not know names no type: the list shows none rather than a guess.
        select(out, field, inputTypePosition(lowByte));
        break;
    }
    case DecodeKind::ShortestTenths:
        setText(out, field, shortestTenthsText(qint16(first), locale));
        break;
    case DecodeKind::ResetEcho:
        // Only a reply of at least six bytes whose word at byte 4 is kResetValue brings the
        // message.
        if (reply.bytes.size() >= 6 && readWord(reply.bytes, 4) == kResetValue)
            out.message = resetDoneText();
        break;
    }
    return out;
}

} // namespace trm
