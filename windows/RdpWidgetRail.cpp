#include "windows/RdpWidgetRail.h"

#include "channels/VnMultiWindowChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpBasic.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "session/VnSurface.h"
#include "windows/LogCategories.h"
#include "windows/VnDamage.h"
#include "windows/VnRepaintPacer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QWheelEvent>

namespace {

constexpr int GeometryThrottleMs = 100;
constexpr int HoldOffMs = 2000;

}  // namespace

RdpWidgetRail::RdpWidgetRail(RdpMaster* master, uint id, QRect serverGeometry, int serverShowState, QWidget* parent,
                             Qt::WindowFlags flags)
    : RdpWidget(master, id, parent, flags)
    , geometryTimer(new QTimer(this))
    , m_serverGeometry(serverGeometry)
    , m_serverShowState(serverShowState)
    , holdTimer(new QTimer(this))
    , repaints(new VnRepaintPacer(this, master))
    , surfaceOrigin(serverGeometry.topLeft())
    , windowRoot(serverGeometry.topLeft())
{
    setAutoFillBackground(false);
    // The window paints its background itself, so that a paint put off
    // during a frame leaves what it showed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setWindowFlags(windowFlags() & ~Qt::WindowFullscreenButtonHint);
    // X has no empty windows: one of no size would be made 160 pixels
    // square behind the program's back.
    setMinimumSize(1, 1);
    fitMaximumToScreens();

    geometryTimer->setSingleShot(true);
    geometryTimer->setInterval(GeometryThrottleMs);
    connect(geometryTimer, &QTimer::timeout, this, &RdpWidgetRail::maybeSendGeometry);
    holdTimer->setSingleShot(true);
    holdTimer->setInterval(HoldOffMs);
    connect(holdTimer, &QTimer::timeout, this, &RdpWidgetRail::syncServerState);

    if (!master)
        return;
    setProperty("SendCommandKey", master->sendCommandKey());
    connect(master, &RdpMaster::sendCommandKeyChanged, this, [this](bool on) { setProperty("SendCommandKey", on); });
    connect(master, &RdpMaster::scalingFactorChanged, this, [this](double factor) {
        wantedGeometry = fitToRdp(geometry(), true, factor);
        maybeSendGeometry();
    });
    if (RdpBasic* const basic = desktop()) {
        connect(basic, &RdpBasic::currentCursorChanged, this, &QWidget::setCursor);
        setCursor(basic->currentCursor());
    }
    setSurface(RdpBasic::DesktopSurfaceId, serverGeometry.topLeft());
}

Qt::WindowFlags RdpWidgetRail::flagsForType(quint32 type)
{
    // Qt makes popups bypass the window manager by their kind; every other
    // window but a tooltip is the window manager's to move and close.
    const Qt::WindowFlags hints =
        Qt::WindowFlags(int(type & ~quint32(Qt::WindowType_Mask))) & ~Qt::BypassWindowManagerHint;
    const auto kind = Qt::WindowType(type & Qt::WindowType_Mask);
    switch (kind) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Tool:
        case Qt::Popup:
            return kind | hints;
        case Qt::ToolTip:
            // Qt keeps a window of its own tooltip kind off the screen; this
            // one is the server's to show and hide.
            return Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                   hints;
        case Qt::SplashScreen:
            // A window manager need neither move nor close a splash screen.
            return Qt::Window | Qt::FramelessWindowHint | hints;
        case Qt::Sheet:
        case Qt::Drawer:
            // What X11 has of them.
            return Qt::Dialog | hints;
        default:
            // No top-level window at all (a child widget, the desktop, a
            // foreign window), or no kind Qt knows.
            qCWarning(windowsLog).nospace()
                << "Window type 0x" << Qt::hex << type << " is no kind of window; shown as a plain one";
            return Qt::Window | hints;
    }
}

// A window larger than all screens together shows nothing more, and its
// backing store alone could take more memory than the machine has.
void RdpWidgetRail::fitMaximumToScreens()
{
    QRect screens;
    const auto all = QGuiApplication::screens();
    for (const QScreen* screen : all)
        screens |= screen->geometry();
    if (!screens.isEmpty())
        setMaximumSize(screens.size());
}

// An own VnSurface is a child of the window and goes with it.
RdpWidgetRail::~RdpWidgetRail() = default;

std::shared_ptr<VnMultiWindowChannel> RdpWidgetRail::channel() const
{
    RdpMaster* const session = master();
    if (!session || !session->serverConnection())
        return nullptr;
    return session->serverConnection()->getChannel<VnMultiWindowChannel>();
}

// ---------------------------------------------------------------------------
// surface

