// Writes the seed corpus of the connection fuzzer into the folder given as its
// argument (fuzz/corpus/fuzz_connection is committed): for every kind of
// scenario step of the test peer, the TCP stream the peer sends in a session
// that has that step, as it arrives, with the five channels open. Each
// session gives two seeds: the whole stream from the socket's connection on
// (handshake and channel openings included, delivered as WebSocket
// messages), and what follows the channel openings, over TCP after the
// fuzzer's own handshake.
#include "fuzz/connection_fuzz_input.h"
#include "protocol/channel_open_request_message.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/RawTestClient.h"
#include "tests/peer/ScenarioFile.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <iostream>
#include <iterator>

namespace {

using namespace ConnectionFuzz;

// One row gives one recorded session. The name serves as the file name of the seed and as the
// prefix of error messages. The steps are a bare piece of a JSON array, objects parted by commas
// without the outer brackets, because record() sets them between steps of its own; a trailing
// comma here would break the JSON.
struct Seed {
    const char* name;
    const char* steps;  // run once the five channels are open
    // Rows that leave this out get false. It does not change the recorded session, since record()
    // does not read it; main() turns it into the Rootless bit in the mode byte of both seeds.
    bool rootless = false;
};

// The pictures are small and plain, so that the seeds stay short.
const Seed seeds[] = {
    {"surface-create", R"({"step": "surface-create", "surface": 0, "width": 256, "height": 128},
        {"step": "frame-end", "frame": 1})"},
    {"surface-resize", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-resize", "surface": 0, "width": 300, "height": 200}, {"step": "frame-end", "frame": 1})"},
    {"surface-destroy", R"({"step": "surface-create", "surface": 1, "width": 64, "height": 64},
        {"step": "surface-destroy", "surface": 1}, {"step": "frame-end", "frame": 1})"},
    {"surface-copy", R"({"step": "surface-create", "surface": 0, "width": 128, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "png", "tiles": [{"x": 0, "y": 0, "color": "#ff8000"}]},
        {"step": "surface-copy", "source": 0, "rects": [[0, 0, 64, 64]], "destination": 0, "offset": [64, 0]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-rfx7", R"({"step": "surface-create", "surface": 0, "width": 128, "height": 128},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [
            {"x": 0, "y": 0, "pattern": "gradient"}, {"x": 64, "y": 64, "color": "#80c08040"}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-rfx7-progressive", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "tiles": [{"x": 0, "y": 0, "color": "#204060"}]},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7-progressive", "tiles": [
            {"x": 0, "y": 0, "pattern": "checker"}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-off-the-grid", R"({"step": "surface-create", "surface": 0, "width": 100, "height": 100},
        {"step": "surface-bits", "surface": 0, "codec": "rfx7", "rects": [[10, 10, 80, 80]], "tiles": [
            {"x": 10, "y": 10, "color": "#00ff00"}, {"x": 40, "y": 40, "color": "#0000ff"}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-jpeg", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "jpeg", "tiles": [
            {"x": 0, "y": 0, "width": 16, "height": 16, "color": "#336699", "quality": 50}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-png", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "png", "tiles": [
            {"x": 0, "y": 0, "width": 16, "height": 16, "pattern": "checker"}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-gif", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "gif", "tiles": [
            {"x": 8, "y": 8, "width": 16, "height": 16, "color": "#ff0000"}]},
        {"step": "frame-end", "frame": 1})"},
    {"surface-bits-webp", R"({"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "surface-bits", "surface": 0, "codec": "webp", "tiles": [
            {"x": 0, "y": 0, "width": 16, "height": 16, "color": "#00ffff"}]},
        {"step": "frame-end", "frame": 1})"},
    {"frame-begin", R"({"step": "frame-begin", "frame": 7}, {"step": "frame-end", "frame": 7})"},
    {"pointer-create", R"({"step": "pointer-create", "id": 1, "hotspotX": 2, "hotspotY": 3, "width": 16,
        "height": 16, "color": "#ffffff"}, {"step": "pointer-cached", "id": 1})"},
    {"pointer-hide", R"({"step": "pointer-hide"}, {"step": "pointer-system"},
        {"step": "pointer-position", "x": 100, "y": 50})"},
    {"network-detect", R"({"step": "network-detect-begin"}, {"step": "network-detect-end", "value": 12345})"},
    {"settings", R"({"step": "settings", "settings": [{"geometry": [1280, 800, 338, 211]}, {"keyboard": [1033, 4]},
        {"automatic-adjust": true}, {"compression": [5, 1, 9]}, {"frame-rate": [30, 1, 60]},
        {"frame-window": [3, 1, 8]}, {"small-block-format": "png"}, {"big-block-format": "jpeg"},
        {"big-block-minimum": [128, 128]}, {"high-quality-upgrades": false}]})"},
    {"disconnect", R"({"step": "disconnect", "text": "The server is going down", "level": 7})"},
    {"channel-open", R"({"step": "channel-open", "name": "unknown", "number": 9})"},
    {"channel-close", R"({"step": "channel-close", "name": "clipboard"})"},
    {"raw", R"({"step": "raw", "hex": "00 7F 01 02"}, {"step": "raw", "channel": "clipboard", "hex": "09"})"},
    {"empty-frame", R"({"step": "empty-frame"}, {"step": "frame-end", "frame": 2})"},
    {"broken-prefix", R"({"step": "broken-prefix"})"},
    {"split", R"({"step": "split", "chunk": 3, "delay": 0},
        {"step": "surface-create", "surface": 0, "width": 64, "height": 64}, {"step": "frame-end", "frame": 1},
        {"step": "split", "chunk": 0, "delay": 0})"},
    {"merge", R"({"step": "merge", "count": 3}, {"step": "surface-create", "surface": 0, "width": 64, "height": 64},
        {"step": "pointer-hide"}, {"step": "frame-end", "frame": 1})"},
    {"cc-notify", R"({"step": "cc-settings", "types": ["vn-notify", "vn-url", "vn-share"]},
        {"step": "cc-message", "number": 4, "type": "vn-notify", "payload":
            {"title": "Notice", "message": "The session ends soon", "icon": "warning", "buttons": ["ok", "cancel"]}})"},
    {"cc-url", R"({"step": "cc-settings", "types": ["vn-url"]},
        {"step": "cc-message", "number": 5, "type": "vn-url", "payload": {"url": "https://example.invalid/page"}},
        {"step": "cc-message", "number": 6, "type": "vn-url", "payload": "file:///etc/passwd"})"},
    {"cc-share", R"({"step": "cc-settings", "types": ["vn-share"]},
        {"step": "cc-message", "type": "vn-share", "payload":
            {"method": "hello", "params": {"client": "c1", "role": "viewer", "login": "ann", "version": "1.0"}}},
        {"step": "cc-message", "number": 9, "type": "vn-share", "payload":
            {"method": "client-notify", "params": {"clients": [
                {"client": "c0", "role": "master", "status": "input", "name": "Owner", "login": "own"},
                {"client": "c1", "role": "viewer", "status": "lobby", "name": "Ann", "login": "ann"}]}}})"},
    {"cc-answers", R"({"step": "cc-response", "number": 1, "payload": "done"},
        {"step": "cc-nack", "number": 2, "reason": "refused"}, {"step": "cc-message", "number": 3, "type": "other"})"},
    {"clipboard", R"({"step": "clipboard-capabilities", "capabilities": ["01", "02"]},
        {"step": "clipboard-settings", "settings": ["00"]},
        {"step": "clipboard-formats", "clipboard": 0, "formats": ["text/plain", "text/html"]},
        {"step": "clipboard-data-request", "clipboard": 0},
        {"step": "clipboard-data-response", "status": 1, "clipboard": 0, "text": "copied text"},
        {"step": "clipboard-data-response", "status": 0, "clipboard": 1, "text": "failed"})"},
    {"diagnostics", R"({"step": "diagnostics-names", "names": [{"id": 5, "name": "FrameCount"},
            {"id": 6, "name": "Encoding"}, {"id": 7, "name": "BytesSent"}]},
        {"step": "diagnostics-counters", "counters": [{"id": 5, "average": 2500},
            {"id": 6, "average": 1500, "total": 40}, {"id": 7, "type": 2, "hex": "01"}]})"},
    {"magellan", R"({"step": "magellan-ready"})"},
    {"multiwindow", R"({"step": "multiwindow-capabilities", "capabilities": ["01"]},
        {"step": "multiwindow-desktop-sync"},
        {"step": "multiwindow-update", "window": 1, "type": 1, "state": 0, "title": "Editor",
            "position": [100, 80], "width": 300, "height": 200, "surface": 0, "rects": [[0, 0, 300, 200]],
            "offset": [0, 0]},
        {"step": "multiwindow-update", "window": 2, "owner": 1, "type": 3, "title": "Dialog",
            "position": [150, 120], "width": 120, "height": 80},
        {"step": "multiwindow-desktop-sync", "begin": false},
        {"step": "multiwindow-zorder", "windows": [1, 2]}, {"step": "multiwindow-activate", "window": 2},
        {"step": "multiwindow-raise", "window": 1}, {"step": "multiwindow-delete", "window": 2})",
     true},
};

