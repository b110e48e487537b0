#include "platform/MemoryHints.h"

#include <sys/mman.h>

#include <cstdint>

namespace plat {

void PreferHugePages(void* block, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (begin + size) & ~(kHuge - 1);
    if (last <= first) return;
    // Advice only: refused where transparent huge pages are off, which changes nothing else.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace plat
