// The client side of the handshake and the settings both ways, against the
// test peer over every transport.

#include "tests/connection/ConnectionHarness.h"
#include "tests/peer/HandshakeBlobs.h"
#include "tests/support/locked_message_log.h"

#include <QImageReader>
#include <QJsonArray>
#include <QMap>

#include <gtest/gtest.h>

using namespace ConnectionTest;

namespace {

// The text has 15 characters but 16 bytes in UTF-8, as the ä takes two; that is the length byte 10
// (hex) in the expected security frame. The ASCII end, S3cr3t, is what the log is searched for.
const QByteArray Password = QStringLiteral("pässwort-S3cr3t").toUtf8();

// Only wss needs more than the address: its request carries the TLS configuration that belongs to
// the peer's own certificates. The tests call this after listen(), when the peer has an address.
QNetworkRequest requestFor(TestPeer& peer, const QString& kind)
{
    QNetworkRequest request(peer.url());
    if (kind == "wss")
        request.setSslConfiguration(peer.certificates.clientConfiguration());
    return request;
}

// The parameter is the name of the transport; the same word goes to listen() and to requestFor(),
// so that both sides agree.
class HandshakeOverEveryTransport : public testing::TestWithParam<const char*> {};

TEST_P(HandshakeOverEveryTransport, SendsIdentityCapabilitiesAndSecurityAndEntersTheMainSequence)
{
    // Every line of the program's own, debug lines too.
    TestSupport::LockedMessageLog log({QStringLiteral("varno.*")});
    ::Peer::PeerConfig config;
    config.user = QStringLiteral("alice");
    config.password = Password;
    // The setting gives the session a last event to wait for: once the geometry is reported, the
    // events before it are there too and the whole list can be compared.
    config.settings = {::Peer::geometrySetting(1280, 800)};
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen(GetParam()));
    {
        // The client lives in a block of its own, so that it is gone before the log is read and
        // the lines written while it shuts down are searched as well.
        ConnectionThread client(QStringLiteral("alice"), Password);
        client.open({requestFor(peer, GetParam())});
        ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("geometry 1280 800 0 0"); }))
            << client.probe->events.join("\n").toStdString();
        ASSERT_TRUE(peer.wasEstablished());

        const QStringList frames = peer.clientHex();
        ASSERT_EQ(frames.size(), 3);
        EXPECT_EQ(frames[0], "00 02 01 05 56 61 72 6E 6F");  // Identity 1 "Varno"
        // Computed instead of written out, since the offer depends on the image plugins installed.
        EXPECT_EQ(frames[1], expectedCapabilitiesHex());
        // The user, then the password's length (15 UTF-8 bytes); the peer never
        // records the password itself, it only accepts it when it matches.
        EXPECT_EQ(frames[2], "00 04 05 61 6C 69 63 65 10 <redacted>");

        // Offered everything it can read; the peer grants exactly that.
        EXPECT_EQ(client.probe->events,
                  (QStringList{"connected", "codecs 2 3 4 5 6 7", "main sequence", "geometry 1280 800 0 0"}));
    }
    // The password is looked for both as text and as the spaced hex of a frame dump: 53 33 63 72
    // 33 74 are the bytes of S3cr3t. Searching for the ASCII part alone makes the encoding of the
    // ä irrelevant.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("S3cr3t")) << line.toStdString();
        EXPECT_FALSE(line.contains("53 33 63 72 33 74", Qt::CaseInsensitive)) << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, HandshakeOverEveryTransport, testing::Values("ws", "tcp", "wss"));

// Checks the computed offer against fixed bytes. After 00 03 come blobs with a length byte before
// each: 02, then 03, then one of eight bytes, then 01. The long one ends in 02 07 03 04 05 06, the
// same six codecs the test above sees reported as 2 to 7. The bytes hold only with all four image
// formats, so the test is skipped otherwise.
TEST(Handshake, OffersTheImageCodecsTheImageReaderCanRead)
{
    // With the Debian image plugins: JPEG, PNG, GIF and WebP besides Rfx7.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    if (readable.contains("jpeg") && readable.contains("png") && readable.contains("gif") && readable.contains("webp"))
        EXPECT_EQ(expectedCapabilitiesHex(), "00 03 01 02 01 03 08 04 06 02 07 03 04 05 06 01 01");
    else
        GTEST_SKIP() << "the image-format plugins are not all installed";
}

