// Scenarios: loading, the steps' frames as the client receives them, waits
// for the client, and the fault modes, over real sockets on 127.0.0.1.

#include "codecs/Rfx7Decoder.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/frame.h"
#include "protocol/key_down_message.h"
#include "protocol/network_detect_results_message.h"
#include "protocol/surface_frame_ack_message.h"
#include "tests/peer/FrameRecorder.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/RawTestClient.h"
#include "tests/peer/ScenarioFile.h"
#include "tests/peer/ScenarioRunner.h"
#include "tests/peer/ScriptedClient.h"
#include "tests/peer/StepArguments.h"
#include "tests/peer/Transport.h"
#include "tests/support/bytes.h"

#include <QImage>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Peer;
using namespace PeerTest;
using TestSupport::hex;

namespace {

// The opposite direction of TestSupport::hex, which turns hex text into bytes; the tests compare
// frames as text so that a failure prints readable bytes.
QString hexOf(const QByteArray& bytes)
{
    return FrameRecorder::hex(bytes);
}

// Googletest's ASSERT macros need a void function, so a load error is recorded with EXPECT and the
// config is returned all the same; the test then goes on and fails with the loader's message in
// its output.
PeerConfig configFrom(const char* json)
{
    PeerConfig config;
    QString error;
    EXPECT_TRUE(loadScenarioFile(json, config, &error)) << error.toStdString();
    return config;
}

// A peer with a scenario and a client that has completed the handshake;
// `chunks` collects every write of the session's transport after that.
class ScenarioFixture {
public:
    // The signal handlers are connected before the client connects, because the session starts
    // during that connection and its signal would otherwise be missed. When a constructor returns,
    // the handshake is over and the scenario may already be sending.
    ScenarioFixture(const char* json, const QString& kind = "tcp") : server(configFrom(json))
    {
        QString error;
        const bool listening = kind == "tcp" ? server.listenTcp(0, &error) : server.listenWebSocket(0, &error);
        EXPECT_TRUE(listening) << error.toStdString();
        QObject::connect(&server, &PeerServer::sessionStarted, [this](PeerSession* session) {
            QObject::connect(&session->transport(), &Transport::chunkWritten,
                             [this](const QByteArray& chunk) { chunks.append(chunk); });
            // Drops the handshake's writes, so a test can compare chunks from index 0 with the
            // first step's output.
            QObject::connect(session, &PeerSession::established, [this] { chunks.clear(); });
        });
        EXPECT_TRUE(client.connectTo(server.url(kind)));
        handshakeFrames = handshake(client, programOffer());
        // The peer answers with three frames: Identity, Capabilities and Settings. Tests count on
        // them having been taken here, so their first nextFrame() is the scenario's first frame.
        EXPECT_EQ(handshakeFrames.size(), 3);
    }

    // Needs a session that has started. Tests also call it after the connection has closed, so it
    // relies on the server keeping ended sessions in its list.
    PeerSession& session() { return *server.sessions().first(); }
    ScenarioRunner& runner() { return *session().scenario(); }
    // True means that the scenario ended, whether well or badly; callers check succeeded() or
    // error() afterwards.
    bool waitForScenario()
    {
        return client.waitUntil([this] { return runner().isFinished(); });
    }

