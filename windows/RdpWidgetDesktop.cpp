#include "windows/RdpWidgetDesktop.h"

#include "session/RdpBasic.h"
#include "session/RdpClient.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "windows/WidgetHelpers.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr double ClickRadius = 10.0;
constexpr int ClickMilliseconds = 100;

}  // namespace

RdpWidgetDesktop::RdpWidgetDesktop(RdpMaster* master, unsigned long id, QWidget* parent)
    : RdpWidget(master, static_cast<unsigned int>(id), parent, Qt::WindowFlags())
    , cursorPicture(QStringLiteral(":/images/resources/cursor.png"))
    , clickAnimation(new QPropertyAnimation(this, "overlayMouseClickRadius", this))
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setWindowFlags(windowFlags() & ~Qt::WindowFullscreenButtonHint);

    RdpBasic* const surface = desktop();
    if (!surface)
        return;
    connect(master, &RdpMaster::scalingFactorChanged, this, [this](double factor) {
        if (RdpBasic* const surface = desktop())
            resize(scaledSize(surface->surfaceSize(), factor));
    });
    connect(master, &RdpMaster::clientMeChanged, this, [this](const RdpClient& me) {
        if (me.status != RdpClient::InputStatus)
            update(getOverlayMouseRect());
    });
    connect(master, &RdpMaster::cursorPosChanged, this, &RdpWidgetDesktop::setOverlayMousePosition);
    connect(master, &RdpMaster::cursorDownChanged, this, &RdpWidgetDesktop::handleCursorDown);
    connect(surface, &VnSurface::surfaceContentsChanged, this, &RdpWidgetDesktop::handleContentsChanged);
    connect(surface, &VnSurface::surfaceSizeChanged, this, [this](QSize size) {
        if (RdpMaster* const session = this->master())
            resize(scaledSize(size, session->scalingFactor()));
    });
    connect(surface, &RdpBasic::currentCursorChanged, this, &QWidget::setCursor);

    resize(scaledSize(surface->surfaceSize(), master->scalingFactor()));
    setCursor(surface->currentCursor());
}

RdpWidgetDesktop::~RdpWidgetDesktop() = default;

RdpBasic* RdpWidgetDesktop::desktop() const
{
    RdpMaster* const session = master();
    return session ? session->basic() : nullptr;
}

QSize RdpWidgetDesktop::scaledSize(QSize surfaceSize, double scalingFactor)
{
    const QRect remote(QPoint(0, 0), QPoint(surfaceSize.width() - 1, surfaceSize.height() - 1));
    return coverFromRdp(remote, false, 1.0 / scalingFactor).size();
}

void RdpWidgetDesktop::disconnectFromSession()
{
    if (RdpMaster* const session = master())
        emit session->wantsToQuit();
}

void RdpWidgetDesktop::showOptionsDialog()
{
    if (RdpMaster* const session = master())
        emit session->wantsToShowOptions();
}

// ---------------------------------------------------------------------------
// input

QPoint RdpWidgetDesktop::remotePosition(QPointF local) const
{
    const QPoint remote = globalToRdp(local.toPoint(), false, master()->scalingFactor());
    return QPoint(std::max(remote.x(), 0), std::max(remote.y(), 0));
}

// The buttons are those held after the event.
void RdpWidgetDesktop::forwardMouse(QMouseEvent* event, void (RdpBasic::*handle)(const RdpMouseEvent&))
{
    event->accept();
    if (RdpBasic* const surface = desktop())
        (surface->*handle)(RdpMouseEvent{remotePosition(event->localPos()), int(event->buttons())});
}

void RdpWidgetDesktop::mousePressEvent(QMouseEvent* event)
{
    forwardMouse(event, &RdpBasic::handleMousePress);
}

void RdpWidgetDesktop::mouseReleaseEvent(QMouseEvent* event)
{
    forwardMouse(event, &RdpBasic::handleMouseRelease);
}

void RdpWidgetDesktop::mouseMoveEvent(QMouseEvent* event)
{
    forwardMouse(event, &RdpBasic::handleMouseMove);
}

