// SPDX-License-Identifier: GPL-3.0-or-later
// The window's two languages: which one it starts in, the "语言 / Language" menu that switches every
// open window at once and remembers the choice, Qt's own dialog texts following along, and captions
// that fit the fixed places of the main window in either language.

#include "apptestsupport.h"
#include "fakeseriallib.h"
#include "frmmain.h"
#include "liveview.h"
#include "porttable.h"
#include "scandialog.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <functional>
#include <memory>

using trm::Language;

Q_DECLARE_METATYPE(trm::Language)

class tst_WindowLanguage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void localeChoosesTheLanguage_data();
    void localeChoosesTheLanguage();
    void storedChoiceComesFirst_data();
    void storedChoiceComesFirst();
    void menuSwitchesEveryOpenWindowAtOnce();
    void captionsFitTheirPlaces_data();
    void captionsFitTheirPlaces();

private:
    std::unique_ptr<frmMain> makeWindow();

    std::unique_ptr<ScratchSettings> m_settings;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<FakeSerialLib> m_lib;
};

void tst_WindowLanguage::init()
{
    m_settings = std::make_unique<ScratchSettings>();
    m_messages = std::make_unique<MessageRecorder>();
    m_lib = std::make_unique<FakeSerialLib>();
    QVERIFY(trm::setWindowLanguage(Language::Chinese));
}

void tst_WindowLanguage::cleanup()
{
    m_messages.reset();
    m_settings.reset();
    m_lib.reset();
}

std::unique_ptr<frmMain> tst_WindowLanguage::makeWindow()
{
    m_lib->setOpenablePorts({3, 12});
    return std::make_unique<frmMain>(*m_lib, PortTable());
}

void tst_WindowLanguage::localeChoosesTheLanguage_data()
{
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<Language>("language");

    QTest::newRow("en_US") << QStringList{"en-US", "en-Latn-US", "en"} << Language::English;
    QTest::newRow("en_GB") << QStringList{"en-GB", "en-Latn-GB"} << Language::English;
    QTest::newRow("English named alone") << QStringList{"en"} << Language::English;
    QTest::newRow("zh_CN") << QStringList{"zh-CN", "zh-Hans-CN", "zh"} << Language::Chinese;
    QTest::newRow("zh_TW") << QStringList{"zh-TW", "zh-Hant-TW"} << Language::Chinese;
    // The window looks as it always has where the locale names no language.
    QTest::newRow("C and POSIX") << QStringList{"C"} << Language::Chinese;
    QTest::newRow("none at all") << QStringList{} << Language::Chinese;
    QTest::newRow("German: neither") << QStringList{"de-DE", "de-Latn-DE", "de"} << Language::Chinese;
    // Only the first counts: the one the user put first.
    QTest::newRow("German first, English second") << QStringList{"de-DE", "en-US"} << Language::Chinese;
    QTest::newRow("English first, Chinese second") << QStringList{"en", "zh-CN"} << Language::English;
}

void tst_WindowLanguage::localeChoosesTheLanguage()
{
    QFETCH(QStringList, uiLanguages);
    QFETCH(Language, language);
    QCOMPARE(trm::languageOfUiLanguages(uiLanguages), language);
}

void tst_WindowLanguage::storedChoiceComesFirst_data()
{
    QTest::addColumn<QString>("stored"); // empty: nothing stored
    QTest::addColumn<bool>("fromLocale");
    QTest::addColumn<Language>("language");

    QTest::newRow("nothing stored: the locale's") << "" << true << Language::Chinese;
    QTest::newRow("English chosen") << "en" << false << Language::English;
    QTest::newRow("Chinese chosen") << "zh_CN" << false << Language::Chinese;
    QTest::newRow("a value no menu wrote: the locale's") << "fr" << true << Language::Chinese;
}

void tst_WindowLanguage::storedChoiceComesFirst()
{
    QFETCH(QString, stored);
    QFETCH(bool, fromLocale);
    QFETCH(Language, language);

    if (!stored.isEmpty())
        m_settings->store(QStringLiteral("Language"), stored);
    const Language expected = fromLocale ? trm::languageOfUiLanguages(QLocale::system().uiLanguages()) : language;
    QCOMPARE(trm::startLanguage(), expected);
}

