#include "vlib/filedatablocks.h"

#include <vector>

#include "platform/MemoryHints.h"
#include "vlib/sys/memory.h"

namespace VLib {

namespace {

constexpr std::uint64_t kPage = 4096;
// What is kept at most: the blocks of a few large files, and apart from them (so that many small
// ones never crowd the large ones out) those of many small ones.
constexpr std::uint64_t kLargeFrom = 1ull << 20;
constexpr std::uint64_t kKeptLargeLimit = 128ull << 20;
constexpr std::uint64_t kKeptSmallLimit = 32ull << 20;
constexpr std::size_t kKeptSmallCountLimit = 1024;
// Blocks at least this large are backed by huge pages where the system has them.
constexpr std::uint64_t kHugePagesFrom = 4ull << 20;

// Set while this thread holds the lock: the bookkeeping's own memory is freed through SMem too,
// and is never a block handed out.
thread_local bool t_holding = false;

// The lock, marked as held by this thread.
class Holding {
public:
    explicit Holding(std::mutex& mutex) : m_lock(mutex) { t_holding = true; }
    ~Holding() { t_holding = false; }

private:
    std::lock_guard<std::mutex> m_lock;
};

}  // namespace

FileDataBlocks& FileDataBlocks::Get() {
    // Never destroyed: holders free their blocks until the very end of the process.
    static FileDataBlocks* blocks = [] {
        auto* made = new FileDataBlocks();
        SMem::SetReclaimHook(&FileDataBlocks::ReclaimHook);
        return made;
    }();
    return *blocks;
}

bool FileDataBlocks::ReclaimHook(void* block, bool keep) noexcept {
    FileDataBlocks& blocks = Get();
    // Most frees of a program are of other blocks: while none is handed out, no lock is taken.
    return !t_holding && blocks.OutCount.load(std::memory_order_acquire) != 0 && blocks.Reclaim(block, keep);
}

void* FileDataBlocks::Take(std::uint64_t size) {
    // Small blocks cost the C heap little, and would never come back through the hook.
    if (size < SMem::kReclaimMinimum)
        return SMem::Allocate(static_cast<std::size_t>(size), SMem::File_IO, "FileData", 1, 16);
    const std::uint64_t granule = size < (64u << 10) ? 512 : kPage;
    const std::uint64_t wanted = (size + granule - 1) / granule * granule;
    {
        Holding lock(Mutex);
        // A kept block serves a size down to two thirds of its own: its unused tail costs less than
        // the page faults of a fresh block.
        const auto kept = Kept.lower_bound(wanted);
        if (kept != Kept.end() && kept->first <= wanted + wanted / 2) {
            void* block = kept->second;
            Out.emplace(block, kept->first);
            OutCount.store(Out.size(), std::memory_order_release);
            Count(kept->first, false);
            Kept.erase(kept);
            return block;
        }
    }
    void* block = SMem::Allocate(static_cast<std::size_t>(wanted), SMem::File_IO, "FileData", 1, 16);
    if (!block) return nullptr;
    if (wanted >= kHugePagesFrom) plat::PreferHugePages(block, static_cast<std::size_t>(wanted));
    Holding lock(Mutex);
    Out.emplace(block, wanted);
    OutCount.store(Out.size(), std::memory_order_release);
    return block;
}

bool FileDataBlocks::Reclaim(void* block, bool keep) {
    Holding lock(Mutex);
    const auto out = Out.find(block);
    if (out == Out.end()) return false;
    const std::uint64_t size = out->second;
    Out.erase(out);
    OutCount.store(Out.size(), std::memory_order_release);
    const bool room = size >= kLargeFrom
        ? KeptLargeBytes + size <= kKeptLargeLimit
        : KeptSmallBytes + size <= kKeptSmallLimit && KeptSmallCount < kKeptSmallCountLimit;
    if (!keep || !Keeping || !room) return false;
    Kept.emplace(size, block);
    Count(size, true);
    return true;
}

void FileDataBlocks::Count(std::uint64_t size, bool added) {
    std::uint64_t& bytes = size >= kLargeFrom ? KeptLargeBytes : KeptSmallBytes;
    bytes = added ? bytes + size : bytes - size;
    if (size < kLargeFrom) KeptSmallCount = added ? KeptSmallCount + 1 : KeptSmallCount - 1;
}

void FileDataBlocks::SetKeeping(bool keep) {
    std::vector<void*> release;
    {
        Holding lock(Mutex);
        Keeping = keep;
        if (keep) return;
        for (const auto& [size, block] : Kept) release.push_back(block);
        Kept.clear();
        KeptLargeBytes = KeptSmallBytes = 0;
        KeptSmallCount = 0;
    }
    // No longer in Out: the hook lets them go.
    for (void* block : release) SMem::Free(block);
}

}  // namespace VLib
