#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

namespace Surface {

// Memory for pictures of pixels. A surface or an update's picture of a
// large screen is tens of megabytes, far past what the processor's address
// translation caches cover in pages of 4 KB: writing a few tiles spread over
// it, a row of a tile lies on a page of its own, and nearly every row costs
// a page walk. Blocks of 2 MB and more are therefore laid out on the
// system's huge pages where it offers them (and on cache lines in any case).
//
// Thread-safe. `release` takes back what `allocate` gave, with its size.
void* allocatePixels(std::size_t bytes);
void releasePixels(void* memory, std::size_t bytes);

// An image of `size` in `format` on such memory, filled with nothing; null
// when the memory cannot be had.
QImage newImage(QSize size, QImage::Format format);

}  // namespace Surface
