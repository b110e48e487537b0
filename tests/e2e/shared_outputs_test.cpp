// Two sources with one output, as a user meets them: an image as ".png" and as ".tga", an image
// larger than 256 pixels beside a source named like its reduced copy, an image beside an array
// folder of its name, sources in folders whose names differ only in case and names in one folder
// that differ only in case. One of each pair (the byte-smallest path) has the output, the other is
// named once a run in a warning; removing or renaming either (a file or its folder) leaves the
// output of the one left, the events name the file that went, and a second start converts nothing.
// On a destination that keeps no creation times, rivals with one last-write time still give the
// output of the one the log names.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ColladaTestSupport.h"
#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::FoundBelow;
using e2e::Pixels;
using e2e::Rgba;
using e2e::SameLastWrite;
using e2e::ScopedEnvironment;
using e2e::TempDir;
using e2e::WaitForPassAfterLastEvent;
using testutil::Count;
using testutil::GzippedDds;
using testutil::LinesWith;
using testutil::ReadGzippedDds;
namespace fs = std::filesystem;

constexpr const char* kShared = "WARNING: two sources have one output <";
constexpr const char* kNoXattrs = "VOCONVERTER_TEST_NO_XATTRS";

void WriteImage(const fs::path& path, int width, int height, int seed) {
    ASSERT_TRUE(e2e::WriteImage(path, width, height, 4, seed)) << path;
}

// Render targets stay uncompressed in both destinations: their pixels tell the source.
constexpr int kSide = 8;
std::vector<uint8_t> SourcePixels(int seed) { return Pixels(kSide, kSide, 4, seed); }
std::vector<uint8_t> OutputPixels(const fs::path& gz) { return Rgba(ReadGzippedDds(gz), 0); }

// An image as tar, unzip or `cp -p` give it: written apart, then moved in with the last-write time
// given (a source moved into the tree is reported once, complete).
void PutImage(const fs::path& stage, const fs::path& path, int seed, fs::file_time_type lastWrite) {
    const fs::path staged = stage / path.filename();
    WriteImage(staged, kSide, kSide, seed);
    fs::last_write_time(staged, lastWrite);
    fs::create_directories(path.parent_path());
    fs::rename(staged, path);
}

// The file in folder whose name equals name after ASCII case folding (the destination keeps one
// spelling of an output, the one of the source that made it last).
fs::path Spelt(const fs::path& folder, const std::string& name) {
    const std::vector<fs::path> found = testutil::PathsFolding(folder, name);
    return found.empty() ? folder / name : found.front();
}

// Files written one right after another can share their times to the clock's tick, and a source
// whose times are those its rival's output carries is up to date by the converter's rule: nothing
// would name it. The sources of a real pair are written apart: each file below root gets a
// last-write time of its own, whole seconds in the past.
void GiveDistinctTimes(const fs::path& root) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
        fs::last_write_time(files[i], now - std::chrono::seconds(files.size() - i));
    }
}

