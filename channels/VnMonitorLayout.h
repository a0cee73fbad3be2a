#pragma once

#include <QRect>
#include <QSize>
#include <QVector>

#include <optional>

// What the client tells the server about its screens in rootless mode: one
// rectangle per screen in server pixels, and the desktop the server should
// have for them.

struct VnScreenInfo {
    QRect availableGeometry;  // local (virtual desktop) pixels
    qreal physicalDpiX = 0;
    qreal physicalDpiY = 0;
};

struct VnMonitorLayout {
    QVector<QRect> monitors;  // server pixels, one per screen, in the screens' order
    // From the server origin to the far corner of the screens.
    QSize desktopSize;
    // Absent when the server decides (a negative DPI setting) and when no DPI
    // is known to compute them with.
    std::optional<QSize> millimetres;
};

// `dpi` is the session's DPI setting: negative lets the server decide, 0
// takes the largest physical DPI of the screens, anything else is used as it
// is for both axes.
VnMonitorLayout computeMonitorLayout(const QVector<VnScreenInfo>& screens, double scalingFactor, int dpi);
// The application's screens, in its order.
QVector<VnScreenInfo> currentScreens();
