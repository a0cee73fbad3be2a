#pragma once

// What a channel's work for its thread holds while it waits, as the
// connection's posted backlog counts it: a table of the server's frames and
// the bounds of each one's count.

#include "connection/VnPostedBacklog.h"
#include "tests/peer/FrameBuilder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace ChannelTest {

struct HeldWhileWaiting {
    const char* what;
    Peer::Frame frame;  // with the channel's number first
    std::size_t least;
    std::size_t most;
};

// Feeds each frame to the channel, which lives on this thread, and checks
// the count while its work waits and once that is done.
template <class Channel>
void expectHeldWhileWaiting(Channel& channel, VnPostedBacklog& backlog, const std::vector<HeldWhileWaiting>& cases)
{
    for (const HeldWhileWaiting& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(backlog.bytes(), 0u);
        channel.handleBytes(std::vector<char>(c.frame.begin() + 1, c.frame.end()));
        EXPECT_GE(backlog.bytes(), c.least);
        EXPECT_LE(backlog.bytes(), c.most);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(backlog.bytes(), 0u);
    }
}

}  // namespace ChannelTest
