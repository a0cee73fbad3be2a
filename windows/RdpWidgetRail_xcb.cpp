#include "windows/RdpWidgetRail.h"

#include "channels/VnMultiWindowChannel.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>

bool RdpWidgetRail::event(QEvent* event)
{
    return RdpWidget::event(event);
}

bool RdpWidgetRail::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    return RdpWidget::nativeEvent(eventType, message, result);
}

void RdpWidgetRail::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        handleWindowStateChange(static_cast<QWindowStateChangeEvent*>(event)->oldState());
    else if (event->type() == QEvent::ActivationChange)
        handleActivationChange();
    RdpWidget::changeEvent(event);
}

// The server learns each change of the window's state once, also one that
// syncServerState made itself.
void RdpWidgetRail::handleWindowStateChange(Qt::WindowStates oldState)
{
    const Qt::WindowStates state = windowState() & ShownStates;
    if ((oldState & ShownStates) == state)
        return;
    if (awaitedState && !applyingServerState) {
        // Reported when it was asked for. On the way there the window
        // manager changes one thing at a time, and Qt reports each step;
        // where the window ends up is known at the next sync.
        if (state == *awaitedState)
            awaitedState.reset();
        return;
    }
    reportWindowState();
}

// There is no command for full screen: the server learns the window's new
// size from its geometry reports, and the sync leaves the state alone.
void RdpWidgetRail::reportWindowState()
{
    if (isMinimized()) {
        sendCommand(Protocol::MultiWindow::MinimizeCommand);
        m_serverShowState |= Qt::WindowMinimized;
    } else if (isFullScreen()) {
        m_serverShowState = Qt::WindowFullScreen;
    } else if (isMaximized()) {
        sendCommand(Protocol::MultiWindow::MaximizeCommand);
        m_serverShowState = Qt::WindowMaximized;
    } else {
        sendCommand(Protocol::MultiWindow::RestoreCommand);
        m_serverShowState = 0;
    }
}

// An activation that moved to a sibling is reported by the sibling.
void RdpWidgetRail::handleActivationChange()
{
    QWidget* const active = QApplication::activeWindow();
    if (active == this) {
        sendActivate();
        sendRaise();
        if (const auto multiWindow = channel())
            multiWindow->enableZOrderHack();
        return;
    }
    const auto* const sibling = qobject_cast<RdpWidgetRail*>(active);
    if (!sibling || sibling->master() != master())
        sendDeactivate();
}
