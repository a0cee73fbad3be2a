#pragma once

// Requests to the test's X server through Qt's own connection: atoms, what a
// window manager sends, and where windows and their frames are.

#include <QMargins>
#include <QRect>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace WindowsTest {

struct FreeXReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XReply = std::unique_ptr<T, FreeXReply>;

inline xcb_atom_t atom(const char* name)
{
    xcb_connection_t* const connection = QX11Info::connection();
    const XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// What a window manager does when the user closes a window.
inline void askToClose(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(QX11Info::connection(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(QX11Info::connection());
}

inline void askToClose(QWidget* window)
{
    askToClose(xcb_window_t(window->winId()));
}

// EWMH 5.2: what a pager or the user's desktop (a key binding, the window
// menu) asks of the window manager about a window.
inline void askWindowManager(xcb_window_t window, const char* message, std::array<quint32, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(message);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(QX11Info::connection(), 0, xcb_window_t(QX11Info::appRootWindow()),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(QX11Info::connection());
}

inline void askWindowManager(const QWidget* window, const char* message, std::array<quint32, 5> data)
{
    askWindowManager(xcb_window_t(window->winId()), message, data);
}

// Where the window itself lies on the screen, inside any frame; a null
// rectangle for a window that is not there.
inline QRect screenGeometry(xcb_window_t window)
{
    xcb_connection_t* const connection = QX11Info::connection();
    const XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    const XReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, xcb_window_t(QX11Info::appRootWindow()), 0, 0),
        nullptr));
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

// The frame the window manager put around the window (_NET_FRAME_EXTENTS);
// none without one.
inline QMargins frameExtents(xcb_window_t window)
{
    xcb_connection_t* const connection = QX11Info::connection();
    const XReply<xcb_get_property_reply_t> value(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) != 16)
        return QMargins();
    const auto* const edges = static_cast<const std::uint32_t*>(xcb_get_property_value(value.get()));
    return QMargins(int(edges[0]), int(edges[2]), int(edges[1]), int(edges[3]));
}

// The focus of a keyboard whose keys go to the window under the pointer.
constexpr xcb_window_t PointerRoot = 1;

// What the X server does with the keyboard when the window that has it is
// unmapped (openbox focuses windows with revert-to PointerRoot).
inline void revertFocusToPointerRoot()
{
    xcb_set_input_focus(QX11Info::connection(), XCB_INPUT_FOCUS_POINTER_ROOT, PointerRoot, XCB_CURRENT_TIME);
    xcb_flush(QX11Info::connection());
}

// The window that has the keyboard.
inline xcb_window_t focusWindow()
{
    xcb_connection_t* const connection = QX11Info::connection();
    const XReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

}  // namespace WindowsTest
