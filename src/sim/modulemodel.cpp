// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulemodel.h"

#include "codetables.h"
#include "framecodec.h"
#include "registermap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trm {

namespace {

// Modbus protocol upper limits for one request: 125 registers for a holding-register read and 123
// for a multiple-register write; with 125, the reply's byte count (250) still fits in its one
// byte.
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// Rounds to the nearest integer, clamps to the signed 16-bit range and stores the result as two's
// complement: -12.4 becomes -12, then 0xFFF4, and 40000 saturates at 32767.
quint16 toReg(double v)
{
    return quint16(qint16(std::clamp(std::lround(v), -32768L, 32767L)));
}

// Negative values clamp to 0 and anything above 65535 saturates there, so an unsigned register
// never wraps.
quint16 toUnsignedReg(double v)
{
    return quint16(std::clamp(std::lround(v), 0L, 65535L));
}

// A code counts as an input type only when inputTypePosition finds a non-negative position for it
// in the list.
bool isInputTypeCode(quint16 value)
{
    return inputTypePosition(value) >= 0;
}

// Inverted on purpose so that checkWrite reads as a list of conditions: a true condition gives no
// exception, and a false one gives Illegal Data Value.
std::optional<quint8> valueUnless(bool ok)
{
    return ok ? std::nullopt : std::optional<quint8>(ExIllegalDataValue);
}

// Slow drift: two incommensurate sines so that the trace does not look periodic on a short look.
double drift(qint64 nowMs, int channel, double amplitude)
{
    // Seconds since the model's time origin; each channel gets its own phase, so channels with the
    // same type do not move in step.
    const double t = double(nowMs) / 1000.0;
    const double phase = 0.9 * channel;
    // The first period lengthens with the channel (channel 2: 53 s) and the second is fixed at 13
    // s; the weights 0.7 and 0.3 keep the sum within plus or minus amplitude.
    return amplitude * (0.7 * std::sin(2 * std::numbers::pi * t / (47.0 + 3 * channel) + phase)
                        + 0.3 * std::sin(2 * std::numbers::pi * t / 13.0 + 2 * phase));
}

// One sensor type's simulated behaviour, chosen by its list position rather than its device code.
struct TypeModel {
    double centre;  // plausible reading: degrees, ohms or millivolts
    double swing;   // drift amplitude in the same unit
    // Both zero marks a temperature input (liveValue tests rangeHi <= rangeLo); otherwise the
    // signal range that the lower and upper limit registers are scaled onto.
    double rangeLo; // signal range of the non-temperature inputs, for the conversion limits
    double rangeHi;
};

TypeModel typeModel(quint8 position)
{
    switch (position) {
    case ItPt100: return {22.0, 0.6, 0, 0};
    case ItPt1000: return {24.0, 0.6, 0, 0};
    case ItK: return {250.0, 3.0, 0, 0};
    case ItJ: return {180.0, 2.5, 0, 0};
    case ItR: return {600.0, 4.0, 0, 0};
    case ItS: return {650.0, 4.0, 0, 0};
    case ItT: return {80.0, 1.5, 0, 0};
    case ItE: return {300.0, 3.0, 0, 0};
    case ItB: return {900.0, 5.0, 0, 0};
    case ItN: return {400.0, 3.0, 0, 0};
    case ItNtc: return {26.0, 0.8, 0, 0};
    case ItRes: return {1500.0, 20.0, 0, 4000};
    case ItMv150: return {40.0, 5.0, -150, 150};
    case ItMv500: return {250.0, 10.0, 0, 500};
    case ItV1: return {600.0, 15.0, 0, 1000};
    case ItV2: return {1100.0, 25.0, 0, 2000};
    case ItMa4to20: return {1200.0, 30.0, 400, 2000}; // 4..20 mA across the 100 ohm shunt
    }
    // Positions not listed above fall back to a room-temperature reading.
    return {22.0, 0.5, 0, 0};
}

// Seebeck coefficients near the working point, microvolts per degree; good enough for a raw reading
// that moves the right way.
double seebeck(quint8 position)
{
    // Zero for every non-thermocouple position, so the thermocouple branch of the raw reading
    // gives 0 for them.
    switch (position) {
    case ItK: return 41.0;
    case ItJ: return 55.0;
    case ItR: return 11.0;
    case ItS: return 10.0;
    case ItT: return 45.0;
    case ItE: return 70.0;
    case ItB: return 8.0;
    case ItN: return 33.0;
    }
    return 0.0;
}

double deviceTemperature(qint64 nowMs)
{
    // Drift index 11 gives a period of 80 s and a phase of its own; the reading stays within 31.1
    // to 31.9 degrees.
    return 31.5 + drift(nowMs, 11, 0.4);
}

} // namespace

