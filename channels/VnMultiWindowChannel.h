#pragma once

#include "channels/VnPostedWork.h"
#include "channels/VnWaitingWindows.h"
#include "protocol/multi_window_channel.h"
#include "protocol/types.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <list>
#include <string>
#include <vector>

class QScreen;
class QWidget;
class RdpMaster;
class RdpWidget;
class RdpWidgetRail;

// The session's end of the "multiwindow" channel, open in rootless mode
// only: the server's application windows, each shown as a local top-level
// window (RdpWidgetRail). Built on the connection thread, it lives on the
// controller's thread from the end of its constructor; the protocol
// callbacks copy their arguments and post their work there, done in the
// order the messages arrived and in turns of a few milliseconds, so every
// member and every window is used on the GUI thread only, and a flood of
// windows leaves the GUI answering. At most a few dozen of the server's
// windows exist at once.
//
// The local windows belong to the controller's window registry, not to the
// channel; each operation looks its window up there and skips the window
// step when the registry holds no live rail window for the id.
class VnMultiWindowChannel : public QObject, public Protocol::MultiWindow::MultiWindowClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    // One server window as the client knows it.
    struct WindowInfo {
        uint id = 0;
        uint owner = 0;          // 0: none
        QRect geometry;          // server pixels; QRect() when the server gave none
        int showState = 0;       // Qt::WindowStates bits: 1 minimized, 2 maximized, 4 full screen
        QList<uint> transients;  // the windows this one owns
    };

    VnMultiWindowChannel(std::string name, Protocol::Byte number, RdpMaster* master);
    ~VnMultiWindowChannel() override;

    // Follows the screens and the session's settings from now on and sends
    // the first monitor layout: called once the channel is joined to its
    // connection (the forwarder does it), never from the constructor, whose
    // object cannot send yet.
    void start();
    // The server has closed the channel: its windows go with it.
    void closed() override;

    QString name() const { return Name; }

    void gotCapabilities(const Protocol::PackedList<Protocol::Blob>& capabilities) override;
    void gotDeleteWindow(Protocol::Word window) override;
    // Keeps of the record what the window code takes of it.
    void gotUpdateWindow(Protocol::Word window, Protocol::MultiWindow::UpdateWindowData data) override;
    void gotActivateWindow(Protocol::Word window) override;
    void gotRaiseWindow(Protocol::Word window) override;
    void gotZOrder(std::vector<Protocol::Word> windows) override;
    void gotDesktopSync(Protocol::Byte active) override;

    // Id of the window last activated by either side; 0 = none.
    unsigned long activeWindow() const { return m_activeWindow; }
    // A copy of the window's record; {0, 0, QRect(), 0, {}} for an unknown id.
    WindowInfo getWindowInfoById(uint id) const;

    // Stacking order, top to bottom.
    QList<uint> zOrder() const { return m_zOrder; }
    bool reorderingWindows() const { return reordering; }
    void reorderWindows();

    // Called by the rail windows: a local activation arms one more restack at
    // the next mouse release; a popup notes the window clicked outside it.
    void enableZOrderHack();
    void trackLastClicked(unsigned long id);
    void doZOrderHack();

    // Requests to the server.
    void sendRaise(uint window);
    void sendStackBelow(uint window, uint sibling);
    void sendActivate(uint window, bool on);
    void sendCommand(uint window, ushort command);
    void sendGeometry(uint window, QRect rect);
    void sendMonitorLayout();

    // The window's title, or its id as 0x%08x when it has none.
    QString win(uint id) const;

signals:
    void capabilities(const Protocol::PackedList<Protocol::Blob>& capabilities);
    void deleteWindow(Protocol::Word window);
    void updateWindow(Protocol::Word window, const Protocol::MultiWindow::UpdateWindowData& data);
    void activateWindow(Protocol::Word window);
    void raiseWindow(Protocol::Word window);
    void zOrder(const std::vector<Protocol::Word>& zorder);
    void desktopSync(Protocol::Byte active);

private slots:
    void handleScreenAdd(QScreen* screen);
    void handleScreenRemove(QScreen* screen);

private:
    void followScreensAndSettings();
    void handleClosed();
    // `newerIconsWait`: a later update that sets the window's icon has
    // arrived, so this one's pictures need not be decoded.
    void handleUpdateWindow(uint id, const Protocol::MultiWindow::UpdateWindowData& data, bool newerIconsWait);
    // True when the new window was left to the window system to place and
    // its place was sent to the server.
    bool handleNewWindow(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    // The local window of a window of the table, placed at `place`; true as
    // handleNewWindow.
    bool showWindow(uint id, Qt::WindowFlags flags, Protocol::Byte options, QRect place);
    // While there is room, the windows that waited longest are shown as the
    // server's updates have left them.
    void showWaitingWindows();
    void showWaitingWindow(uint id, const VnWaitingWindows::Window& waited);
    void showWaitingIcons(RdpWidgetRail* window, const Protocol::PackedList<Protocol::Blob>& pictures);
    void handleGeometry(uint id, const Protocol::MultiWindow::UpdateWindowData& data, bool placedLocally);
    void handleOwner(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleTitle(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleIcons(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleWindowState(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleSurface(uint id, const Protocol::MultiWindow::UpdateWindowData& data);
    void handleDeleteWindow(uint id);
    // Removes the window from the table and its local window, if any.
    void forgetWindow(uint id);
    void handleActivateWindow(uint id);
    void handleRaiseWindow(uint id);
    void handleZOrder(const std::vector<Protocol::Word>& windows);
    void handleDesktopSync(Protocol::Byte active);

    // The live window registered under the id, or null; railWindow() only
    // when it is a rail window.
    RdpWidget* registeredWindow(unsigned long id) const;
    RdpWidgetRail* railWindow(unsigned long id) const;
    // The window of `owner` as the parent of a window of this kind: none for
    // plain windows, and none that would make a loop of parents.
    RdpWidgetRail* ownerWindow(uint owner, Qt::WindowFlags kind, const QWidget* owned = nullptr) const;
    // The session-log record of a window's owner.
    void logOwner(uint owner, uint id) const;
    static Protocol::Rect wireRect(QRect rect);

    QPointer<RdpMaster> master;
    QHash<uint, WindowInfo> windows;
    unsigned long m_activeWindow = 0;
    unsigned long lastClicked = 0;
    QList<uint> m_zOrder;
    bool reordering = false;
    bool zOrderHackArmed = false;
    bool syncing = false;
    // The windows of the table that updates named since the sync began.
    QSet<uint> seenDuringSync;
    // The windows of the table that have no local window yet.
    VnWaitingWindows waiting;
    // The last new window had to wait, or was refused (the waiting ones were
    // as many as are kept), and it was said.
    bool windowsWait = false;
    bool windowsRefused = false;

    // The updates of each window that set its icon (those with icons and the
    // complete ones) that have arrived and not been dealt with yet; the
    // connection thread counts them in, the GUI thread out.
    // Decoding a window's pictures costs far more than anything else an
    // update does, and only the newest icons show.
    QMutex iconsLock;
    QHash<uint, int> iconUpdatesWaiting;

    // The protocol callbacks' work, in turns of a few milliseconds.
    VnPostedWork work{this};
};
