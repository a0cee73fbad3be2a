#include "session/FreedMemory.h"

#include <cstdlib>  // says whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// glibc's largest: a heap of a thread's arena is twice this.
constexpr int LargestNonMappedBlock = 32 << 20;
constexpr int KeptFreeTop = 256 << 20;
// As large as a thread's heap: a heap that falls empty is kept.
constexpr int HeapPad = 64 << 20;

}  // namespace

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Every frame passes through buffers of a megabyte or more (what a
    // socket read returns, a WebSocket message, the frame being read). With
    // glibc's defaults such a buffer often lands on a mapping of its own, or
    // on a heap of the thread's arena made for it (the first one full of
    // tile cache entries), and goes back to the system as soon as it is
    // freed: the next frame faults every page of it in again (hundreds of
    // faults a frame), and each hand-back interrupts every core that runs
    // one of the program's threads to drop its cached translations. Fixed
    // thresholds and a heap's size as the pad keep such blocks and heaps for
    // the next frame; what stays is about what the program held at its
    // peak, and is only address space until it is written.
    mallopt(M_MMAP_THRESHOLD, LargestNonMappedBlock);
    mallopt(M_TRIM_THRESHOLD, KeptFreeTop);
    mallopt(M_TOP_PAD, HeapPad);
#endif
}
