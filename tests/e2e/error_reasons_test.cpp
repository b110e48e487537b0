// Error lines carry their reason, as a user reads them: an "ERROR N" line ends with the system's
// text in brackets, and the line that ends the run when the source folder goes away gives the
// number and text of a folder that is not there, not of a refusal. Outputs that cannot be written
// (a full destination, a folder that cannot be flushed: the platform layer's test hooks) give lines
// that say why and name the file being written, for a texture, a copy and a document alike.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "platform/Errors.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::ScopedEnvironment;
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

// The error messages of a run's output: each line that begins with "ERROR", with the line after
// it when that one goes on with " > on file <" (the document's summary, whose text ends in a line
// break).
std::vector<std::string> ErrorMessages(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(" > on file <", 0) == 0 && !lines.empty()) {
            lines.back() += "\n" + line;
        } else if (line.rfind("ERROR", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The paths a message names below root: each runs from root's text to the next '>', ')' or ' '.
std::vector<std::string> NamedPaths(const std::string& message, const std::string& root) {
    std::vector<std::string> paths;
    for (size_t at = message.find(root); at != std::string::npos; at = message.find(root, at + 1)) {
        paths.push_back(message.substr(at, message.find_first_of(">) ", at) - at));
    }
    return paths;
}

TEST(ErrorReasons, OutputsThatCannotBeWrittenSayWhyAndNameTheFileBeingWritten) {
    const struct {
        const char* name;
        const char* hook;  // the platform layer's test hook, matched in the destination's folder
        uint32_t error;  // the number every error line gives
        // Lines each run must show (the destination folder, then the source folder, in front).
        std::vector<std::string> lines;
    } scenarios[] = {
        {"FullDestination",
         "VOCONVERTER_TEST_FAIL_WRITES",
         112,
         {"ERROR 112: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (@/Models/stone-small.gz) ! "
          "[#]",
          "ERROR 112 -> \tFailed to convert file <$/Models/stone.png> -> <@/Models/stone-small.gz>! [#]",
          "ERROR 112 -> \tFailed to copy file <$/Models/notes.xml> -> <@/Models/notes.xml>! [#]",
          "ERROR 112 -> \tFailed to write collision shape file <@/Models/ship/ship-hull.jcs>! [#]",
          "ERROR 112 -> \t< ERROR while saving collision meshses!\n > on file < $/Models/ship.dae > [#]"}},
        {"FolderFlushFails",
         "VOCONVERTER_TEST_FAIL_FOLDER_FLUSHES",
         31,
         {"ERROR 31: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (@/Models/stone-small.gz) ! [#]",
          "ERROR 31 -> \tFailed to convert file <$/Models/stone.png> -> <@/Models/stone-small.gz>! [#]",
          "ERROR 31 -> \tFailed to write collision shape file <@/Models/ship/ship-hull.jcs>! [#]",
          "ERROR 31 -> \t< ERROR while saving collision meshses!\n > on file < $/Models/ship.dae > [#]"}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TempDir tree;
        const fs::path src = tree.MakeDir("Src"), out = tree.MakeDir("Out"), work = tree.MakeDir("Work");
        ConverterProcess run;
        {
            const ScopedEnvironment failing(scenario.hook, "out/models");
            ASSERT_TRUE(run.Start({src.string(), out.string()}, work));
        }
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        // A texture larger than 256 pixels (it gets a reduced copy, written first), a copy and a
        // document, all in one pass.
        ASSERT_TRUE(e2e::WriteImage(src / "Models/stone.png", 300, 20, 4, 1));
        tree.WriteFile("Src/Models/notes.xml", "<notes/>\n");
        tree.WriteFile("Src/Models/ship.dae",
                       e2e::GeometryDocument(e2e::TriangleGeometry("Ship-mesh", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                                                                   {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3})));
        // The first failure; the stop then tries every change seen once more, and gives it up.
        ASSERT_TRUE(e2e::WaitUntil([&] { return run.Stdout().find("\nERROR") != std::string::npos; })) << run.Stdout();
        ASSERT_TRUE(run.Stop());
        e2e::ExpectNoSanitizerReport(run);
        const std::string text = run.Stdout();

        char buffer[256];
        const std::string reason = plat::ErrorText(scenario.error, buffer, sizeof buffer);
        EXPECT_EQ(reason, std::strerror(scenario.error == 112 ? ENOSPC : EIO));
        for (std::string line : scenario.lines) {
            for (const auto& [mark, with] :
                 {std::pair<std::string, std::string>{"@", out.string()}, {"$", src.string()}, {"#", reason}}) {
                for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + with.size())) {
                    line.replace(at, mark.size(), with);
                }
            }
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
        }

        // Every error line gives the number and the system's reason, and names only files that
        // exist or were being written: never the ".dds" that no output is named.
        const std::set<std::string> written = {"Models/stone-small.gz",
                                               "Models/stone.gz",
                                               "Models/notes.xml",
                                               "Models/ship/ship-lod0.vmf",
                                               "Models/ship/ship-collision.vmf",
                                               "Models/ship/ship-mesh.jcs",
                                               "Models/ship/ship-hull.jcs"};
        const std::vector<std::string> messages = ErrorMessages(text);
        EXPECT_GE(messages.size(), scenario.lines.size());
        for (const std::string& message : messages) {
            const std::string prefix = "ERROR " + std::to_string(scenario.error);
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            EXPECT_TRUE(message.size() > reason.size() + 3 &&
                        message.compare(message.size() - reason.size() - 3, std::string::npos, " [" + reason + "]") ==
                            0)
                << message;
            for (const std::string& path : NamedPaths(message, tree.Path().string())) {
                const std::string below = fs::path(path).lexically_relative(out).generic_string();
                EXPECT_TRUE(fs::exists(path) || written.count(below) != 0) << path << " in " << message;
            }
            EXPECT_EQ(message.find(".dds"), std::string::npos) << message;
        }
    }
}

}  // namespace
