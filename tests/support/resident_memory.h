#pragma once

// This process's resident memory as the system tells it, for tests that
// bound what a message makes the program hold: measured, never timed.

#include "tests/support/sanitizer_build.h"

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

namespace detail {

// A "Vm...:" line of /proc/self/status in KB; -1 when the system does not
// tell.
inline long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            std::istringstream value(line.substr(prefix.size()));
            long kb = -1;
            value >> kb;
            return kb;
        }
    }
    return -1;
}

}  // namespace detail

// The peak of resident memory since the process started or the last reset.
inline long peakResidentKb()
{
    return detail::statusKb("VmHWM");
}

inline long residentKb()
{
    return detail::statusKb("VmRSS");
}

// Starts the peak afresh from the memory resident now; false when the
// system cannot.
inline bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

// How much the peak of resident memory has grown since this object was made.
class PeakResidentGrowth {
public:
    PeakResidentGrowth()
        : measuring(!UnderThreadSanitizer && resetPeakResident() && peakResidentKb() > 0), before(peakResidentKb())
    {
    }

    // False when the system does not tell, and under ThreadSanitizer, whose
    // shadow memory would count as the program's.
    bool measures() const { return measuring; }
    long kb() const { return peakResidentKb() - before; }

private:
    bool measuring;
    long before;
};

}  // namespace TestSupport
