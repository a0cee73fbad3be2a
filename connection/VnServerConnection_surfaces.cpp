// Surface messages turned into surface commands, tile decoding on the decode
// pool, the frame end with its acknowledgement, and the pointer messages.

#include "connection/VnServerConnection.h"

#include "connection/LogCategories.h"
#include "connection/VnDecodedTile.h"
#include "connection/VnImageDecoderRunnable.h"
#include "connection/VnOrderedComposition.h"
#include "connection/VnPicturePool.h"
#include "connection/VnRegion.h"
#include "connection/VnRfx7DecoderRunnable.h"

#include "protocol/surface_frame_ack_message.h"
#include "surface/copy_command.h"
#include "surface/create_command.h"
#include "surface/destroy_command.h"
#include "surface/resize_command.h"
#include "surface/surface_limits.h"
#include "surface/update_command.h"

#include <QDebug>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <utility>

namespace {

constexpr Protocol::Byte CodecErrorLevel = 4;
// What one frame's queued commands may hold: the pictures of this many times
// the pixels of all surfaces, and never less than the smallest bound, which
// leaves room for copies and updates before the first surface is known; and
// besides the pictures, their regions and the commands themselves. An update
// that a later one covers is not kept (VnCoveredUpdates), so a frame that
// updates the same area again and again, as progressive passes and busy
// desktops do, holds it once; only updates that a command between them reads
// (a copy) must all be kept.
constexpr std::size_t FrameBoundSurfaces = 4;
constexpr std::size_t SmallestFrameBound = std::size_t(16) << 20;
constexpr std::size_t FrameBoundBesidesPictures = std::size_t(1) << 20;
// What a queued command holds besides its picture and region, about.
constexpr std::size_t CommandBytes = 128;
// Tiles off the grid are decoded this many a pool thread at a time (a
// 64x64 picture each, 16 KB) before they are drawn.
constexpr std::size_t TilesPerThread = 64;
// The decode runners of a message: at most this many, and a runner only for
// every so many tasks, so that a small update is not shared out at all.
constexpr std::size_t MostRunners = 4;
constexpr std::size_t TasksPerRunner = 32;
// A pointer picture announcing more than this is taken as one that does not
// load: pointers are small, and nothing from the wire is allocated unchecked.
constexpr QSize LargestPointer(1024, 1024);

QRect rectOf(const Protocol::Rect& rect)
{
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

QRegion regionOf(const std::vector<Protocol::Rect>& rects)
{
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const Protocol::Rect& rect : rects)
        qrects.push_back(rectOf(rect));
    return unionOf(qrects);
}

// The rectangles' union within `bounds`, each clipped before the union: the
// union of rectangles far outside a surface can take far more memory than
// anything inside it.
QRegion regionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds)
{
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const Protocol::Rect& rect : rects) {
        const QRect inside = rectOf(rect) & bounds;
        if (!inside.isEmpty())
            qrects.push_back(inside);
    }
    return unionOf(qrects);
}

// The work of one decode runner: the tasks before `end` that no other runner
// has taken yet, one after another in their order, `next` being the first
// of them.
template <class Tasks>
auto takeTasks(Tasks& tasks, std::atomic<std::size_t>& next, std::size_t end)
{
    return [&tasks, &next, end] {
        for (std::size_t i = next++; i < end; i = next++)
            tasks[i].run();
    };
}

std::vector<VnDecodedTile> takeTiles(std::list<Protocol::Tile>& tiles)
{
    std::vector<VnDecodedTile> decoded;
    decoded.reserve(tiles.size());
    for (Protocol::Tile& tile : tiles)
        decoded.push_back({tile.position, std::move(tile.data), {}});
    return decoded;
}

}  // namespace

void VnServerConnection::setDecodeThreadCount(int count)
{
    decodePool->setMaxThreadCount(count);
}

QRect VnServerConnection::surfaceRect(Protocol::Word surface) const
{
    return QRect(QPoint(0, 0), surfaceSizes.value(surface));
}

