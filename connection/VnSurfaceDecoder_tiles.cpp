// Tile decoding on the decode pool: Rfx7 tiles cell by cell, image tiles
// in message order, and the runners that take the tasks.

#include "connection/VnSurfaceDecoder.h"

#include "connection/LogCategories.h"
#include "connection/VnDecodedTile.h"
#include "connection/VnImageDecoderRunnable.h"
#include "connection/VnOrderedComposition.h"
#include "connection/VnPicturePool.h"
#include "connection/VnRegion.h"
#include "connection/VnRfx7DecoderRunnable.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>

namespace {

// Tiles off the grid are decoded this many a runner at a time (a
// 64x64 picture each, 16 KB) before they are drawn.
constexpr std::size_t TilesPerThread = 64;

// The rectangles' union within `bounds`, each clipped before the union.
QRegion regionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds)
{
    return clippedUnionOf(rectsOf(rects), bounds);
}

// The work of one decode runner: the tasks before `end` that no other runner
// has taken yet, one after another in their order, `next` being the first
// of them.
template <class Tasks>
auto takeTasks(Tasks& tasks, std::atomic<std::size_t>& next, std::size_t end)
{
    return [&tasks, &next, end](const std::function<void()>& between) {
        for (std::size_t i = next++; i < end; i = next++) {
            tasks[i].run();
            if (between)
                between();
        }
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

VnSurfaceDecoder::VnSurfaceDecoder(Host& host)
    : host(host), decodePool(std::make_unique<QThreadPool>()), pictures(VnPicturePool::create())
{
    // The decoding thread decodes beside the pool: one core is left to it.
    decodePool->setMaxThreadCount(std::max(1, std::min(DefaultDecodeThreads, QThread::idealThreadCount() - 1)));
}

VnSurfaceDecoder::~VnSurfaceDecoder()
{
    // A runner's last touch is the host's: none may still run once the
    // decoder is gone.
    decodePool->waitForDone();
}

void VnSurfaceDecoder::setDecodeThreadCount(int count)
{
    decodePool->setMaxThreadCount(count);
}

// ---------------------------------------------------------------------------
// Surface bits

void VnSurfaceDecoder::gotRfx7SurfaceBits(const QSet<Protocol::Byte>& negotiated, Protocol::Word surface,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantY,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                                          Protocol::Rfx7UpdateMessage::Quantisation quantCr,
                                          std::vector<Protocol::Rect> rects, std::list<Protocol::Tile> tiles,
                                          bool progressive)
{
    codecs = negotiated;
    if (progressive && !codecs.contains(Protocol::Rfx7ProgressiveCodec))
        return;
    if (!codecs.contains(Protocol::Rfx7Codec))
        return host.failDecoding(QStringLiteral("invalid codec %1").arg(int(Protocol::Rfx7Codec)).toStdString(),
                                 CodecError);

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
        host.applyNow();
}

Rfx7Decoder::tilecache_t* VnSurfaceDecoder::cacheEntry(Protocol::Word surface, unsigned int key, bool progressive)
{
    if (!codecs.contains(Protocol::Rfx7ProgressiveCodec))
        return nullptr;
    Rfx7Decoder::tilecache_t* entry = &tileCaches[surface].tiles[key];
    if (progressive && !entry->valid)
        qCDebug(connectionLog) << "invalid tile cache";
    if (!progressive)
        entry->valid = false;
    return entry;
}

void VnSurfaceDecoder::decodeByCell(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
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
    // Each runner takes task after task, in their order.
    std::atomic<std::size_t> next{0};
    runOnDecodePool(tasks.size(), TilesPerRunner, takeTasks(tasks, next, tasks.size()), Decoders::PoolAndThisThread);
}

void VnSurfaceDecoder::decodeInOrder(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                                     const VnUpdatePicture* picture, const std::vector<VnDecodedTile*>& shown)
{
    // Each batch's tiles decode into images of their own, by cell; the
    // batch's order is kept apart for drawing.
    std::vector<VnDecodedTile*> byCell;
    composeInOrder(shown, picture, TilesPerThread * decodeRunners(shown.size(), TilesPerRunner),
                   [&](std::size_t first, std::size_t end) {
                       byCell.assign(shown.begin() + std::ptrdiff_t(first), shown.begin() + std::ptrdiff_t(end));
                       decodeByCell(surface, quants, progressive, nullptr, byCell.data(), byCell.size());
                   });
}

void VnSurfaceDecoder::gotImageCodecSurfaceBits(const QByteArray& format, Protocol::Byte codec, Protocol::Word surface,
                                                std::vector<Protocol::Rect> rects, std::list<Protocol::Tile> tiles)
{
    if (format.isEmpty())
        return host.failDecoding(QStringLiteral("invalid codec %1").arg(int(codec)).toStdString(), CodecError);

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
    composeInOrder(shown, picture.isNull() ? nullptr : &picture, 2 * decodeRunners(shown.size(), 1),
                   [&](std::size_t first, std::size_t end) {
                       std::atomic<std::size_t> next{first};
                       // A picture may take long to decode, while input waits.
                       runOnDecodePool(end - first, 1, takeTasks(tasks, next, end), Decoders::PoolOnly);
                   });
    queueUpdate(surface, region, picture.take(), false);
    if (drawImmediately)
        host.applyNow();
}

std::size_t VnSurfaceDecoder::decodeRunners(std::size_t tasks, std::size_t tasksPerRunner) const
{
    // The pool always runs at least one thread, whatever its limit says; a
    // runner wakes for a few tasks at least, as waking costs more than one.
    const auto threads = std::size_t(std::max(1, decodePool->maxThreadCount()));
    return std::min(threads, (tasks + tasksPerRunner - 1) / tasksPerRunner);
}

void VnSurfaceDecoder::runOnDecodePool(std::size_t tasks, std::size_t tasksPerRunner, const RunnerWork& work,
                                       Decoders decoders)
{
    // A few runners take the tasks: the pool is handed a few runners instead
    // of hundreds of tasks. This thread, when it decodes too, is one more
    // beside the pool's: the pool's runners are counted for the tasks past
    // one runner's share, so a few tasks wake no thread at all.
    if (tasks == 0)
        return;
    const bool joinIn = decoders == Decoders::PoolAndThisThread;
    const std::size_t pooledTasks = joinIn ? tasks - std::min(tasks, tasksPerRunner) : tasks;
    const int runners = int(decodeRunners(pooledTasks, tasksPerRunner));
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
        work({});
        // The last thing a runner does: the message's locals may be gone
        // as soon as the connection thread wakes.
        host.finishRunner(done);
    };
    if (runners > 0)
        decodePool->start(QRunnable::create(runner), 0);
    if (joinIn)
        work([this] { host.serveWaiting(); });
    // Messages and their commands keep their order: nothing goes on until
    // every tile of this one is done. Waiting for these runners rather than
    // for the pool to fall idle keeps the pool's threads alive between
    // messages (QThreadPool::waitForDone ends them all).
    host.waitForRunners(done);
}
