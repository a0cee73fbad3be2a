#include "tests/tsan/program_code.h"

#include <link.h>

#include <atomic>
#include <cstdint>

namespace TsanQt {

namespace {

// The executable's code, found on first use (Qt's libraries may call the
// layer before the program's constructors run). Relaxed atomics: every
// thread that finds it finds the same range.
std::atomic<std::uintptr_t> codeBegin{0};
std::atomic<std::uintptr_t> codeEnd{0};

int findProgramCode(dl_phdr_info* info, std::size_t, void*)
{
    // The first object listed is the executable itself.
    std::uintptr_t begin = UINTPTR_MAX;
    std::uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X))
            continue;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        begin = start < begin ? start : begin;
        end = start + header.p_memsz > end ? start + header.p_memsz : end;
    }
    codeBegin.store(begin, std::memory_order_relaxed);
    codeEnd.store(end, std::memory_order_relaxed);
    return 1;  // one object is enough
}

}  // namespace

bool calledByProgram(const void* returnAddress)
{
    if (codeEnd.load(std::memory_order_relaxed) == 0)
        dl_iterate_phdr(findProgramCode, nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
    return address >= codeBegin.load(std::memory_order_relaxed) && address < codeEnd.load(std::memory_order_relaxed);
}

}  // namespace TsanQt
