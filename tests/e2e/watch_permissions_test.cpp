// Folders the converter may not read or search, the program unable to read past permissions: a
// folder that cannot be read at start is watched and converted once it can be; a removal whose
// source cannot be looked for (its folder may not be searched) fails, is tried again and counted,
// and is done once the folder can be searched again.
//
// Run as root, the program is started without the capabilities that read past permissions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::Count;

constexpr const char* kCannotWatch = "WARNING: cannot watch folder '";

void SetMode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// The error line of a removal whose source cannot be looked for, as printed.
std::string UntoldLine(const fs::path& file) {
    return "ERROR 5 -> \tCannot tell whether file <" + file.string() + "> is gone! [Permission denied]\n";
}

// A project tree, its folders' modes put back for the tree's removal.
struct Project {
    TempDir tree{"vo_watch_perms"};
    fs::path src = tree.MakeDir("src"), out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    fs::path backup = tree / "src_converter_backup";
    int runs = 0;

    Project() { tree.WriteFile("src/[PROJECT_KA]", ""); }
    ~Project() {
        for (const char* folder : {"src/locked", "src/a", "src/b"}) {
            if (fs::exists(tree / folder)) ::chmod((tree / folder).c_str(), 0755);
        }
    }

    // Each run's console goes to a folder of its own: a later run must not find an earlier one's lines.
    ::testing::AssertionResult Start(ConverterProcess& run, bool enforced) {
        run.SetPermissionsEnforced(enforced);
        const fs::path console = tree.MakeDir("console" + std::to_string(runs++));
        if (!run.Start({src.string(), out.string()}, cwd, console)) {
            return ::testing::AssertionFailure() << "cannot start";
        }
        if (!run.WaitForStdout(e2e::kMonitoring)) {
            return ::testing::AssertionFailure() << "no monitor line\n" << run.Stdout() << run.Stderr();
        }
        return ::testing::AssertionSuccess();
    }
};

class WatchPermissions : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::PermissionsCanBeEnforced()) GTEST_SKIP() << "cannot keep the program from reading past permissions";
    }
};

TEST_F(WatchPermissions, AFolderUnreadableAtStartIsTakenInOnceItCanBeRead) {
    Project p;
    p.tree.WriteFile("src/open.xml", "<open/>\n");
    p.tree.WriteFile("src/locked/same.xml", "<same/>\n");
    p.tree.WriteFile("src/locked/changed.xml", "<before/>\n");
    {
        ConverterProcess first;
        ASSERT_TRUE(p.Start(first, false));
        ASSERT_TRUE(first.Stop());
    }
    ASSERT_EQ(e2e::ReadFile(p.out / "locked/same.xml"), "<same/>\n");
    // While no converter runs: one source changes, one is new in a folder below, and the folder
    // is closed to everyone but root.
    p.tree.WriteFile("src/locked/changed.xml", "<after/>\n");
    p.tree.WriteFile("src/locked/deep/new.xml", "<new/>\n");
    SetMode(p.src / "locked", 0);

    ConverterProcess run;
    ASSERT_TRUE(p.Start(run, true));
    const std::string start = run.Stdout();
    EXPECT_NE(start.find(testutil::Summary(1, 0, 1)), std::string::npos) << "the closed folder is no error\n"
                                                                          << start;
    const std::string refusal = kCannotWatch + (p.src / "locked").string() + "': Permission denied\n";
    EXPECT_EQ(Count(run.Log(), refusal), 1u) << run.Log();
    EXPECT_EQ(e2e::ReadFile(p.out / "locked/changed.xml"), "<before/>\n");
    EXPECT_FALSE(fs::exists(p.out / "locked/deep"));

    // Opened: what is not up to date is converted, as for a folder just added.
    SetMode(p.src / "locked", 0755);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return e2e::ReadFile(p.out / "locked/changed.xml") == "<after/>\n" &&
            e2e::ReadFile(p.out / "locked/deep/new.xml") == "<new/>\n";
    })) << run.Stdout()
        << run.Stderr();
    ASSERT_TRUE(run.WaitForStdout(testutil::Summary(3, 0, 3))) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "COPY: "), 2u) << "same.xml is up to date\n" << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "COPY: < " + (p.src / "locked/same.xml").string()), 0u) << run.Stdout();
    EXPECT_EQ(Count(run.Log(), "INFO: folder '" + (p.src / "locked").string() + "' can be read now and is watched"),
              1u)
        << run.Log();

    // From now on its additions, changes and removals are seen, in its sub-folder too.
    p.tree.WriteFile("src/locked/added.xml", "<added/>\n");
    p.tree.WriteFile("src/locked/deep/new.xml", "<renewed/>\n");
    fs::remove(p.src / "locked/same.xml");
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return e2e::ReadFile(p.out / "locked/added.xml") == "<added/>\n" &&
            e2e::ReadFile(p.out / "locked/deep/new.xml") == "<renewed/>\n" &&
            e2e::ReadFile(p.backup / "locked/same.xml") == "<same/>\n";
    })) << run.Stdout();
    EXPECT_FALSE(fs::exists(p.out / "locked/same.xml"));
    ASSERT_TRUE(run.Stop());
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    EXPECT_EQ(Count(run.Log(), refusal), 1u) << "said once\n" << run.Log();
}

TEST_F(WatchPermissions, ARemovalThatCannotBeLookedForFailsUntilItsFolderCanBeSearched) {
    Project p;
    p.tree.WriteFile("src/a/one.xml", "<one/>\n");
    p.tree.WriteFile("src/b/two.xml", "<two/>\n");
    ConverterProcess run;
    ASSERT_TRUE(p.Start(run, true));
    ASSERT_EQ(e2e::ReadFile(p.out / "b/two.xml"), "<two/>\n") << run.Stdout();

    // Removed, then their folders closed before the converter looks: one is opened again within
    // the retries, the other never.
    fs::remove(p.src / "a/one.xml");
    SetMode(p.src / "a", 0);
    fs::remove(p.src / "b/two.xml");
    SetMode(p.src / "b", 0);

    ASSERT_TRUE(run.WaitForStdout(UntoldLine(p.src / "a/one.xml"))) << run.Stdout();
    EXPECT_EQ(e2e::ReadFile(p.out / "a/one.xml"), "<one/>\n") << "kept while it cannot be told";
    SetMode(p.src / "a", 0755);
    ASSERT_TRUE(run.WaitForStdout(UntoldLine(p.src / "b/two.xml"))) << run.Stdout();
    EXPECT_EQ(e2e::ReadFile(p.backup / "a/one.xml"), "<one/>\n") << run.Stdout();
    EXPECT_FALSE(fs::exists(p.out / "a/one.xml"));

    // A stop gives the other up after its attempt: an error, its output left where it was.
    ASSERT_TRUE(run.Stop());
    const std::string out = run.Stdout();
    EXPECT_EQ(Count(out, "INFO: skipping event (File_Removed) for File: " + (p.src / "b/two.xml").string() + "\n"), 1u)
        << out;
    EXPECT_EQ(Count(out, "INFO: skipping event (File_Removed) for File: " + (p.src / "a/one.xml").string()), 0u)
        << out;
    EXPECT_EQ(testutil::SummedErrors(out), 1) << out;
    EXPECT_EQ(e2e::ReadFile(p.out / "b/two.xml"), "<two/>\n");
    EXPECT_FALSE(fs::exists(p.backup / "b"));
    EXPECT_GE(Count(run.Log(), UntoldLine(p.src / "b/two.xml")), 1u) << "the error reaches the log";
}

}  // namespace
