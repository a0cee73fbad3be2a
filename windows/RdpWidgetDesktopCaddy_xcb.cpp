#include "windows/RdpWidgetDesktopCaddy.h"

#include "session/RdpMaster.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

// Full screen is a window that covers the screen (or the virtual desktop),
// not a window state: the window manager keeps its usual say.
void RdpWidgetDesktopCaddy::enterFullScreen()
{
    normalGeometry = geometry();
    QScreen* const primary = QGuiApplication::primaryScreen();
    QScreen* const current = windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : primary;
    RdpMaster* const session = master();
    if (!session || !current || !primary)
        return;
    setGeometry(session->fullScreensOnCurrentMonitor() ? current->geometry() : primary->virtualGeometry());
    show();
    hideToolbar();
    hideNotification();
}

void RdpWidgetDesktopCaddy::exitFullScreen()
{
    // Changing the flags of a top-level window hides it; it shows again below.
    setWindowFlags(Qt::Widget);
    QGuiApplication::sync();
    setGeometry(normalGeometry);
    show();
    hideToolbar();
    hideNotification();
    normalGeometry = QRect();
}
