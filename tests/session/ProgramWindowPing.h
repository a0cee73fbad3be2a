#pragma once

// Whether a program's GUI still answers, asked the way a window manager asks
// it: a _NET_WM_PING to one of its windows on the test's X server, which the
// program's GUI thread answers with a message to the root window. The X
// server itself answers any request; only the program answers a ping.
//
// The pings go out from a thread of their own, one after the answer to the
// one before, so that how long the program takes is measured whatever the
// test's own thread does meanwhile. The time the machine kept the program
// waiting for a CPU is not the program's: on a machine loaded far beyond its
// cores it makes up most of a slow answer. The system counts it for every
// thread; an answer's time goes without the longest of the program's
// threads' waits meanwhile, since the GUI thread may wait on any of them
// (the one holding a lock it needs, the one reading its X events).

#include <QByteArray>
#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <dirent.h>
#include <poll.h>

namespace SessionTest {

class ProgramWindowPing {
public:
    // On $DISPLAY; connected() says whether that worked.
    ProgramWindowPing() : connection(xcb_connect(nullptr, nullptr))
    {
        clock.start();
        if (!connected())
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
        protocols = atom("WM_PROTOCOLS");
        ping = atom("_NET_WM_PING");
        pidAtom = atom("_NET_WM_PID");
        nameAtom = atom("_NET_WM_NAME");
        utf8Atom = atom("UTF8_STRING");
        // The answer goes to the root window for the clients that follow
        // its children; redirecting them is the window manager's, and there
        // is none.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection.get());
    }

    ~ProgramWindowPing() { stop(); }

    bool connected() const { return connection && !xcb_connection_has_error(connection.get()); }

    // The process's mapped top-level window of that title, if it has one.
    // Before start() only.
    std::optional<xcb_window_t> windowOf(std::int64_t pid, const QByteArray& title)
    {
        if (!connected())
            return std::nullopt;
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), root), nullptr), &std::free);
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (ownedBy(children[i], pid) && viewable(children[i]) && titled(children[i], title))
                return children[i];
        }
        return std::nullopt;
    }

    // Pings the window until stop(), each ping once the one before has been
    // answered. `pid`: the program, whose main thread (its GUI thread)
    // answers.
    void start(xcb_window_t window, std::int64_t pid)
    {
        stop();
        program = pid;
        running = true;
        pinger = std::thread([this, window] { pingUntilStopped(window); });
    }

    void stop()
    {
        running = false;
        if (pinger.joinable())
            pinger.join();
    }

    // The longest the program has taken to answer, the ping it has not
    // answered yet included, in milliseconds, less the time the machine
    // kept it waiting for a CPU meanwhile.
    qint64 slowest() const
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        return std::max<qint64>(slowestAnswer, pendingSentAt < 0 ? 0 : ownTime(pendingSentAt, pendingQueued));
    }

    // The same answer's time as the clock counts it, the wait for a CPU
    // included.
    qint64 slowestOnTheClock() const { return slowestClock; }

    // Whether a ping sent from now on is answered within `ms`.
    bool answersWithin(qint64 ms) const
    {
        const int before = answers;
        const QElapsedTimer waited = started();
        while (answers < before + 2 && !waited.hasExpired(ms))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return answers >= before + 2;
    }

private:
    struct XcbDisconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    template <class T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    static QElapsedTimer started()
    {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }

    void pingUntilStopped(xcb_window_t window)
    {
        std::uint32_t serial = 0;
        while (running && connected()) {
            const Waits queued = waitsForCpu();
            send(window, ++serial);
            const qint64 sent = clock.elapsed();
            setPending(sent, queued);
            while (running && !answered(serial))
                waitForEvent();
            if (!running)
                return;
            const qint64 own = ownTime(sent, queued);
            setPending(-1, {});
            if (own > slowestAnswer) {
                slowestAnswer = own;
                slowestClock = clock.elapsed() - sent;
            }
            ++answers;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // How long each of the program's threads has waited for a CPU so far, in
    // nanoseconds, by thread id.
    using Waits = std::map<std::string, qint64>;

    // The ping that waits for its answer: when it was sent (-1: none), and
    // the program's waits for a CPU then.
    void setPending(qint64 sentAt, Waits queued)
    {
        const std::lock_guard<std::mutex> lock(pendingLock);
        pendingSentAt = sentAt;
        pendingQueued = std::move(queued);
    }

    // Since `sent`, less the longest any of the program's threads has waited
    // for a CPU since `queued` (a thread begun since: all its wait).
    qint64 ownTime(qint64 sent, const Waits& queued) const
    {
        qint64 longest = 0;
        for (const auto& [thread, waited] : waitsForCpu()) {
            const auto before = queued.find(thread);
            longest = std::max(longest, waited - (before == queued.end() ? 0 : before->second));
        }
        return std::max<qint64>(0, clock.elapsed() - sent - longest / 1000000);
    }

    // The second figure of each thread's schedstat; none when the system
    // does not say.
    Waits waitsForCpu() const
    {
        Waits waits;
        const std::string tasks = "/proc/" + std::to_string(program) + "/task";
        DIR* const directory = ::opendir(tasks.c_str());
        if (!directory)
            return waits;
        while (const dirent* entry = ::readdir(directory)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            long long onCpu = 0;
            long long waiting = 0;
            if (stat >> onCpu >> waiting)
                waits[entry->d_name] = qint64(waiting);
        }
        ::closedir(directory);
        return waits;
    }

    void send(xcb_window_t window, std::uint32_t serial)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = ping;
        event.data.data32[1] = serial;
        event.data.data32[2] = window;
        xcb_send_event(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection.get());
    }

    // Whether the answer to `serial` is among the events that have come.
    bool answered(std::uint32_t serial)
    {
        bool found = false;
        while (const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event{
            xcb_poll_for_event(connection.get()), &std::free}) {
            if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            found = found || (message->type == protocols && message->data.data32[0] == ping &&
                              message->data.data32[1] == serial);
        }
        return found;
    }

    void waitForEvent()
    {
        pollfd descriptor{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
        ::poll(&descriptor, 1, 50);
    }

    xcb_atom_t atom(const char* name)
    {
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection.get(),
                                  xcb_intern_atom(connection.get(), 0, std::uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    bool ownedBy(xcb_window_t window, std::int64_t pid)
    {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection.get(),
                                   xcb_get_property(connection.get(), 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr),
            &std::free);
        return reply && xcb_get_property_value_length(reply.get()) == 4 &&
               *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == pid;
    }

    bool titled(xcb_window_t window, const QByteArray& title)
    {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection.get(),
                                   xcb_get_property(connection.get(), 0, window, nameAtom, utf8Atom, 0, 1024), nullptr),
            &std::free);
        return reply && QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get())) == title;
    }

    bool viewable(xcb_window_t window)
    {
        const Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(connection.get(), xcb_get_window_attributes(connection.get(), window),
                                            nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection;
    xcb_window_t root = 0;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t ping = XCB_ATOM_NONE;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
    xcb_atom_t nameAtom = XCB_ATOM_NONE;
    xcb_atom_t utf8Atom = XCB_ATOM_NONE;

    QElapsedTimer clock;
    std::thread pinger;
    std::atomic<bool> running{false};
    std::atomic<std::int64_t> program{0};
    mutable std::mutex pendingLock;
    qint64 pendingSentAt = -1;
    Waits pendingQueued;
    std::atomic<qint64> slowestAnswer{0};
    std::atomic<qint64> slowestClock{0};
    std::atomic<int> answers{0};
};

}  // namespace SessionTest
