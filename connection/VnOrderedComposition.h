#pragma once

#include "connection/VnDecodedTile.h"

#include <QImage>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// Tiles that may overlap, decoded on the pool's threads and drawn into the
// update's picture in message order as soon as every tile before them is
// drawn: a later tile's pixels win, as with one painter drawing them one
// after another. No more than `window` tiles wait decoded at any time, so a
// message of any number of tiles holds its picture and a few tiles per
// thread, never a picture per tile.
//
// Each runner of the pool calls work(); it returns when no tile is left to
// take. A tile's image is handed back to the composition once drawn and
// given to a later tile to decode into: a decoder that can write into an
// image it is given does not allocate one per tile.
class VnOrderedComposition {
public:
    static constexpr std::size_t NoTile = std::size_t(-1);

    // `tiles` in drawing order; `picture` may be null (the tiles are then
    // decoded and dropped). `after[i]`, when given, is a tile that must be
    // decoded before tile i starts (one sharing its cache entry), or NoTile.
    VnOrderedComposition(const std::vector<VnDecodedTile*>& tiles, const VnUpdatePicture* picture, std::size_t window,
                         std::vector<std::size_t> after = {});

    // decode(i) decodes tiles[i] into its image.
    template <class Decode>
    void work(Decode&& decode);

private:
    bool mayTake() const;
    // Draws the decoded tiles that are next in order; called with the lock held.
    void drawReady();

    const std::vector<VnDecodedTile*>& tiles;
    const VnUpdatePicture* const picture;
    const std::size_t window;
    const std::vector<std::size_t> after;
    std::mutex lock;
    std::condition_variable progress;
    std::size_t nextTaken = 0;
    std::size_t nextDrawn = 0;
    std::vector<bool> decoded;
    // The images of drawn tiles, for the tiles `window` places later.
    std::vector<QImage> spare;
};

template <class Decode>
void VnOrderedComposition::work(Decode&& decode)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        progress.wait(guard, [this] { return nextTaken == tiles.size() || mayTake(); });
        if (nextTaken == tiles.size())
            return;
        const std::size_t i = nextTaken++;
        // The tile `window` places earlier is drawn: its image is free.
        tiles[i]->image = std::move(spare[i % window]);
        if (!after.empty() && after[i] != NoTile)
            progress.wait(guard, [this, i] { return bool(decoded[after[i]]); });
        guard.unlock();
        decode(i);
        guard.lock();
        decoded[i] = true;
        drawReady();
        progress.notify_all();
    }
}
