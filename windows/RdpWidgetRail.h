#pragma once

#include "protocol/multi_window_messages.h"
#include "windows/RdpWidget.h"
#include "windows/VnSurfacePainter.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <memory>
#include <optional>

class RdpBasic;
class RdpMaster;
class VnMultiWindowChannel;
class VnRepaintPacer;
class VnSurface;
struct RdpMouseEvent;

// One window of the remote session shown as a local top-level window
// (rootless mode). The multi-window channel creates it, feeds it the
// server's geometry, show state and activation and binds it to the surface
// that holds its pixels; the window paints its part of that surface,
// forwards input to the session's RdpBasic and reports what the user does to
// it locally back to the server.
//
// Geometry reports are throttled to one per 100 ms; after any local request
// the server's state for the window is stored but held off for 2 s, so that
// the server's answers to older requests do not fight the user's hand.
// GUI thread only.
class RdpWidgetRail : public RdpWidget {
    Q_OBJECT
    Q_PROPERTY(QRect serverGeometry READ serverGeometry WRITE setServerGeometry)
    Q_PROPERTY(int serverShowState READ serverShowState WRITE setServerShowState)

public:
    RdpWidgetRail(RdpMaster* master, uint id, QRect serverGeometry, int serverShowState, QWidget* parent,
                  Qt::WindowFlags flags);
    ~RdpWidgetRail() override;

    // Server pixels.
    QRect serverGeometry() const { return m_serverGeometry; }
    void setServerGeometry(QRect rect);
    // Qt::WindowStates bits: 1 minimized, 2 maximized, 4 full screen; 0 normal.
    int serverShowState() const { return m_serverShowState; }
    void setServerShowState(int state);
    void serverActivateWindow();

    // Binds the window to surface `id` (0: the desktop surface), showing the
    // surface point `origin` (server pixels) at its top-left.
    void setSurface(uint id, QPoint origin);
    void setWindowRoot(QPoint root);
    // Makes the window the owned window of `owner` (none: its own), where and
    // as it is.
    void setOwnerWindow(QWidget* owner);

    bool isPopup() const { return (windowFlags() & Qt::WindowType_Mask) == Qt::Popup; }
    // The window a server window type stands for: always a top-level window
    // of a kind that X11 shows (plain, dialog, tool, popup, tooltip) with the
    // type's hints, less any bypass of the window manager, which only popups
    // and tooltips have: every other window is the window manager's to move
    // and close.
    static Qt::WindowFlags flagsForType(quint32 type);

    void sendActivate();
    void sendDeactivate();
    void sendRaise();
    void sendStackBelow(unsigned long sibling);
    void sendCommand(Protocol::MultiWindow::Syscommands command);

public slots:
    void surfaceContentsChanged(const QRegion& region);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    void changeEvent(QEvent* event) override;

private slots:
    void maybeSendGeometry();
    void syncServerState();

private:
    // The session's multi-window channel, or null; held for the call only.
    std::shared_ptr<VnMultiWindowChannel> channel() const;
    void trackClickOutside(QPoint screen);
    bool takesKeys() const;
    void noteGeometry(const QEvent* event);
    void handleWindowStateChange(Qt::WindowStates oldState);
    void reportWindowState();
    void handleActivationChange();
    void syncUnlessHeld();
    void syncServerGeometry(double scalingFactor);
    void syncServerShowState();
    void syncServerActivation();
    void fitMaximumToScreens();

    QRect wantedGeometry;
    QRect lastSentGeometry;
    QTimer* const geometryTimer;
    QRect m_serverGeometry;
    int m_serverShowState;
    QTimer* const holdTimer;
    VnRepaintPacer* const repaints;
    VnSurfacePainter picture;
    // An own VnSurface (a child of the window) or the controller's RdpBasic.
    QPointer<VnSurface> surface;
    uint surfaceId = 0;
    QPoint surfaceOrigin;
    QPoint windowRoot;
    // The state syncServerShowState asked the window system for, until the
    // window is in it or the next sync: the window manager's steps on the way
    // there are not the user's.
    static constexpr Qt::WindowStates ShownStates{Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen};
    std::optional<Qt::WindowStates> awaitedState;
    // Likewise the place the window keeps while it changes its owner.
    std::optional<QRect> awaitedPlace;
    bool applyingServerState = false;
};
