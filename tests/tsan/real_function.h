#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace TsanQt {

// The definition a call would have reached without this layer: the next one
// after the program's own, found by its mangled name in Qt's libraries.
// Found on first use, as Qt's libraries may call into the layer before the
// program's constructors have run. The address is kept in a relaxed atomic,
// which gives ThreadSanitizer no edge between the threads that read it.
template <class Function>
class RealFunction {
public:
    explicit constexpr RealFunction(const char* symbol) : symbol(symbol) {}
    RealFunction(const RealFunction&) = delete;
    RealFunction& operator=(const RealFunction&) = delete;

    template <class... Arguments>
    auto operator()(Arguments&&... arguments) const
    {
        return function()(static_cast<Arguments&&>(arguments)...);
    }

private:
    Function function() const
    {
        void* found = address.load(std::memory_order_relaxed);
        if (!found) {
            found = dlsym(RTLD_NEXT, symbol);
            if (!found) {
                std::fprintf(stderr, "ThreadSanitizer's Qt layer: %s is not in Qt's libraries\n", symbol);
                std::abort();
            }
            address.store(found, std::memory_order_relaxed);
        }
        return reinterpret_cast<Function>(found);
    }

    const char* symbol;
    mutable std::atomic<void*> address{nullptr};
};

}  // namespace TsanQt
