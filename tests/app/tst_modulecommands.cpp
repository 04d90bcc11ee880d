// SPDX-License-Identifier: GPL-3.0-or-later
// Every module frame of the real window against the virtual module over a pseudo-terminal.

#include "virtualbench.h"
#include "ccomm.h"
#include "codetables.h"
#include "monitorbox.h"
#include "registermap.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace trm;

namespace {

// This is the longest wait in ms for a reply. exchange() and every QTRY timeout below use it.
constexpr int kReplyTimeoutMs = 10000;

// Returns the items in list order, so comparisons also check their order.
QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Gives PT_T1 to PT_T<kChannelCount> in channel order. readAllTemperatures compares the field
// texts in this order.
QStringList temperatureFields()
{
    QStringList names;
    for (int n = 1; n <= kChannelCount; ++n)
        names << QStringLiteral("PT_T%1").arg(n);
    return names;
}

// The English of the captions and tooltips the rows below name in Chinese.
const QHash<QString, QString> kEnglish = {
    {"读取", "Read"}, {"设置", "Set"}, {"读取全部", "Read all"}, {"上限设置", "Set upper"}, {"下限设置", "Set lower"},
    {"蓝色项都需要先选定通道", "The blue items need a channel chosen first"},
    {"实时温度", "Live temperature"},
    {"热电偶的冷端温度", "Cold-junction temperature for the thermocouples"},
    {"硬件随机编号", "The hardware's random identity number"},
    {"先读取类型再读电压值,因不同量程不同倍率", "Read the input type before the voltage: each range has its own scale"},
    {"PC端不支持43000 56000", "The PC side cannot use 43000 or 56000"},
    {"PC端不支持1.5，可使用2.0停止位测试", "The PC side cannot use 1.5; test with 2.0 stop bits"},
    {"先读取类型再读电压值", "Read the type before the voltage"},
    {"设置值不应当在测量范围内的值", "Set a value outside the measuring range"},
};

// A caption or tooltip as the window shows it in the run's language; those the same in both are
// not in the table.
QString shown(const QString& chinese)
{
    // Captions of the form CHn读取 are matched by this pattern and rebuilt as "Read CHn", so the
    // table needs no entry per channel. Any other text falls back to itself when the table lacks
    // it.
    static const QRegularExpression channelRead(QStringLiteral("^CH(\\d+)读取$"));
    if (const QRegularExpressionMatch m = channelRead.match(chinese); m.hasMatch())
        return shownText(chinese, QStringLiteral("Read CH%1").arg(m.captured(1)));
    return shownText(chinese, kEnglish.value(chinese, chinese));
}

// This is the prefix the monitor writes before each received frame. Tests look for it followed by
// CRLF and the frame's hex bytes.
QString receivedLabel()
{
    return shownText("接收: ", "Received: ");
}

} // namespace

class tst_ModuleCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsInTheirFrames_data();
    void controlsInTheirFrames();
    void listsStartEmpty_data();
    void listsStartEmpty();
    void framesHaveNoOverlaps();

    void readAllTemperatures();
    void singleReadsIgnoreTheChannel();
    void measurementReads();
    void channelSettingsRoundTripOnCh10_data();
    void channelSettingsRoundTripOnCh10();
    void setAllWrites();
    void baudRateRule_data();
    void baudRateRule();
    void baudChangeTakesEffectAfterRestart();
    void resetInsideItsWindow();
    void resetAfterItsWindowShowsTheException();
    void exceptionLeavesTheFieldBlank();
    void replyFromAnotherStationIsOnlyLogged();
    void refusedPressesThroughTheWindow_data();
    void refusedPressesThroughTheWindow();

private:
    // The three finders return null when the window has no child of that name and type.
    QPushButton* button(const QString& name) const;
    QLineEdit* textBox(const QString& name) const;
    QComboBox* list(const QString& name) const;
    // Presses the button and waits until the window has taken in one reply.
    bool exchange(const QString& name);

    // Each test gets its own bench. init() creates it and cleanup() destroys it, so module
    // registers and window state never carry over between tests.
    std::unique_ptr<VirtualBench> m_bench;
};

