/*
 * SMem is built on the C heap and on anonymous page mappings. Allocate and Reallocate use
 * posix_memalign or realloc with at least 16-byte alignment, and each failure goes to a panic
 * report whose exit code depends on whether the error was ENOMEM. Free and Reallocate first show
 * blocks of at least kReclaimMinimum usable bytes to an optional reclaim hook. VirtualAllocate and
 * VirtualRelease map whole pages behind a hidden header page. The tagged global operators end in
 * Allocate and Free; with VO_REPLACE_GLOBAL_NEW the standard forms do too, and they throw or
 * report on failure.
 */
#include "vlib/sys/memory.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/DebugBackend.h"
#include "vlib/error.h"

namespace SMem {
namespace {

// Indexed by MemoryCategory value, so the order must follow the enum; the static_assert below
// catches only a difference in count, not in order.
constexpr const char* kCategoryNames[] = {"General",
                                          "Strings",
                                          "System",
                                          "Gamegraph",
                                          "AI",
                                          "AIFlight",
                                          "Anark_library",
                                          "Animation",
                                          "Asset_manager",
                                          "Audio",
                                          "Bullet_library",
                                          "Catalogs",
                                          "Characters",
                                          "EmotionFX",
                                          "Events",
                                          "Cutscenes",
                                          "Fight",
                                          "File_IO",
                                          "Misc_Graphics",
                                          "Materials",
                                          "Fork_Particles",
                                          "LibXML2_library",
                                          "Economy_Logging",
                                          "Meshes",
                                          "Modules",
                                          "Mass_traffic",
                                          "Navigation",
                                          "Navigation_meshes",
                                          "Network",
                                          "Online",
                                          "Physics",
                                          "POI",
                                          "Region_manager",
                                          "Scripts",
                                          "Shaders",
                                          "TextDB",
                                          "Textures",
                                          "UI",
                                          "UIHelper",
                                          "XML",
                                          "DEBUG_ONLY",
                                          "SpecialNonMaster",
                                          "ERROR"};
static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == MemoryCategory_Count);

// Formats into a stack buffer: this runs when the heap may be exhausted.
void ReportFailure(const char* format, std::size_t size, int err) noexcept {
    // err picks the exit code: ENOMEM gives the out-of-memory exit and any other error number
    // gives the general allocation exit.
    char errText[128];
    plat::ErrnoText(err, errText, sizeof errText);
    char text[256];
    // The format takes the size and then the error text, matching the %zu and %s of the two format
    // strings below; a longer report is cut at 255 characters.
    std::snprintf(text, sizeof text, format, size, errText);
    VLib::Panic(text, err == ENOMEM ? VLib::EXIT_OUT_OF_MEMORY : VLib::EXIT_ALLOCATION);
}

constexpr const char kAllocateFailed[] = "SMem::Allocate() failed allocating %zu bytes - error: %s";
constexpr const char kReallocateFailed[] = "SMem::Reallocate() failed reallocating %zu bytes - error: %s";

// Atomic, so SetReclaimHook may run while other threads are freeing.
std::atomic<ReclaimHook> g_reclaimHook{nullptr};

// True when the hook took the block.
bool Reclaimed(void* block, bool keep) noexcept {
    // The acquire load pairs with the release store in SetReclaimHook, so whatever the installer
    // set up before the store is visible to the hook.
    const ReclaimHook hook = g_reclaimHook.load(std::memory_order_acquire);
    // Short-circuits: with no hook, or a block under kReclaimMinimum usable bytes, the result is
    // false and the hook is not called.
    return hook != nullptr && ::malloc_usable_size(block) >= kReclaimMinimum && hook(block, keep);
}

// The C heap's own alignment; realloc keeps it, larger ones need a copy.
constexpr std::size_t kHeapAlignment = alignof(std::max_align_t);

// Raises any request below 16 to 16, so 0 and 8 both become 16 while 64 stays 64; a value like 48
// passes through unchanged and is rejected later by the power-of-two test.
std::size_t EffectiveAlignment(std::size_t alignment) { return alignment < kMinAlignment ? kMinAlignment : alignment; }

// Returns the block or null with the error number in err.
void* RawAllocate(std::size_t size, std::size_t alignment, int& err) noexcept {
    alignment = EffectiveAlignment(alignment);
    // x & (x - 1) is zero only for powers of two: 32 & 31 is 0 and passes, while 48 & 47 is 32,
    // which fails with EINVAL.
    if ((alignment & (alignment - 1)) != 0) {
        err = EINVAL;
        return nullptr;
    }
    void* block = nullptr;
    // posix_memalign returns its error number instead of setting errno. A size of 0 becomes 1, so
    // even an empty request yields a distinct block that Free can take.
    int r = ::posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1);
    if (r != 0) {
        err = r;
        return nullptr;
    }
    return block;
}

}  // namespace

