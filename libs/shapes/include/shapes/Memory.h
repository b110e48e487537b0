#pragma once
// Every block libs/shapes allocates goes through five process-wide hooks, so that a host can
// account the physics memory in its own allocator. Set them before the first shape is made and
// keep them while shapes live: a block is always freed through the hook family that made it.

#include <cstddef>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace shapes {

using AllocateFunction = void* (*)(std::size_t size);
using ReallocateFunction = void* (*)(void* block, std::size_t oldSize, std::size_t newSize);
using FreeFunction = void (*)(void* block);
using AlignedAllocateFunction = void* (*)(std::size_t size, std::size_t alignment);
using AlignedFreeFunction = void (*)(void* block);

/// The hooks; they start out on the C heap. Never null after `RegisterDefaultAllocator`.
extern AllocateFunction Allocate;
extern ReallocateFunction Reallocate;
extern FreeFunction Free;
extern AlignedAllocateFunction AlignedAllocate;
extern AlignedFreeFunction AlignedFree;

/// Points the five hooks back at the C heap.
void RegisterDefaultAllocator();

/// Standard-library allocator over the hooks; blocks are 16-byte aligned or better.
template <class T>
struct HookAllocator {
    using value_type = T;
    HookAllocator() noexcept = default;
    template <class U>
    HookAllocator(const HookAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* block = alignof(T) > 16 ? AlignedAllocate(n * sizeof(T), alignof(T)) : Allocate(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept {
        if (alignof(T) > 16)
            AlignedFree(block);
        else
            Free(block);
    }
    template <class U>
    bool operator==(const HookAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Array = std::vector<T, HookAllocator<T>>;
using String = std::basic_string<char, std::char_traits<char>, HookAllocator<char>>;
template <class K, class V>
using HashMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, HookAllocator<std::pair<const K, V>>>;

}  // namespace shapes
