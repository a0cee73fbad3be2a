#include "windows/WidgetHelpers.h"

#include "session/RdpBasic.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>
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

QString sessionTitleOrApplicationName(const QString& sessionTitle)
{
    return sessionTitle.isEmpty() ? QCoreApplication::applicationName() : sessionTitle;
}

QString sessionWindowTitle(const QString& sessionTitle, const QString& what)
{
    const QString title = sessionTitleOrApplicationName(sessionTitle);
    return what.isEmpty() ? title : QStringLiteral("%1 - %2").arg(title, what);
}

QSize boundedByAvailableArea(QSize size, const QWidget* window)
{
    const QScreen* const screen = window->screen();
    return screen ? size.boundedTo(screen->availableGeometry().size()) : size;
}
