#pragma once
// Collision shape files (".jcs"): the output stream that gathers one serialised shape in memory
// and writes it in one piece, and the allocation hooks that put the shape library's memory into
// SMem's physics category.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "shapes/StreamOut.h"
#include "vlib/vstring.h"

class JoltFileStream : public shapes::StreamOut {
public:
    /// Announces the file, creates its folders (failing the stream when that fails) and reserves
    /// room for ordinary shapes. path must outlive the stream.
    explicit JoltFileStream(const VLib::String& path);
    /// Writes the gathered bytes (Close) unless that was done.
    ~JoltFileStream() override;
    JoltFileStream(const JoltFileStream&) = delete;
    JoltFileStream& operator=(const JoltFileStream&) = delete;

    /// Appends the bytes to the gathered data.
    void WriteBytes(const void* data, size_t count) override;
    bool IsFailed() const override;
    /// Writes the gathered bytes unless the stream failed; an earlier file stays until the new
    /// one is complete. False, with the platform's last error set, when the file was not
    /// written. Later calls only repeat the result. Inside a conversion's pipeline work the file
    /// joins the work's batch: true then says it was handed over, and `unnamed` (when given) is
    /// called with the error, at the file's place among the lines, should the batch not put it
    /// in place.
    bool Close(std::function<void(uint32_t error)> unnamed = {});

private:
    /// "file saved" when the written file is there, else the failure report; true when it is.
    static bool ReportSaved(const VLib::String& path);

    const VLib::String* FilePath;
    std::vector<uint8_t> Data;
    bool Failed = false;
    bool Closed = false;
};

/// Initial capacity of a stream's buffer.
inline constexpr size_t kJoltFileReserve = 8u * 1024u * 1024u;
/// The file is written with one call whose byte count is 32 bits wide.
inline constexpr uint64_t kJoltFileMaxBytes = 0xffffffffull;

/// Points the shape library's five allocation hooks at SMem (category Physics, "JoltMemory").
void InstallJoltMemoryHooks();
