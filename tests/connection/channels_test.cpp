// The connection's side of channels: requests, the objects its factories
// build, the table of open channels and its look-ups from another thread.

#include "tests/connection/ConnectionHarness.h"

#include "protocol/key_down_message.h"
#include "protocol/magellan_channel.h"
#include "protocol/magellan_messages.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>

using namespace ConnectionTest;

namespace {

// A channel object as the channel classes are built: a QObject first, a
// client channel second, moving itself to its master's thread.
template <class Tag>
class TestChannel : public QObject, public Protocol::Magellan::MagellanClientChannel {
public:
    static const QString Name;

    // A QObject that has a parent cannot change threads, so the parent has to stay null when the
    // master lives on another thread. The move is made by the thread that builds the object, the
    // one that is allowed to push it away.
    TestChannel(std::string name, Protocol::Byte number, QObject* master, QObject* parent = nullptr)
        : QObject(parent), MagellanClientChannel(std::move(name), number)
    {
        ++built;
        moveToThread(master->thread());
    }
    ~TestChannel() override { destroyedOn = QThread::currentThread(); }

    // Called on the connection thread.
    void gotReady() override { ready = true; }

    // Atomic because the connection thread writes what the test's thread reads. destroyedOn is
    // static, as it is read after the object has gone.
    std::atomic<bool> ready{false};
    static inline std::atomic<int> built{0};
    static inline std::atomic<QThread*> destroyedOn{nullptr};
};

// Empty types that make two separate classes of the template, each with its own name and counters.
struct ClipboardTag {};
struct MagellanTag {};
using ClipboardLike = TestChannel<ClipboardTag>;
using MagellanLike = TestChannel<MagellanTag>;
template <>
const QString ClipboardLike::Name = QStringLiteral("clipboard");
template <>
const QString MagellanLike::Name = QStringLiteral("magellan");

class Channels : public testing::Test {
protected:
    void SetUp() override
    {
        // The statics outlive a test, so each test starts them afresh. Only the clipboard-like
        // class is ever built here; the other serves for look-ups that must find nothing.
        ClipboardLike::built = 0;
        ClipboardLike::destroyedOn = nullptr;
    }
    void TearDown() override
    {
        // Channel objects go with deleteLater on this thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the peer has seen every frame the client sent so far.
    static bool roundTrip(ConnectionThread& client, TestPeer& peer)
    {
        // A key message serves as a marker: frames arrive in the order they were sent, so once one
        // more has come, a request sent earlier would have come as well. That is how the tests
        // show that something was not sent.
        const int before = peer.clientFrames("KeyDown").size();
        client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
        return peer.waitForClientMessage("KeyDown", before + 1);
    }

    // Requests the clipboard-like channel and waits until the server opened it.
    bool openClipboard(ConnectionThread& client)
    {
        // The request only starts the opening; the probe's event tells that it is done. Returns
        // false when that does not come in time.
        client.connection->openChannel<ClipboardLike>(&master);
        return waitUntil([&] { return client.probe->events.contains("channel-opened clipboard"); });
    }

    QObject master;  // stands for the controller, on the test's thread
};

TEST_F(Channels, ARequestMadeTwiceGoesOutOnceAndOpensOneObjectOnTheMastersThread)
{
    // Once the channel is open, the peer writes the single byte 01 to it. The wait for ready
    // further down depends on that message.
    TestPeer peer(scenarioConfig(R"([{"step": "wait-channel", "name": "clipboard"},
                                      {"step": "raw", "channel": "clipboard", "hex": "01"}])"));
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));

    client.connection->openChannel<ClipboardLike>(&master);
    bool secondFactoryRan = false;
    // Asks for the same name while the first request may still be under way. This factory must not
    // run, so its null result never counts.
    client.connection->openChannel(ClipboardLike::Name, [&](const std::string&, Protocol::Byte) {
        secondFactoryRan = true;
        return std::shared_ptr<Protocol::Channel>();
    });
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("channel-opened clipboard"); }));

    EXPECT_EQ(peer.clientFrames("ChannelOpenRequest").size(), 1);
    EXPECT_FALSE(secondFactoryRan);
    EXPECT_EQ(ClipboardLike::built, 1);
    const auto channel = client.connection->getChannel<ClipboardLike>();
    ASSERT_NE(channel, nullptr);
    // By type and by name the table gives the same object; a channel nobody asked for gives null
    // both ways.
    EXPECT_EQ(client.connection->getChannelByName("clipboard"), channel);
    EXPECT_EQ(client.connection->getChannel<MagellanLike>(), nullptr);
    EXPECT_EQ(client.connection->getChannelByName("magellan"), nullptr);
    EXPECT_EQ(channel->thread(), master.thread());

    // The server's frames reach it through the machine's table; its own
    // frames go out through the connection, from this thread.
    EXPECT_TRUE(waitUntil([&] { return channel->ready.load(); }));
    channel->sendMessage(Protocol::Magellan::MoveMessage(channel->number, 1, 2, 3, 4, 5, 6, 7));
    // last() is the channel's message only once the list has grown past its first four entries.
    ASSERT_TRUE(waitUntil([&] { return peer.clientHex().size() > 4; }));
    // The channel number as two hex digits, the byte 02, then the values 1 to 7 as 16-bit
    // little-endian numbers, so 1 is 01 00, and two zero bytes at the end.
    EXPECT_EQ(peer.clientHex().last(), QStringLiteral("%1 02 01 00 02 00 03 00 04 00 05 00 06 00 07 00 00 00")
                                           .arg(int(channel->number), 2, 16, QChar('0')));
}

