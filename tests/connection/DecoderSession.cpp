/*
 * Drives the surface decoder from a scenario without a socket. play() loads the steps and runs
 * them against a context whose send() calls receive(), so a frame is parsed and handed through the
 * hooks to the decoder before the next step starts. Frame ends, and the decoder's own requests,
 * apply its queued commands to the store. The first failure sets the end message, which from then
 * on keeps later frames away from the parser.
 */
#include "tests/connection/DecoderSession.h"

#include "protocol/codec_negotiation.h"
#include "tests/peer/PeerConfig.h"
#include "tests/peer/Scenario.h"
#include "tests/peer/ScenarioContext.h"
#include "tests/peer/ScenarioFile.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ConnectionTest {

namespace {

// The formats the connection reads its image codecs with.
QByteArray formatOf(Protocol::Byte codec)
{
    // Both Rfx7 codecs take the default and get an empty name, which matches no image format, so
    // offeredCodecs() has to put them in itself.
    switch (codec) {
        case Protocol::JpegCodec:
            return "jpeg";
        case Protocol::PngCodec:
            return "png";
        case Protocol::GifCodec:
            return "gif";
        case Protocol::WebPCodec:
            return "webp";
        default:
            return {};
    }
}

// A codec left out of this list can never be granted by a scenario, as grantedCodecs() tries only
// these.
constexpr Protocol::Byte AllCodecs[] = {Protocol::Rfx7Codec, Protocol::JpegCodec, Protocol::PngCodec,
                                        Protocol::GifCodec,  Protocol::WebPCodec, Protocol::Rfx7ProgressiveCodec};

// What the client offers: both Rfx7 forms and the image formats it reads.
QSet<Protocol::Byte> offeredCodecs()
{
    QSet<Protocol::Byte> offered{Protocol::Rfx7Codec, Protocol::Rfx7ProgressiveCodec};
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (Protocol::Byte codec : AllCodecs) {
        if (readable.contains(formatOf(codec)))
            offered.insert(codec);
    }
    return offered;
}

QSet<Protocol::Byte> grantedCodecs(const std::list<Protocol::Blob>& grants)
{
    const QSet<Protocol::Byte> offered = offeredCodecs();
    QSet<Protocol::Byte> granted;
    for (const Protocol::Blob& blob : grants) {
        // A grant counts only for a codec also offered: where Qt has no WebP reader, a scenario
        // granting WebP and PNG yields PNG alone. An empty list of grants yields no codec at all.
        for (Protocol::Byte codec : AllCodecs) {
            if (offered.contains(codec) && Protocol::codecNegotiated(blob, codec))
                granted.insert(codec);
        }
    }
    return granted;
}

// The steps' frames go to the session as they are sent; every wait is over
// at once, as decoding is done by the time a frame has been sent.
class DirectContext : public Peer::ScenarioContext {
public:
    explicit DirectContext(DecoderSession& session) : decoder(session) {}

    Peer::PeerSession& session() override
    {
        // There is no session to return a reference to, so the test program stops here.
        ADD_FAILURE() << "a step that needs the peer's session cannot run without a socket";
        std::abort();
    }
    void send(const Peer::Frame& frame, const QString&) override { decoder.receive(frame); }
    void waitUntil(std::function<bool()>, int, const QString&) override {}
    bool takeFrame(const Peer::FrameMatcher&) override { return true; }
    void sleep(int) override {}
    // Records the failure without throwing, so the steps after it still run.
    void fail(const QString& error) override { ADD_FAILURE() << error.toStdString(); }

private:
    DecoderSession& decoder;
};

}  // namespace

DecoderSession::DecoderSession()
    : Protocol::ClientMachine("Varno"), codecs(offeredCodecs()), writes(std::size_t(1) << 20), decoder(*this)
{
    // With no handshake to go through, the first frame of a scenario can already be a surface
    // message.
    state = Established;
}

DecoderSession::~DecoderSession() = default;

