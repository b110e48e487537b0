#pragma once
// A source tree and its destinations on disk, set as the converter's configuration, for tests of
// the processors, the handler and the scan.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pass/FileChangeRecord.h"
#include "common/TempDir.h"
#include "platform/FileTime.h"
#include "vlib/vstring.h"

namespace testutil {

/// The program's form of a native path: backslashes, lower case.
VLib::String SystemPath(const std::filesystem::path& native);

/// Three distinct times from base: creation, then last access and last write step after each other.
plat::FileTimes Times(uint64_t base, uint64_t step = 10000000);

/// A change to a reported path as the handler records it.
FileChangeRecord Record(const VLib::String& reported, int32_t action = kFileModified);

/// A temporary folder holding "Src", "Dst0" and "Dst1". While it lives, the watch path is Src (in
/// the program's form, beside it the backup path) and the first `destinations` destination paths
/// are Dst0 and Dst1; at destruction they are cleared and the folder is removed.
class ConverterTree {
public:
    explicit ConverterTree(std::string_view prefix, int destinations = 2);
    ~ConverterTree();
    ConverterTree(const ConverterTree&) = delete;
    ConverterTree& operator=(const ConverterTree&) = delete;

    /// Sets the configuration again, e.g. after a fixture's own set-up replaced it.
    void Configure(int destinations = 2) const;

    /// The folder holding Src and the destinations; empty when it could not be made.
    const std::filesystem::path& Root() const { return m_dir.Path(); }
    /// A source's path as the scan and the watch report it: the watch path, then the names in
    /// their own case. relative uses '/'.
    VLib::String Reported(const std::string& relative) const;
    /// Writes a source below Src (parents made); returns its reported path.
    VLib::String WriteSource(const std::string& relative, const std::string& bytes) const;
    /// The same, then gives the file the times (a failure fails the test).
    VLib::String WriteSource(const std::string& relative, const std::string& bytes, const plat::FileTimes& times) const;

private:
    TempDir m_dir;
};

}  // namespace testutil
