#pragma once

#include "session/SurfaceRead.h"
#include "session/VnScaledPicture.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSize>
#include <QWaitCondition>

#include <functional>

class RdpMaster;

// Event type reserved for surface updates posted to a view; registered once
// at program start.
extern const int GraphicsUpdateEventType;

// How a window follows one surface of the session: it passes on the
// controller's change signals for its own surface id only, and reads the
// surface store through the controller's locked look-up, never directly,
// because the connection thread writes the store at every frame end.
//
// Once the controller is gone the view answers as detached (the default size
// and a null image) and emits nothing more. GUI thread only.
class VnSurface : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSize surfaceSize READ surfaceSize NOTIFY surfaceSizeChanged)

public:
    VnSurface(RdpMaster* master, unsigned int surfaceId, QObject* parent);
    ~VnSurface() override;

    // Calls `read` with the stored pixels and whether every pixel is known
    // to be opaque (false when unsure), unless the store holds part of a
    // frame or the view is detached: then it reads nothing and says so.
    // What paints the surface reads it so: nothing of the image may outlive
    // the call, and `read` looks nothing up in the session (a write of the
    // surface waits for it; RdpMaster::readSurface).
    SurfaceRead readContents(const std::function<void(const QImage& image, bool opaque)>& read) const;
    // The same for the surface's picture at the zoom `scalingFactor`, kept
    // with the store (RdpMaster::readScaledSurface): NotScaled, with nothing
    // read, until it is there.
    SurfaceRead readScaled(double scalingFactor, VnScaledPicture::SizeRule pictureSize,
                           const std::function<void(const QImage& picture, const QRect& opaque)>& read) const;
    // No picture of the surface at a zoom is kept any more.
    void dropScaled() const;
    // Shares the stored pixels (no copy); null while detached. With `opaque`,
    // also whether every pixel is known to be opaque (false when unsure).
    // While the copy is kept, the next update of the surface copies all of it.
    QImage surfaceContents(bool* opaque = nullptr) const;
    // The stored image's size while attached, else the default size.
    QSize surfaceSize() const;
    void setDefaultSize(QSize size);

    unsigned int surfaceId() const { return id; }

    void enableUpdates();
    // Drops the surface-update events still queued for this view and wakes
    // whoever waits on them.
    void disableUpdates();

public slots:
    // Accepted for the sleep monitor and the controller; output is never
    // held back.
    void enableOutput();
    void disableOutput();

signals:
    void surfaceContentsChanged(QRegion invalid);
    void surfaceSizeChanged(QSize size);

private:
    bool lookUp(QImage& image, bool* opaque = nullptr) const;
    // Whether the store holds the surface, and its size when it does.
    bool lookUpSize(QSize& size) const;
    void handleAttached(int surfaceId);
    void handleDetached(int surfaceId);
    void handleSizeChanged(int surfaceId, QSize size);
    void handleContentsChanged(int surfaceId, const QRegion& region);

    QPointer<RdpMaster> master;
    QMutex updatesMutex;
    bool updatesEnabled = true;
    QWaitCondition updatesCondition;
    bool attached = false;
    const unsigned int id;
    QSize defaultSize{800, 600};
};
