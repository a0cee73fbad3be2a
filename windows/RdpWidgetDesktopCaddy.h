#pragma once

#include "session/RdpClient.h"
#include "ui_RdpWidgetDesktopCaddy.h"
#include "windows/RdpWidget.h"

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QPropertyAnimation;
class QTimer;
class RdpMaster;
class RdpWidgetDesktop;
class RdpWidgetNotification;
class RdpWidgetToolbar;

// The top-level window of a session in desktop mode (any geometry but
// "rootless"). It holds three pages, one shown at a time: the desktop view in
// a scroll area, a page that asks for a display name before joining a shared
// session, and the lobby page. Over them float the toolbar, which slides in
// from the top edge, and the notification panel at the top right, which tells
// of participants joining, leaving and taking control.
//
// While the toolbar's resize button is checked it asks the server to give the
// remote desktop the size of the scroll area (in remote pixels, with the
// physical size from the screens' DPI), at most once per 100 ms while the
// window is being resized. It enters and leaves full screen, the window
// manager's where it has one, or by covering the current screen or the whole
// virtual desktop.
//
// The controller makes it with window id 1; the window registry disposes of
// it. Closing it asks to end the session.
class RdpWidgetDesktopCaddy : public RdpWidget {
    Q_OBJECT

public:
    RdpWidgetDesktopCaddy(RdpMaster* master, unsigned long id, bool fullScreen, QWidget* parent);
    ~RdpWidgetDesktopCaddy() override;

    // Shows what changed between the last list and `clients`; does not keep
    // `clients` as the last list.
    void showNotifications(const QList<RdpClient>& clients);

    bool isToolbarHidden() const;
    bool isToolbarVisible() const;
    bool isNotificationHidden() const;
    bool isNotificationVisible() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    void changeEvent(QEvent* event) override;
    // Tab and Backtab go to the server, not to the next child.
    bool focusNextPrevChild(bool next) override;

private slots:
    void maybeSendSize();
    void animateToolbarIn();
    void animateToolbarOut();
    void hideToolbar();
    void animateNotificationIn();
    void animateNotificationOut();
    void hideNotification();

private:
    void connectController(RdpMaster* master);
    void connectToolbar();
    void setUpToolbar(RdpMaster* master);
    void setUpNotification();
    void followSessionStart(RdpMaster* master);
    void handleSessionEstablished();
    bool isSessionEstablished() const;

    QRect shownToolbarGeometry() const;
    QRect hiddenToolbarGeometry() const;
    QRect shownNotificationGeometry() const;
    QRect hiddenNotificationGeometry() const;
    // Both floating children at their hidden places, their timers stopped.
    void hideFloatingChildren();
    void slide(QPropertyAnimation* animation, QTimer* timer, const QRect& from, const QRect& to);

    void applyPageRule(const RdpClient& me);
    void handleClientsChanged(const QList<RdpClient>& clients);
    void handleToolbarEvent(QEvent* event);
    void handleInputEvent(QEvent* event);

    // A resize of the scroll area waits for the throttle; a setting, the
    // start of the session or the resize button sends at once.
    enum class SizeChange { Resize, Setting };
    void handleAreaEvent(QEvent* event);
    bool isAreaShown() const;
    void followSizeChange(double scalingFactor, SizeChange change);
    void updateWantedSizes(double scalingFactor);
    void handleResizeClicked(bool checked);
    void handleFullScreenClicked(bool checked);
    void enterFullScreen();
    void exitFullScreen();
    void restoreNormalGeometry();
    // The window manager's full screen, or the window covering the screen
    // by its own geometry.
    bool isInFullScreen() const { return isFullScreen() || coversTheScreen; }
    static bool windowManagerHasFullScreen();
    void askForWindowManagersFullScreen(bool on);
    // The frame the window manager will give the window; none when it
    // cannot tell before the window is mapped.
    QMargins expectedFrameMargins();

    Ui_RdpWidgetDesktopCaddy ui;
    RdpWidgetDesktop* view;
    QSize wantedSize;
    QSize sentSize;
    QSize wantedSizeMM;
    QSize sentSizeMM;
    QTimer* resizeTimer;
    // The geometry to return to from a full screen the window covers by
    // its own geometry (the window manager keeps its own).
    QRect normalGeometry;
    bool coversTheScreen = false;
    RdpWidgetToolbar* toolbar;
    QPropertyAnimation* toolbarAnimation;
    QTimer* toolbarTimer;
    RdpWidgetNotification* notification;
    QPropertyAnimation* notificationAnimation;
    QTimer* notificationTimer;
    QList<RdpClient> lastClients;
};
