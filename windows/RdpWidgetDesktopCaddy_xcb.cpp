#include "windows/RdpWidgetDesktopCaddy.h"

#include "session/RdpMaster.h"
#include "windows/RdpWidgetToolbar.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// How long the window waits for the window manager's estimate of its frame
// before it opens without one; window managers answer within milliseconds.
constexpr int FrameEstimateMilliseconds = 200;
constexpr int FrameEstimatePollMilliseconds = 2;
// More atoms than any window manager lists in _NET_SUPPORTED.
constexpr std::uint32_t SupportedAtomsRead = 4096;
// A frame edge beyond this is no frame the window could fit with.
constexpr std::uint32_t LargestFrameEdge = 1024;
// EWMH _NET_WM_STATE: the actions, and a request of the application itself.
constexpr std::uint32_t NetWmStateRemove = 0;
constexpr std::uint32_t NetWmStateAdd = 1;
constexpr std::uint32_t NetWmSourceApplication = 1;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t existingAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, std::uint32_t longLength)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, name, type, 0, longLength);
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

// A window manager that runs names its check window on the root window and on
// that window itself (EWMH 3.1): a list of hints that a window manager left
// behind when it quit tells nothing.
bool windowManagerRuns(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_atom_t check = existingAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    const auto checkWindow = [connection, check](xcb_window_t window) -> std::optional<xcb_window_t> {
        const Reply<xcb_get_property_reply_t> value = property(connection, window, check, XCB_ATOM_WINDOW, 1);
        if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) != 4)
            return std::nullopt;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(value.get()));
    };
    const std::optional<xcb_window_t> named = checkWindow(root);
    return named && checkWindow(*named) == named;
}

// Whether the window manager that runs takes the hint (EWMH _NET_SUPPORTED).
bool windowManagerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t hint)
{
    const xcb_atom_t supported = existingAtom(connection, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE || hint == XCB_ATOM_NONE || !windowManagerRuns(connection, root))
        return false;
    const Reply<xcb_get_property_reply_t> list =
        property(connection, root, supported, XCB_ATOM_ATOM, SupportedAtomsRead);
    if (!list || list->format != 32)
        return false;
    const auto* const atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, hint) != atoms + count;
}

// _NET_FRAME_EXTENTS: left, right, top, bottom.
std::optional<QMargins> frameExtents(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extents)
{
    const Reply<xcb_get_property_reply_t> value = property(connection, window, extents, XCB_ATOM_CARDINAL, 4);
    if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) != 4 * 4)
        return std::nullopt;
    const auto* const edges = static_cast<const std::uint32_t*>(xcb_get_property_value(value.get()));
    const auto edge = [edges](int i) { return int(std::min(edges[i], LargestFrameEdge)); };
    return QMargins(edge(0), edge(2), edge(1), edge(3));
}

}  // namespace

// The window manager tells a window that is not mapped yet what frame it
// will get, when asked (EWMH _NET_REQUEST_FRAME_EXTENTS), so that its first
// size can leave room for the frame.
QMargins RdpWidgetDesktopCaddy::expectedFrameMargins()
{
    if (!QX11Info::isPlatformX11())
        return QMargins();
    xcb_connection_t* const connection = QX11Info::connection();
    const auto root = xcb_window_t(QX11Info::appRootWindow());
    const xcb_atom_t request = existingAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = existingAtom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || !windowManagerSupports(connection, root, request))
        return QMargins();

    const auto window = xcb_window_t(winId());
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    const QDeadlineTimer deadline(FrameEstimateMilliseconds);
    for (;;) {
        if (const std::optional<QMargins> frame = frameExtents(connection, window, extents))
            return *frame;
        if (deadline.hasExpired())
            return QMargins();
        QThread::msleep(FrameEstimatePollMilliseconds);
    }
}

bool RdpWidgetDesktopCaddy::windowManagerHasFullScreen()
{
    if (!QX11Info::isPlatformX11())
        return false;
    xcb_connection_t* const connection = QX11Info::connection();
    return windowManagerSupports(connection, xcb_window_t(QX11Info::appRootWindow()),
                                 existingAtom(connection, "_NET_WM_STATE_FULLSCREEN"));
}

// The window manager's full screen on or off (EWMH _NET_WM_STATE), and
// nothing else of the window's state: Qt's own request for a window that is
// maximized too would take the maximized state away with it. Qt follows
// what the window manager then does, as it does for its key binding. A
// window not shown yet takes the state with it as it opens.
void RdpWidgetDesktopCaddy::askForWindowManagersFullScreen(bool on)
{
    if (!isVisible()) {
        setWindowState(on ? windowState() | Qt::WindowFullScreen : windowState() & ~Qt::WindowFullScreen);
        return;
    }
    xcb_connection_t* const connection = QX11Info::connection();
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(winId());
    message.type = existingAtom(connection, "_NET_WM_STATE");
    message.data.data32[0] = on ? NetWmStateAdd : NetWmStateRemove;
    message.data.data32[1] = existingAtom(connection, "_NET_WM_STATE_FULLSCREEN");
    message.data.data32[3] = NetWmSourceApplication;
    xcb_send_event(connection, 0, xcb_window_t(QX11Info::appRootWindow()),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Full screen is one state, whoever turns it on or off: the toolbar's button,
// or the window manager's key binding or window menu. Where the window
// manager has a full screen of its own it is that one: the window manager
// covers the screen whatever state the window is in (maximized too), and
// gives back the state and geometry the window had before it, so that the
// two never disagree on where the window belongs; the button follows the
// state once the window manager has changed it. Otherwise (no window
// manager, or one without it, or full screen over all the screens, which a
// window manager's full screen does not cover) the window covers the target
// itself and returns to the geometry it had before.
void RdpWidgetDesktopCaddy::enterFullScreen()
{
    QScreen* const primary = QGuiApplication::primaryScreen();
    QScreen* const current = windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : primary;
    RdpMaster* const session = master();
    if (!coversTheScreen && session && current && primary) {
        const QRect target = session->fullScreensOnCurrentMonitor() ? current->geometry() : primary->virtualGeometry();
        if (target == current->geometry() && windowManagerHasFullScreen()) {
            askForWindowManagersFullScreen(true);
        } else if (!isFullScreen()) {
            normalGeometry = geometry();
            coversTheScreen = true;
            setGeometry(target);
            show();
            toolbar->setFullScreen(true);
        }
    }
    hideToolbar();
    hideNotification();
}

void RdpWidgetDesktopCaddy::exitFullScreen()
{
    if (isFullScreen() || windowManagerHasFullScreen())
        askForWindowManagersFullScreen(false);
    if (coversTheScreen) {
        coversTheScreen = false;
        if (!normalGeometry.isNull())
            restoreNormalGeometry();
        toolbar->setFullScreen(isFullScreen());
    }
    normalGeometry = QRect();
    hideToolbar();
    hideNotification();
}

void RdpWidgetDesktopCaddy::restoreNormalGeometry()
{
    // Changing the flags of a top-level window hides it; it shows again below.
    setWindowFlags(Qt::Widget);
    QGuiApplication::sync();
    setGeometry(normalGeometry);
    show();
    // Hiding the active window ends its activation in the widgets, while the
    // window system keeps the keyboard with it and Qt's platform layer the
    // window as its focus window: the window shown again would take no keys
    // until it lost and regained the keyboard. Its activation is told again.
    if (windowHandle() && windowHandle() == QGuiApplication::focusWindow())
        QApplication::setActiveWindow(this);
}