// Exactly one shared-output warning leaves `loser` out, and it names the output and the source
// that has it.
void ExpectOneWarning(const std::string& out, const std::string& loser, const std::string& output,
                      const std::string& winner) {
    std::vector<std::string> lines;
    for (const std::string& line : LinesWith(out, kShared)) {
        if (line.find(loser + ">") != std::string::npos && line.find(output + ">") != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << loser << " left out of " << output << ":\n" << out;
    EXPECT_NE(lines[0].find("made from <"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(winner + ">; <"), std::string::npos) << lines[0];
}

TEST(SharedOutputs, TexturePairsConvertTheFirstSourceAndHandTheOutputOverWhenItGoes) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    // Interface textures stay uncompressed in the first destination: their pixels tell the source.
    WriteImage(src / "GUI/a.png", 16, 16, 1);
    WriteImage(src / "GUI/a.tga", 16, 16, 2);
    WriteImage(src / "GUI/Stone.png", 8, 8, 3);
    WriteImage(src / "GUI/Stone-array/layer_000.tga", 8, 8, 4);
    WriteImage(src / "GUI/Stone-array/layer_001.tga", 8, 8, 5);
    // Block-compressed: the size tells the source of the reduced copy.
    WriteImage(src / "Tex/x.png", 600, 600, 6);
    WriteImage(src / "Tex/x-small.png", 32, 32, 7);
    GiveDistinctTimes(src);

    const std::vector<uint8_t> aPng = Pixels(16, 16, 4, 1), stonePng = Pixels(8, 8, 4, 3);
    const auto expectFirstOwners = [&](const std::string& out) {
        EXPECT_EQ(Rgba(ReadGzippedDds(dest / "GUI/a.gz"), 0), aPng) << "a.png comes before a.tga";
        const GzippedDds stone = ReadGzippedDds(dest / "GUI/Stone.gz");
        EXPECT_EQ(stone.texture.layers(), 2u) << "Stone-array comes before Stone.png";
        EXPECT_EQ(Rgba(stone, 0), Pixels(8, 8, 4, 4));
        EXPECT_EQ(Rgba(stone, 1), Pixels(8, 8, 4, 5));
        EXPECT_EQ(ReadGzippedDds(dest / "Tex/x-small.gz").header.width, 32u) << "x-small.png comes before x.png";
        EXPECT_GT(ReadGzippedDds(dest / "Tex/x.gz").header.width, 256u) << "x.png keeps its own output";
        ExpectOneWarning(out, "a.tga", "a.gz", "a.png");
        ExpectOneWarning(out, "Stone.png", "Stone.gz", "Stone-array");
    };

    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
        const std::string out = run.Stdout();
        EXPECT_NE(out.find("Processed: 7 - Errors: 0 / 7 files."), std::string::npos) << out;
        expectFirstOwners(out);
        // x.png is converted without its reduced copy.
        ExpectOneWarning(out, "x.png", "x-small.gz", "x-small.png");
        EXPECT_EQ(Count(out, kShared), 3u) << out;
        run.Stop();
        e2e::ExpectNoSanitizerReport(run);
    }

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_EQ(Count(run.Stdout(), "CONVERTED -> "), 0u) << "a second start converts nothing:\n" << run.Stdout();
    expectFirstOwners(run.Stdout());
    // Each pair is named once a run, whether its outputs are up to date or not.
    ExpectOneWarning(run.Stdout(), "x.png", "x-small.gz", "x-small.png");
    EXPECT_EQ(Count(run.Stdout(), kShared), 3u) << run.Stdout();

    // The source left out goes: the output stays as it is. The sources first go: the others take
    // their outputs over.
    fs::remove(src / "GUI/a.tga");
    fs::remove(src / "Tex/x-small.png");
    fs::remove_all(src / "GUI/Stone-array");
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ReadGzippedDds(dest / "Tex/x-small.gz").header.width == 256 &&
            ReadGzippedDds(dest / "GUI/Stone.gz").texture.layers() == 1;
    })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(Rgba(ReadGzippedDds(dest / "GUI/a.gz"), 0), aPng);
    EXPECT_EQ(Rgba(ReadGzippedDds(dest / "GUI/Stone.gz"), 0), stonePng);
    EXPECT_TRUE(SameLastWrite(src / "Tex/x.png", dest / "Tex/x-small.gz"));
    const fs::path backup = tree / "src_converter_backup";
    EXPECT_FALSE(FoundBelow(backup, "a.gz")) << run.Stdout();
    EXPECT_FALSE(FoundBelow(backup, "x-small.gz")) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);

    ConverterProcess third;
    ASSERT_TRUE(third.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(third.WaitForStdout(e2e::kMonitoring)) << third.Stdout() << third.Stderr();
    EXPECT_NE(third.Stdout().find("Processed: 3 - Errors: 0 / 3 files."), std::string::npos) << third.Stdout();
    EXPECT_EQ(Count(third.Stdout(), "CONVERTED -> "), 0u) << third.Stdout();
    EXPECT_EQ(Count(third.Stdout(), kShared), 0u) << third.Stdout();
    third.Stop();
    e2e::ExpectNoSanitizerReport(third);
}