void tst_ModuleCommands::initTestCase()
{
    // The C locale is made the default before any window exists, so numbers print with '.' (such
    // as "25.0") whatever the machine's locale.
    QLocale::setDefault(QLocale::c());
    useSuiteLanguage();
}

void tst_ModuleCommands::init()
{
    // If the bench fails to start, the test fails with its error text.
    m_bench = std::make_unique<VirtualBench>();
    // These rows check what the window sends and decodes; the end-to-end suite keeps the real timing.
    m_bench->replyDelayMs = 20;
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    // Station 1 matches the frames the tests look for, which start with "01".
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
}

void tst_ModuleCommands::cleanup()
{
    m_bench.reset();
}

QPushButton* tst_ModuleCommands::button(const QString& name) const
{
    return m_bench->window->findChild<QPushButton*>(name);
}

QLineEdit* tst_ModuleCommands::textBox(const QString& name) const
{
    return m_bench->window->findChild<QLineEdit*>(name);
}

QComboBox* tst_ModuleCommands::list(const QString& name) const
{
    return m_bench->window->findChild<QComboBox*>(name);
}

// The spy is created before the click, so a replyHandled sent during the click itself is not
// missed. wait() only sees a later emission and would time out in that case; size() > 0 still
// counts it. A missing button returns false.
bool tst_ModuleCommands::exchange(const QString& name)
{
    QPushButton* b = button(name);
    if (!b)
        return false;
    QSignalSpy decoded(m_bench->window.get(), &frmMain::replyHandled);
    b->click();
    return decoded.wait(kReplyTimeoutMs) || decoded.size() > 0;
}

void tst_ModuleCommands::controlsInTheirFrames_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");

    // The data tag is the control's object name. frame is its parent's object name. Buttons are
    // checked against the caption and other controls against the tooltip, and both default to
    // empty.
    auto row = [](const char* name, const char* frame, const QString& caption, const QString& toolTip = {}) {
        QTest::newRow(name) << QString::fromLatin1(frame) << shown(caption) << shown(toolTip);
    };
    row("CHx", "Frame4", {}, "蓝色项都需要先选定通道");
    // The ten temperature fields all sit in Frame20 with the same tooltip and no caption.
    for (int n = 1; n <= kChannelCount; ++n)
        QTest::newRow(qPrintable(QStringLiteral("PT_T%1").arg(n))) << "Frame20" << QString() << shown("实时温度");
    row("Command41", "Frame20", "CH1读取");
    row("Command43", "Frame20", "CH2读取");
    row("Command2", "Frame20", "CH3读取");
    row("Command3", "Frame20", "CH4读取");
    row("Command8", "Frame20", "CH5读取");
    row("Command9", "Frame20", "CH6读取");
    row("Command12", "Frame20", "CH7读取");
    row("Command13", "Frame20", "CH8读取");
    row("Command14", "Frame20", "CH9读取");
    row("Command15", "Frame20", "CH10读取");
    row("Command45", "Frame20", "读取全部");
    row("device_Temp", "Frame16", {}, "热电偶的冷端温度");
    row("Command37", "Frame16", "读取");
    row("random_ID", "Frame11", {}, "硬件随机编号");
    row("Command29", "Frame11", "读取");
    row("resistance", "Frame9", {});
    row("Command19", "Frame9", "读取");
    row("CH_data16BitSU", "Frame19", {}, "先读取类型再读电压值,因不同量程不同倍率");
    row("Command52", "Frame19", "读取");
    row("fhGPRSaddr", "Frame5", {}, "1~254");
    row("Command21", "Frame5", "设置");
    row("Command20", "Frame5", "读取");
    row("bt", "Frame7", {}, "PC端不支持43000 56000");
    row("Command6", "Frame7", "设置");
    row("Command7", "Frame7", "读取");
    row("usart_stop", "Frame24", {}, "PC端不支持1.5，可使用2.0停止位测试");
    row("Command64", "Frame24", "设置");
    row("Command65", "Frame24", "读取");
    row("usart_PS", "Frame23", {});
    row("Command60", "Frame23", "设置");
    row("Command55", "Frame23", "读取");
    row("IN_Type", "Frame12", {}, "先读取类型再读电压值");
    row("Command31", "Frame12", "设置");
    row("Command30", "Frame12", "读取");
    row("CH_EN", "Frame2", {});
    row("Command16", "Frame2", "设置");
    row("Command18", "Frame2", "读取");
    row("Command17", "Frame2", "set all CH");
    row("TM_User_revise", "Frame1", {}, "-12.8~12.7");
    row("Command10", "Frame1", "设置");
    row("Command11", "Frame1", "读取");
    row("Array_Rp", "Frame8", {}, "1-65535");
    row("Command24", "Frame8", "设置");
    row("Command25", "Frame8", "读取");
    row("Command22", "Frame8", "set all CH");
    row("Array_Bx", "B_setmain", {}, "1-65535");
    row("B_set", "B_setmain", "设置");
    row("B_read", "B_setmain", "读取");
    row("Command26", "B_setmain", "set all CH");
    row("Conversion_H", "Frame3", {}, "-3276.8~32767");
    row("Conversion_L", "Frame3", {}, "-3276.8~32767");
    row("Command50", "Frame3", "上限设置");
    row("Command51", "Frame3", "读取");
    row("Command48", "Frame3", "下限设置");
    row("Command49", "Frame3", "读取");
    row("ERRoutdata", "Frame10", {}, "设置值不应当在测量范围内的值");
    row("Command28", "Frame10", "设置");
    row("Command32", "Frame10", "读取");
    row("Command27", "Frame10", "Reset");
}

