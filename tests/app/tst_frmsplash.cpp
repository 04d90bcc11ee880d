// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmsplash.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Stands in for the desktop's web browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL the handler receives, in arrival order; init empties it before each test so a test
    // sees only its own clicks.
    QList<QUrl> opened;
public slots:
    // The slot's name is the "open" member that init hands to QDesktopServices::setUrlHandler, so
    // https links end up in this list.
    void open(const QUrl& url) { opened << url; }
};

class tst_frmSplash : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowProperties();
    void firstShowStartsTheTimer_data();
    void firstShowStartsTheTimer();
    void timeline();
    void timelineWithFastTicks();
    void activationAfterMainWindowShownStopsTheTimer();
    void clickOnPicture_data();
    void clickOnPicture();
    void clickOnStripKeepsTheSplash();
    void linkOpensTheAddress();
    void linkColour();

private:
    // The QPointer turns null once the splash deletes itself, so tests can wait on its deletion,
    // and cleanup's delete then receives null, which does nothing.
    QPointer<frmSplash> m_splash;
    UrlCatcher m_urls;
};

void tst_frmSplash::init()
{
    // Several tests leave the global flag false, and with a false flag the first show does not
    // start Timer1, so it is reset before every test.
    setSplashTimerFlag(true);
    m_splash = new frmSplash;
    // With this attribute, closing the splash deletes it, which the QPointer then reports.
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
    // Every https URL opened during a test reaches m_urls; cleanup removes the handler again.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    m_urls.opened.clear();
}

void tst_frmSplash::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    delete m_splash;
}

void tst_frmSplash::windowProperties()
{
    QCOMPARE(m_splash->size(), QSize(801, 712));
    QVERIFY(m_splash->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(m_splash->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QCOMPARE(m_splash->Frame1->title(), QStringLiteral("版权信息"));
    QCOMPARE(m_splash->Frame1->geometry(), QRect(0, 642, 802, 67));
    QCOMPARE(m_splash->Label1->text(), QStringLiteral("TRM4821-A 温度变送模块调试软件 Quenlark V1.0"));
    QCOMPARE(m_splash->labURL->text(), QStringLiteral("https://www.quenlark.example"));
    // Timer1 ticks every 100 ms but stays stopped until the window is shown.
    QCOMPARE(m_splash->Timer1->interval(), 100);
    QVERIFY(!m_splash->Timer1->isActive());
    // The picture fills the window above the strip.
    const QImage shot = m_splash->grab().toImage();
    QCOMPARE(shot.pixelColor(400, 10).isValid(), true);
    // The point (400, 300) lies above the strip, which starts at y 642, so it differs from the
    // background colour only when the picture is drawn there.
    QVERIFY(shot.pixelColor(400, 300) != m_splash->palette().color(QPalette::Window));
}

void tst_frmSplash::firstShowStartsTheTimer_data()
{
    QTest::addColumn<bool>("flag");
    QTest::newRow("at start-up") << true;
    QTest::newRow("main window already shown") << false;
}

// Showing the splash is its first activation.
void tst_frmSplash::firstShowStartsTheTimer()
{
    QFETCH(bool, flag);
    setSplashTimerFlag(flag);
    QVERIFY(!m_splash->Timer1->isActive());
    m_splash->show();
    // The flag alone decides whether showing starts Timer1, and a later activateWindow keeps that
    // state in both rows.
    QCOMPARE(m_splash->Timer1->isActive(), flag);
    QVERIFY(QTest::qWaitForWindowExposed(m_splash));
    m_splash->activateWindow();
    QTest::qWait(50);
    QCOMPARE(m_splash->Timer1->isActive(), flag);
}

void tst_frmSplash::timeline()
{
    QSignalSpy mainWindow(m_splash.data(), &frmSplash::showMainWindow);
    m_splash->show();
    // The ticks are driven by hand.
    m_splash->Timer1->start(3600000);

    // Ticks 1 to 14 request nothing; tick 15 emits showMainWindow once and clears the flag while
    // the splash stays visible.
    for (int tick = 1; tick < 15; ++tick)
        m_splash->Timer1_Timer();
    QCOMPARE(mainWindow.size(), 0);
    QVERIFY(splashTimerFlag());

    m_splash->Timer1_Timer();
    QCOMPARE(mainWindow.size(), 1);
    QVERIFY(!splashTimerFlag());
    QVERIFY(m_splash->isVisible());

    for (int tick = 16; tick < 20; ++tick)
        m_splash->Timer1_Timer();
    QVERIFY(m_splash->isVisible());
    // All 19 manual calls are counted, and the splash is still open after them.
    QCOMPARE(m_splash->tickCount(), 19);

    QPointer<frmSplash> splash = m_splash;
    // Tick 20 closes the splash without a second request; QTRY_VERIFY keeps processing events
    // until the pointer turns null.
    splash->Timer1_Timer();
    QCOMPARE(mainWindow.size(), 1);
    QTRY_VERIFY(!splash);
}

void tst_frmSplash::timelineWithFastTicks()
{
    QSignalSpy mainWindow(m_splash.data(), &frmSplash::showMainWindow);
    // At 5 ms per tick the 20 ticks take about 100 ms, far inside the 10 s limits; the last check
    // shows the timer stopped emitting after its one request.
    m_splash->Timer1->setInterval(5);
    m_splash->show();
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_splash, 10000);
    QCOMPARE(mainWindow.size(), 1);
}

void tst_frmSplash::activationAfterMainWindowShownStopsTheTimer()
{
    m_splash->show();
    // An hour-long interval keeps real timeouts from adding ticks to the 16 made by hand.
    m_splash->Timer1->start(3600000);
    for (int tick = 1; tick <= 16; ++tick)
        m_splash->Timer1_Timer();
    QVERIFY(!splashTimerFlag());

    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers WindowActivate at once, without relying on the window manager giving
    // focus.
    QApplication::sendEvent(m_splash, &activate);
    QVERIFY(!m_splash->Timer1->isActive());
    QVERIFY(m_splash->isVisible());
}

void tst_frmSplash::clickOnPicture_data()
{
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<int>("mainWindowRequests");

    // Both rows expect exactly one request: a click at tick 3 makes it, while at tick 17 tick 15
    // has already made it and the click adds none.
    QTest::newRow("before the main window") << 3 << 1;
    QTest::newRow("after the main window") << 17 << 1;
}

void tst_frmSplash::clickOnPicture()
{
    QFETCH(int, ticksBefore);
    QFETCH(int, mainWindowRequests);

    QSignalSpy mainWindow(m_splash.data(), &frmSplash::showMainWindow);
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash));
    m_splash->Timer1->start(3600000);
    for (int tick = 0; tick < ticksBefore; ++tick)
        m_splash->Timer1_Timer();

    QPointer<frmSplash> splash = m_splash;
    // A left click on the picture closes and deletes the splash and leaves the flag false.
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
    QTRY_VERIFY(!splash);
    QCOMPARE(mainWindow.size(), mainWindowRequests);
    QVERIFY(!splashTimerFlag());
}

