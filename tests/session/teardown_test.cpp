/*
 * Runs real sessions against a test peer and ends them in different ways: the controller is
 * deleted at a chosen moment, or the peer's script disconnects. Progress is made by waitFor, which
 * polls a condition until it holds or time runs out; the checks then look at state, at the order
 * of signals, or at what a channel does after its controller has gone. One more test counts log
 * messages through a message handler of its own.
 */
#include "channels/VnClientCommChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpInstance.h"
#include "session/RdpMaster.h"
#include "tests/peer/DemoDesktop.h"
#include "tests/session/PeerFixture.h"
#include "tests/support/bytes.h"
#include "tests/support/qt_printers.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

// How sessions end: the server's disconnect through the facade, the
// controller deleted in every phase of a session (frames flowing included),
// and what the channel objects do once the controller is gone.

namespace {

using SessionTest::startController;

class TeardownTest : public SessionTest::PeerSessionTest {
protected:
    // The peer's moving demo desktop on every connection, as fast as it goes.
    void startDemoPeer()
    {
        // The server has to exist before its signal can be connected. Each session then gets a
        // desktop of its own once it is established.
        startPeer();
        QObject::connect(server.get(), &Peer::PeerServer::sessionStarted, [](Peer::PeerSession* session) {
            QObject::connect(session, &Peer::PeerSession::established, session,
                             [session] { new Peer::DemoDesktop(*session, 60, session); });
        });
    }

    int acknowledgements() const { return received(0, SurfaceFrameAckId).size(); }
};

// One peer serves four controllers in turn. Nothing is expected after the reset: the check is that
// the deletion, and the events handled after it, go through without harm.
TEST_F(TeardownTest, ControllerGoesInEveryPhaseOfTheSession)
{
    startDemoPeer();
    enum class Phase { Started, Connected, MainSequence, FramesFlowing };
    for (const Phase phase : {Phase::Started, Phase::Connected, Phase::MainSequence, Phase::FramesFlowing}) {
        auto master = startController(sessionStart());
        // A baseline for this round: the last phase asks for five acknowledgements more than this,
        // so frames acknowledged earlier do not count.
        const int acknowledgedBefore = acknowledgements();
        const auto reached = [&] {
            switch (phase) {
                case Phase::Started:
                    return true;
                case Phase::Connected:
                    return master->connected();
                case Phase::MainSequence:
                    // The presence of the clipboard channel stands for having reached this phase.
                    return master->serverConnection()->getChannelByName(QStringLiteral("clipboard")) != nullptr;
                case Phase::FramesFlowing:
                    return acknowledgements() >= acknowledgedBefore + 5;
            }
            return false;
        };
        ASSERT_TRUE(waitFor(reached)) << "phase " << int(phase);
        // Deletes the controller while the peer keeps its side of the session going.
        master.reset();
        // Whatever the session had posted reaches nobody.
        QCoreApplication::processEvents();
    }
}

TEST_F(TeardownTest, ServerDisconnectEndsTheSessionWithItsTextAndLevel)
{
    // The peer disconnects only after a client message on the clientcomm channel, so the session
    // is well under way by then.
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "id": 2},
        {"step": "disconnect", "text": "maintenance window", "level": 12}
    ]})");
    RdpInstance instance(nullptr);
    QStringList order;
    QObject::connect(&instance, &RdpInstance::runningChanged,
                     [&order](bool running) { order << QStringLiteral("running %1").arg(running); });
    QObject::connect(&instance, &RdpInstance::connectedChanged,
                     [&order](bool connected) { order << QStringLiteral("connected %1").arg(connected); });
    QObject::connect(&instance, &RdpInstance::finished, [&order] { order << QStringLiteral("finished"); });
    // Started only after the signals are connected, so that the first "running 1" is recorded too.
    instance.startRunning(QNetworkRequest(url), QNetworkProxy(QNetworkProxy::NoProxy), QStringLiteral("tester"),
                          QStringLiteral("secret"), QStringLiteral("1024x768"), QStringLiteral("Desk"), false, {});
    ASSERT_TRUE(waitFor([&] { return !instance.isRunning(); }));
    EXPECT_EQ(instance.errorLevel(), 12);
    EXPECT_EQ(instance.errorMessage(), QStringLiteral("maintenance window"));
    // The title is the "Desk" passed to startRunning; only the text and the level come from the
    // server.
    EXPECT_EQ(instance.errorTitle(), QStringLiteral("Desk"));
    EXPECT_TRUE(instance.wasConnected());
    EXPECT_FALSE(instance.connected());
    // The end is signalled as "running 0" and then "finished", with no "connected 0" between them,
    // though connected() is false by now. The bools print as 1 and 0.
    EXPECT_EQ(order, (QStringList{QStringLiteral("running 1"), QStringLiteral("connected 1"),
                                  QStringLiteral("running 0"), QStringLiteral("finished")}));
}

