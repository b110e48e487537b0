// The example door's animation file: written into both destinations when the animated document
// arrives while the converter watches, written again after an edit, and backed up on removal.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/AniFileReader.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;

const fs::path kExample = fs::path(VO_SOURCE_DIR) / "examples/GameSource/Assets/Props/Door";
// Lower-case folders, so the lower-cased output paths name them exactly.
const fs::path kDoor = "assets/props/door";

// The file read back, when it is there and complete.
bool ReadBack(const fs::path& path, testutil::AniFile& file) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return false;
    }
    std::string error;
    return testutil::ReadAniFile(e2e::ReadFile(path), file, error);
}

// The last rotation key of the door's "open" clip: the swing's end, in radians.
float SwingEnd(const testutil::AniFile& file) {
    for (const auto& entry : file.entries) {
        if (entry.node == "Door" && entry.clip == "open" && !entry.keys[1].empty()) {
            return entry.keys[1].back().value[1];
        }
    }
    return NAN;
}

TEST(AnimDoor, WritesTheAnimationFileInBothDestinationsAndAgainAfterAnEdit) {
    TempDir tree("vo_anim_e2e");
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.MakeDir("src" / kDoor);
    tree.MakeDir("out1");
    tree.MakeDir("out2");
    const fs::path cwd = tree.MakeDir("cwd");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "src").string(), (tree / "out1").string(), (tree / "out2").string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();

    // The description first, so it is there when the document's change is handled.
    fs::copy_file(kExample / "Door.xml", tree / "src" / kDoor / "Door.xml");
    std::string document = e2e::ReadFile(kExample / "Door_data.dae");
    ASSERT_FALSE(document.empty());
    tree.WriteFile("src" / kDoor / "Door_data.dae", document);

    const fs::path ani[2] = {tree / "out1" / kDoor / "door_data.ani", tree / "out2" / kDoor / "door_data.ani"};
    testutil::AniFile files[2];
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadBack(ani[0], files[0]) && ReadBack(ani[1], files[1]); }))
        << run.Stdout() << run.Stderr();
    EXPECT_EQ(e2e::ReadFile(ani[0]), e2e::ReadFile(ani[1]));
    const testutil::AniFile& file = files[0];
    ASSERT_EQ(file.entries.size(), 4u);
    const char* const expected[4][2] = {{"Door", "idle"}, {"Door", "open"}, {"Handle", "idle"}, {"Handle", "open"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(file.entries[i].node, expected[i][0]);
        EXPECT_EQ(file.entries[i].clip, expected[i][1]);
    }
    EXPECT_FLOAT_EQ(file.entries[1].duration, 2.0f);  // frames 30 to 90
    // The pre- and post-scale rotations: axis and angle records.
    EXPECT_EQ(file.entries[1].counts[3], 4u);
    EXPECT_EQ(file.entries[1].counts[4], 4u);
    EXPECT_EQ(file.entries[2].keys[1].front().kinds[0], 7);  // the handle's TCB turn
    EXPECT_NEAR(SwingEnd(file), 1.5707963f, 1e-5f);  // -90 degrees about y

    // An edit of the document is converted again.
    const size_t at = document.find("0 0 -90");
    ASSERT_NE(at, std::string::npos);
    document.replace(at, 7, "0 0 -45");
    tree.WriteFile("src" / kDoor / "Door_data.dae", document);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ReadBack(ani[0], files[0]) && ReadBack(ani[1], files[1]) &&
            std::fabs(SwingEnd(files[0]) - 0.7853982f) < 1e-5f && std::fabs(SwingEnd(files[1]) - 0.7853982f) < 1e-5f;
    })) << run.Stdout()
        << run.Stderr();

    // Removing the document backs its animation file up.
    fs::remove(tree / "src" / kDoor / "Door_data.dae");
    // The backup is named after the source as it was reported, in its case.
    const fs::path backup = tree / "src_converter_backup" / kDoor / "Door_data.ani";
    testutil::AniFile saved;
    ASSERT_TRUE(e2e::WaitUntil([&] { return !fs::exists(ani[0]) && !fs::exists(ani[1]) && ReadBack(backup, saved); }))
        << run.Stdout() << run.Stderr();
    EXPECT_EQ(saved.entries.size(), 4u);

    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << run.Stderr();
}

}  // namespace
