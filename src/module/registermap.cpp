// SPDX-License-Identifier: GPL-3.0-or-later
#include "registermap.h"

#include <QStringList>

namespace trm {

namespace {

using E = Encoding;
using T = CodeTable;

// Built on first use: other files' tables read these while they are being initialised.
const QList<RegisterBlock>& blockTable()
{
    // A per-channel block covers ten consecutive registers from its base; any other block covers
    // one. registerBlock and findRegister search rows in this order and take the first match.
    static const QList<RegisterBlock> kBlocks = {
        // block, name, parameter, base, perChannel, encoding, table, read, write, writeAll, live
        {Block::StationAddress, "stationAddress", "station", 0x001E, false, E::Unsigned, T::None, true, true, false, false},
        {Block::BaudRate, "baudRate", "baud", 0x001F, false, E::Code, T::BaudRate, true, true, false, false},
        {Block::DeviceTemperature, "deviceTemperature", "device-temperature", 0x0020, false, E::SignedTenths, T::None, true, false, false, true},
        {Block::Identity, "identity", "identity", 0x0021, false, E::Unsigned, T::None, true, false, false, false},
        {Block::StopBits, "stopBits", "stop-bits", 0x0022, false, E::Code, T::StopBits, true, true, false, false},
        {Block::Parity, "parity", "parity", 0x0023, false, E::Code, T::Parity, true, true, false, false},
        {Block::Restart, "restart", "", 0x0025, false, E::Command, T::None, false, true, false, false},
        {Block::Temperature, "temperature", "temperature", 0x0028, true, E::SignedTenths, T::None, true, false, false, true},
        {Block::UpperLimit, "upperLimit", "upper", 0x003C, true, E::SignedTenths, T::None, true, true, false, false},
        {Block::LowerLimit, "lowerLimit", "lower", 0x0050, true, E::SignedTenths, T::None, true, true, false, false},
        {Block::InputType, "inputType", "input-type", 0x00DC, true, E::Code, T::InputType, true, true, false, false},
        {Block::CommReset, "commReset", "", 0x0109, false, E::Command, T::None, false, true, false, false},
        {Block::RawReading, "rawReading", "raw", 0x0190, true, E::RawReading, T::None, true, false, false, true},
        {Block::ChannelRate, "channelRate", "rate", 0x0258, true, E::Code, T::ChannelRate, true, true, true, false},
        {Block::Offset, "offset", "offset", 0x02F8, true, E::SignedTenths, T::None, true, true, false, false},
        {Block::ErrorOutput, "errorOutput", "error-value", 0x05DC, true, E::SignedTenths, T::None, true, true, false, false},
        {Block::BValue, "bValue", "b", 0x05F0, true, E::Unsigned, T::None, true, true, true, false},
        {Block::KValue, "kValue", "k", 0x0604, true, E::Unsigned, T::None, true, true, true, false},
        {Block::Resistance, "resistance", "resistance", 0x0668, true, E::Unsigned, T::None, true, false, false, true},
    };
    return kBlocks;
}

using F = FunctionCode;
using D = DecodeKind;

const QList<RequestCodeRow>& requestTable()
{
    // A fixedChannel of 0 or more pins the register to that channel. Otherwise selectedChannel
    // decides whether the caller's channel is added to the base. RcAllTemperatures reads all ten
    // temperatures from CH1's register.
    static const QList<RequestCodeRow> kRequests = {
        {RcWrite, Block::Restart, -1, false, F::WriteSingle, 1, D::None, T::None},
        {RcCommReset, Block::CommReset, -1, false, F::WriteSingle, 1, D::ResetEcho, T::None},
        {RcKValue, Block::KValue, -1, true, F::ReadHolding, 1, D::UnsignedInteger, T::None},
        {RcBValue, Block::BValue, -1, true, F::ReadHolding, 1, D::UnsignedInteger, T::None},
        {RcResistance, Block::Resistance, -1, true, F::ReadHolding, 1, D::UnsignedInteger, T::None},
        {RcInputType, Block::InputType, -1, true, F::ReadHolding, 1, D::InputTypeCode, T::InputType},
        {RcIdentity, Block::Identity, -1, false, F::ReadHolding, 1, D::UnsignedInteger, T::None},
        {RcOffset, Block::Offset, -1, true, F::ReadHolding, 1, D::ShortestTenths, T::None},
        {RcBaudRate, Block::BaudRate, -1, false, F::ReadHolding, 1, D::ListPosition, T::BaudRate},
        {RcStationAddress, Block::StationAddress, -1, false, F::ReadHolding, 1, D::StationLowByte, T::None},
        {RcDeviceTemperature, Block::DeviceTemperature, -1, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcChannelRate, Block::ChannelRate, -1, true, F::ReadHolding, 1, D::ListPosition, T::ChannelRate},
        {RcTemperatureCh1, Block::Temperature, 0, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh2, Block::Temperature, 1, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh3, Block::Temperature, 2, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh4, Block::Temperature, 3, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcAllTemperatures, Block::Temperature, 0, false, F::ReadHolding, 10, D::AllTemperatures, T::None},
        {RcTemperatureCh5, Block::Temperature, 4, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh6, Block::Temperature, 5, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh7, Block::Temperature, 6, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh8, Block::Temperature, 7, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh9, Block::Temperature, 8, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcTemperatureCh10, Block::Temperature, 9, false, F::ReadHolding, 1, D::Temperature, T::None},
        {RcStopBits, Block::StopBits, -1, false, F::ReadHolding, 1, D::ListPosition, T::StopBits},
        {RcParity, Block::Parity, -1, false, F::ReadHolding, 1, D::ListPosition, T::Parity},
        {RcErrorOutput, Block::ErrorOutput, -1, true, F::ReadHolding, 1, D::ShortestTenths, T::None},
        {RcUpperLimit, Block::UpperLimit, -1, true, F::ReadHolding, 1, D::ShortestTenths, T::None},
        {RcLowerLimit, Block::LowerLimit, -1, true, F::ReadHolding, 1, D::ShortestTenths, T::None},
        {RcRawReading, Block::RawReading, -1, true, F::ReadHolding, 1, D::RawReading, T::None},
    };
    return kRequests;
}

} // namespace

const QList<RegisterBlock>& registerBlocks()
{
    return blockTable();
}

// Every Block value needs a row in the table; the search has no result to return for one without.
const RegisterBlock& registerBlock(Block block)
{
    for (const RegisterBlock& b : blockTable()) {
        if (b.block == block)
            return b;
    }
    Q_UNREACHABLE();
}

// Example: 0x02FA falls in the offset block (0x02F8 to 0x0301) as channel 2, which is CH3. 0x0020
// gives device-temperature with channel -1. An address outside every block gives nullopt.
std::optional<RegisterRef> findRegister(quint16 address)
{
    for (const RegisterBlock& b : blockTable()) {
        const int span = b.perChannel ? kChannelCount : 1;
        if (address >= b.base && address < b.base + span)
            return RegisterRef{&b, b.perChannel ? address - b.base : -1};
    }
    return std::nullopt;
}

quint16 channelRegister(quint16 base, int channel)
{
    // Plain addition carries into the high byte, which is what the offset block (0x02F8..0x0301) needs.
    return quint16(base + channel);
}

// Only the low byte, as two upper-case digits: 0x1FA gives "FA", and -1 gives "FF".
QString hex2(qint64 x)
{
    return QStringLiteral("%1").arg(quint8(x & 0xFF), 2, 16, QLatin1Char('0')).toUpper();
}

quint8 stationByte(qint64 address)
{
    // Keeps only the low byte: 0x0101 gives 1.
    return quint8(address & 0xFF);
}

const QList<RequestCodeRow>& requestCodeRows()
{
    return requestTable();
}

// nullptr for a code with no row.
const RequestCodeRow* requestCodeRow(qint32 code)
{
    for (const RequestCodeRow& r : requestTable()) {
        if (r.code == code)
            return &r;
    }
    return nullptr;
}

// A fixed channel wins over the caller's. Examples: RcTemperatureCh3 gives 0x0028 + 2 = 0x002A;
// RcOffset for channel 4 gives 0x02FC; RcBaudRate ignores the channel and gives 0x001F.
quint16 requestRegister(const RequestCodeRow& codeRow, int channel)
{
    const quint16 base = registerBlock(codeRow.block).base;
    if (codeRow.fixedChannel >= 0)
        return channelRegister(base, codeRow.fixedChannel);
    return codeRow.selectedChannel ? channelRegister(base, channel) : base;
}

// count == 1 keeps RcAllTemperatures, which is also fixed at channel 0, from answering for CH1. A
// negative channel, or one past 9, gives -1.
qint32 temperatureRequestCode(int channel)
{
    for (const RequestCodeRow& r : requestTable()) {
        if (r.block == Block::Temperature && r.count == 1 && r.fixedChannel == channel && channel >= 0)
            return r.code;
    }
    return -1;
}

} // namespace trm
