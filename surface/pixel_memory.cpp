/*
 * Allocates pixel blocks and wraps them in images that free them. newImage works out a padded
 * stride, takes a block from allocatePixels and hands QImage a cleanup callback, releaseImage. Qt
 * runs it once the last image sharing the pixels goes, which returns the block through
 * releasePixels.
 */
#include "surface/pixel_memory.h"

#include <sys/mman.h>

#include <climits>
#include <cstdlib>

namespace Surface {

namespace {

constexpr std::size_t CacheLine = 64;
constexpr std::size_t HugePage = std::size_t(2) << 20;

std::size_t roundedUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

struct ImageMemory {
    void* memory;
    std::size_t bytes;
};

void releaseImage(void* info)
{
    auto* image = static_cast<ImageMemory*>(info);
    releasePixels(image->memory, image->bytes);
    delete image;
}

}  // namespace

void* allocatePixels(std::size_t bytes)
{
    if (bytes < HugePage)
        return std::aligned_alloc(CacheLine, roundedUp(bytes, CacheLine));
    void* memory = std::aligned_alloc(HugePage, roundedUp(bytes, HugePage));
    // Only advice: without huge pages the memory is as good.
    if (memory)
        madvise(memory, roundedUp(bytes, HugePage), MADV_HUGEPAGE);
    return memory;
}

void releasePixels(void* memory, std::size_t)
{
    std::free(memory);
}

QImage newImage(QSize size, QImage::Format format)
{
    if (size.isEmpty())
        return QImage(size, format);
    const int depth = QImage(1, 1, format).depth();
    // Bits round up to whole 32-bit words, then to a cache line: 100 pixels of 32 bits take 400
    // bytes, so the stride is 448.
    const std::size_t stride = roundedUp((std::size_t(size.width()) * std::size_t(depth) + 31) / 32 * 4, CacheLine);
    const std::size_t bytes = stride * std::size_t(size.height());
    // Depth is tested first because depth 0 gives stride 0, and the overflow check divides by it.
    if (depth == 0 || stride > std::size_t(INT_MAX) || bytes / stride != std::size_t(size.height()))
        return QImage();
    void* memory = allocatePixels(bytes);
    if (!memory)
        return QImage();
    auto* info = new ImageMemory{memory, bytes};
    return QImage(static_cast<uchar*>(memory), size.width(), size.height(), qsizetype(stride), format, &releaseImage,
                  info);
}

}  // namespace Surface
