#include "channels/VnMultiWindowChannel.h"

#include "windows/RdpWidgetRail.h"

#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint16_t RestackMask = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;

// Under a reparenting window manager the two windows are not siblings and
// the server refuses the request; ICCCM 4.1.5 then has the client ask the
// window manager with a synthetic ConfigureRequest on the root window.
void askWindowManagerToStackBelow(xcb_connection_t* connection, xcb_window_t window, xcb_window_t sibling)
{
    const xcb_window_t root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
    xcb_configure_request_event_t request{};
    request.response_type = XCB_CONFIGURE_REQUEST;
    request.stack_mode = XCB_STACK_MODE_BELOW;
    request.parent = root;
    request.window = window;
    request.sibling = sibling;
    request.value_mask = RestackMask;
    // SendEvent always carries 32 bytes; the event structure has fewer.
    char event[32] = {};
    static_assert(sizeof request <= sizeof event);
    std::memcpy(event, &request, sizeof request);
    xcb_send_event(connection, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   event);
    xcb_flush(connection);
}

void stackBelow(xcb_connection_t* connection, xcb_window_t window, xcb_window_t sibling)
{
    const std::uint32_t values[] = {sibling, XCB_STACK_MODE_BELOW};
    const xcb_void_cookie_t cookie = xcb_configure_window_checked(connection, window, RestackMask, values);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        askWindowManagerToStackBelow(connection, window, sibling);
    }
}

}  // namespace

void VnMultiWindowChannel::reorderWindows()
{
    xcb_connection_t* const connection = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    reordering = true;
    RdpWidgetRail* previous = nullptr;
    for (uint id : qAsConst(m_zOrder)) {
        RdpWidgetRail* window = railWindow(id);
        if (!window || !window->isVisible() || window->isMinimized() ||
            window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            continue;
        if (previous && connection)
            stackBelow(connection, static_cast<xcb_window_t>(window->winId()),
                       static_cast<xcb_window_t>(previous->winId()));
        previous = window;
    }
    reordering = false;
}