TEST_F(Channels, AClosedChannelLeavesTheTableWhileACopyKeepsItAlive)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    ASSERT_TRUE(openClipboard(client));

    // A second owner beside the table: it must keep the object usable after the close.
    std::shared_ptr<Protocol::Channel> copy = client.connection->getChannelByName("clipboard");
    ASSERT_NE(copy, nullptr);
    // Watches the object without owning it, and turns null when it is destroyed.
    QPointer<QObject> object = dynamic_cast<QObject*>(copy.get());
    client.connection->closeChannel("clipboard");
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("channel-closed clipboard"); }));
    client.sync();

    EXPECT_EQ(peer.clientFrames("ChannelCloseRequest").size(), 1);
    EXPECT_EQ(client.connection->getChannelByName("clipboard"), nullptr);
    // Runs any deletion already posted to this thread. The object has to survive it, since the
    // copy still holds it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(object.isNull());
    EXPECT_EQ(copy->name, "clipboard");

    // Now the last reference goes. Had the connection kept one, the object would outlive this and
    // the QPointer would not be null.
    copy.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(object.isNull());
    // Built for the master's thread, the object must also be destroyed there and not on the
    // connection's.
    EXPECT_EQ(ClipboardLike::destroyedOn, master.thread());
}

TEST_F(Channels, AChannelsErrorOnAnotherThreadEndsTheSessionOnce)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    ASSERT_TRUE(openClipboard(client));
    const auto channel = client.connection->getChannel<ClipboardLike>();
    ASSERT_NE(channel, nullptr);

    // From this thread, through the forwarder, as a channel reports its errors.
    const Protocol::Byte wrongNumber = channel->number + 1;
    // The number differs from the channel's own even at 255, where adding one wraps to 0. The
    // second message brings another error after the first has already begun to end the session.
    channel->sendMessage(Protocol::Magellan::MoveMessage(wrongNumber, 1, 2, 3, 4, 5, 6, 7));
    channel->sendMessage(Protocol::Magellan::MoveMessage(wrongNumber, 1, 2, 3, 4, 5, 6, 7));
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "Message channel number does not match assigned channel number");
    EXPECT_EQ(end.level, 4);
}

TEST_F(Channels, ARequestBeforeTheMainSequenceIsNeverSent)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    // Asked for before there is a session. The request is remembered as pending but not sent
    // later, when the main sequence begins.
    client.connection->openChannel<ClipboardLike>(&master);
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    // Still pending: asking again sends nothing either.
    client.connection->openChannel<ClipboardLike>(&master);
    // Nothing announces a request that was not made, so the marker message has to arrive before
    // the empty list means anything.
    ASSERT_TRUE(roundTrip(client, peer));
    EXPECT_TRUE(peer.clientFrames("ChannelOpenRequest").isEmpty());
    EXPECT_EQ(ClipboardLike::built, 0);
}

TEST_F(Channels, ARefusedChannelStaysPendingAndIsNotRequestedAgain)
{
    ::Peer::PeerConfig config;
    // The peer turns this channel down instead of opening it.
    config.channels.insert("clipboard", ::Peer::ChannelPolicy{::Peer::ChannelPolicy::Refuse, -1});
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    client.connection->openChannel<ClipboardLike>(&master);
    // Makes sure that the first request has reached the peer before the second is made, so the
    // count of 1 below can only be the first.
    ASSERT_TRUE(peer.waitForClientMessage("ChannelOpenRequest"));
    client.connection->openChannel<ClipboardLike>(&master);
    ASSERT_TRUE(roundTrip(client, peer));
    client.sync();
    EXPECT_EQ(peer.clientFrames("ChannelOpenRequest").size(), 1);
    EXPECT_EQ(client.connection->getChannelByName("clipboard"), nullptr);
    // A refusal costs the client the channel, not the session.
    EXPECT_TRUE(client.probe->finishes.isEmpty());
}

}  // namespace