    // Declared before the client, so it is built first and outlives it.
    PeerServer server;
    RawTestClient client;
    QVector<QByteArray> handshakeFrames;
    QVector<QByteArray> chunks;
};

TEST(ScenarioLoading, ProblemsAreFoundBeforeAnythingRuns)
{
    // The error is a fragment that the loader's message must contain.
    struct Case {
        const char* json;
        const char* error;
    };
    // Both file forms appear: a bare array of steps, and an object with members such as "grants"
    // or "channels". Steps and list entries are counted from 1 in messages. Several values sit
    // just outside a range: 256 does not fit a byte, 4294967296 is one above the largest 32-bit
    // number, and 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. As a string,
    // that last value is accepted in another test below.
    const Case cases[] = {
        {R"([{"step":"surface-create","surface":1,"width":64}])", "step 1 (surface-create): missing \"height\""},
        {R"([{"step":"frame-end","frame":1},{"step":"paint"}])", "step 2 (paint): unknown step; known: "},
        {R"([{"step":"surface-destroy","surface":1,"colour":"red"}])", "unknown member \"colour\""},
        {R"([{"step":"raw","hex":"00 0"}])", "\"hex\" is not hex bytes"},
        {R"([{"step":"surface-resize","surface":-1,"width":1,"height":1}])", "\"surface\" must be a whole number"},
        {R"([{"step":"surface-bits","surface":0,"codec":"bmp","tiles":[]}])", "\"codec\" must name a codec"},
        {R"([{"step":"surface-bits","surface":0,"codec":"rfx7","tiles":[{"x":0,"y":0,"width":32}]}])",
         "tile 1: an Rfx7 tile is 64 x 64 pixels"},
        {R"([{"step":"surface-bits","surface":0,"codec":"rfx7","quant":{"y":[6,6,6]},"tiles":[]}])",
         "\"quant\": \"y\" needs ten values from 1 to 15"},
        {R"([{"step":"surface-bits","surface":0,"codec":"png","tiles":[{"x":0}]}])", "tile 1: missing \"y\""},
        {R"([{"step":"wait-for","timeout":0,"message":"KeyDown"}])", "\"timeout\" must be a whole number from 1"},
        {R"([{"step":"wait-for"}])", "give the \"message\" or the \"id\""},
        {R"([{"step":"network-detect-end","value":9007199254740993}])", "\"value\" must be an unsigned 64-bit number"},
        {R"([{"step":"channel-close"}])", "give the channel's \"name\" or its \"number\""},
        {R"([{"step":"clipboard-formats","clipboard":256,"formats":[]}])", "\"clipboard\" must be a whole number"},
        {R"([{"step":"clipboard-formats","formats":["text/plain",7]}])", "\"formats\" must hold strings"},
        {R"([{"step":"clipboard-capabilities","capabilities":[1]}])", "\"capabilities\" must hold hex texts"},
        {R"([{"step":"clipboard-data-response","text":"a","hex":"61"}])", "as \"text\" or as \"hex\", not both"},
        {R"([{"step":"diagnostics-names","names":[{"id":1,"name":"a"},{"name":"b"}]}])",
         "\"names\" entry 2: missing \"id\""},
        {R"([{"step":"diagnostics-counters","counters":[{"id":4294967296,"average":1}]}])",
         "\"counters\" entry 1: \"id\" must be a whole number from 0 to 4294967295"},
        {R"([{"step":"diagnostics-counters","counters":[{"id":1,"averages":1}]}])",
         "\"counters\" entry 1: unknown member \"averages\""},
        {R"([{"step":"diagnostics-counters","counters":[5]}])", "\"counters\" entry 1 must be an object"},
        {R"([{"surface":1}])", "step 1 (?): a step is an object with a \"step\" name"},
        {R"({"steps":[],"grants":["password","05 0"]})", "\"grants\": entry 2: a grant is hex bytes"},
        {R"({"settings":[{"geometry":[1,2,3]}]})", "\"settings\": entry 1: a setting is hex bytes"},
        {R"({"channels":{"clipboard":"maybe"}})", "\"channels\": invalid value"},
        {R"({"step":[]})", "unknown or mistyped member \"step\""},
        {R"([)", "not JSON"},
    };
    for (const Case& c : cases) {
        // A new config for each case, so nothing a failed load leaves behind can affect the next
        // one.
        PeerConfig config;
        QString error;
        EXPECT_FALSE(loadScenarioFile(c.json, config, &error)) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.json << "\n  gave: " << error.toStdString();
    }
}

TEST(ScenarioLoading, ConfigMembersReachThePeer)
{
    const PeerConfig config = configFrom(R"({
        "grants": ["rfx7", {"multi-codec": ["rfx7-progressive", "png", 6]}, "password"],
        "settings": [{"geometry": [1280, 800]}, {"frame-rate": [30, 1, 60]}, "0A 01"],
        "user": "alice", "password": "secret", "serverName": "Other", "clientName": "Varno",
        "handshakeTimeout": 2500,
        "channels": {"clipboard": 5, "magellan": "refuse"}, "defaultChannel": "ignore",
        "steps": [{"step": "pointer-hide"}]})");
    // Stops the test here if no grants were read, since dereferencing an empty optional below
    // would be undefined.
    ASSERT_TRUE(config.grants.has_value());
    QStringList grants;
    for (const auto& blob : *config.grants)
        grants << TestSupport::toHex(blob).c_str();
    // Names become their byte codes: "multi-codec" gives 04, then the count 03, then one byte per
    // codec. A codec may be named, as rfx7-progressive (07) and png (04) are, or given as a
    // number, as 6 is.
    EXPECT_EQ(grants, (QStringList{"02", "04 03 07 04 06", "01"}));
    QStringList settings;
    for (const auto& blob : config.settings)
        settings << TestSupport::toHex(blob).c_str();
    // 1280 is 0x0500 and 800 is 0x0320, written low byte first; 30, 1 and 60 become 1E 01 3C. An
    // entry that is a hex string goes through unchanged.
    EXPECT_EQ(settings, (QStringList{"02 00 05 20 03", "05 1E 01 3C", "0A 01"}));
    EXPECT_EQ(config.user, std::optional<QString>("alice"));
    EXPECT_EQ(config.password, std::optional<QByteArray>("secret"));
    EXPECT_EQ(config.serverName, "Other");
    EXPECT_EQ(config.expectedClientName, "Varno");
    EXPECT_EQ(config.handshakeTimeoutMs, 2500);
    // A number in "channels" is the number the channel gets when it is opened, while a word such
    // as "refuse" selects an action.
    EXPECT_EQ(config.channels.value("clipboard").number, 5);
    EXPECT_EQ(config.channels.value("magellan").action, ChannelPolicy::Refuse);
    EXPECT_EQ(config.defaultChannelPolicy.action, ChannelPolicy::Ignore);
    ASSERT_EQ(config.scenario.steps.size(), 1);
    EXPECT_EQ(config.scenario.steps[0].name, "pointer-hide");
}

// A "$repeat" object is replaced by its "each" content, written out count times while "$i" counts
// up from "from", or from 0 if that is absent. An array under "each" contributes all its items in
// every round.
TEST(ScenarioLoading, RepeatsWriteOutLongStreams)
{
    // "$i" alone becomes a number, but inside a longer text it is inserted, so 7 gives the window
    // 7 and the title "w7". In the nested case the inner "from" takes the outer counter: outer 1
    // gives [1,2] and outer 2 gives [2,3]. A count of 0 writes nothing, so its unknown step name
    // raises no error.
    const PeerConfig config = configFrom(R"({"steps": [
        {"step": "pointer-hide"},
        {"$repeat": 3, "from": 7, "each": [
            {"step": "multiwindow-update", "window": "$i", "title": "w$i", "icons": []},
            {"step": "multiwindow-delete", "window": "$i"}]},
        {"step": "diagnostics-names", "names": [{"$repeat": 2, "each": {"id": "$i", "name": "c$i"}}]},
        {"$repeat": 2, "from": 1, "each": {"step": "multiwindow-zorder", "windows": [
            {"$repeat": 2, "from": "$i", "each": "$i"}]}},
        {"$repeat": 0, "each": {"step": "nothing-at-all"}}]})");
    QStringList steps;
    // QJsonObject keeps its keys sorted, so the expected texts list members alphabetically and not
    // in the order of the source.
    for (const ScenarioStep& step : config.scenario.steps) {
        QJsonObject arguments = step.arguments;
        steps << step.name + QLatin1Char(' ') + QJsonDocument(arguments).toJson(QJsonDocument::Compact);
    }
    EXPECT_EQ(steps, (QStringList{
                         R"(pointer-hide {})",
                         R"(multiwindow-update {"icons":[],"title":"w7","window":7})",
                         R"(multiwindow-delete {"window":7})",
                         R"(multiwindow-update {"icons":[],"title":"w8","window":8})",
                         R"(multiwindow-delete {"window":8})",
                         R"(multiwindow-update {"icons":[],"title":"w9","window":9})",
                         R"(multiwindow-delete {"window":9})",
                         R"(diagnostics-names {"names":[{"id":0,"name":"c0"},{"id":1,"name":"c1"}]})",
                         R"(multiwindow-zorder {"windows":[1,2]})",
                         R"(multiwindow-zorder {"windows":[2,3]})",
                     }));

    // Negative and fractional counts and a "from" that is no number are refused. The last case
    // puts the bad repeat inside a step's argument, to show that the check reaches nested levels
    // too.
    const struct {
        const char* json;
        const char* error;
    } wrong[] = {
        {R"([{"$repeat": -1, "each": {}}])", "\"$repeat\" takes a count"},
        {R"([{"$repeat": 1.5, "each": {}}])", "\"$repeat\" takes a count"},
        {R"([{"$repeat": 2, "from": "a", "each": {}}])", "\"$repeat\" takes a count"},
        {R"([{"$repeat": 2, "times": 3, "each": {}}])", "\"$repeat\": unknown member \"times\""},
        {R"([{"$repeat": 1, "each": {"step": "pointer-hide", "x": [{"$repeat": "no"}]}}])", "takes a count"},
    };
    for (const auto& c : wrong) {
        PeerConfig ignored;
        QString error;
        EXPECT_FALSE(loadScenarioFile(c.json, ignored, &error)) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << c.json << "\n  gave: " << error.toStdString();
    }
}

