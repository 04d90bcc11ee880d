// SPDX-License-Identifier: GPL-3.0-or-later
#include "moduleframes.h"

#include "codetables.h"
#include "commands.h"
#include "frmmain.h"
#include "messagebox.h"
#include "windowstyle.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>

using namespace trm;

namespace {

// One control's object name, the object name of the group box it goes into, and its rectangle
// there.
struct ControlPlace {
    const char* name;
    const char* frame;
    QRect place; // pixels inside the frame
};

// Rows of three: write button left, value in the middle, read button right.
constexpr int kRowTop = 22;
// With kRowTop these make the rows of three: the left button spans x 6 to 54, the value 58 to 151,
// the right button 155 to 203, each 4 pixels apart.
constexpr int kRowHeight = 26;
const QRect kLeftButton(6, kRowTop, 48, kRowHeight);
const QRect kMiddle(58, kRowTop, 93, kRowHeight);
const QRect kRightButton(155, kRowTop, 48, kRowHeight);
// Rows of two: value left, read button right.
const QRect kValueLeft(8, kRowTop, 139, kRowHeight);
// The small "set all CH" and "Reset" buttons sit on the frame's top edge, at the right.
const QRect kTopEdgeButton(131, 0, 74, 18);

// Looked up by control name in buildControls; a button that takes kTopEdgeButton gets a smaller
// font there, because the rectangle is compared for equality.
const QList<ControlPlace> kPlaces = {
    {"CHx", "Frame4", QRect(8, 22, 89, 24)},

    {"Command21", "Frame5", kLeftButton}, {"fhGPRSaddr", "Frame5", kMiddle}, {"Command20", "Frame5", kRightButton},
    {"Command6", "Frame7", kLeftButton}, {"bt", "Frame7", kMiddle}, {"Command7", "Frame7", kRightButton},
    {"Command64", "Frame24", kLeftButton}, {"usart_stop", "Frame24", kMiddle}, {"Command65", "Frame24", kRightButton},
    {"Command60", "Frame23", kLeftButton}, {"usart_PS", "Frame23", kMiddle}, {"Command55", "Frame23", kRightButton},
    {"Command10", "Frame1", kLeftButton}, {"TM_User_revise", "Frame1", kMiddle}, {"Command11", "Frame1", kRightButton},
    {"Command50", "Frame3", QRect(6, 20, 70, kRowHeight)}, {"Conversion_H", "Frame3", QRect(80, 20, 71, kRowHeight)},
    {"Command51", "Frame3", QRect(155, 20, 48, kRowHeight)},
    {"Command48", "Frame3", QRect(6, 54, 70, kRowHeight)}, {"Conversion_L", "Frame3", QRect(80, 54, 71, kRowHeight)},
    {"Command49", "Frame3", QRect(155, 54, 48, kRowHeight)},
    {"CH_data16BitSU", "Frame19", kValueLeft}, {"Command52", "Frame19", kRightButton},

    {"Command31", "Frame12", kLeftButton}, {"IN_Type", "Frame12", kMiddle}, {"Command30", "Frame12", kRightButton},

    {"resistance", "Frame9", kValueLeft}, {"Command19", "Frame9", kRightButton},
    {"Command24", "Frame8", kLeftButton}, {"Array_Rp", "Frame8", kMiddle}, {"Command25", "Frame8", kRightButton},
    {"Command22", "Frame8", kTopEdgeButton},
    {"B_set", "B_setmain", kLeftButton}, {"Array_Bx", "B_setmain", kMiddle}, {"B_read", "B_setmain", kRightButton},
    {"Command26", "B_setmain", kTopEdgeButton},
    {"Command16", "Frame2", QRect(6, 26, 48, kRowHeight)}, {"CH_EN", "Frame2", QRect(58, 26, 93, kRowHeight)},
    {"Command18", "Frame2", QRect(155, 26, 48, kRowHeight)}, {"Command17", "Frame2", kTopEdgeButton},
    {"device_Temp", "Frame16", QRect(8, 20, 139, kRowHeight)}, {"Command37", "Frame16", QRect(155, 20, 48, kRowHeight)},
    {"random_ID", "Frame11", kValueLeft}, {"Command29", "Frame11", kRightButton},
    {"Command28", "Frame10", kLeftButton}, {"ERRoutdata", "Frame10", kMiddle}, {"Command32", "Frame10", kRightButton},
    {"Command27", "Frame10", kTopEdgeButton},
};

// Frame20: ten rows from CH1 at the top, value box left and read button right; "读取全部" below.
constexpr int kTemperatureTop = 22;
constexpr int kTemperaturePitch = 31;
// Entry i is the read button of channel i+1's row; the array is sized by kChannelCount, so the ten
// names must match that count.
const char* const kTemperatureButtons[kChannelCount] = {"Command41", "Command43", "Command2",  "Command3",  "Command8",
                                                        "Command9",  "Command12", "Command13", "Command14", "Command15"};

// Tooltips as written; the ranges are the same in every language.
struct ValueControl {
    // Object name of the control to create; it must also have an entry in kPlaces, where its frame
    // and rectangle come from.
    const char* name;
    // True makes a non-editable list filled by listItems, false a centred text box.
    bool isList;
    // Source text handed to tr on each retranslate; the plain ranges are not marked for
    // translation, and an empty text leaves no tooltip.
    const char* toolTip;
};

const QList<ValueControl> kValueControls = {
    {"fhGPRSaddr", false, "1~254"},
    {"bt", true, QT_TRANSLATE_NOOP("ModuleFrames", "PC端不支持43000 56000")},
    {"usart_stop", true, QT_TRANSLATE_NOOP("ModuleFrames", "PC端不支持1.5，可使用2.0停止位测试")},
    {"usart_PS", true, ""},
    {"device_Temp", false, QT_TRANSLATE_NOOP("ModuleFrames", "热电偶的冷端温度")},
    {"random_ID", false, QT_TRANSLATE_NOOP("ModuleFrames", "硬件随机编号")},
    {"resistance", false, ""},
    {"CH_data16BitSU", false, QT_TRANSLATE_NOOP("ModuleFrames", "先读取类型再读电压值,因不同量程不同倍率")},
    {"IN_Type", true, QT_TRANSLATE_NOOP("ModuleFrames", "先读取类型再读电压值")},
    {"CH_EN", true, ""},
    {"TM_User_revise", false, "-12.8~12.7"},
    {"Array_Rp", false, "1-65535"},
    {"Array_Bx", false, "1-65535"},
    {"Conversion_H", false, "-3276.8~32767"},
    {"Conversion_L", false, "-3276.8~32767"},
    {"ERRoutdata", false, QT_TRANSLATE_NOOP("ModuleFrames", "设置值不应当在测量范围内的值")},
};

// The lists hold the module's own words, the same in every language but one: the rate off.
[[maybe_unused]] const char* const kRateOff = QT_TRANSLATE_NOOP("ModuleFrames", "关闭");

// Items for the list controls by object name; any other name gives an empty list, so such a list
// would show nothing.
QStringList listItems(const QString& name)
{
    if (name == QLatin1String("bt"))
        return moduleBaudRateItems();
    if (name == QLatin1String("usart_stop"))
        return stopBitItems();
    if (name == QLatin1String("usart_PS"))
        return parityItems();
    if (name == QLatin1String("IN_Type"))
        return inputTypeItems();
    if (name == QLatin1String("CH_EN"))
        return channelRateItems();
    return {};
}

// Index -1 leaves the list blank until the operator chooses or a reply sets it, so no value is
// sent by mistake before it was read.
QComboBox* makeList(QWidget* parent, const QString& name, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(false);
    box->addItems(items);
    box->setCurrentIndex(-1);
    return box;
}

QLineEdit* makeTextBox(QWidget* parent, const QString& name)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setAlignment(Qt::AlignCenter);
    return box;
}

} // namespace

