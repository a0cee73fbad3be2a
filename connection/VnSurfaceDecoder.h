#pragma once

// The decoder of a connection's surfaces: it turns the surface messages into
// surface commands, decodes their tiles on a pool of its own, holds the
// frame's queue under its bounds, and applies the queue to the store.
//
// Threads and locks:
// - The decoding thread (the connection thread) calls the got... operations
//   and applyCommands, one at a time; the surface sizes, the tile caches, the
//   queue with its bounds and the runs of resizes are its own and guarded by
//   nothing else. A got... operation returns once every one of its tiles is
//   decoded: the pool's runners touch only the tiles, the picture and the
//   cache entries of the message in hand, and Host::finishRunner is the last
//   thing each does. The decoding thread decodes Rfx7 tiles beside them, and
//   calls Host::serveWaiting between its tiles.
// - The store, the applied list and the opacity record are guarded by the
//   store's lock, which belongs to the owner of the store (the session
//   controller's mutex). applyCommands runs with that lock held by its
//   caller; the variant that is given the lock yields it between slices of
//   about ApplySlicePixels of work, so a reader waits for one slice, never
//   for a whole frame.
// - While decoding runs, the GUI may call surfaceIsOpaque, under the store's
//   lock; and from any thread setDrawImmediately, drawsImmediately,
//   setDecodeThreadCount and stopApplying, which take no lock.
// - Host operations are called on the decoding thread, but finishRunner,
//   which a pool thread calls.

#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "connection/VnCoveredUpdates.h"
#include "connection/VnSurfaceOpacity.h"
#include "connection/VnWriteQueue.h"
#include "protocol/ids.h"
#include "protocol/surface_bits_message.h"
#include "protocol/types.h"
#include "surface/command_base.h"
#include "surface/update_cells.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QSize>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;
class VnPicturePool;
class VnRegionCells;
class VnUpdatePicture;
class VnYieldingMutex;
struct VnDecodedTile;

namespace Surface {
class PixelDataStore;
}

class VnSurfaceDecoder {
public:
    // What the decoder asks of its connection.
    class Host {
    public:
        virtual ~Host() = default;
        // The message cannot be decoded: the session ends with this error.
        virtual void failDecoding(const std::string& text, Protocol::Byte level) = 0;
        // With draw immediately: an update or a copy was queued, to be
        // applied now.
        virtual void applyNow() = 0;
        // Waits until every one of `runners` has finished, doing meanwhile
        // what the decoding thread must not leave waiting.
        virtual void waitForRunners(VnWriteQueue::Runners& runners) = 0;
        // Between the tasks the decoding thread decodes itself: does what it
        // must not leave waiting, and returns at once when nothing waits.
        virtual void serveWaiting() = 0;
        // A pool thread: one of `runners` has finished, its last act.
        virtual void finishRunner(VnWriteQueue::Runners& runners) = 0;
    };

    // At most this many pool threads decode by default (and the decoding
    // thread beside them), fewer on a machine with fewer cores. As many
    // runners as there are tiles for (below) cost a frame about the same CPU
    // as fewer, and a full 4K frame is decoded sooner the more there are.
    static constexpr int DefaultDecodeThreads = 16;
    // Cores the pool leaves to others by default: the decoding thread's own,
    // the GUI thread's and the display server's. A frame of every tile wakes
    // every runner at once; with a core for each but the decoding thread's,
    // a key's way through the X server and the GUI thread waited for a core
    // while they ran (its median about 3 ms at 4K against 1.3 ms with three
    // cores left), and neither the frames a second nor a frame's latency
    // gained from the two runners more.
    static constexpr int CoresLeftBesidePool = 3;
    // A runner is woken for at least this many tiles (about a millisecond of
    // decoding): waking a sleeping pool thread, which then decodes its first
    // tiles on cold caches, costs about as much CPU as a few dozen tiles, so
    // a frame of fewer is decoded by the decoding thread alone.
    static constexpr std::size_t TilesPerRunner = 64;
    // A frame of TilesPerRunner tiles or more is shared by at least this
    // many decoders (the decoding thread one of them): alone, the decoding
    // thread would hold its frame for the whole millisecond; shared, a
    // frame of a few runners' worth takes a quarter of it for about the CPU
    // of the wake-ups.
    static constexpr std::size_t FewestSharingDecoders = 4;
    // The Rfx7 tiles of one message held for decoding at once: more than the
    // largest surface has cells (2^27 pixels are 32768 of them), so that a
    // server's message is decoded in one go. A message of more tiles can
    // only name places again; it is decoded in turns of this many, in its
    // order, which draws and caches every tile as one go would.
    static constexpr std::size_t MostRfx7TilesAtOnce = std::size_t(1) << 16;
    // The surfaces a server may have at once: the desktop, one for each
    // rootless window (shown or waiting for room), their menus and tooltips,
    // and room for those the server keeps aside. What they hold is bounded
    // by their pixels; this bounds what the records of many tiny ones take.
    // Further ones are not created until one goes.
    static constexpr int MostSurfaces = 4096;
    // The level of the session's end when a message cannot be decoded.
    static constexpr Protocol::Byte CodecError = 4;
    // Applying a frame yields the store's lock after about this many pixels
    // of work (16 MiB of memory), between commands.
    static constexpr qint64 ApplySlicePixels = qint64(1) << 22;

