// Error lines carry their reason, as a user reads them: an "ERROR N" line ends with the system's
// text in brackets, and the line that ends the run when the source folder goes away gives the
// number and text of a folder that is not there, not of a refusal.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;

TEST(ErrorReasons, FolderLinesNameTheSystemsReason) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dst = tree.MakeDir("Dst"), work = tree.MakeDir("Work");
    const fs::path backup = tree / "src_converter_backup";
    tree.WriteFile("Src/Kept/b.xml", "b");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    ASSERT_EQ(e2e::ReadFile(dst / "Kept/b.xml"), "b");

    // A file where the backup folder belongs: the removal fails with the reason, and is done by
    // a retry once the file is gone.
    const std::string exists = std::strerror(EEXIST);
    tree.WriteFile("src_converter_backup/Kept", "a file where the backup folder belongs");
    fs::remove(src / "Kept/b.xml");
    EXPECT_TRUE(run.WaitForLog("ERROR 80 -> \tFailed to create backup destination directory structure for file <" +
                               (dst / "Kept/b.xml").string() + "> -> <" + (backup / "Kept/b.xml").string() + ">! [" +
                               exists + "]\n"))
        << run.Log();
    EXPECT_EQ(e2e::ReadFile(dst / "Kept/b.xml"), "b") << "the output stays while the backup cannot take it";
    fs::remove(backup / "Kept");
    EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(backup / "Kept/b.xml") == "b"; })) << run.Log();

    // A file where the output folder belongs.
    tree.WriteFile("Dst/Blocked", "a file where the output folder belongs");
    tree.WriteFile("Src/Blocked/a.xml", "a");
    EXPECT_TRUE(run.WaitForLog("ERROR 80 -> \tFailed to create destination directory structure for file <" +
                               (src / "Blocked/a.xml").string() + "> -> <" + (dst / "Blocked/a.xml").string() +
                               ">! [" + exists + "]\n"))
        << run.Log();
    ASSERT_TRUE(run.Stop());
    e2e::ExpectNoSanitizerReport(run);
}

TEST(ErrorReasons, TheSourceFolderGoneEndsTheRunAsNotFound) {
    // Moved away or removed, the folder is no longer at its path: error 2, with the system's text
    // for it, and the exit code of a watch that ended.
    for (const bool moved : {true, false}) {
        TempDir tree;
        const fs::path src = tree.MakeDir("Src"), dst = tree.MakeDir("Dst"), work = tree.MakeDir("Work");
        tree.WriteFile("Src/a.xml", "a");
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        if (moved) {
            fs::rename(src, tree / "Elsewhere");
        } else {
            fs::remove_all(src);
        }
        const auto status = run.WaitForExit();
        ASSERT_TRUE(status) << "still running while watching nothing";
        EXPECT_TRUE(e2e::ExitedWith(*status, 2)) << "status " << *status;
        EXPECT_EQ(Count(run.Log(), "ERROR: the watch on [" + src.string() + "] has ended (error 2: " +
                                       std::strerror(ENOENT) + "); changes are no longer seen, exiting.\n"),
                  1u)
            << (moved ? "moved: " : "removed: ") << run.Log();
        e2e::ExpectNoSanitizerReport(run);
    }
}

}  // namespace