// The tiles of an image SurfaceBits frame: (x, y, coded bytes).
struct CodedTile {
    // The tile's position as sent, in pixels; it may be negative.
    int x;
    int y;
    // The codec's bytes, not decoded: for png a complete PNG file.
    QByteArray data;
};

// The first 7 bytes are skipped: two for channel and message, four for the surface and one for the
// codec. The rectangle list follows with its own count. The tiles have no count, so they are read
// until the frame ends.
QVector<CodedTile> imageTiles(const QByteArray& frame)
{
    auto reader = Protocol::makeReader(frame.constData() + 7, frame.constData() + frame.size());
    // The rectangles are read just to move the reader on to the first tile.
    std::vector<Protocol::Rect> rects;
    EXPECT_TRUE(Protocol::readList(reader, rects));
    QVector<CodedTile> tiles;
    while (!reader.atEnd()) {
        Protocol::Tile tile;
        EXPECT_TRUE(Protocol::readTile(reader, tile));
        // QByteArray makes its own copy here, so the tiles stay valid after the frame and reader
        // are gone.
        tiles.append(
            {tile.position.x, tile.position.y, QByteArray(tile.data.data(), static_cast<int>(tile.data.size()))});
    }
    return tiles;
}

TEST(ScenarioSteps, DrawAFrameAndWaitForItsAcknowledgement)
{
    // The first tile gives no size and gets 64 x 64, as checked below. The frame-end step with
    // "ack" holds back the disconnect until the client answers.
    ScenarioFixture peer(R"([
        {"step": "surface-create", "surface": 1, "width": 128, "height": 64},
        {"step": "frame-begin", "frame": 7},
        {"step": "surface-bits", "surface": 1, "codec": "png",
         "tiles": [{"x": 64, "y": 0, "color": "#20c040"}, {"x": 0, "y": 0, "width": 8, "height": 8, "pattern": "checker"}]},
        {"step": "surface-copy", "source": 1, "rects": [[0, 0, 8, 8]], "destination": 1, "offset": [8, 0]},
        {"step": "frame-end", "frame": 7, "ack": true},
        {"step": "disconnect", "text": "bye", "level": 3}
    ])");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 0A 01 00 00 00 80 00 40 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 0F 07 00");
    const QByteArray bits = peer.client.nextFrame();
    // Guards the fixed offsets used on this frame here and in imageTiles.
    ASSERT_GE(bits.size(), 8);
    EXPECT_EQ(hexOf(bits.left(8)), "00 0D 01 00 00 00 04 02");  // codec 4, two rectangles
    const auto tiles = imageTiles(bits);
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0].x, 64);
    const QImage first = QImage::fromData(tiles[0].data, "PNG");
    EXPECT_EQ(first.size(), QSize(64, 64));
    // PNG is lossless, so the colour can be compared exactly, unlike with the Rfx7 tiles below.
    EXPECT_EQ(first.pixel(10, 10), qRgb(0x20, 0xc0, 0x40));
    EXPECT_EQ(QImage::fromData(tiles[1].data, "PNG").size(), QSize(8, 8));
    // Source surface 1, one rectangle of four 16-bit values (0, 0, 8, 8), destination surface 1,
    // then the offset (8, 0).
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 0E 01 00 00 00 01 00 00 00 00 08 00 08 00 01 00 00 00 08 00 00 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 10 07 00");

    // Nothing more until the client acknowledges frame 7.
    EXPECT_FALSE(peer.runner().isFinished());
    // The acknowledged number must be the frame's own, 7, for the pending step to end.
    peer.client.send(Protocol::encodeFrame(Protocol::SurfaceFrameAckMessage(0, 7)));
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 01 03 62 79 65 03");
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_TRUE(peer.runner().succeeded()) << peer.runner().error().toStdString();
    EXPECT_TRUE(peer.client.waitForClosed());

    // The recorded summary of a step is its arguments.
    const QJsonObject create = peer.server.recorder().records("out")[3];
    // The three handshake frames fill indices 0 to 2, so index 3 is the scenario's first frame.
    // The message name is added to the arguments, while the step name is not part of the summary.
    EXPECT_EQ(create.value("summary").toObject(),
              (QJsonObject{{"message", "SurfaceCreate"}, {"surface", 1}, {"width", 128}, {"height", 64}}));
}

// The tiles of an Rfx7 SurfaceBits frame, and its quantisation.
struct Rfx7Bits {
    // True for codec 7, whose tiles may correct what was sent earlier for the same place.
    bool progressive = false;
    // Ten values each for y, cb and cr, to be handed to the decoder with the tiles.
    Rfx7Decoder::Quants quants;
    QVector<CodedTile> tiles;
};

