#pragma once

#include "protocol/types.h"
#include "tests/peer/FrameBuilder.h"
#include "tests/support/rfx7_tile_builder.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QVector>

namespace Peer {

class PeerSession;
struct ReceivedFrame;

// The demo session: a synthetic desktop that moves (a clock, a shape going
// round, some text) and shows what the user does (a mark where they click,
// the scancodes of the keys they type). Each tick sends, as one frame, the
// 64x64 tiles that changed since the last frame, as Rfx7 tiles when the
// client was granted them (else PNG, WebP or JPEG); a new frame waits for
// the client's acknowledgement of the one before. It starts at 1280x800 and
// takes the size the client asks for (its geometry setting), within
// MinimumSize and MaximumSize: the next frame resizes the surface and sends
// all of it.
class DemoDesktop : public QObject {
    Q_OBJECT
public:
    static constexpr int Width = 1280;
    static constexpr int Height = 800;
    static constexpr QSize MinimumSize{64, 64};
    static constexpr QSize MaximumSize{3840, 2160};
    static constexpr int TileSize = 64;
    // A client that has not acknowledged a frame by then is sent away.
    static constexpr int AckTimeoutMs = 10000;

    DemoDesktop(PeerSession& session, int framesPerSecond, QObject* parent = nullptr);

    // The picture of the desktop `elapsedMs` after it started, its clock at
    // `time`, at its current size.
    QImage render(qint64 elapsedMs, const QTime& time) const;
    QSize size() const { return wantedSize; }
    // Tile rectangles where two pictures of the desktop differ.
    static QVector<QRect> changedTiles(const QImage& before, const QImage& after);

    int framesSent() const { return frameCount; }

private:
    void tick();
    void sendFrame(const QImage& picture, const QVector<QRect>& tiles, bool resized);
    Frame codeTiles(const QImage& picture, const QVector<QRect>& tiles) const;
    void handleFrame(const ReceivedFrame& frame);
    void handleSettings(const QJsonObject& summary);

    PeerSession& session;
    QTimer timer;
    QTimer ackDeadline;
    QElapsedTimer clock;
    QImage shown;
    QSize wantedSize{Width, Height};
    Protocol::Byte codec = 0;
    TestSupport::Rfx7TileBuilder rfx7;
    std::uint16_t frameId = 0;
    int frameCount = 0;
    bool awaitingAck = false;
    QVector<QPoint> clicks;
    QStringList keys;
};

}  // namespace Peer
