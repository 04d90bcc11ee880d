// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drop-down lists whose positions are module codes, and the one list (input type) whose
// positions are not.

#include "lineformat.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

namespace trm {

struct InputTypeRow {
    quint8 position; // position in IN_Type
    const char* text;
    quint8 code;     // value of the channel's input-type register
};

inline constexpr int kInputTypeCount = 17;
const QList<InputTypeRow>& inputTypes();

// The list position of an input-type register value; -1 for a value the table does not know.
int inputTypePosition(quint16 code);
// Writes the list position of input-type code intype into outData; leaves outData alone for an unknown code.
void type_to_ListIndex(quint8 intype, quint8& outData);
// Writes the input-type code of list position intype into outData; leaves outData alone beyond the list.
void ListIndex_to_type(quint8 intype, quint8& outData);

// IN_Type positions that the raw 16-bit reading is scaled by.
enum InputTypePosition : quint8 {
    ItPt100 = 0,
    ItPt1000 = 1,
    ItK = 2,
    ItJ = 3,
    ItR = 4,
    ItS = 5,
    ItT = 6,
    ItE = 7,
    ItB = 8,
    ItN = 9,
    ItRes = 10,
    ItNtc = 11,
    ItMv150 = 12,
    ItMv500 = 13,
    ItV1 = 14,
    ItV2 = 15,
    ItMa4to20 = 16,
};

QStringList inputTypeItems();   // the 17 texts of IN_Type
QStringList channelRateItems(); // the 16 texts of CH_EN; the position is the rate code, 0 = off
inline constexpr int kChannelRateCount = 16;

struct BaudRow {
    quint8 code; // position in bt
    const char* text;
    qint32 rate;
};
const QList<BaudRow>& moduleBaudRates();
QStringList moduleBaudRateItems();                          // "300" .. "115200"
std::optional<quint8> moduleBaudCode(qint32 rate);   // inverse of the table
inline constexpr quint8 kFactoryBaudCode = 5;         // 9600
// bt never shows these two: the PC side cannot run 43000 or 56000 baud, so they fall back to 9600.
inline constexpr quint8 kBaudCode43000 = 8;
inline constexpr quint8 kBaudCode56000 = 9;

QStringList stopBitItems(); // "1.0", "1.5", "2.0"
QStringList parityItems();  // "NONE", "ODD", "EVEN"
enum StopBitsCode : quint8 { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };
enum ParityCode : quint8 { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };

// The module's three communication codes (bt position, usart_PS and usart_stop codes) as the line format
// they stand for, and back; nullopt for a code beyond its list, or a format the module cannot be set to.
std::optional<LineFormat> moduleLineFormat(quint16 baudCode, quint16 parityCode, quint16 stopBitsCode);
struct ModuleLineCodes {
    quint8 baud = kFactoryBaudCode;
    quint8 parity = ParityNone;
    quint8 stopBits = StopOne;
};
std::optional<ModuleLineCodes> moduleLineCodes(const LineFormat& format);

} // namespace trm