// Offsets in the frame: channel and message at 0, surface at 2, codec at 6, then three tables of
// ten bytes at 7, 17 and 27. The rectangle list therefore starts at 7 + 30 = 37, and the tiles run
// from there to the end as in an image frame.
Rfx7Bits rfx7Bits(const QByteArray& frame)
{
    Rfx7Bits bits;
    // The smallest size that covers the fixed part read below.
    EXPECT_GE(frame.size(), 37);
    bits.progressive = frame[6] == 7;
    for (int i = 0; i < 10; ++i) {
        bits.quants.y[i] = static_cast<unsigned char>(frame[7 + i]);
        bits.quants.cb[i] = static_cast<unsigned char>(frame[17 + i]);
        bits.quants.cr[i] = static_cast<unsigned char>(frame[27 + i]);
    }
    auto reader = Protocol::makeReader(frame.constData() + 37, frame.constData() + frame.size());
    std::vector<Protocol::Rect> rects;
    EXPECT_TRUE(Protocol::readList(reader, rects));
    while (!reader.atEnd()) {
        Protocol::Tile tile;
        EXPECT_TRUE(Protocol::readTile(reader, tile));
        bits.tiles.append(
            {tile.position.x, tile.position.y, QByteArray(tile.data.data(), static_cast<int>(tile.data.size()))});
    }
    return bits;
}

// Each call uses a new decoder, so what a correction builds on must come in through `entry`, which
// the caller owns and passes again for the same place. Null is passed for a tile that no later one
// corrects. The caller checks first that the tile index exists.
QImage decodeRfx7(const Rfx7Bits& bits, int tile, Rfx7Decoder::tilecache_t* entry)
{
    Rfx7Decoder decoder;
    const QByteArray& data = bits.tiles[tile].data;
    return decoder.decodeTile(std::vector<char>(data.begin(), data.end()), bits.quants.y, bits.quants.cb,
                              bits.quants.cr, entry);
}

// The mean difference per channel of two 64x64 pictures.
double meanDifference(const QImage& a, const QImage& b)
{
    // Both pictures must be at least 64 x 64. The result runs from 0 for equal colours to 255, and
    // alpha is not compared.
    double total = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Absolute values are added for each channel, so a pixel that is too bright cannot
            // cancel one that is too dark.
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // 64 * 64 * 3 is 12288 samples; if each is off by 4, the result is 4.
    return total / (64 * 64 * 3);
}

// Takes the same members as a tile in a scenario, such as "color" and "pattern", and gives the
// picture before any coding, as the reference for decoded tiles.
QImage describedPicture(const QJsonObject& description)
{
    StepArguments arguments(description);
    return readPicture(arguments);
}

TEST(ScenarioSteps, Rfx7TilesPlainProgressiveAndWithAlpha)
{
    // The progressive tile lies at (10, 20). Divided by 64 both coordinates give 0, so it falls on
    // the place of the first plain tile at (0, 0) and is sent as a correction of it. Creating
    // surface 1 again then discards that history.
    ScenarioFixture peer(R"([
        {"step": "surface-create", "surface": 1, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "color": "#3366cc", "pattern": "gradient"},
            {"x": 64, "y": 0, "color": "#80ff8000"}]},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7-progressive",
         "quant": {"y": [5, 5, 5, 5, 6, 6, 7, 7, 7, 8]},
         "tiles": [{"x": 10, "y": 20, "color": "#cc6633", "pattern": "gradient"}]},
        {"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 1, "codec": "rfx7-progressive", "tiles": [{"x": 0, "y": 0, "color": "#20a040"}]}
    ])");
    const QImage gradient = describedPicture({{"color", "#3366cc"}, {"pattern", "gradient"}});
    const QImage corrected = describedPicture({{"color", "#cc6633"}, {"pattern", "gradient"}});
    const QImage green = describedPicture({{"color", "#20a040"}});

    peer.client.nextFrame();  // SurfaceCreate
    const Rfx7Bits plain = rfx7Bits(peer.client.nextFrame());
    EXPECT_FALSE(plain.progressive);
    ASSERT_EQ(plain.tiles.size(), 2);
    // Starts zeroed and is filled by decoding the first plain tile; the progressive tile is later
    // decoded on top of it, so these two calls must stay in this order.
    Rfx7Decoder::tilecache_t place{};
    // The coding is lossy, so a mean difference below 4 of 255 counts as the same picture.
    EXPECT_LT(meanDifference(decodeRfx7(plain, 0, &place), gradient), 4);
    const QImage translucent = decodeRfx7(plain, 1, nullptr);
    EXPECT_TRUE(translucent.hasAlphaChannel());
    // Qt reads an eight-digit colour as alpha first, so #80ff8000 has alpha 0x80. The tolerance of
    // 2 allows for coding loss.
    EXPECT_NEAR(qAlpha(translucent.pixel(32, 32)), 0x80, 2);

    // A correction of the tile at the same 64-pixel place, with its own quantisation.
    const Rfx7Bits progressive = rfx7Bits(peer.client.nextFrame());
    EXPECT_TRUE(progressive.progressive);
    // The step's own "quant" begins with 5, which shows that its table is sent instead of the
    // default one.
    EXPECT_EQ(progressive.quants.y[0], 5);
    ASSERT_EQ(progressive.tiles.size(), 1);
    // With the plain tile's state in `place`, the correction leads to the new picture and not to
    // the old gradient.
    EXPECT_LT(meanDifference(decodeRfx7(progressive, 0, &place), corrected), 4);
    Rfx7Decoder::tilecache_t fresh{};
    // The counterpart: the same bytes decoded onto an empty entry miss the picture by more than
    // 20. That shows the frame carries a difference and not a complete tile.
    EXPECT_GT(meanDifference(decodeRfx7(progressive, 0, &fresh), corrected), 20);

    // A surface created again has no tiles to correct: the next one starts its place.
    peer.client.nextFrame();
    const Rfx7Bits restarted = rfx7Bits(peer.client.nextFrame());
    Rfx7Decoder::tilecache_t again{};
    // An empty entry is enough this time, so the tile was coded without reference to the earlier
    // surface's tiles.
    EXPECT_LT(meanDifference(decodeRfx7(restarted, 0, &again), green), 4);
}

