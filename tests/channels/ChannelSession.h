#pragma once

// Sessions of the real controller against the test peer, in this process,
// for the tests of the channel objects: the peer plays the server, either
// from a scenario or step by step from the test, and its recorder tells what
// the client sent on each channel.

#include "connection/VnServerConnection.h"
#include "tests/peer/FrameBuilder.h"
#include "tests/session/PeerFixture.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace ChannelTest {

class ChannelSessionTest : public SessionTest::PeerSessionTest {
protected:
    void TearDown() override;

    // A rootless session: no window of its own takes the focus by itself.
    void startSession();

    // The open channel object of class T, once the server has opened it; null
    // (with a test failure) when that does not happen in time.
    template <class T>
    std::shared_ptr<T> waitForChannel()
    {
        std::shared_ptr<T> channel;
        waitFor([&] { return (channel = master->serverConnection()->getChannel<T>()) != nullptr; });
        EXPECT_NE(channel, nullptr) << T::Name.toStdString() << " did not open";
        return channel;
    }

    // Sends, as the server, the frame that `encode` builds for the number of
    // the open channel `channel`.
    void serverSends(const QString& channel, const std::function<Peer::Frame(Protocol::Byte)>& encode);

    // The summaries of what the client sent on the channel, in order.
    QVector<QJsonObject> channelFrames(const QString& channel, const QString& message = QString()) const;
    bool waitForChannelFrames(const QString& channel, const QString& message, int count) const;

    // Returns once the client has handled everything the server sent so far
    // and whatever it sent in answer has reached the peer; false when that
    // takes too long. Needs the clipboard channel, whose Settings from the
    // server serve as the marker, and in rootless sessions once it is open
    // the multi-window channel's capabilities, answered with its monitor
    // layout.
    bool settle();
    // Returns once the clipboard channel has done the work of everything the
    // server sent on it so far, without waiting for what it sent in answer:
    // it serves while the server reads nothing.
    bool clipboardHandled();
    // Returns once the work the channels were handed is done, including
    // what waits for the client's writes to go: the clipboard makes each
    // answer only once the one before it has gone.
    bool postedWorkDone();
    // Returns once whatever the client sent so far from this thread has
    // reached the peer.
    bool flushClient();

    SessionTest::Controller master;

private:
    QObject context;
    int markersSeen = 0;
    int markersSent = 0;
    QPointer<QObject> watchedChannel;  // whose markers are counted
    int nextScancode = 0x100;
};

}  // namespace ChannelTest