TEST(SharedOutputs, SourcesInFoldersDifferingInCaseConvertTheFirstOnceAndHandItsOutputsOver) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    const std::string ship = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
    ASSERT_FALSE(ship.empty());
    // The second document lacks the far LOD, so its outputs can be told from the first's.
    std::string nearOnly = ship;
    const size_t from = nearOnly.find("<geometry id=\"Ship-mesh.lod2\"");
    ASSERT_NE(from, std::string::npos);
    const size_t to = nearOnly.find("</geometry>", from) + std::string("</geometry>").size();
    nearOnly.erase(from, to - from);
    tree.WriteFile("Src/Models/Ship.dae", ship);
    tree.WriteFile("Src/models/Ship.dae", nearOnly);
    tree.WriteFile("Src/Models/Info.xml", "<first/>\n");
    tree.WriteFile("Src/models/Info.xml", "<second/>\n");
    GiveDistinctTimes(src);

    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
        const std::string out = run.Stdout();
        EXPECT_NE(out.find("Processed: 4 - Errors: 0 / 4 files."), std::string::npos) << out;
        EXPECT_EQ(Count(out, "START -> \t"), 1u) << out;
        EXPECT_EQ(Count(out, "COPY: "), 1u) << out;
        EXPECT_EQ(Count(out, kShared), 2u) << out;
        EXPECT_EQ(LinesWith(out, "/Models/Ship.dae>; <").size(), 1u) << out;
        EXPECT_EQ(LinesWith(out, "/models/Ship.dae> is left out of it").size(), 1u) << out;
        EXPECT_EQ(LinesWith(out, "/models/Info.xml> is left out of it").size(), 1u) << out;
        EXPECT_TRUE(colladatest::ReadMesh(dest / "Models/Ship/ship-lod2.vmf").loaded) << out;
        EXPECT_EQ(testutil::ReadFile(dest / "Models/Info.xml"), "<first/>\n");
        EXPECT_TRUE(SameLastWrite(src / "Models/Ship.dae", dest / "Models/Ship.dae"));
        run.Stop();
        e2e::ExpectNoSanitizerReport(run);
    }

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_EQ(Count(run.Stdout(), "START -> \t"), 0u) << "a second start converts nothing:\n" << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "COPY: "), 0u) << run.Stdout();

    // The document converted goes: the other one's outputs take the place of its own. The copy
    // left out goes: the copy made stays.
    fs::remove(src / "Models/Ship.dae");
    fs::remove(src / "models/Info.xml");
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return !fs::exists(dest / "Models/Ship/ship-lod2.vmf") &&
            SameLastWrite(src / "models/Ship.dae", dest / "Models/Ship.dae");
    })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_TRUE(colladatest::ReadMesh(dest / "Models/Ship/ship-lod0.vmf").loaded);
    EXPECT_EQ(testutil::ReadFile(dest / "Models/Info.xml"), "<first/>\n");
    EXPECT_FALSE(FoundBelow(tree / "src_converter_backup", "Info.xml")) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);

    ConverterProcess third;
    ASSERT_TRUE(third.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(third.WaitForStdout(e2e::kMonitoring)) << third.Stdout() << third.Stderr();
    EXPECT_EQ(Count(third.Stdout(), "START -> \t"), 0u) << third.Stdout();
    EXPECT_EQ(Count(third.Stdout(), kShared), 0u) << third.Stdout();
    third.Stop();
    e2e::ExpectNoSanitizerReport(third);
}

