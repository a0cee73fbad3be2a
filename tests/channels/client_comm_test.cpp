// The client-comm channel: the types this client lists and the server
// enables, messages of types nobody handles, and the numbers of the client's
// own requests with the answers matched to them.

#include "channels/VnCcShare.h"
#include "channels/VnCcUrl.h"
#include "channels/VnClientCommChannel.h"
#include "channels/VnClipboardChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"
#include "tests/channels/ClientCommTestSupport.h"
#include "tests/channels/HeldWhileWaiting.h"
#include "tests/channels/UrlRecorder.h"
#include "tests/peer/ClientCommFrames.h"
#include "tests/support/bytes.h"
#include "tests/support/qt_printers.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using ClientCommTest::RecordingClientComm;
using ClientCommTest::RefusalReason;
using ClientCommTest::UrlRecorder;
using SessionTest::startController;
using TestSupport::hex;

namespace {

// Fixture for sessions against a scripted server. The scripts end with a numbered message of the
// empty type, which nobody handles, or with a step whose effect can be seen. Waiting for that last
// effect means that everything sent before it has been dealt with, so a test can then also check
// what did not happen.
class ClientCommChannelTest : public ClientCommTest::ClientCommPeerTest {
protected:
    // Looked up afresh on each call and null until the connection has the channel, which is why
    // tests wait for it before they use the result.
    std::shared_ptr<VnClientCommChannel> channel(const SessionTest::Controller& master) const
    {
        return master->serverConnection()->getChannel<VnClientCommChannel>();
    }
};

// Walks through the ways a message can miss a handler: sent before its type is enabled (3),
// enabled but without a handler here (7), a name in other capitals (8) and an empty name (9). Each
// unnumbered twin must pass in silence, and so must the raw frame and the answers to requests that
// were never made.
TEST_F(ClientCommChannelTest, TypesNobodyHandlesAreRefusedWhenNumberedAndDroppedOtherwise)
{
    // The test's key press lets the server go on once it listens.
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
        {"step": "cc-message", "number": 3, "type": "vn-url", "payload": "https://example.com/early"},
        {"step": "cc-message", "number": 0, "type": "vn-url", "payload": "https://example.com/early"},
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 1}},
        {"step": "cc-settings", "types": ["vn-url", "vn-other"]},
        {"step": "cc-message", "number": 7, "type": "vn-other", "payload": "{}"},
        {"step": "cc-message", "number": 0, "type": "vn-other", "payload": "{}"},
        {"step": "cc-message", "number": 8, "type": "VN-URL", "payload": "https://example.com/case"},
        {"step": "raw", "channel": "clientcomm", "hex": "01 01 02 AB CD"},
        {"step": "cc-response", "number": 44, "payload": "nobody waits"},
        {"step": "cc-nack", "number": 45, "reason": "nobody waits"},
        {"step": "cc-message", "number": 9, "type": "", "payload": ""}
    ]})");
    // Accepts https, so a wrongly handled message would leave its URL here instead of merely
    // failing to open.
    const UrlRecorder desktop({QStringLiteral("https")});
    const auto master = startController(rootlessStart());
    ASSERT_TRUE(waitFor([&] { return channel(master) && !clientComm(QStringLiteral("Settings")).isEmpty(); }));
    // The client's list, on channel 5.
    EXPECT_EQ(clientComm(QStringLiteral("Settings")).first().value(QStringLiteral("hex")).toString(),
              QStringLiteral("05 02 01 09 76 6E 2D 6E 6F 74 69 66 79 06 76 6E 2D 75 72 6C 08 76 6E 2D 73 68 61 72 65"));

    // Connected before the key press below. The server waits for that press before it enables
    // anything, so neither report can be missed.
    QSignalSpy enabled(channel(master).get(), &VnClientCommChannel::typeEnabled);
    ASSERT_TRUE(waitFor([&] { return refused(3); }));
    master->sendKeyboardEvent(1, true);
    // Number 9 is the last step of the script; once it is refused, the stray answers and the raw
    // frame before it have been read too.
    ASSERT_TRUE(waitFor([&] { return refused(9); }));

    // A type is reported when the server enables it, whether or not this client has a handler for
    // it: vn-other is reported here and still yields no handler below.
    ASSERT_EQ(enabled.count(), 2);
    EXPECT_EQ(enabled.at(0).first().toString(), QStringLiteral("vn-url"));
    EXPECT_EQ(enabled.at(1).first().toString(), QStringLiteral("vn-other"));
    EXPECT_NE(channel(master)->getType<VnCcUrl>(), nullptr);
    EXPECT_EQ(channel(master)->getTypeByName(QStringLiteral("vn-other")), nullptr);
    // The client lists vn-share, but this server did not enable it; listing a type alone makes no
    // handler.
    EXPECT_EQ(channel(master)->getType<VnCcShare>(), nullptr);

    QList<int> numbers;
    for (const QJsonObject& nack : clientComm(QStringLiteral("Nack"))) {
        numbers.append(nack.value(QStringLiteral("number")).toInt());
        EXPECT_EQ(nack.value(QStringLiteral("reason")).toString(), RefusalReason);
    }
    // The two messages with number 0 add nothing here, and neither do the raw frame or the stray
    // Response 44 and Nack 45.
    EXPECT_EQ(numbers, (QList<int>{3, 7, 8, 9}));
    // 63 is 0x3F, the length byte ahead of the text in the frame below. That frame is the second
    // refusal: channel 5, id 5, then number 7 as 07 00, low byte first.
    EXPECT_EQ(RefusalReason.size(), 63);
    EXPECT_EQ(clientComm(QStringLiteral("Nack")).at(1).value(QStringLiteral("hex")).toString(),
              QStringLiteral("05 05 07 00 3F 7B 20 22 65 72 72 6F 72 22 3A 7B 22 6E 61 6D 65 22 3A 22 72 65 66 75 73 "
                             "65 64 22 2C 20 22 6D 65 73 73 61 67 65 22 3A 22 4E 6F 20 6C 69 73 74 65 6E 65 72 20 66 "
                             "6F 72 20 74 79 70 65 22 7D 7D"));
    EXPECT_TRUE(clientComm(QStringLiteral("Response")).isEmpty());
    EXPECT_TRUE(clientComm(QStringLiteral("Message")).isEmpty());
    // Neither the early request nor the one in capitals opened anything.
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(master->connected());
}