    explicit VnSurfaceDecoder(Host& host);
    ~VnSurfaceDecoder();
    VnSurfaceDecoder(const VnSurfaceDecoder&) = delete;
    VnSurfaceDecoder& operator=(const VnSurfaceDecoder&) = delete;

    // ----- the messages (decoding thread)

    void gotSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height);
    void gotSurfaceDestroy(Protocol::Word surface);
    void gotSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height);
    void gotSurfaceCopy(Protocol::Word source, std::vector<Protocol::Rect> rects, Protocol::Word target,
                        Protocol::Point point);
    // Decodes every tile on the decode pool, waits for all of them, and
    // queues one update of the composed picture. `negotiated` are the codecs
    // the server granted. The tiles are decoded where the list holds them;
    // only those that can change the surface are looked at further.
    void gotRfx7SurfaceBits(const QSet<Protocol::Byte>& negotiated, Protocol::Word surface,
                            Protocol::Rfx7UpdateMessage::Quantisation quantY,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCb,
                            Protocol::Rfx7UpdateMessage::Quantisation quantCr, std::vector<Protocol::Rect> rects,
                            const Protocol::PackedList<Protocol::Tile>& tiles, bool progressive);
    // The tiles of an image codec, read as `format` (Qt's name of the image
    // format); an empty format, for a codec not granted, ends the session.
    void gotImageCodecSurfaceBits(const QByteArray& format, Protocol::Byte codec, Protocol::Word surface,
                                  std::vector<Protocol::Rect> rects, const Protocol::PackedList<Protocol::Tile>& tiles);

    // ----- the queue

    // Decoding thread, under the lock that guards the store and the applied
    // list. Applies the queued commands oldest first and empties the queue;
    // false when it was empty.
    bool applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied);
    // The same, holding `storeLock`, which it yields between slices.
    bool applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied, VnYieldingMutex& storeLock);
    // Any thread. The session is over: from the next command on, nothing
    // queued is applied any more, also in the middle of a frame.
    void stopApplying();
    // Whether the surface holds opaque pixels only, as far as the applied
    // commands tell (false when unsure). Under the store's lock.
    bool surfaceIsOpaque(int surface) const;

    // ----- other work on the decode pool

    // What one runner does: it takes task after task until none is left,
    // and runs `between`, when it is given one, after each task it took.
    using RunnerWork = std::function<void(const std::function<void()>& between)>;
    // Decoding thread: runs `work` on this thread and on as many pool
    // runners as tiles would have for `tasks` tasks of about a tile's cost,
    // `tasksPerRunner` a runner (runnersBesideThisThread), this thread
    // serving what waits between its tasks; returns once every runner is
    // done.
    void runBesideThisThread(std::size_t tasks, std::size_t tasksPerRunner, const RunnerWork& work);

    // Any thread. When set, every update and copy is handed on for applying
    // as soon as it is queued.
    void setDrawImmediately(bool on) { drawImmediately = on; }
    bool drawsImmediately() const { return drawImmediately; }
    // Any thread. How many pool threads decode tiles; DefaultDecodeThreads,
    // or CoresLeftBesidePool less than the ideal thread count when lower (at
    // least one), unless set.
    void setDecodeThreadCount(int count);
    // Decoding thread, before any message. How many Rfx7 tiles are held for
    // decoding at once (MostRfx7TilesAtOnce unless set, at least one): a
    // test takes turns with a few thousand tiles where a sanitizer makes the
    // real bound's 65,536 too slow.
    void setRfx7TilesAtOnce(std::size_t tiles) { rfx7TilesAtOnce = std::max<std::size_t>(tiles, 1); }
    // Any thread. The decode tasks (a cell's tiles, a picture) finished so
    // far: it grows in the middle of a message of many tiles.
    std::uint64_t tasksDone() const { return doneTasks.load(std::memory_order_relaxed); }