bool VnServerConnection::acceptSurfaceSize(Protocol::Word surface, QSize size)
{
    qint64 others = 0;
    for (auto it = surfaceSizes.cbegin(); it != surfaceSizes.cend(); ++it) {
        if (it.key() != surface)
            others += Surface::pixelCount(it.value());
    }
    if (Surface::fitsSurfaceLimits(size, others))
        return true;
    const QString text =
        QStringLiteral("Surface %1 of %2x%3 pixels is past the client's limits (%4 pixels a side, %5 in all)")
            .arg(surface)
            .arg(size.width())
            .arg(size.height())
            .arg(Surface::MaxSurfaceSide)
            .arg(Surface::MaxSurfacePixels);
    qCWarning(connectionLog) << text;
    handleError(text.toStdString(), CodecErrorLevel);
    return false;
}

std::size_t VnServerConnection::frameBound() const
{
    std::size_t surfaces = 0;
    for (const QSize& size : surfaceSizes)
        surfaces += std::size_t(Surface::pixelCount(size)) * 4;
    return std::max(FrameBoundSurfaces * surfaces, SmallestFrameBound) + FrameBoundBesidesPictures;
}

bool VnServerConnection::queueCommand(std::shared_ptr<Surface::CommandBase> command, std::size_t bytes)
{
    // A frame holds what its commands hold until its end: a server that
    // never ends its frames must not take all the memory there is.
    const std::size_t held = queuedBytes + bytes + CommandBytes;
    if (held > frameBound()) {
        qCWarning(connectionLog) << "A frame's commands would hold" << held << "bytes, more than the bound of"
                                 << frameBound();
        handleError(QStringLiteral("frame too large: its commands would hold %1 bytes").arg(held).toStdString(),
                    CodecErrorLevel);
        return false;
    }
    queuedBytes = held;
    commandQueue.push_back(std::move(command));
    return true;
}

bool VnServerConnection::queueBarrier(std::shared_ptr<Surface::CommandBase> command,
                                      std::initializer_list<Protocol::Word> surfaces, std::size_t bytes)
{
    for (Protocol::Word surface : surfaces)
        coveredUpdates.barrier(int(surface));
    return queueCommand(std::move(command), bytes);
}

void VnServerConnection::dropCoveredUpdates(Protocol::Word surface, const QRegion& region)
{
    for (const VnCoveredUpdates::Queued& covered : coveredUpdates.takeCovered(int(surface), region)) {
        queuedBytes -= covered.bytes;
        opacity.forgetNote(covered.update);
        commandQueue.erase(covered.command);
    }
}

// ---------------------------------------------------------------------------
// Create, destroy, resize, copy

void VnServerConnection::gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    if (!acceptSurfaceSize(surface, QSize(width, height)))
        return;
    tileCaches.erase(surface);
    surfaceSizes.insert(surface, QSize(width, height));
    queueBarrier(std::make_shared<Surface::CreateCommand>(int(surface), QSize(width, height), QImage::Format_ARGB32),
                 {surface});
}

void VnServerConnection::gotSurfaceDestroy(Protocol::Word surface)
{
    tileCaches.erase(surface);
    surfaceSizes.remove(surface);
    queueBarrier(std::make_shared<Surface::DestroyCommand>(int(surface)), {surface});
}

void VnServerConnection::gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    if (!acceptSurfaceSize(surface, QSize(width, height)))
        return;
    const auto cache = tileCaches.find(surface);
    if (cache != tileCaches.end()) {
        // In 32 bits: a width near 65535 rounds up to 65536, not to 0.
        const quint32 columns = (quint32(width) + 63u) & ~63u;
        const quint32 rows = (quint32(height) + 63u) & ~63u;
        auto& tiles = cache->second.tiles;
        for (auto it = tiles.begin(); it != tiles.end();) {
            if ((it->first & 0xFFFFu) >= columns || (it->first >> 16) >= rows)
                it = tiles.erase(it);
            else
                ++it;
        }
    }
    if (surfaceSizes.contains(surface))
        surfaceSizes.insert(surface, QSize(width, height));
    queueBarrier(std::make_shared<Surface::ResizeCommand>(int(surface), QSize(width, height)), {surface});
}