void RdpWidgetDesktop::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (RdpBasic* const surface = desktop())
        surface->handleWheel(remotePosition(event->position()), event->angleDelta().y());
}

// Keys reach the view only while it has the focus, apart from those sent to
// it on purpose: those are dropped.
void RdpWidgetDesktop::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    RdpBasic* const surface = desktop();
    if (surface && hasFocus())
        surface->handleKeyPress(rdpKeyEvent(event));
}

void RdpWidgetDesktop::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    RdpBasic* const surface = desktop();
    if (surface && hasFocus())
        surface->handleKeyRelease(rdpKeyEvent(event));
}

// ---------------------------------------------------------------------------
// painting

void RdpWidgetDesktop::handleContentsChanged(const QRegion& region)
{
    if (RdpMaster* const session = master())
        update(coverFromRdp(region.boundingRect(), false, 1.0 / session->scalingFactor()));
}

void RdpWidgetDesktop::paintEvent(QPaintEvent*)
{
    RdpBasic* const surface = desktop();
    if (!surface)
        return;
    QPainter painter(this);
    painter.save();
    const double factor = 1.0 / master()->scalingFactor();
    if (factor != 1.0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    painter.scale(factor, factor);
    const QRect whole(QPoint(0, 0), surface->surfaceSize());
    // The paint event's region clips what is drawn.
    painter.drawImage(whole, surface->surfaceContents(), whole);
    painter.restore();
    if (isOverlayShown())
        paintOverlay(painter);
}

void RdpWidgetDesktop::paintOverlay(QPainter& painter) const
{
    painter.save();
    painter.setOpacity(overlayOpacity);
    QRadialGradient gradient;
    gradient.setColorAt(1.0, QColor(0, 112, 184));
    gradient.setColorAt(0.0, Qt::white);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    const QPointF centre = m_overlayMousePosition;
    const double radius = m_overlayMouseClickRadius;
    painter.drawEllipse(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius));
    painter.drawPixmap(m_overlayMousePosition, cursorPicture);
    painter.restore();
}

// ---------------------------------------------------------------------------
// overlay of another participant's pointer

bool RdpWidgetDesktop::isOverlayShown() const
{
    RdpMaster* const session = master();
    if (!session || !overlayPositionKnown)
        return false;
    const QString status = session->clientMe().status;
    return !status.isEmpty() && status != RdpClient::InputStatus;
}

QRect RdpWidgetDesktop::getOverlayMouseRect() const
{
    const double x = m_overlayMousePosition.x();
    const double y = m_overlayMousePosition.y();
    const double r = m_overlayMouseClickRadius;
    const QRect circle(QPoint(int(x - r), int(y - r)), QPoint(int(x + r), int(y + r)));
    return circle.united(QRect(m_overlayMousePosition, cursorPicture.size()));
}

template <class Change>
void RdpWidgetDesktop::changeOverlay(Change&& change)
{
    if (!master())
        return;
    if (isOverlayShown())
        update(getOverlayMouseRect());
    change();
    // The first position shows the overlay.
    if (isOverlayShown())
        update(getOverlayMouseRect());
}

void RdpWidgetDesktop::setOverlayMousePosition(QPoint position)
{
    changeOverlay([&] {
        m_overlayMousePosition = position;
        overlayPositionKnown = true;
    });
}

void RdpWidgetDesktop::setOverlayMouseClickRadius(double radius)
{
    changeOverlay([&] { m_overlayMouseClickRadius = radius; });
}

void RdpWidgetDesktop::handleCursorDown(bool down)
{
    // A click that comes while the last one is still animating starts from
    // where that one would have ended.
    if (clickAnimation->state() == QAbstractAnimation::Running) {
        clickAnimation->stop();
        setOverlayMouseClickRadius(clickAnimation->endValue().toDouble());
    }
    clickAnimation->setStartValue(down ? 0.0 : ClickRadius);
    clickAnimation->setEndValue(down ? ClickRadius : 0.0);
    clickAnimation->setDuration(ClickMilliseconds);
    clickAnimation->start(QAbstractAnimation::KeepWhenStopped);
}
