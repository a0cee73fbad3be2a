/*
 * Replaces the global operator new and delete with malloc and free, and keeps the count and
 * largest size of requests in atomics shared by all threads while counting is on.
 */
#include "tests/support/largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<std::size_t> largestAllocation{0};
std::atomic<std::size_t> allocationCount{0};
std::atomic<bool> counting{false};
}  // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
        std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once another thread has stored a size
        // at least as large.
        while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would be taken for lack of memory.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace TestSupport {

LargestAllocation::LargestAllocation()
{
    largestAllocation = 0;
    allocationCount = 0;
    counting = true;
}

LargestAllocation::~LargestAllocation()
{
    counting = false;
}

std::size_t LargestAllocation::bytes() const
{
    return largestAllocation.load();
}

std::size_t LargestAllocation::count() const
{
    return allocationCount.load();
}

}  // namespace TestSupport