// Frames of the handshake and the channel openings, before the steps.
constexpr int LeadingFrames = 3 + int(std::size(ChannelNames));

// Drops the given number of whole frames from the front by letting the reader parse them, so that
// no frame length is worked out here. The result is empty when the stream holds fewer whole frames
// than that.
QByteArray streamAfter(const QByteArray& stream, int frames)
{
    Protocol::FrameStreamReader reader;
    // The whole stream goes in at once. What the reader still buffers after the loop is then
    // exactly the tail of the stream, which the return below relies on.
    reader.append(stream.constData(), std::size_t(stream.size()));
    Protocol::FrameStreamReader::FrameView frame;
    for (int i = 0; i < frames; ++i) {
        if (reader.next(frame) != Protocol::FrameStreamReader::Result::Frame)
            return {};
    }
    // The count of unread bytes is turned into a position from the end: if the leading frames take
    // 60 bytes of a 100-byte stream, 40 are still buffered and right(40) starts at byte 60.
    return stream.right(int(reader.buffered()));
}

// A seed file is the header, with mode, channels and grants in this order, and then the stream as
// it is. An existing file of that name is replaced, as WriteOnly truncates. The folder has to
// exist already: it is not created here, and opening a file in a missing one fails.
bool writeSeed(const QString& path, std::uint8_t mode, std::uint8_t grants, const QByteArray& stream)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The casts are needed because a list in braces does not allow the narrowing from uint8_t to
    // char where char is signed.
    const char header[HeaderBytes] = {char(mode), char(AllChannels), char(grants)};
    // Both writes are compared with their full length, so a write cut short, as on a full disk,
    // counts as a failure. The stream is not written after a failed header.
    return file.write(header, sizeof header) == qint64(sizeof header) && file.write(stream) == stream.size();
}

