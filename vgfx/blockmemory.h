// Data blocks of the mesh library: 16-byte aligned, tagged with a memory category.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VGfx {

constexpr int32_t MEMCATEGORY_DEFAULT = 0;
constexpr int32_t MEMCATEGORY_MISC_GRAPHICS = 18;
constexpr int32_t MEMCATEGORY_MESHES = 23;

/// Allocates a 16-byte aligned block; null when the allocator cannot provide it.
void* AllocateBlock(size_t size, int32_t category, const char* name);
/// Frees a block of AllocateBlock; null is accepted.
void FreeBlock(void* block);

}  // namespace VGfx
