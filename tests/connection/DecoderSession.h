#pragma once

#include "connection/VnSurfaceDecoder.h"
#include "connection/VnWriteQueue.h"
#include "protocol/client_machine.h"
#include "surface/pixel_data_store.h"
#include "tests/peer/FrameBuilder.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <vector>

namespace ConnectionTest {

// The surface decoder with no socket: the frames of a test peer's scenario
// go straight to a client machine in the established state, whose surface
// hooks hand each message to the decoder as the connection's do. A frame end
// applies the queue to a store of the test's; a message the decoder refuses
// ends the session, and nothing after it is decoded. The codecs granted are
// those the scenario's grants give, or every codec the client offers.
class DecoderSession : public Protocol::ClientMachine, private VnSurfaceDecoder::Host {
public:
    DecoderSession();
    ~DecoderSession() override;

    // Plays the scenario file (a JSON object with "steps", or a bare array
    // of steps); false, with a test failure, when it does not load.
    bool play(const QByteArray& json);

    // A copy of the surface's image, null when the store does not hold it.
    QImage image(int surface) const;
    int frameEnds() const { return ends; }
    int applications() const { return applies; }
    // What ended the session, "" while it runs, and its level.
    const QString& endMessage() const { return ended; }
    Protocol::Byte endLevel() const { return level; }
    // The frames the scenario sent, in order.
    const std::vector<Peer::Frame>& frames() const { return sent; }

    void gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceDestroy(Protocol::Word surface) override;
    void gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height) override;
    void gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                        Protocol::Point point) override;
    void gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCr, std::vector<Protocol::Rect> rects,
                            Protocol::PackedList<Protocol::Tile> tiles, bool progressive) override;
    void gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface, std::vector<Protocol::Rect> rects,
                                  Protocol::PackedList<Protocol::Tile> tiles) override;
    void gotSurfaceFrameEnd(std::uint16_t frame) override;
    void handleError(std::string text, Protocol::Byte code) override;

    // Decodes one frame unless the session has ended.
    void receive(const Peer::Frame& frame);

    QSet<Protocol::Byte> codecs;
    Surface::PixelDataStore store;
    Surface::CommandList applied;

private:
    void failDecoding(const std::string& text, Protocol::Byte level) override;
    void applyNow() override;
    void waitForRunners(VnWriteQueue::Runners& runners) override;
    void serveWaiting() override;
    void finishRunner(VnWriteQueue::Runners& runners) override;

    void apply();

    VnWriteQueue writes;
    std::vector<Peer::Frame> sent;
    QString ended;
    Protocol::Byte level = 0;
    int ends = 0;
    int applies = 0;

public:
    // After the write queue, which its runners touch last.
    VnSurfaceDecoder decoder;
};

}  // namespace ConnectionTest