TEST(Handshake, AWrongPasswordIsRefusedByTheServer)
{
    ::Peer::PeerConfig config;
    config.password = Password;
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen("tcp"));
    // Differs from Password only in the case of the last letter. The length is the same, so a
    // comparison of lengths or one that ignores case would let it through.
    ConnectionThread client(QStringLiteral("alice"), QByteArrayLiteral("pässwort-S3cr3T"));
    client.open(peer.url());
    const Finish end = client.finish();
    EXPECT_EQ(end.message, "Authentication failed");
    EXPECT_EQ(end.level, 2);
}

TEST(Handshake, SendsNoSecurityWhenThePasswordIsNotGrantedAndLogsEachGrantedCodecOnce)
{
    TestSupport::LockedMessageLog log({QStringLiteral("varno.connection")});
    ::Peer::PeerConfig config;
    // Replaces what the peer would grant by itself. No blob for the password is among these, so
    // the client has to leave out its third message and still reach the main sequence.
    config.grants = std::list<Protocol::Blob>{{2}, {4, 2, 7, 4}};
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    ASSERT_TRUE(client.enterMainSequence(peer.url()));
    ASSERT_TRUE(peer.wasEstablished());

    EXPECT_EQ(peer.clientMessages(), (QStringList{"Identity", "Capabilities"}));
    EXPECT_EQ(client.probe->events, (QStringList{"connected", "codecs 2 4 7", "main sequence"}));
    const QStringList lines = log.lines();
    // count() compares whole lines, so a longer line that merely contains the name does not count.
    for (const char* granted : {"RFX7 Capability", "RFX7 Progressive Capability", "PNG Capability"})
        EXPECT_EQ(lines.count(granted), 1) << granted;
    EXPECT_FALSE(lines.contains("Password Capability"));
    EXPECT_FALSE(lines.contains("JPEG Capability"));
}

// ---------------------------------------------------------------------------
// Settings from the server

struct ServerSetting {
    const char* blob;      // hex of the setting blob
    const char* reported;  // the signal it gives, or nullptr
};

// The first byte is the id, and numbers are little-endian: 80 07 is 0x0780, or 1920. Bytes beyond
// the known ones are ignored, and the size in millimetres is optional, each half for itself. Order
// matters: of several readable rows with one id, the test expects the last.
const ServerSetting serverSettings[] = {
    {"01 09 04 00 00 04 00 00 00", "keyboard 1033 4"},
    {"01 09 04 00 00 04 00 00", nullptr},  // one byte short
    {"02 80 07 38 04", "geometry 1920 1080 0 0"},
    {"02 80 07 38 04 52 01 00 00 BE 00", "geometry 1920 1080 338 0"},  // 11 bytes: no height in mm
    {"02 80 07 38 04 52 01 00 00 BE 00 00 00 FF", "geometry 1920 1080 338 190"},
    {"02 80 07 38", nullptr},
    {"03 01", "automatic-adjust 1"},
    {"03 00 FF", "automatic-adjust 0"},
    {"03", nullptr},
    {"04 05 01 09", "compression 5 1 9"},
    {"04 05 01", nullptr},
    {"05 1E 01 3C", "frame-rate 30 1 60"},
    {"06 02 01 08 00", "frame-window 2 1 8"},
    {"06 02 01", nullptr},
    {"07 04", "small-block 4"},
    {"08 03", "big-block 3"},
    {"08", nullptr},
    {"09 40 00 20 00", "big-block-minimum 64 32"},
    {"09 40 00 20", nullptr},
    {"0A 01", "high-quality-upgrades 1"},
    {"0A", nullptr},
    {"", nullptr},
    {"63 01 02 03", nullptr},  // an id the client does not know
};