void VnServerConnection::gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                                        Protocol::Point point)
{
    QRegion region = regionOf(rects);
    const std::size_t bytes = std::size_t(region.rectCount()) * sizeof(QRect);
    queueBarrier(
        std::make_shared<Surface::CopyCommand>(int(source), std::move(region), int(target), QPoint(point.x, point.y)),
        {source, target}, bytes);
    if (drawImmediately)
        emit gotFrameEnd();
}

// ---------------------------------------------------------------------------
// Surface bits

void VnServerConnection::gotRfx7SurfaceBits(Protocol::Word surface, Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                            Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                            std::vector<Protocol::Rect> rects, std::list<Protocol::Tile> tiles,
                                            bool progressive)
{
    if (progressive && !negotiatedCodecs.contains(Protocol::Rfx7ProgressiveCodec))
        return;
    if (!negotiatedCodecs.contains(Protocol::Rfx7Codec))
        return handleError(QStringLiteral("invalid codec %1").arg(int(Protocol::Rfx7Codec)).toStdString(),
                           CodecErrorLevel);

    const QRegion region = regionOf(rects, surfaceRect(surface));
    const QRect drawn = region.boundingRect();
    std::vector<VnDecodedTile> decoded = takeTiles(tiles);
    const Rfx7Decoder::Quants quants{quantY, quantCb, quantCr};

    // Nothing of a tile outside the drawn area would show: it is neither
    // decoded nor given a cache entry.
    std::vector<VnDecodedTile*> shown;
    std::vector<QRect> covered;
    bool onGrid = true;
    for (VnDecodedTile& tile : decoded) {
        const QRect place(tile.topLeft(), QSize(Codecs::TileSize, Codecs::TileSize));
        if (!place.intersects(drawn))
            continue;
        shown.push_back(&tile);
        covered.push_back(place);
        onGrid = onGrid && tile.position.x % Codecs::TileSize == 0 && tile.position.y % Codecs::TileSize == 0;
    }
    VnUpdatePicture picture(drawn, covered, *pictures);
    const VnUpdatePicture* into = picture.isNull() ? nullptr : &picture;
    // Tiles on the 64-pixel grid fill their own cells: the tasks draw into
    // the update's picture themselves, side by side. Anything else is drawn
    // in message order, as the tiles come out of the pool.
    if (onGrid && into) {
        decodeByCell(surface, quants, progressive, into, shown.data(), shown.size());
    } else {
        // Which of the tiles carried alpha is not followed here.
        picture.markTranslucent();
        decodeInOrder(surface, quants, progressive, into, shown);
    }
    const bool opaque = picture.isOpaque();
    queueUpdate(surface, region, picture.take(), opaque);
    if (drawImmediately)
        emit gotFrameEnd();
}

Rfx7Decoder::tilecache_t* VnServerConnection::cacheEntry(Protocol::Word surface, unsigned int key, bool progressive)
{
    if (!negotiatedCodecs.contains(Protocol::Rfx7ProgressiveCodec))
        return nullptr;
    Rfx7Decoder::tilecache_t* entry = &tileCaches[surface].tiles[key];
    if (progressive && !entry->valid)
        qCDebug(connectionLog) << "invalid tile cache";
    if (!progressive)
        entry->valid = false;
    return entry;
}

void VnServerConnection::decodeByCell(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                                      const VnUpdatePicture* picture, VnDecodedTile** tiles, std::size_t count)
{
    // Tiles of one cell share one task, and their entry when there is a
    // cache: no two decodes ever share an entry, and two tiles of a cell
    // drawn into the picture by tasks of their own would race for its
    // pixels. Sorted by cell, and within a cell kept in their order in the
    // message, so the last one wins.
    const auto cellOf = [](const VnDecodedTile* tile) {
        return Codecs::tileKey(std::uint16_t(tile->position.x), std::uint16_t(tile->position.y));
    };
    std::stable_sort(tiles, tiles + count,
                     [&](const VnDecodedTile* a, const VnDecodedTile* b) { return cellOf(a) < cellOf(b); });

    // Every entry is found or made before any decode starts, so no decode
    // runs while the cache map changes.
    std::deque<VnRfx7DecoderRunnable> tasks;
    for (std::size_t first = 0, end = 0; first < count; first = end) {
        const unsigned int key = cellOf(tiles[first]);
        for (end = first + 1; end < count && cellOf(tiles[end]) == key;)
            ++end;
        tasks.emplace_back(quants, cacheEntry(surface, key, progressive), progressive, picture, tiles + first,
                           end - first);
    }
    // One runner per pool thread takes task after task, in their order.
    std::atomic<std::size_t> next{0};
    runOnDecodePool(tasks.size(), takeTasks(tasks, next, tasks.size()));
}