// The stream of one session, or empty when the scenario did not run.
QByteArray record(const Seed& seed)
{
    // The scenario is put together as text: one wait for each channel name, the steps of the row,
    // and a closing disconnect. The waits hold the row's steps back until the channels are open,
    // so that the channel openings come before them in the stream and LeadingFrames can be a fixed
    // number. Each wait ends in a comma, so the next piece can follow directly.
    QString steps;
    for (const char* name : ChannelNames)
        steps += QStringLiteral(R"({"step": "wait-channel", "name": "%1"}, )").arg(QLatin1String(name));
    steps += QLatin1String(seed.steps);
    // The added disconnect gives every session an end, also for rows that have no such step.
    // Without it the wait for the closed connection below would have nothing to wait for.
    const QString json = QStringLiteral(R"([%1, {"step": "disconnect", "text": "seed done"}])").arg(steps);
    Peer::PeerConfig config;
    QString error;
    // A mistake in the JSON of a row shows up here, when the program runs, and is reported under
    // the row's name.
    if (!Peer::loadScenarioFile(json.toUtf8(), config, &error)) {
        std::cerr << seed.name << ": " << error.toStdString() << "\n";
        return {};
    }
    Peer::PeerServer server(config);
    // Port 0 asks the system for a free port, so the client has to take the address from
    // server.url() once the server listens.
    if (!server.listenTcp(0, &error)) {
        std::cerr << seed.name << ": " << error.toStdString() << "\n";
        return {};
    }
    // Declared after the server, so it is destroyed before it.
    PeerTest::RawTestClient client;
    if (!client.connectTo(server.url(QStringLiteral("tcp")))) {
        std::cerr << seed.name << ": cannot connect\n";
        return {};
    }
    PeerTest::handshake(client, PeerTest::programOffer());
    // The requests go out only after the handshake, one for each name the scenario waits for, and
    // without waiting for an answer in between. A name left out here would leave its wait-channel
    // step waiting.
    for (const char* name : ChannelNames)
        client.send(Protocol::encodeFrame(Protocol::ChannelOpenRequestMessage(0, name)));
    // The bytes are complete only when the peer has closed the connection; read earlier, they
    // could lack the last frames.
    if (!client.waitForClosed()) {
        std::cerr << seed.name << ": the session did not end\n";
        return {};
    }
    // Handed back uncut, handshake included. The second seed of the row is cut from it later by
    // streamAfter().
    return client.rawBytes;
}

}  // namespace

// Returns 0 when every seed was written, 1 when a session or a file failed, and 2 for a wrong
// call. A failed row does not stop the ones after it.
int main(int argc, char** argv)
{
    // Has to be set before the application object exists, since its constructor picks the platform
    // plugin. With the offscreen plugin no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Checked after the application is built, because Qt takes the options it knows out of argc
    // and argv.
    if (argc != 2) {
        std::cerr << "usage: connection_fuzz_seeds <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // Counts the recorded sessions, so that successive established seeds pass 0, 1, 2 and so on to
    // pieceBits(). A row whose session failed does not use up a number.
    unsigned piece = 0;
    for (const Seed& seed : seeds) {
        const QByteArray stream = record(seed);
        if (stream.isEmpty()) {
            ok = false;
            continue;
        }
        const std::uint8_t rootless = seed.rootless ? Rootless : 0;
        const QString path = folder + QLatin1Char('/') + QLatin1String(seed.name);
        // The call stands to the left of && on purpose: with ok first, one failure would skip the
        // writing of all later files. The grants byte is 0 because this stream still contains the
        // peer's own handshake.
        ok = writeSeed(path, IdentitySent | rootless, 0, stream) && ok;
        // With five channel names LeadingFrames is 3 + 5 = 8, so this stream starts at the first
        // frame the row's steps produce. The handshake is cut away with it, which is why the
        // grants are given in the header here.
        ok = writeSeed(path + QStringLiteral("-established"), Established | OverTcp | rootless | pieceBits(piece++),
                       AllGrants, streamAfter(stream, LeadingFrames)) &&
             ok;
    }
    if (!ok)
        std::cerr << "some seeds could not be written into " << folder.toStdString() << "\n";
    return ok ? 0 : 1;
}