// The category, name and count are accepted but unused. On failure the report is made, and null is
// returned if the report returns.
void* Allocate(std::size_t size, int, const char*, std::size_t, unsigned alignment) noexcept {
    int err = 0;
    void* block = RawAllocate(size, alignment, err);
    if (!block) ReportFailure(kAllocateFailed, size, err);
    return block;
}

void* Reallocate(void* block, std::size_t size, int category, const char* typeName, std::size_t count,
                 unsigned alignment) noexcept {
    // A null block is a plain allocation, as with realloc.
    if (!block) return Allocate(size, category, typeName, count, alignment);
    // A large block is shown to the hook with keep false, since it is about to be resized or
    // moved.
    Reclaimed(block, false);
    std::size_t align = EffectiveAlignment(alignment);
    // The same alignment test as RawAllocate, reported under the Reallocate text; the block is not
    // touched.
    if ((align & (align - 1)) != 0) {
        ReportFailure(kReallocateFailed, size, EINVAL);
        return nullptr;
    }
    // realloc keeps the C heap's own alignment, so only alignments above alignof(std::max_align_t)
    // need the allocate-copy-free path below.
    if (align <= kHeapAlignment) {
        // errno is cleared so that only realloc's own error is reported; when realloc leaves errno
        // at 0, ENOMEM stands in for it.
        errno = 0;
        // A size of 0 becomes 1, so realloc returns a live block instead of a null that would read
        // as failure; on failure the old block stays valid.
        void* grown = std::realloc(block, size ? size : 1);
        if (!grown) ReportFailure(kReallocateFailed, size, errno ? errno : ENOMEM);
        return grown;
    }
    int err = 0;
    // The old block stays untouched until the new one exists, so a failure here leaves the
    // caller's block valid.
    void* moved = RawAllocate(size, align, err);
    if (!moved) {
        ReportFailure(kReallocateFailed, size, err);
        return nullptr;
    }
    // The usable size can exceed what was first requested. Example: for a 48-byte usable block
    // moved to 32 bytes at alignment 64, min(48, 32) = 32 bytes are copied.
    std::size_t old = ::malloc_usable_size(block);
    std::memcpy(moved, block, old < size ? old : size);
    // Plain std::free is used, so the block is not shown to the hook a second time as a Free
    // would.
    std::free(block);
    return moved;
}

// A block the hook takes is left alone; any other non-null block goes back to the C heap.
void Free(void* block) noexcept {
    if (block && !Reclaimed(block, true)) std::free(block);
}

// The release store pairs with the acquire load in Reclaimed.
void SetReclaimHook(ReclaimHook hook) noexcept { g_reclaimHook.store(hook, std::memory_order_release); }

// The region's length is kept in a page of its own in front of it: releasing takes only the
// pointer, and the caller's pages stay page-aligned.
void* VirtualAllocate(std::size_t size, int, const char*, std::size_t) noexcept {
    // The page size is read on each call; VirtualRelease must use the same value to find the
    // header page.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // This keeps both the rounding and (pages + 1) * page from overflowing: with 4096-byte pages,
    // any size above SIZE_MAX - 8192 returns null.
    if (size > SIZE_MAX - 2 * page) return nullptr;
    // The first page holds the mapping's length; a request for 0 bytes still gets one page of its
    // own, so the pointer handed out always lies inside the mapping.
    const std::size_t pages = size == 0 ? 1 : (size + page - 1) / page;
    // Example with 4096-byte pages: a size of 5000 rounds to 2 pages, and total = 3 * 4096 =
    // 12288, of which the first page is the header.
    std::size_t total = (pages + 1) * page;
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    *static_cast<std::size_t*>(base) = total;
    // The caller's pointer is one page past the mapping start, so it is page-aligned and the
    // header stays out of its range.
    return static_cast<char*>(base) + page;
}

void VirtualRelease(void* block) noexcept {
    if (!block) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Relies on block being exactly a pointer from VirtualAllocate: the header page lies one page
    // before it and starts with the full mapping length.
    char* base = static_cast<char*>(block) - page;
    ::munmap(base, *reinterpret_cast<std::size_t*>(base));
}

const char* GetCategoryName(int category) noexcept {
    // Negative values and values from MemoryCategory_Count upward give "", not an out-of-range
    // read.
    if (category < 0 || category >= MemoryCategory_Count) return "";
    return kCategoryNames[category];
}