// `tar`, `unzip`, `cp -p` or `rsync -t` give files exported in one second one last-write time. On a
// destination that keeps no creation times, an output carrying that time could be either rival's:
// the one converted is made again rather than taken as up to date, so the output always holds the
// pixels of the source the log names. A destination that keeps them tells the two apart.
TEST(SharedOutputs, RivalsWithOneLastWriteTimeGiveTheNamedSourcesPixelsWhereNoCreationTimesAreKept) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), kept = tree.MakeDir("Game"), plain = tree.MakeDir("NoXattrs");
    const fs::path stage = tree.MakeDir("Stage"), work = tree.MakeDir("Work");
    const ScopedEnvironment noAttributes(kNoXattrs, plain.string());
    const fs::path png = src / "RenderTarget/rock.png", tga = src / "RenderTarget/rock.tga";
    const fs::file_time_type exported = fs::file_time_type::clock::now() - std::chrono::hours(24);
    const auto outputsHold = [&](int seed) {
        return OutputPixels(kept / "RenderTarget/rock.gz") == SourcePixels(seed) &&
            OutputPixels(plain / "RenderTarget/rock.gz") == SourcePixels(seed);
    };
    const auto start = [&](ConverterProcess& run) {
        ASSERT_TRUE(run.Start({src.string(), kept.string(), plain.string()}, work));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    };

    PutImage(stage, tga, 1, exported);
    {
        ConverterProcess run;
        start(run);
        EXPECT_EQ(Count(run.Stdout(), "WARNING - creation times cannot be kept in '" + plain.string() + "'"), 1u)
            << run.Stdout();
        EXPECT_EQ(Count(run.Stdout(), "WARNING - creation times cannot be kept"), 1u) << run.Stdout();
        EXPECT_TRUE(outputsHold(1)) << run.Stdout();
        run.Stop();
    }

    // The image arrives as ".png" as well, with the same last-write time: ".png" comes first.
    PutImage(stage, png, 2, exported);
    ConverterProcess run;
    start(run);
    EXPECT_TRUE(outputsHold(2)) << run.Stdout();
    ExpectOneWarning(run.Stdout(), "rock.tga", "rock.gz", "rock.png");
    EXPECT_EQ(Count(run.Stdout(), kShared), 1u) << "once, whatever the number of destinations\n" << run.Stdout();

    // The one left out is saved again, its time as before: left out all the same.
    PutImage(stage, tga, 3, exported);
    ASSERT_TRUE(run.WaitForStdout("EVENT:\tOn_FileAdded\t: " + tga.string())) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_TRUE(outputsHold(2)) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), kShared), 1u) << run.Stdout();

    // The one converted goes: the one left is converted at once, though its times are the output's.
    fs::remove(png);
    ASSERT_TRUE(run.WaitForStdout("EVENT On_FileRemoved:\t" + png.string())) << run.Stdout();
    ASSERT_TRUE(e2e::WaitUntil([&] { return outputsHold(3); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_FALSE(FoundBelow(tree / "src_converter_backup", "rock.gz")) << run.Stdout();

    // It comes back while watching, with the time of the other.
    PutImage(stage, png, 4, exported);
    ASSERT_TRUE(e2e::WaitUntil([&] { return outputsHold(4); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);

    // Where nothing tells which of the two made the output, the one named converts again at each
    // start; elsewhere it is up to date.
    ConverterProcess again;
    start(again);
    EXPECT_TRUE(outputsHold(4)) << again.Stdout();
    EXPECT_EQ(Count(again.Stdout(), "CONVERTED -> "), 1u) << again.Stdout();
    EXPECT_EQ(Count(again.Stdout(), "CONVERTED -> \t <8x8> \t " + plain.string()), 1u) << again.Stdout();
    again.Stop();
    e2e::ExpectNoSanitizerReport(again);
}

// Sources of one name in folders spelt otherwise: the folder of the one converted is removed, and
// later renamed, while watching. The events name the files that went, and the output goes over to
// the source left at once.
TEST(SharedOutputs, AFolderOfTheSourceConvertedRemovedOrRenamedHandsTheOutputToItsTwin) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    const fs::path stage = tree.MakeDir("Stage"), work = tree.MakeDir("Work");
    const fs::path upper = src / "RenderTarget/T/a.png", lower = src / "RenderTarget/t/a.png";
    const fs::file_time_type now = fs::file_time_type::clock::now();
    PutImage(stage, upper, 1, now - std::chrono::seconds(20));
    PutImage(stage, lower, 2, now - std::chrono::seconds(10));
    const fs::path output = dest / "RenderTarget/T/a.gz";

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_EQ(OutputPixels(output), SourcePixels(1)) << run.Stdout();
    ExpectOneWarning(run.Stdout(), "/t/a.png", "a.gz", "/T/a.png");

    fs::remove_all(upper.parent_path());
    ASSERT_TRUE(e2e::WaitUntil([&] { return OutputPixels(output) == SourcePixels(2); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "EVENT On_FileRemoved:\t" + upper.string() + "\n"), 1u) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), lower.string() + "\n"), 0u) << "the file left is no event\n" << run.Stdout();
    EXPECT_FALSE(FoundBelow(tree / "src_converter_backup", "a.gz")) << run.Stdout();

    // Back again, it comes first again.
    PutImage(stage, upper, 3, now);
    ASSERT_TRUE(e2e::WaitUntil([&] { return OutputPixels(output) == SourcePixels(3); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();

    // Renamed: its outputs go with it, and the one left has its old ones.
    const fs::path renamed = src / "RenderTarget/X/a.png";
    fs::rename(upper.parent_path(), renamed.parent_path());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return OutputPixels(dest / "RenderTarget/X/a.gz") == SourcePixels(3) &&
            OutputPixels(output) == SourcePixels(2);
    })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "EVENT:\tOn_FileNameChanged\t: " + upper.string() + " to : " + renamed.string()), 1u)
        << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);

    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), dest.string()}, work));
    ASSERT_TRUE(again.WaitForStdout(e2e::kMonitoring)) << again.Stdout() << again.Stderr();
    EXPECT_EQ(Count(again.Stdout(), "CONVERTED -> "), 0u) << again.Stdout();
    EXPECT_EQ(Count(again.Stdout(), kShared), 0u) << again.Stdout();
    again.Stop();
}