// Instead of comparing bytes, this runs the steps against the client's protocol code and compares
// the calls it makes, so both ends must agree on each message's layout.
TEST(ScenarioSteps, TheClientMachineReadsEveryStepAsMeant)
{
    // The values are chosen to expose mix-ups: 513 is 0x0201, which would read as 258 with its
    // bytes swapped, and the arguments of most steps differ from one another. Negative positions
    // check that signs survive. The 64-bit value is a string, because a JSON number held as a
    // double would lose its last digit.
    PeerServer server(configFrom(R"({"steps": [
        {"step": "surface-create", "surface": 5, "width": 1024, "height": 768},
        {"step": "frame-begin", "frame": 513},
        {"step": "surface-bits", "surface": 5, "codec": "jpeg", "rects": [[0, 0, 2, 2]],
         "tiles": [{"x": 0, "y": 0, "hex": "FF D8"}]},
        {"step": "surface-bits", "surface": 5, "codec": "rfx7-progressive",
         "quant": {"y": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}, "tiles": [{"x": -64, "y": 64, "hex": "01 02"}]},
        {"step": "surface-copy", "source": 5, "rects": [[1, 2, 3, 4]], "destination": 6, "offset": [-1, 10]},
        {"step": "surface-resize", "surface": 5, "width": 100, "height": 70},
        {"step": "frame-end", "frame": 513, "ack": true},
        {"step": "surface-destroy", "surface": 5},
        {"step": "pointer-create", "id": 1, "hotspotX": 2, "hotspotY": 3, "hex": ""},
        {"step": "pointer-cached", "id": 1},
        {"step": "pointer-position", "x": 65535, "y": 16},
        {"step": "pointer-hide"},
        {"step": "pointer-system"},
        {"step": "network-detect-begin"},
        {"step": "network-detect-end", "value": "9007199254740993"},
        {"step": "settings", "settings": [{"frame-rate": [30, 1, 60]}]},
        {"step": "channel-open", "name": "clipboard", "number": 3},
        {"step": "raw", "channel": "clipboard", "hex": "01 00"},
        {"step": "channel-close", "number": 3},
        {"step": "disconnect", "text": "bye", "level": 7}
    ]})"));
    QString error;
    ASSERT_TRUE(server.listenWebSocket(0, &error));
    ScriptedClient client(programOffer(), "alice", "secret");
    ASSERT_TRUE(client.connectTo(server.url("ws")));
    // The tenth call is gotSurfaceFrameEnd(513): three from the handshake, then seven up to the
    // end of the frame. Until the acknowledgement is sent the scenario stands still there.
    ASSERT_TRUE(client.waitForCalls(10));
    // The machine leaves acknowledgements to its owner: answer as the program does.
    client.sendMessage(Protocol::SurfaceFrameAckMessage(0, 513));
    ASSERT_TRUE(client.socket().waitForClosed());
    // The Rfx7 step names no "rects", and the expected one is its tile's place with the size 64 x
    // 64. It gives only "y" quantisation, so cb and cr show the default table 6 6 6 6 7 7 8 8 8 9.
    // Closing a channel yields two entries, one from the machine and one from the channel itself.
    const std::vector<std::string> expected{
        "gotServerIdentity(1, \"Varno Test Peer\")",
        "gotNegotiatedCapabilities([02, 03, 04 06 02 07 03 04 05 06, 01])",
        "gotSettings([])",
        "gotSurfaceCreate(5, 1024, 768)",
        "gotSurfaceFrameBegin(513)",
        "gotImageCodecSurfaceBits(3, 5, [0 0 2 2], [(0 0) FF D8])",
        "gotRfx7SurfaceBits(5, 0102030405060708090A, 06060606070708080809, 06060606070708080809, [-64 64 64 64], "
        "[(-64 64) 01 02], progressive)",
        "gotSurfaceCopy(5, [1 2 3 4], 6, (-1 10))",
        "gotSurfaceResize(5, 100, 70)",
        "gotSurfaceFrameEnd(513)",
        "gotSurfaceDestroy(5)",
        "gotPointerCreate(1, 2, 3, [])",
        "gotPointerSetCachedPointer(1)",
        "gotPointerPositionUpdate(65535, 16)",
        "gotPointerHide()",
        "gotPointerSetSystemPointer()",
        "gotNetworkDetectBegin()",
        "gotNetworkDetectEnd(9007199254740993)",
        "gotSettings([05 1E 01 3C])",
        "gotChannelOpen(\"clipboard\", 3)",
        "channel 3: 01 00",
        "gotChannelClose(\"clipboard\", 3)",
        "channel 3: closed",
        "gotDisconnect(\"bye\", 7)",
    };
    EXPECT_EQ(client.calls(), expected);
    EXPECT_TRUE(client.errors().empty());
    // The client may see the connection close before the runner has marked its end, hence one more
    // wait.
    ASSERT_TRUE(client.socket().waitUntil([&] { return server.sessions().first()->scenario()->isFinished(); }));
    EXPECT_TRUE(server.sessions().first()->scenario()->succeeded());
}

