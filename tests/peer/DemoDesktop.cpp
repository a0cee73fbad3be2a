/*
 * Draws a moving desktop and streams it to one client as changed tiles. A timer drives tick(),
 * which renders a picture, compares it with the last one sent and passes the differing tiles to
 * sendFrame(). That sends one bracketed frame and blocks further ones until handleFrame() sees its
 * acknowledgement. Input works the other way: handleFrame() only updates the clicks, keys and
 * wanted size, and the next picture shows them. The surface has to be created before the first
 * frame.
 */
#include "tests/peer/DemoDesktop.h"

#include "protocol/ids.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/Pictures.h"
#include "tests/peer/SurfaceFrames.h"

#include <QJsonArray>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Peer {

using namespace Protocol;

namespace {

constexpr Word DesktopSurface = 0;
constexpr int KeysShown = 16;
constexpr int ClicksKept = 200;

// The codecs the demo can send, best first.
Byte pickCodec(const std::vector<Byte>& granted)
{
    // The order of this list decides, not the order of the grants: a client granted JPEG and then
    // PNG gets PNG.
    for (Byte codec : {Rfx7Codec, PngCodec, WebPCodec, JpegCodec})
        if (std::find(granted.begin(), granted.end(), codec) != granted.end())
            return codec;
    // 0 stands for "no codec in common"; the constructor tests for it.
    return 0;
}

Rfx7Decoder::Quants toQuants(const Rfx7Quantisation& q)
{
    return {q.y, q.cb, q.cr};
}

}  // namespace

DemoDesktop::DemoDesktop(PeerSession& session, int framesPerSecond, QObject* parent)
    : QObject(parent), session(session), rfx7(toQuants(Rfx7Quantisation::usual()))
{
    codec = pickCodec(session.grantedCodecs());
    // Returning here leaves the timers stopped and the frame signal unconnected, so the object
    // stays idle.
    if (codec == 0) {
        session.disconnectClient(QStringLiteral("The demo needs Rfx7, PNG, WebP or JPEG tiles"), ProtocolErrorLevel);
        return;
    }
    connect(&session, &PeerSession::frameReceived, this, &DemoDesktop::handleFrame);
    connect(&session, &PeerSession::finished, &timer, &QTimer::stop);
    connect(&session, &PeerSession::finished, &ackDeadline, &QTimer::stop);
    connect(&timer, &QTimer::timeout, this, &DemoDesktop::tick);
    ackDeadline.setSingleShot(true);
    // The timer is stopped before the disconnect, so no tick follows a missed deadline.
    connect(&ackDeadline, &QTimer::timeout, this, [this] {
        timer.stop();
        this->session.disconnectClient(QStringLiteral("The client did not acknowledge frame %1").arg(frameId),
                                       ProtocolErrorLevel);
    });
    clock.start();
    // Created at the size wantedSize starts with, so the first picture fits without a resize.
    session.send(encodeSurfaceCreate(DesktopSurface, Width, Height),
                 {{QStringLiteral("message"), QStringLiteral("SurfaceCreate")},
                  {QStringLiteral("surface"), static_cast<qint64>(DesktopSurface)},
                  {QStringLiteral("width"), Width},
                  {QStringLiteral("height"), Height}});
    // Whole milliseconds: 30 frames per second give 33 ms. The lower bound of 1 keeps a rate of 0
    // from dividing by zero.
    timer.start(1000 / std::max(1, framesPerSecond));
    // The first picture is drawn at once, before the event loop can deliver a geometry setting.
    // While `shown` is null no resize is sent, so that picture must have the size the surface was
    // created with.
    tick();
}

