#pragma once

// What the 3D-mouse tests need around the program's filter window: a client
// connection of their own to the test's X server (for the fake daemon and
// for foreign clients) and the filter window's set-up and tear-down as the
// program runs them.

#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class MagellanEventFilter;

namespace MagellanTest {

class XClient {
public:
    XClient();
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const;
    xcb_connection_t* connection() const { return c; }
    xcb_window_t root() const { return rootWindow; }

    // Creates the atom when the server has none of that name.
    xcb_atom_t atom(const char* name);
    // An unmapped input-only window of this client.
    xcb_window_t createWindow();
    // An id that names no window.
    xcb_window_t unusedWindowId();

    void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, const void* data,
                     std::uint32_t count);
    void deleteProperty(xcb_window_t window, xcb_atom_t property);
    void send(xcb_window_t window, const xcb_client_message_event_t& message);

    // Returns once the server has handled every request sent so far.
    void sync();

    // The client messages that reach this client's windows before the first
    // one of type `marker`; nothing when no marker comes within five seconds.
    std::optional<std::vector<xcb_client_message_event_t>> messagesBefore(xcb_atom_t marker);

private:
    xcb_connection_t* c;
    xcb_window_t rootWindow = XCB_WINDOW_NONE;
};

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type, std::uint8_t format,
                                         std::initializer_list<std::uint16_t> words);

// A daemon of the kind the program expects: a window named "Magellan Window"
// whose id the root window's property "CommandEvent" holds, and which sends
// motion and button messages to the window that registered with it.
class FakeDaemon {
public:
    FakeDaemon();

    bool ok() { return x.ok(); }

    void name(const std::string& text, xcb_atom_t type = XCB_ATOM_STRING);
    void publish(xcb_window_t published);
    // Names the window and publishes it: filter windows built from now on
    // register with it.
    void start();

    // What the application sent the daemon up to now.
    std::vector<xcb_client_message_event_t> received();
    // The window that the one registration received names; none (with a
    // test failure) unless exactly one came.
    xcb_window_t registeredWindow();

    void move(xcb_window_t to, std::initializer_list<short> axes, std::uint16_t period);
    void button(xcb_window_t to, bool press, std::uint16_t number);

    XClient x;
    const xcb_window_t window;
    const xcb_atom_t commandAtom;
    const xcb_atom_t motionAtom;
    const xcb_atom_t pressAtom;
    const xcb_atom_t releaseAtom;
    const xcb_atom_t marker;
};

// Sends a client message of type `marker` on the application's own X
// connection: it arrives after everything the application has sent before.
void sendFromApplication(xcb_window_t window, xcb_atom_t marker);

// Builds the filter window as the program does, on a pass of the event loop;
// null when it does not appear within five seconds.
MagellanEventFilter* startEventFilter();

// Runs the application's event loop until it quits, once: the application is
// then about to quit and tears the filter window down.
void quitApplicationOnce();

}  // namespace MagellanTest
