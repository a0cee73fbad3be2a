#pragma once

#include <QMutex>

#include <cstddef>
#include <functional>
#include <memory>

// What the connection's messages have handed to other threads (a channel's
// work for the GUI thread) and those have not done yet, in bytes, about.
// While it is past its bound the connection decodes and reads nothing more
// from the server, so the work waiting cannot grow with what the server
// sends; it reads again once the work has drained to half the bound.
class VnPostedBacklog {
public:
    // A few seconds of a busy channel's work.
    static constexpr std::size_t Bound = std::size_t(32) << 20;
    // What one piece of posted work holds besides the bytes it says, about:
    // the call, the event that carries it and its own small captures.
    static constexpr std::size_t ItemBytes = 256;

    // One piece of posted work's part of a backlog, counted from its making
    // until it goes, done or dropped with the call that carries it: a
    // capture of that call.
    class Share {
    public:
        Share() = default;
        // Counts ItemBytes and `bytes`; no backlog counts nothing.
        Share(std::shared_ptr<VnPostedBacklog> backlog, std::size_t bytes);
        Share(Share&& other) noexcept;
        Share& operator=(Share&& other) noexcept;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

    private:
        void release();

        std::shared_ptr<VnPostedBacklog> backlog;
        std::size_t counted = 0;
    };

    // Any thread.
    void add(std::size_t bytes);
    void done(std::size_t bytes);
    // What waits now.
    std::size_t bytes();
    // Whether the connection should stop reading; once it has said so,
    // `drained` follows when the work has drained to half the bound.
    bool full();
    // Called on the thread that finishes the work, under this object's
    // lock: it must only post. Set to none before the caller goes away.
    void setDrained(std::function<void()> drained);

private:
    QMutex lock;
    std::size_t waiting = 0;
    bool stopped = false;
    std::function<void()> drained;
};