void VnServerConnection::decodeInOrder(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                                       const VnUpdatePicture* picture, const std::vector<VnDecodedTile*>& shown)
{
    // Each batch's tiles decode into images of their own, by cell; the
    // batch's order is kept apart for drawing.
    std::vector<VnDecodedTile*> byCell;
    composeInOrder(shown, picture, TilesPerThread * decodeRunners(shown.size()),
                   [&](std::size_t first, std::size_t end) {
                       byCell.assign(shown.begin() + std::ptrdiff_t(first), shown.begin() + std::ptrdiff_t(end));
                       decodeByCell(surface, quants, progressive, nullptr, byCell.data(), byCell.size());
                   });
}

void VnServerConnection::gotImageCodecSurfaceBits(Protocol::Byte codec, Protocol::Word surface,
                                                  std::vector<Protocol::Rect> rects, std::list<Protocol::Tile> tiles)
{
    const QByteArray format = imageFormatNames.value(Protocol::Codecs(codec));
    if (format.isEmpty() || !negotiatedCodecs.contains(codec))
        return handleError(QStringLiteral("invalid codec %1").arg(int(codec)).toStdString(), CodecErrorLevel);

    const QRect surfaceArea = surfaceRect(surface);
    const QRegion region = regionOf(rects, surfaceArea);
    const QRect drawn = region.boundingRect();
    std::vector<VnDecodedTile> decoded = takeTiles(tiles);
    std::vector<VnDecodedTile*> shown;
    std::deque<VnImageDecoderRunnable> tasks;
    for (VnDecodedTile& tile : decoded) {
        // No picture larger than its surface is ever read, so a tile that
        // can reach the drawn area starts within a surface's size of it.
        const QRect reach(QPoint(tile.position.x, tile.position.y), surfaceArea.size());
        if (!reach.intersects(drawn))
            continue;
        shown.push_back(&tile);
        tasks.emplace_back(&tile, format, surfaceArea.size());
    }
    // What the tiles cover is known only once they are read: all of the
    // picture is cleared first. A tile's picture may be as large as the
    // surface, so a batch holds only two a thread.
    VnUpdatePicture picture(drawn, {}, *pictures);
    composeInOrder(shown, picture.isNull() ? nullptr : &picture, 2 * decodeRunners(shown.size()),
                   [&](std::size_t first, std::size_t end) {
                       std::atomic<std::size_t> next{first};
                       runOnDecodePool(end - first, takeTasks(tasks, next, end));
                   });
    queueUpdate(surface, region, picture.take(), false);
    if (drawImmediately)
        emit gotFrameEnd();
}

std::size_t VnServerConnection::decodeRunners(std::size_t tasks) const
{
    // The pool always runs at least one thread, whatever its limit says.
    const std::size_t threads = std::size_t(std::max(1, decodePool->maxThreadCount()));
    // Runners beyond a few cost more than they give: every one is woken, and
    // they share the memory bus and the caches with the picture they write.
    const std::size_t byWork = std::max<std::size_t>(1, tasks / TasksPerRunner);
    return std::min({threads, MostRunners, byWork, tasks});
}

