/*
 * Tests how plat::ShownPath and plat::ShownPathAsNamed turn the program's form of a path
 * (backslashes, lower case) into the path shown to the user. Roots registered with
 * plat::SetRootFolder are shown as typed, or as spelt on disk when only a differently spelt folder
 * exists. ShownPath looks each component below a root up on disk for its spelling, while
 * ShownPathAsNamed keeps the spelling given. The fixture clears the roots and the path cache on
 * both sides of every test, since a registration or cached lookup left by one test would change
 * another test's answer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/TempDir.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"

namespace {

namespace fs = std::filesystem;

// The program's form of a path: backslashes, lower case.
std::string ProgramForm(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        // The cast to unsigned char keeps tolower defined for bytes above 127. For example,
        // "/tmp/A/Game" becomes "\tmp\a\game".
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Restores the current folder and forgets the roots, whatever the test did.
class ShownPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty tree path would make base empty, and the roots and files below would then
        // resolve against the current folder.
        ASSERT_FALSE(tree.Path().empty());
        base = tree.Path().string();
        before = fs::current_path();
        plat::ClearRootFolders();
        plat::ClearPathCache();
    }
    void TearDown() override {
        // The current folder is process-wide, so it is put back before the next test resolves
        // relative paths.
        fs::current_path(before);
        plat::ClearRootFolders();
        plat::ClearPathCache();
    }
    testutil::TempDir tree{"vo_shown"};
    std::string base;
    fs::path before;
};

TEST_F(ShownPathTest, RootsAsTypedAndWhatLiesBelowAsOnDisk) {
    tree.WriteFile("Game/Src/Units/Ship.dae");
    tree.WriteFile("Game/Out/Units/Ship.vmf");
    tree.WriteFile("Game/Out/Tex/Wall.dds");
    // Wall.dds and wall.dds can only both exist on a case-sensitive file system; they are the case
    // twins used by two rows below.
    tree.WriteFile("Game/Out/Tex/wall.dds");
    tree.WriteFile("Elsewhere/Notes/ReadMe.txt");
    // The sources are named relative to the folder holding the game, the outputs absolutely.
    fs::current_path(base + "/Game");
    // With the current folder at Game, this relative root names Game/Src and is shown as "Src".
    plat::SetRootFolder(ProgramForm("src"), "Src");
    plat::SetRootFolder(ProgramForm(base + "/Game/Out"), plat::ToSystemPath(base + "/Game/Out"));
    const std::string out = ProgramForm(base + "/Game/Out");

    struct Row {
        const char* what;
        std::string program;
        std::string shown;
    };
    // Example of the first row: the root "src" is shown as typed, "Src", then "units" and
    // "ship.dae" are looked up under Game/Src and found as Units and Ship.dae. In the twins row,
    // "Wall" precedes "wall" because 'W' has a smaller byte value than 'w'.
    const Row rows[] = {
        {"a relative root stays relative, the file below as on disk", "src\\units\\ship.dae", "Src/Units/Ship.dae"},
        {"the relative root itself", "src", "Src"},
        {"an absolute root as typed, lower-cased components as on disk", out + "\\units\\ship.vmf",
         base + "/Game/Out/Units/Ship.vmf"},
        {"a file not written yet keeps the case given", out + "\\units\\Door-lod0.vmf",
         base + "/Game/Out/Units/Door-lod0.vmf"},
        {"below a missing folder nothing is looked up", out + "\\new\\deep\\a.vmf", base + "/Game/Out/new/deep/a.vmf"},
        {"of case twins the exact name is the one written", out + "\\tex\\wall.dds", base + "/Game/Out/Tex/wall.dds"},
        {"of case twins without an exact one the byte-smallest", out + "\\tex\\WALL.dds",
         base + "/Game/Out/Tex/Wall.dds"},
        {"a path below no root: slashes and the spelling on disk", ProgramForm(base + "/elsewhere/notes/readme.txt"),
         base + "/Elsewhere/Notes/ReadMe.txt"},
        {"a relative path below no root stays relative", "..\\elsewhere\\notes", "../Elsewhere/Notes"},
        {"the layer's own name for a root's folder is shown as typed", base + "/Game/Out/Units/Ship.vmf",
         base + "/Game/Out/Units/Ship.vmf"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(plat::ShownPath(row.program), row.shown) << row.what;
    }
}

TEST_F(ShownPathTest, ATypedFolderFoundOnlySpeltOtherwiseIsShownAsOnDisk) {
    tree.WriteFile("Game/Out/a.vmf");
    fs::current_path(base);
    // The current folder is base, so "game\out" is relative. It is typed as GAME/OUT/, but on disk
    // the folder exists only as Game/Out, which is the spelling expected.
    plat::SetRootFolder("game\\out", "GAME/OUT/");
    EXPECT_EQ(plat::ShownPath("game\\out\\A.VMF"), "Game/Out/a.vmf");
    EXPECT_EQ(plat::ShownPath("game\\out\\"), "Game/Out/") << "a closing separator stays";
}

TEST_F(ShownPathTest, AFolderReachedThroughALinkIsShownByTheNameTyped) {
    tree.WriteFile("Real/Art/Box.tga");
    // Link points at Real, so both names reach the same files.
    fs::create_directory_symlink(base + "/Real", base + "/Link");
    plat::SetRootFolder(ProgramForm(base + "/Link"), plat::ToSystemPath(base + "/Link"));
    // The shown path stays under Link instead of being resolved to Real.
    EXPECT_EQ(plat::ShownPath(ProgramForm(base + "/Link/Art/Box.tga")), base + "/Link/Art/Box.tga");
    // The layer names it by the real folder; the user knows it by the link.
    EXPECT_EQ(plat::ShownPath(base + "/Real/Art/Box.tga"), base + "/Link/Art/Box.tga");
}

// A file that was just removed is shown as it was named, never as the name differing only in case
// that is still there (the change it stands for would then name the wrong file).
TEST_F(ShownPathTest, AsNamedShowsTheGivenSpellingBelowTheRootWithoutLookingAnythingUp) {
    tree.WriteFile("Src/Tex/t/a.png");
    tree.WriteFile("Src/Tex/wall.png");
    // The tree holds only t/ and wall.png in lower case, so the rows below that name T and Wall
    // refer to files that are no longer there.
    plat::SetRootFolder(ProgramForm(base + "/Src"), plat::ToSystemPath(base + "/Src"));
    const std::string src = ProgramForm(base + "/Src");
    struct Row {
        const char* what;
        std::string program;
        std::string asNamed;
        std::string shown;
    };
    const Row rows[] = {
        {"a removed folder beside one spelt otherwise", src + "\\Tex\\T\\a.png", base + "/Src/Tex/T/a.png",
         base + "/Src/Tex/t/a.png"},
        {"a removed file beside one spelt otherwise", src + "\\Tex\\Wall.png", base + "/Src/Tex/Wall.png",
         base + "/Src/Tex/wall.png"},
        {"a file there as named", src + "\\Tex\\wall.png", base + "/Src/Tex/wall.png", base + "/Src/Tex/wall.png"},
        {"a path below no root keeps its slashes only", "..\\Else\\X.txt", "../Else/X.txt", "../Else/X.txt"},
    };
    for (const Row& row : rows) {
        // ShownPathAsNamed keeps T and Wall as given, while ShownPath, on the same input, reports
        // the lower-case spelling found on disk.
        EXPECT_EQ(plat::ShownPathAsNamed(row.program), row.asNamed) << row.what;
        EXPECT_EQ(plat::ShownPath(row.program), row.shown) << row.what;
    }
}

}  // namespace
