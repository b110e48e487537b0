#include "ProjectDetection.h"

#include "pass/FileUtils.h"
#include "Globals.h"
#include "platform/FileSystem.h"

namespace {

struct PathRule {
    const char* text;
    int32_t code;
};

// Marker files in the source folder (a folder of that name does not count).
constexpr PathRule kMarkerFiles[] = {
    {"\\[PROJECT_KA]", kProjectKA},
    {"\\[PROJECT_KB]", kProjectKB},
    {"\\[PROJECT_KC]", kProjectKC},
    {"\\[PROJECT_KD]", kProjectKD},
};

// Words in the source folder's path.
constexpr PathRule kWatchPathWords[] = {
    {"\\ka", kProjectKA},
    {"\\kb", kProjectKB},
    {"\\kc", kProjectKC},
    {"\\orvane", kProjectKD},
};

// Extension folders in the source folder.
constexpr PathRule kExtensionFolders[] = {
    {"\\extensions\\oxa_dlc_vesk", kProjectKA},
    {"\\extensions\\oxa_dlc_2", kProjectKD},
};

// Game executables in a destination folder.
constexpr PathRule kExecutables[] = {
    {"\\Orvane*.exe", kProjectKA}, {"\\KA*.exe", kProjectKA},     {"\\Ulmar*.exe", kProjectKB},
    {"\\KB*.exe", kProjectKB},     {"\\Drevan*.exe", kProjectKD}, {"\\KC*.exe", kProjectKC},
};

// Words in the current folder's path.
constexpr PathRule kCurrentFolderWords[] = {
    {"\\ka", kProjectKA},
    {"\\kb", kProjectKB},
    {"\\kc", kProjectKC},
    {"\\orvane", kProjectKD},
};

bool Contains(std::string_view text, const char* word) { return text.find(word) != std::string_view::npos; }

VLib::String Join(std::string_view folder, const char* suffix) {
    VLib::String path(folder);
    path += suffix;
    return path;
}

}  // namespace

int32_t DetectProjectCode(const ProjectDetectionInput& input) {
    for (const PathRule& rule : kMarkerFiles) {
        if (FileUtils::FileExists(Join(input.watchPath, rule.text))) return rule.code;
    }
    for (const PathRule& rule : kWatchPathWords) {
        if (Contains(input.watchPath, rule.text)) return rule.code;
    }
    for (const PathRule& rule : kExtensionFolders) {
        if (plat::IsDirectory(Join(input.watchPath, rule.text))) return rule.code;
    }
    for (const VLib::String& destination : input.destinations) {
        for (const PathRule& rule : kExecutables) {
            FileUtils::FindRecord found;
            if (FileUtils::FindFiles(Join(destination, rule.text), found)) return rule.code;
        }
    }
    if (input.currentFolder.size() <= kMaxCurrentFolderLength) {
        const VLib::String folder = FileUtils::ToLower(input.currentFolder);
        for (const PathRule& rule : kCurrentFolderWords) {
            if (Contains(folder, rule.text)) return rule.code;
        }
    }
    return kProjectUnknown;
}

const char* ProjectName(int32_t code) {
    switch (code) {
        case kProjectKD:
            return "KD (are you sure?"
                   "?)";  // split: "??)" reads as a trigraph;
        case kProjectKA:
            return "KA";
        case kProjectKB:
            return "KB";
        case kProjectKC:
            return "KC";
        default:
            return "UNSUPPORTED PROJECT!";
    }
}