TEST(ScenarioSteps, PointerAndNetworkDetection)
{
    ScenarioFixture peer(R"([
        {"step": "pointer-create", "id": 2, "hotspotX": 3, "hotspotY": 4, "width": 16, "height": 16, "color": "#80000000"},
        {"step": "pointer-create", "id": 3, "hex": "01 02"},
        {"step": "pointer-cached", "id": 2},
        {"step": "pointer-position", "x": 65535, "y": 16},
        {"step": "network-detect-begin"},
        {"step": "network-detect-end", "value": 5, "results": true},
        {"step": "pointer-system"}
    ])");
    const QByteArray create = peer.client.nextFrame();
    // Id 2 in one byte, then the hotspot (3, 4) as two 16-bit values. The picture follows from
    // offset 7 with its own length.
    EXPECT_EQ(hexOf(create.left(7)), "00 1C 02 03 00 04 00");
    auto reader = Protocol::makeReader(create.constData() + 7, create.constData() + create.size());
    Protocol::Blob png;
    ASSERT_TRUE(Protocol::readBlob(reader, png));
    const QImage pointer = QImage::fromData(QByteArray(png.data(), static_cast<int>(png.size())), "PNG");
    EXPECT_EQ(pointer.size(), QSize(16, 16));
    // The colour #80000000 is black with alpha 0x80, so transparency must survive the PNG coding.
    EXPECT_EQ(qAlpha(pointer.pixel(0, 0)), 0x80);
    // With "hex" the bytes are sent as given, here two that are no PNG, and the omitted hotspot
    // becomes (0, 0).
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 1C 03 00 00 00 00 02 01 02");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 1D 02");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 20 FF FF 10 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 19");
    // The value 5 takes eight bytes, low byte first.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 1A 05 00 00 00 00 00 00 00");
    // Results for another value do not end the wait.
    peer.client.send(Protocol::encodeFrame(Protocol::NetworkDetectResultsMessage(0, 6, 40, 1000)));
    // The value 5 matches the network-detect-end step. The next frame, from pointer-system, can
    // come only after this one.
    peer.client.send(Protocol::encodeFrame(Protocol::NetworkDetectResultsMessage(0, 5, 40, 1000)));
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 1F");
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_TRUE(peer.runner().succeeded()) << peer.runner().error().toStdString();
    // Both results are recorded, and the last one is the match with value 5.
    const QJsonObject results = peer.server.recorder().records("in").last();
    EXPECT_EQ(
        results.value("summary").toObject(),
        (QJsonObject{{"message", "NetworkDetectResults"}, {"value", 5}, {"elapsedMs", 40}, {"bytesReceived", 1000}}));
}

TEST(ScenarioSteps, WaitForTheClientAndTalkOnItsChannels)
{
    // The configured number 4 answers the client's request for the clipboard, while diagnostics is
    // opened by the peer itself with the number 6 from its step.
    ScenarioFixture peer(R"({"channels": {"clipboard": 4}, "steps": [
        {"step": "wait-for", "message": "KeyDown", "summary": {"scancode": 30}},
        {"step": "wait-channel", "name": "clipboard"},
        {"step": "raw", "channel": "clipboard", "hex": "01 00"},
        {"step": "channel-open", "name": "diagnostics", "number": 6},
        {"step": "raw", "hex": "06 02 00"},
        {"step": "channel-close", "name": "clipboard"},
        {"step": "wait-for", "message": "KeyDown"},
        {"step": "wait-close"}
    ]})");
    // A key that does not match is kept for the later, looser wait.
    peer.client.send(Protocol::encodeFrame(Protocol::KeyDownMessage(0, 0x1C)));
    // Scancode 30 satisfies the first wait. The earlier key, 0x1C or 28, stays queued and ends the
    // second wait for KeyDown, which names no scancode.
    peer.client.send(Protocol::encodeFrame(Protocol::KeyDownMessage(0, 30)));
    peer.client.send(Protocol::encodeFrame(Protocol::ChannelOpenRequestMessage(0, "clipboard")));
    // A length of 9, the name, and at the end the channel number 4 from the configuration.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 07 09 63 6C 69 70 62 6F 61 72 64 01 04");
    // Given a channel name, the raw step puts that channel's number, 4, in front of the bytes.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "04 01 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 07 0B 64 69 61 67 6E 6F 73 74 69 63 73 01 06");
    // Without a channel name the bytes go out untouched, so the scenario writes the channel number
    // 06 itself.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "06 02 00");
    // The step closes by name; the frame carries the number 4 that the name stood for.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 09 04");
    EXPECT_EQ(peer.session().channelNumber("diagnostics"), std::optional<Protocol::Byte>(6));
    // Here the close is what wait-close expects, so the scenario succeeds. During a wait-for, the
    // same close is a failure.
    peer.client.close();
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_TRUE(peer.runner().succeeded()) << peer.runner().error().toStdString();
}

TEST(ScenarioSteps, TheNamedChannelsStepsSendOnTheirChannels)
{
    ScenarioFixture peer(R"({"channels": {"clipboard": 3, "diagnostics": 5, "magellan": 6}, "steps": [
        {"step": "wait-channel", "name": "magellan"},
        {"step": "clipboard-capabilities", "capabilities": ["01", "02 07"]},
        {"step": "clipboard-settings"},
        {"step": "clipboard-formats", "clipboard": 1, "formats": ["text/plain", "text/html"]},
        {"step": "clipboard-data-request"},
        {"step": "clipboard-data-response", "text": "h\u00e9"},
        {"step": "clipboard-data-response", "status": 0, "clipboard": 7, "format": "image/png", "hex": "00 FF"},
        {"step": "diagnostics-names", "names": [{"id": 5, "name": "FrameCount"}, {"id": 4294967295, "name": "x"}]},
        {"step": "diagnostics-counters", "counters": [
            {"id": 5, "average": 2500}, {"id": 6, "average": 1, "total": "18446744073709551615"},
            {"id": 7, "type": 9, "hex": "01"}]},
        {"step": "magellan-ready"},
        {"step": "wait-for", "channel": "magellan", "message": "Move", "summary": {"x": 1, "rz": 300, "period": 16}},
        {"step": "wait-for", "channel": "clipboard", "message": "DataResponse", "summary": {"text": "hello"}}
    ]})");
    // magellan is requested last. The scenario waits for that channel alone, since the requests
    // arrive in order and the other two are open by then.
    for (const char* name : {"clipboard", "diagnostics", "magellan"})
        peer.client.send(Protocol::encodeFrame(Protocol::ChannelOpenRequestMessage(0, name)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hexOf(peer.client.nextFrame().left(2)), "00 07");
    // Two capabilities, each with its length in front: 01 then 01, and 02 then 02 07.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 01 02 01 01 02 02 07");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 02 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 03 01 02 0A " + hexOf("text/plain") + " 09 " + hexOf("text/html"));
    // A step without arguments asks for clipboard 0 and "text/plain"; 0A is the length 10 of that
    // name.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 04 00 0A " + hexOf("text/plain"));
    // Status 1 and clipboard 0 are the defaults. The JSON escape stands for one character that
    // takes two bytes in UTF-8, so the data has length 3.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 05 01 00 0A " + hexOf("text/plain") + " 03 68 C3 A9");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "03 05 00 07 09 " + hexOf("image/png") + " 02 00 FF");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "05 02 02 05 00 00 00 0A " + hexOf("FrameCount") + " FF FF FF FF 01 78");
    // After the id come a type, a length and the data. An average alone is type 0 with 4 bytes,
    // where 2500 is 0x09C4. With a total it is type 1 with 4 + 8 = 12 bytes. The third counter
    // gives its own type 9 and one raw byte.
    EXPECT_EQ(hexOf(peer.client.nextFrame()),
              "05 03 03 05 00 00 00 00 04 C4 09 00 00 06 00 00 00 01 0C 01 00 00 00 FF FF FF FF FF FF FF FF"
              " 07 00 00 00 09 01 01");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "06 01");

    // What the client sends back on those channels is read for the waits.
    peer.client.send(hex("06 02 01 00 FF FF 00 00 00 00 00 00 2C 01 10 00 00 00"));
    // A response with status 1 for clipboard 0: ten bytes of format name, then five of data. The
    // wait compares only the text "hello". The Move before it carries 2C 01, which is 300, as rz
    // and 10 00 00 00, which is 16, as its period.
    peer.client.send(TestSupport::concat(
        {hex("03 05 01 00 0A"), TestSupport::bytes("text/plain"), hex("05"), TestSupport::bytes("hello")}));
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_TRUE(peer.runner().succeeded()) << peer.runner().error().toStdString();
}