void RdpWidgetRail::setSurface(uint id, QPoint origin)
{
    RdpBasic* const basic = desktop();
    if (!basic)
        return;
    if (surface) {
        disconnect(surface, &VnSurface::surfaceContentsChanged, this, &RdpWidgetRail::surfaceContentsChanged);
        if (surface.data() != basic)
            delete surface.data();
    }
    surfaceId = id;
    surfaceOrigin = origin;
    if (id == RdpBasic::DesktopSurfaceId)
        surface = basic;
    else
        surface = new VnSurface(master(), id, this);
    connect(surface, &VnSurface::surfaceContentsChanged, this, &RdpWidgetRail::surfaceContentsChanged);
    surfaceContentsChanged(QRegion(QRect(QPoint(0, 0), surface->surfaceSize())));
}

void RdpWidgetRail::setWindowRoot(QPoint root)
{
    windowRoot = root;
}

void RdpWidgetRail::surfaceContentsChanged(const QRegion& region)
{
    RdpMaster* const session = master();
    if (!session)
        return;
    for (const QRect& rect : damagedRects(region)) {
        const QRect changed = coverFromRdp(rect.translated(-surfaceOrigin), false, 1.0 / session->scalingFactor());
        repaints->damage(changed.translated(windowRoot).intersected(geometry()).translated(-windowRoot));
    }
}

// The whole window is drawn each time: a window point p shows the surface
// point surfaceOrigin + p * scalingFactor.
void RdpWidgetRail::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QBrush background = palette().brush(backgroundRole());
    RdpMaster* const session = master();
    if (!session || !surface) {
        painter.fillRect(event->rect(), background);
        return;
    }
    const double scalingFactor = session->scalingFactor();
    const QRect target = fitToRdp(geometry().translated(-windowRoot), false, scalingFactor);
    const QRect source = target.translated(surfaceOrigin);
    if (picture.paint(painter, *surface, source, target.topLeft(), 1.0 / scalingFactor, event->region(), background) ==
        SurfaceRead::FrameInProgress) {
        // Half a frame is not shown: what the window showed stays until the
        // frame's end.
        repaints->damage(event->rect());
    }
}

// ---------------------------------------------------------------------------
// input

// The server's windows sit where the local ones do: remote positions are
// screen positions.
void RdpWidgetRail::mousePressEvent(QMouseEvent* event)
{
    forwardMouse(event, event->screenPos(), Positions::OnScreen, &RdpBasic::handleMousePress);
    if (isPopup() && !rect().contains(event->pos()))
        trackClickOutside(event->globalPos());
}

// A press outside a popup lands on the popup itself (it holds the pointer);
// the channel notes which of the session's windows lay under it, to give
// that one the focus back once the popup is gone.
void RdpWidgetRail::trackClickOutside(QPoint screen)
{
    QWidget* const under = QApplication::widgetAt(screen);
    const auto* const clicked = qobject_cast<RdpWidgetRail*>(under ? under->window() : nullptr);
    if (!clicked)
        return;
    if (const auto multiWindow = channel())
        multiWindow->trackLastClicked(clicked->id());
}

void RdpWidgetRail::mouseReleaseEvent(QMouseEvent* event)
{
    forwardMouse(event, event->screenPos(), Positions::OnScreen, &RdpBasic::handleMouseRelease);
    if (const auto multiWindow = channel())
        multiWindow->doZOrderHack();
}

void RdpWidgetRail::mouseMoveEvent(QMouseEvent* event)
{
    forwardMouse(event, event->screenPos(), Positions::OnScreen, &RdpBasic::handleMouseMove);
}

void RdpWidgetRail::wheelEvent(QWheelEvent* event)
{
    forwardWheel(event, event->globalPosition(), Positions::OnScreen);
}

// A popup never takes the focus, yet its keys are the user's.
bool RdpWidgetRail::takesKeys() const
{
    return hasFocus() || testAttribute(Qt::WA_ShowWithoutActivating);
}

void RdpWidgetRail::keyPressEvent(QKeyEvent* event)
{
    forwardKey(event, takesKeys(), &RdpBasic::handleKeyPress);
}

void RdpWidgetRail::keyReleaseEvent(QKeyEvent* event)
{
    forwardKey(event, takesKeys(), &RdpBasic::handleKeyRelease);
}

// ---------------------------------------------------------------------------
// geometry reports

// Only the window system's moves and resizes are the user's; the program's
// own (the server's geometry among them) are not reported back.
void RdpWidgetRail::noteGeometry(const QEvent* event)
{
    RdpMaster* const session = master();
    if (!session)
        return;
    wantedGeometry = fitToRdp(geometry(), true, session->scalingFactor());
    setWindowRoot(geometry().topLeft());
    if (awaitedPlace) {
        if (geometry() == *awaitedPlace)
            awaitedPlace.reset();
        return;
    }
    if (event->spontaneous() && !geometryTimer->isActive())
        maybeSendGeometry();
}

// A new parent makes Qt hide the window and the window manager let go of it
// and take it again; on the way it passes through places that are nobody's
// choice. It stays what and where it was, and what the window manager makes
// of it is known at the next sync.
void RdpWidgetRail::setOwnerWindow(QWidget* owner)
{
    const bool shown = isVisible();
    const QRect place = geometry();
    setParent(owner, windowFlags());
    setGeometry(place);
    if (shown)
        show();
    awaitedPlace = place;
    holdTimer->start();
}

