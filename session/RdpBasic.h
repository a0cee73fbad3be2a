#pragma once

#include "connection/VnPendingPointers.h"
#include "protocol/frame.h"
#include "protocol/types.h"
#include "session/VnSurface.h"

#include <QCursor>
#include <QHash>
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

class QTimer;
class RdpMaster;

// A key event as the views hand it on: the native fields of the Qt event.
struct RdpKeyEvent {
    std::uint64_t nativeVirtualKey = 0;  // the X keysym
    std::uint64_t nativeScanCode = 0;    // its low byte is the X keycode
    std::uint64_t nativeModifiers = 0;
    bool autoRepeat = false;
};

// A mouse event as the views hand it on.
struct RdpMouseEvent {
    QPoint pos;       // in remote pixels, already converted and clamped by the view
    int buttons = 0;  // the Qt::MouseButtons held after the event
};

// The session's desktop surface (surface id 0, the whole remote desktop) and
// the way in for the views' keyboard and mouse input: keys go to the server
// as scancodes, buttons as button messages, moves coalesced to one per mouse
// quantum, the wheel with its sign reversed. On focus changes it brings the
// server's keyboard state in step with the local one. It also keeps the
// pointer shapes the server sends and says which one the views should show.
//
// Input reaches the server only once the protocol is established; before
// that it is dropped, while positions, buttons and the move timer are kept
// as if it had gone out. GUI thread only.
class RdpBasic : public VnSurface {
    Q_OBJECT
    Q_PROPERTY(QCursor currentCursor READ currentCursor NOTIFY currentCursorChanged)

public:
    static constexpr unsigned int DesktopSurfaceId = 0;

    RdpBasic(RdpMaster* master, QObject* parent);
    ~RdpBasic() override;

    void handleKeyPress(const RdpKeyEvent& event);
    void handleKeyRelease(const RdpKeyEvent& event);
    void handleMousePress(const RdpMouseEvent& event);
    // There is no button-up message: a release reports the buttons still held.
    void handleMouseRelease(const RdpMouseEvent& event);
    void handleMouseMove(const RdpMouseEvent& event);
    // `delta` is the Qt event's vertical angle delta.
    void handleWheel(QPoint position, int delta);

    // The shape in use, or the default cursor when none is cached under its id.
    QCursor currentCursor() const;

    // The wire's button byte: left 1, middle 2, right 4; other buttons are
    // not carried.
    static Protocol::Byte getMouseFlags(Qt::MouseButtons buttons);
    static Protocol::Byte getMouseFlags(Qt::MouseButtons buttons, Qt::MouseButton button);
    static Protocol::Byte getMouseFlags(Qt::MouseButton button, bool held);

signals:
    void currentCursorChanged(QCursor cursor);

private slots:
    void maybeSendPosition();
    void handleFocusChangeFromMaster(bool hasFocus);
    void handleCapturesKeysChangeFromMaster(bool capturesKeys);
    void handlePointerChanges();

private:
    void connectPointerSignals();
    void storeShape(unsigned long id, const VnPendingPointers::Shape& shape);
    void handleKey(const RdpKeyEvent& event, bool down);
    void sendButtons();
    void restartMoveTimer();
    // Queries the X server for the lock keys that are on and the modifier
    // keys held, and tells the server.
    void sendLocalKeyboardState();
    template <class Message>
    void send(const Message& message)
    {
        sendFrame(Protocol::encodeFrame(message));
    }
    // Dropped unless the protocol is established.
    void sendFrame(std::vector<char> frame);

    RdpMaster* const master;
    QHash<unsigned long, QCursor> cursors;
    unsigned long currentPointerId = 0;
    QPoint lastPosition;
    QPoint lastSentPosition;
    QTimer* const moveTimer;
    int lastButtons = 0;
};

// Sends one key-down (or key-up) message with the scancode, once established.
void sendKeyEvent(RdpMaster* master, unsigned int scancode, bool down);
