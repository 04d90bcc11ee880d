// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the splash picture (800 x 641 JPEG). Run once and commit the result:
//   QT_QPA_PLATFORM=offscreen trm_make_splash src/app/resources/splash.jpg

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    // The application object is made before the argument check because QPainter needs a platform
    // to draw text. Exit status is 2 for a wrong argument count, 1 when the save fails and 0 when
    // the picture is written.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.jpg\n", argv[0]);
        return 2;
    }
    // RGB32 has no alpha channel; the JPEG written at the end keeps none either.
    QImage image(800, 641, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A vertical gradient from the top edge to the bottom edge, lighter at the top.
    QLinearGradient sky(0, 0, 0, 641);
    sky.setColorAt(0, QColor(18, 42, 86));
    sky.setColorAt(1, QColor(6, 16, 36));
    p.fillRect(image.rect(), sky);

    // A faint grid, as on a wiring diagram.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int x = 0; x < 800; x += 40)
        p.drawLine(x, 0, x, 641);
    // 641 is not a multiple of 40, so the last horizontal line is at y 640, on the bottom pixel
    // row itself.
    for (int y = 0; y < 641; y += 40)
        p.drawLine(0, y, 800, y);

    // The module: a DIN-rail housing with ten terminal pairs.
    const QRectF body(250, 150, 300, 330);
    p.setPen(QPen(QColor(190, 200, 215), 2));
    p.setBrush(QColor(225, 228, 232));
    p.drawRoundedRect(body, 10, 10);
    p.setBrush(QColor(60, 66, 78));
    p.drawRect(QRectF(250, 250, 300, 130));
    // Ten pairs spaced 27.5 px from x 268. The last one starts at 268 + 9 × 27.5 = 515.5 and ends
    // at 535.5, inside the body's right edge at 550.
    for (int i = 0; i < 10; ++i) {
        const qreal x = 268 + i * 27.5;
        p.setBrush(QColor(40, 140, 90));
        p.drawRect(QRectF(x, 160, 20, 36));
        p.setBrush(QColor(200, 205, 210));
        p.drawEllipse(QPointF(x + 10, 214), 7, 7);
        p.setBrush(QColor(40, 140, 90));
        p.drawRect(QRectF(x, 434, 20, 36));
    }
    p.setPen(QColor(120, 230, 150));
    p.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 20, QFont::Bold));
    p.drawText(QRectF(250, 270, 300, 40), Qt::AlignCenter, QStringLiteral("TRM4821-A"));
    p.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    p.drawText(QRectF(250, 315, 300, 30), Qt::AlignCenter, QStringLiteral("10 x T | RS-485 | Modbus RTU"));
    // Two small lamps on the dark band: red at x 520 and green at x 500. The pen is removed so
    // they have no outline.
    p.setBrush(QColor(255, 80, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(520, 360), 5, 5);
    p.setBrush(QColor(80, 255, 120));
    p.drawEllipse(QPointF(500, 360), 5, 5);

    // A temperature trace running across the picture.
    QPainterPath trace;
    // Sampled every 4 px, giving 201 points from x 0 to 800. The two sines of different period
    // keep the line within 560 ± 42, between y 518 and 602.
    for (int x = 0; x <= 800; x += 4) {
        const qreal y = 560 - 30 * std::sin(x / 70.0) - 12 * std::sin(x / 23.0);
        if (x == 0)
            trace.moveTo(x, y);
        else
            trace.lineTo(x, y);
    }
    // No brush, because the path is open and a brush would fill the area under it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 170, 40), 3));
    p.drawPath(trace);

    p.setPen(Qt::white);
    QFont title(QStringLiteral("WenQuanYi Zen Hei"), 30, QFont::Bold);
    p.setFont(title);
    p.drawText(QRectF(0, 40, 800, 60), Qt::AlignCenter, QStringLiteral("温度变送模块调试软件"));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    p.setPen(QColor(170, 190, 220));
    p.drawText(QRectF(0, 100, 800, 30), Qt::AlignCenter, QStringLiteral("Quenlark  ·  V1.0"));
    p.end();

    // Quality 90. No format is passed, so it comes from the output name's suffix.
    return image.save(QString::fromLocal8Bit(argv[1]), nullptr, 90) ? 0 : 1;
}