// Names vn-share twice in one Settings message. The second enabling must put a new handler in
// place of the first, and the notification that follows must reach the new one alone.
TEST_F(ClientCommChannelTest, TypeEnabledTwiceReplacesItsHandler)
{
    startPeer(R"({"steps": [
        {"step": "wait-for", "channel": "clientcomm", "message": "Settings"},
        {"step": "cc-settings", "types": ["vn-share", "vn-share"]},
        {"step": "cc-message", "type": "vn-share", "payload": {"method": "me-notify", "params": {"me": {"client": "c1"}}}},
        {"step": "cc-message", "number": 9, "type": "", "payload": ""}
    ]})");
    const auto master = startController(sessionStart());
    QSignalSpy shareEnabled(master.get(), &RdpMaster::shareEnabledChanged);
    QSignalSpy me(master.get(), &RdpMaster::clientMeChanged);
    ASSERT_TRUE(waitFor([&] { return channel(master) != nullptr; }));
    // This local hides the fixture's clientComm() helper for the rest of the test, so sent frames
    // cannot be looked up by name below; refused() still works.
    const auto clientComm = channel(master);
    // The handler registered at each report.
    QVector<QPointer<VnCcShare>> handlers;
    // Without a context object the lambda runs directly within the emission, so it notes the
    // handler in place at that moment. A queued call could see the second handler both times.
    QObject::connect(clientComm.get(), &VnClientCommChannel::typeEnabled,
                     [&] { handlers.append(clientComm->getType<VnCcShare>()); });
    ASSERT_TRUE(waitFor([&] { return refused(9); }));

    ASSERT_EQ(handlers.size(), 2);
    ASSERT_FALSE(handlers.at(1).isNull());
    EXPECT_NE(handlers.at(0), handlers.at(1));
    EXPECT_EQ(clientComm->getType<VnCcShare>(), handlers.at(1));
    // The replaced handler may be waiting for a deferred deletion, which processing ordinary
    // events need not carry out. It is forced here so that the QPointer in the list turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(handlers.at(0).isNull());
    EXPECT_EQ(shareEnabled.count(), 2);
    // The replaced handler hears nothing more: one notification, one change.
    EXPECT_EQ(me.count(), 1);
    EXPECT_EQ(master->clientMe().id, QStringLiteral("c1"));
}

