/*
 * Checks the SMem allocator: aligned Allocate, Reallocate and Free with a category and a source
 * tag, page-aligned VirtualAllocate and VirtualRelease, category names, the class operators from
 * VLIB_SMEM_CLASS_OPERATORS and, when VO_REPLACE_GLOBAL_NEW is defined, the replaced global new
 * and delete. Failures return null while error reporting is not set up; after that they end the
 * process with a panic line. Only the death test sets reporting up, and only inside its child
 * processes.
 */
#include "vlib/sys/memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/debug.h"
#include "vlib/error.h"

// Impossible sizes must come back as failures, also under the sanitizers' allocator.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

bool AlignedTo(const void* p, std::size_t alignment) { return reinterpret_cast<std::uintptr_t>(p) % alignment == 0; }

// Half the address space: no allocator can grant it, and adding alignment padding to it cannot
// wrap around.
constexpr std::size_t kImpossible = SIZE_MAX / 2;

TEST(SMemAllocate, AlignsToAtLeastSixteenBytes) {
    struct Row {
        unsigned requested;
        std::size_t expected;
    } rows[] = {{0, 16}, {8, 16}, {16, 16}, {32, 32}, {64, 64}, {4096, 4096}};
    for (const Row& row : rows) {
        for (std::size_t size : {1u, 3u, 100u}) {
            void* p = SMem::Allocate(size, SMem::General, "test", 1, row.requested);
            ASSERT_NE(p, nullptr) << row.requested;
            EXPECT_TRUE(AlignedTo(p, row.expected)) << "alignment " << row.requested << " size " << size;
            // Writing every byte checks the block really holds size bytes.
            std::memset(p, 0xAB, size);
            SMem::Free(p);
        }
    }
}

TEST(SMemAllocate, FailuresReturnNullBeforeErrorReportingIsSetUp) {
    // Still off here, because the death test sets reporting up only in its child processes.
    ASSERT_FALSE(VLib::IsErrorReportingInitialized());
    EXPECT_EQ(SMem::Allocate(64, SMem::General, nullptr, 1, 24), nullptr);  // not a power of two
    EXPECT_EQ(SMem::Allocate(kImpossible), nullptr);
    // The tagged operator new forms also return null instead of throwing.
    EXPECT_EQ(operator new(kImpossible, SMem::Textures, "tagged", 1), nullptr);
    EXPECT_EQ(operator new[](kImpossible, SMem::Textures, "tagged"), nullptr);
}

// The panic report ends the process once error reporting is set up; its line names the size
// and the C library's text, and the exit code tells out-of-memory from other failures.
TEST(SMemAllocateDeathTest, PanicsWithItsExitCodeOnceReportingIsSetUp) {
    // Each failing call runs in a freshly started child process, so the singleton and error
    // reporting that failWith sets up never reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto failWith = [](std::size_t size, unsigned alignment) {
        VLib::Singleton<Debug::DebugBase>::CreateInstance();
        VLib::InitErrorReporting();
        SMem::Allocate(size, SMem::General, nullptr, 1, alignment);
    };
    // Exit statuses keep only their low eight bits, hence the masks. Alignment 24 is not a power
    // of two and gives the C library's EINVAL text; the impossible size gives the ENOMEM text, and
    // the pattern leaves its byte count open.
    EXPECT_EXIT(failWith(100, 24), testing::ExitedWithCode(VLib::EXIT_ALLOCATION & 0xFF),
                "PANIC: SMem::Allocate\\(\\) failed allocating 100 bytes - error: Invalid argument");
    EXPECT_EXIT(failWith(kImpossible, 16), testing::ExitedWithCode(VLib::EXIT_OUT_OF_MEMORY & 0xFF),
                "PANIC: SMem::Allocate\\(\\) failed allocating [0-9]+ bytes - error: Cannot "
                "allocate memory");
}

TEST(SMemReallocate, KeepsContentAndAlignment) {
    for (unsigned alignment : {16u, 64u, 256u}) {
        auto* p = static_cast<unsigned char*>(SMem::Allocate(40, SMem::General, nullptr, 1, alignment));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i);
        p = static_cast<unsigned char*>(SMem::Reallocate(p, 5000, SMem::General, nullptr, 1, alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AlignedTo(p, alignment));
        for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], i) << "alignment " << alignment;
        SMem::Free(p);
    }
}

TEST(SMemReallocate, FailureLeavesTheOldBlockIntact) {
    for (unsigned alignment : {16u, 64u}) {
        auto* p = static_cast<char*>(SMem::Allocate(16, SMem::General, nullptr, 1, alignment));
        ASSERT_NE(p, nullptr);
        std::strcpy(p, "still here");
        // As with realloc, failure returns null and the old block stays valid and owned by the
        // caller, so it is still freed below.
        EXPECT_EQ(SMem::Reallocate(p, kImpossible, SMem::General, nullptr, 1, alignment), nullptr);
        EXPECT_STREQ(p, "still here");
        SMem::Free(p);
    }
}

TEST(SMemFree, NullIsIgnored) {
    SMem::Free(nullptr);
    operator delete(nullptr);
    operator delete[](nullptr);
    SMem::VirtualRelease(nullptr);
}