void tst_WindowLanguage::menuSwitchesEveryOpenWindowAtOnce()
{
    auto window = makeWindow();
    window->actionLiveView->trigger();
    window->actionScanModules->trigger();
    auto* live = window->findChild<LiveView*>();
    auto* scan = window->findChild<ScanDialog*>();
    QVERIFY(live && scan);
    auto child = [&](const char* name) { return window->findChild<QWidget*>(QLatin1String(name)); };
    auto list = [&](const char* name) { return window->findChild<QComboBox*>(QLatin1String(name)); };

    struct Shown {
        const char* what;
        std::function<QString()> text;
        QString chinese;
        QString english;
    };
    const QList<Shown> shown = {
        {"window title", [&] { return window->windowTitle().section(QLatin1Char(' '), 0, -3); },
         "TRM4821-A 调试软件", "TRM4821-A Commissioning Tool"},
        {"title label", [&] { return window->Label5->text(); }, "TRM4821-A调试软件", "TRM4821-A Commissioning"},
        {"frame", [&] { return window->Frame20->title(); }, "实时温度", "Temperatures"},
        {"port button", [&] { return window->cmdOpenPort->text(); }, "打开", "Open"},
        {"command button", [&] { return window->findChild<QPushButton*>("Command41")->text(); }, "CH1读取", "Read CH1"},
        {"write button", [&] { return window->findChild<QPushButton*>("Command21")->text(); }, "设置", "Set"},
        {"rate list", [&] { return window->Combt->itemText(0); }, "不支持", "n/a"},
        {"channel rate list", [&] { return list("CH_EN")->itemText(0); }, "关闭", "off"},
        {"tooltip", [&] { return child("CHx")->toolTip(); }, "蓝色项都需要先选定通道",
         "The blue items need a channel chosen first"},
        {"menu", [&] { return window->menuBar->actions().first()->text(); }, "工具", "Tools"},
        {"menu entry", [&] { return window->actionScanModules->text(); }, "搜索模块", "Scan for modules"},
        {"live view", [&] { return live->windowTitle(); }, "实时曲线", "Live view"},
        {"live view button", [&] { return live->findChild<QPushButton*>("exportPicture")->text(); }, "导出图片",
         "Export picture"},
        {"scan dialog", [&] { return scan->btnStart->text(); }, "开始搜索", "Start"},
        {"scan dialog's port", [&] { return scan->portLabel->text(); }, "串口: COM3", "Port: COM3"},
        // Qt's own buttons, as its file dialogs and message boxes show them.
        {"Qt's Cancel", [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }, "取消", "Cancel"},
    };
    auto check = [&](Language language) {
        for (const Shown& s : shown)
            QVERIFY2(s.text() == (language == Language::English ? s.english : s.chinese),
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(s.what), s.text())));
        QCOMPARE(window->actionEnglish->isChecked(), language == Language::English);
        QCOMPARE(window->actionChinese->isChecked(), language == Language::Chinese);
        QCOMPARE(trm::windowLanguage(), language);
    };

    check(Language::Chinese);
    // No event loop runs between the click and the look: the switch is seen at once.
    window->actionEnglish->trigger();
    check(Language::English);
    QCOMPARE(m_settings->stored(QStringLiteral("Language")).toString(), QStringLiteral("en"));
    QCOMPARE(trm::startLanguage(), Language::English);

    window->actionChinese->trigger();
    check(Language::Chinese);
    QCOMPARE(m_settings->stored(QStringLiteral("Language")).toString(), QStringLiteral("zh_CN"));
    // The menu names itself in both languages, so that it can be found in either.
    QCOMPARE(window->findChild<QMenu*>(QStringLiteral("menuLanguage"))->title(), QStringLiteral("语言 / Language"));
    QVERIFY(m_messages->shown.isEmpty());
}

void tst_WindowLanguage::captionsFitTheirPlaces_data()
{
    QTest::addColumn<Language>("language");
    QTest::newRow("Chinese") << Language::Chinese;
    QTest::newRow("English") << Language::English;
}

// The main window's controls keep their places at its fixed size; every caption, title and list
// entry must fit in the font it is drawn in.
void tst_WindowLanguage::captionsFitTheirPlaces()
{
    QFETCH(Language, language);
    QVERIFY(trm::setWindowLanguage(language));
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QStringList tooWide;
    auto fits = [&](QWidget* w, const QString& text, int room) {
        const int needed = w->fontMetrics().horizontalAdvance(text);
        if (needed > room)
            tooWide << QStringLiteral("%1 \"%2\": %3 px in %4").arg(w->objectName(), text).arg(needed).arg(room);
    };
    for (auto* button : window->clientArea()->findChildren<QPushButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        fits(button, button->text(), button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width());
    }
    for (auto* frame : window->clientArea()->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        // The title starts a little way in; it must end as far from the other edge.
        const QRect label = frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        fits(frame, frame->title(), frame->width() - 2 * label.left());
    }
    fits(window->Label5, window->Label5->text(), window->Label5->width());
    for (auto* list : window->clientArea()->findChildren<QComboBox*>()) {
        // The port list is narrow by design, and the longest input type is cut in the closed list in
        // either language, as it always was: their drop-downs show the entries whole.
        if (list == window->ComboPort || list->objectName() == QLatin1String("IN_Type"))
            continue;
        QStyleOptionComboBox option;
        option.initFrom(list);
        const QRect textRoom = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        for (int i = 0; i < list->count(); ++i)
            fits(list, list->itemText(i), textRoom.width());
    }
    QVERIFY2(tooWide.isEmpty(), qPrintable(tooWide.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_WindowLanguage)
#include "tst_windowlanguage.moc"
