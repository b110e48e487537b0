// A COLLADA document converted again keeps its earlier mesh and shape files until the new ones are
// in place: killed right after the conversion starts, or unable to write one of its files, the
// converter leaves every earlier file whole (the earlier bytes, or the whole new ones), and the
// next start mends the rest. Once the new files are in place, the earlier ones the document no
// longer makes go, and nothing else in the folder does.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/OutputText.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::ScopedEnvironment;
using e2e::kMonitoring;
using e2e::GeometryDocument;
using e2e::TriangleGeometry;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;

constexpr const char* kStart = "START -> \t";

// ---- documents ------------------------------------------------------------------------------

// A box of half size h around (x, 0, 0).
std::string Box(const std::string& id, float x, float h) {
    std::vector<float> positions;
    for (int i = 0; i < 8; ++i) {
        positions.insert(positions.end(), {x + ((i & 1) ? h : -h), (i & 2) ? h : -h, (i & 4) ? h : -h});
    }
    return TriangleGeometry(id, positions, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// A terrain of n x n vertices with uneven heights: enough work that its conversion takes a while.
std::string Terrain(const std::string& id, int n, uint32_t seed) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            positions.insert(positions.end(), {float(x), float(seed >> 8) / float(1 << 24), float(z)});
        }
    }
    for (int z = 0; z + 1 < n; ++z) {
        for (int x = 0; x + 1 < n; ++x) {
            const uint32_t a = uint32_t(z * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
    return TriangleGeometry(id, positions, indices);
}

// The document as first converted: a terrain, a crate with its collision geometry, a barrel.
std::string FirstYard(int terrain) {
    return GeometryDocument((terrain > 0 ? Terrain("Terrain-mesh", terrain, 1) : "") + Box("Crate-mesh", 0, 1) +
                    Box("Crate-mesh.col", 0, 1.5f) + Box("Barrel-mesh", 4, 0.5f));
}

// The same, edited: other heights, the crate moved, the barrel gone.
std::string SecondYard(int terrain) {
    return GeometryDocument((terrain > 0 ? Terrain("Terrain-mesh", terrain, 2) : "") + Box("Crate-mesh", 2, 1) +
                    Box("Crate-mesh.col", 2, 1.5f));
}

// ---- trees ----------------------------------------------------------------------------------

// Name and bytes of every regular file directly in a folder.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = e2e::ReadFile(entry.path());
        }
    }
    return files;
}

// Files shown by name and size (their bytes would flood a failure message).
std::string Describe(const std::map<std::string, std::string>& files) {
    std::string text;
    for (const auto& [name, bytes] : files) {
        text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    }
    return text;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file.first);
    }
    return names;
}

// Replaces a file in one step (written in `scratch`, then renamed over it), as editors save.
void Replace(const fs::path& file, const std::string& content, const TempDir& scratch) {
    const fs::path written = scratch.WriteFile("saving.tmp", content);
    fs::rename(written, file);
}

// Converts a document once into a fresh destination and returns the files of its folder.
std::map<std::string, std::string> ConvertedOnce(const TempDir& tree, const std::string& name,
                                                 const std::string& document) {
    const fs::path src = tree.MakeDir(name + "_src"), out = tree.MakeDir(name + "_out");
    tree.WriteFile(name + "_src/[PROJECT_KA]", "");
    tree.WriteFile(name + "_src/units/yard.dae", document);
    ConverterProcess run;
    EXPECT_TRUE(run.Start({src.string(), out.string()}, tree.MakeDir(name + "_cwd")));
    EXPECT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_NE(run.Stdout().find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << run.Stdout();
    run.Stop();
    return Files(out / "units/yard");
}

// Every file of `before` is still there, whole: its earlier bytes or the whole new ones of `after`;
// and nothing else stands in the folder.
void ExpectEveryEarlierFileWhole(const std::map<std::string, std::string>& now,
                                 const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    for (const auto& [name, bytes] : before) {
        const auto found = now.find(name);
        if (found == now.end()) {
            ADD_FAILURE() << name << " is gone";
            continue;
        }
        const auto fresh = after.find(name);
        EXPECT_TRUE(found->second == bytes || (fresh != after.end() && found->second == fresh->second))
            << name << " is neither the earlier file nor the whole new one";
    }
    for (const auto& [name, bytes] : now) {
        const auto fresh = after.find(name);
        EXPECT_TRUE(before.count(name) != 0 || (fresh != after.end() && bytes == fresh->second))
            << name << " is not an output";
    }
}

// ---- tests ----------------------------------------------------------------------------------

TEST(EarlierOutputs, KilledRightAfterItsConversionStartsLeavesEveryEarlierFileWhole) {
    constexpr int kTerrain = 200;
    TempDir tree("vo_outputs_kept");
    const auto first = ConvertedOnce(tree, "first", FirstYard(kTerrain));
    const auto second = ConvertedOnce(tree, "second", SecondYard(kTerrain));
    ASSERT_EQ(first.size(), 12u) << testing::PrintToString(Names(first));
    ASSERT_EQ(second.size(), 8u) << testing::PrintToString(Names(second));

    const fs::path src = tree / "first_src", out = tree / "first_out", folder = out / "units/yard";
    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), out.string()}, tree / "first_cwd"));
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        ASSERT_TRUE(Files(folder) == first) << "up to date: nothing is converted again";
        Replace(src / "units/yard.dae", SecondYard(kTerrain), tree);
        ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), kStart) >= 1; })) << run.Stdout();
        const auto status = run.Stop(SIGKILL);
        ASSERT_TRUE(status && e2e::KilledBy(*status, SIGKILL));
    }
    const auto now = Files(folder);
    if (now == second) {
        GTEST_LOG_(INFO) << "the conversion ended before the kill";
    } else {
        ExpectEveryEarlierFileWhole(now, first, second);
    }

    // The destination document is stale: the next start converts the document again.
    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), out.string()}, tree / "first_cwd"));
    ASSERT_TRUE(again.WaitForStdout(kMonitoring)) << again.Stdout() << again.Stderr();
    EXPECT_NE(again.Stdout().find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << again.Stdout();
    again.Stop();
    EXPECT_TRUE(Files(folder) == second) << Describe(Files(folder));
    EXPECT_TRUE(SameLastWrite(src / "units/yard.dae", out / "units/yard.dae"));
}

