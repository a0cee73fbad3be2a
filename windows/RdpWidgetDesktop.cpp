#include "windows/RdpWidgetDesktop.h"

#include "connection/VnRegion.h"
#include "session/RdpBasic.h"
#include "session/RdpClient.h"
#include "session/RdpConversionMethods.h"
#include "session/RdpMaster.h"
#include "windows/VnDamage.h"
#include "windows/VnRepaintPacer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double ClickRadius = 10.0;
constexpr int ClickMilliseconds = 100;
// A picture that ends this close to a pixel's edge covers that pixel: the
// scaled extent in doubles may come out a hair short where it meets one.
constexpr double EdgeTolerance = 1e-6;

double usableFactor(double scalingFactor)
{
    return isUsableScalingFactor(scalingFactor) ? scalingFactor : 1.0;
}

}  // namespace

RdpWidgetDesktop::RdpWidgetDesktop(RdpMaster* master, unsigned long id, QWidget* parent)
    : RdpWidget(master, static_cast<unsigned int>(id), parent, Qt::WindowFlags())
    , cursorPicture(QStringLiteral(":/images/resources/cursor.png"))
    , clickAnimation(new QPropertyAnimation(this, "overlayMouseClickRadius", this))
    , repaints(new VnRepaintPacer(this, master))
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setWindowFlags(windowFlags() & ~Qt::WindowFullscreenButtonHint);

    RdpBasic* const surface = desktop();
    if (!surface)
        return;
    connect(master, &RdpMaster::scalingFactorChanged, this, [this](double factor) {
        updateOpaqueness();
        if (RdpBasic* const surface = desktop()) {
            // At 1x the view paints straight from the store.
            if (factor == 1.0)
                surface->dropScaled();
            resizeToPicture(surface->surfaceSize(), factor);
        }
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
            resizeToPicture(size, session->scalingFactor());
    });
    connect(surface, &RdpBasic::currentCursorChanged, this, &QWidget::setCursor);

    resizeToPicture(surface->surfaceSize(), master->scalingFactor());
    setCursor(surface->currentCursor());
}

RdpWidgetDesktop::~RdpWidgetDesktop()
{
    if (RdpBasic* const surface = desktop())
        surface->dropScaled();
}

void RdpWidgetDesktop::setShownArea(QSize area)
{
    if (area == shownArea)
        return;
    shownArea = area;
    RdpMaster* const session = master();
    if (RdpBasic* const surface = desktop(); session && surface)
        resizeToPicture(surface->surfaceSize(), session->scalingFactor());
}

void RdpWidgetDesktop::resizeToPicture(QSize surfaceSize, double scalingFactor)
{
    resize(scaledSize(surfaceSize, scalingFactor, shownArea));
}

QSize RdpWidgetDesktop::askedSize(QSize area, double scalingFactor)
{
    const double factor = usableFactor(scalingFactor);
    return QSize(askedLength(area.width(), factor), askedLength(area.height(), factor));
}

// At a fractional zoom whole remote pixels seldom end where the area does:
// the area asks for one more remote pixel than would fit, so that the
// picture reaches its last row and column, and the view is the area, less
// than one remote pixel of the picture past its edge. A scroll bar for that
// part of a pixel would show nothing.
QSize RdpWidgetDesktop::scaledSize(QSize surfaceSize, double scalingFactor, QSize area)
{
    const double factor = usableFactor(scalingFactor);
    const auto length = [factor](int remote, int shown) {
        return shown > 0 && askedLength(shown, factor) == remote ? shown : scaledLength(remote, factor);
    };
    return QSize(length(surfaceSize.width(), area.width()), length(surfaceSize.height(), area.height()));
}