// Parented to the window, so it is deleted with it; the controls are built here so that
// retranslate and applyReply always find them.
ModuleFrames::ModuleFrames(frmMain& window) : QObject(&window), m_window(window)
{
    setObjectName(QStringLiteral("moduleFrames"));
    buildControls();
}

// findChild searches every descendant of the window, so object names must be unique across the
// whole window; null when none matches in name and type.
QLineEdit* ModuleFrames::lineEdit(const QString& name) const
{
    return m_window.findChild<QLineEdit*>(name);
}

QComboBox* ModuleFrames::list(const QString& name) const
{
    return m_window.findChild<QComboBox*>(name);
}

// Tables are turned into hashes first; the temperature rows add their buttons' places before the
// command loop, which needs them for any button it has to create.
void ModuleFrames::buildControls()
{
    QHash<QString, QRect> places;
    QHash<QString, QGroupBox*> frameOf;
    for (const ControlPlace& p : kPlaces) {
        places.insert(QLatin1String(p.name), p.place);
        // A frame name with no matching group box in the window stores a null frame.
        frameOf.insert(QLatin1String(p.name), m_window.findChild<QGroupBox*>(QLatin1String(p.frame)));
    }

    // Index 0 is CH1; runButton passes the current index, -1 while no channel is chosen.
    CHx = makeList(m_window.Frame4, QStringLiteral("CHx"),
                   {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8", "CH9", "CH10"});
    CHx->setGeometry(places.value(QStringLiteral("CHx")));

    for (const ValueControl& v : kValueControls) {
        const QString name = QLatin1String(v.name);
        QWidget* frame = frameOf.value(name);
        QWidget* control = v.isList ? static_cast<QWidget*>(makeList(frame, name, listItems(name)))
                                    : makeTextBox(frame, name);
        control->setGeometry(places.value(name));
    }
    // For channel index 2 (CH3) the row top is 22 + 2 * 31 = 84: the text box at x 10, 110 wide,
    // its read button at x 128, 86 wide.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        auto* box = makeTextBox(m_window.Frame20, QStringLiteral("PT_T%1").arg(channel + 1));
        box->setGeometry(10, kTemperatureTop + channel * kTemperaturePitch, 110, kRowHeight);
        places.insert(QLatin1String(kTemperatureButtons[channel]),
                      QRect(128, kTemperatureTop + channel * kTemperaturePitch, 86, kRowHeight));
        frameOf.insert(QLatin1String(kTemperatureButtons[channel]), m_window.Frame20);
    }
    // "Read all" goes 6 pixels below the last row: 22 + 10 * 31 + 6 = 338, two pixels taller than
    // a row.
    places.insert(QStringLiteral("Command45"),
                  QRect(64, kTemperatureTop + kChannelCount * kTemperaturePitch + 6, 96, kRowHeight + 2));
    frameOf.insert(QStringLiteral("Command45"), m_window.Frame20);

    m_window.Frame10->setToolTip(QStringLiteral("(-12.8-12.7)"));

    // A button already in the window's form is reused as it is; only a missing one is created, in
    // its frame and at its place, and a name absent from the tables gets a default, empty
    // rectangle.
    for (const CommandRow& row : commandRows()) {
        const QString name = QLatin1String(row.button);
        QPushButton* button = m_window.findChild<QPushButton*>(name);
        if (!button) {
            button = new QPushButton(frameOf.value(name));
            button->setObjectName(name);
            button->setGeometry(places.value(name));
            if (places.value(name) == kTopEdgeButton)
                button->setFont(songtiFont(9));
            // Raised above the siblings already in the frame that share its area, such as a
            // top-edge button over the frame's border.
            button->raise();
        }
        // The name is captured by value and the command row is looked up anew on each click.
        connect(button, &QPushButton::clicked, this, [this, name] { runButton(name); });
    }

    // Found only now, after the value-control loop has created the list.
    bt = list(QStringLiteral("bt"));
    // The PC side cannot run 43000 or 56000: whatever puts them into bt, it shows 9600 instead.
    connect(bt, &QComboBox::activated, this, &ModuleFrames::applyBaudRule);
    connect(bt, &QComboBox::currentIndexChanged, this, &ModuleFrames::applyBaudRule);
    // Focus leaving the list is the third path to the rule, through eventFilter.
    bt->installEventFilter(this);
}

// The tr calls look up texts under this class's context, the same one the QT_TRANSLATE_NOOP marks
// name, so those marked texts get their translations.
void ModuleFrames::retranslate()
{
    CHx->setToolTip(tr("蓝色项都需要先选定通道"));
    for (const ValueControl& v : kValueControls) {
        const QString name = QLatin1String(v.name);
        QWidget* control = m_window.findChild<QWidget*>(name);
        control->setToolTip(tr(v.toolTip));
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            const QStringList items = listItems(name);
            // Items are renamed by position, so listItems must return them in the order the list
            // was filled; the current selection is kept.
            for (int i = 0; i < items.size(); ++i)
                box->setItemText(i, tr(items.at(i).toUtf8().constData()));
        }
    }
    for (int channel = 0; channel < kChannelCount; ++channel)
        lineEdit(QStringLiteral("PT_T%1").arg(channel + 1))->setToolTip(tr("实时温度"));
    for (const CommandRow& row : commandRows())
        m_window.findChild<QPushButton*>(QLatin1String(row.button))->setText(commandCaption(row));
}