// Registers hold the pending settings and m_active the line in use; the two only meet again in
// restart() or resetCommSettings().
ModuleModel::ModuleModel(const LineConfig& line, quint16 identity, bool strictBroadcast, qint64 nowMs)
    : m_active(line), m_strictBroadcast(strictBroadcast), m_powerUpMs(nowMs)
{
    m_settings[registerBlock(Block::StationAddress).base] = line.station;
    m_settings[registerBlock(Block::BaudRate).base] = quint16(line.baudCode);
    m_settings[registerBlock(Block::StopBits).base] = quint16(line.stopCode);
    m_settings[registerBlock(Block::Parity).base] = quint16(line.parityCode);
    m_settings[registerBlock(Block::Identity).base] = identity;

    // A mix of sensors so that every decoder has something to show out of the box.
    static constexpr quint8 kDefaultTypes[kChannelCount] = {ItPt100, ItPt100, ItPt1000, ItK, ItJ,
                                                            ItT, ItE, ItNtc, ItMv150, ItMa4to20};
    for (int channel = 0; channel < kChannelCount; ++channel) {
        quint8 code = 0;
        // Converts the list position to the code the device stores in the input-type register.
        ListIndex_to_type(kDefaultTypes[channel], code);
        m_settings[channelRegister(registerBlock(Block::InputType).base, channel)] = code;
        // Any non-zero rate also enables the channel; liveValue treats a rate of 0 as disabled.
        m_settings[channelRegister(registerBlock(Block::ChannelRate).base, channel)] = 9; // "8(50HZ)"
        m_settings[channelRegister(registerBlock(Block::UpperLimit).base, channel)] = 1000;
        m_settings[channelRegister(registerBlock(Block::LowerLimit).base, channel)] = 0;
        m_settings[channelRegister(registerBlock(Block::Offset).base, channel)] = 0;
        m_settings[channelRegister(registerBlock(Block::ErrorOutput).base, channel)] = quint16(kErrorMarker);
        m_settings[channelRegister(registerBlock(Block::BValue).base, channel)] = 3950;
        m_settings[channelRegister(registerBlock(Block::KValue).base, channel)] = 1000;
    }
}

// Bus writes to the communication registers only take effect here. Resetting m_powerUpMs also
// reopens the window in which checkWrite accepts a CommReset.
void ModuleModel::restart(qint64 nowMs)
{
    // checkWrite keeps bus-written stations between 1 and 254, but setReg can store any value, and
    // it is cut to 8 bits here.
    m_active.station = quint8(setting(registerBlock(Block::StationAddress).base));
    m_active.baudCode = setting(registerBlock(Block::BaudRate).base);
    m_active.stopCode = setting(registerBlock(Block::StopBits).base);
    m_active.parityCode = setting(registerBlock(Block::Parity).base);
    m_powerUpMs = nowMs;
}

// Updates both sides, so a later restart() keeps the factory line instead of bringing back older
// pending values.
void ModuleModel::resetCommSettings()
{
    m_active = LineConfig{};
    m_settings[registerBlock(Block::StationAddress).base] = m_active.station;
    m_settings[registerBlock(Block::BaudRate).base] = quint16(m_active.baudCode);
    m_settings[registerBlock(Block::StopBits).base] = quint16(m_active.stopCode);
    m_settings[registerBlock(Block::Parity).base] = quint16(m_active.parityCode);
}

void ModuleModel::setSensorOpen(int channel, bool open)
{
    // Channels out of range are ignored; sensorOpen reports them as closed.
    if (channel >= 0 && channel < kChannelCount)
        m_sensorOpen[channel] = open;
}

