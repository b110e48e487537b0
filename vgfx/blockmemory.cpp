#include "vgfx/blockmemory.h"

#include "vlib/sys/memory.h"

namespace VGfx {

void* AllocateBlock(size_t size, int32_t category, const char* name) {
    // A zero-sized request still gets a real block, so a null result always means failure.
    return SMem::Allocate(size == 0 ? 1 : size, category, name, 1, 16);
}

void FreeBlock(void* block) { SMem::Free(block); }

}  // namespace VGfx
