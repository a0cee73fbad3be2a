#include "channels/VnClientCommChannel.h"
#include "channels/VnClipboardChannel.h"
#include "connection/VnServerConnection.h"
#include "session/RdpMaster.h"
#include "session/RdpSettingsMethods.h"
#include "tests/session/PeerFixture.h"
#include "tests/session/PeerProcess.h"
#include "tests/support/qt_printers.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

// What the controller sends once the server's first settings arrive: its own
// settings, then the channel requests and each channel's first message; and
// how later setting changes travel, both ways.

namespace {

using SessionTest::startController;

// The desktop window's requests for a desktop of its own size are not what
// these tests look at: automatic resizing is off.
class MainSequenceTest : public SessionTest::PeerSessionTest {
protected:
    void SetUp() override
    {
        PeerSessionTest::SetUp();
        writeGlobalValue(QStringLiteral("AutoResize"), false);
    }
};

// The main sequence's settings from fresh preferences, one Settings frame
// each: automatic adjust, compression, the two image formats, block size,
// frame rate, frame window, keyboard, high-quality upgrades.
const QStringList FreshSettingsFrames = {
    QStringLiteral("00 05 02 03 01"),          QStringLiteral("00 05 04 04 05 00 00"),
    QStringLiteral("00 05 02 07 03"),          QStringLiteral("00 05 02 08 03"),
    QStringLiteral("00 05 05 09 40 00 40 00"), QStringLiteral("00 05 04 05 1E 00 00"),
    QStringLiteral("00 05 04 06 02 00 00"),    QStringLiteral("00 05 09 01 09 04 00 00 04 00 00 00"),
    QStringLiteral("00 05 02 0A 01"),
};

// The four pacing settings in one message, as a preset sends them.
const QString FreshPacingFrame = QStringLiteral("00 05 02 03 01 04 04 05 00 00 04 05 1E 00 00 04 06 02 00 00");

TEST_F(MainSequenceTest, FreshSessionSendsItsSettingsThenOpensItsChannels)
{
    // The server's first settings would lower the compression; they reach
    // nobody, so the server hears the client's own value first.
    startPeer(R"({"settings": [{"compression": [2, 1, 5]}, {"frame-rate": [10, 1, 60]}]})");
    const auto master = startController(sessionStart());
    ASSERT_TRUE(waitForMainSequence());
    EXPECT_EQ(receivedHex(0, SettingsId), FreshSettingsFrames);
    EXPECT_EQ(master->compressionLevel(), 5);
    EXPECT_EQ(master->framesPerSecond(), 30);
    EXPECT_TRUE(master->connected());

    ASSERT_TRUE(waitForChannels(4));
    EXPECT_EQ(channelRequests(), (QStringList{QStringLiteral("clipboard"), QStringLiteral("magellan"),
                                              QStringLiteral("diagnostics"), QStringLiteral("clientcomm")}));
    // The peer numbers them 1 to 4 in that order. The clipboard offers both
    // directions; the client-comm channel lists the types it knows.
    ASSERT_TRUE(waitFor([this] { return !receivedHex(4, -1).isEmpty(); }));
    EXPECT_EQ(receivedHex(1, -1), QStringList{QStringLiteral("01 01 02 01 01 01 02")});
    EXPECT_EQ(receivedHex(4, -1),
              QStringList{QStringLiteral("04 02 01 09 76 6E 2D 6E 6F 74 69 66 79 06 76 6E 2D 75 72 6C 08 76 6E 2D 73 "
                                         "68 61 72 65")});
    EXPECT_TRUE(receivedHex(2, -1).isEmpty());
    EXPECT_TRUE(receivedHex(3, -1).isEmpty());
    EXPECT_TRUE(receivedHex(0, SettingsId).size() == FreshSettingsFrames.size());
}

TEST_F(MainSequenceTest, RootlessSessionOpensTheMultiWindowChannelFirst)
{
    startPeer();
    auto start = sessionStart();
    start.geometry = QStringLiteral("rootless");
    const auto master = startController(start);
    ASSERT_TRUE(waitForChannels(5));
    EXPECT_EQ(channelRequests(),
              (QStringList{QStringLiteral("multiwindow"), QStringLiteral("clipboard"), QStringLiteral("magellan"),
                           QStringLiteral("diagnostics"), QStringLiteral("clientcomm")}));
    // Its capabilities: an empty list (beside them, the channel sends the
    // monitor layout of its own accord).
    ASSERT_TRUE(waitFor([this] { return !receivedHex(1, 0).isEmpty(); }));
    EXPECT_EQ(receivedHex(1, 0), QStringList{QStringLiteral("01 00 00")});
}

TEST_F(MainSequenceTest, StoredSettingsAndPresetsAreWhatTheServerHearsFirst)
{
    writeServerValue(SessionTest::TestServer, QStringLiteral("Compression"), 2);
    writeServerValue(SessionTest::TestServer, QStringLiteral("BigBlockMinimumSize"), 4096);
    writeServerValue(SessionTest::TestServer, QStringLiteral("NetworkType"), QStringLiteral("wan"));
    startPeer();
    auto start = sessionStart();
    start.realHost = SessionTest::TestServer;
    const auto master = startController(start);
    // A preset chosen before the main sequence sends nothing then.
    master->setNetworkTypes(QJsonArray{QJsonObject{{QStringLiteral("_id"), QStringLiteral("wan")},
                                                   {QStringLiteral("frameRate"), 12},
                                                   {QStringLiteral("ignoreFrame"), true}}});
    ASSERT_TRUE(waitForMainSequence());
    const QStringList frames = receivedHex(0, SettingsId);
    ASSERT_EQ(frames.size(), FreshSettingsFrames.size());
    EXPECT_EQ(frames[1], QStringLiteral("00 05 04 04 02 00 00"));
    EXPECT_EQ(frames[4], QStringLiteral("00 05 05 09 00 04 00 04"));
    EXPECT_EQ(frames[5], QStringLiteral("00 05 04 05 0C 00 00"));
    // The preset's immediate drawing reaches the connection with them.
    EXPECT_TRUE(master->serverConnection()->drawsImmediately());
}

TEST_F(MainSequenceTest, SettingChangesGoOutAsTheySay)
{
    startPeer();
    const auto master = startController(sessionStart());
    ASSERT_TRUE(waitForMainSequence());
    const int before = receivedHex(0, SettingsId).size();

    // Only loading clamps the block size; the helper sends the edge twice.
    master->setBigBlockMinimumSize(32);
    master->setBigBlockMinimumSizeHelper(128, 256, true);
    master->setCompressionLevelHelper(3, false);  // stored, not sent
    master->setCompressionLevel(12);
    master->setSmallBlockImageFormat(Protocol::PngCodec);
    master->setDpi(120);            // no DPI setting on the wire
    master->setScalingFactor(0.5);  // nor a scaling factor
    master->resizeDesktop(QSize(1920, 1080), QSize(0, 300));
    master->resizeDesktop(QSize(800, 600), QSize(211, 158));
    const QStringList expected = {
        QStringLiteral("00 05 05 09 20 00 20 00"), QStringLiteral("00 05 05 09 80 00 80 00"),
        QStringLiteral("00 05 04 04 07 00 00"),    QStringLiteral("00 05 02 07 04"),
        QStringLiteral("00 05 05 02 80 07 38 04"), QStringLiteral("00 05 0D 02 20 03 58 02 D3 00 00 00 9E 00 00 00"),
    };
    ASSERT_TRUE(waitFor([&] { return receivedHex(0, SettingsId).size() >= before + expected.size(); }));
    EXPECT_EQ(receivedHex(0, SettingsId).mid(before), expected);
}

TEST_F(MainSequenceTest, PresetsSendThePacingSettingsTogether)
{
    startPeer();
    const auto master = startController(sessionStart());
    master->setNetworkTypes(QJsonArray{QJsonObject{{QStringLiteral("_id"), QStringLiteral("lan")},
                                                   {QStringLiteral("compression"), 1},
                                                   {QStringLiteral("frameRate"), 60},
                                                   {QStringLiteral("bigBlockImageFormat"), 4},
                                                   {QStringLiteral("highQualityUpgrades"), false}}});
    ASSERT_TRUE(waitForMainSequence());
    const int before = receivedHex(0, SettingsId).size();

    master->setNetworkType(QStringLiteral("lan"));
    // A hand-made change afterwards: "Custom" changes nothing, and the four
    // pacing settings go out once more.
    master->setNetworkType(QString());
    const QStringList expected = {
        QStringLiteral("00 05 02 08 04"),
        QStringLiteral("00 05 02 0A 00"),
        QStringLiteral("00 05 02 03 01 04 04 01 00 00 04 05 3C 00 00 04 06 02 00 00"),
        QStringLiteral("00 05 02 03 01 04 04 01 00 00 04 05 3C 00 00 04 06 02 00 00"),
    };
    ASSERT_TRUE(waitFor([&] { return receivedHex(0, SettingsId).size() >= before + expected.size(); }));
    EXPECT_EQ(receivedHex(0, SettingsId).mid(before), expected);
}

TEST_F(MainSequenceTest, LaterServerSettingsReachTheSettersWithoutAnEcho)
{
    startPeer(R"({"steps": [
        {"step": "wait-for", "message": "Settings", "summary": {"settings": ["0A 01"]}},
        {"step": "settings", "settings": [{"compression": [4, 1, 5]}, {"big-block-minimum": [128, 256]},
                                          {"small-block-format": 9}, {"frame-window": [61, 1, 60]},
                                          {"high-quality-upgrades": false}, {"keyboard": [1031, 4]}]},
        {"step": "wait", "ms": 1}
    ]})");
    const auto master = startController(sessionStart());
    QSignalSpy compression(master.get(), &RdpMaster::compressionLevelChanged);
    QSignalSpy block(master.get(), &RdpMaster::bigBlockMinimumSizeChanged);
    ASSERT_TRUE(waitFor([&] { return !master->highQualityUpgrades(); }));
    EXPECT_EQ(master->compressionLevel(), 4);
    EXPECT_EQ(master->bigBlockMinimumSize(), 128);
    EXPECT_EQ(master->smallBlockImageFormat(), Protocol::Codecs(9));
    EXPECT_EQ(master->frameWindowSize(), 60);
    EXPECT_EQ(readServerValue(SessionTest::TestServer, QStringLiteral("Compression"), 0).toInt(), 4);
    ASSERT_EQ(compression.count(), 1);
    ASSERT_EQ(block.count(), 1);
    EXPECT_EQ(block.first(), (QVariantList{128, 128}));
    // Nothing went back beyond the main sequence's own settings.
    EXPECT_EQ(receivedHex(0, SettingsId), FreshSettingsFrames);
}