bool ModuleModel::sensorOpen(int channel) const
{
    return channel >= 0 && channel < kChannelCount && m_sensorOpen[channel];
}

// Unknown addresses and command registers are ignored. On a live register the value overrides the
// computed reading until unpin(); no range checks apply here.
void ModuleModel::setReg(quint16 address, quint16 value)
{
    const auto ref = findRegister(address);
    if (!ref)
        return;
    if (ref->block->live)
        m_pinned[address] = value;
    else if (ref->block->encoding != Encoding::Command)
        m_settings[address] = value;
}

void ModuleModel::unpin(quint16 address)
{
    m_pinned.remove(address);
}

// A stored register that was never written reads 0, because QHash::value gives a
// default-constructed value for a missing key.
quint16 ModuleModel::reg(quint16 address, qint64 nowMs) const
{
    const auto ref = findRegister(address);
    if (!ref || !ref->block->readable)
        return 0;
    if (ref->block->live)
        return m_pinned.contains(address) ? m_pinned.value(address) : liveValue(address, nowMs);
    return setting(address);
}

// Precondition: address names a live register, since the lookup result is dereferenced unchecked;
// reg() ensures this.
quint16 ModuleModel::liveValue(quint16 address, qint64 nowMs) const
{
    const RegisterRef ref = *findRegister(address);
    // The cold-junction temperature is needed both for its own register and for the thermocouple
    // raw reading.
    const double tcj = deviceTemperature(nowMs);
    if (ref.block->block == Block::DeviceTemperature)
        return toReg(tcj * 10);

    const int channel = ref.channel;
    quint8 position = 0;
    type_to_ListIndex(quint8(setting(channelRegister(registerBlock(Block::InputType).base, channel))), position);
    const bool enabled = setting(channelRegister(registerBlock(Block::ChannelRate).base, channel)) != 0;
    const bool open = m_sensorOpen[channel];
    const TypeModel model = typeModel(position);
    // Adding 0.7 per channel separates channels of the same type; Pt100 on channel 1 sits around
    // 22.7 plus or minus 0.6.
    const double signal = model.centre + 0.7 * channel + drift(nowMs, channel, model.swing);
    const bool isTemperature = model.rangeHi <= model.rangeLo;

    switch (ref.block->block) {
    case Block::Temperature: {
        // A disabled channel and an open sensor both report the error marker instead of a value.
        if (!enabled || open)
            return quint16(kErrorMarker);
        // The offset register is read as signed and added in the same tenths as the result.
        const qint16 offset = qint16(setting(channelRegister(registerBlock(Block::Offset).base, channel)));
        double tenths;
        if (isTemperature) {
            tenths = signal * 10;
        } else {
            // Signal inputs report the physical quantity the conversion limits map their range onto.
            const double lo = qint16(setting(channelRegister(registerBlock(Block::LowerLimit).base, channel)));
            const double hi = qint16(setting(channelRegister(registerBlock(Block::UpperLimit).base, channel)));
            // Linear map from the type's signal range onto the signed limits. Example: 4 to 20 mA
            // on channel 9 at a signal of 1206.3, with limits 0 and 1000, gives 1000 × 806.3 /
            // 1600, about 504.
            tenths = lo + (hi - lo) * (signal - model.rangeLo) / (model.rangeHi - model.rangeLo);
        }
        return toReg(tenths + offset);
    }
    case Block::Resistance: {
        if (!enabled)
            return 0;
        if (open)
            return 0xFFFF;
        switch (position) {
        // Linear platinum approximation with alpha 0.00385: 22 degrees gives 100 × 1.0847, or
        // about 108 ohms.
        case ItPt100: return toUnsignedReg(100.0 * (1 + 0.00385 * signal));
        case ItPt1000: return toUnsignedReg(1000.0 * (1 + 0.00385 * signal));
        case ItRes: return toUnsignedReg(signal);
        case ItNtc: {
            const double b = setting(channelRegister(registerBlock(Block::BValue).base, channel));
            // Beta equation referred to 10 kohm at 25 degrees (298.15 K), with B from its
            // register. With B 3950, 26 degrees gives about 9567 ohms.
            return toUnsignedReg(10000.0 * std::exp(b * (1 / (signal + 273.15) - 1 / 298.15)));
        }
        // Other types have no resistance reading.
        default: return 0;
        }
    }
    case Block::RawReading: {
        if (!enabled)
            return 0;
        if (open)
            return 0x7FFF;
        // The inverse of the scaling the reply decoder applies for the type shown.
        switch (position) {
        // Hundredths of a millivolt as a signed word, so readings below zero in the plus/minus 150
        // mV range stay negative; 40 mV reads 4000.
        case ItMv150: return toReg(signal * 100);
        case ItMv500: return toUnsignedReg(signal * 100);
        case ItV1:
        case ItV2: return toUnsignedReg(signal * 10);
        // The signal here is the shunt voltage, 400 to 2000. The middle value of 1200 gives 10000,
        // and the top value of 2000 gives 20000.
        case ItMa4to20: return toUnsignedReg((signal - 400) / 0.08);
        default:
            // Thermocouples: the EMF in hundredths of a millivolt, the scale of the +-150mV range.
            return toReg(seebeck(position) * (signal - tcj) / 10.0);
        }
    }
    default: return 0;
    }
}