TEST(ScenarioSteps, TheMultiWindowStepsSendTheServersWindows)
{
    ScenarioFixture peer(R"({"channels": {"multiwindow": 2}, "steps": [
        {"step": "wait-channel", "name": "multiwindow"},
        {"step": "multiwindow-capabilities"},
        {"step": "multiwindow-update", "window": 7, "options": 1, "owner": 2, "type": 1, "state": 0, "title": "ab",
         "position": [-2, 3], "width": 640, "height": 480},
        {"step": "multiwindow-update", "window": 7, "surface": 5, "icons": ["AA BB"], "offset": [10, -10]},
        {"step": "multiwindow-update", "window": 7, "rects": [[1, 2, 3, 4]], "fields": 4},
        {"step": "multiwindow-delete", "window": 3},
        {"step": "multiwindow-activate", "window": 4294967295},
        {"step": "multiwindow-raise", "window": 3},
        {"step": "multiwindow-zorder", "windows": [1, 2]},
        {"step": "multiwindow-desktop-sync"},
        {"step": "multiwindow-desktop-sync", "begin": false},
        {"step": "wait-for", "channel": "multiwindow", "message": "MoveWindow", "summary": {"window": 7, "width": 640}}
    ]})");
    peer.client.send(Protocol::encodeFrame(Protocol::ChannelOpenRequestMessage(0, "multiwindow")));
    EXPECT_EQ(hexOf(peer.client.nextFrame().left(2)), "00 07");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 00 00");
    // After the window and the options byte 01 comes a 32-bit mask of the fields present. 0x3F has
    // six bits set, for owner, type, state, title, position and size, and their values follow in
    // that order. The position -2 is sent as FE FF.
    EXPECT_EQ(hexOf(peer.client.nextFrame()),
              "02 02 07 00 00 00 01 3F 00 00 00 02 00 00 00 01 00 00 00 00 02 61 62 FE FF 03 00 80 02 E0 01");
    // The mask 0x0340 has three bits set, for surface, icons and offset. Omitted options become 0,
    // and the offset -10 is F6 FF.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 02 07 00 00 00 00 40 03 00 00 05 00 00 00 01 02 AA BB 0A 00 F6 FF");
    // An explicit "fields" replaces the mask worked out from the members: 4 is sent, one zero byte
    // follows as its value, and the given rectangles are left out.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 02 07 00 00 00 00 04 00 00 00 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 03 03 00 00 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 04 FF FF FF FF");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 06 03 00 00 00");
    // The number of windows, 2, then each id in four bytes.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 0A 02 01 00 00 00 02 00 00 00");
    // Without "begin" the step sends 01; with false it sends 00, as the next line checks.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 0C 01");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "02 0C 00");

    // Window 7 moved to (0, 0) with the size 640 x 480. The wait names only the window and the
    // width, so the other values do not affect the match.
    peer.client.send(hex("02 09 07 00 00 00 00 00 00 00 80 02 E0 01"));
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_TRUE(peer.runner().succeeded()) << peer.runner().error().toStdString();
}

// A step that fails while the client is still connected sends a Disconnect with the reason at
// level 4 and closes the session, so the client also learns which step it was.
TEST(ScenarioSteps, AFailedStepEndsTheSession)
{
    struct Case {
        const char* json;
        const char* reason;
    };
    // The 50 ms timeouts keep the two waits that must expire short. The other cases fail at once,
    // because the channel they use was never opened.
    const Case cases[] = {
        {R"([{"step": "wait-for", "message": "KeyDown", "timeout": 50}])",
         "Scenario failed: step 1 (wait-for): timed out waiting for KeyDown"},
        {R"([{"step": "frame-end", "frame": 2, "ack": true, "timeout": 50}])",
         "Scenario failed: step 1 (frame-end): timed out waiting for the acknowledgement of frame 2"},
        {R"([{"step": "raw", "channel": "clipboard", "hex": "01"}])",
         "Scenario failed: step 1 (raw): channel clipboard is not open"},
        {R"([{"step": "channel-close", "number": 3}])",
         "Scenario failed: step 1 (channel-close): no such channel is open"},
        {R"([{"step": "magellan-ready"}])", "Scenario failed: step 1 (magellan-ready): channel magellan is not open"},
    };
    for (const Case& c : cases) {
        ScenarioFixture peer(c.json);
        ASSERT_TRUE(peer.client.waitForClosed()) << c.json;
        ASSERT_FALSE(peer.client.frames.isEmpty());
        const QString reason = QString::fromLatin1(c.reason);
        // Builds the expected frame by hand: 00 01, the length, the text and the level 4. The
        // length is written as one byte, which suits these short reasons.
        EXPECT_EQ(hexOf(peer.client.frames.last()),
                  hexOf(QByteArray::fromHex("0001") + char(reason.size()) + reason.toLatin1() + char(4)))
            << c.json;
        // The runner keeps the error without the 17 characters of "Scenario failed: ", which are
        // added for the client.
        EXPECT_EQ(peer.runner().error(), reason.mid(QStringLiteral("Scenario failed: ").size()));
    }
}

