#include "windows/WidgetHelpers.h"

#include "session/RdpBasic.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// Lives as a child of the panel it watches.
class HideWhileActiveFilter : public QObject {
public:
    HideWhileActiveFilter(QWidget* panel, QObject* context, std::function<void()> giveBack)
        : QObject(panel), context(context), giveBack(std::move(giveBack))
    {
        panel->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The widgets end a window's activation as it hides; the window
        // system's keyboard focus moves only afterwards, so it still tells
        // whether the panel had the keys. The panel is unmapped by now, and
        // the X server may already be handing its keys to the window under
        // the pointer: they are dispatched after this, so the keyboard goes
        // back before.
        const auto* const panel = static_cast<QWidget*>(parent());
        if (event->type() == QEvent::Hide && watched == panel && panel->windowHandle() &&
            panel->windowHandle() == QGuiApplication::focusWindow() && context)
            giveBack();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> context;
    std::function<void()> giveBack;
};

}  // namespace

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

void whenHiddenWhileActive(QWidget* panel, QObject* context, std::function<void()> giveBack)
{
    if (panel && context)
        new HideWhileActiveFilter(panel, context, std::move(giveBack));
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

QSize boundedByAvailableArea(QSize size, const QWidget* window, QMargins frame)
{
    const QScreen* const screen = window->screen();
    if (!screen)
        return size;
    const QSize room =
        screen->availableGeometry().size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    return size.boundedTo(room.expandedTo(QSize(1, 1)));
}
