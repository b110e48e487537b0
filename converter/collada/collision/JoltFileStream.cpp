#include "collada/collision/JoltFileStream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "pass/FileUtils.h"
#include "pass/ProcessorOutput.h"
#include "collada/OutputPipeline.h"
#include "platform/File.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"
#include "shapes/Memory.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/pathutils.h"
#include "vlib/sys/memory.h"

namespace {

constexpr const char* kJoltMemoryName = "JoltMemory";

void* JoltAllocate(size_t size) { return SMem::Allocate(size, SMem::Physics, kJoltMemoryName, 1, 16); }

void* JoltReallocate(void* block, size_t /*oldSize*/, size_t newSize) {
    return SMem::Reallocate(block, newSize, SMem::Physics, kJoltMemoryName, 1, 16);
}

void JoltFree(void* block) { SMem::Free(block); }

void* JoltAlignedAllocate(size_t size, size_t alignment) {
    return SMem::Allocate(size, SMem::Physics, kJoltMemoryName, 1, static_cast<unsigned>(alignment));
}

}  // namespace

void InstallJoltMemoryHooks() {
    // Once for the process: the hooks are plain pointers that the pool's threads read whenever
    // they make or free a shape's block (the previous document's hull points among them), so
    // writing them again at every document would race with those reads.
    static std::once_flag installed;
    std::call_once(installed, [] {
        shapes::Allocate = JoltAllocate;
        shapes::Reallocate = JoltReallocate;
        shapes::Free = JoltFree;
        shapes::AlignedAllocate = JoltAlignedAllocate;
        shapes::AlignedFree = JoltFree;
    });
}

JoltFileStream::JoltFileStream(const VLib::String& path) : FilePath(&path) {
    PrintNow(VLib::SPrintf("INFO:\t creating Jolt collision file: \t%s\n", plat::ShownPath(path).c_str()));
    const uint32_t result = plat::CreateDirectoryRecursive(VLib::GetDirectory(path));
    if (result != plat::kErrorSuccess && result != plat::kErrorAlreadyExists) {
        Debug::Error("JoltFileStream could not create directory structure for path: (%s) !\n",
                     plat::ShownPath(path).c_str());
        plat::SetLastError(result);
        Failed = true;
    }
    if (Data.capacity() < kJoltFileReserve) {
        Data.reserve(kJoltFileReserve);
    }
}

JoltFileStream::~JoltFileStream() { Close(); }

bool JoltFileStream::Close(std::function<void(uint32_t error)> unnamed) {
    if (Closed) {
        return !Failed;
    }
    Closed = true;
    if (Failed) {
        return false;
    }
    const char* path = FilePath->c_str();
    if (Data.size() > kJoltFileMaxBytes) {
        // One write takes a 32-bit count: a larger shape would be cut short, so it is not written.
        Debug::Error("JoltFileStream refuses to write %zu bytes to (%s): a shape file holds at most %llu bytes!\n",
                     Data.size(), path, static_cast<unsigned long long>(kJoltFileMaxBytes));
        plat::SetLastErrorFromErrno(EFBIG);
        Failed = true;
        return false;
    }
    bool written = false;
    PipelineJob* const job = CurrentPipelineJob();
    if (job) {
        // Written into the conversion's batch, which names it with the other outputs; whether it
        // was saved is told at this file's place in the output once the batch is committed.
        written = job->WriteFile(
            [this](plat::WriteBatch& batch, uint64_t order, std::function<void(bool)> named) {
                return plat::WriteFile(*FilePath, Data.data(), Data.size(), batch, order, std::move(named));
            },
            [saved = *FilePath, unnamed = std::move(unnamed)](bool named, uint32_t error) {
                if (!named) {
                    Debug::Error("JoltFileStream could not create file at: (%s) !\n", plat::ShownPath(saved).c_str());
                } else if (ReportSaved(saved)) {
                    return;
                } else {
                    error = plat::GetLastError();
                }
                if (unnamed) {
                    unnamed(error);
                }
            });
    } else {
        // Written beside the old file and renamed over it: a failed write leaves the old file whole.
        written = plat::WriteFile(*FilePath, Data.data(), Data.size(), true);
    }
    if (!written) {
        const uint32_t error = plat::GetLastError();
        Debug::Error("JoltFileStream could not create file at: (%s) !\n", plat::ShownPath(path).c_str());
        plat::SetLastError(error);
        Failed = true;
        return false;
    }
    std::vector<uint8_t>().swap(Data);
    // In a pipeline the file is reported once its batch is committed (above).
    return job != nullptr || ReportSaved(*FilePath);
}

bool JoltFileStream::ReportSaved(const VLib::String& path) {
    const bool saved = FileUtils::FileExists(path);
    if (saved) {
        PrintNow("INFO:\t file saved\n");
    } else {
        Debug::Error("[JoltFileStream] failed to save file (%s) !\n", plat::ShownPath(path).c_str());
    }
    return saved;
}

void JoltFileStream::WriteBytes(const void* data, size_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Data.insert(Data.end(), bytes, bytes + count);
}

bool JoltFileStream::IsFailed() const { return Failed; }
