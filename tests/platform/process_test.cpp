/*
 * Tests that plat::RunShellScript runs a script file with the arguments given, reports its exit
 * status and finds the script whatever the case of its path. Each test writes its script through
 * Script into a fresh temporary folder, runs it, then inspects the files the script left there.
 * The script bodies are POSIX shell text even though the file is named convert.bat.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path here would make every m_dir / name relative, so scripts and their output
        // would land in the current folder.
        ASSERT_FALSE(m_tmp.Path().empty());
        m_dir = m_tmp.Path();
    }

    std::string Script(const std::string& body) {
        const std::string path = (m_dir / "convert.bat").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed to the shell. Each call overwrites the previous convert.bat.
        std::ofstream(path) << body;
        return path;
    }
    testutil::TempDir m_tmp{"vo_process"};
    fs::path m_dir;
};

TEST_F(ProcessTest, HostileFolderNamesArriveIntactAndRunNothing) {
    const std::string out = (m_dir / "args.txt").string();
    // The quoted "$@" and "$a" keep each argument one word; the output path is single-quoted so
    // spaces in the temporary folder do not split it.
    const std::string script = Script("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out + "'; done\n");
    // Were any of these names ever read as shell text, the touch commands in them would create the
    // pwned files checked below.
    const std::vector<std::string> args = {
        (m_dir / "plain").string(),
        (m_dir / "with \"quotes\" and 'single'").string(),
        (m_dir / "$(touch pwned1)").string(),
        (m_dir / "`touch pwned2`; touch pwned3").string(),
        (m_dir / "-n").string(),
    };
    EXPECT_EQ(plat::RunShellScript(script, args), 0);
    std::string expected;
    for (const std::string& a : args) {
        expected += a + "\n";
    }
    EXPECT_EQ(testutil::ReadFile(out), expected);
    // Both folders are checked because a substituted command would run in the shell's current
    // folder, not the script's.
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(m_dir / name)) << name;
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
}

TEST_F(ProcessTest, ExitStatusIsReported) {
    struct Case {
        const char* what;
        std::string body;
        int expected;
    };
    // A shell reports a script killed by a signal as 128 plus the signal number, here 128 + 9 =
    // 137.
    const Case cases[] = {
        {"success", "exit 0\n", 0},
        {"failure code", "exit 3\n", 3},
        {"killed by a signal", "kill -9 $$\n", 128 + 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::RunShellScript(Script(c.body), {}), c.expected) << c.what;
    }
    // The shell itself reports a script it cannot open, with a failure status of its own.
    EXPECT_NE(plat::RunShellScript((m_dir / "missing.bat").string(), {}), 0);
}

TEST_F(ProcessTest, ScriptPathIsResolvedCaseInsensitively) {
    const std::string out = (m_dir / "ran.txt").string();
    Script("echo yes > '" + out + "'\n");
    // Only convert.bat exists on disk, so this run succeeds only when the lookup matches the name
    // regardless of case.
    EXPECT_EQ(plat::RunShellScript((m_dir / "CONVERT.BAT").string(), {}), 0);
    EXPECT_EQ(testutil::ReadFile(out), "yes\n");
}

}  // namespace
