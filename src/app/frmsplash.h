// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The splash window: our picture, the product title and the maker's address. It brings up the
// main window at its 15th tick and closes itself at its 20th.

#include <QWidget>

class QGroupBox;
class QLabel;
class QTimer;

// True from start-up until the splash shows the main window; decides whether activating the
// splash starts its timer.
bool splashTimerFlag();
void setSplashTimerFlag(bool on);

// The maker's address, fixed here and never built from input.
inline const QString kMakerUrl = QStringLiteral("https://www.quenlark.example");

// Hands the maker's address to the desktop's default handler; the answer is not examined.
void ShellOpen();

class frmSplash : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 801;
    static constexpr int kHeight = 712;
    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;

    explicit frmSplash(QWidget* parent = nullptr);

    int tickCount() const { return m_ticks; }

    QTimer* Timer1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labURL = nullptr;

    void Form_Activate();
    void Timer1_Timer();

signals:
    // The main window is due: at the 15th tick, or at a click on the picture before it.
    void showMainWindow();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void bringUpMainWindow();
    void setLinkColour(const QColor& colour);

    QPixmap m_picture;
    int m_ticks = 0;
    bool m_shownOnce = false;
};