void RdpWidgetRail::moveEvent(QMoveEvent* event)
{
    noteGeometry(event);
}

void RdpWidgetRail::resizeEvent(QResizeEvent* event)
{
    noteGeometry(event);
}

void RdpWidgetRail::maybeSendGeometry()
{
    if (wantedGeometry == lastSentGeometry)
        return;
    if (const auto multiWindow = channel())
        multiWindow->sendGeometry(id(), wantedGeometry);
    lastSentGeometry = wantedGeometry;
    geometryTimer->start();
    holdTimer->start();
}

// ---------------------------------------------------------------------------
// requests

void RdpWidgetRail::sendActivate()
{
    if (const auto multiWindow = channel())
        multiWindow->sendActivate(id(), true);
    holdTimer->start();
}

void RdpWidgetRail::sendDeactivate()
{
    if (const auto multiWindow = channel())
        multiWindow->sendActivate(id(), false);
    holdTimer->start();
}

void RdpWidgetRail::sendCommand(Protocol::MultiWindow::Syscommands command)
{
    if (const auto multiWindow = channel())
        multiWindow->sendCommand(id(), command);
    holdTimer->start();
}

void RdpWidgetRail::sendRaise()
{
    if (const auto multiWindow = channel())
        multiWindow->sendRaise(id());
}

void RdpWidgetRail::sendStackBelow(unsigned long sibling)
{
    if (const auto multiWindow = channel())
        multiWindow->sendStackBelow(id(), static_cast<uint>(sibling));
}

// ---------------------------------------------------------------------------
// the server's state

void RdpWidgetRail::setServerGeometry(QRect rect)
{
    m_serverGeometry = rect;
    syncUnlessHeld();
}

void RdpWidgetRail::setServerShowState(int state)
{
    m_serverShowState = state;
    syncUnlessHeld();
}

void RdpWidgetRail::serverActivateWindow()
{
    syncUnlessHeld();
}

// While the hold-off runs the server may still be answering older requests;
// its state is applied when the hold-off ends.
void RdpWidgetRail::syncUnlessHeld()
{
    if (!holdTimer->isActive())
        syncServerState();
}

void RdpWidgetRail::syncServerState()
{
    RdpMaster* const session = master();
    if (!session)
        return;
    // Where the window manager took the window instead of the place and
    // state asked for is the user's to report.
    if (awaitedPlace) {
        const QRect place = *awaitedPlace;
        awaitedPlace.reset();
        if (geometry() != place)
            maybeSendGeometry();
    }
    if (awaitedState) {
        const Qt::WindowStates awaited = *awaitedState;
        awaitedState.reset();
        if ((windowState() & ShownStates) != awaited)
            reportWindowState();
    }
    // The state first: a maximized or full-screen window takes no geometry of
    // its own, and one made normal again takes the server's.
    syncServerShowState();
    syncServerGeometry(session->scalingFactor());
    syncServerActivation();
}

void RdpWidgetRail::syncServerGeometry(double scalingFactor)
{
    if (m_serverGeometry == QRect() || m_serverGeometry == wantedGeometry || m_serverShowState != 0)
        return;
    fitMaximumToScreens();
    const QRect local = coverFromRdp(m_serverGeometry, true, 1.0 / scalingFactor);
    setGeometry(local);
    setWindowRoot(local.topLeft());
}

// A state already in force passes on to the next bit.
void RdpWidgetRail::syncServerShowState()
{
    const int state = m_serverShowState;
    void (QWidget::*show)() = nullptr;
    if ((state & Qt::WindowMinimized) && !isMinimized())
        show = &QWidget::showMinimized;
    else if ((state & Qt::WindowMaximized) && !isMaximized())
        show = &QWidget::showMaximized;
    else if ((state & Qt::WindowFullScreen) && !isFullScreen())
        show = &QWidget::showFullScreen;
    else if (state == 0 && (isHidden() || isMinimized() || isMaximized() || isFullScreen()))
        show = &QWidget::showNormal;
    if (!show)
        return;
    applyingServerState = true;
    (this->*show)();
    applyingServerState = false;
    // The window system takes its time; until the next sync its steps on the
    // way are not the user's.
    awaitedState = windowState() & ShownStates;
    holdTimer->start();
}

// The window takes the activation only from another window of the same
// session, never from another application.
void RdpWidgetRail::syncServerActivation()
{
    const auto multiWindow = channel();
    if (!multiWindow || multiWindow->activeWindow() != id())
        return;
    const auto* const active = qobject_cast<RdpWidget*>(QApplication::activeWindow());
    if (active && active != this && active->master() == master())
        activateWindow();
}

// ---------------------------------------------------------------------------
// close

// The window system's close asks the server, which deletes the window; the
// program's own close goes through.
void RdpWidgetRail::closeEvent(QCloseEvent* event)
{
    if (!event->spontaneous()) {
        event->accept();
        return;
    }
    event->ignore();
    sendCommand(Protocol::MultiWindow::CloseCommand);
}