bool ModuleFrames::eventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on after the rule runs, so the list still handles its own focus change.
    if (watched == bt && event->type() == QEvent::FocusOut)
        applyBaudRule();
    return QObject::eventFilter(watched, event);
}

void ModuleFrames::applyBaudRule()
{
    // shownBaudPosition maps the chosen position to the one to show; the index is set only when
    // they differ, so an unchanged index emits no further change signal.
    const int shown = shownBaudPosition(bt->currentIndex());
    if (shown != bt->currentIndex())
        bt->setCurrentIndex(shown);
}

// A name with no command row does nothing; otherwise the station text, the channel index and the
// row's source value are gathered and the command's actions are applied.
void ModuleFrames::runButton(const QString& button)
{
    const CommandRow* row = commandRow(button);
    if (!row)
        return;
    CommandInputs in;
    in.stationText = m_window.Slaveaddr->text();
    in.channel = CHx->currentIndex();
    const QString source = QLatin1String(row->source);
    // A row without a source sends neither selection nor text; a source that is a list gives its
    // index (-1 when blank), otherwise a text box gives its text.
    if (!source.isEmpty()) {
        if (QComboBox* box = list(source))
            in.selection = box->currentIndex();
        else if (QLineEdit* box = lineEdit(source))
            in.valueText = box->text();
    }

    // Actions are applied in the order runCommand returns them, so a code stored by an earlier
    // action is in place for any Send that follows.
    for (const CommandAction& action : runCommand(*row, in)) {
        switch (action.kind) {
        case CommandAction::StoreCode:
            m_window.CmdType = action.code;
            break;
        case CommandAction::SetText:
            if (QLineEdit* box = lineEdit(action.object))
                box->setText(action.text);
            break;
        case CommandAction::ClearSelection:
            if (QComboBox* box = list(action.object))
                box->setCurrentIndex(-1);
            break;
        case CommandAction::Message:
            showMessage(&m_window, action.text, {}, MessageIcon::NoIcon);
            break;
        case CommandAction::Send:
            m_window.SendCommand(action.request, action.code);
            break;
        }
    }
}

DecodedReply ModuleFrames::applyReply(const ExchangeResult& result)
{
    QComboBox* inputType = list(QStringLiteral("IN_Type"));
    // The decoder gets the input type currently shown, or -1 when the list is blank or missing,
    // alongside the request, reply and tag.
    const DecodedReply decoded = decodeReply(result.request, result.reply, result.tag,
                                             inputType ? inputType->currentIndex() : -1);
    // A text update goes to a text box of that name and any other update to a list; an object that
    // is not found is skipped.
    for (const FieldUpdate& update : decoded.updates) {
        if (update.kind == FieldUpdate::SetText) {
            if (QLineEdit* box = lineEdit(update.object))
                box->setText(update.text);
        } else if (QComboBox* box = list(update.object)) {
            // A position of -1 blanks the list.
            box->setCurrentIndex(update.position);
        }
    }
    return decoded;
}
