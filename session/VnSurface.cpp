/*
 * Relays the session controller's signals about one surface id and answers for that surface
 * through the controller's look-ups. The handlers ignore other ids; those for attaching and
 * detaching also keep the attached flag, without which the contents, scaled picture and stored
 * size are not asked for. The controller is held by a QPointer, which turns null when it is
 * destroyed, so each look-up tests it first.
 */
#include "session/VnSurface.h"

#include "session/RdpMaster.h"

#include <QCoreApplication>
#include <QMutexLocker>

const int GraphicsUpdateEventType = QEvent::registerEventType();

VnSurface::VnSurface(RdpMaster* master, unsigned int surfaceId, QObject* parent)
    : QObject(parent), master(master), id(surfaceId)
{
    // Without a controller nothing is connected and the view stays detached: reads answer Absent
    // and the size is the default.
    if (!master)
        return;
    connect(master, &RdpMaster::surfaceAttached, this, &VnSurface::handleAttached);
    connect(master, &RdpMaster::surfaceDetached, this, &VnSurface::handleDetached);
    connect(master, &RdpMaster::surfaceSizeChanged, this, &VnSurface::handleSizeChanged);
    connect(master, &RdpMaster::surfaceContentsChanged, this, &VnSurface::handleContentsChanged);
    // A view built after its surface was created is attached from the start.
    QSize ignored;
    attached = lookUpSize(ignored);
}

VnSurface::~VnSurface() = default;

bool VnSurface::lookUp(QImage& image, bool* opaque) const
{
    return master && master->surfaceImage(int(id), image, opaque);
}

bool VnSurface::lookUpSize(QSize& size) const
{
    return master && master->surfaceSize(int(id), size);
}

SurfaceRead VnSurface::readContents(const std::function<void(const QImage& image, bool opaque)>& read) const
{
    if (!attached || !master)
        return SurfaceRead::Absent;
    return master->readSurface(int(id), read);
}

SurfaceRead VnSurface::readScaled(double scalingFactor, VnScaledPicture::SizeRule pictureSize,
                                  const std::function<void(const QImage& picture, const QRect& opaque)>& read) const
{
    if (!attached || !master)
        return SurfaceRead::Absent;
    return master->readScaledSurface(int(id), scalingFactor, pictureSize, read);
}

void VnSurface::dropScaled() const
{
    // Unlike the reads this does not ask for attached, so a view whose surface has gone still
    // passes the request on.
    if (master)
        master->dropScaledSurface(int(id));
}

QImage VnSurface::surfaceContents(bool* opaque) const
{
    if (opaque)
        *opaque = false;
    QImage image;
    if (attached && lookUp(image, opaque))
        return image;
    // Set again in case the failed look-up wrote to it: a null image is not reported as opaque.
    if (opaque)
        *opaque = false;
    return QImage();
}

QSize VnSurface::surfaceSize() const
{
    QSize size;
    if (attached && lookUpSize(size))
        return size;
    // Also reached while attached is still true but the store has already lost the surface, before
    // the detach signal arrives.
    return defaultSize;
}

void VnSurface::setDefaultSize(QSize size)
{
    defaultSize = size;
}

void VnSurface::enableUpdates()
{
    QMutexLocker locker(&updatesMutex);
    updatesEnabled = true;
}

void VnSurface::disableUpdates()
{
    QMutexLocker locker(&updatesMutex);
    updatesEnabled = false;
    QCoreApplication::removePostedEvents(this, GraphicsUpdateEventType);
    updatesCondition.wakeAll();
}

void VnSurface::enableOutput() {}

void VnSurface::disableOutput() {}

void VnSurface::handleAttached(int surfaceId)
{
    if (surfaceId != int(id))
        return;
    attached = true;
    // The connection thread may already have removed the surface again; its
    // detach signal follows then.
    QSize size;
    if (!lookUpSize(size))
        return;
    emit surfaceSizeChanged(size);
    emit surfaceContentsChanged(QRegion(QRect(QPoint(0, 0), size)));
}

void VnSurface::handleDetached(int surfaceId)
{
    // Nothing is emitted here; the change shows only in what the view answers when next asked.
    if (surfaceId == int(id))
        attached = false;
}

void VnSurface::handleSizeChanged(int surfaceId, QSize size)
{
    if (surfaceId != int(id))
        return;
    // The size goes first, so a directly connected receiver knows it before it hears that the
    // whole surface changed, not just the part gained.
    emit surfaceSizeChanged(size);
    emit surfaceContentsChanged(QRegion(0, 0, size.width(), size.height()));
}

void VnSurface::handleContentsChanged(int surfaceId, const QRegion& region)
{
    if (surfaceId == int(id))
        emit surfaceContentsChanged(region);
}
