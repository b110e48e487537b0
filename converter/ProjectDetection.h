#pragma once
// Which game project a source tree belongs to, from marker files and extension folders in the
// source folder, words in the source and current folders' paths and game executables in the
// destinations. The rules are tried in a fixed order; the first that matches wins.

#include <cstdint>
#include <span>
#include <string_view>

#include "vlib/vstring.h"

/// Longest current folder (in characters) that the last rule reads; a longer one finds nothing.
inline constexpr size_t kMaxCurrentFolderLength = 260;

/// What the detection looks at. Paths are in the program's form and lower-cased.
struct ProjectDetectionInput {
    std::string_view watchPath;
    std::span<const VLib::String> destinations;  ///< only the given ones, in order
    std::string_view currentFolder;  ///< empty when it could not be read
};

/// The project code (ProjectCode) of the first matching rule; kProjectUnknown when none matches.
int32_t DetectProjectCode(const ProjectDetectionInput& input);

/// The name the detection message prints for a code; "UNSUPPORTED PROJECT!" for unknown codes.
const char* ProjectName(int32_t code);