void ReportAllocationFailure(const char* text) noexcept { VLib::Panic(text, VLib::EXIT_ALLOCATION); }

void ReportPoolMisuse() {
    VLib::FatalError(
        "Something invalid or unsupported was attempted in the memory pool system. Examine usage "
        "of pooled classes.",
        VLib::EXIT_POOL_MISUSE);
}

// A null text prints an empty line.
void DebugPrintLine(const char* text) noexcept { plat::GetDebugBackend().WriteError(text ? text : "", "\n"); }

}  // namespace SMem

// ---- Tagged global forms (always present; they are overloads, not replacements) ---------------

void* operator new(std::size_t size, int category, const char* typeName, std::size_t count) noexcept {
    // The tagged forms are noexcept and use alignment 16, so on failure they return null after the
    // report instead of throwing; the tags are passed on unused.
    return SMem::Allocate(size, category, typeName, count, 16);
}
void* operator new[](std::size_t size, int category, const char* typeName, std::size_t count) noexcept {
    return SMem::Allocate(size, category, typeName, count, 16);
}
void* operator new(std::size_t size, int category, const char* typeName) noexcept {
    return SMem::Allocate(size, category, typeName, 1, 16);
}
void* operator new[](std::size_t size, int category, const char* typeName) noexcept {
    return SMem::Allocate(size, category, typeName, 1, 16);
}
// These matching deletes are called by the language only when a constructor throws after one of
// the tagged new forms above.
void operator delete(void* p, int, const char*, std::size_t) noexcept { SMem::Free(p); }
void operator delete[](void* p, int, const char*, std::size_t) noexcept { SMem::Free(p); }
void operator delete(void* p, int, const char*) noexcept { SMem::Free(p); }
void operator delete[](void* p, int, const char*) noexcept { SMem::Free(p); }

// ---- Replacement of the global operators --------------------------------------------------------
#if defined(VO_REPLACE_GLOBAL_NEW)

namespace {

// Allocate has already reported the failure by the time bad_alloc is thrown.
void* ThrowingNew(std::size_t size, std::size_t alignment) {
    void* block = SMem::Allocate(size, SMem::General, nullptr, 1, static_cast<unsigned>(alignment));
    if (!block) throw std::bad_alloc();
    return block;
}

// Reports a null result as an assertion, once per site counter and generation, and still returns
// the null.
void* NothrowNew(std::size_t size, std::size_t alignment, std::atomic<unsigned>& site, const char* function) noexcept {
    void* pMem = SMem::Allocate(size, SMem::General, nullptr, 1, static_cast<unsigned>(alignment));
    if (!pMem) {
        // __FILE__ and __LINE__ name this helper, not the caller; the function text tells the
        // scalar and array forms apart.
        VLib::ReportAssertionFailure(site, "Cannot return null", "pMem", function, __FILE__, __LINE__, 0);
    }
    return pMem;
}

// Separate site counters, so a failure in the scalar form does not hide one in the array form.
std::atomic<unsigned> g_nothrowNewSite{0};
std::atomic<unsigned> g_nothrowNewArraySite{0};

}  // namespace

// The forms without an explicit alignment use 16, the same minimum as SMem.
void* operator new(std::size_t size) { return ThrowingNew(size, 16); }
void* operator new[](std::size_t size) { return ThrowingNew(size, 16); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NothrowNew(size, 16, g_nothrowNewSite, "operator new");
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NothrowNew(size, 16, g_nothrowNewArraySite, "operator new[]");
}
// The requested alignment is passed through; a value that is not a power of two fails in
// RawAllocate with EINVAL and then throws.
void* operator new(std::size_t size, std::align_val_t al) { return ThrowingNew(size, static_cast<std::size_t>(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return ThrowingNew(size, static_cast<std::size_t>(al)); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NothrowNew(size, static_cast<std::size_t>(al), g_nothrowNewSite, "operator new");
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NothrowNew(size, static_cast<std::size_t>(al), g_nothrowNewArraySite, "operator new[]");
}

// Every delete form goes to Free and ignores size and alignment, since std::free accepts blocks
// from both posix_memalign and realloc.
void operator delete(void* p) noexcept { SMem::Free(p); }
void operator delete[](void* p) noexcept { SMem::Free(p); }
void operator delete(void* p, std::size_t) noexcept { SMem::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { SMem::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { SMem::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { SMem::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { SMem::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { SMem::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { SMem::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { SMem::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { SMem::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { SMem::Free(p); }

#endif
