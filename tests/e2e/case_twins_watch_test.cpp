// Sources whose names differ only in case (or their folders' names), changed while watching as a
// user changes them: a twin added or saved 0.2 s after the other, in either order; folders and
// copied files; an archive unpacked; two twins swapping names through a third; a temporary name
// saved over each in turn; a touch. Every change is heard, so each output holds the pixels of
// the twin that comes first byte-wise. When the source an output is made from changes (the one
// converted goes, the one left out takes a name that comes first, a twin that comes first
// arrives), the log names the pair as it now is, once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::Pixels;
using e2e::Rgba;
using e2e::TempDir;
using testutil::Count;
using testutil::LinesWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kShared = "WARNING: two sources have one output <";
constexpr int kSide = 8;

// The time a user leaves between two changes.
void Pause() { std::this_thread::sleep_for(200ms); }

class CaseTwinsWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tree.Path().empty());
        m_src = m_tree.MakeDir("Src");
        m_dest = m_tree.MakeDir("Game");
        m_work = m_tree.MakeDir("Work");
    }

    // A render target (kept uncompressed, so its pixels tell its source) below the source folder.
    fs::path Source(const std::string& relative) const { return m_src / "RenderTarget" / relative; }
    void Image(const std::string& relative, int seed) const {
        ASSERT_TRUE(e2e::WriteImage(Source(relative), kSide, kSide, 4, seed)) << relative;
    }
    // Written before the run, each with a last-write time of its own (files written within one
    // clock tick share it, and would be up to date with each other's outputs).
    void ImageBefore(const std::string& relative, int seed) {
        Image(relative, seed);
        fs::last_write_time(Source(relative), fs::file_time_type::clock::now() - std::chrono::seconds(1000 - ++m_made));
    }

    // The pixels of the one output whose path folds to relative (below the destination's
    // RenderTarget); empty when there is not exactly one.
    std::vector<uint8_t> OutputPixels(const std::string& relative) const {
        const std::vector<fs::path> found = testutil::PathsFolding(m_dest / "RenderTarget", relative);
        return found.size() == 1 ? Rgba(testutil::ReadGzippedDds(found.front()), 0) : std::vector<uint8_t>{};
    }
    static std::vector<uint8_t> SourcePixels(int seed) { return Pixels(kSide, kSide, 4, seed); }

    // The shared-output lines that name maker as the source of an output and leftOut as left out,
    // each checked to name an output spelt as `output` folds (below RenderTarget).
    std::vector<std::string> Named(const std::string& out, const std::string& output, const std::string& maker,
                                   const std::string& leftOut) const {
        const std::vector<std::string> lines = LinesWith(out, "> is left out of it");
        std::vector<std::string> named;
        for (const std::string& line : lines) {
            if (line.find(": it is made from <" + Source(maker).string() + ">; <" + Source(leftOut).string() +
                          "> is left out of it") == std::string::npos) {
                continue;
            }
            const std::string prefix = kShared + (m_dest / "RenderTarget").string() + "/";
            const size_t at = line.find(prefix);
            const size_t end = line.find(">: it is made from");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) {
                const std::string shown = line.substr(at + prefix.size(), end - at - prefix.size());
                EXPECT_EQ(Folded(shown), Folded(output)) << line;
            }
            named.push_back(line);
        }
        return named;
    }
    static std::string Folded(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    }

    void Start(ConverterProcess& run) const {
        ASSERT_TRUE(run.Start({m_src.string(), m_dest.string()}, m_work));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    }
    // Waits for the event line of the last change made, then for the pass after it.
    static void WaitForPass(ConverterProcess& run, const std::string& lastEvent) {
        ASSERT_TRUE(run.WaitForStdout(lastEvent)) << run.Stdout();
        ASSERT_TRUE(e2e::WaitForPassAfterLastEvent(run)) << run.Stdout();
    }

    TempDir m_tree{"vo_twins"};
    fs::path m_src, m_dest, m_work;
    int m_made = 0;
};

