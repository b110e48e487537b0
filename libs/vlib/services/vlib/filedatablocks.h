#pragma once
// The blocks the file service hands out with loaded data, taken back for the next loads when
// their holders free them (SMem::Free): fresh memory reaches a process only through a page fault
// per page, which costs more than reading a small file, while the memory a caller frees after a
// load is warm. Only the file service's own sources include this.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

namespace VLib {

class FileDataBlocks {
public:
    /// The one instance; installs its reclaim hook in SMem on first use and lives until exit.
    static FileDataBlocks& Get();

    /// A block (SMem, File_IO) of at least size bytes: a kept one when one fits, else a new one.
    /// Null when none can be had. Free it with SMem::Free as any other.
    void* Take(std::uint64_t size);
    /// Whether freed blocks are kept for reuse (while the file service runs); switching it off
    /// frees what is kept.
    void SetKeeping(bool keep);

private:
    FileDataBlocks() = default;
    static bool ReclaimHook(void* block, bool keep) noexcept;
    bool Reclaim(void* block, bool keep);
    /// Keeps the byte and block counts of Kept when a block of size joins it or leaves it.
    void Count(std::uint64_t size, bool added);

    std::mutex Mutex;
    bool Keeping = false;
    /// Every block handed out and not freed yet, with its size.
    std::unordered_map<void*, std::uint64_t> Out;
    std::atomic<std::size_t> OutCount{0};
    /// Freed blocks kept for reuse, by size.
    std::multimap<std::uint64_t, void*> Kept;
    std::uint64_t KeptLargeBytes = 0;
    std::uint64_t KeptSmallBytes = 0;
    std::size_t KeptSmallCount = 0;
};

}  // namespace VLib