// Returns nothing when the write is allowed, otherwise the exception code to refuse with.
// writeSingle and writeMultiple both rely on it before storing anything.
std::optional<quint8> ModuleModel::checkWrite(quint16 address, quint16 value, qint64 nowMs) const
{
    const auto ref = findRegister(address);
    if (!ref || !ref->block->writable)
        return ExIllegalDataAddress;
    switch (ref->block->block) {
    // Station 0 is kept out because addressed() treats it as the universal station.
    case Block::StationAddress: return valueUnless(value >= 1 && value <= 254);
    case Block::BaudRate: return valueUnless(value < moduleBaudRates().size());
    case Block::StopBits: return valueUnless(value < stopBitItems().size());
    case Block::Parity: return valueUnless(value < parityItems().size());
    case Block::InputType: return valueUnless(isInputTypeCode(value));
    case Block::ChannelRate: return valueUnless(value < kChannelRateCount);
    case Block::Restart: return valueUnless(value == kRestartValue);
    case Block::CommReset:
        if (value != kResetValue)
            return ExIllegalDataValue;
        // Accepted only within kResetWindowMs of power-up or the last restart: 1500 ms after
        // passes, while 2500 ms after answers Server Device Failure.
        return nowMs - m_powerUpMs <= kResetWindowMs ? std::nullopt : std::optional<quint8>(ExServerDeviceFailure);
    // Other writable registers take any value.
    default: return std::nullopt;
    }
}

bool ModuleModel::addressed(const QByteArray& frame) const
{
    // Four bytes is the smallest RTU frame (station, function and two CRC bytes), and 256 is the
    // Modbus RTU maximum. Anything outside that, or with a bad CRC, gets no answer at all.
    if (frame.size() < 4 || frame.size() > 256 || !CheckCRC(frame, qint16(frame.size())))
        return false;
    const quint8 station = quint8(frame[0]);
    return station == 0 || station == m_active.station;
}

ModuleModel::Response ModuleModel::handle(const QByteArray& frame, qint64 nowMs, std::optional<quint8> forcedException)
{
    Response r;
    if (!addressed(frame))
        return r;
    const quint8 function = quint8(frame[1]);
    // The PDU is the function code and its data, without the station byte and the two CRC bytes.
    const QByteArray pdu = frame.mid(1, frame.size() - 3);

    Outcome outcome;
    if (forcedException) {
        // A forced exception skips the function entirely, so nothing is written or scheduled.
        outcome = refuse(*forcedException);
    } else {
        switch (function) {
        case quint8(FunctionCode::ReadHolding): outcome = readHolding(pdu, nowMs); break;
        case quint8(FunctionCode::WriteSingle): outcome = writeSingle(pdu, nowMs); break;
        case quint8(FunctionCode::WriteMultiple): outcome = writeMultiple(pdu, nowMs); break;
        default: outcome = refuse(ExIllegalFunction); break;
        }
    }
    // Restart and reset are only reported back; the caller carries them out after the reply has
    // left.
    r.after = outcome.after;

    // Under the Modbus rule station 0 is a broadcast: writes are carried out, nothing is answered.
    if (quint8(frame[0]) == kAnyStation && m_strictBroadcast)
        return r;
    // Replies carry the active station, also to a station-0 request when broadcasts are answered.
    QByteArray reply(1, char(m_active.station));
    if (outcome.exception) {
        // An exception reply sets the flag bit on the request's function code.
        reply.append(char(function | kExceptionFlag));
        reply.append(char(*outcome.exception));
    } else {
        reply.append(outcome.pdu);
    }
    r.answer = true;
    r.frame = withCRC(reply);
    return r;
}

