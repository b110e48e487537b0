// The converter's start-up as a user meets it: usage, folder errors, the banner and project line,
// the time-stamped log with its rotation, and a clean stop by signal.

#include <gtest/gtest.h>

#include <regex>

#include "e2e/support/ConverterProcess.h"

namespace {

using e2e::ConverterProcess;
using e2e::TempDir;

// The rule line printed above each banner; the checks below find a banner only where it follows
// this rule and a newline.
const std::string kDashes(69, '-');
const char* const kUsage =
    "\nError pls specify a directory tree to watch/monitor and destination folder!\n"
    "VoConverter.exe [src folder] [dest folder] [[dest folder 2]]\n";
// The whole first log line must match: a stamp made of a three-letter weekday and month, a
// two-column day padded with a space, the time and a four-digit year, then the banner with a
// non-empty bracketed field and the closing newline.
const std::regex kStampedBanner(
    R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}: --VoConverter 0\.7\.700--    HeaderVersion<4>   <[^>]+>\n)");
const char* const kMonitorLine = "INFO: beginning to monitor [";
// The same stamp on its own, so any other log line can be matched by putting it in front of that
// line's text.
const std::string kStamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}: )";

// A run that must end at once with exit code 1 and the message, leaving no log behind.
void ExpectRefused(const TempDir& tree, const std::vector<std::string>& args, const std::string& message) {
    ConverterProcess run;
    ASSERT_TRUE(run.Start(args, tree.MakeDir("cwd"), tree.Path()));
    // An empty result means the process had not ended, so the refusal did not happen at once.
    const auto status = run.WaitForExit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(e2e::ExitedWith(*status, 1)) << "status " << *status;
    const std::string out = run.Stdout();
    // rfind with position 0 is a starts-with test: even a refused run prints the rule and the
    // banner before anything else.
    EXPECT_EQ(out.rfind(kDashes + "\n--VoConverter 0.7.700--", 0), 0u) << "the banner comes first:\n" << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    // No log file may exist, so every check here must run before the log is opened.
    EXPECT_FALSE(std::filesystem::exists(run.LogPath())) << "no log before the checks pass";
}

// Zero, one and four arguments all get the usage text; only the two or three folders it names are
// accepted.
TEST(Startup, WithoutArgumentsPrintsTheUsage) {
    TempDir tree;
    ExpectRefused(tree, {}, kUsage);
    ExpectRefused(tree, {(tree / "src").string()}, kUsage);
    ExpectRefused(tree, {"a", "b", "c", "d"}, kUsage);
}

