/*
 * Paints one full-HD desktop picture for the benchmarks with QPainter, back to front: wallpaper,
 * three overlapping windows, the photo, the task bar. Text and photo noise draw from one generator
 * with a fixed seed, so adding, removing or reordering a random() call changes what is drawn after
 * it. The noise is written straight into the image's rows, which is why one painter ends before it
 * and a second one starts after it.
 */
#include "bench/desktop_picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <random>

namespace BenchDesktop {

// A desktop: a wallpaper gradient, windows with title bars, text and a
// photo-like picture, a task bar.
QImage picture()
{
    QImage desktop(screenSize, QImage::Format_RGB32);
    QPainter painter(&desktop);
    QLinearGradient wallpaper(0, 0, 0, screenSize.height());
    wallpaper.setColorAt(0, QColor(0x1d, 0x3c, 0x6e));
    wallpaper.setColorAt(1, QColor(0x4f, 0x8a, 0xc9));
    painter.fillRect(desktop.rect(), wallpaper);

    std::mt19937 random(42);
    const QRect windows[] = {{80, 60, 900, 620}, {700, 240, 1000, 700}, {1300, 80, 560, 420}};
    int windowIndex = 0;
    for (const QRect& window : windows) {
        painter.fillRect(window.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60));
        painter.fillRect(window, Qt::white);
        painter.fillRect(QRect(window.topLeft(), QSize(window.width(), 32)), QColor(0x2b, 0x2b, 0x2b));
        painter.setPen(Qt::white);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
        painter.drawText(window.topLeft() + QPoint(12, 22), QStringLiteral("Window %1 - Document").arg(windowIndex));
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        for (int line = 0; line * 18 + 60 < window.height() - 10; ++line) {
            QString text;
            const int words = 4 + int(random() % 9);
            for (int w = 0; w < words; ++w)
                text += QString(int(2 + random() % 8), QChar('a' + int(random() % 26))) + ' ';
            painter.drawText(window.topLeft() + QPoint(16, 60 + line * 18), text);
        }
        ++windowIndex;
    }
    // A photo: smooth shapes with a little noise.
    const QRect photo(760, 420, 480, 320);
    QRadialGradient sun(photo.center(), 260);
    sun.setColorAt(0, QColor(0xff, 0xd2, 0x7a));
    sun.setColorAt(1, QColor(0x3a, 0x6b, 0x35));
    painter.fillRect(photo, sun);
    painter.end();
    for (int y = photo.top(); y <= photo.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(desktop.scanLine(y));
        for (int x = photo.left(); x <= photo.right(); ++x) {
            // n runs from -8 to 8 and is the same for red, green and blue, so the noise changes
            // brightness; qBound keeps sums such as 0xff + 8 at 255.
            const int n = int(random() % 17) - 8;
            const QRgb p = row[x];
            row[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    QPainter bar(&desktop);
    bar.fillRect(QRect(0, screenSize.height() - 40, screenSize.width(), 40), QColor(0x20, 0x22, 0x28));
    return desktop;
}

}  // namespace BenchDesktop