ModuleModel::Outcome ModuleModel::readHolding(const QByteArray& pdu, qint64 nowMs) const
{
    // Function code, two-byte start address and two-byte count: exactly 5 bytes.
    if (pdu.size() != 5)
        return refuse(ExIllegalDataValue);
    const quint16 start = readWord(pdu, 1);
    const quint16 count = readWord(pdu, 3);
    if (count < 1 || count > kMaxReadCount)
        return refuse(ExIllegalDataValue);
    // int, so that a range running past 0xFFFF ends the loop instead of wrapping.
    for (int a = start; a < start + count; ++a) {
        // Every address is checked before any is read, so one gap or unreadable register refuses
        // the whole request.
        const auto ref = a <= 0xFFFF ? findRegister(quint16(a)) : std::nullopt;
        if (!ref || !ref->block->readable)
            return refuse(ExIllegalDataAddress);
    }
    Outcome o;
    o.pdu.append(char(FunctionCode::ReadHolding));
    o.pdu.append(char(2 * count));
    for (int a = start; a < start + count; ++a)
        appendWord(o.pdu, reg(quint16(a), nowMs));
    return o;
}

ModuleModel::Outcome ModuleModel::writeSingle(const QByteArray& pdu, qint64 nowMs)
{
    if (pdu.size() != 5)
        return refuse(ExIllegalDataValue);
    const quint16 address = readWord(pdu, 1);
    const quint16 value = readWord(pdu, 3);
    if (const auto ex = checkWrite(address, value, nowMs))
        return refuse(*ex);
    Outcome o;
    // Cannot be empty: checkWrite has already found this register.
    const Block block = findRegister(address)->block->block;
    // The order registers act once the echo is out, so that the master hears it on the old line.
    if (block == Block::Restart)
        o.after = Response::After::Restart;
    else if (block == Block::CommReset)
        o.after = Response::After::Reset;
    else
        m_settings[address] = value;
    // A successful single write echoes the request PDU unchanged.
    o.pdu = pdu;
    return o;
}

ModuleModel::Outcome ModuleModel::writeMultiple(const QByteArray& pdu, qint64 nowMs)
{
    if (pdu.size() < 6)
        return refuse(ExIllegalDataValue);
    const quint16 start = readWord(pdu, 1);
    const quint16 count = readWord(pdu, 3);
    const int bytes = quint8(pdu[5]);
    // The byte count must be exactly two per register and must match the bytes actually present,
    // with the values starting at offset 6.
    if (count < 1 || count > kMaxWriteCount || bytes != 2 * count || pdu.size() != 6 + bytes)
        return refuse(ExIllegalDataValue);
    // Set-all only: one whole per-channel block from CH1.
    const auto ref = findRegister(start);
    // Only a whole writable-for-all block starting at channel 0 can be written: the start must be
    // that block's channel 0 and the count exactly kChannelCount.
    if (!ref || !ref->block->writableAll || ref->channel != 0 || count != kChannelCount)
        return refuse(ExIllegalDataAddress);
    // All or nothing: every value is checked before the first is stored.
    for (int i = 0; i < count; ++i) {
        // quint16 arithmetic wraps the address at 0xFFFF, like the start and count fields
        // themselves.
        if (const auto ex = checkWrite(quint16(start + i), readWord(pdu, 6 + 2 * i), nowMs))
            return refuse(*ex);
    }
    for (int i = 0; i < count; ++i)
        m_settings[quint16(start + i)] = readWord(pdu, 6 + 2 * i);
    Outcome o;
    // The reply echoes the function code, start and count: the first 5 bytes of the request.
    o.pdu = pdu.left(5);
    return o;
}

} // namespace trm