// Depends only on the arguments, wantedSize, clicks and keys, and changes none of them; equal
// input gives an equal picture, which keeps the tile comparison meaningful.
QImage DemoDesktop::render(qint64 elapsedMs, const QTime& time) const
{
    const int width = wantedSize.width();
    const int height = wantedSize.height();
    QImage picture(wantedSize, QImage::Format_RGB32);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, height);
    background.setColorAt(0, QColor(0x1d, 0x2b, 0x44));
    background.setColorAt(1, QColor(0x0b, 0x10, 0x1c));
    p.fillRect(picture.rect(), background);

    p.setPen(QColor(0xe8, 0xec, 0xf2));
    QFont font = p.font();
    font.setPixelSize(28);
    p.setFont(font);
    p.drawText(QRect(40, 30, 900, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Varno demo session"));
    font.setPixelSize(18);
    p.setFont(font);
    p.drawText(QRect(40, 72, 1100, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Click anywhere to leave a mark; type to see the scancodes the client sends."));

    // Tenths of a second, so that the clock changes every frame.
    font.setPixelSize(96);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(40, 130, 700, 120), Qt::AlignLeft | Qt::AlignVCenter,
               time.toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(".%1").arg(time.msec() / 100));

    // A shape going round an ellipse once every six seconds, where it was on
    // the first desktop of 1280x800 and in proportion on any other.
    const double angle = 2 * M_PI * static_cast<double>(elapsedMs % 6000) / 6000.0;
    // At 1500 ms the angle is a quarter turn, so on 1280x800 the centre is at (880, 600); at 0 ms
    // it is at (1140, 420).
    const QPointF centre(width * (880 + 260 * std::cos(angle)) / Width,
                         height * (420 + 180 * std::sin(angle)) / Height);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0x9e, 0x38));
    p.drawRoundedRect(QRectF(centre.x() - 50, centre.y() - 50, 100, 100), 18, 18);

    p.setBrush(QColor(0x5c, 0xc8, 0x8a));
    for (const QPoint& click : clicks)
        p.drawEllipse(click, 9, 9);

    p.setPen(QColor(0xe8, 0xec, 0xf2));
    // At a height of 800 the shape reaches down to 650, in the tile row from 640 to 703, while
    // this text starts at 712, in the row from 704 to 767.
    font.setPixelSize(22);
    font.setBold(false);
    p.setFont(font);
    // Below the shape's path, so that a key changes tiles of its own.
    p.drawText(
        QRect(40, height - 88, width - 80, 40), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Keys: ") + (keys.isEmpty() ? QStringLiteral("(none yet)") : keys.join(QLatin1Char(' '))));
    p.end();
    return picture;
}

// Both pictures must have 32-bit pixels, as render() makes them, since the scan lines are read as
// QRgb.
QVector<QRect> DemoDesktop::changedTiles(const QImage& before, const QImage& after)
{
    QVector<QRect> tiles;
    for (int y = 0; y < after.height(); y += TileSize) {
        for (int x = 0; x < after.width(); x += TileSize) {
            // Tiles at the right and bottom edges are cut to the picture: 800 rows make twelve
            // full tile rows and one of 32.
            const QRect tile = QRect(x, y, TileSize, TileSize).intersected(after.rect());
            if (before.isNull() || before.size() != after.size()) {
                tiles.append(tile);
                continue;
            }
            const auto rowBytes = static_cast<std::size_t>(tile.width()) * sizeof(QRgb);
            for (int row = tile.top(); row <= tile.bottom(); ++row) {
                const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(row)) + tile.left();
                const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(row)) + tile.left();
                // One differing row is enough; the break leaves only the row loop, so each tile is
                // listed once.
                if (std::memcmp(a, b, rowBytes) != 0) {
                    tiles.append(tile);
                    break;
                }
            }
        }
    }
    return tiles;
}

// A tick that comes while an acknowledgement is due is dropped, not queued. `shown` stays the last
// picture sent, so the next frame covers everything that changed meanwhile.
void DemoDesktop::tick()
{
    if (awaitingAck || !session.isOpen())
        return;
    const QImage picture = render(clock.elapsed(), QTime::currentTime());
    // A new size changes every tile.
    const QVector<QRect> tiles = changedTiles(shown, picture);
    // Has to be worked out before `shown` is replaced below.
    const bool resized = !shown.isNull() && shown.size() != picture.size();
    shown = picture;
    if (!tiles.isEmpty())
        sendFrame(picture, tiles, resized);
}

void DemoDesktop::sendFrame(const QImage& picture, const QVector<QRect>& tiles, bool resized)
{
    // The first frame is number 1; after 65535 the 16-bit counter goes on at 0.
    ++frameId;
    session.send(encodeSurfaceFrameBegin(frameId), {{QStringLiteral("message"), QStringLiteral("SurfaceFrameBegin")},
                                                    {QStringLiteral("frame"), frameId}});
    // The resize goes inside the frame and ahead of the tiles, which are already laid out for the
    // new size.
    if (resized) {
        session.send(encodeSurfaceResize(DesktopSurface, static_cast<std::uint16_t>(picture.width()),
                                         static_cast<std::uint16_t>(picture.height())),
                     {{QStringLiteral("message"), QStringLiteral("SurfaceResize")},
                      {QStringLiteral("surface"), static_cast<qint64>(DesktopSurface)},
                      {QStringLiteral("width"), picture.width()},
                      {QStringLiteral("height"), picture.height()}});
    }
    session.send(codeTiles(picture, tiles), {{QStringLiteral("message"), QStringLiteral("SurfaceBits")},
                                             {QStringLiteral("codec"), codec},
                                             {QStringLiteral("tiles"), tiles.size()}});
    session.send(encodeSurfaceFrameEnd(frameId),
                 {{QStringLiteral("message"), QStringLiteral("SurfaceFrameEnd")}, {QStringLiteral("frame"), frameId}});
    awaitingAck = true;
    // Starting a running timer begins it anew, so each frame gets the full ten seconds.
    ackDeadline.start(AckTimeoutMs);
    ++frameCount;
}

