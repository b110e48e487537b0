#include "shapes/Memory.h"

#include <cstddef>
#include <cstdlib>

namespace shapes {
namespace {

void* HeapAllocate(std::size_t size) {
    // Vectors of 16-byte records are read with aligned loads by the engine; keep every block aligned.
    // Where malloc aligns that far already, it is the cheaper call.
    if constexpr (alignof(std::max_align_t) >= 16) return std::malloc(size == 0 ? 1 : size);
    return std::aligned_alloc(16, (size + 15) & ~std::size_t(15));
}

void* HeapReallocate(void* block, std::size_t oldSize, std::size_t newSize) {
    void* fresh = HeapAllocate(newSize);
    if (fresh != nullptr && block != nullptr) {
        std::size_t keep = oldSize < newSize ? oldSize : newSize;
        for (std::size_t i = 0; i < keep; ++i)
            static_cast<unsigned char*>(fresh)[i] = static_cast<unsigned char*>(block)[i];
        std::free(block);
    }
    return fresh;
}

void HeapFree(void* block) { std::free(block); }

void* HeapAlignedAllocate(std::size_t size, std::size_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace

AllocateFunction Allocate = HeapAllocate;
ReallocateFunction Reallocate = HeapReallocate;
FreeFunction Free = HeapFree;
AlignedAllocateFunction AlignedAllocate = HeapAlignedAllocate;
AlignedFreeFunction AlignedFree = HeapFree;

void RegisterDefaultAllocator() {
    Allocate = HeapAllocate;
    Reallocate = HeapReallocate;
    Free = HeapFree;
    AlignedAllocate = HeapAlignedAllocate;
    AlignedFree = HeapFree;
}

}  // namespace shapes
