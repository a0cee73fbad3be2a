#include "session/RdpBasic.h"

#include "connection/VnServerConnection.h"
#include "protocol/keyboard_reset_message.h"
#include "protocol/mouse_button_down_message.h"
#include "protocol/mouse_move_message.h"
#include "protocol/mouse_wheel_message.h"
#include "session/RdpMaster.h"

#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Only the low 16 bits of each coordinate travel.
Protocol::Point wirePoint(QPoint point)
{
    return Protocol::Point{static_cast<std::int16_t>(point.x() & 0xFFFF),
                           static_cast<std::int16_t>(point.y() & 0xFFFF)};
}

// The wire's delta grows the other way round. Clamped rather than cut to 16
// bits, which would turn a large turn the other way.
std::int16_t wireWheelDelta(int delta)
{
    constexpr std::int64_t Largest = 32767;
    return static_cast<std::int16_t>(std::clamp(-std::int64_t(delta), -Largest, Largest));
}

constexpr Qt::MouseButton CarriedButtonOrder[] = {
    Qt::LeftButton,    Qt::MiddleButton, Qt::RightButton,  Qt::BackButton,
    Qt::ForwardButton, Qt::TaskButton,   Qt::ExtraButton4, Qt::ExtraButton5,
};

}  // namespace

RdpBasic::RdpBasic(RdpMaster* master, QObject* parent)
    : VnSurface(master, DesktopSurfaceId, parent), master(master), moveTimer(new QTimer(this))
{
    if (master) {
        connect(master, &RdpMaster::mouseQuantumChanged, moveTimer, qOverload<int>(&QTimer::setInterval));
        connect(master, &RdpMaster::capturesKeysChanged, this, &RdpBasic::handleCapturesKeysChangeFromMaster);
        connect(master, &RdpMaster::focusChanged, this, &RdpBasic::handleFocusChangeFromMaster);
    }
    connect(moveTimer, &QTimer::timeout, this, &RdpBasic::maybeSendPosition);
    if (master) {
        connect(master, &RdpMaster::connectedChanged, this, [this](bool connected) {
            if (connected)
                connectPointerSignals();
        });
    }
    moveTimer->setSingleShot(true);
    moveTimer->setInterval(master ? master->mouseQuantum() : 0);
}

RdpBasic::~RdpBasic() = default;

// The connection comes to exist after this object, so its pointer signals are
// wired once the session is up. The connections are unique: a second report
// of the session being up wires nothing twice.
void RdpBasic::connectPointerSignals()
{
    VnServerConnection* const connection = master->serverConnection();
    if (!connection)
        return;
    // The connection emits it on its own thread: it arrives queued. What
    // waited before is taken now.
    connect(connection, &VnServerConnection::pointerChanged, this, &RdpBasic::handlePointerChanges,
            Qt::UniqueConnection);
    handlePointerChanges();
}

void RdpBasic::sendFrame(std::vector<char> frame)
{
    VnServerConnection* const connection = master ? master->serverConnection() : nullptr;
    if (connection && connection->state == Protocol::ClientMachine::Established)
        connection->sendBytes(std::move(frame));
}

// ---------------------------------------------------------------------------
// mouse

Protocol::Byte RdpBasic::getMouseFlags(Qt::MouseButton button, bool held)
{
    if (!held)
        return 0;
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 4;
        default:
            return 0;
    }
}

Protocol::Byte RdpBasic::getMouseFlags(Qt::MouseButtons buttons, Qt::MouseButton button)
{
    return getMouseFlags(button, buttons.testFlag(button));
}

Protocol::Byte RdpBasic::getMouseFlags(Qt::MouseButtons buttons)
{
    Protocol::Byte flags = 0;
    for (const Qt::MouseButton button : CarriedButtonOrder)
        flags |= getMouseFlags(buttons, button);
    return flags;
}

void RdpBasic::handleMousePress(const RdpMouseEvent& event)
{
    lastPosition = event.pos;
    lastButtons = event.buttons;
    sendButtons();
}

void RdpBasic::handleMouseRelease(const RdpMouseEvent& event)
{
    handleMousePress(event);
}

void RdpBasic::sendButtons()
{
    send(Protocol::MouseButtonDownMessage(0, wirePoint(lastPosition), getMouseFlags(Qt::MouseButtons(lastButtons))));
    restartMoveTimer();
}

// A message that carried the position starts a new quantum.
void RdpBasic::restartMoveTimer()
{
    lastSentPosition = lastPosition;
    moveTimer->start();
}

void RdpBasic::handleMouseMove(const RdpMouseEvent& event)
{
    // Buttons that changed without a press or release of their own (those
    // the wire does not carry) are reported with the move's position.
    if (event.buttons != lastButtons) {
        handleMousePress(event);
        return;
    }
    lastPosition = event.pos;
    if (!moveTimer->isActive())
        maybeSendPosition();
}

void RdpBasic::maybeSendPosition()
{
    if (lastPosition == lastSentPosition)
        return;
    send(Protocol::MouseMoveMessage(0, wirePoint(lastPosition)));
    restartMoveTimer();
}

void RdpBasic::handleWheel(QPoint position, int delta)
{
    lastPosition = position;
    send(Protocol::MouseWheelMessage(0, wirePoint(lastPosition), wireWheelDelta(delta)));
    restartMoveTimer();
}

// ---------------------------------------------------------------------------
// focus

void RdpBasic::handleFocusChangeFromMaster(bool hasFocus)
{
    if (hasFocus) {
        sendLocalKeyboardState();
        return;
    }
    // A move still waiting for its quantum goes out first.
    if (moveTimer->isActive())
        maybeSendPosition();
    lastPosition = QPoint();
    lastSentPosition = QPoint();
    moveTimer->stop();
    send(Protocol::KeyboardResetMessage(0, 0));
}

void RdpBasic::handleCapturesKeysChangeFromMaster(bool) {}

// ---------------------------------------------------------------------------
// pointer shapes

QCursor RdpBasic::currentCursor() const
{
    return cursors.value(currentPointerId, QCursor());
}

// What the server's pointer messages changed since the last time: the
// newest shape of each id, then the pointer they show, as applying every
// message in turn would leave them.
void RdpBasic::handlePointerChanges()
{
    VnServerConnection* const connection = master ? master->serverConnection() : nullptr;
    if (!connection)
        return;
    const std::optional<VnPendingPointers::Changes> changes = connection->takePointerChanges();
    if (!changes)
        return;
    for (const auto& [id, shape] : changes->shapes)
        storeShape(id, shape);
    if (changes->shown.system) {
        currentPointerId = 0;
        emit currentCursorChanged(QCursor());
        return;
    }
    currentPointerId = changes->shown.id;
    emit currentCursorChanged(cursors.value(currentPointerId, QCursor()));
}

// A picture that could not be read is no shape: the id has none from now on.
void RdpBasic::storeShape(unsigned long id, const VnPendingPointers::Shape& shape)
{
    const QImage& image = shape.image;
    if (image.isNull()) {
        cursors.remove(id);
        return;
    }
    // The X server refuses a cursor whose hot spot lies outside its picture.
    const QPoint spot(std::clamp(shape.hotspot.x(), 0, image.width() - 1),
                      std::clamp(shape.hotspot.y(), 0, image.height() - 1));
    cursors.insert(id, QCursor(QPixmap::fromImage(image), spot.x(), spot.y()));
}

void sendKeyEvent(RdpMaster* master, unsigned int scancode, bool down)
{
    master->sendKeyboardEvent(int(scancode), down);
}
