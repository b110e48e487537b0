#pragma once

// The folders the program's outputs must lie in. A path whose folders were named from a document
// or cut at the wrong place could otherwise write, replace, move or delete a user's file anywhere;
// this layer refuses every such change that would reach outside them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

/// The error of a change refused because its path lies outside the output folders.
inline constexpr uint32_t kErrorBadPathname = 161;

/// `path` (system or slash form) made whole (below the current folder unless absolute, or led by
/// a drive such as "d:") and normalised: backslash separators, no empty or "." segments, each ".."
/// taking the segment before it away (none above the top). Case is kept.
std::string WholeNormalizedPath(std::string_view path);
/// True when `path` lies below `folder` (strictly, or at it too with `orAt`), both made whole and
/// normalised, comparing ASCII case-insensitively as names are looked up.
bool LiesBelow(std::string_view path, std::string_view folder, bool orAt = false);

/// Sets the folders that everything this layer writes, creates, names, renames, deletes or gives
/// times must lie in (at or below one of them; both ends of a rename). A path outside them is
/// refused before anything changes: the call fails with kErrorBadPathname, after `refused` (when
/// given) was told of the path, on the refusing thread. Below `timesFolders` only times may be
/// given (the converter gives the layers of a texture array their times). An empty list lifts the
/// fence (the start of a program, and tests). Reading is never refused.
/// A path is compared as written, made whole and normalised, before any link in it is followed:
/// links below the folders (the user's own) lead where they lead. Paths that are not whole go on
/// from the folder that was current when the folders were set; a program that changes its current
/// folder sets them again. The folders are replaced as a whole, and checks take no lock.
void SetOutputFolders(std::vector<std::string> folders, std::function<void(const std::string& path)> refused = {},
                      std::vector<std::string> timesFolders = {});

}  // namespace plat