TEST(EarlierOutputs, AnUpdateThatCannotWriteAFileKeepsEveryEarlierFile) {
    TempDir tree("vo_outputs_kept");
    const auto first = ConvertedOnce(tree, "first", FirstYard(0));
    const auto second = ConvertedOnce(tree, "second", SecondYard(0));
    ASSERT_EQ(first.size(), 8u) << testing::PrintToString(Names(first));
    ASSERT_NE(first.at("crate-hull.jcs"), second.at("crate-hull.jcs"));

    const fs::path src = tree / "first_src", out = tree / "first_out", folder = out / "units/yard";
    Replace(src / "units/yard.dae", SecondYard(0), tree);
    {
        // As on a full disk: the crate's new hull cannot be written.
        ConverterProcess run;
        {
            const ScopedEnvironment failing("VOCONVERTER_TEST_FAIL_WRITES", "crate-hull.jcs");
            ASSERT_TRUE(run.Start({src.string(), out.string()}, tree / "first_cwd"));
        }
        ASSERT_TRUE(e2e::WaitUntil([&] {
            return Count(run.Stdout(), "ERROR 112 -> \tFailed to write collision shape file <") >= 1 &&
                Count(run.Stdout(), "END -> \t") >= 1;
        })) << run.Stdout();
        run.Stop();
    }
    const auto now = Files(folder);
    ExpectEveryEarlierFileWhole(now, first, second);
    for (const char* name :
         {"crate-hull.jcs", "barrel-lod0.vmf", "barrel-collision.vmf", "barrel-mesh.jcs", "barrel-hull.jcs"}) {
        EXPECT_TRUE(now.count(name) != 0 && now.at(name) == first.at(name))
            << name << " is not the earlier file: the update failed, it stays";
    }
    EXPECT_FALSE(SameLastWrite(src / "units/yard.dae", out / "units/yard.dae"));

    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), out.string()}, tree / "first_cwd"));
    ASSERT_TRUE(again.WaitForStdout(kMonitoring)) << again.Stdout() << again.Stderr();
    again.Stop();
    EXPECT_TRUE(Files(folder) == second) << Describe(Files(folder));
}

TEST(EarlierOutputs, OnceTheNewFilesAreInPlaceOnlyThoseTheDocumentNoLongerMakesGo) {
    // Beside the document's own outputs its folder holds those of the sources in the source
    // folder of the same name, and a file a user put there.
    TempDir tree("vo_outputs_kept");
    tree.WriteFile("src/[PROJECT_KA]", "");
    tree.WriteFile("src/units/yard.dae", FirstYard(0));
    tree.WriteFile("src/units/yard/lamp.dae", GeometryDocument(Box("Lamp-mesh", 0, 0.25f)));
    tree.WriteFile("src/units/yard/notes.xml", "<notes/>\n");
    const fs::path src = tree / "src", out = tree.MakeDir("out"), folder = out / "units/yard";

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), out.string()}, tree.MakeDir("cwd")));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    tree.WriteFile("out/units/yard/readme.txt", "placed by hand\n");
    const auto lamp = Files(folder / "lamp");
    ASSERT_EQ(Names(lamp),
              (std::vector<std::string>{"lamp-collision.vmf", "lamp-hull.jcs", "lamp-lod0.vmf", "lamp-mesh.jcs"}));

    Replace(src / "units/yard.dae", SecondYard(0), tree);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), "Processed: ") >= 2; })) << run.Stdout();
    run.Stop();
    const std::string text = run.Stdout();
    EXPECT_NE(text.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << text;

    EXPECT_EQ(Names(Files(folder)),
              (std::vector<std::string>{"crate-collision.vmf", "crate-hull.jcs", "crate-lod0.vmf", "crate-mesh.jcs",
                                        "lamp.dae", "notes.xml", "readme.txt"}))
        << "the barrel's files go, nothing else does";
    EXPECT_EQ(e2e::ReadFile(folder / "readme.txt"), "placed by hand\n");
    EXPECT_TRUE(Files(folder / "lamp") == lamp) << Describe(Files(folder / "lamp"));
    EXPECT_TRUE(SameLastWrite(src / "units/yard/lamp.dae", folder / "lamp.dae"));
    EXPECT_TRUE(SameLastWrite(src / "units/yard.dae", out / "units/yard.dae"));
}

}  // namespace
