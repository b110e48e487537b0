// Folders as the user names them on a case-sensitive file system: roots among sibling folders
// that differ only in case, source names that differ only in case, a source reached through a
// link, "." as the source, and a destination linked into the source.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::Count;

// The names directly inside a folder, exactly as on disk.
std::set<std::string> NamesIn(const fs::path& folder) {
    // A missing or unreadable folder gives an empty set, because the error_code overload of
    // directory_iterator yields the end iterator instead of throwing.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// An empty status fails the assertion, which returns from this helper only. A nonzero exit prints
// the status together with the program's stderr.
void ExpectCleanStop(ConverterProcess& run) {
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status << run.Stderr();
}

TEST(WatchFolders, RootsAreTheFoldersAsTypedAmongCaseTwins) {
    TempDir tree;
    tree.WriteFile("Src/[PROJECT_KA]", "");
    tree.WriteFile("Src/a.xml", "typed");
    // This folder differs from the typed root only in case. It must stay unread, just as the
    // lowercase destination twin must stay empty.
    tree.WriteFile("src/b.xml", "twin");
    tree.MakeDir("Out");
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    // Both roots are relative and resolved from cwd as typed, so they name ../Src and ../Out, not
    // their lowercase twins.
    ASSERT_TRUE(run.Start({"../Src", "../Out"}, cwd));
    // The monitor line follows the initial pass, so the outputs can be checked at once.
    ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    EXPECT_EQ(e2e::ReadFile(tree / "Out/a.xml"), "typed");
    EXPECT_EQ(NamesIn(tree / "Out"), (std::set<std::string>{"a.xml"}));
    EXPECT_TRUE(NamesIn(tree / "out").empty());

    // While watching: changes in the twin are not seen, those in the typed folder are.
    tree.WriteFile("src/d.xml", "twin");
    // The twin's file is written first, so waiting for c.xml also gives d.xml time to show up in
    // Out if the twin were watched.
    tree.WriteFile("Src/c.xml", "typed");
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(tree / "Out/c.xml"); })) << run.Log();
    EXPECT_EQ(NamesIn(tree / "Out"), (std::set<std::string>{"a.xml", "c.xml"}));
    EXPECT_TRUE(NamesIn(tree / "out").empty());
    ExpectCleanStop(run);
}

TEST(WatchFolders, CaseOnlyTwinsAreConvertedOnceAndNamedInTheLog) {
    TempDir tree;
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.WriteFile("src/m/Foo.xml", "upper twin");
    tree.WriteFile("src/m/foo.xml", "lower twin");
    tree.WriteFile("src/m/tex.xml", "texture list");
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "out").string()}, cwd));
        ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
        // "Foo.xml" sorts before "foo.xml": it is the one converted, every time.
        EXPECT_EQ(NamesIn(tree / "out/m"), (std::set<std::string>{"Foo.xml", "tex.xml"}));
        EXPECT_EQ(e2e::ReadFile(tree / "out/m/Foo.xml"), "upper twin");
        const std::string log = run.Log();
        // There is one warning for the pair, and it names the kept output and the source left out
        // of it.
        EXPECT_EQ(Count(log, "WARNING: two sources have one output <"), 1u) << log;
        EXPECT_NE(log.find("/m/Foo.xml>; <" + (tree / "src/m/foo.xml").string() + "> is left out of it\n"),
                  std::string::npos)
            << log;
        // There are two copies, Foo.xml and tex.xml; foo.xml is never copied.
        EXPECT_EQ(Count(log, "COPY: "), 2u) << log;

        // A case-only rename while watching: the destination takes the new spelling.
        fs::rename(tree / "src/m/tex.xml", tree / "src/m/Tex.xml");
        // Waiting for this exact set also requires the old spelling, tex.xml, to be gone from the
        // destination.
        ASSERT_TRUE(e2e::WaitUntil([&] {
            return NamesIn(tree / "out/m") == std::set<std::string>{"Foo.xml", "Tex.xml"};
        })) << run.Log();
        EXPECT_EQ(e2e::ReadFile(tree / "out/m/Tex.xml"), "texture list");
        ExpectCleanStop(run);
    }
    // A second start finds everything up to date: the twins do not flip the output.
    const fs::path cwd2 = tree.MakeDir("cwd2");
    ConverterProcess again;
    ASSERT_TRUE(again.Start({(tree / "src").string(), (tree / "out").string()}, cwd2));
    ASSERT_TRUE(again.WaitForLog("INFO: beginning to monitor [")) << again.Stdout();
    // A restart makes no copies: Foo.xml is up to date, and foo.xml is not converted over it.
    EXPECT_EQ(Count(again.Log(), "COPY: "), 0u) << again.Log();
    EXPECT_EQ(e2e::ReadFile(tree / "out/m/Foo.xml"), "upper twin");
    ExpectCleanStop(again);
}

