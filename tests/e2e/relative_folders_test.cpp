// Folders given as relative paths, as a user types them from the folder that holds them: the same
// outputs, byte for byte and with the same times, and the same lines as the same tree given by
// absolute paths; only the spelling of the folders in the lines is the one typed.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "platform/FileSystem.h"

namespace {

using e2e::ConverterProcess;
using e2e::TempDir;
namespace fs = std::filesystem;

// Every file below a folder, by its path relative to it.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = testutil::ReadFile(entry.path());
        }
    }
    return files;
}

// The lines of a first pass up to its summary, with `spelling` (the folder holding source and
// destination, followed by a slash) taken out, and without the banner,
// whose build time is the same anyway.
std::vector<std::string> PassLines(const std::string& out, const std::string& spelling) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        for (size_t found = line.find(spelling); !spelling.empty() && found != std::string::npos;
             found = line.find(spelling)) {
            line.erase(found, spelling.size());
        }
        lines.push_back(line);
        if (line.rfind("INFO: beginning to monitor [", 0) == 0) break;
    }
    return lines;
}

const char* const kSources[] = {"Units/Ship.dae", "Props/Many.dae", "Textures/Wall_diffuse.tga", "Data/Menu.xml",
                                "Data/Trees.bsg"};

// How lines name what lies below an absolute folder.
std::string ShownPrefix(const fs::path& folder) { return folder.string() + "/"; }

TEST(RelativeFolders, GiveTheSameOutputsAndLinesAsAbsoluteOnes) {
    TempDir tree;
    const std::string ship = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
    const std::string texture = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/texture/rgba32.tga");
    ASSERT_FALSE(ship.empty());
    ASSERT_FALSE(texture.empty());
    // The same tree twice, one run from the folder holding it with relative names, one by
    // absolute names; many outputs in one folder, as a document of many meshes gives.
    std::string many = ship;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "Box" + std::to_string(i);
        std::string copy = ship.substr(ship.find("<geometry id=\"Ship-mesh\""));
        copy = copy.substr(0, copy.find("</geometry>") + std::string("</geometry>").size());
        for (size_t p = copy.find("Ship"); p != std::string::npos; p = copy.find("Ship", p + id.size())) {
            copy.replace(p, 4, id);
        }
        many.insert(many.find("</library_geometries>"), copy);
    }
    for (const char* side : {"Rel", "Abs"}) {
        const fs::path base = fs::path(side);
        tree.WriteFile(base / "Src/Units/Ship.dae", ship);
        tree.WriteFile(base / "Src/Props/Many.dae", many);
        tree.WriteFile(base / "Src/Textures/Wall_diffuse.tga", texture);
        tree.WriteFile(base / "Src/Data/Menu.xml", "<menu/>");
        tree.WriteFile(base / "Src/Data/Trees.bsg", "bsg");
        tree.MakeDir(base / "Out");
    }
    // Both sources carry the same times, so the outputs that take them must agree too.
    plat::FileTimes times;
    times.creation.value = 133000000000000000ull;
    times.lastAccess.value = 133000000100000000ull;
    times.lastWrite.value = 133000000200000000ull;
    for (const char* side : {"Rel/Src/", "Abs/Src/"}) {
        for (const char* name : kSources) {
            ASSERT_TRUE(plat::SetFileTimes((tree / side / name).string(), times)) << side << name;
        }
    }

    ConverterProcess relative;
    ASSERT_TRUE(relative.Start({"Src", "Out"}, tree / "Rel"));
    ASSERT_TRUE(relative.WaitForStdout("INFO: beginning to monitor [")) << relative.Stdout() << relative.Stderr();
    ASSERT_TRUE(relative.Stop());
    ConverterProcess absolute;
    ASSERT_TRUE(absolute.Start({(tree / "Abs/Src").string(), (tree / "Abs/Out").string()}, tree / "Abs"));
    ASSERT_TRUE(absolute.WaitForStdout("INFO: beginning to monitor [")) << absolute.Stdout() << absolute.Stderr();
    ASSERT_TRUE(absolute.Stop());

    const std::string relativeOut = relative.Stdout();
    EXPECT_NE(relativeOut.find("Processed: 5 - Errors: 0 / 5 files."), std::string::npos) << relativeOut;
    EXPECT_NE(relativeOut.find("START -> \tSrc/Units/Ship.dae"), std::string::npos)
        << "lines name the folders as typed\n"
        << relativeOut;
    EXPECT_NE(relativeOut.find("INFO: beginning to monitor [Src] Destinations are [Out]"), std::string::npos)
        << relativeOut;
    const std::vector<std::string> lines = PassLines(relativeOut, "");
    EXPECT_GT(lines.size(), 200u);
    EXPECT_EQ(lines, PassLines(absolute.Stdout(), ShownPrefix(tree / "Abs")));

    const auto relativeFiles = Files(tree / "Rel/Out");
    const auto absoluteFiles = Files(tree / "Abs/Out");
    EXPECT_GE(relativeFiles.size(), 170u);
    ASSERT_EQ(relativeFiles.size(), absoluteFiles.size());
    for (const auto& [name, bytes] : relativeFiles) {
        SCOPED_TRACE(name);
        const auto other = absoluteFiles.find(name);
        ASSERT_NE(other, absoluteFiles.end());
        EXPECT_TRUE(bytes == other->second) << "the same bytes";
    }
    // Outputs that take their source's times take the same ones either way.
    for (const char* name : {"Units/Ship.dae", "Props/Many.dae", "Data/Menu.xml", "Data/Trees.bsg"}) {
        SCOPED_TRACE(name);
        plat::FileTimes fromRelative, fromAbsolute;
        ASSERT_TRUE(plat::GetFileTimes((tree / "Rel/Out" / name).string(), fromRelative));
        ASSERT_TRUE(plat::GetFileTimes((tree / "Abs/Out" / name).string(), fromAbsolute));
        EXPECT_EQ(fromRelative.lastWrite, times.lastWrite);
        EXPECT_EQ(fromAbsolute.lastWrite, times.lastWrite);
        EXPECT_EQ(fromRelative.creation, fromAbsolute.creation);
    }
}

}  // namespace