// The list is cut after 32 names, counting the unknown ones too. The rest is ignored without harm
// to the session, as the refusal of the message after it shows.
TEST_F(ClientCommChannelTest, ASettingsMessageEnablesAFewTypesAtMost)
{
    // Each enabling of sharing greets the server.
    QJsonArray types;
    // Odd places hold vn-share. Of the first 32 entries, 0 to 31, those are 1, 3 and so on up to
    // 31, which makes the 16 enablings expected below; all 40 would give 20.
    for (int i = 0; i < 40; ++i)
        types.append(i % 2 ? "vn-share" : "vn-unknown");
    const QJsonArray steps = {
        QJsonObject{{"step", "wait-for"}, {"channel", "clientcomm"}, {"message", "Settings"}},
        QJsonObject{{"step", "cc-settings"}, {"types", types}},
        QJsonObject{{"step", "cc-message"}, {"number", 9}, {"type", ""}, {"payload", ""}},
    };
    startPeer(QJsonDocument(QJsonObject{{"steps", steps}}).toJson().constData());
    const auto master = startController(sessionStart());
    QSignalSpy shareEnabled(master.get(), &RdpMaster::shareEnabledChanged);
    ASSERT_TRUE(waitFor([&] { return channel(master) != nullptr; }));
    QSignalSpy enabled(channel(master).get(), &VnClientCommChannel::typeEnabled);
    ASSERT_TRUE(waitFor([&] { return refused(9); }));
    EXPECT_EQ(enabled.count(), 32);
    EXPECT_EQ(shareEnabled.count(), 16);
}

// Holds this thread inside the handling of the first list while the connection thread reads the
// others. Those that pile up meanwhile must be handled as one, the last.
TEST_F(ClientCommChannelTest, WaitingParticipantListsAreMergedIntoTheNewest)
{
    // The lists come in one write, followed by the clipboard's capabilities,
    // which the client takes on its connection thread once it has read
    // every list before them.
    constexpr int Lists = 20;
    // The key press keeps the lists back until the test has connected its slots. The merge step
    // spans the 20 lists and the capabilities after them, 21 steps in all.
    QJsonArray steps = {
        QJsonObject{{"step", "wait-for"}, {"channel", "clientcomm"}, {"message", "Settings"}},
        QJsonObject{{"step", "cc-settings"}, {"types", QJsonArray{"vn-share"}}},
        QJsonObject{{"step", "wait-for"}, {"message", "KeyDown"}, {"summary", QJsonObject{{"scancode", 1}}}},
        QJsonObject{{"step", "merge"}, {"count", Lists + 1}},
    };
    for (int list = 1; list <= Lists; ++list) {
        const QJsonObject params{{"clients", QJsonArray{QJsonObject{{"client", QStringLiteral("c%1").arg(list)}}}}};
        steps.append(QJsonObject{{"step", "cc-message"},
                                 {"type", "vn-share"},
                                 {"payload", QJsonObject{{"method", "client-notify"}, {"params", params}}}});
    }
    steps.append(QJsonObject{{"step", "clipboard-capabilities"}, {"capabilities", QJsonArray{}}});
    startPeer(QJsonDocument(QJsonObject{{"steps", steps}}).toJson().constData(), QStringLiteral("tcp"));
    const auto master = startController(rootlessStart());
    ASSERT_TRUE(waitFor([&] { return channel(master) && channel(master)->getType<VnCcShare>(); }));
    const auto clipboard = master->serverConnection()->getChannel<VnClipboardChannel>();
    ASSERT_NE(clipboard, nullptr);
    // Set on the connection thread and read on this one, hence atomic.
    std::atomic<bool> allRead{false};
    // The connection has to be direct: a queued call would need this thread's event loop, which is
    // stuck in the slot below until the flag is set, and the wait would run to its limit.
    QObject::connect(
        clipboard.get(), &VnClipboardChannel::capabilities, clipboard.get(), [&] { allRead = true; },
        Qt::DirectConnection);

    QStringList handled;
    // Only the first call waits, as the size is 1 just then. The deadline keeps a lost
    // capabilities message from hanging the test; the check of allRead below reports it instead.
    QObject::connect(master.get(), &RdpMaster::clientsChanged, [&](const QList<RdpClient>& clients) {
        handled.append(clients.value(0).id);
        // The first list holds this thread until every other one has come.
        const QDeadlineTimer limit(SessionTest::WaitLimitMs);
        while (handled.size() == 1 && !allRead && !limit.hasExpired())
            QThread::msleep(1);
    });
    master->sendKeyboardEvent(1, true);
    ASSERT_TRUE(waitFor([&] { return handled.contains(QStringLiteral("c%1").arg(Lists)); }));
    // Gives any list still queued behind the newest a chance to be handled, so that it would show
    // up in the count.
    QCoreApplication::processEvents();

    EXPECT_TRUE(allRead);
    // At most the one that was handled first, then the newest.
    EXPECT_LE(handled.size(), 2) << handled.join(' ').toStdString();
    EXPECT_EQ(handled.last(), QStringLiteral("c%1").arg(Lists));
    // Each list names a single client, so one entry means that the newest list replaced the
    // earlier ones and was not added to them.
    ASSERT_EQ(master->clients().size(), 1);
    EXPECT_EQ(master->clients().first().id, handled.last());
}