TEST(SMemVirtualAllocate, GivesWritablePageAlignedRegions) {
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        auto* p = static_cast<unsigned char*>(SMem::VirtualAllocate(size, SMem::File_IO));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AlignedTo(p, 4096));
        EXPECT_EQ(p[0], 0);
        std::memset(p, 0x5A, size);
        SMem::VirtualRelease(p);
    }
    EXPECT_EQ(SMem::VirtualAllocate(SIZE_MAX - 100), nullptr);
}

// Whether every page of [p, p + size) is mapped in this process.
bool Mapped(const void* p, std::size_t size) {
    // mincore wants one byte per page; size / 4096 + 2 leaves room for rounding up. It returns 0
    // only when every page in the range is mapped.
    std::vector<unsigned char> pages(size / 4096 + 2);
    return ::mincore(const_cast<void*>(p), size, pages.data()) == 0;
}

TEST(SMemVirtualAllocate, HandsOutExactlyTheRegionItReleasesAlsoForSizeZero) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, page, page + 1}) {
        auto* p = static_cast<unsigned char*>(SMem::VirtualAllocate(size));
        ASSERT_NE(p, nullptr) << size;
        // A region of at least one whole page, even for 0 bytes, so the pointer is always usable.
        const std::size_t usable = size == 0 ? page : (size + page - 1) / page * page;
        ASSERT_TRUE(Mapped(p, usable)) << size;
        std::memset(p, 0x5A, usable);
        SMem::VirtualRelease(p);
        EXPECT_FALSE(Mapped(p, page)) << size << ": the pointer's page is still mapped after the release";
    }
}

TEST(SMemCategories, NamesFollowTheTable) {
    struct Row {
        int category;
        const char* name;
    } rows[] = {{0, "General"},        {8, "Asset_manager"}, {11, "Catalogs"}, {17, "File_IO"},
                {18, "Misc_Graphics"}, {23, "Meshes"},       {30, "Physics"},  {36, "Textures"},
                {40, "DEBUG_ONLY"},    {42, "ERROR"},        {43, ""},         {-1, ""}};
    // 43 and -1 lie outside the table and give "".
    for (const Row& row : rows) EXPECT_STREQ(SMem::GetCategoryName(row.category), row.name);
}

struct Pooled {
    // The test below calls each new and delete form it expects this macro to give Pooled.
    VLIB_SMEM_CLASS_OPERATORS
    alignas(16) double value = 1.5;
};

TEST(SMemClassOperators, EveryFormAllocatesAndReleases) {
    Pooled* a = new Pooled;
    Pooled* b = new ("name") Pooled;
    Pooled* c = new (SMem::Meshes) Pooled;
    Pooled* d = new (SMem::Meshes, "name") Pooled;
    Pooled* arr = new Pooled[5];
    for (Pooled* p : {a, b, c, d, arr}) {
        EXPECT_TRUE(AlignedTo(p, 16));
        EXPECT_EQ(p->value, 1.5);
    }
    delete a;
    delete b;
    delete c;
    delete d;
    delete[] arr;
    // A class-scope operator new hides every global form, placement new included, so placement
    // still working shows the class supplies that form too.
    alignas(Pooled) unsigned char storage[sizeof(Pooled)];
    Pooled* placed = new (static_cast<void*>(storage)) Pooled;
    EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(storage));
}

#if defined(VO_REPLACE_GLOBAL_NEW)

// The replacement object must be linked into every program, not left in the library.
TEST(GlobalOperators, AreTheProgramsOwn) {
    // The definition the dynamic linker binds for everyone, libstdc++ included.
    void* plainNew = dlsym(RTLD_DEFAULT, "_Znwm");
    ASSERT_NE(plainNew, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(plainNew, &info), 0);
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&AlignedTo), &self), 0);
    // dladdr names the object holding each address; both must be the test executable, so the
    // program itself supplies the operator new that every module binds to.
    EXPECT_STREQ(info.dli_fname, self.dli_fname);
}

TEST(GlobalOperators, BlocksMixFreely) {
    // The blocks cross over: SMem memory is released by operator delete, and operator new memory
    // by SMem::Free.
    void* fromSMem = SMem::Allocate(48);
    operator delete(fromSMem);
    void* fromNew = operator new(48);
    EXPECT_TRUE(AlignedTo(fromNew, 16));
    SMem::Free(fromNew);
    int* array = new int[7];
    SMem::Free(array);
}

TEST(GlobalOperators, ThrowingFormsThrowOnFailure) {
    EXPECT_THROW(static_cast<void>(operator new(kImpossible)), std::bad_alloc);
    EXPECT_THROW(static_cast<void>(operator new[](kImpossible)), std::bad_alloc);
}

TEST(GlobalOperators, NothrowFormReportsOncePerGenerationAndReturnsNull) {
    testutil::DebugCapture capture;
    // Three failed scalar calls give one report; the array form then reports on its own, and after
    // the capture is reset the scalar form reports again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(operator new(kImpossible, std::nothrow), nullptr);
    EXPECT_EQ(capture.Count("Assertion failure: Cannot return null"), 1);
    EXPECT_EQ(operator new[](kImpossible, std::nothrow), nullptr);
    EXPECT_EQ(capture.Count("Assertion failure: Cannot return null"), 2);
    capture.Reset();
    EXPECT_EQ(operator new(kImpossible, std::nothrow), nullptr);
    EXPECT_EQ(capture.Count("Assertion failure: Cannot return null"), 1);
}

#endif

}  // namespace