TEST(WatchFolders, ALinkedSourceIsWatchedAndLinkedSubFoldersAreNamedOnce) {
    TempDir tree;
    tree.WriteFile("real/[PROJECT_KA]", "");
    tree.WriteFile("real/a.xml", "a");
    tree.WriteFile("elsewhere/c.xml", "c");
    // The source root is reached only through this link. A second link, sub, sits inside the real
    // folder and points outside it.
    fs::create_directory_symlink(tree / "real", tree / "linked");
    fs::create_directory_symlink(tree / "elsewhere", tree / "real/sub");
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "linked").string(), (tree / "out").string()}, cwd));
    ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    EXPECT_TRUE(fs::exists(tree / "out/a.xml"));

    // The file is written through the real path, yet the watch set up through the link still sees
    // it.
    tree.WriteFile("real/b.xml", "b");
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(tree / "out/b.xml"); })) << run.Log() << run.Stderr();
    EXPECT_FALSE(fs::exists(tree / "out/sub"));
    // The linked sub-folder is neither converted nor watched, and its warning appears exactly
    // once.
    EXPECT_EQ(Count(run.Log(), "WARNING: linked folder '"), 1u) << run.Log();
    ExpectCleanStop(run);
}

TEST(WatchFolders, DotAsSourceKeepsTheBackupFolderOutsideTheSource) {
    TempDir tree;
    const fs::path src = tree.MakeDir("src");
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.WriteFile("src/a.xml", "a");
    tree.MakeDir("out");
    ConverterProcess run;
    // With cwd inside src, the source is given as ".", yet the backup folder must still be named
    // after src and placed beside it.
    ASSERT_TRUE(run.Start({".", "../out"}, src));
    ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(fs::exists(tree / "out/a.xml"));

    fs::remove(src / "a.xml");
    // The removal backs a.xml up into src_converter_backup beside src and then deletes its output.
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(tree / "src_converter_backup/a.xml"); })) << run.Log();
    EXPECT_FALSE(fs::exists(tree / "out/a.xml"));
    ExpectCleanStop(run);
    // After the stop, no path below the source may contain the backup folder's suffix.
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        EXPECT_EQ(entry.path().string().find("_converter_backup"), std::string::npos) << entry.path();
    }
}

TEST(WatchFolders, ADestinationLinkedIntoTheSourceIsRefused) {
    TempDir tree;
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.WriteFile("src/a.xml", "a");
    tree.MakeDir("src/inner");
    // dst is a link whose target lies inside the source, so the check must follow the link to
    // refuse it.
    fs::create_directory_symlink(tree / "src/inner", tree / "dst");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "dst").string()}, cwd));
    // The program refuses at start and exits on its own; no stop is sent.
    const auto status = run.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 1)) << *status;
    EXPECT_NE(run.Stdout().find("Error: Destination folder 1 lies inside the watch folder!"), std::string::npos)
        << run.Stdout();
    // Nothing is written into the folder behind the link.
    EXPECT_EQ(NamesIn(tree / "src/inner"), std::set<std::string>{});
}

}  // namespace