TEST(ScenarioSteps, TheClientClosingFailsAPendingWait)
{
    // Waits by message id instead of by name, so the error can say no more than "message id 18".
    ScenarioFixture peer(R"([{"step": "wait-for", "id": 18}])");
    peer.client.close();
    ASSERT_TRUE(peer.waitForScenario());
    EXPECT_EQ(peer.runner().error(), "step 1 (wait-for): the connection closed while waiting for message id 18");
}

TEST(Faults, SplitFramesArriveInPiecesAndWhole)
{
    // A chunk of 4 turns splitting on for the frames after it, and a chunk of 0 turns it off
    // again.
    ScenarioFixture peer(R"([
        {"step": "split", "chunk": 4, "delay": 1},
        {"step": "surface-create", "surface": 1, "width": 2, "height": 3},
        {"step": "split", "chunk": 0},
        {"step": "surface-destroy", "surface": 1}
    ])");
    // The client puts the pieces together, so splitting must not change what it receives as a
    // frame.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 0A 01 00 00 00 02 00 03 00");
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 0B 01 00 00 00");
    // Prefix and frame, 11 bytes, in pieces of 4; then one write again.
    QStringList writes;
    for (const QByteArray& chunk : peer.chunks)
        writes << hexOf(chunk);
    // 0A is the length prefix for ten bytes, so the 11 bytes go out as 4, 4 and 3. The second
    // frame is whole again: its prefix 06 and six bytes.
    EXPECT_EQ(writes, (QStringList{"0A 00 0A 01", "00 00 00 02", "00 03 00", "06 00 0B 01 00 00 00"}));
}

TEST(Faults, MergedFramesGoOutInOneWrite)
{
    // The count covers the three frames after the step; pointer-system is the fourth and is
    // written separately.
    ScenarioFixture peer(R"([
        {"step": "merge", "count": 3},
        {"step": "frame-begin", "frame": 1},
        {"step": "pointer-hide"},
        {"step": "frame-end", "frame": 1},
        {"step": "pointer-system"}
    ])");
    for (const char* frame : {"00 0F 01 00", "00 1E", "00 10 01 00", "00 1F"})
        EXPECT_EQ(hexOf(peer.client.nextFrame()), frame);
    // All four frames have been received by now, so no further write can be missing: one for the
    // merged three and one for the last.
    ASSERT_EQ(peer.chunks.size(), 2);
    // Merging joins writes, not frames: each keeps its own length prefix, 04, 02 and 04.
    EXPECT_EQ(hexOf(peer.chunks[0]), "04 00 0F 01 00 02 00 1E 04 00 10 01 00");
}

TEST(Faults, BrokenPrefixEmptyFrameAndAbort)
{
    {
        // The pointer-hide between the two faults shows that an empty frame leaves the stream
        // usable, while the broken prefix ends it and so must come last.
        ScenarioFixture peer(R"([{"step": "empty-frame"}, {"step": "pointer-hide"}, {"step": "broken-prefix"}])");
        // Waiting for the break first means that both good frames have arrived before they are
        // compared.
        ASSERT_TRUE(peer.client.waitUntil([&] { return peer.client.streamBroken; }));
        EXPECT_EQ(hexOf(peer.client.nextFrame()), "");
        EXPECT_EQ(hexOf(peer.client.nextFrame()), "00 1E");
        // The broken prefix yields no frame, so it is looked for in the raw bytes: 00 for the
        // empty frame, 02 00 1E for pointer-hide, then the four prefix bytes.
        EXPECT_TRUE(peer.client.rawBytes.endsWith(QByteArray::fromHex("00 02 00 1E 80 80 80 80")));
        QStringList faults;
        // The recorder holds other events as well, so they are filtered down to faults, which must
        // be noted in the order they were sent.
        for (const QJsonObject& event : peer.server.recorder().records("event"))
            if (event.value("event") == "fault")
                faults << event.value("fault").toString();
        EXPECT_EQ(faults, (QStringList{"empty-frame", "broken-prefix"}));
    }
    {
        ScenarioFixture peer(R"([{"step": "pointer-hide"}, {"step": "abort"}])");
        ASSERT_TRUE(peer.client.waitForClosed());
        ASSERT_TRUE(peer.waitForScenario());
        // An abort asked for by the scenario counts as success, unlike a step that fails.
        EXPECT_TRUE(peer.runner().succeeded());
        // No goodbye: the last frame is the one before the abort.
        EXPECT_EQ(hexOf(peer.client.frames.last()), "00 1E");
    }
}

TEST(Faults, WebSocketsKeepTheirMessageBoundaries)
{
    ScenarioFixture peer(R"([{"step": "empty-frame"}, {"step": "split", "chunk": 2}])", "ws");
    // On a WebSocket the empty frame arrives as an empty message, so this fault works there too.
    EXPECT_EQ(hexOf(peer.client.nextFrame()), "");
    ASSERT_TRUE(peer.waitForScenario());
    // A split has to fail with an error instead of being ignored, or a scenario would seem to test
    // something it did not. It is step 2, so the empty frame before it had already gone out.
    EXPECT_EQ(peer.runner().error(), "step 2 (split): splitting frames is not possible on ws");
}

}  // namespace
