// Large and awkward bursts while the converter watches: 2,000 files copied in at once all arrive,
// each once; presentation files in folders whose names hold quotes and $(...) reach the exporter
// script as plain arguments.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::Count;

TEST(WatchBurst, TwoThousandFilesCopiedInAtOnceAllArriveOnce) {
    TempDir tree;
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    // The files are written outside the watched source first, so the copy below brings all of them
    // in as a single burst.
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        tree.WriteFile("staging/Batch/f" + std::to_string(i) + ".xml", std::to_string(i));
    }
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "out").string()}, cwd, cwd));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stderr();

    // The recursive copy adds 2,000 files while the converter is watching the source folder.
    fs::copy(tree / "staging", tree / "src", fs::copy_options::recursive);
    ASSERT_TRUE(run.WaitForLog("Processed: ", std::chrono::seconds(60))) << run.Stderr();
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Log(), "Processed: ") >= 1; }));
    // More passes may follow while the copy was still going on; wait until every file is there.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            // The wait ends once there are at least kFiles COPY lines and the last "Processed: "
            // line comes after the last COPY line, which means the pass that copied the final file
            // has finished.
            return Count(run.Log(), "COPY: ") >= kFiles && run.Log().rfind("Processed: ") > run.Log().rfind("COPY: ");
        },
        std::chrono::seconds(60)))
        << Count(run.Log(), "COPY: ") << " copies\n"
        << run.Stderr().substr(0, 4000);
    const std::string log = run.Log();
    // An equal count rather than at least kFiles shows that no file was copied twice by
    // overlapping passes.
    EXPECT_EQ(Count(log, "COPY: "), static_cast<size_t>(kFiles)) << "each file copied once";
    std::set<std::string> copied;
    // The names f0 through f1999 are all distinct, so the size of the set counts the files that
    // reached the destination.
    for (const auto& entry : fs::recursive_directory_iterator(tree / "out")) {
        if (entry.is_regular_file()) {
            copied.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(copied.size(), static_cast<size_t>(kFiles));
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
}

TEST(WatchBurst, PresentationFoldersReachTheExporterAsPlainArguments) {
    TempDir tree;
    tree.WriteFile("src/[PROJECT_KA]", "");
    // The exporter lives below the destination's data folder.
    const fs::path tools = tree.MakeDir("game/data/internal_tools/anarkexport/[tools]");
    const fs::path argsFile = tree / "args.txt";
    // The script appends each argument it gets to args.txt, one per line, so the test can read
    // back exactly what the exporter was called with.
    std::ofstream(tools / "convert.bat") << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << argsFile.string()
                                         << "'\n";
    const fs::path out = tree.MakeDir("game/data/assets");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), out.string()}, cwd, cwd));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stderr();

    // The folder name holds a single quote, double quotes and $(touch pwned); if a shell evaluated
    // it, a file named pwned would appear.
    const std::string odd = "ui/it's \"q\" $(touch pwned)";
    tree.WriteFile("src/" + odd + "/menu.bgf", "presentation");
    ASSERT_TRUE(run.WaitForLog("Anark presentations processed successfully", std::chrono::seconds(30)))
        << run.Log() << run.Stderr();
    const std::string args = e2e::ReadFile(argsFile);
    EXPECT_NE(args.find("it's \"q\" $(touch pwned)"), std::string::npos) << args;
    // Both the current folder and the tools folder are checked, since the script runs from one and
    // the program from the other.
    EXPECT_FALSE(fs::exists(cwd / "pwned"));
    EXPECT_FALSE(fs::exists(tools / "pwned"));
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
}

}  // namespace