// What waits of one message is the last readable value of each id, by id.
TEST(ServerSettings, EachBlobOfItsMinimumLengthIsReadAndShorterOnesAreIgnored)
{
    // One Settings message with every blob of the table, after the first one.
    QByteArray frame = QByteArray::fromHex("0005");
    // The peer's first Settings message is reported by itself, before the values of the big one.
    // Its frame rate therefore stays in the list although id 5 comes again with 30 1 60.
    QStringList expected{"main sequence", "frame-rate 15 5 30"};
    // A sorted map does both parts of the rule: insert() replaces the earlier value of an id, and
    // values() returns them by ascending id. Of the three readable geometry rows just 338 190
    // remains.
    QMap<int, QString> lastOfId;
    for (const ServerSetting& setting : serverSettings) {
        const QByteArray blob = QByteArray::fromHex(QByteArray(setting.blob).replace(' ', ""));
        // Each blob follows its length byte; the empty row adds a lone 00.
        frame.append(char(blob.size()));
        frame.append(blob);
        // Unreadable rows do not touch the map, so they must not wipe out an earlier good value
        // either. The check also keeps front() away from the empty blob.
        if (setting.reported)
            lastOfId.insert(quint8(blob.front()), setting.reported);
    }
    expected += lastOfId.values();
    ::Peer::PeerConfig config = scenarioConfig(
        QStringLiteral(R"([{"step": "raw", "hex": "%1"}])").arg(QString(frame.toHex(' '))).toUtf8().constData());
    config.settings = {::Peer::rangeSetting(Protocol::FrameRateSettingId, 15, 5, 30)};
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    client.open(peer.url());
    // Id 0A is the highest in the table, so its event is the last to come.
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("high-quality-upgrades 1"); }))
        << client.probe->events.join("\n").toStdString();
    client.sync();

    QStringList reported = client.probe->events;
    // Cuts off the events of the handshake, such as the codecs, which are not the matter here.
    reported.erase(reported.begin(), reported.begin() + reported.indexOf("main sequence"));
    EXPECT_EQ(reported, expected);
    // Short and unknown blobs must not end the connection.
    EXPECT_TRUE(client.probe->finishes.isEmpty());
}

// The first message waits apart from the later ones, whose values wait as
// the newest of each id, however the receiver keeps up; a message of none
// changes nothing.
TEST(ServerSettings, TheFirstMessageWaitsApartAndLaterOnesAsTheirNewestValues)
{
    ::Peer::PeerConfig config = scenarioConfig(R"([
        {"step": "settings", "settings": []},
        {"step": "settings", "settings": [{"compression": [2, 1, 5]}, {"frame-window": [9, 1, 60]}]},
        {"step": "settings", "settings": [{"frame-window": [7, 1, 60]}, {"frame-window": [8, 1, 60]}]}
    ])");
    config.settings = {::Peer::rangeSetting(Protocol::FrameRateSettingId, 15, 5, 30)};
    TestPeer peer(config);
    ASSERT_TRUE(peer.listen("tcp"));
    ConnectionThread client;
    client.open(peer.url());
    ASSERT_TRUE(waitUntil([&] { return client.probe->events.contains("frame-window 8 1 60"); }))
        << client.probe->events.join(' ').toStdString();
    client.sync();
    QStringList settings;
    for (const QString& event : client.probe->events) {
        if (event.startsWith("frame-") || event.startsWith("compression"))
            settings.append(event);
    }
    // Three or four events are right. Whether the window of 9 is reported depends on whether the
    // receiver took it before the third message arrived, so it is not checked.
    ASSERT_GE(settings.size(), 3);
    EXPECT_EQ(settings.first(), "frame-rate 15 5 30");
    EXPECT_EQ(settings.count("compression 2 1 5"), 1);
    EXPECT_EQ(settings.last(), "frame-window 8 1 60");
    // 7 and 8 come in the same message, so 7 is replaced before it can be reported, whatever the
    // timing.
    EXPECT_FALSE(settings.contains("frame-window 7 1 60"));
}

// ---------------------------------------------------------------------------
// Settings to the server

struct ClientSetting {
    std::function<void(VnServerConnection&)> send;
    const char* frame;
};