void tst_frmSplash::clickOnStripKeepsTheSplash()
{
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash));
    m_splash->Timer1->start();
    // Clicks on the strip and on its title must neither close the splash nor stop the running
    // timer.
    QTest::mouseClick(m_splash->Frame1, Qt::LeftButton, {}, QPoint(700, 40));
    QTest::mouseClick(m_splash->Label1, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(m_splash);
    QVERIFY(m_splash->isVisible());
    QVERIFY(m_splash->Timer1->isActive());
}

void tst_frmSplash::linkOpensTheAddress()
{
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash));
    m_splash->Timer1->start();
    QTest::mouseClick(m_splash->labURL, Qt::LeftButton, {}, QPoint(3, 3));
    // The handler receives the address exactly once, and the splash stays open with its timer
    // running.
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.quenlark.example"))});
    QVERIFY(m_splash->isVisible());
    QVERIFY(m_splash->Timer1->isActive());
}

void tst_frmSplash::linkColour()
{
    m_splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_splash));
    // The colour is read afresh on every call, so each check sees the label's current palette.
    const auto linkColour = [this] { return m_splash->labURL->palette().color(QPalette::WindowText); };
    const QPoint onLink = m_splash->labURL->geometry().center();
    const QPoint onTitle = m_splash->Label1->geometry().center();
    const QPoint onStrip(m_splash->Frame1->width() - 20, m_splash->Frame1->height() / 2);

    // The link stays blue while the pointer is on it or on the title, turns black once the pointer
    // is on the strip, and stays black on returning to the title.
    QTest::mouseMove(m_splash->Frame1, onLink);
    QCOMPARE(linkColour(), QColor(0, 0, 255));
    QTest::mouseMove(m_splash->Frame1, onTitle);
    QCOMPARE(linkColour(), QColor(0, 0, 255));
    QTest::mouseMove(m_splash->Frame1, onStrip);
    QCOMPARE(linkColour(), QColor(0, 0, 0));
    QTest::mouseMove(m_splash->Frame1, onTitle);
    QCOMPARE(linkColour(), QColor(0, 0, 0));
}

// QTEST_MAIN creates the application the widgets need, and the moc include supplies the
// meta-object code for both Q_OBJECT classes in this file.
QTEST_MAIN(tst_frmSplash)
#include "tst_frmsplash.moc"
