// A converter killed while it writes texture outputs leaves no file of its own making in the
// destination: after a restart the destination holds the outputs and nothing else.

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "common/GzippedDds.h"
#include "e2e/support/ConverterProcess.h"

namespace {

using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::ReadGzippedDds;
namespace fs = std::filesystem;

// Every name below folder, relative to it.
std::vector<std::string> NamesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        names.push_back(fs::relative(it->path(), folder).string());
    }
    return names;
}

bool AnyTemporary(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.find(".votmp") != std::string::npos) return true;
    }
    return false;
}

bool AnyOutput(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) return true;
    }
    return false;
}

TEST(TextureKill, KilledDuringWritesLeavesNoTemporaryAfterRestart) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    // Noise in "diffhq" textures: uncompressed, badly compressible outputs of a few MB each, so
    // that writing them takes a while.
    std::mt19937 rng(3);
    const int w = 1024, h = 512;
    for (const char* name : {"Tex/Wall_diffhq.png", "Tex/Floor_diffhq.png", "Tex/Roof_diffhq.png"}) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (uint8_t& v : px) v = uint8_t(rng());
        fs::create_directories((src / name).parent_path());
        ASSERT_TRUE(stbi_write_png((src / name).c_str(), w, h, 4, px.data(), w * 4));
    }

    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
        // Killed as soon as a write shows: a temporary name, or the first finished output.
        ASSERT_TRUE(e2e::WaitUntil(
            [&] {
                const auto names = NamesBelow(dest);
                return AnyTemporary(names) || AnyOutput(names);
            },
            std::chrono::seconds(120)))
            << run.Stdout();
        const auto status = run.Stop(SIGKILL);
        ASSERT_TRUE(status && e2e::KilledBy(*status, SIGKILL));
    }

    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(again.WaitForStdout("INFO: beginning to monitor [", std::chrono::seconds(120)))
        << again.Stdout() << again.Stderr();
    const auto names = NamesBelow(dest);
    EXPECT_FALSE(AnyTemporary(names)) << testing::PrintToString(names);
    for (const char* output : {"Tex/Wall_diffhq.gz", "Tex/Floor_diffhq.gz", "Tex/Roof_diffhq.gz"}) {
        EXPECT_TRUE(ReadGzippedDds(dest / output).ok) << output;
    }
    again.Stop();
}

}  // namespace
