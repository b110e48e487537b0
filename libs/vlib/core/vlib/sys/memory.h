#pragma once
// SMem: the program's allocator. Blocks are aligned to at least 16 bytes and may be freed by any
// heap form here (SMem::Free, operator delete). Category, name and count are accepted for the
// interface and cost nothing: this build keeps no bookkeeping per block.

#include <cstddef>
#include <new>

namespace SMem {

/// Memory categories passed with each direct allocation.
enum MemoryCategory : int {
    General = 0,
    Strings,
    System,
    Gamegraph,
    AI,
    AIFlight,
    Anark_library,
    Animation,
    Asset_manager,
    Audio,
    Bullet_library,
    Catalogs,
    Characters,
    EmotionFX,
    Events,
    Cutscenes,
    Fight,
    File_IO,
    Misc_Graphics,
    Materials,
    Fork_Particles,
    LibXML2_library,
    Economy_Logging,
    Meshes,
    Modules,
    Mass_traffic,
    Navigation,
    Navigation_meshes,
    Network,
    Online,
    Physics,
    POI,
    Region_manager,
    Scripts,
    Shaders,
    TextDB,
    Textures,
    UI,
    UIHelper,
    XML,
    DEBUG_ONLY,
    SpecialNonMaster,
    ERROR,
    MemoryCategory_Count
};
static_assert(MemoryCategory_Count == 43);

/// Smallest alignment of every heap block.
constexpr unsigned kMinAlignment = 16;

/// Aligned block of max(alignment, 16) bytes; reports the failure and returns null.
/// A requested alignment that is not a power of two fails (EINVAL).
void* Allocate(std::size_t size, int category = General, const char* typeName = nullptr, std::size_t count = 1,
               unsigned alignment = kMinAlignment) noexcept;
/// Resizes block (null allocates); on failure reports, returns null and leaves block valid.
void* Reallocate(void* block, std::size_t size, int category = General, const char* typeName = nullptr,
                 std::size_t count = 1, unsigned alignment = kMinAlignment) noexcept;
/// Frees a heap block; null is ignored.
void Free(void* block) noexcept;

/// Blocks of at least this many usable bytes are shown to the reclaim hook first.
inline constexpr std::size_t kReclaimMinimum = 4096;
/// A service that hands out blocks many callers free again (the file service's loaded data)
/// takes them back here to hand them out again, warm: Free shows it each large block (keep
/// true) and Reallocate each large block it moves (keep false: the block is about to change
/// hands). The hook returns true when it took the block, which Free then leaves alone.
using ReclaimHook = bool (*)(void* block, bool keep) noexcept;
/// Installs the hook (null: none); it must stay callable for the rest of the process.
void SetReclaimHook(ReclaimHook hook) noexcept;
/// Committed read-write pages from the system (at least one page, also for a size of 0); null
/// on failure, without a report.
void* VirtualAllocate(std::size_t size, int category = General, const char* typeName = nullptr,
                      std::size_t count = 1) noexcept;
/// Releases a whole region from VirtualAllocate; null is ignored.
void VirtualRelease(void* block) noexcept;
/// Name of a category; "" outside 0..42.
const char* GetCategoryName(int category) noexcept;
/// The panic report of text with exit code 1097.
void ReportAllocationFailure(const char* text) noexcept;
/// Fatal error 1092 for misuse of pooled classes; does not return.
[[noreturn]] void ReportPoolMisuse();
/// Writes text and a line end straight to the platform output, bypassing the debug singleton.
void DebugPrintLine(const char* text) noexcept;

}  // namespace SMem

/// Class-level allocation operators that send a class's objects to SMem (alignment 16).
#define VLIB_SMEM_CLASS_OPERATORS                                                                                    \
    static void* operator new(std::size_t size) { return ::SMem::Allocate(size, 0, nullptr, 1, 16); }                \
    static void* operator new(std::size_t size, const char* name) { return ::SMem::Allocate(size, 0, name, 1, 16); } \
    static void* operator new(std::size_t size, int category) {                                                      \
        return ::SMem::Allocate(size, category, nullptr, 1, 16);                                                     \
    }                                                                                                                \
    static void* operator new(std::size_t size, int category, const char* name) {                                    \
        return ::SMem::Allocate(size, category, name, 1, 16);                                                        \
    }                                                                                                                \
    static void* operator new(std::size_t, void* where) noexcept { return where; }                                   \
    static void* operator new[](std::size_t size) { return ::SMem::Allocate(size, 0, nullptr, size, 16); }           \
    static void* operator new[](std::size_t size, std::size_t elementSize) {                                         \
        return ::SMem::Allocate(size, 0, nullptr, elementSize ? size / elementSize : size, 16);                      \
    }                                                                                                                \
    static void* operator new[](std::size_t size, const char* name, std::size_t elementSize) {                       \
        return ::SMem::Allocate(size, 0, name, elementSize ? size / elementSize : size, 16);                         \
    }                                                                                                                \
    static void* operator new[](std::size_t size, int category, std::size_t elementSize) {                           \
        return ::SMem::Allocate(size, category, nullptr, elementSize ? size / elementSize : size, 16);               \
    }                                                                                                                \
    static void* operator new[](std::size_t size, int category, const char* name, std::size_t elementSize) {         \
        return ::SMem::Allocate(size, category, name, elementSize ? size / elementSize : size, 16);                  \
    }                                                                                                                \
    static void* operator new[](std::size_t, void* where) noexcept { return where; }                                 \
    static void operator delete(void* p) noexcept { ::SMem::Free(p); }                                               \
    static void operator delete(void* p, const char*) noexcept { ::SMem::Free(p); }                                  \
    static void operator delete(void* p, int) noexcept { ::SMem::Free(p); }                                          \
    static void operator delete(void* p, int, const char*) noexcept { ::SMem::Free(p); }                             \
    static void operator delete(void*, void*) noexcept {}                                                            \
    static void operator delete[](void* p) noexcept { ::SMem::Free(p); }                                             \
    static void operator delete[](void* p, std::size_t) noexcept { ::SMem::Free(p); }                                \
    static void operator delete[](void* p, const char*, std::size_t) noexcept { ::SMem::Free(p); }                   \
    static void operator delete[](void* p, int, std::size_t) noexcept { ::SMem::Free(p); }                           \
    static void operator delete[](void* p, int, const char*, std::size_t) noexcept { ::SMem::Free(p); }              \
    static void operator delete[](void*, void*) noexcept {}

/// Tagged global forms; the tags are not used. They return null on failure.
void* operator new(std::size_t size, int category, const char* typeName, std::size_t count) noexcept;
void* operator new[](std::size_t size, int category, const char* typeName, std::size_t count) noexcept;
void* operator new(std::size_t size, int category, const char* typeName) noexcept;
void* operator new[](std::size_t size, int category, const char* typeName) noexcept;
void operator delete(void* p, int category, const char* typeName, std::size_t count) noexcept;
void operator delete[](void* p, int category, const char* typeName, std::size_t count) noexcept;
void operator delete(void* p, int category, const char* typeName) noexcept;
void operator delete[](void* p, int category, const char* typeName) noexcept;
