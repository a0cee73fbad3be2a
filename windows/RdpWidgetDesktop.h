#pragma once

#include "windows/RdpWidget.h"
#include "windows/VnSurfacePainter.h"

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

class QPropertyAnimation;
class RdpBasic;
class VnRepaintPacer;
struct RdpMouseEvent;

// The widget that shows the whole remote desktop: it paints the desktop
// surface scaled by the session's zoom and keeps its own size equal to the
// scaled surface, hands keys, buttons, moves and the wheel to RdpBasic (in
// remote pixels), and shows the server's pointer shape as its cursor. In a
// shared session, while this participant does not hold the input, it draws
// a pointer at the position the controller reports, with a circle that grows
// while the pointer is down.
//
// Everything does nothing once the controller is gone.
class RdpWidgetDesktop : public RdpWidget {
    Q_OBJECT
    Q_PROPERTY(double overlayMouseClickRadius READ overlayMouseClickRadius WRITE setOverlayMouseClickRadius)
    Q_PROPERTY(QPoint overlayMousePosition READ overlayMousePosition WRITE setOverlayMousePosition)

public:
    RdpWidgetDesktop(RdpMaster* master, unsigned long id, QWidget* parent);
    ~RdpWidgetDesktop() override;

    double overlayMouseClickRadius() const { return m_overlayMouseClickRadius; }
    void setOverlayMouseClickRadius(double radius);
    QPoint overlayMousePosition() const { return m_overlayMousePosition; }
    void setOverlayMousePosition(QPoint position);

    // What to repaint for the overlay: the click circle and the pointer.
    QRect getOverlayMouseRect() const;

    // The area the view is shown in (the window's scroll area): a surface
    // of the size this area asks for is shown at the area's size.
    void setShownArea(QSize area);

    // The surface an area of `area` local pixels asks for at
    // `scalingFactor`: the smallest whose picture covers the area to its last
    // row and column.
    static QSize askedSize(QSize area, double scalingFactor);
    // The view's size for a surface of `surfaceSize` at `scalingFactor`: the
    // scaled picture rounded down to whole pixels, so that every pixel of the
    // view shows the picture; in an `area` that asks for that surface, the
    // area (its last remote pixels cut by less than one).
    static QSize scaledSize(QSize surfaceSize, double scalingFactor, QSize area = QSize());

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static int scaledLength(int remote, double factor);
    static int askedLength(int area, double factor);
    void resizeToPicture(QSize surfaceSize, double scalingFactor);
    bool isOverlayShown() const;
    // Repaints the overlay's area before and after `change`.
    template <class Change>
    void changeOverlay(Change&& change);
    void handleCursorDown(bool down);
    void handleContentsChanged(const QRegion& region);
    void paintOverlay(QPainter& painter) const;
    // Whether Qt may skip the parent's background under the view.
    void updateOpaqueness();
    QBrush parentBackground() const;

    const double overlayOpacity = 0.7;
    const QPixmap cursorPicture;
    double m_overlayMouseClickRadius = 0.0;
    QPoint m_overlayMousePosition;
    // Until a position arrives there is no pointer to show.
    bool overlayPositionKnown = false;
    QSize shownArea;
    QPropertyAnimation* const clickAnimation;
    VnRepaintPacer* const repaints;
    VnSurfacePainter picture;
};