private:
    // Resizes of one surface with nothing else of it between them, queued
    // as at most two commands.
    struct ResizeRun {
        QSize start;  // the size before the first of them
        QSize least;  // the smallest of their sizes, side by side
        Surface::CommandList::iterator first;
        std::optional<Surface::CommandList::iterator> last;
        qint64 work = 0;  // what the frame's work counts for them
    };

    // The part of a surface that can receive pixels; empty for a surface
    // that was never created.
    QRect surfaceRect(Protocol::Word surface) const;
    // Whether the surface may take this size beside the others; if not, the
    // session ends with a codec error.
    bool acceptSurfaceSize(Protocol::Word surface, QSize size);
    // Whether the surface is known or one more fits beside the others; if
    // not, it is not created.
    bool acceptSurfaceCount(Protocol::Word surface);
    // Keep surfacePixels, the total of surfaceSizes, up to date.
    void setSurfaceSize(Protocol::Word surface, QSize size);
    void removeSurfaceSize(Protocol::Word surface);
    // Counts what a create, resize or copy draws into the frame's work, the
    // surfaces having `surfacesAfter` pixels in all once it is done; past
    // the frame's bound it says false, and the command is dropped.
    bool addFrameWork(qint64 pixels, qint64 surfacesAfter);
    // Takes the resize into the surface's run; false, with nothing changed,
    // when it is not drawn.
    bool joinResizeRun(Protocol::Word surface, ResizeRun& run, QSize size);
    // Drops the cache entries of tiles outside the new size.
    void trimTileCache(Protocol::Word surface, QSize size);

    // The exact union of an update's rectangles on its surface; nothing,
    // with a warning, when it is refused (VnRegion).
    std::optional<QRegion> updateRegion(Protocol::Word surface, const std::vector<Protocol::Rect>& rects) const;
    // The picture that the drawn tiles of an Rfx7 update go into, in the
    // layout that costs what they cover; null for an empty region.
    // `underTiles`: the region's cells that the drawn tiles reach into;
    // `drawnCells`: the cells of their top-left corners.
    std::unique_ptr<VnUpdatePicture> rfx7Picture(const QRegion& region, const VnRegionCells& reached,
                                                 std::vector<Surface::GridCell> underTiles,
                                                 const std::vector<Surface::GridCell>& drawnCells, bool onGrid);
    // The largest picture of an image tile at `position` that is decoded for
    // a surface of `surfaceSize`.
    static QSize pictureLimit(QSize surfaceSize, QPoint position);
    // The pixels of pictures that are decoded at once, about.
    qint64 decodeBudget() const;
    using TileCache = decltype(Codecs::TileCacheSurface<Rfx7Decoder::tilecache_t>::tiles);
    // The cache entry of a tile's place in `cache`, found or made. Places are
    // asked for in their order: `next` starts at the cache's first entry and
    // is left after the one returned.
    static Rfx7Decoder::tilecache_t* cacheEntry(TileCache& cache, TileCache::iterator& next, unsigned int key);
    // The entries of the places `keys` (tile keys in ascending order) of a
    // surface's cache, found or made, in that order; valid until the next
    // call.
    const std::vector<Rfx7Decoder::tilecache_t*>& cacheEntries(Protocol::Word surface,
                                                               const std::vector<unsigned int>& keys, bool progressive);
    // Whatever drops entries of a surface's cache calls this first.
    void forgetCachePlaces(Protocol::Word surface);
    // The surface's whole cache, and its places with it.
    void dropTileCache(Protocol::Word surface);
    void decodeInOrder(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                       const VnUpdatePicture* picture, const std::vector<VnDecodedTile*>& tiles);
    // Decodes the tiles on the pool, those of one cell in one task; into
    // the picture, or into each tile's image when there is none.
    void decodeByCell(Protocol::Word surface, const Rfx7Decoder::Quants& quants, bool progressive,
                      const VnUpdatePicture* picture, VnDecodedTile** tiles, std::size_t count);
    // How many runners share `tasks` tasks, each taking `tasksPerRunner` at
    // least.
    std::size_t decodeRunners(std::size_t tasks, std::size_t tasksPerRunner) const;
    // How many pool runners take `tasks` tasks beside the decoding thread:
    // none for fewer than `tasksPerRunner`; from there on, a runner for each
    // `tasksPerRunner` past the decoding thread's own, and never fewer than
    // make FewestSharingDecoders in all.
    std::size_t runnersBesideThisThread(std::size_t tasks, std::size_t tasksPerRunner) const;
    // Who takes the tasks: pool threads only; or this thread as well, which
    // would otherwise only wait for them, and serves what waits (input to
    // write) between its tasks. Only for tasks as short as a tile's.
    enum class Decoders { PoolOnly, PoolAndThisThread };
    // Runs `work` on as many runners as there are for `tasks` tasks, and
    // waits until every one has returned.
    void runOnDecodePool(std::size_t tasks, std::size_t tasksPerRunner, const RunnerWork& work, Decoders decoders);

    // Queues the update of `region` with the pixels its tiles were drawn
    // into.
    void queueUpdate(Protocol::Word surface, const QRegion& region, VnUpdatePicture& picture);
    // Queues a command that holds `bytes` of pictures and regions; past the
    // frame's bound it ends the session instead and says false.
    bool queueCommand(std::shared_ptr<Surface::CommandBase> command, std::size_t bytes = 0);
    // Queues a command that reads or changes these surfaces other than by
    // an update: no update before it is dropped.
    bool queueBarrier(std::shared_ptr<Surface::CommandBase> command, std::initializer_list<Protocol::Word> surfaces,
                      std::size_t bytes = 0);
    // Drops the queued updates of `surface` that `region` covers wholly.
    void dropCoveredUpdates(Protocol::Word surface, const QRegion& region);
    // The most one frame's queued commands may hold.
    std::size_t frameBound() const;
    bool applyCommands(Surface::PixelDataStore& store, Surface::CommandList& applied, VnYieldingMutex* storeLock);

    Host& host;
    const std::unique_ptr<QThreadPool> decodePool;
    // The memory of update pictures, kept between frames; the store keeps
    // the pool alive while it holds pictures from it.
    const std::shared_ptr<VnPicturePool> pictures;
    // The codecs granted, as the message in hand was handed over.
    QSet<Protocol::Byte> codecs;
    std::atomic<bool> drawImmediately{false};
    std::size_t rfx7TilesAtOnce = MostRfx7TilesAtOnce;
    std::atomic<bool> applyingStopped{false};
    std::atomic<std::uint64_t> doneTasks{0};

    Surface::CommandList commandQueue;
    // About what the queued commands hold, pictures and regions.
    std::size_t queuedBytes = 0;
    // What the frame's creates, resizes and copies draw, in pixels.
    qint64 frameWork = 0;
    bool frameWorkWarned = false;
    std::map<Protocol::Word, ResizeRun> resizeRuns;
    VnSurfaceOpacity opacity;
    VnCoveredUpdates coveredUpdates;
    std::map<Protocol::Word, Codecs::TileCacheSurface<Rfx7Decoder::tilecache_t>> tileCaches;
    // Per surface, the places of its last Rfx7 update and their entries in
    // tileCaches (see cacheEntries).
    struct FoundEntries {
        std::vector<unsigned int> keys;
        std::vector<Rfx7Decoder::tilecache_t*> entries;
    };
    std::map<Protocol::Word, FoundEntries> foundEntries;
    // The sizes the server gave its surfaces: what is outside them is never
    // decoded, cached or composed.
    QMap<Protocol::Word, QSize> surfaceSizes;
    // The pixels of all of them.
    qint64 surfacePixels = 0;
    bool surfaceCountWarned = false;
};