void tst_ModuleCommands::controlsInTheirFrames()
{
    QFETCH(QString, frame);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);

    // The data tag doubles as the object name to look up.
    auto* control = m_bench->window->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), frame);
    // The control must at least partly overlap its parent's rect.
    QVERIFY(control->parentWidget()->rect().intersects(control->geometry()));
    // A button is checked only for its caption. Other controls are checked for their tooltip, and
    // a line edit must also start empty with centred text.
    if (auto* b = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(b->text(), caption);
    } else {
        QCOMPARE(control->toolTip(), toolTip);
        if (auto* box = qobject_cast<QLineEdit*>(control)) {
            QVERIFY(box->text().isEmpty());
            QCOMPARE(box->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        }
    }
}

// The data tag names the list. items holds its entries in order.
void tst_ModuleCommands::listsStartEmpty_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::newRow("CHx") << QStringList{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8", "CH9", "CH10"};
    QTest::newRow("bt") << QStringList{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                       "19200", "38400", "43000", "56000", "57600", "115200"};
    QTest::newRow("usart_stop") << QStringList{"1.0", "1.5", "2.0"};
    QTest::newRow("usart_PS") << QStringList{"NONE", "ODD", "EVEN"};
    QTest::newRow("IN_Type") << QStringList{"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N", "RES", "NTC",
                                            "+-150mV", "+500mV", "+1V", "+2V(0~20mA)", "4~20mA"};
    QTest::newRow("CH_EN") << QStringList{shownText("关闭", "off"), "240", "120", "60", "30", "25", "20", "16",
                                          "10(60HZ)", "8(50HZ)", "8", "6", "5", "4", "3", "2"};
}

