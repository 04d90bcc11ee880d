// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmsplash.h"

#include "frmmain.h"
#include "windowstyle.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>

// The resource registration must be declared outside any namespace.
static void loadAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {
bool g_splashTimerFlag = false;
}

bool splashTimerFlag()
{
    return g_splashTimerFlag;
}

void setSplashTimerFlag(bool on)
{
    g_splashTimerFlag = on;
}

void ShellOpen()
{
    QDesktopServices::openUrl(QUrl(kMakerUrl));
}

frmSplash::frmSplash(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    loadAppResources();
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_picture.load(QStringLiteral(":/splash.jpg"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    const QFont labelFont = songtiFont(9);
    Frame1 = new QGroupBox(tr("版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(0, 9630, 12030, 1005));
    Frame1->setFont(labelFont);
    // Clicks on the strip must not reach the picture, which closes the splash.
    Frame1->setAttribute(Qt::WA_NoMousePropagation);
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(135, 270, 7260, 285));
    Label1->setFont(labelFont);
    // Moving from the link onto the title leaves the link's colour alone.
    Label1->setMouseTracking(true);
    Label1->setAttribute(Qt::WA_NoMousePropagation);

    labURL = new QLabel(kMakerUrl, Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setGeometry(twips(5190, 540, 2160, 180));
    labURL->setFont(labelFont);
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->adjustSize();
    labURL->setCursor(Qt::PointingHandCursor);
    labURL->setMouseTracking(true);
    labURL->setAttribute(Qt::WA_NoMousePropagation);
    labURL->installEventFilter(this);

    Label1->setText(tr("TRM4821-A 温度变送模块调试软件") + QStringLiteral(" Quenlark V1.0"));
}

// Showing the splash counts as its first activation: without a window manager (or with one
// that does not focus tool windows) no activation would arrive and the main window never came.
bool frmSplash::event(QEvent* event)
{
    const bool firstShow = event->type() == QEvent::Show && !m_shownOnce;
    if (firstShow)
        m_shownOnce = true;
    if (firstShow || event->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(event);
}

// An enabled timer keeps its count going; only a change of state starts or stops it.
void frmSplash::Form_Activate()
{
    if (!splashTimerFlag())
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

void frmSplash::Timer1_Timer()
{
    ++m_ticks;
    if (m_ticks == kShowMainTick) {
        bringUpMainWindow();
    } else if (m_ticks == kCloseTick) {
        Timer1->stop();
        m_ticks = 0;
        close();
    }
}

void frmSplash::bringUpMainWindow()
{
    setSplashTimerFlag(false);
    emit showMainWindow();
}

// Only clicks on the picture arrive here; the strip keeps its own.
void frmSplash::mousePressEvent(QMouseEvent* event)
{
    Timer1->stop();
    // Closing before the main window is up would end the program with nothing shown.
    if (splashTimerFlag())
        bringUpMainWindow();
    event->accept();
    close();
}

void frmSplash::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

void frmSplash::setLinkColour(const QColor& colour)
{
    QPalette palette = labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    labURL->setPalette(palette);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == labURL) {
        if (event->type() == QEvent::MouseMove)
            setLinkColour(QColor(0, 0, 255));
        else if (event->type() == QEvent::MouseButtonRelease)
            ShellOpen();
    } else if (watched == Frame1 && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (!Frame1->childAt(move->position().toPoint()))
            setLinkColour(QColor(0, 0, 0));
    }
    return QWidget::eventFilter(watched, event);
}
