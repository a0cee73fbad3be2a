#pragma once

// The bounds every transport of a session works within, in one place: the
// largest frame (on TCP and as a WebSocket message or frame alike), the time
// from the first open to the server's first Settings (which bounds the
// connect too), how long bytes may wait with no write taking any, and how
// much the client may hold unsent.

#include "protocol/frame_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class VnTransportLimits {
public:
    static constexpr std::size_t LargestFrame = Protocol::LargestFrame;
    static constexpr std::size_t DefaultUnsentBound = std::size_t(64) << 20;
    static constexpr std::chrono::milliseconds DefaultHandshakeTime{std::chrono::seconds(30)};
    static constexpr std::chrono::milliseconds DefaultWriteTime{std::chrono::seconds(30)};
    // What is read of the system's buffer once a socket has failed: more
    // than it holds, so it is all read.
    static constexpr int LargestUnreadInput = 64 * 1024 * 1024;

    // Set before the first open.
    std::chrono::milliseconds handshakeTime() const { return handshake; }
    void setHandshakeTime(std::chrono::milliseconds limit) { handshake = limit; }
    std::size_t unsentBound() const { return unsent; }
    void setUnsentBound(std::size_t bytes) { unsent = bytes; }

    // Any thread; a transport takes it from its next look at what waits.
    std::chrono::milliseconds writeTime() const { return std::chrono::milliseconds(writeMs.load()); }
    void setWriteTime(std::chrono::milliseconds limit) { writeMs = limit.count(); }

    // How often what waits to be sent is looked at: often enough to tell a
    // stalled write within a small part of its time limit.
    std::chrono::milliseconds watchInterval() const
    {
        using std::chrono::milliseconds;
        return std::clamp(writeTime() / 4, milliseconds(10), milliseconds(1000));
    }

private:
    std::chrono::milliseconds handshake = DefaultHandshakeTime;
    std::size_t unsent = DefaultUnsentBound;
    std::atomic<std::int64_t> writeMs{DefaultWriteTime.count()};
};