// Message numbers and answers, on the channel object alone.
class ClientCommNumbersTest : public SessionTest::PreferencesTest {
protected:
    // The channel is built by hand and not taken from a connection. What it sends ends up in
    // frames, and the test plays the server through receive().
    void SetUp() override
    {
        PreferencesTest::SetUp();
        master = startController();
        channel = std::make_unique<RecordingClientComm>(master.get(), frames);
    }

    // The channel goes before the master it was built on.
    void TearDown() override
    {
        channel.reset();
        master.reset();
        PreferencesTest::TearDown();
    }

    // The message number of each Message frame the channel sent, in order.
    std::vector<int> numbers() const
    {
        std::vector<int> out;
        for (const std::vector<char>& frame : frames) {
            EXPECT_GE(frame.size(), 4u);
            EXPECT_EQ(frame[1], 3);
            // The number is stored low byte first: 05 00 gives 5 and FF FF gives 65535. Without
            // the casts a signed char of FF would widen to -1 and spoil the result.
            out.push_back(static_cast<unsigned char>(frame[2]) | static_cast<unsigned char>(frame[3]) << 8);
        }
        return out;
    }

    // A null callback means that no answer is wanted; the message then goes out with number 0.
    void send(VnClientCommCallback* callback) { channel->sendMessage(QStringLiteral("t"), "p", callback); }

    // From the server, on the channel's own thread here.
    void receive(const char* hexFrame)
    {
        // Handling the bytes only posts the work that follows, so the events are run before the
        // test looks at any signal.
        channel->handleBytes(hex(hexFrame));
        QCoreApplication::processEvents();
    }

    SessionTest::Controller master;
    std::vector<std::vector<char>> frames;
    std::unique_ptr<RecordingClientComm> channel;
};

// The answers come in the opposite order of the requests, so they can only be matched by number.
// Repeated and unasked ones must neither signal anything nor count as errors.
TEST_F(ClientCommNumbersTest, RequestsWithACallbackAreNumberedAndHearTheirOwnAnswer)
{
    VnClientCommCallback first;
    VnClientCommCallback second;
    QSignalSpy firstResponses(&first, &VnClientCommCallback::gotResponse);
    QSignalSpy firstNacks(&first, &VnClientCommCallback::gotNack);
    QSignalSpy secondResponses(&second, &VnClientCommCallback::gotResponse);
    send(&first);
    send(nullptr);
    send(&second);
    send(nullptr);
    // Messages without a callback use up no number: the second request gets 2 although a message
    // was sent in between.
    EXPECT_EQ(numbers(), (std::vector<int>{1, 0, 2, 0}));
    // The whole frame: channel, id, number, type, payload.
    EXPECT_EQ(TestSupport::toHex(frames.front()), "07 03 01 00 01 74 01 70");

    receive("04 02 00 03 61 62 63");  // Response 2 "abc"
    receive("04 02 00 00");           // again: nobody waits any more
    receive("05 01 00 02 6E 6F");     // Nack 1 "no"
    receive("04 01 00 00");           // answered already
    receive("04 63 00 00");           // Response 99: never asked
    receive("04 00 00 00");           // Response 0: never asked

    ASSERT_EQ(secondResponses.count(), 1);
    EXPECT_EQ(secondResponses.first().at(0).value<ushort>(), 2);
    EXPECT_EQ(secondResponses.first().at(1).toByteArray(), QByteArray("abc"));
    EXPECT_EQ(firstResponses.count(), 0);
    ASSERT_EQ(firstNacks.count(), 1);
    EXPECT_EQ(firstNacks.first().at(0).value<ushort>(), 1);
    EXPECT_EQ(firstNacks.first().at(1).toString(), QStringLiteral("no"));
    EXPECT_TRUE(channel->errors.empty());
}

