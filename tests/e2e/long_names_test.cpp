// Textures whose names are as long as a file name may be (up to 255 bytes): the name of their
// reduced copy ("-small" added) would be longer than any file can have, so no such copy can be
// there, and looking for one to retire must not count as finding one that cannot be moved.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/SampleSources.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::Count;

// A texture name of `length` bytes in all, its extension included.
std::string TextureName(size_t length) {
    const std::string stem = "t" + std::to_string(length) + "_";
    return stem + std::string(length - stem.size() - 4, 'x') + ".png";
}

std::string OutputName(const std::string& source) { return source.substr(0, source.size() - 4) + ".gz"; }

TEST(LongNames, TexturesUpToTheLongestNameAreConvertedChangedAndBackedUp) {
    // 250 bytes is the longest whose "-small.gz" name still fits; beyond it the name could not
    // exist. 255 is the longest name a file may have.
    const std::vector<size_t> lengths = {247, 250, 251, 253, 255};
    TempDir tree{"vo_long_names"};
    tree.WriteFile("src/[PROJECT_KA]", "");
    const fs::path src = tree.MakeDir("src"), out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    std::vector<std::string> names;
    for (size_t length : lengths) {
        names.push_back(TextureName(length));
        ASSERT_EQ(names.back().size(), length);
        e2e::WriteSampleSource(tree, fs::path("tex") / names.back(), int(length));
    }

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), out.string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    std::string stdoutText = run.Stdout();
    EXPECT_NE(stdoutText.find(testutil::Summary(int(lengths.size()), 0, int(lengths.size()))), std::string::npos)
        << stdoutText;
    EXPECT_EQ(Count(stdoutText, "ERROR"), 0u) << stdoutText;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const testutil::GzippedDds dds = testutil::ReadGzippedDds(out / "tex" / OutputName(name));
        ASSERT_TRUE(dds.ok);
        EXPECT_EQ(dds.header.width, 16u);
        EXPECT_EQ(dds.header.height, 16u);
    }

    // Changed while watched: converted again, and still no reduced copy looked for in vain.
    const std::string changed = names.back();
    const std::string before = e2e::ReadFile(out / "tex" / OutputName(changed));
    e2e::WriteSampleSource(tree, fs::path("tex") / changed, 999);
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(out / "tex" / OutputName(changed)) != before; }))
        << run.Stdout();
    ASSERT_TRUE(run.WaitForStdout(testutil::Summary(1, 0, 1))) << run.Stdout();

    // Removed: each output goes to the backup tree; there is no reduced copy to fail on.
    for (const std::string& name : names) fs::remove(src / "tex" / name);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), "BACKUP: ") >= names.size(); })) << run.Stdout();
    const std::string allFine = testutil::Summary(int(names.size()), 0, int(names.size()));
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), allFine) >= 2; })) << run.Stdout();
    ASSERT_TRUE(run.Stop());
    stdoutText = run.Stdout();
    EXPECT_EQ(Count(stdoutText, "ERROR"), 0u) << stdoutText;
    EXPECT_EQ(testutil::SummedErrors(stdoutText), 0) << stdoutText;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        EXPECT_FALSE(fs::exists(out / "tex" / OutputName(name)));
        EXPECT_TRUE(testutil::ReadGzippedDds(tree / "src_converter_backup/tex" / OutputName(name)).ok);
    }
    EXPECT_EQ(Count(run.Log(), "ERROR"), 0u) << run.Log();
}

}  // namespace
