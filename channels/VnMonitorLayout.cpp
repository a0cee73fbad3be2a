/*
 * Converts the local screens to server pixels and derives from them the desktop size and, where a
 * DPI is known, its physical size. The calculation works only on the values passed in;
 * currentScreens() is what asks Qt for them.
 */
#include "channels/VnMonitorLayout.h"

#include "session/RdpConversionMethods.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Screens may report anything, NaN included; only a sane positive value
// counts, truncated as the server expects whole dots per inch.
int wholeDpi(qreal dpi)
{
    // The finite check comes first and the cap last, so the cast stays within int; 0 never wins
    // the maximum over the screens.
    if (!std::isfinite(dpi) || dpi < 1)
        return 0;
    return static_cast<int>(std::min<qreal>(dpi, 1e6));
}

// 254 / 10 is 25.4 millimetres per inch, kept in integers.
int millimetresOf(int pixels, int dpi)
{
    // 1920 pixels at 96 DPI give 487680 / 960 = 508 mm. A dpi of 0 would divide by zero, so
    // callers check it first.
    return static_cast<int>(qint64(pixels) * 254 / (qint64(dpi) * 10));
}

}  // namespace

VnMonitorLayout computeMonitorLayout(const QVector<VnScreenInfo>& screens, double scalingFactor, int dpi)
{
    VnMonitorLayout layout;
    QRegion desktop;
    int dpiX = 0;
    int dpiY = 0;
    for (const VnScreenInfo& screen : screens) {
        const QRect monitor = fitToRdp(screen.availableGeometry, true, scalingFactor);
        desktop += monitor;
        layout.monitors.append(monitor);
        dpiX = std::max(dpiX, wholeDpi(screen.physicalDpiX));
        dpiY = std::max(dpiY, wholeDpi(screen.physicalDpiY));
    }
    const QRect bounds = desktop.boundingRect();
    // QRect::right() is the last pixel inside, hence the + 1: a right edge at 3839 gives a width
    // of 3840.
    layout.desktopSize = QSize(bounds.right() + 1, bounds.bottom() + 1);
    if (dpi < 0)
        return layout;
    if (dpi > 0)
        dpiX = dpiY = dpi;
    if (dpiX > 0 && dpiY > 0)
        layout.millimetres =
            QSize(millimetresOf(layout.desktopSize.width(), dpiX), millimetresOf(layout.desktopSize.height(), dpiY));
    return layout;
}

QVector<VnScreenInfo> currentScreens()
{
    QVector<VnScreenInfo> screens;
    const auto all = QGuiApplication::screens();
    for (const QScreen* screen : all)
        screens.append({screen->availableGeometry(), screen->physicalDotsPerInchX(), screen->physicalDotsPerInchY()});
    return screens;
}