void tst_ModuleCommands::listsStartEmpty()
{
    QFETCH(QStringList, items);
    QComboBox* box = list(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(box);
    QVERIFY(!box->isEditable());
    QCOMPARE(itemsOf(box), items);
    // Nothing is selected at start. This is what lets a press that needs a channel or an entry be
    // refused, as in refusedPressesThroughTheWindow.
    QCOMPARE(box->currentIndex(), -1);
}

void tst_ModuleCommands::framesHaveNoOverlaps()
{
    // The window is shown first so that geometries reflect real layout. Then every direct child of
    // every frame must lie inside the frame, and no two may overlap. Failures name the controls
    // involved.
    m_bench->window->show();
    for (QGroupBox* frame : m_bench->window->findChildren<QGroupBox*>()) {
        const QList<QWidget*> controls = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (int i = 0; i < controls.size(); ++i) {
            const QRect a = controls.at(i)->geometry();
            QVERIFY2(frame->rect().contains(a), qPrintable(controls.at(i)->objectName()));
            for (int j = i + 1; j < controls.size(); ++j) {
                QVERIFY2(!a.intersects(controls.at(j)->geometry()),
                         qPrintable(controls.at(i)->objectName() + QLatin1Char('/') + controls.at(j)->objectName()));
            }
        }
    }
}

void tst_ModuleCommands::readAllTemperatures()
{
    // 250 shows "25.0", and 0xFFFB is -5 as signed, shown "-0.5". 0xF801 is -2047, shown "-204.7",
    // and 0x8000 is -32768, shown "-3276.8".
    const QStringList expected{"25.0", "-0.5", shownText("错误", "error"), "0.0", "3276.7", "-204.7", "100.1", "-3276.8", "1.0", "12.3"};
    const QList<quint16> values{250, 0xFFFB, 0, 0, 32767, 0xF801, 1001, 0x8000, 10, 123};
    for (int P = 0; P < kChannelCount; ++P)
        m_bench->module.setReg(registerBlock(Block::Temperature).base + P, values.at(P));
    // Channel 3's register is unpinned and its sensor opened, so its field shows the error word
    // instead of the 0 stored there.
    m_bench->module.unpin(registerBlock(Block::Temperature).base + 2);
    m_bench->module.setSensorOpen(2, true);
    m_bench->openPort();

    QVERIFY(exchange(QStringLiteral("Command45")));
    // After a read-all, CmdType holds 26. The refused Slaveaddr row expects the same code for
    // Command45.
    QCOMPARE(m_bench->window->CmdType, 26);
    QStringList shown;
    for (const QString& name : temperatureFields())
        shown << textBox(name)->text();
    QCOMPARE(shown, expected);
    // A successful read shows no message box.
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ModuleCommands::singleReadsIgnoreTheChannel()
{
    // These are the buttons in channel order, CH1 to CH10.
    const QStringList buttons{"Command41", "Command43", "Command2",  "Command3",  "Command8",
                              "Command9",  "Command12", "Command13", "Command14", "Command15"};
    // Register P holds 100 * (P + 1) + 1 tenths. P = 0 stores 101, shown "10.1", and P = 9 stores
    // 1001, shown "100.1".
    for (int P = 0; P < kChannelCount; ++P)
        m_bench->module.setReg(registerBlock(Block::Temperature).base + P, quint16(100 * (P + 1) + 1));
    m_bench->openPort();
    // CH5 is selected, yet each button must still read its own channel.
    list(QStringLiteral("CHx"))->setCurrentIndex(4);

    for (int P = 0; P < kChannelCount; ++P) {
        QVERIFY(exchange(buttons.at(P)));
        QCOMPARE(m_bench->window->CmdType, temperatureRequestCode(P));
        QCOMPARE(textBox(temperatureFields().at(P))->text(), QStringLiteral("%1.1").arg(10 * (P + 1)));
    }
}

void tst_ModuleCommands::measurementReads()
{
    // 267 tenths shows as "26.7".
    m_bench->module.setReg(registerBlock(Block::DeviceTemperature).base, 267);
    // Resistance is shown unscaled, so 65535 appears as written.
    m_bench->module.setReg(channelRegister(registerBlock(Block::Resistance).base, 9), 65535);
    m_bench->module.setReg(channelRegister(registerBlock(Block::RawReading).base, 9), 0xC350);
    m_bench->module.setReg(channelRegister(registerBlock(Block::InputType).base, 9), 0x42);
    // Station 0 reaches the lone module, which answers from its own station.
    m_bench->window->Slaveaddr->setText(QStringLiteral("0"));
    m_bench->openPort();

    QVERIFY(exchange(QStringLiteral("Command37")));
    QCOMPARE(textBox(QStringLiteral("device_Temp"))->text(), QStringLiteral("26.7"));
    QVERIFY(exchange(QStringLiteral("Command29")));
    // The module answers 12345 for the identity without the test writing a register.
    QCOMPARE(textBox(QStringLiteral("random_ID"))->text(), QStringLiteral("12345"));

    // Index 9 is CH10, the channel whose registers were set above.
    list(QStringLiteral("CHx"))->setCurrentIndex(9);
    QVERIFY(exchange(QStringLiteral("Command19")));
    QCOMPARE(textBox(QStringLiteral("resistance"))->text(), QStringLiteral("65535"));
    // The raw reading is scaled by the type shown, so the type is read first.
    QVERIFY(exchange(QStringLiteral("Command30")));
    QCOMPARE(list(QStringLiteral("IN_Type"))->currentText(), QStringLiteral("4~20mA"));
    QVERIFY(exchange(QStringLiteral("Command52")));
    // With the type read back as "4~20mA", the raw 0xC350 is shown as "4400.0".
    QCOMPARE(textBox(QStringLiteral("CH_data16BitSU"))->text(), QStringLiteral("4400.0"));
}

void tst_ModuleCommands::channelSettingsRoundTripOnCh10_data()
{
    QTest::addColumn<QString>("writeButton");
    QTest::addColumn<QString>("readButton");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("typed");  // for a text box
    QTest::addColumn<int>("position");   // for a list
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("readBack");

    // typed is used for a text box and position for a list, with -1 meaning unused. reg is CH10's
    // register in the block, stored is the word expected there after the write, and readBack is
    // what the control should show after reading.
    auto row = [](const char* name, const char* write, const char* read, const char* control, const QString& typed,
                  int position, Block block, int stored, const QString& readBack) {
        QTest::newRow(name) << QString::fromLatin1(write) << QString::fromLatin1(read) << QString::fromLatin1(control)
                            << typed << position << int(channelRegister(registerBlock(block).base, 9)) << stored
                            << readBack;
    };
    row("input type +-150mV", "Command31", "Command30", "IN_Type", {}, 12, Block::InputType, 0x23, "+-150mV");
    row("rate 8(50HZ)", "Command16", "Command18", "CH_EN", {}, 9, Block::ChannelRate, 9, "8(50HZ)");
    // Offsets are tenths stored as 16-bit two's complement: -1.5 is -15, which is 0xFFF1 (65536 -
    // 15), and 12.7 is 127.
    row("offset -1.5", "Command10", "Command11", "TM_User_revise", "-1.5", -1, Block::Offset, 0xFFF1, "-1.5");
    row("offset 12.7", "Command10", "Command11", "TM_User_revise", "12.7", -1, Block::Offset, 127, "12.7");
    row("K 40000", "Command24", "Command25", "Array_Rp", "40000", -1, Block::KValue, 40000, "40000");
    // -1 is stored as 0xFFFF and reads back unsigned as "65535".
    row("B -1 reads back unsigned", "B_set", "B_read", "Array_Bx", "-1", -1, Block::BValue, 0xFFFF, "65535");
    row("upper limit 12.5", "Command50", "Command51", "Conversion_H", "12.5", -1, Block::UpperLimit, 125, "12.5");
    // -20 is -200 tenths, which is 0xFF38 (65536 - 200).
    row("lower limit -20", "Command48", "Command49", "Conversion_L", "-20", -1, Block::LowerLimit, 0xFF38, "-20");
    // No text is typed here. The Reset button fills the field, and the write stores 0xF800, which
    // reads back as "-204.8".
    row("error output from Reset", "Command28", "Command32", "ERRoutdata", {}, -1, Block::ErrorOutput, 0xF800,
        "-204.8");
}

void tst_ModuleCommands::channelSettingsRoundTripOnCh10()
{
    QFETCH(QString, writeButton);
    QFETCH(QString, readButton);
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(int, position);
    QFETCH(int, reg);
    QFETCH(int, stored);
    QFETCH(QString, readBack);

    // Every register starts at 1, which is never a row's stored value, so the comparison proves
    // the write landed.
    m_bench->module.setReg(reg, 0x0001);
    m_bench->openPort();
    list(QStringLiteral("CHx"))->setCurrentIndex(9);
    // A list control is set by position. With no list and no typed text, Command27 fills the
    // field. Otherwise the text is typed in.
    if (QComboBox* box = list(control)) {
        box->setCurrentIndex(position);
    } else if (typed.isEmpty()) {
        button(QStringLiteral("Command27"))->click();
    } else {
        textBox(control)->setText(typed);
    }

    QVERIFY(exchange(writeButton));
    // A write leaves CmdType at 0.
    QCOMPARE(m_bench->window->CmdType, 0);
    QCOMPARE(int(m_bench->module.reg(reg)), stored);
    // Every channel write goes to the station in Slaveaddr.
    QVERIFY(m_bench->window->monitorText().contains(shownText("发送: ", "Sent: ") + QStringLiteral("\r\n01 06 ")));

    QVERIFY(exchange(readButton));
    if (QComboBox* box = list(control))
        QCOMPARE(box->currentText(), readBack);
    else
        QCOMPARE(textBox(control)->text(), readBack);
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ModuleCommands::setAllWrites()
{
    m_bench->openPort();
    // Index 1 of CH_EN is stored as 1 in every channel.
    list(QStringLiteral("CH_EN"))->setCurrentIndex(1);
    QVERIFY(exchange(QStringLiteral("Command17")));
    textBox(QStringLiteral("Array_Rp"))->setText(QStringLiteral("3950"));
    QVERIFY(exchange(QStringLiteral("Command22")));
    textBox(QStringLiteral("Array_Bx"))->setText(QStringLiteral("40000"));
    QVERIFY(exchange(QStringLiteral("Command26")));

    // Each "set all CH" press must have written its value into all ten channels' registers.
    for (int P = 0; P < kChannelCount; ++P) {
        QCOMPARE(m_bench->module.reg(channelRegister(registerBlock(Block::ChannelRate).base, P)), quint16(1));
        QCOMPARE(m_bench->module.reg(channelRegister(registerBlock(Block::KValue).base, P)), quint16(3950));
        QCOMPARE(m_bench->module.reg(channelRegister(registerBlock(Block::BValue).base, P)), quint16(40000));
    }
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ModuleCommands::baudRateRule_data()
{
    QTest::addColumn<int>("picked");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sentCode");
    // The code sent is the list position: 9600 is index 5 and code 05, 57600 is index 10 and code
    // 0A. The two rates the PC side cannot use fall back to 9600.
    QTest::newRow("43000 falls back to 9600") << 8 << "9600" << "05";
    QTest::newRow("56000 falls back to 9600") << 9 << "9600" << "05";
    QTest::newRow("57600 stays") << 10 << "57600" << "0A";
    QTest::newRow("115200 stays") << 11 << "115200" << "0B";
}

void tst_ModuleCommands::baudRateRule()
{
    QFETCH(int, picked);
    QFETCH(QString, shown);
    QFETCH(QString, sentCode);

    QComboBox* bt = list(QStringLiteral("bt"));
    bt->setCurrentIndex(picked);
    QCOMPARE(bt->currentText(), shown);
    // The fallback must already hold after the index change and still hold after an activated
    // signal, as a user's pick would send.
    emit bt->activated(picked);
    QCOMPARE(bt->currentText(), shown);

    m_bench->openPort();
    QVERIFY(exchange(QStringLiteral("Command6")));
    QVERIFY(m_bench->window->monitorText().contains(QStringLiteral("01 06 00 1F 00 ") + sentCode));
    // The code's hex text is parsed so the register can be checked too. For example, "0A" is 10.
    QCOMPARE(m_bench->module.reg(registerBlock(Block::BaudRate).base), quint16(sentCode.toInt(nullptr, 16)));

    // A module that reports 43000 shows 9600 as well.
    m_bench->module.setReg(registerBlock(Block::BaudRate).base, 8);
    QVERIFY(exchange(QStringLiteral("Command7")));
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
}

void tst_ModuleCommands::baudChangeTakesEffectAfterRestart()
{
    m_bench->openPort();
    list(QStringLiteral("bt"))->setCurrentText(QStringLiteral("19200"));
    QVERIFY(exchange(QStringLiteral("Command6")));
    // After the write, the module still runs at code 5, which is 9600. Only the restart press
    // Command38 moves it to code 6, the list position of 19200.
    QCOMPARE(m_bench->module.activeLine().baudCode, 5);
    QVERIFY(exchange(QStringLiteral("Command38")));
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->module.activeLine().baudCode, 6, kReplyTimeoutMs);

    // At the old rate the module no longer answers: the list stays cleared.
    const quint64 mismatches = m_bench->module.stats().lineMismatches;
    button(QStringLiteral("Command7"))->click();
    QCOMPARE(list(QStringLiteral("bt"))->currentIndex(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(m_bench->module.stats().lineMismatches > mismatches, kReplyTimeoutMs);
    QCOMPARE(list(QStringLiteral("bt"))->currentIndex(), -1);

    // The port is reopened at 19200, the module's new rate, so the next read gets an answer again.
    m_bench->window->cmdClosePort->click();
    m_bench->openPort(QStringLiteral("19200"));
    QVERIFY(m_bench->window->oComm->PortOpen());
    QVERIFY(exchange(QStringLiteral("Command7")));
    QCOMPARE(list(QStringLiteral("bt"))->currentText(), QStringLiteral("19200"));
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ModuleCommands::resetInsideItsWindow()
{
    m_bench->openPort();
    // The power cycle puts the reset press inside the module's allowed window.
    m_bench->module.powerCycle();
    QStringList monitorAtMessage;
    QStringList messages;
    // The handler records each message and the monitor text at that moment, and checks the title
    // and that no icon is used.
    setMessageHandler([&](QWidget*, const QString& text, const QString& title, MessageIcon icon) {
        messages << text;
        monitorAtMessage << m_bench->window->monitorText();
        QCOMPARE(title, applicationTitle());
        QCOMPARE(icon, MessageIcon::NoIcon);
    });
    QVERIFY(exchange(QStringLiteral("Command83")));
    QCOMPARE(messages, QStringList{shownText("复位成功", "Reset done")});
    // The box comes before the reply's log line.
    QVERIFY(!monitorAtMessage.first().contains(receivedLabel()));
    // The reply echoes the write: station 01, function 06, then kResetValue's high and low bytes
    // in hex.
    QVERIFY(m_bench->window->monitorText().contains(receivedLabel() + QStringLiteral("\r\n01 06 01 09 ") + QStringLiteral("%1 %2").arg(hex2(kResetValue >> 8), hex2(kResetValue))));
    QCOMPARE(m_bench->window->CmdType, 2);
}

void tst_ModuleCommands::resetAfterItsWindowShowsTheException()
{
    m_bench->openPort();
    // 5000 ms of uptime puts the reset press outside the window, so the module answers with
    // exception 04 instead.
    m_bench->module.advanceUptime(5000);
    QVERIFY(exchange(QStringLiteral("Command83")));
    QTRY_VERIFY_WITH_TIMEOUT(m_bench->window->monitorText().endsWith(
                                 shownText("异常响应: 功能码 06, 异常码 04 (从站设备故障)\r\n",
                                           "Exception reply: function 06, exception 04 (SERVER DEVICE FAILURE)\r\n")),
                             kReplyTimeoutMs);
    // The exception frame carries the function code with its high bit set (06 becomes 86). It is
    // logged without a message box.
    QVERIFY(m_bench->window->monitorText().contains(receivedLabel() + QStringLiteral("\r\n01 86 04")));
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_ModuleCommands::exceptionLeavesTheFieldBlank()
{
    m_bench->openPort();
    // Only one reply is an exception. The field is left holding a single space, not a number.
    m_bench->module.answerWithException(ExIllegalDataAddress, 1);
    QVERIFY(exchange(QStringLiteral("Command41")));
    QTRY_VERIFY_WITH_TIMEOUT(m_bench->window->monitorText().endsWith(
                                 shownText("异常响应: 功能码 03, 异常码 02 (非法数据地址)\r\n",
                                           "Exception reply: function 03, exception 02 (ILLEGAL DATA ADDRESS)\r\n")),
                             kReplyTimeoutMs);
    QCOMPARE(textBox(QStringLiteral("PT_T1"))->text(), QStringLiteral(" "));
}

void tst_ModuleCommands::replyFromAnotherStationIsOnlyLogged()
{
    m_bench->openPort();
    // One reply comes from station 7. It is logged but not decoded, and the next press fills the
    // field normally.
    m_bench->module.answerFromStation(7, 1);
    QVERIFY(exchange(QStringLiteral("Command29")));
    QCOMPARE(textBox(QStringLiteral("random_ID"))->text(), QStringLiteral(" "));
    QVERIFY(m_bench->window->monitorText().contains(receivedLabel() + QStringLiteral("\r\n07 03 02")));

    QVERIFY(exchange(QStringLiteral("Command29")));
    QCOMPARE(textBox(QStringLiteral("random_ID"))->text(), QStringLiteral("12345"));
}

void tst_ModuleCommands::refusedPressesThroughTheWindow_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("slaveaddr");
    QTest::addColumn<int>("cmdType");
    QTest::addColumn<QString>("blanked"); // a text box expected to hold one space, or empty
    QTest::addColumn<QString>("message");

    const QString noChannel = shownText("请先选择通道", "Choose a channel first");
    // CmdType is set to 99 before each press. A row expecting 99 shows the press left the code
    // alone, while 3, 62, 0 or 26 show it was set before the refusal. blanked names a text box
    // left holding one space.
    QTest::newRow("Command25 keeps code and blank") << "Command25" << "1" << 3 << "Array_Rp" << noChannel;
    QTest::newRow("Command52 keeps code and blank") << "Command52" << "1" << 62 << "CH_data16BitSU" << noChannel;
    QTest::newRow("Command19 changes nothing") << "Command19" << "1" << 99 << "" << noChannel;
    QTest::newRow("Command10 has its line break") << "Command10" << "1" << 99 << ""
                                                  << shownText("请先选择通道\r\n", "Choose a channel first\r\n");
    QTest::newRow("Command6 keeps the code") << "Command6" << "1" << 99 << ""
                                             << shownText("请先选择\r\n", "Choose an entry first\r\n");
    QTest::newRow("Command17 stores 0") << "Command17" << "1" << 0 << ""
                                        << shownText("请先选择类型\r\n", "Choose a rate first\r\n");
    QTest::newRow("Command22 refuses a blank") << "Command22" << "1" << 0 << ""
                                               << shownText("K值不是数字", "K value is not a number");
    // Letters in Slaveaddr are refused before anything is sent, though CmdType becomes 26 and
    // PT_T10 is blanked.
    QTest::newRow("Slaveaddr letters") << "Command45" << "abc" << 26 << "PT_T10"
                                       << shownText("地址不是数字", "Station is not a number");
}

void tst_ModuleCommands::refusedPressesThroughTheWindow()
{
    QFETCH(QString, button);
    QFETCH(QString, slaveaddr);
    QFETCH(int, cmdType);
    QFETCH(QString, blanked);
    QFETCH(QString, message);

    m_bench->openPort();
    m_bench->window->Slaveaddr->setText(slaveaddr);
    m_bench->window->CmdType = 99;
    // The monitor text is captured before the press so the test can show no frame was logged.
    const QString monitorBefore = m_bench->window->monitorText();
    // The spy counts frames handed to the port by OnSend.
    QSignalSpy sent(m_bench->window->oComm.get(), &cComm::OnSend);
    this->button(button)->click();

    QCOMPARE(m_bench->window->CmdType, cmdType);
    if (!blanked.isEmpty())
        QCOMPARE(textBox(blanked)->text(), QStringLiteral(" "));
    // Exactly one message is shown. It has the application title and no icon.
    QCOMPARE(m_bench->messages.texts(), QStringList{message});
    QCOMPARE(m_bench->messages.shown.first().icon, MessageIcon::NoIcon);
    QCOMPARE(m_bench->messages.shown.first().title, applicationTitle());
    QCOMPARE(m_bench->window->monitorText(), monitorBefore);
    // A frame is written before the press returns, so none will come later.
    QCOMPARE(sent.size(), 0);
}

QTEST_MAIN(tst_ModuleCommands)
#include "tst_modulecommands.moc"