Frame DemoDesktop::codeTiles(const QImage& picture, const QVector<QRect>& tiles) const
{
    std::vector<Rect> rects;
    std::list<Tile> coded;
    for (const QRect& tile : tiles) {
        const Point corner{static_cast<std::int16_t>(tile.x()), static_cast<std::int16_t>(tile.y())};
        Blob data;
        if (codec == Rfx7Codec) {
            // Always 64x64: what lies outside the desktop is cut by the rectangle.
            data = rfx7.build(picture.copy(QRect(tile.topLeft(), QSize(TileSize, TileSize)))).data;
        } else {
            QByteArray bytes;
            QString error;
            if (!encodePicture(picture.copy(tile), codec, 90, bytes, &error))
                continue;
            data.assign(bytes.begin(), bytes.end());
        }
        // Added together with its tile, so both lists keep the same length and order. For Rfx7 the
        // rectangle may be smaller than the data: 64x32 in the bottom row of 1280x800.
        rects.push_back(Rect{corner.x, corner.y, static_cast<std::uint16_t>(tile.width()),
                             static_cast<std::uint16_t>(tile.height())});
        coded.push_back(Tile{corner, std::move(data)});
    }
    // Must name the same quantisation the constructor gave `rfx7`, or the client would scale the
    // coefficients by other values than they were coded with.
    if (codec == Rfx7Codec)
        return encodeRfx7SurfaceBits(DesktopSurface, false, Rfx7Quantisation::usual(), rects, coded);
    return encodeImageSurfaceBits(DesktopSurface, codec, rects, coded);
}

void DemoDesktop::handleFrame(const ReceivedFrame& frame)
{
    // Message ids are told apart per channel; the cases below hold for channel 0 alone.
    if (frame.channel != 0)
        return;
    const QJsonObject& s = frame.summary;
    switch (frame.id) {
        case ControlId::SurfaceFrameAck:
            // An acknowledgement of any other frame leaves the wait in place.
            if (s.value(QStringLiteral("frame")).toInt() == frameId)
                awaitingAck = false;
            return;
        case ControlId::MouseButtonDown:
            // A press carries the buttons held after it; a release carries none.
            if (s.value(QStringLiteral("buttons")).toInt() != 0) {
                clicks.append(QPoint(s.value(QStringLiteral("x")).toInt(), s.value(QStringLiteral("y")).toInt()));
                if (clicks.size() > ClicksKept)
                    clicks.removeFirst();
            }
            return;
        case ControlId::Settings:
            handleSettings(s);
            return;
        case ControlId::KeyDown:
            // Scancode 30 becomes "0x1E" and 5 becomes "0x05"; the padding and upper case apply to
            // the digits, not to the prefix.
            keys.append(QStringLiteral("0x") + QString::number(s.value(QStringLiteral("scancode")).toInt(), 16)
                                                   .rightJustified(2, QLatin1Char('0'))
                                                   .toUpper());
            if (keys.size() > KeysShown)
                keys.removeFirst();
            return;
        default:
            return;
    }
}

// A geometry setting is its id, then width and height (16 bits each,
// little-endian), and maybe the physical size after them.
void DemoDesktop::handleSettings(const QJsonObject& summary)
{
    for (const QJsonValue& hex : summary.value(QStringLiteral("settings")).toArray()) {
        const QByteArray blob = QByteArray::fromHex(hex.toString().toLatin1());
        // Five bytes are the id and two words; shorter blobs and other settings are passed over,
        // and longer ones are read only that far.
        if (blob.size() < 5 || static_cast<Byte>(blob[0]) != GeometrySettingId)
            continue;
        // The casts to uchar keep bytes from 0x80 up from turning negative. The bytes 00 05 give
        // 0x0500, or 1280.
        const auto word = [&blob](int at) {
            return static_cast<int>(static_cast<uchar>(blob[at]) | static_cast<uchar>(blob[at + 1]) << 8);
        };
        // Only the wish is stored; the next tick that may send draws at this size. A request for
        // 0x0 becomes 64x64, and the last of several geometry settings wins.
        wantedSize = QSize(word(1), word(3)).expandedTo(MinimumSize).boundedTo(MaximumSize);
    }
}

}  // namespace Peer
