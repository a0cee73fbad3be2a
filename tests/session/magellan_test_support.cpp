/*
 * Plays the daemon and foreign clients against the application's filter window, and starts and
 * ends that window. Two kinds of X connection are in play: the one each XClient opens, and the
 * application's own, on which sendFromApplication puts a marker. An XClient's requests end in a
 * round trip, so they have been handled when the call returns. received() reads the daemon's queue
 * up to the marker, which makes even an empty result conclusive.
 */
#include "tests/session/magellan_test_support.h"

#include "session/MagellanMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QX11Info>

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>

namespace MagellanTest {

namespace {

constexpr int WaitMsecs = 5000;

}  // namespace

// xcb_connect returns an object even on failure, but then there is no setup to read, so the root
// is looked up only after ok(). It is the first screen's root.
XClient::XClient() : c(xcb_connect(nullptr, nullptr))
{
    if (ok())
        rootWindow = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

XClient::~XClient()
{
    xcb_disconnect(c);
}

bool XClient::ok() const
{
    return xcb_connection_has_error(c) == 0;
}

xcb_atom_t XClient::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

xcb_window_t XClient::createWindow()
{
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, 0, window, rootWindow, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    sync();
    return window;
}

xcb_window_t XClient::unusedWindowId()
{
    return xcb_generate_id(c);
}

void XClient::setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                          const void* data, std::uint32_t count)
{
    // `count` is in items of `format` bits, not in bytes: a window id is one 32-bit item or four
    // 8-bit ones.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
    sync();
}

void XClient::deleteProperty(xcb_window_t window, xcb_atom_t property)
{
    xcb_delete_property(c, window, property);
    sync();
}

void XClient::send(xcb_window_t window, const xcb_client_message_event_t& message)
{
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events that client selected.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    sync();
}

void XClient::sync()
{
    // The server handles one connection's requests in order, so the reply to this small query
    // means that the earlier ones are done.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<std::vector<xcb_client_message_event_t>> XClient::messagesBefore(xcb_atom_t marker)
{
    std::vector<xcb_client_message_event_t> messages;
    const QDeadlineTimer deadline(WaitMsecs);
    while (ok()) {
        // Drains xcb's own queue before poll(), because events already read from the socket would
        // not wake it.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                xcb_client_message_event_t message;
                std::memcpy(&message, event, sizeof message);
                if (message.type == marker) {
                    // Events behind the marker stay queued for the next call.
                    std::free(event);
                    return messages;
                }
                messages.push_back(message);
            }
            std::free(event);
        }
        if (deadline.hasExpired())
            break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(deadline.remainingTime()));
    }
    return std::nullopt;
}

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type, std::uint8_t format,
                                         std::initializer_list<std::uint16_t> words)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = format;
    message.window = window;
    message.type = type;
    // The words go in as 16-bit values whatever `format` says, and the rest stays zero. The data
    // has room for ten, so that is the most a caller may pass.
    std::size_t i = 0;
    for (std::uint16_t word : words)
        message.data.data16[i++] = word;
    return message;
}

FakeDaemon::FakeDaemon()
    : window(x.createWindow())
    , commandAtom(x.atom("CommandEvent"))
    , motionAtom(x.atom("MotionEvent"))
    , pressAtom(x.atom("ButtonPressEvent"))
    , releaseAtom(x.atom("ButtonReleaseEvent"))
    , marker(x.atom("_VARNO_TEST_MARKER"))
{
}

void FakeDaemon::name(const std::string& text, xcb_atom_t type)
{
    x.setProperty(window, XCB_ATOM_WM_NAME, type, 8, text.data(), static_cast<std::uint32_t>(text.size()));
}

void FakeDaemon::publish(xcb_window_t published)
{
    x.setProperty(x.root(), commandAtom, XCB_ATOM_WINDOW, 32, &published, 1);
}

void FakeDaemon::start()
{
    // The name comes first, so that whoever finds the published id also finds the name.
    name("Magellan Window");
    publish(window);
}

std::vector<xcb_client_message_event_t> FakeDaemon::received()
{
    sendFromApplication(window, marker);
    auto messages = x.messagesBefore(marker);
    EXPECT_TRUE(messages) << "no marker came back";
    return messages.value_or(std::vector<xcb_client_message_event_t>{});
}

xcb_window_t FakeDaemon::registeredWindow()
{
    const auto messages = received();
    EXPECT_EQ(messages.size(), 1u);
    return messages.size() == 1 ? messages.front().window : xcb_window_t{XCB_WINDOW_NONE};
}

void FakeDaemon::move(xcb_window_t to, std::initializer_list<short> axes, std::uint16_t period)
{
    auto message = clientMessage(to, motionAtom, 16, {0, 0});
    // Words 0 and 1 stay zero, the axes fill words 2 to 7 and the period is word 8, so six axes
    // are the limit. An axis of -100 travels as 65436.
    std::size_t word = 2;
    for (short axis : axes)
        message.data.data16[word++] = static_cast<std::uint16_t>(axis);
    message.data.data16[8] = period;
    x.send(to, message);
}

void FakeDaemon::button(xcb_window_t to, bool press, std::uint16_t number)
{
    x.send(to, clientMessage(to, press ? pressAtom : releaseAtom, 16, {0, 0, number}));
}

void sendFromApplication(xcb_window_t window, xcb_atom_t marker)
{
    const xcb_client_message_event_t message = clientMessage(window, marker, 32, {});
    xcb_connection_t* c = QX11Info::connection();
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // Without the flush the marker could stay in the output buffer while received() blocks outside
    // the event loop.
    xcb_flush(c);
}

MagellanEventFilter* startEventFilter()
{
    setupEventFilterHandlers();
    const bool built = QTest::qWaitFor([] { return MagellanEventFilter::instance() != nullptr; }, WaitMsecs);
    return built ? MagellanEventFilter::instance() : nullptr;
}

void quitApplicationOnce()
{
    // quit() has no effect before exec() runs, so a zero timer calls it from inside the loop.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

}  // namespace MagellanTest