// Names in one folder that differ only in case, with two destinations: each pair gets the one
// documented line, once; the file removed is the one its event names.
TEST(SharedOutputs, NamesDifferingOnlyInCaseAreNamedInTheDocumentedLineOnceAndHandOverWhenRemoved) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), first = tree.MakeDir("Game"), second = tree.MakeDir("Game2");
    const fs::path stage = tree.MakeDir("Stage"), work = tree.MakeDir("Work");
    const fs::path folder = src / "RenderTarget";
    const fs::file_time_type now = fs::file_time_type::clock::now();
    PutImage(stage, folder / "Wall.png", 1, now - std::chrono::seconds(40));
    PutImage(stage, folder / "wall.png", 2, now - std::chrono::seconds(30));
    PutImage(stage, folder / "b.png", 3, now - std::chrono::seconds(20));
    PutImage(stage, folder / "b.PNG", 4, now - std::chrono::seconds(10));
    const auto outputsHold = [&](const std::string& name, int seed) {
        return OutputPixels(Spelt(first / "RenderTarget", name)) == SourcePixels(seed) &&
            OutputPixels(Spelt(second / "RenderTarget", name)) == SourcePixels(seed);
    };

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), first.string(), second.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_TRUE(outputsHold("wall.gz", 1)) << out;
    EXPECT_TRUE(outputsHold("b.gz", 4)) << "\"b.PNG\" comes before \"b.png\"\n" << out;
    EXPECT_EQ(Count(out, kShared), 2u) << out;
    EXPECT_EQ(Count(out, kShared + (first / "RenderTarget/Wall.gz").string() + ">: it is made from <" +
                         (folder / "Wall.png").string() + ">; <" + (folder / "wall.png").string() +
                         "> is left out of it\n"),
              1u)
        << out;
    ExpectOneWarning(out, "RenderTarget/b.png", "b.gz", "RenderTarget/b.PNG");
    EXPECT_EQ(Count(out, "WARNING: left out"), 0u) << out;

    fs::remove(folder / "Wall.png");
    ASSERT_TRUE(e2e::WaitUntil([&] { return outputsHold("wall.gz", 2); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "EVENT On_FileRemoved:\t" + (folder / "Wall.png").string() + "\n"), 1u)
        << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "EVENT On_FileRemoved:\t" + (folder / "wall.png").string()), 0u) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), kShared), 2u) << run.Stdout();
    EXPECT_FALSE(FoundBelow(tree / "src_converter_backup", "Wall.gz")) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);
}

}  // namespace
