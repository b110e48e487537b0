#pragma once
// Temporary folders and whole-file reads for tests of every area.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

namespace fs = std::filesystem;

/// A fresh folder from mkdtemp in the temporary folder, named prefix + "_" + six random
/// characters, removed with everything in it at destruction. Path() is empty when mkdtemp fails.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "vo_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return m_Path; }
    fs::path operator/(const fs::path& relative) const { return m_Path / relative; }
    /// Creates a folder (and its parents) below the root; returns its path.
    fs::path MakeDir(const fs::path& relative) const;
    /// Writes a file below the root (parents created); returns its path.
    fs::path WriteFile(const fs::path& relative, std::string_view content = "x") const;

private:
    fs::path m_Path;
};

/// Every file below root (folders not listed), by its path relative to root with '/', sorted.
std::vector<std::string> FilesBelow(const fs::path& root);

/// Every path below root whose names equal those of relative ('/'-separated) after ASCII case
/// folding, sorted: a destination holds one file for every spelling of a name.
std::vector<fs::path> PathsFolding(const fs::path& root, const std::string& relative);

/// The whole content of a file, byte for byte; "" when it cannot be read.
std::string ReadFile(const fs::path& path);

}  // namespace testutil
