#pragma once
// Where a texture's path is read for what it is: the part below the watch folder. That part is
// the user's tree; the roots are only where the tree lives and how it was typed. A word of a root
// ("gui" in a folder named guild, "-array" in a destination out-array) says nothing about a
// texture, so one tree gives the same outputs, in the same places, wherever it lives.

#include <cstddef>
#include <string_view>

namespace TexturePaths {

/// The part of a source path below the watch folder, from the separator after the watch folder on
/// ("\walls\brick.tga"); the whole path when it does not begin with the watch folder. Letters are
/// compared without regard to case, so the lower-cased path and the path as reported give the
/// same part.
std::string_view BelowWatchFolder(std::string_view sourcePath);

/// Position in the source path of the "-array" that ends the name of the first folder below the
/// watch folder whose name ends in it (case-sensitive), or npos when no folder's name does: a file
/// named x-array.png or a folder named not-arrayish holds no array.
size_t ArrayFolderCut(std::string_view sourcePath);

}  // namespace TexturePaths