// The local pixels that the picture of `remote` pixels covers whole: no
// pixel of the view is the picture's edge blended with what lies behind it.
int RdpWidgetDesktop::scaledLength(int remote, double factor)
{
    if (remote <= 0)
        return 0;
    const double exact = remote / factor + EdgeTolerance;
    if (exact >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return std::max(1, int(std::floor(exact)));
}

// The fewest remote pixels whose picture covers `area` local pixels, found
// with the view's own rounding so that the two agree.
int RdpWidgetDesktop::askedLength(int area, double factor)
{
    if (area <= 0)
        return 0;
    const double estimate = std::ceil(area * factor - EdgeTolerance);
    int remote = estimate >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : std::max(1, int(estimate));
    while (remote < std::numeric_limits<int>::max() && scaledLength(remote, factor) < area)
        ++remote;
    while (remote > 1 && scaledLength(remote - 1, factor) >= area)
        --remote;
    return remote;
}

// ---------------------------------------------------------------------------
// input

void RdpWidgetDesktop::mousePressEvent(QMouseEvent* event)
{
    forwardMouse(event, event->localPos(), Positions::InWidget, &RdpBasic::handleMousePress);
}

void RdpWidgetDesktop::mouseReleaseEvent(QMouseEvent* event)
{
    forwardMouse(event, event->localPos(), Positions::InWidget, &RdpBasic::handleMouseRelease);
}

void RdpWidgetDesktop::mouseMoveEvent(QMouseEvent* event)
{
    forwardMouse(event, event->localPos(), Positions::InWidget, &RdpBasic::handleMouseMove);
}

void RdpWidgetDesktop::wheelEvent(QWheelEvent* event)
{
    forwardWheel(event, event->position(), Positions::InWidget);
}

// Keys reach the view only while it has the focus, apart from those sent to
// it on purpose: those are dropped.
void RdpWidgetDesktop::keyPressEvent(QKeyEvent* event)
{
    forwardKey(event, hasFocus(), &RdpBasic::handleKeyPress);
}

void RdpWidgetDesktop::keyReleaseEvent(QKeyEvent* event)
{
    forwardKey(event, hasFocus(), &RdpBasic::handleKeyRelease);
}

// ---------------------------------------------------------------------------
// painting

void RdpWidgetDesktop::handleContentsChanged(const QRegion& region)
{
    RdpMaster* const session = master();
    RdpBasic* const surface = desktop();
    if (!session || !surface)
        return;
    updateOpaqueness();
    const double scalingFactor = session->scalingFactor();
    std::vector<QRect> rects = damagedRects(region);
    if (scalingFactor != 1.0) {
        // Zoomed, a picture's pixel blends the surface pixels around its
        // centre: beside the pixels a change covers, those whose blend reads
        // it change.
        const QSize size = surface->surfaceSize();
        if (!reach || reach->factor() != scalingFactor || reach->surfaceSize() != size)
            reach.emplace(scalingFactor, size, scaledSize(size, scalingFactor));
        for (QRect& rect : rects)
            rect = coverFromRdp(rect, false, 1.0 / scalingFactor) | reach->reachedBy(rect);
    }
    // One union of them all (a few dozen rectangles at most): added one by
    // one, a frame of many tiles would cost their number squared.
    if (const std::optional<QRegion> damaged = unionOf(rects))
        repaints->damage(*damaged);
}

void RdpWidgetDesktop::updateOpaqueness()
{
    // The view paints the parent's background under the picture itself
    // (see VnSurfacePainter) when that is one colour: Qt then paints nothing
    // under the view, and a paint put off during a frame leaves what the
    // view showed. Other backgrounds Qt fills as usual.
    const bool paintsAll = parentWidget() && parentWidget()->autoFillBackground() &&
                           parentBackground().style() == Qt::SolidPattern && parentBackground().isOpaque();
    setAttribute(Qt::WA_OpaquePaintEvent, paintsAll);
}

QBrush RdpWidgetDesktop::parentBackground() const
{
    const QWidget* parent = parentWidget();
    return parent ? parent->palette().brush(parent->backgroundRole()) : QBrush();
}

void RdpWidgetDesktop::paintEvent(QPaintEvent* event)
{
    RdpBasic* const surface = desktop();
    if (!surface)
        return;
    QPainter painter(this);
    const double scalingFactor = master()->scalingFactor();
    const QBrush background = testAttribute(Qt::WA_OpaquePaintEvent) ? parentBackground() : QBrush();
    // Zoomed, a copy of the picture the session keeps at this zoom; until
    // it is there, what is painted is scaled here.
    SurfaceRead read = SurfaceRead::NotScaled;
    if (scalingFactor != 1.0) {
        // The kept picture is the whole surface's, whatever part of it the view
        // shows.
        const VnScaledPicture::SizeRule wholePicture = [](QSize size, double factor) {
            return scaledSize(size, factor);
        };
        read = VnSurfacePainter::paintKept(painter, *surface, scalingFactor, wholePicture, event->region(), background);
    }
    if (read == SurfaceRead::NotScaled) {
        const QRect whole(QPoint(0, 0), surface->surfaceSize());
        read = picture.paint(painter, *surface, whole, QPoint(0, 0), 1.0 / scalingFactor, event->region(), background);
    }
    if (read == SurfaceRead::FrameInProgress) {
        // Half a frame is not shown: what the view showed stays until the
        // frame's end.
        repaints->damage(event->rect());
        return;
    }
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