// Fills all 65535 numbers, frees two of them and then asks for three more.
TEST_F(ClientCommNumbersTest, NumbersWrapPastZeroSkipThoseInUseAndGiveUpAfterOneRound)
{
    // Owns the callbacks, since a number stays taken only while its callback lives and no answer
    // has come.
    std::vector<std::unique_ptr<VnClientCommCallback>> callbacks;
    for (int n = 1; n <= 0xFFFF; ++n) {
        callbacks.push_back(std::make_unique<VnClientCommCallback>());
        send(callbacks.back().get());
    }
    EXPECT_EQ(numbers().front(), 1);
    EXPECT_EQ(numbers().back(), 0xFFFF);

    // 1 and 5 become free; everything else still waits.
    callbacks[0].reset();
    // The index is the number less one, so entry 4 held number 5. Destroying the callback is what
    // frees the number; no answer came for it.
    callbacks[4].reset();
    // Leaves only the next three messages for numbers() to report.
    frames.clear();
    VnClientCommCallback afterWrap;
    VnClientCommCallback skipping;
    VnClientCommCallback noRoom;
    QSignalSpy skippingResponses(&skipping, &VnClientCommCallback::gotResponse);
    QSignalSpy noRoomResponses(&noRoom, &VnClientCommCallback::gotResponse);
    send(&afterWrap);
    send(&skipping);
    send(&noRoom);
    // After 65535 the count passes over 0 to 1, which is free. The next request finds 2, 3 and 4
    // taken and gets 5. The third finds nothing free in a whole round and goes out as 0, so its
    // callback never hears an answer.
    EXPECT_EQ(numbers(), (std::vector<int>{1, 5, 0}));

    receive("04 05 00 00");
    EXPECT_EQ(skippingResponses.count(), 1);
    EXPECT_EQ(noRoomResponses.count(), 0);
}

// What the server's messages leave for this thread is counted in the
// connection's backlog, from the bytes each keeps, until it is done.
TEST_F(ClientCommNumbersTest, WaitingWorkCountsWhatItHolds)
{
    constexpr std::size_t Megabyte = 1 << 20;
    // Each case gives a frame and the least and most bytes it may hold while waiting; the 4096 on
    // top leaves room for bookkeeping. Text counts two bytes a character: the message holds 2 MB
    // of type name and 1 MB of payload, 3 MB in all. The 32 names of 32768 characters make 2 MB
    // and stay within the number of types that one Settings message may enable. No request was
    // sent, so the answers count even though nobody waits for them.
    ChannelTest::expectHeldWhileWaiting(
        *channel, *master->serverConnection()->postedBacklog(),
        {
            // Held as UTF-16 text.
            {"a refusal with a long reason", Peer::encodeClientCommNack(7, 1, QString(Megabyte, 'r')), 2 * Megabyte,
             2 * Megabyte + 4096},
            {"an answer", Peer::encodeClientCommResponse(7, 1, QByteArray(Megabyte, 'p')), Megabyte, Megabyte + 4096},
            {"a message", Peer::encodeClientCommMessage(7, 0, QString(Megabyte, 't'), QByteArray(Megabyte, 'p')),
             3 * Megabyte, 3 * Megabyte + 4096},
            {"type names",
             Peer::encodeClientCommSettings(7, QVector<QString>(32, QString(Megabyte / 32, 'n')).toList()),
             2 * Megabyte, 2 * Megabyte + 4096},
        });
    EXPECT_TRUE(channel->errors.empty());
}

}  // namespace
