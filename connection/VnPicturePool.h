#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The memory of update pictures, kept from one frame to the next. A picture
// of a full-screen update is megabytes; allocated anew for every update, its
// pages go back to the system when it is freed and the decode threads fault
// every one of them in again for the next update (each page fault taking a
// lock that all the threads writing the picture share). The pool keeps a few
// pictures' memory instead: an image it hands out gives its memory back when
// the last copy of the image goes, on whatever thread that is, and the next
// picture of about that size takes it again.
//
// Pictures are ARGB32, their rows start on cache lines (see picture()), and
// their pixels are not initialised. Thread-safe; the pool lives as long as
// the longest of its owner's reference and the images it handed out.
class VnPicturePool : public std::enable_shared_from_this<VnPicturePool> {
public:
    // At most `kept` unused blocks are kept; giving back one more frees the
    // block given back first.
    static std::shared_ptr<VnPicturePool> create(std::size_t kept = DefaultKept);
    ~VnPicturePool();
    VnPicturePool(const VnPicturePool&) = delete;
    VnPicturePool& operator=(const VnPicturePool&) = delete;

    // A picture of `size`: null when the size is empty, when the memory
    // cannot be had, or when it is larger than a QImage can be. Its rows
    // start on cache lines: threads writing neighbouring tiles side by side
    // never share a line, and decoders can write around the caches.
    QImage picture(QSize size);

    // How many unused blocks the pool holds, and their bytes.
    std::size_t keptBlocks() const;
    std::size_t keptBytes() const;

    // Two frames in flight hold two pictures, and the view's copy may keep a
    // third alive a little longer.
    static constexpr std::size_t DefaultKept = 3;

private:
    struct Block {
        void* memory = nullptr;
        std::size_t bytes = 0;
    };
    struct Lease;

    explicit VnPicturePool(std::size_t kept);
    // A kept block of at least `bytes` and not more than twice that, or a
    // new one; null memory when none can be had.
    Block take(std::size_t bytes);
    void giveBack(Block block);
    static void release(void* lease);

    const std::size_t kept;
    mutable std::mutex lock;
    std::vector<Block> unused;  // oldest first
};
