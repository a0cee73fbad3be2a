/*
 * Turns local mouse, wheel and key events into remote ones for the session's RdpBasic, and window
 * controls into signals on the controller. Each path looks the controller up when it runs, so a
 * call that finds it gone sends nothing. Subclasses pick the RdpBasic handler by member pointer.
 */
#include "windows/RdpWidget.h"

#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "windows/WidgetHelpers.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

RdpWidget::RdpWidget(RdpMaster* master, unsigned int id, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_master(master), m_id(id)
{
}

RdpWidget::~RdpWidget() = default;

void RdpWidget::setVisible(bool visible)
{
    QWidget::setVisible(visible);
}

void RdpWidget::disconnectFromSession()
{
    if (RdpMaster* const session = master())
        emit session->wantsToQuit();
}

void RdpWidget::showOptionsDialog()
{
    if (RdpMaster* const session = master())
        emit session->wantsToShowOptions();
}

RdpBasic* RdpWidget::desktop() const
{
    RdpMaster* const session = master();
    return session ? session->basic() : nullptr;
}

// Remote positions are never negative.
QPoint RdpWidget::remotePosition(QPointF position, Positions positions) const
{
    // Needs a live controller: the callers get here only after desktop() has returned non-null.
    const QPoint remote = globalToRdp(position.toPoint(), positions == Positions::OnScreen, master()->scalingFactor());
    // A drag past the left edge can give (-5, 20), which becomes (0, 20); the far edges are not
    // bounded here.
    return QPoint(std::max(remote.x(), 0), std::max(remote.y(), 0));
}

void RdpWidget::forwardMouse(QMouseEvent* event, QPointF position, Positions positions,
                             void (RdpBasic::*handle)(const RdpMouseEvent&))
{
    // Accepted before the session is checked, as Qt would offer an ignored event to the parent
    // widget.
    event->accept();
    if (RdpBasic* const basic = desktop())
        (basic->*handle)(RdpMouseEvent{remotePosition(position, positions), int(event->buttons())});
}

void RdpWidget::forwardWheel(QWheelEvent* event, QPointF position, Positions positions)
{
    event->accept();
    if (RdpBasic* const basic = desktop())
        basic->handleWheel(remotePosition(position, positions), event->angleDelta().y());
}

void RdpWidget::forwardKey(QKeyEvent* event, bool takesKeys, void (RdpBasic::*handle)(const RdpKeyEvent&))
{
    event->accept();
    RdpBasic* const basic = desktop();
    if (basic && takesKeys)
        (basic->*handle)(rdpKeyEvent(event));
}
