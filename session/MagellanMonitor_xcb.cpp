#include "session/MagellanMonitor.h"

#include <QCoreApplication>
#include <QPlatformSurfaceEvent>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

MagellanEventFilter* EventFilter = nullptr;

const char DaemonWindowName[] = "Magellan Window";
constexpr std::size_t DaemonWindowNameLength = sizeof DaemonWindowName - 1;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Null unless the application runs on X11.
xcb_connection_t* connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

// At most `longLength` 32-bit units of the value; null on any error (a
// window or atom that does not exist, say), which is thereby not reported.
Reply<xcb_get_property_reply_t> getProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type, std::uint32_t longLength)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, property, type, 0, longLength);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    return reply;
}

void tearDownEventFilter()
{
    MagellanEventFilter* filter = std::exchange(EventFilter, nullptr);
    if (!filter)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(filter);
    delete filter;
}

void setUpEventFilter()
{
    // An earlier filter withdraws its registration before the new one
    // registers, so the daemon ends up with the new window.
    tearDownEventFilter();
    auto* filter = new MagellanEventFilter;
    filter->create();
    EventFilter = filter;
    QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace

bool getAtom(const char* name, unsigned int& atom)
{
    atom = XCB_ATOM_NONE;
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, std::strlen(name), name);
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &error));
    std::free(error);
    if (!reply)
        return false;
    atom = reply->atom;
    return true;
}

bool getDaemonWindow(unsigned int property, unsigned int& window)
{
    xcb_connection_t* c = connection();
    if (!c || property == XCB_ATOM_NONE)
        return false;
    // Two units are enough to tell one 32-bit item from anything longer.
    const auto reply = getProperty(c, QX11Info::appRootWindow(), property, XCB_GET_PROPERTY_TYPE_ANY, 2);
    if (!reply || reply->format != 32 || reply->bytes_after != 0 || xcb_get_property_value_length(reply.get()) != 4)
        return false;
    std::memcpy(&window, xcb_get_property_value(reply.get()), 4);
    return true;
}

bool verifyDaemonWindow(unsigned int window)
{
    xcb_connection_t* c = connection();
    if (!c || window == XCB_WINDOW_NONE)
        return false;
    // The name counts up to its first NUL; four units hold the name and that NUL.
    const auto reply = getProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 4);
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
        return false;
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    // Without a NUL in the part read, the name is at least as long as that part.
    const auto* nul = static_cast<const char*>(std::memchr(value, 0, length));
    const std::size_t nameLength = nul ? static_cast<std::size_t>(nul - value) : length;
    return nameLength == DaemonWindowNameLength && std::memcmp(value, DaemonWindowName, nameLength) == 0;
}

void setupEventFilterHandlers()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Zero delay: the window is built once the event loop runs.
    QTimer::singleShot(0, app, &setUpEventFilter);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &tearDownEventFilter, Qt::DirectConnection);
}

MagellanEventFilter::MagellanEventFilter()
{
    lookUpAtoms();
}

MagellanEventFilter::~MagellanEventFilter()
{
    // Here rather than in QWindow's destructor, where this class's handling
    // of the platform window's end no longer takes part.
    destroy();
}

MagellanEventFilter* MagellanEventFilter::instance()
{
    return EventFilter;
}

void MagellanEventFilter::lookUpAtoms()
{
    getAtom("MotionEvent", motionAtom);
    getAtom("ButtonPressEvent", buttonPressAtom);
    getAtom("ButtonReleaseEvent", buttonReleaseAtom);
    getAtom("CommandEvent", commandAtom);
}

bool MagellanEventFilter::event(QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface) {
        switch (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()) {
            case QPlatformSurfaceEvent::SurfaceCreated:
                registerWithDaemon();
                break;
            case QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed:
                withdrawRegistration();
                break;
        }
    }
    return QWindow::event(event);
}

void MagellanEventFilter::sendSetWindow(unsigned int daemonWindow, unsigned int window) const
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 16;
    message.window = window;
    message.type = commandAtom;
    message.data.data16[0] = static_cast<std::uint16_t>(window >> 16);
    message.data.data16[1] = static_cast<std::uint16_t>(window & 0xFFFF);
    message.data.data16[2] = static_cast<std::uint16_t>(setWindowCommand);
    // Checked and its error discarded: a daemon that has just gone away
    // leaves no error report behind.
    const xcb_void_cookie_t cookie =
        xcb_send_event_checked(c, 0, daemonWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_discard_reply(c, cookie.sequence);
    xcb_flush(c);
}

void MagellanEventFilter::registerWithDaemon()
{
    unsigned int daemonWindow = 0;
    if (!getDaemonWindow(commandAtom, daemonWindow) || !verifyDaemonWindow(daemonWindow))
        return;
    sendSetWindow(daemonWindow, static_cast<unsigned int>(winId()));
    registeredWith = daemonWindow;
}

void MagellanEventFilter::withdrawRegistration()
{
    const unsigned int daemonWindow = std::exchange(registeredWith, 0);
    unsigned int current = 0;
    // Only to the daemon that has the registration, and only while it runs.
    if (daemonWindow == 0 || !getDaemonWindow(commandAtom, current) || current != daemonWindow ||
        !verifyDaemonWindow(daemonWindow))
        return;
    sendSetWindow(daemonWindow, static_cast<unsigned int>(QX11Info::appRootWindow()));
}

bool MagellanEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (!message || eventType != "xcb_generic_event_t")
        return false;
    if ((static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* event = static_cast<const xcb_client_message_event_t*>(message);
    // The daemon writes 16-bit words; anything else is not its message. An
    // atom the server did not know when the window was built is None and
    // must match nothing.
    if (event->format != 16 || event->type == XCB_ATOM_NONE)
        return false;
    const std::uint16_t* words = event->data.data16;

    if (event->type == motionAtom) {
        QMetaObject::invokeMethod(
            this,
            [this, x = words[2], y = words[3], z = words[4], rx = words[5], ry = words[6], rz = words[7],
             period = words[8]] { emit gotMove(x, y, z, rx, ry, rz, period); },
            Qt::QueuedConnection);
        return true;
    }
    const bool press = event->type == buttonPressAtom;
    if (!press && event->type != buttonReleaseAtom)
        return false;
    const std::uint64_t bit = std::uint64_t{1} << (words[2] % 64);
    buttons = press ? buttons | bit : buttons & ~bit;
    QMetaObject::invokeMethod(
        this, [this, keys = static_cast<ulong>(buttons)] { emit gotKeys(keys); }, Qt::QueuedConnection);
    return true;
}
