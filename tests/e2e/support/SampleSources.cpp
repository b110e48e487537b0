/*
 * Writes one small source file below the tree's "src" folder, its content chosen by the path's
 * extension: a seeded 16 x 16 RGBA PNG, a copy of the ship COLLADA fixture, or a one-line XML
 * element holding the seed. Missing parent folders are created first.
 */
#include "e2e/support/SampleSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "e2e/support/TestPixels.h"

namespace e2e {

namespace fs = std::filesystem;

void WriteSampleSource(const testutil::TempDir& tree, const fs::path& path, int seed) {
    constexpr int kSize = 16;
    const fs::path file = tree / "src" / path;
    fs::create_directories(file.parent_path());
    if (path.extension() == ".png") {
        const std::vector<uint8_t> pixels = Pixels(kSize, kSize, 4, seed);
        // The row stride is kSize * 4 = 64 bytes. A failed ASSERT returns only from this function,
        // so the caller goes on unless it checks for fatal failures.
        ASSERT_TRUE(stbi_write_png(file.c_str(), kSize, kSize, 4, pixels.data(), kSize * 4)) << file;
    } else if (path.extension() == ".dae") {
        const std::string ship = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
        ASSERT_FALSE(ship.empty());
        tree.WriteFile(fs::path("src") / path, ship);
    } else {
        tree.WriteFile(fs::path("src") / path, "<units seed=\"" + std::to_string(seed) + "\"/>\n");
    }
}

}  // namespace e2e