// Frames start with 00 05, then each blob after its length. Values are cut to their field: 65536 +
// 5 goes out as 05 00, and 260, which is 0x104, as 04. Where the server sends a range, the client
// fills the other two bytes with 00. A physical size with a zero side is left out, and the last
// row puts four settings into one message.
const ClientSetting clientSettings[] = {
    {[](VnServerConnection& c) { c.sendKeyboardSetting(0x409, 4); }, "00 05 09 01 09 04 00 00 04 00 00 00"},
    {[](VnServerConnection& c) { c.sendGeometrySetting(QSize(1920, 1080)); }, "00 05 05 02 80 07 38 04"},
    {[](VnServerConnection& c) { c.sendGeometrySetting(QSize(1920, 1080), QSize(338, 190)); },
     "00 05 0D 02 80 07 38 04 52 01 00 00 BE 00 00 00"},
    {[](VnServerConnection& c) { c.sendGeometrySetting(QSize(1920, 1080), QSize(0, 300)); }, "00 05 05 02 80 07 38 04"},
    {[](VnServerConnection& c) { c.sendGeometrySetting(QSize(65536 + 5, 10)); }, "00 05 05 02 05 00 0A 00"},
    {[](VnServerConnection& c) { c.sendAutomaticAdjustSetting(true); }, "00 05 02 03 01"},
    {[](VnServerConnection& c) { c.sendCompressionSetting(260); }, "00 05 04 04 04 00 00"},
    {[](VnServerConnection& c) { c.sendFrameRateSetting(30); }, "00 05 04 05 1E 00 00"},
    {[](VnServerConnection& c) { c.sendFrameWindowSetting(3); }, "00 05 04 06 03 00 00"},
    {[](VnServerConnection& c) { c.sendSmallBlockImageFormatSetting(Protocol::PngCodec); }, "00 05 02 07 04"},
    {[](VnServerConnection& c) { c.sendBigBlockImageFormatSetting(Protocol::JpegCodec); }, "00 05 02 08 03"},
    {[](VnServerConnection& c) { c.sendBigBlockMinimumSizeSetting(256, 128); }, "00 05 05 09 00 01 80 00"},
    {[](VnServerConnection& c) { c.sendHighQualityUpgradesSetting(false); }, "00 05 02 0A 00"},
    {[](VnServerConnection& c) { c.sendAutomaticAdjustSettings(false, 7, 25, 2); },
     "00 05 02 03 00 04 04 07 00 00 04 05 19 00 00 04 06 02 00 00"},
};

TEST(ClientSettings, GoOutOnlyOnceEstablishedEachAsOneSettingsMessage)
{
    TestPeer peer;
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    // Before the handshake: dropped without a word.
    client.connection->sendCompressionSetting(9);
    // Had the compression setting above been kept and sent later, its frame would stand first in
    // the list compared at the end.
    ASSERT_TRUE(client.enterMainSequence(peer.url()));

    // From the test's thread, as the controller does from the GUI thread.
    QStringList expected;
    for (const ClientSetting& setting : clientSettings) {
        setting.send(*client.connection);
        expected.append(setting.frame);
    }
    ASSERT_TRUE(peer.waitForClientMessage("Settings", int(expected.size())));
    QStringList sent;
    for (const QJsonObject& frame : peer.clientFrames("Settings"))
        sent.append(frame.value("hex").toString());
    // Compares the order too: the calls come from another thread than the connection's, and their
    // messages must still leave in the order of the calls.
    EXPECT_EQ(sent, expected);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Network detection

TEST(NetworkDetection, AnswersWithTheServersValueAndTheBytesReceivedSinceTheBegin)
{
    // The first End comes without a Begin; the second closes a real measurement. Its value is the
    // largest 64-bit number, given as a string because a JSON number read as a double cannot hold
    // it exactly.
    TestPeer peer(scenarioConfig(R"([
        {"step": "network-detect-end", "value": 5, "results": true},
        {"step": "network-detect-begin"},
        {"step": "raw", "hex": "00 05 09 01 09 04 00 00 04 00 00 00"},
        {"step": "network-detect-end", "value": "18446744073709551615", "results": true}])"));
    ASSERT_TRUE(peer.listen("ws"));
    ConnectionThread client;
    client.open(peer.url());
    ASSERT_TRUE(peer.waitForClientMessage("NetworkDetectResults", 2));

    const auto results = peer.clientFrames("NetworkDetectResults");
    const QJsonObject withoutBegin = results[0].value("summary").toObject();
    EXPECT_EQ(withoutBegin.value("value").toInt(), 5);
    // The default of -1 makes a missing field fail; a plain toInt() would give 0 and pass.
    EXPECT_EQ(withoutBegin.value("elapsedMs").toInt(-1), 0);  // nothing was measured
    const QJsonObject measured = results[1].value("summary").toObject();
    EXPECT_EQ(measured.value("value").toString(), "18446744073709551615");
    // The settings frame (12 bytes) and the End frame itself (10 bytes).
    EXPECT_EQ(measured.value("bytesReceived").toInt(), 22);
    EXPECT_GE(measured.value("elapsedMs").toInt(-1), 0);
}

}  // namespace
