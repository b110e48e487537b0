// What a source holds reaches its outputs, or the run counts the source as an error: animations
// the engine cannot play, documents whose scene url leads to themselves through a link, and
// folder entries the converter cannot represent, each as the user meets them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/AniFileReader.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;

const fs::path kExample = fs::path(VO_SOURCE_DIR) / "examples/GameSource/Assets/Props/Door";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(SourcesKept, AnAnimationIsWrittenWholeOrTheDocumentCountsAsAnError) {
    // "still": the door's pre-scale rotation has no channel while its post-scale rotation moves;
    // its animation file is written with both. "matrix": an animated matrix the engine cannot
    // play; no animation file, an error line naming the node, and an error in the count.
    TempDir tree("vo_kept_anim");
    const std::string door = e2e::ReadFile(kExample / "Door_data.dae");
    const std::string description = e2e::ReadFile(kExample / "Door.xml");
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.WriteFile("src/still/door.xml", description);
    tree.WriteFile("src/still/door_data.dae",
                   Replaced(door, "<channel source=\"#Door-skew-sampler\" target=\"Door-node/scaleaxis.ANGLE\"/>", ""));
    tree.WriteFile("src/matrix/door.xml", description);
    tree.WriteFile("src/matrix/door_data.dae", Replaced(door, "<scale sid=\"scale\">1 1 1</scale>",
                                                        "<matrix sid=\"scale\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>"));
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "out").string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    // Four sources: the two documents and their descriptions, which are copied.
    EXPECT_NE(out.find("Processed: 3 - Errors: 1 / 4 files."), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR -> \t< the animation of node 'Door' cannot be converted; no animation file is written "
                       "> on file < " +
                       (tree / "src/matrix/door_data.dae").string() + " >\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(tree / "out/matrix/door_data.ani"));
    EXPECT_FALSE(fs::exists(tree / "out/matrix/door_data.dae"));

    testutil::AniFile file;
    std::string error;
    ASSERT_TRUE(testutil::ReadAniFile(e2e::ReadFile(tree / "out/still/door_data.ani"), file, error)) << error;
    ASSERT_EQ(file.entries.size(), 4u);
    for (const auto& entry : file.entries) {
        SCOPED_TRACE(entry.node + " " + entry.clip);
        EXPECT_EQ(entry.counts[3], entry.counts[4]);
        ASSERT_EQ(entry.keys[3].size(), entry.keys[4].size());
        for (size_t k = 0; k < entry.keys[3].size(); ++k) {
            EXPECT_EQ(entry.keys[3][k].time, entry.keys[4][k].time);
        }
    }
    EXPECT_GT(file.entries[1].counts[4], 0u) << "the door's open clip moves its post-scale rotation";
    ASSERT_TRUE(run.Stop());
}

TEST(SourcesKept, AScenesUrlNamingTheDocumentThroughALinkIsTheDocumentItself) {
    // The source folder is given through a link, the url names the document by its real path, and
    // the other way round.
    TempDir tree("vo_kept_link");
    tree.MakeDir("real/Models/Sub");
    fs::create_directory_symlink(tree / "real", tree / "link");
    const std::string ship = e2e::ReadFile(fs::path(VO_FIXTURES_DIR) / "collada/ship.dae");
    const struct {
        const char* watched;
        const char* named;
    } rows[] = {{"link", "real"}, {"real", "link"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("watching ") + row.watched);
        const std::string url = "file://" + (tree / row.named / "Models/Sub/Self.dae").string() + "#Scene";
        tree.WriteFile("real/Models/Sub/Self.dae", Replaced(ship, "url=\"#Scene\"", "url=\"" + url + "\""));
        const fs::path out = tree.MakeDir(std::string("out_") + row.watched);
        const fs::path cwd = tree.MakeDir(std::string("cwd_") + row.watched);
        ConverterProcess run;
        ASSERT_TRUE(run.Start({(tree / row.watched).string(), out.string()}, cwd));
        ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
        EXPECT_NE(run.Stdout().find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << run.Stdout();
        EXPECT_EQ(run.Stderr().find("names no visual scene"), std::string::npos) << run.Stderr();
        EXPECT_TRUE(fs::exists(out / "Models/Sub/Self/ship-lod0.vmf"));
        ASSERT_TRUE(run.Stop());
    }
}

TEST(SourcesKept, TheWarningForANameWithABackslashReachesTheLog) {
    TempDir tree("vo_kept_name");
    tree.WriteFile("src/Data/a\\b.xml", "<x/>");
    tree.WriteFile("src/Data/fine.xml", "<x/>");
    tree.MakeDir("out");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "out").string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string line = "Data/a\\b.xml\": a name with a backslash cannot be handled";
    EXPECT_TRUE(run.WaitForLog(line)) << run.Log();
    EXPECT_NE(run.Stderr().find(line), std::string::npos) << run.Stderr();
    EXPECT_TRUE(fs::exists(tree / "out/Data/fine.xml"));
    ASSERT_TRUE(run.Stop());
}

}  // namespace