TEST_F(TeardownTest, ChannelObjectsDoNothingOnceTheControllerIsGone)
{
    // The server's Settings of the client-comm channel, enabling "vn-share",
    // as the connection thread hands it to the channel.
    const std::vector<char> enableShare = TestSupport::hex("02 01 08 76 6E 2D 73 68 61 72 65");
    startPeer();
    auto master = startController(sessionStart());
    ASSERT_TRUE(waitFor([&] { return master->serverConnection()->getChannel<VnClientCommChannel>() != nullptr; }));
    // This reference keeps the channel alive past the reset of the controller below.
    auto channel = master->serverConnection()->getChannel<VnClientCommChannel>();
    QSignalSpy enabled(channel.get(), &VnClientCommChannel::typeEnabled);
    channel->handleBytes(enableShare);
    // handleBytes only posts the work. The signal comes from the event loop, which waitFor turns
    // next.
    EXPECT_EQ(enabled.count(), 0);
    ASSERT_TRUE(waitFor([&] { return enabled.count() == 1; }));
    EXPECT_EQ(enabled.first().first().toString(), QStringLiteral("vn-share"));

    // The channel outlives the controller while a reference is held; its
    // work then does nothing.
    master.reset();
    channel->handleBytes(enableShare);
    QCoreApplication::processEvents();
    EXPECT_EQ(enabled.count(), 1);

    // Work still posted for a channel that goes is dropped; the channel goes
    // on its own thread, with a deferred delete.
    channel->handleBytes(enableShare);
    // Clears itself when the object is destroyed, so it can be asked after the last reference is
    // dropped.
    QPointer<VnClientCommChannel> gone = channel.get();
    channel.reset();
    EXPECT_FALSE(gone.isNull());
    // Called explicitly because processEvents alone, outside a running event loop, does not carry
    // out deferred deletes. Only those events are sent here, so the work posted just before is
    // still queued when the channel goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    QCoreApplication::processEvents();
}

TEST_F(TeardownTest, EachRoundOfCountersIsLoggedOnce)
{
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "id": 2},
        {"step": "raw", "channel": "diagnostics", "hex": "03 00"},
        {"step": "raw", "channel": "diagnostics", "hex": "03 00"}
    ]})");
    // Static because the message handler is a plain function pointer and its lambda cannot capture
    // a local. It is set to zero separately, since a repeated run in the same process would find
    // the old count.
    static int rounds = 0;
    rounds = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("varno.diagnostics.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString&) {
            // Only debug messages of this one category count; while the handler is installed, the
            // others are swallowed.
            if (type == QtDebugMsg && context.category == QLatin1String("varno.diagnostics"))
                ++rounds;
        });
    const auto master = startController(sessionStart());
    // Kept in a variable and checked later: an ASSERT here would leave the test with the handler
    // and the filter rules still in place.
    const bool logged = waitFor([] { return rounds >= 2; });
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(logged);
    // The wait ends at two or more, so this is what catches a round logged twice: two messages,
    // two lines.
    EXPECT_EQ(rounds, 2);
}

}  // namespace