TEST_F(CaseTwinsWatch, EveryChangeToATwinIsHeardAndTheLogNamesThePairAsItIsNow) {
    ImageBefore("Save/Wall.png", 1);
    ImageBefore("Save/wall.png", 2);
    ImageBefore("Edit/Wall.png", 3);
    ImageBefore("Edit/wall.png", 4);
    ImageBefore("Swap/Wall.png", 5);
    ImageBefore("Swap/wall.png", 6);
    ImageBefore("Touch/Wall.png", 7);
    ImageBefore("Touch/wall.png", 8);
    ImageBefore("Three/A.png", 9);
    ImageBefore("Three/a.PNG", 10);
    ImageBefore("Three/a.png", 11);
    ImageBefore("Rename/Wall.png", 12);
    ImageBefore("Rename/wall.png", 13);
    ImageBefore("Solo/rock.png", 14);
    fs::create_directories(Source("props"));
    ConverterProcess run;
    Start(run);
    const auto expectOutputs = [&](const std::vector<std::pair<std::string, int>>& outputs) {
        for (const auto& [output, seed] : outputs) {
            EXPECT_EQ(OutputPixels(output), SourcePixels(seed)) << output << "\n" << run.Stdout();
        }
    };
    expectOutputs({{"Save/wall.gz", 1}, {"Swap/wall.gz", 5}, {"Three/a.gz", 9}, {"Solo/rock.gz", 14}});
    EXPECT_EQ(Named(run.Stdout(), "Three/a.gz", "Three/A.png", "Three/a.PNG").size(), 1u) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), kShared), 7u) << run.Stdout();

    // Adds, 0.2 s apart in both orders, by the files' names and by their folders'; a copied type.
    Image("New/rock.png", 15);
    Pause();
    Image("New/Rock.png", 16);
    Pause();
    Image("Old/Rock.png", 17);
    Pause();
    Image("Old/rock.png", 18);
    Pause();
    Image("tex/r.png", 19);
    Pause();
    Image("Tex/r.png", 20);
    Pause();
    m_tree.WriteFile("Src/Data/cfg.xml", "<lower/>\n");
    Pause();
    m_tree.WriteFile("Src/Data/Cfg.xml", "<upper/>\n");
    Pause();
    // An archive unpacked, into a folder there before and into one it makes: both twins at once,
    // with the archive's one time.
    const fs::file_time_type archived = fs::file_time_type::clock::now() - 48h;
    for (const std::string folder : {"props/", "Unzipped/props/"}) {
        Image(folder + "rock.png", 21);
        fs::last_write_time(Source(folder + "rock.png"), archived);
        Image(folder + "Rock.png", 22);
        fs::last_write_time(Source(folder + "Rock.png"), archived);
    }
    Pause();
    // Saves in place, then as editors save: through one temporary name and a rename.
    Image("Save/wall.png", 23);
    Pause();
    Image("Save/Wall.png", 24);
    Pause();
    Image("Edit/~save.tmp", 25);
    fs::rename(Source("Edit/~save.tmp"), Source("Edit/wall.png"));
    Pause();
    Image("Edit/~save.tmp", 26);
    fs::rename(Source("Edit/~save.tmp"), Source("Edit/Wall.png"));
    Pause();
    // Twins swap names through a third, three moves in a row.
    fs::rename(Source("Swap/Wall.png"), Source("Swap/tmp.png"));
    fs::rename(Source("Swap/wall.png"), Source("Swap/Wall.png"));
    fs::rename(Source("Swap/tmp.png"), Source("Swap/wall.png"));
    Pause();
    // A touch of each.
    fs::last_write_time(Source("Touch/wall.png"), fs::file_time_type::clock::now());
    Pause();
    fs::last_write_time(Source("Touch/Wall.png"), fs::file_time_type::clock::now());
    WaitForPass(run, "EVENT:\tOn_FileModified\t: " + Source("Touch/Wall.png").string() + "\n");

    expectOutputs({{"New/rock.gz", 16},
                   {"Old/rock.gz", 17},
                   {"tex/r.gz", 20},
                   {"props/rock.gz", 22},
                   {"Unzipped/props/rock.gz", 22},
                   {"Save/wall.gz", 24},
                   {"Edit/wall.gz", 26},
                   {"Swap/wall.gz", 6},
                   {"Touch/wall.gz", 7}});
    const std::vector<fs::path> copied = testutil::PathsFolding(m_dest / "Data", "cfg.xml");
    EXPECT_EQ(copied.size(), 1u) << run.Stdout();
    EXPECT_EQ(copied.empty() ? "" : testutil::ReadFile(copied.front()), "<upper/>\n") << run.Stdout();
    const std::vector<fs::path> touched = testutil::PathsFolding(m_dest / "RenderTarget/Touch", "wall.gz");
    EXPECT_TRUE(!touched.empty() && e2e::SameLastWrite(Source("Touch/Wall.png"), touched.front())) << run.Stdout();
    std::string out = run.Stdout();
    for (const char* added : {"New/Rock.png", "Old/rock.png", "Tex/r.png"}) {
        EXPECT_EQ(Count(out, "EVENT:\tOn_FileAdded\t: " + Source(added).string() + "\n"), 1u) << added << "\n" << out;
    }
    EXPECT_EQ(Count(out, "EVENT:\tOn_FileAdded\t: " + (m_src / "Data/Cfg.xml").string() + "\n"), 1u) << out;
    EXPECT_EQ(Count(out, "EVENT:\tOn_FileModified\t: " + Source("Save/Wall.png").string() + "\n"), 1u) << out;
    EXPECT_EQ(Count(out, " to : " + Source("Edit/Wall.png").string() + "\n"), 1u) << out;
    EXPECT_EQ(Count(out, Source("Swap/wall.png").string() + " to : " + Source("Swap/Wall.png").string() + "\n"), 1u)
        << out;
    EXPECT_EQ(Named(out, "New/rock.gz", "New/Rock.png", "New/rock.png").size(), 1u) << out;
    EXPECT_EQ(Named(out, "Old/rock.gz", "Old/Rock.png", "Old/rock.png").size(), 1u) << out;
    EXPECT_EQ(Named(out, "tex/r.gz", "Tex/r.png", "tex/r.png").size(), 1u) << out;
    for (const std::string folder : {"props/", "Unzipped/props/"}) {
        EXPECT_EQ(Named(out, folder + "rock.gz", folder + "Rock.png", folder + "rock.png").size(), 1u) << out;
    }
    EXPECT_EQ(Named(out, "Swap/wall.gz", "Swap/Wall.png", "Swap/wall.png").size(), 1u) << "the pair as it was\n" << out;
    EXPECT_EQ(Count(out, kShared), 13u) << out;
    EXPECT_EQ(testutil::SummedErrors(out), 0) << out;

    // Hand-overs: the one converted goes; the one left out takes a name that comes first; a twin
    // that comes first arrives beside one converted alone.
    fs::remove(Source("Three/A.png"));
    Pause();
    fs::rename(Source("Rename/wall.png"), Source("Rename/WALL.png"));
    Pause();
    Image("Solo/Rock.png", 27);
    WaitForPass(run, "EVENT:\tOn_FileAdded\t: " + Source("Solo/Rock.png").string() + "\n");
    expectOutputs({{"Three/a.gz", 10}, {"Rename/wall.gz", 13}, {"Solo/rock.gz", 27}});
    out = run.Stdout();
    const std::string handOvers = out.substr(out.rfind("EVENT On_FileRemoved:\t" + Source("Three/A.png").string()));
    EXPECT_EQ(Named(handOvers, "Three/a.gz", "Three/a.PNG", "Three/a.png").size(), 1u) << handOvers;
    EXPECT_EQ(Named(handOvers, "Rename/wall.gz", "Rename/WALL.png", "Rename/Wall.png").size(), 1u) << handOvers;
    EXPECT_EQ(Named(handOvers, "Solo/rock.gz", "Solo/Rock.png", "Solo/rock.png").size(), 1u) << handOvers;
    EXPECT_EQ(Count(handOvers, kShared), 3u) << handOvers;
    EXPECT_EQ(testutil::SummedErrors(out), 0) << out;
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);
}

}  // namespace
