// Sources that are there but cannot be read (mode 000, the program unable to read past
// permissions): each is a failed conversion with an error line that names it and the system's
// reason, tried again and counted, and never taken for a removed source, whose outputs would go
// to the backup tree. A texture array with such a layer is refused as one with a missing layer.
//
// Run as root, the program is started without the capabilities that read past permissions.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/SampleSources.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;
using testutil::SummedErrors;

constexpr const char* kUnreadable = "ERROR 5 -> \tFailed to read file <";
constexpr const char* kSkipAdded = "INFO: skipping event (File_AddedModified) for File: ";

// The error line of an unreadable source, as printed: the path below the tree with slashes.
std::string UnreadableLine(const fs::path& file) { return kUnreadable + file.string() + ">! [Permission denied]\n"; }

// One source of each kind a processor reads.
struct Source {
    const char* name;
    fs::path path;  // below the source folder
    std::vector<fs::path> outputs;  // below the destination
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = {
        {"Copied", "data/units.xml", {"data/units.xml"}},
        {"Texture", "tex/plain.png", {"tex/plain.gz"}},
        {"Document", "units/ship.dae", {"units/ship.dae", "units/ship/ship-lod0.vmf"}},
    };
    return sources;
}

void MakeUnreadable(const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0), 0) << file; }

// A project tree and a converter that cannot read past permissions.
struct Project {
    TempDir tree{"vo_unreadable"};
    fs::path src = tree.MakeDir("src"), out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    fs::path backup = tree / "src_converter_backup";
    ConverterProcess run;

    Project() { tree.WriteFile("src/[PROJECT_KA]", ""); }

    ::testing::AssertionResult Start() {
        run.SetPermissionsEnforced(true);
        if (!run.Start({src.string(), out.string()}, cwd)) return ::testing::AssertionFailure() << "cannot start";
        if (!run.WaitForStdout(kMonitoring)) {
            return ::testing::AssertionFailure() << "no monitor line\n" << run.Stdout() << run.Stderr();
        }
        return ::testing::AssertionSuccess();
    }
};

class UnreadableSources : public testing::Test {
protected:
    void SetUp() override {
        if (!e2e::PermissionsCanBeEnforced()) GTEST_SKIP() << "cannot keep the program from reading past permissions";
    }
};

TEST_F(UnreadableSources, OfTheInitialPassFailTheirConversionAreRetriedAndCounted) {
    Project p;
    p.tree.WriteFile("src/data/readable.xml", "<readable/>\n");
    p.tree.WriteFile("src/data/secret.xml", "<secret/>\n");
    MakeUnreadable(p.src / "data/secret.xml");

    ASSERT_TRUE(p.Start());
    const std::string out = p.run.Stdout();
    // Four attempts, each naming the file and the system's reason (5: access denied).
    EXPECT_EQ(Count(out, UnreadableLine(p.src / "data/secret.xml")), 4u) << out;
    EXPECT_EQ(Count(out, kSkipAdded + (p.src / "data/secret.xml").string() + "\n"), 1u) << out;
    EXPECT_NE(out.find(testutil::Summary(1, 1, 2)), std::string::npos) << out;
    EXPECT_EQ(Count(p.run.Log(), UnreadableLine(p.src / "data/secret.xml")), 4u) << "the error reaches the log";
    EXPECT_FALSE(fs::exists(p.out / "data/secret.xml"));
    EXPECT_EQ(testutil::ReadFile(p.out / "data/readable.xml"), "<readable/>\n");
    p.run.Stop();
}

TEST_F(UnreadableSources, AddedWhileWatchingFailEachProcessorAndATextureArrayWithSuchALayer) {
    Project p;
    // The folders are there before the watch: a folder made while watching is also searched for
    // files, which could report a file twice.
    for (const char* folder : {"src/data", "src/tex/rock_color-array", "src/units"}) p.tree.MakeDir(folder);
    ASSERT_TRUE(p.Start());
    for (const Source& source : Sources()) {
        e2e::WriteSampleSource(p.tree, source.path, 1);
        MakeUnreadable(p.src / source.path);
    }
    // An array of two layers whose second cannot be read: neither record may write an array.
    const fs::path layers = p.src / "tex/rock_color-array";
    e2e::WriteSampleSource(p.tree, "tex/rock_color-array/udim_color.1001.png", 2);
    e2e::WriteSampleSource(p.tree, "tex/rock_color-array/udim_color.1002.png", 3);
    MakeUnreadable(layers / "udim_color.1002.png");
    p.tree.WriteFile("src/data/readable.xml", "<readable/>\n");

    // The first failure; a stop then gives each failing record up after its attempt.
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(p.run.Stdout(), kUnreadable) >= 1; })) << p.run.Stdout();
    ASSERT_TRUE(p.run.Stop());
    const std::string out = p.run.Stdout();
    SCOPED_TRACE(out);

    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.name);
        EXPECT_GE(Count(out, UnreadableLine(p.src / source.path)), 1u);
        EXPECT_EQ(Count(out, kSkipAdded + (p.src / source.path).string() + "\n"), 1u);
        for (const fs::path& output : source.outputs) {
            EXPECT_FALSE(fs::exists(p.out / output)) << output;
        }
    }
    // Both layers' records fail on the unreadable layer.
    EXPECT_GE(Count(out, UnreadableLine(layers / "udim_color.1002.png")), 2u);
    EXPECT_EQ(Count(out, kSkipAdded + (layers / "udim_color.1001.png").string() + "\n"), 1u);
    EXPECT_FALSE(fs::exists(p.out / "tex/rock_color.gz")) << "an array written without its unreadable layer";
    EXPECT_EQ(SummedErrors(out), int(Sources().size()) + 2);
    EXPECT_EQ(testutil::ReadFile(p.out / "data/readable.xml"), "<readable/>\n");
    EXPECT_EQ(p.run.Stderr().find("runtime error"), std::string::npos) << p.run.Stderr();
}

TEST_F(UnreadableSources, RemovedAndWrittenAgainUnreadableAreNoRemovalAndKeepTheirOutputs) {
    Project p;
    for (const Source& source : Sources()) e2e::WriteSampleSource(p.tree, source.path, 1);
    ASSERT_TRUE(p.Start());
    std::vector<std::string> before;
    for (const Source& source : Sources()) {
        for (const fs::path& output : source.outputs) {
            ASSERT_TRUE(fs::exists(p.out / output)) << output << "\n" << p.run.Stdout();
            before.push_back(testutil::ReadFile(p.out / output));
        }
    }

    // Each source goes and comes back at once, unreadable: a removal and an addition, one pass.
    for (const Source& source : Sources()) {
        fs::remove(p.src / source.path);
        e2e::WriteSampleSource(p.tree, source.path, 2);
        MakeUnreadable(p.src / source.path);
    }
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(p.run.Stdout(), kUnreadable) >= 1; })) << p.run.Stdout();
    ASSERT_TRUE(p.run.Stop());
    const std::string out = p.run.Stdout();
    SCOPED_TRACE(out);

    EXPECT_EQ(Count(out, "BACKUP: "), 0u);
    EXPECT_FALSE(fs::exists(p.backup));
    size_t at = 0;
    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.name);
        EXPECT_GE(Count(out, UnreadableLine(p.src / source.path)), 1u);
        for (const fs::path& output : source.outputs) {
            EXPECT_EQ(testutil::ReadFile(p.out / output), before[at++]) << output << " is kept as it was";
        }
    }
    EXPECT_EQ(SummedErrors(out), int(Sources().size()));
}

}  // namespace