TEST(Startup, RefusesMissingFoldersAndFilesInTheirPlace) {
    TempDir tree;
    const std::string src = tree.MakeDir("Src").string(), out = tree.MakeDir("Out").string();
    const std::string file = tree.WriteFile("file.txt").string(), missing = (tree / "missing").string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Watch folder, destination 1 and destination 2 are each tried missing and as a file, then
    // three overlaps; "SRC/" differs from "Src" in case and trailing slash yet must count as the
    // same folder, and Src/Out is created here, while the table is built.
    const Case cases[] = {
        {{missing, out}, "Error: Watch folder doesn't exist!\n"},
        {{file, out}, "Error: Watch name is not a valid folder!\n"},
        {{src, missing}, "Error: Destination 1 folder doesn't exist!\n"},
        {{src, file}, "Error: Destination 1 name is not a valid folder!\n"},
        {{src, out, missing}, "Error: Destination 2 folder doesn't exist!\n"},
        {{src, out, file}, "Error: Destination 2 name is not a valid folder!\n"},
        {{src, (tree / "SRC/").string()}, "Error: Watch folder and destination folder 1 are the same!\n"},
        {{src, tree.MakeDir("Src/Out").string()}, "Error: Destination folder 1 lies inside the watch folder!\n"},
        {{src, out, tree.Path().string()}, "Error: Watch folder lies inside destination folder 2!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectRefused(tree, c.args, c.message);
    }
}

TEST(Startup, AValidCallLogsRotatesAndStopsCleanly) {
    TempDir tree;
    tree.MakeDir("Game/Src/Meshes");
    tree.WriteFile("Game/Src/[PROJECT_KB]", "");
    tree.MakeDir("Game/Out");

    // Each signal gets its own working folder, so its log and rotated files are not mixed with the
    // other run's.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::filesystem::path cwd = tree.MakeDir("cwd" + std::to_string(signal));
        // This stale log must be moved aside, not overwritten, when the run opens its own log.
        tree.WriteFile(cwd / "VoConverterLog.txt", "earlier run\n");
        ConverterProcess run;
        // Linux paths in another case than on disk, with a trailing slash.
        ASSERT_TRUE(run.Start({(tree / "game/SRC/").string(), (tree / "GAME/out").string()}, cwd, tree.Path()));
        // Stopping is only served in order once start-up is over, so wait for its last line.
        ASSERT_TRUE(run.WaitForLog(kMonitorLine)) << run.Stdout() << run.Stderr();

        const std::string out = run.Stdout();
        EXPECT_EQ(out.rfind(kDashes + "\n--VoConverter 0.7.700--    HeaderVersion<4>   <", 0), 0u) << out;
        // The project comes from the [PROJECT_KB] marker in the watched folder; its line sits
        // between a rule and the banner.
        EXPECT_NE(out.find(kDashes + "\nINFO - Detected project 'KB'\n--VoConverter 0.7.700--"), std::string::npos)
            << out;
        const std::string log = run.Log();
        // If the log has no newline, find gives npos, npos + 1 wraps to 0, and this line is empty,
        // so the match fails and does not throw.
        const std::string firstLine = log.substr(0, log.find('\n') + 1);
        EXPECT_TRUE(std::regex_match(firstLine, kStampedBanner)) << "the stamped banner opens the log:\n" << log;
        // The project line came before the log opened; it follows the banner line there.
        const std::string secondLine =
            log.substr(firstLine.size(), log.find('\n', firstLine.size()) + 1 - firstLine.size());
        EXPECT_TRUE(std::regex_match(secondLine, std::regex(kStamp + "INFO - Detected project 'KB'\n"))) << log;

        std::vector<std::string> rotated;
        for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
            const std::string name = entry.path().filename().string();
            // A rotated name adds year, month, day, hour, minute and second, joined by
            // underscores.
            if (std::regex_match(name, std::regex(R"(VoConverterLog_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.txt)"))) {
                rotated.push_back(e2e::ReadFile(entry.path()));
            }
        }
        // Exactly one rotated file, holding the earlier text unchanged.
        EXPECT_EQ(rotated, std::vector<std::string>{"earlier run\n"}) << "the earlier log was moved aside";

        const auto status = run.Stop(signal);
        ASSERT_TRUE(status) << "did not stop";
        EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << "status " << *status;
        const std::string stopped = run.Log();
        // A prefix check: stopping may append to the log but must not change what was already
        // written.
        EXPECT_EQ(stopped.substr(0, log.size()), log) << "stopping keeps the log as written:\n" << stopped;
    }
}

TEST(Startup, FallsBackToKaAndRunsWithoutALogFile) {
    TempDir tree;
    const std::string src = tree.MakeDir("src").string(), out = tree.MakeDir("out").string();
    const std::filesystem::path cwd = tree.MakeDir("cwd");
    // No project marker exists under src, so the run falls back to KA, and the folder in the log's
    // place keeps the log file from opening.
    tree.MakeDir("cwd/VoConverterLog.txt");  // a folder where the log should go

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src, out}, cwd, tree.Path()));
    ASSERT_TRUE(run.WaitForStdout("HeaderVersion<4>   <", std::chrono::milliseconds(30000)));
    // Also ends once the process has exited, so a failed start is reported through the checks
    // below instead of waiting out the whole timeout.
    ASSERT_TRUE(e2e::WaitUntil([&] {
        const std::string o = run.Stdout();
        return o.find(kMonitorLine) != std::string::npos || !run.IsRunning();
    })) << run.Stdout();
    EXPECT_NE(run.Stdout().find(kDashes +
                                "\nWARNING - unable to determine current project, falling back to KA "
                                "mode!\n--VoConverter 0.7.700--"),
              std::string::npos)
        << run.Stdout();
    EXPECT_EQ(run.Stdout().find("INFO - Detected"), std::string::npos);
    // Stderr must name the log file that could not be opened; stdout output alone is not enough.
    EXPECT_NE(run.Stderr().find("VoConverterLog.txt"), std::string::npos) << run.Stderr();
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << "status " << *status;
}

}  // namespace
