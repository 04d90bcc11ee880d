// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "codetables.h"
#include "numbertext.h"
#include "valuerules.h"

namespace trm {

namespace {

using S = Step;
using V = ValueRule;
using F = FunctionCode;
using B = Block;

// The text Blank steps put into a read's answer controls unless a row says otherwise; the offset
// read passes an empty QString instead, so its box is emptied rather than given a space.
const QString kBlank = QStringLiteral(" ");
// Marked for translation only: the row keeps the Chinese source text, and commandText() translates
// it under kCommandsContext when the caption is shown.
const char* const kSet = QT_TRANSLATE_NOOP("Commands", "设置");
const char* const kRead = QT_TRANSLATE_NOOP("Commands", "读取");
// English in both languages, as the window has always had it.
const char* const kSetAll = "set all CH";

// A null text gives an empty string, so a row whose channel or selection message is nullptr shows
// an empty message when that check fails.
QString commandText(const char* text)
{
    return text ? QCoreApplication::translate(kCommandsContext, text) : QString();
}

// One field name per channel, "PT_T1" up to "PT_T" plus kChannelCount, in channel order; the
// read-all row blanks every one of them.
QStringList allTemperatureFields()
{
    QStringList fields;
    for (int n = 1; n <= kChannelCount; ++n)
        fields << QStringLiteral("PT_T%1").arg(n);
    return fields;
}

// channelNumber counts from 1 for the caption's %1 and the target name, while the request code
// takes the zero-based channel: temperatureRead("Command2", 3) gives code
// temperatureRequestCode(2), target "PT_T3" and caption "CH3读取" before translation. No
// CheckChannel step runs, so no channel message is set.
CommandRow temperatureRead(const char* button, int channelNumber)
{
    return {button, QT_TRANSLATE_NOOP("Commands", "CH%1读取"), "Frame20", temperatureRequestCode(channelNumber - 1),
            B::Temperature, F::ReadHolding, {S::StoreCode, S::Blank, S::Send},
            {QStringLiteral("PT_T%1").arg(channelNumber)}, kBlank, "", V::None, nullptr, nullptr, nullptr, channelNumber};
}

// A read whose answer goes to one control.
CommandRow read(const char* button, const char* frame, qint32 code, B block, QList<Step> steps, const char* target,
                const QString& blank = kBlank)
{
    // The braces fill CommandRow in declaration order; the source is "" and the rule None because
    // a read writes nothing, and kChooseChannel is the message shown if the row's steps include
    // CheckChannel.
    return {button, kRead, frame, code, block, F::ReadHolding, std::move(steps), {QString::fromLatin1(target)},
            blank, "", V::None, kChooseChannel, nullptr, nullptr};
}

// The trailing parameters run valueName, selectionMessage, channelMessage, the reverse of
// CommandRow's field order; the braces below put each into its own field. The code is 0, so
// StoreCode and Send of a write carry 0, and targets and blank text stay empty.
CommandRow write(const char* button, const char* caption, const char* frame, B block, F function,
                 QList<Step> steps, const char* source, V rule, const char* valueName = nullptr,
                 const char* selectionMessage = nullptr, const char* channelMessage = kChooseChannel)
{
    return {button, caption, frame, 0, block, function, std::move(steps), {}, {}, source, rule,
            channelMessage, selectionMessage, valueName};
}

// Steps run in the order listed and actions queued before a failed check are still returned:
// Command52 blanks its box before CheckChannel, so it blanks even with no channel chosen, and
// Command50 reports a bad number before a missing channel. commandRow() and readCommandFor()
// return the first match, so order decides between rows sharing a button or code.
const QList<CommandRow> kRows = {
    temperatureRead("Command41", 1),
    temperatureRead("Command43", 2),
    temperatureRead("Command2", 3),
    temperatureRead("Command3", 4),
    temperatureRead("Command8", 5),
    temperatureRead("Command9", 6),
    temperatureRead("Command12", 7),
    temperatureRead("Command13", 8),
    temperatureRead("Command14", 9),
    temperatureRead("Command15", 10),
    {"Command45", QT_TRANSLATE_NOOP("Commands", "读取全部"), "Frame20", RcAllTemperatures, B::Temperature, F::ReadHolding,
     {S::StoreCode, S::Blank, S::Send}, allTemperatureFields(), kBlank, "", V::None},
    read("Command37", "Frame16", RcDeviceTemperature, B::DeviceTemperature, {S::StoreCode, S::Blank, S::Send}, "device_Temp"),
    read("Command29", "Frame11", RcIdentity, B::Identity, {S::StoreCode, S::Blank, S::Send}, "random_ID"),
    read("Command19", "Frame9", RcResistance, B::Resistance, {S::CheckChannel, S::StoreCode, S::Blank, S::Send}, "resistance"),
    read("Command52", "Frame19", RcRawReading, B::RawReading, {S::StoreCode, S::Blank, S::CheckChannel, S::Send}, "CH_data16BitSU"),

    read("Command20", "Frame5", RcStationAddress, B::StationAddress, {S::Blank, S::StoreCode, S::Send}, "fhGPRSaddr"),
    write("Command21", kSet, "Frame5", B::StationAddress, F::WriteSingle, {S::StoreCode, S::Convert, S::Send},
          "fhGPRSaddr", V::StationAddress, QT_TRANSLATE_NOOP("Commands", "站地址")),
    read("Command7", "Frame7", RcBaudRate, B::BaudRate, {S::StoreCode, S::ClearSelection, S::Send}, "bt"),
    write("Command6", kSet, "Frame7", B::BaudRate, F::WriteSingle, {S::CheckSelection, S::StoreCode, S::Convert, S::Send},
          "bt", V::ListPosition, {}, kChooseLine),
    read("Command65", "Frame24", RcStopBits, B::StopBits, {S::StoreCode, S::ClearSelection, S::Send}, "usart_stop"),
    write("Command64", kSet, "Frame24", B::StopBits, F::WriteSingle, {S::CheckSelection, S::StoreCode, S::Convert, S::Send},
          "usart_stop", V::ListPosition, {}, kChooseLine),
    read("Command55", "Frame23", RcParity, B::Parity, {S::StoreCode, S::ClearSelection, S::Send}, "usart_PS"),
    write("Command60", kSet, "Frame23", B::Parity, F::WriteSingle, {S::CheckSelection, S::StoreCode, S::Convert, S::Send},
          "usart_PS", V::ListPosition, {}, kChooseLine),
    {"Command83", QT_TRANSLATE_NOOP("Commands", "复位通信参数"), "", RcCommReset, B::CommReset, F::WriteSingle,
     {S::StoreCode, S::Convert, S::Send}, {}, {}, "", V::ResetValue},
    write("Command38", QT_TRANSLATE_NOOP("Commands", "重启模块"), "", B::Restart, F::WriteSingle, {S::StoreCode, S::Convert, S::Send},
          "", V::RestartValue),

    read("Command30", "Frame12", RcInputType, B::InputType, {S::CheckChannel, S::StoreCode, S::ClearSelection, S::Send}, "IN_Type"),
    write("Command31", kSet, "Frame12", B::InputType, F::WriteSingle,
          {S::CheckChannel, S::CheckSelection, S::StoreCode, S::Convert, S::Send}, "IN_Type", V::InputTypeCode, {},
          kChooseLine),
    read("Command18", "Frame2", RcChannelRate, B::ChannelRate, {S::CheckChannel, S::StoreCode, S::ClearSelection, S::Send}, "CH_EN"),
    write("Command16", kSet, "Frame2", B::ChannelRate, F::WriteSingle,
          {S::StoreCode, S::CheckChannel, S::CheckSelection, S::Convert, S::Send}, "CH_EN", V::ListPosition, {},
          kChooseTypeLine),
    write("Command17", kSetAll, "Frame2", B::ChannelRate, F::WriteMultiple,
          {S::StoreCode, S::CheckSelection, S::Convert, S::Send}, "CH_EN", V::ListPosition, {}, kChooseTypeLine),
    read("Command11", "Frame1", RcOffset, B::Offset, {S::CheckChannel, S::StoreCode, S::Blank, S::Send}, "TM_User_revise",
         QString()),
    // Sent to the station in Slaveaddr like every other command: a broadcast would change every module on the line.
    write("Command10", kSet, "Frame1", B::Offset, F::WriteSingle, {S::CheckChannel, S::StoreCode, S::Convert, S::Send},
          "TM_User_revise", V::Tenths, QT_TRANSLATE_NOOP("Commands", "偏移值"), nullptr, kChooseChannelLine),
    read("Command25", "Frame8", RcKValue, B::KValue, {S::StoreCode, S::Blank, S::CheckChannel, S::Send}, "Array_Rp"),
    write("Command24", kSet, "Frame8", B::KValue, F::WriteSingle, {S::CheckChannel, S::StoreCode, S::Convert, S::Send},
          "Array_Rp", V::Word, QT_TRANSLATE_NOOP("Commands", "K值")),
    write("Command22", kSetAll, "Frame8", B::KValue, F::WriteMultiple, {S::StoreCode, S::Convert, S::Send}, "Array_Rp",
          V::Word, QT_TRANSLATE_NOOP("Commands", "K值")),
    read("B_read", "B_setmain", RcBValue, B::BValue, {S::StoreCode, S::Blank, S::CheckChannel, S::Send}, "Array_Bx"),
    write("B_set", kSet, "B_setmain", B::BValue, F::WriteSingle, {S::CheckChannel, S::StoreCode, S::Convert, S::Send},
          "Array_Bx", V::Word, QT_TRANSLATE_NOOP("Commands", "B值")),
    write("Command26", kSetAll, "B_setmain", B::BValue, F::WriteMultiple, {S::StoreCode, S::Convert, S::Send}, "Array_Bx",
          V::Word, QT_TRANSLATE_NOOP("Commands", "B值")),
    read("Command51", "Frame3", RcUpperLimit, B::UpperLimit, {S::StoreCode, S::CheckChannel, S::Blank, S::Send}, "Conversion_H"),
    // Limits keep their tenth: the typed value times ten, then rounded.
    write("Command50", QT_TRANSLATE_NOOP("Commands", "上限设置"), "Frame3", B::UpperLimit, F::WriteSingle,
          {S::StoreCode, S::Convert, S::CheckChannel, S::Send}, "Conversion_H", V::Tenths, QT_TRANSLATE_NOOP("Commands", "上限")),
    read("Command49", "Frame3", RcLowerLimit, B::LowerLimit, {S::StoreCode, S::CheckChannel, S::Blank, S::Send}, "Conversion_L"),
    write("Command48", QT_TRANSLATE_NOOP("Commands", "下限设置"), "Frame3", B::LowerLimit, F::WriteSingle,
          {S::StoreCode, S::Convert, S::CheckChannel, S::Send}, "Conversion_L", V::Tenths, QT_TRANSLATE_NOOP("Commands", "下限")),
    read("Command32", "Frame10", RcErrorOutput, B::ErrorOutput, {S::CheckChannel, S::StoreCode, S::Blank, S::Send}, "ERRoutdata"),
    write("Command28", kSet, "Frame10", B::ErrorOutput, F::WriteSingle, {S::CheckChannel, S::StoreCode, S::Convert, S::Send},
          "ERRoutdata", V::Tenths, QT_TRANSLATE_NOOP("Commands", "错误输出值")),
    // English in both languages, as the window has always had it.
    {"Command27", "Reset", "Frame10", 0, B::ErrorOutput, F::WriteSingle, {S::FillText},
     {QStringLiteral("ERRoutdata")}, kErrorOutputResetText, "", V::None},
};

// A failed reading has ok false, value 0 and the message to show.
struct ValueReading {
    bool ok = false;
    qint64 value = 0;
    QString message;
};

// The window rounds to the rule, ties to even: the operator sees the stored value on the next read.
ValueReading numberValue(const QString& text, const NumberRule& rule, const char* valueName, const QLocale& locale)
{
    // With no valueName the name in the message is empty.
    const QString name = commandText(valueName);
    // The range in the message is shown the way the rule reads numbers: with tenPower decimals
    // when the value is scaled, otherwise as plain integers.
    const QString range = rule.tenPower > 0
        ? fixedText(rule.low, rule.tenPower, locale) + QLatin1Char('~') + fixedText(rule.high, rule.tenPower, locale)
        : integerText(rule.low, locale) + QLatin1Char('~') + integerText(rule.high, locale);
    // With the rounding described above, a Tenths entry of "0.25" becomes 2.5 and then 2, and
    // "0.35" becomes 3.5 and then 4.
    const NumberReading r = readScaledWholeIn(text, rule.tenPower, rule.low, rule.high, locale);
    switch (r.status) {
    case NumberReading::Ok: return {true, r.value, {}};
    case NumberReading::NotANumber: return {false, 0, notANumberMessage(name)};
    // OutOfRange leaves the switch for the final return, which builds the range message.
    case NumberReading::OutOfRange: break;
    }
    return {false, 0, outOfRangeMessage(name, range)};
}

// Only Convert steps call this; the rules that take no typed text give a fixed value or the list
// position and check nothing.
ValueReading convert(const CommandRow& row, const CommandInputs& in)
{
    switch (row.rule) {
    case V::None: return {true, 0, {}};
    // The register receives the list position unchanged; every ListPosition row runs
    // CheckSelection before Convert, so -1 is not sent.
    case V::ListPosition: return {true, in.selection, {}};
    case V::InputTypeCode: {
        // The code stays 0 unless ListIndex_to_type sets it.
        quint8 code = 0;
        ListIndex_to_type(quint8(in.selection), code);
        return {true, code, {}};
    }
    case V::Tenths: return numberValue(in.valueText, kTenthsRule, row.valueName, in.locale);
    case V::Word: return numberValue(in.valueText, kWordRule, row.valueName, in.locale);
    case V::StationAddress:
        // The register holds 16 bits; a larger number would silently land as its low 16 bits.
        return numberValue(in.valueText, kRegisterRule, row.valueName, in.locale);
    case V::RestartValue: return {true, kRestartValue, {}};
    case V::ResetValue: return {true, kResetValue, {}};
    }
    // Reached only for a rule outside the enum: ok is false with an empty message.
    return {};
}

// The value's low 16 bits are sent: a negative value as its two's complement.
ModbusRequest requestOf(const CommandRow& row, quint8 station, int channel, qint64 value)
{
    // Looked up for every function, though a read only uses its request code row.
    const RegisterBlock& block = registerBlock(row.block);
    switch (row.function) {
    case F::ReadHolding: {
        // Reads take register and count from the request code table, so a read row needs a code
        // that table knows; requestRegister also gets the channel.
        const RequestCodeRow* codeRow = requestCodeRow(row.code);
        return ModbusRequest::readHolding(station, requestRegister(*codeRow, channel), codeRow->count);
    }
    case F::WriteSingle:
        // A per-channel block adds the channel through channelRegister, any other block is written
        // at its base. Example: a Tenths entry of -12.5 becomes -125 and is sent as 65411.
        return ModbusRequest::writeSingle(station, block.perChannel ? channelRegister(block.base, channel) : block.base,
                                          quint16(value));
    case F::WriteMultiple:
        // One value copied into kChannelCount registers from the block's base, which is how the
        // "set all CH" rows give each channel the same setting.
        return ModbusRequest::writeMultiple(station, block.base, QList<quint16>(kChannelCount, quint16(value)));
    }
    return {};
}

} // namespace

const QList<CommandRow>& commandRows()
{
    return kRows;
}

// Only rows with a channelNumber, the per-channel temperature reads, have %1 filled in.
QString commandCaption(const CommandRow& row)
{
    const QString caption = commandText(row.caption);
    return row.channelNumber > 0 ? caption.arg(row.channelNumber) : caption;
}

// Linear search comparing the Latin-1 button name; nullptr when no row has it.
const CommandRow* commandRow(const QString& button)
{
    for (const CommandRow& row : kRows) {
        if (QLatin1String(row.button) == button)
            return &row;
    }
    return nullptr;
}

const CommandRow* readCommandFor(qint32 code)
{
    // Returning early keeps RcWrite from matching any row; other codes take the first row whose
    // code equals them, or nullptr.
    if (code == RcWrite)
        return nullptr;
    for (const CommandRow& row : kRows) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

QString notANumberMessage(const QString& name)
{
    return QCoreApplication::translate("Commands", "%1不是数字").arg(name);
}

QString outOfRangeMessage(const QString& name, const QString& range)
{
    return QCoreApplication::translate("Commands", "%1超出范围(%2)").arg(name, range);
}

// The address is read as a whole number anywhere in the signed 32-bit range and then turned into
// the byte sent by stationByte(); only text that is no number or leaves that range is refused
// here.
StationReading readStation(const QString& stationText, const QLocale& locale)
{
    const QString name = QCoreApplication::translate("Commands", "地址");
    const NumberReading r = readScaledWholeIn(stationText, 0, -2147483648LL, 2147483647LL, locale);
    switch (r.status) {
    case NumberReading::Ok: return {true, stationByte(r.value), {}};
    case NumberReading::NotANumber: return {false, 0, notANumberMessage(name)};
    case NumberReading::OutOfRange: break;
    }
    return {false, 0,
            outOfRangeMessage(name, integerText(-2147483648LL, locale) + QLatin1Char('~') + integerText(2147483647LL, locale))};
}

// Actions come out in step order; value, 0 until a Convert step sets it, is what the next Send
// writes.
QList<CommandAction> runCommand(const CommandRow& row, const CommandInputs& in)
{
    QList<CommandAction> actions;
    auto message = [&](const QString& text) { actions.append({CommandAction::Message, 0, {}, text, {}}); };
    qint64 value = 0;
    for (Step step : row.steps) {
        switch (step) {
        // For rows built with write() this stores 0.
        case S::StoreCode:
            actions.append({CommandAction::StoreCode, row.code, {}, {}, {}});
            break;
        // Both kinds set every target to blankText; a FillText row has no Send, so it only fills
        // its box.
        case S::Blank:
        case S::FillText:
            for (const QString& target : row.targets)
                actions.append({CommandAction::SetText, 0, target, row.blankText, {}});
            break;
        case S::ClearSelection:
            for (const QString& target : row.targets)
                actions.append({CommandAction::ClearSelection, 0, target, {}, {}});
            break;
        case S::CheckChannel:
            // A valid channel is 0 to kChannelCount - 1; on failure the actions so far plus the
            // message are returned and nothing is sent.
            if (in.channel < 0 || in.channel >= kChannelCount) {
                message(commandText(row.channelMessage));
                return actions;
            }
            break;
        case S::CheckSelection:
            // selection is -1 when nothing is chosen.
            if (in.selection < 0) {
                message(commandText(row.selectionMessage));
                return actions;
            }
            break;
        case S::Convert: {
            const ValueReading v = convert(row, in);
            if (!v.ok) {
                message(v.message);
                return actions;
            }
            value = v.value;
            break;
        }
        case S::Send: {
            // The station box is read at Send time, so a bad address is reported only after
            // earlier checks and the conversion have passed.
            const StationReading station = readStation(in.stationText, in.locale);
            if (!station.ok) {
                message(station.message);
                return actions;
            }
            // Rows without CheckChannel send channel 0 when in.channel is -1; the code attached is
            // the row's, the one the window decodes the reply under.
            actions.append({CommandAction::Send, row.code, {}, {}, requestOf(row, station.station, qMax(in.channel, 0), value)});
            break;
        }
        }
    }
    return actions;
}

} // namespace trm
