#include "tests/tsan/sync_keys.h"

#include <cstddef>
#include <cstdint>

namespace TsanQt {

namespace {

// 64K entries a table: two of some hundred live objects share one only
// rarely. Entries are 8 bytes apart, ThreadSanitizer's granule, so that
// each is found at once.
constexpr std::size_t TableBits = 16;

std::size_t slotOf(const void* object)
{
    // Fibonacci hashing of the address, whose low bits are alignment.
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(object) >> 4;
    return std::size_t((address * 0x9E3779B97F4A7C15ull) >> (64 - TableBits));
}

std::uint64_t emitters[std::size_t(1) << TableBits];
std::uint64_t receivers[std::size_t(1) << TableBits];
std::uint64_t quits[std::size_t(1) << TableBits];

}  // namespace

void* emitterKey(const void* object)
{
    return &emitters[slotOf(object)];
}

void* receiverKey(const void* object)
{
    return &receivers[slotOf(object)];
}

void* quitKey(const void* thread)
{
    return &quits[slotOf(thread)];
}

}  // namespace TsanQt