bool DecoderSession::play(const QByteArray& json)
{
    // A bare array is wrapped to make the object the loader takes: [a, b] becomes {"steps": [a,
    // b]}.
    const QByteArray file = json.trimmed().startsWith('[') ? "{\"steps\": " + json + "}" : json;
    Peer::PeerConfig config;
    QString error;
    if (!Peer::loadScenarioFile(file, config, &error)) {
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    // Without grants the set stays as it was, so a second play() on this session keeps the codecs
    // an earlier scenario granted.
    if (config.grants)
        codecs = grantedCodecs(*config.grants);
    DirectContext context(*this);
    for (const Peer::ScenarioStep& step : config.scenario.steps)
        step.run(context);
    // True says only that the scenario loaded; a refused message shows in endMessage().
    return true;
}

QImage DecoderSession::image(int surface) const
{
    const auto found = store.surfaces.find(surface);
    // A surface can have an entry with no image behind it, which reads the same as an unknown
    // surface.
    return found == store.surfaces.end() || !found->second ? QImage() : *found->second;
}

void DecoderSession::receive(const Peer::Frame& frame)
{
    // Recorded before the check, so frames() also holds what was sent after the session ended.
    sent.push_back(frame);
    if (ended.isEmpty())
        handleInput(Protocol::makeReader(frame.data(), frame.data() + frame.size()));
}

void DecoderSession::gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    decoder.gotSurfaceCreate(surface, width, height);
}

void DecoderSession::gotSurfaceDestroy(Protocol::Word surface)
{
    decoder.gotSurfaceDestroy(surface);
}

void DecoderSession::gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    decoder.gotSurfaceResize(surface, width, height);
}

void DecoderSession::gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                                    Protocol::Point point)
{
    decoder.gotSurfaceCopy(source, std::move(rects), target, point);
}

void DecoderSession::gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                        Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                        Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                        std::vector<Protocol::Rect> rects, Protocol::PackedList<Protocol::Tile> tiles,
                                        bool progressive)
{
    decoder.gotRfx7SurfaceBits(codecs, surface, quantY, quantCb, quantCr, std::move(rects), tiles, progressive);
}

void DecoderSession::gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface,
                                              std::vector<Protocol::Rect> rects,
                                              Protocol::PackedList<Protocol::Tile> tiles)
{
    // A codec that was not granted still reaches the decoder, but with an empty format name: with
    // only PNG granted, JPEG tiles arrive that way.
    decoder.gotImageCodecSurfaceBits(codecs.contains(codec) ? formatOf(codec) : QByteArray(), codec, surface,
                                     std::move(rects), tiles);
}

void DecoderSession::gotSurfaceFrameEnd(std::uint16_t)
{
    apply();
}

void DecoderSession::handleError(std::string text, Protocol::Byte code)
{
    failDecoding(text, code);
}

void DecoderSession::failDecoding(const std::string& text, Protocol::Byte code)
{
    // Keeps the first failure's text and level together. An empty text means the session still
    // runs, so a failure needs a text that is not empty.
    if (!ended.isEmpty())
        return;
    ended = QString::fromStdString(text);
    level = code;
}

void DecoderSession::applyNow()
{
    // Counts in frameEnds() as well, although no frame end came from the scenario.
    apply();
}

void DecoderSession::waitForRunners(VnWriteQueue::Runners& runners)
{
    // The writes handed over during the wait are dropped, as there is no socket to send them on.
    writes.waitForRunners(runners, [](const VnWriteQueue::Writes&) {});
}

void DecoderSession::serveWaiting()
{
    writes.take();
}

void DecoderSession::finishRunner(VnWriteQueue::Runners& runners)
{
    writes.finishRunner(runners);
}

void DecoderSession::apply()
{
    ++ends;
    // Three calls of which one finds nothing to apply leave ends at 3 and applies at 2.
    if (decoder.applyCommands(store, applied))
        ++applies;
}

}  // namespace ConnectionTest