void VnServerConnection::runOnDecodePool(std::size_t tasks, const std::function<void()>& work)
{
    // One runner per pool thread: the pool is handed a few runners instead of
    // hundreds of tasks.
    const int runners = int(decodeRunners(tasks));
    if (runners == 0)
        return;
    std::atomic<int> unstarted{runners - 1};
    // This wait's own runners: a wait never returns on another's.
    VnWriteQueue::Runners done(runners);
    std::function<void()> runner;
    runner = [this, &work, &unstarted, &runner, &done] {
        // Waking a pool thread costs the waker more than decoding a tile;
        // each runner wakes at most two more before it works, so the runners
        // start in a tree rather than one after another on this thread.
        for (int woken = 0; woken < 2 && unstarted.fetch_sub(1) > 0; ++woken)
            decodePool->start(QRunnable::create(runner), 0);
        work();
        // The last thing a runner does: the message's locals may be gone
        // as soon as the connection thread wakes.
        writes.finishRunner(done);
    };
    decodePool->start(QRunnable::create(runner), 0);
    // Messages and their commands keep their order: nothing goes on until
    // every tile of this one is done. Waiting for these runners rather than
    // for the pool to fall idle keeps the pool's threads alive between
    // messages (QThreadPool::waitForDone ends them all). Frames that other
    // threads queue meanwhile (input, channel traffic) are written as they
    // come; this thread's own frames (acknowledgements) are queued only
    // after their frame is applied, so no frame overtakes another. A write
    // that fails meanwhile ends the session only once this message is done.
    writes.waitForRunners(done, [this](const VnWriteQueue::Writes& frames) { writeFrames(frames); });
}

void VnServerConnection::queueUpdate(Protocol::Word surface, const QRegion& region, QImage picture, bool opaque)
{
    const QRect bounds = region.boundingRect();
    if (bounds.isEmpty())
        return;
    if (picture.isNull()) {
        qCWarning(connectionLog) << "Cannot allocate the picture of an update of" << bounds.size();
        return;
    }
    const std::size_t bytes = std::size_t(picture.sizeInBytes()) + std::size_t(region.rectCount()) * sizeof(QRect);
    auto update = std::make_shared<Surface::UpdateCommand>(int(surface), std::make_shared<QImage>(std::move(picture)),
                                                           region, -bounds.topLeft(), false);
    const Surface::UpdateCommand* queued = update.get();
    // Before the bound is checked: what this update replaces is not kept.
    dropCoveredUpdates(surface, region);
    const std::size_t before = queuedBytes;
    if (!queueCommand(std::move(update), bytes))
        return;
    coveredUpdates.add(int(surface), {std::prev(commandQueue.end()), queued, queuedBytes - before});
    if (opaque)
        opacity.noteOpaqueUpdate(queued);
}

bool VnServerConnection::surfaceIsOpaque(int surface) const
{
    return opacity.isOpaque(surface);
}

// ---------------------------------------------------------------------------
// Frames

void VnServerConnection::gotSurfaceFrameBegin(std::uint16_t) {}

void VnServerConnection::gotSurfaceFrameEnd(std::uint16_t frame)
{
    emit gotFrameEnd();
    if (state == Established)
        sendMessage(Protocol::SurfaceFrameAckMessage(0, frame));
    // The acknowledgement, behind whatever was queued before it, goes out
    // now and is flushed.
    writeQueuedFrames();
}

bool VnServerConnection::applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied)
{
    if (commandQueue.empty())
        return false;
    for (const auto& command : commandQueue) {
        if (command->apply(store, applied))
            opacity.applied(*command, store);
        else
            qCWarning(connectionLog) << "In VnServerConnection::applyCommands failed to apply command list";
    }
    opacity.forgetNotes();
    coveredUpdates.clear();
    commandQueue.clear();
    queuedBytes = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Pointer

void VnServerConnection::gotPointerCreate(Protocol::Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY,
                                          std::vector<char> image)
{
    emit createPointer(id, QPoint(hotspotX, hotspotY), readBoundedImage(image, "PNG", LargestPointer));
}

void VnServerConnection::gotPointerHide()
{
    emit hidePointer();
}

void VnServerConnection::gotPointerPositionUpdate(std::uint16_t x, std::uint16_t y)
{
    emit movePointer(QPoint(x, y));
}

void VnServerConnection::gotPointerSetCachedPointer(Protocol::Byte id)
{
    emit setPointer(id);
}

void VnServerConnection::gotPointerSetSystemPointer()
{
    emit setSystemPointer();
}
