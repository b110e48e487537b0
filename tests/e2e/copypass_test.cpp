// The start-up copy pass as a user meets it: a tree of copied asset types in mixed-case folders is
// copied once with the sources' times, the presentation folders go to the exporter script, and a
// second run finds everything up to date.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

using e2e::ConverterProcess;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;
using testutil::Summary;
namespace fs = std::filesystem;

const std::string kDashes(69, '-');

// Runs the converter until it has printed the text that ends its first pass, then stops it.
std::string RunOnce(const TempDir& tree, const std::vector<std::string>& args, const std::string& last) {
    ConverterProcess run;
    EXPECT_TRUE(run.Start(args, tree / "Work"));
    EXPECT_TRUE(run.WaitForStdout(last)) << run.Stdout() << run.Stderr();
    run.Stop();
    return run.Stdout();
}

TEST(CopyPass, FirstRunCopiesEachFileOnceWithItsTimesAndASecondRunCopiesNothing) {
    TempDir tree;
    const std::vector<std::string> copied = {
        "Data/UI/Menus/Main.bgf",
        "Data/UI/Menus/main.xml",
        "Data/Levels/Forest/Trees.BSG",
        "Data/Levels/Forest/Ground.dds",
        "Data/Anim/Walk.xsm",
        "Data/Anim/Hero.xac",
        "cursor.cur",
    };
    const std::vector<std::string> ignored = {
        "Data/Levels/Forest/notes.txt", "Data/Levels/Forest/Mixed.Xml", "Data/_test/t.xml",
        "Data/Tex/[old]/stale.dds",     "Data/Anim/scene.blend",        "Data/Anim/backup.xml.bak",
    };
    for (const auto& f : copied) tree.WriteFile("Src/" + f, "content of " + f);
    for (const auto& f : ignored) tree.WriteFile("Src/" + f, "ignored");
    tree.MakeDir("Work");
    // A destination below a "data" folder whose exporter tool folder holds the script.
    const fs::path dest = tree.MakeDir("Game/Data/Assets");
    const fs::path calls = tree / "calls.txt";
    tree.WriteFile("Game/Data/Internal_Tools/AnarkExport/[tools]/convert.bat",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls.string() + "'; done\n");
    const std::vector<std::string> args = {(tree / "Src").string(), dest.string()};
    const int n = static_cast<int>(copied.size());

    const std::string success = kDashes + "\nSUCCESS: Anark presentations processed successfully.\n" + kDashes + "\n";
    const std::string first = RunOnce(tree, args, success);
    EXPECT_NE(first.find(Summary(n, 0, n)), std::string::npos) << first;
    EXPECT_EQ(Count(first, "COPY: < "), copied.size()) << first;
    for (const auto& f : copied) {
        EXPECT_EQ(e2e::ReadFile(dest / f), "content of " + f) << f;
        EXPECT_TRUE(SameLastWrite(tree / "Src" / f, dest / f)) << f;
    }
    for (const auto& f : ignored) EXPECT_FALSE(fs::exists(dest / f)) << f;
    EXPECT_NE(first.find("Found 1 Anark presentations to process...\n"), std::string::npos) << first;
    EXPECT_LT(first.find(Summary(n, 0, n)), first.find(success)) << "the exporter runs after the summary";
    EXPECT_EQ(e2e::ReadFile(calls), (dest / "Data/UI/Menus").string() + "\n");

    fs::remove(calls);
    // Nothing is copied, so nothing follows the summary.
    const std::string second = RunOnce(tree, args, Summary(n, 0, n));
    EXPECT_EQ(Count(second, "COPY: "), 0u) << second;
    EXPECT_EQ(second.find("Anark presentations"), std::string::npos) << "nothing copied, nothing exported";
    EXPECT_FALSE(fs::exists(calls));
}

}  // namespace
