#pragma once

#include <cstddef>

namespace TestSupport {

// The largest single request to the global operator new while an object of
// this class lives, and how many requests there were. Only binaries that link varno_test_allocation (which
// replaces the global operator new) can use it; one at a time.
class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    std::size_t bytes() const;
    std::size_t count() const;
};

}  // namespace TestSupport
