// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every command button of the module frames as one row of data: what it stores in CmdType, what it
// blanks, what it checks (and with which message), how it turns a control's content into a
// register value and which request it sends. runCommand() plays a row's steps against a snapshot
// of the window and returns what the window has to do, in order; it touches no widget.

#include "registermap.h"

#include <QCoreApplication>

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace trm {

enum class Step {
    StoreCode,      // CmdType = the row's code
    Blank,          // the answer controls get the row's blank text
    ClearSelection, // the answer list loses its selection
    CheckChannel,   // CHx must have a selection
    CheckSelection, // the source list must have a selection
    Convert,        // the source's content becomes the register value
    FillText,       // the target gets the row's fill text; nothing is sent
    Send,           // the request goes to the window, which sends it
};

// How the value written is obtained.
enum class ValueRule {
    None,             // a read
    ListPosition,     // the position of the source list
    InputTypeCode,    // the source list's position through ListIndex_to_type
    Tenths,           // typed number x 10, rounded half to even, -32768..32767
    Word,             // typed number rounded half to even, -32768..65535, negatives as two's complement
    StationAddress,   // typed number rounded half to even, 0..65535
    RestartValue,     // kRestartValue
    ResetValue,       // kResetValue
};

struct CommandRow {
    const char* button;
    const char* caption;       // as written; commandCaption() gives it in the window's language
    const char* frame;         // empty for the buttons on the window itself
    qint32 code;               // stored in CmdType; 0 for writes
    Block block;               // register block addressed
    FunctionCode function;
    QList<Step> steps;         // in the order they run
    QStringList targets;       // controls blanked, cleared or filled; for a read, where the answer goes
    QString blankText;         // text of Blank, or of FillText
    const char* source;        // control the written value comes from; empty for none
    ValueRule rule;
    const char* channelMessage = nullptr;   // shown when CheckChannel fails
    const char* selectionMessage = nullptr; // shown when CheckSelection fails
    const char* valueName = nullptr;        // names the source in the messages of Convert
    int channelNumber = 0;                  // the %1 of a caption that names its channel
};

// The texts of the rows are the window's Chinese; they are translated when shown, in this context.
inline constexpr const char* kCommandsContext = "Commands";
inline constexpr const char* kChooseChannel = QT_TRANSLATE_NOOP("Commands", "请先选择通道");
inline constexpr const char* kChooseChannelLine = QT_TRANSLATE_NOOP("Commands", "请先选择通道\r\n");
inline constexpr const char* kChooseLine = QT_TRANSLATE_NOOP("Commands", "请先选择\r\n");
inline constexpr const char* kChooseTypeLine = QT_TRANSLATE_NOOP("Commands", "请先选择类型\r\n");
// What the error output's "Reset" button puts into its box: -2048 tenths, the error marker.
inline const QString kErrorOutputResetText = QStringLiteral("-204.8");

const QList<CommandRow>& commandRows();
// The button's caption in the window's language.
QString commandCaption(const CommandRow& row);
const CommandRow* commandRow(const QString& button);
// The read whose reply a request code names; nullptr for 0 and unknown codes.
const CommandRow* readCommandFor(qint32 code);

// A snapshot of what a button looks at when it is pressed.
struct CommandInputs {
    QString stationText;   // Slaveaddr
    int channel = -1;      // CHx position, -1 for none
    int selection = -1;    // position of the source list, -1 for none
    QString valueText;     // text of the source box
    QLocale locale;
};

struct CommandAction {
    enum Kind { StoreCode, SetText, ClearSelection, Message, Send };
    Kind kind;
    qint32 code = 0;  // StoreCode: the request code; Send: the code the request's reply is decoded under
    QString object;
    QString text;     // the text set, or the message
    ModbusRequest request; // Send
};

// The row's steps against the inputs; stops after the first Message.
QList<CommandAction> runCommand(const CommandRow& row, const CommandInputs& inputs);

// Number-reading messages, for a value named `name`.
QString notANumberMessage(const QString& name);
QString outOfRangeMessage(const QString& name, const QString& range);

// The station byte of the station address box; the message to show when there is none.
struct StationReading {
    bool ok = false;
    quint8 station = 0;
    QString message;
};
StationReading readStation(const QString& stationText, const QLocale& locale = QLocale());

} // namespace trm