TEST_F(MainSequenceTest, ChannelObjectsLiveOnTheControllersThread)
{
    startPeer();
    const auto master = startController(sessionStart());
    ASSERT_TRUE(waitForChannels(4));
    ASSERT_TRUE(waitFor([&] { return master->serverConnection()->getChannel<VnClientCommChannel>() != nullptr; }));
    const auto clientComm = master->serverConnection()->getChannel<VnClientCommChannel>();
    EXPECT_EQ(clientComm->thread(), master->thread());
    EXPECT_EQ(clientComm->name(), QStringLiteral("clientcomm"));
    EXPECT_EQ(master->serverConnection()->getChannel<VnClipboardChannel>()->thread(), master->thread());
    EXPECT_EQ(std::dynamic_pointer_cast<VnClipboardChannel>(
                  master->serverConnection()->getChannelByName(QStringLiteral("clientcomm"))),
              nullptr);
}

// Against a peer of its own process, so that the GUI thread can stay away
// from its event loop while the connection thread reads the server's
// messages, as a busy GUI thread would.
class MainSequenceLateTest : public SessionTest::PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        writeGlobalValue(QStringLiteral("AutoResize"), false);
    }
};

TEST_F(MainSequenceLateTest, EverySettingsMessageAfterTheFirstReachesTheControllerInTheServersOrder)
{
    // The first message's values go by unheard. The two after it follow at
    // once; the network detection answer, which the connection thread gives
    // by itself, tells that it has read them.
    SessionTest::PeerProcess peer(R"({
        "settings": [{"compression": [3, 1, 5]}, {"frame-rate": [10, 1, 60]}],
        "steps": [
            {"step": "settings", "settings": [{"compression": [2, 1, 5]}, {"frame-window": [9, 1, 60]}]},
            {"step": "settings", "settings": [{"compression": [4, 1, 5]}, {"frame-rate": [17, 1, 60]}]},
            {"step": "network-detect-begin"},
            {"step": "network-detect-end", "value": 7, "results": true},
            {"step": "wait-for", "message": "Settings", "summary": {"settings": ["02 20 03 58 02"]}},
            {"step": "disconnect", "text": "done", "level": 12}
        ]})");
    SessionTest::ControllerStart start;
    start.url = peer.url();
    ASSERT_FALSE(start.url.isEmpty());
    const auto master = startController(start);
    QSignalSpy compression(master.get(), &RdpMaster::compressionLevelChanged);
    QSignalSpy frameRate(master.get(), &RdpMaster::framesPerSecondChanged);
    ASSERT_TRUE(peer.waitForClientMessage(QStringLiteral("NetworkDetectResults")));

    // Only now does the GUI thread see the main sequence, after all three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return master->framesPerSecond() == 17; }, SessionTest::WaitLimitMs));
    EXPECT_EQ(compression, (QList<QVariantList>{{2}, {4}}));
    EXPECT_EQ(frameRate, (QList<QVariantList>{{17}}));
    EXPECT_EQ(master->compressionLevel(), 4);
    EXPECT_EQ(master->frameWindowSize(), 9);
    EXPECT_EQ(readServerValue(SessionTest::TestServer, QStringLiteral("Compression"), 0).toInt(), 4);
    EXPECT_EQ(readServerValue(SessionTest::TestServer, QStringLiteral("FPSLimit"), 0).toInt(), 17);
    EXPECT_EQ(readServerValue(SessionTest::TestServer, QStringLiteral("FrameAcknowledgeWindow"), 0).toInt(), 9);

    // A frame of the client's after all of that: the client's own values
    // went out first, and nothing was echoed.
    master->resizeDesktop(QSize(800, 600));
    ASSERT_EQ(peer.waitForExit(), 0);
    EXPECT_EQ(peer.clientHex(Protocol::ControlId::Settings),
              FreshSettingsFrames + QStringList{QStringLiteral("00 05 05 02 20 03 58 02")});
}

}  // namespace
