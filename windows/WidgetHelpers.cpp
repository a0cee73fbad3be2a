#include "windows/WidgetHelpers.h"

#include "session/RdpBasic.h"

#include <QKeyEvent>
#include <QWidget>

void activateWidget(QWidget* widget)
{
    if (!widget)
        return;
    QWidget* window = widget->window();
    if (!window->isVisible()) {
        window->show();
        window->activateWindow();
    } else if (window->isMinimized()) {
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    } else {
        window->raise();
        window->activateWindow();
    }
}

void unsetHover(QWidget* widget)
{
    if (widget)
        widget->setAttribute(Qt::WA_UnderMouse, false);
}

RdpKeyEvent rdpKeyEvent(const QKeyEvent* event)
{
    RdpKeyEvent key;
    key.nativeVirtualKey = event->nativeVirtualKey();
    key.nativeScanCode = event->nativeScanCode();
    key.nativeModifiers = event->nativeModifiers();
    key.autoRepeat = event->isAutoRepeat();
    return key;
}
