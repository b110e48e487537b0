/*
 * Finds the part of a source path below the watch folder, matching the folder's letters without
 * regard to ASCII case, and finds where an "-array\" folder ending sits within that part only. The
 * position is then reported in the whole path.
 */
#include "texture/TexturePaths.h"

#include "Globals.h"

namespace TexturePaths {
namespace {

constexpr std::string_view kArrayFolderEnd = "-array\\";

// Folds only the ASCII capitals A to Z, so other bytes are compared exactly as they are.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view BelowWatchFolder(std::string_view sourcePath) {
    const std::string_view root(g_WatchPath);
    if (root.empty() || !StartsWithFolded(sourcePath, root)) return sourcePath;
    // The watch folder must end there: "src2\a.tga" is not below "src".
    if (sourcePath.size() > root.size() && root.back() != '\\' && sourcePath[root.size()] != '\\') {
        return sourcePath;
    }
    return sourcePath.substr(root.size());
}

size_t ArrayFolderCut(std::string_view sourcePath) {
    const std::string_view below = BelowWatchFolder(sourcePath);
    const size_t at = below.find(kArrayFolderEnd);
    if (at == std::string_view::npos) return std::string_view::npos;
    // below is a suffix of sourcePath, so this turns its offset back into one in the whole path.
    // Example: root "C:\src" (6 chars) and path "C:\src\t-array\a.png" give below
    // "\t-array\a.png", where the folder ending is found at 2, so the result is 8.
    return size_t(below.data() - sourcePath.data()) + at;
}

}  // namespace TexturePaths
