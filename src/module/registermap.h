// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The TRM4821-A's holding registers and the requests the tool sends to them. Plain data and pure
// functions: the buttons, the reply decoders and the virtual module all read these same tables.

#include "modbusrtu.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

// Both orders carry a fixed magic value rather than "any write" so that a stray or mis-addressed
// write cannot restart a module or wipe its line settings; alternating bit patterns are unlikely to
// come out of a shifted or truncated frame.
inline constexpr quint16 kRestartValue = 0xA55A;
inline constexpr quint16 kResetValue = 0x5AA5;

// Station addresses, three ranges for three reasons. The module answers at 1..254, so a station
// written to it must be one of those, or it would answer nobody after its restart. A request to
// station 0 (kAnyStation) reaches any module whatever its address. Modbus itself gives devices only
// 1..247 and reserves the rest, so a search of a line asks those.
inline constexpr int kFirstModuleStation = 1;
inline constexpr int kLastModuleStation = 254;
inline constexpr int kFirstModbusStation = 1;
inline constexpr int kLastModbusStation = 247;

inline constexpr int kChannelCount = 10;
inline constexpr qint16 kErrorMarker = -2048; // 0xF800: sensor error in a temperature register

enum class Encoding {
    SignedTenths, // 16-bit two's complement counting tenths of the unit
    Unsigned,     // plain 16-bit number
    Code,         // a position or code of one of the code tables (see CodeTable)
    RawReading,   // 16-bit reading whose scale depends on the channel's input type
    Command,      // write-only order; only a fixed value is meaningful
};

enum class CodeTable { None, InputType, ChannelRate, BaudRate, StopBits, Parity };

enum class Block {
    StationAddress,
    BaudRate,
    DeviceTemperature,
    Identity,
    StopBits,
    Parity,
    Restart,
    Temperature,
    UpperLimit,
    LowerLimit,
    InputType,
    CommReset,
    RawReading,
    ChannelRate,
    Offset,
    ErrorOutput,
    BValue,
    KValue,
    Resistance,
};

struct RegisterBlock {
    Block block;
    const char* name;      // identifier-style name for logs and test rows
    const char* parameter; // what an operator calls it on the command line and in files; empty for orders
    quint16 base;          // register of CH1, or the register itself
    bool perChannel;       // ten registers base..base+9
    Encoding encoding;
    CodeTable codeTable;   // for Encoding::Code
    bool readable;
    bool writable;         // function 06
    bool writableAll;      // function 10, ten registers from base
    bool live;             // measured by the module, not a setting
};

const QList<RegisterBlock>& registerBlocks();
const RegisterBlock& registerBlock(Block block);

struct RegisterRef {
    const RegisterBlock* block = nullptr;
    int channel = -1; // 0..9 for a per-channel block, -1 otherwise
};

// Which block (and channel) a register number belongs to; nullopt for an unmapped register.
std::optional<RegisterRef> findRegister(quint16 address);

// Register of a channel position (0 = CH1 .. 9 = CH10) in a block based at base.
quint16 channelRegister(quint16 base, int channel);

// Last two upper-case hex digits of x, negative numbers in two's complement: 255 "FF", 300 "2C", -4 "FC".
QString hex2(qint64 x);

// Station byte from the whole number in the station address box: only its low 8 bits count.
quint8 stationByte(qint64 address);

enum class DecodeKind {
    None,             // only logged
    Temperature,      // one signed-tenths temperature, -2048 shown as the error marker
    AllTemperatures,  // ten temperatures
    RawReading,       // scaled by the input type shown
    UnsignedInteger,  // resistance, identity, K value, B value
    StationLowByte,   // station address: low byte as a decimal number
    ListPosition,     // baud, stop bits, parity, rate: low byte selects a list position
    InputTypeCode,    // low byte through type_to_ListIndex
    ShortestTenths,   // signed tenths in the shortest decimal form
    ResetEcho,        // the echo must carry kResetValue
};

// The values of CmdType. Every write and the restart are 0.
enum RequestCode : qint32 {
    RcWrite = 0,
    RcCommReset = 2,
    RcKValue = 3,
    RcBValue = 4,
    RcResistance = 6,
    RcInputType = 7,
    RcIdentity = 8,
    RcOffset = 9,
    RcBaudRate = 10,
    RcStationAddress = 13,
    RcDeviceTemperature = 18,
    RcChannelRate = 21,
    RcTemperatureCh1 = 22,
    RcTemperatureCh2 = 23,
    RcTemperatureCh3 = 24,
    RcTemperatureCh4 = 25,
    RcAllTemperatures = 26,
    RcTemperatureCh5 = 27,
    RcTemperatureCh6 = 28,
    RcTemperatureCh7 = 29,
    RcTemperatureCh8 = 30,
    RcTemperatureCh9 = 31,
    RcTemperatureCh10 = 32,
    RcStopBits = 34,
    RcParity = 35,
    RcErrorOutput = 52,
    RcUpperLimit = 54,
    RcLowerLimit = 55,
    RcRawReading = 62,
};

struct RequestCodeRow {
    qint32 code;
    Block block;           // register block the request addresses
    int fixedChannel;      // 0..9 for the ten single-channel temperature reads, -1 otherwise
    bool selectedChannel;  // register depends on the channel selector (base + P)
    FunctionCode function;
    quint16 count;         // registers read or written
    DecodeKind decode;
    CodeTable codeTable;   // for ListPosition and InputTypeCode
};

// Every request code the tool stores, each with the request behind it. Code 0 covers every write;
// its row names the restart order, the one write that has no code of its own.
const QList<RequestCodeRow>& requestCodeRows();
const RequestCodeRow* requestCodeRow(qint32 code);

// Register a request addresses for a channel position (ignored unless the request follows the selector).
quint16 requestRegister(const RequestCodeRow& codeRow, int channel = 0);

// The single-channel temperature read code of a channel position (22..25, 27..32); -1 beyond CH10.
qint32 temperatureRequestCode(int channel);

} // namespace trm
