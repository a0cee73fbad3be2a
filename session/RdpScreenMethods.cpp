#include "session/RdpScreenMethods.h"

#include <QGuiApplication>
#include <QScreen>

QRect getVirtualScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

QRect getPrimaryScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

bool isRectangleOnScreen(const QRect& rect)
{
    // QRect::intersects lets a rectangle of zero width but some height
    // intersect; a rectangle without pixels is on no screen.
    if (rect.isEmpty())
        return false;
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        if (screen->geometry().intersects(rect))
            return true;
    }
    return false;
}
