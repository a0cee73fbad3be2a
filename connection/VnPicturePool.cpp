/*
 * Hands out ARGB32 images whose pixel memory is reused. A request is turned into a byte count, and
 * its block comes from the unused list or is newly allocated. The image carries a heap-made lease,
 * which Qt passes to the clean-up when the last copy goes; the clean-up puts the block back in the
 * list. The lease's reference keeps the pool alive until then, and one mutex guards the list.
 */
#include "connection/VnPicturePool.h"

#include "surface/pixel_memory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr std::size_t CacheLine = 64;

}  // namespace

// What an image's clean-up needs: the block to give back and the pool to
// give it to, kept alive by the lease.
struct VnPicturePool::Lease {
    std::shared_ptr<VnPicturePool> pool;
    Block block;
};

std::shared_ptr<VnPicturePool> VnPicturePool::create(std::size_t kept)
{
    return std::shared_ptr<VnPicturePool>(new VnPicturePool(kept));
}

VnPicturePool::VnPicturePool(std::size_t kept) : kept(kept) {}

VnPicturePool::~VnPicturePool()
{
    for (const Block& block : unused)
        Surface::releasePixels(block.memory, block.bytes);
}

QImage VnPicturePool::picture(QSize size)
{
    if (size.isEmpty())
        return QImage();
    // Rounds each row up to whole cache lines: a width of 100 needs 400 bytes and gets 448.
    const std::size_t stride = (std::size_t(size.width()) * 4 + CacheLine - 1) / CacheLine * CacheLine;
    const std::size_t bytes = stride * std::size_t(size.height());
    if (stride > std::size_t(INT_MAX) || bytes > std::size_t(INT_MAX))
        return QImage();
    const Block block = take(bytes);
    if (!block.memory)
        return QImage();
    auto* lease = new Lease{shared_from_this(), block};
    return QImage(static_cast<uchar*>(block.memory), size.width(), size.height(), int(stride), QImage::Format_ARGB32,
                  &VnPicturePool::release, lease);
}

VnPicturePool::Block VnPicturePool::take(std::size_t bytes)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The smallest that fits: a small picture never holds on to a large
        // block that the next full-screen update needs.
        auto best = unused.end();
        for (auto it = unused.begin(); it != unused.end(); ++it) {
            // The halving limits waste: a request for 4 MiB may take a block of 8 MiB, but not one
            // of 9 MiB.
            if (it->bytes >= bytes && it->bytes / 2 <= bytes && (best == unused.end() || it->bytes < best->bytes))
                best = it;
        }
        if (best != unused.end()) {
            // The block keeps its full size, not the requested one, since releasePixels() is later
            // given that size.
            const Block block = *best;
            unused.erase(best);
            return block;
        }
    }
    return Block{Surface::allocatePixels(bytes), bytes};
}

void VnPicturePool::giveBack(Block block)
{
    Block dropped;
    {
        const std::lock_guard<std::mutex> guard(lock);
        unused.push_back(block);
        if (unused.size() > kept) {
            dropped = unused.front();
            unused.erase(unused.begin());
        }
    }
    // Freed outside the lock, so other threads need not wait for it. With `kept` at 0, this is the
    // block just given back.
    if (dropped.memory)
        Surface::releasePixels(dropped.memory, dropped.bytes);
}

void VnPicturePool::release(void* info)
{
    auto* lease = static_cast<Lease*>(info);
    lease->pool->giveBack(lease->block);
    // May drop the last reference and destroy the pool, so it comes after giveBack() has let go of
    // the pool's lock.
    delete lease;
}

std::size_t VnPicturePool::keptBlocks() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return unused.size();
}

std::size_t VnPicturePool::keptBytes() const
{
    const std::lock_guard<std::mutex> guard(lock);
    std::size_t total = 0;
    for (const Block& block : unused)
        total += block.bytes;
    return total;
}
