// Textures converted ahead of the pass: what the record's turn puts in place and prints is what
// converting in turn would have written and printed, nothing shows before the turn, and a source
// edited while it was being converted ahead is converted again with its new content.

#include "texture/TextureFileProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/Gunzip.h"
#include "common/OutputText.h"
#include "platform/FileSystem.h"
#include "texture/support/TextureTreeTest.h"
#include "texture/support/TgaImage.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Count;
using testutil::ReadFile;
using testutil::Record;
using texturetest::Tga;

// A claim whose answer the test sets; with granted false, PrepareAhead returns nullptr and writes
// nothing, as the refusal test checks.
struct Claim : AheadClaim {
    bool granted = true;
    bool BeginLongWork() override { return granted; }
};

// Sorted and relative to the folder, so two lists can be compared directly; a folder that does not
// exist gives an empty list, because the recursive iterator would throw on it.
std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TextureAheadTest : public texturetest::TextureTreeTest {
protected:
    // Project KB, with the fixture's default of two destinations.
    TextureAheadTest() : TextureTreeTest("vo_TexAhead", kProjectKB) {}
    void TearDown() override {
        // The read hook is static, so it is cleared here as well; a failed ASSERT can return from
        // a test before that test clears the hook itself.
        TextureFileProcessor::SetSourceReadHook(nullptr);
        TextureTreeTest::TearDown();
    }
    // Without explicit times every source gets kTimes, so each output's times can be compared
    // against kTimes.
    VLib::String Source(const std::string& relative, const std::string& bytes, const plat::FileTimes& times = kTimes) {
        return m_tree.WriteSource(relative, bytes, times);
    }
    // Every output of a destination: name and bytes.
    std::vector<std::pair<std::string, std::string>> Outputs(int destination) {
        std::vector<std::pair<std::string, std::string>> outputs;
        // Destination 0 reads Dst0 and any other value reads Dst1.
        const fs::path folder = m_root / (destination == 0 ? "Dst0" : "Dst1");
        for (const std::string& name : Files(folder)) outputs.emplace_back(name, ReadFile(folder / name));
        return outputs;
    }
    void ClearOutputs() {
        // Each folder is emptied but recreated, so the next run writes into existing, empty
        // destinations.
        for (const char* d : {"Dst0", "Dst1"}) fs::remove_all(m_root / d), fs::create_directory(m_root / d);
    }

    // One fixed file time shared by every source that is written without times of its own.
    static inline const plat::FileTimes kTimes = testutil::Times(132000000000000000ull);
};

TEST_F(TextureAheadTest, AnImageConvertedAheadThatNoLongerGetsAReducedCopyHasItsOldOneMovedInTurn) {
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    // 300 pixels wide, so the first conversion also writes the "-small" reduced copy.
    const VLib::String source = Source("tex/shrunk.tga", Tga(300, 8, 24));
    {
        CaptureCout out;
        ASSERT_TRUE(processor.ProcessFile(Record(source))) << out.str();
    }
    const fs::path small = m_root / "Dst0/tex/shrunk-small.gz";
    ASSERT_TRUE(fs::exists(small));

    // Rewritten only 200 wide and with a later time, so the next conversion no longer makes a
    // reduced copy.
    Source("tex/shrunk.tga", Tga(200, 8, 24), testutil::Times(132000000500000000ull));
    Claim claim;
    std::unique_ptr<WorkAhead> ahead;
    {
        CaptureCout out;
        // Whatever preparing prints is captured and thrown away; this test only checks the turn's
        // output.
        ahead = processor.PrepareAhead(source, false, claim);
    }
    ASSERT_NE(ahead, nullptr);
    EXPECT_TRUE(fs::exists(small)) << "nothing is touched ahead";
    CaptureCout out;
    ASSERT_TRUE(processor.ProcessFileAhead(Record(source), *ahead, false, nullptr)) << out.str();
    // In its turn the stale reduced copy is moved under src_converter_backup, and exactly one
    // BACKUP line and one CONVERTED line are printed.
    EXPECT_FALSE(fs::exists(small));
    EXPECT_TRUE(fs::exists(m_root / "src_converter_backup/tex/shrunk-small.gz"));
    EXPECT_EQ(Count(out.str(), "BACKUP: < "), 1u) << out.str();
    EXPECT_EQ(Count(out.str(), "CONVERTED -> "), 1u) << out.str();
}

TEST_F(TextureAheadTest, ConvertedAheadThePassPutsInPlaceAndPrintsWhatConvertingInTurnWould) {
    struct Row {
        const char* file;
        int width, height, bpp, destination;
    } rows[] = {
        {"tex/wall.tga", 300, 200, 24, 0},  // reduced copy, then the full image
        {"tex/glass.tga", 64, 32, 32, 1},  // second destination's writer
        {"tex/wall_normal.tga", 96, 96, 24, 0},  // extended header
        {"gui/panel.tga", 20, 12, 32, 0},  // uncompressed, not a power of two
        {"fx/mirror_rendertarget.tga", 40, 24, 24, 1},
    };
    // Each row is first converted in turn to record its text and outputs; after the outputs are
    // cleared, the same source is converted ahead and its turn must match that record.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        TextureFileProcessor processor(kTextureExtensions, row.destination, row.destination);
        const VLib::String source = Source(row.file, Tga(row.width, row.height, row.bpp));
        // Only a source that WorksAhead reports as a conversion is worth comparing.
        ASSERT_EQ(processor.WorksAhead(source), AheadKind::kConversion);

        std::string inTurn;
        {
            CaptureCout out;
            ASSERT_TRUE(processor.ProcessFile(Record(source)));
            inTurn = out.str();
        }
        const auto written = Outputs(row.destination);
        ASSERT_FALSE(written.empty());
        // Cleared so that anything found in the destinations afterwards can only have come from
        // the run ahead.
        ClearOutputs();

        Claim claim;
        std::unique_ptr<WorkAhead> ahead;
        {
            CaptureCout out;
            ahead = processor.PrepareAhead(source, false, claim);
            EXPECT_EQ(out.str(), "") << "nothing is printed ahead";
        }
        ASSERT_NE(ahead, nullptr);
        ASSERT_TRUE(ahead->Ready());
        // Both destinations are checked, because a row's output may go to either one.
        EXPECT_TRUE(Files(m_root / "Dst0").empty() && Files(m_root / "Dst1").empty()) << "nothing shows ahead";

        // What was converted ahead is what the turn puts in place: nothing is converted again.
        int convertedInTurn = 0;
        // The hook runs on each read of a source, so a count of zero shows the turn reused the
        // result made ahead.
        TextureFileProcessor::SetSourceReadHook([&](const VLib::String&, bool) { ++convertedInTurn; });
        CaptureCout out;
        ASSERT_TRUE(processor.ProcessFileAhead(Record(source), *ahead, false, nullptr));
        TextureFileProcessor::SetSourceReadHook(nullptr);
        EXPECT_EQ(convertedInTurn, 0);
        EXPECT_EQ(out.str(), inTurn);
        EXPECT_EQ(Outputs(row.destination), written);
        // Every output takes the source's creation and write times, which here are kTimes.
        for (const auto& [name, bytes] : written) {
            plat::FileTimes times;
            ASSERT_TRUE(plat::GetFileTimes((m_root / (row.destination == 0 ? "Dst0" : "Dst1") / name).string(), times));
            EXPECT_EQ(times.creation, kTimes.creation) << name;
            EXPECT_EQ(times.lastWrite, kTimes.lastWrite) << name;
        }
        ClearOutputs();
    }
}

TEST_F(TextureAheadTest, NothingIsConvertedAheadOnceThePassTookTheRecordBackNorForArrayLayers) {
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const VLib::String source = Source("tex/wall.tga", Tga(64, 64, 24));
    Claim refused;
    refused.granted = false;
    // A refused claim gives no work ahead and writes nothing to Dst0.
    EXPECT_EQ(processor.PrepareAhead(source, false, refused), nullptr);
    EXPECT_TRUE(Files(m_root / "Dst0").empty());

    // A layer inside a "-array" folder is never worked on ahead, even with a granted claim.
    const VLib::String layer = Source("tex/stone-array/udim_stone.1001.png", Tga(16, 16, 24));
    EXPECT_EQ(processor.WorksAhead(layer), AheadKind::kNone);
    Claim claim;
    EXPECT_EQ(processor.PrepareAhead(layer, false, claim), nullptr);

    // A source that cannot be converted is left to the pass, which reports it in its turn.
    const VLib::String broken = Source("tex/broken.tga", "not an image");
    // Bytes that are no image give nothing ahead, so the error is only reported when the record's
    // turn comes.
    EXPECT_EQ(processor.PrepareAhead(broken, false, claim), nullptr);
}

TEST_F(TextureAheadTest, ASourceEditedWhileConvertedAheadIsConvertedAgainAtItsTurn) {
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const plat::FileTimes later = testutil::Times(132100000000000000ull);
    const plat::FileTimes latest = testutil::Times(132110000000000000ull);
    Claim claim;

    // Edited while the worker converts it: nothing is kept for the turn.
    const VLib::String source = Source("tex/wall.tga", Tga(64, 64, 24, 0));
    std::mutex mutex;
    std::condition_variable changed;
    bool read = false, edited = false;
    // Only the read made ahead blocks: it signals that the source was read and then waits until
    // the editor has rewritten it, so the edit falls between that read and the end of the
    // conversion.
    TextureFileProcessor::SetSourceReadHook([&](const VLib::String&, bool ahead) {
        if (!ahead) return;
        std::unique_lock<std::mutex> lock(mutex);
        read = true;
        changed.notify_all();
        changed.wait(lock, [&] { return edited; });
    });
    // The editor waits for the read ahead and then writes new pixels, seed 7, with a later time.
    std::thread editor([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return read; });
        Source("tex/wall.tga", Tga(64, 64, 24, 7), later);
        edited = true;
        changed.notify_all();
    });
    // The source changed after it was read, so the conversion ahead is dropped and nothing reaches
    // Dst0.
    EXPECT_EQ(processor.PrepareAhead(source, false, claim), nullptr);
    editor.join();
    TextureFileProcessor::SetSourceReadHook(nullptr);
    EXPECT_TRUE(Files(m_root / "Dst0").empty());

    // Edited after the worker converted it, before its turn: the turn converts it again.
    std::unique_ptr<WorkAhead> ahead = processor.PrepareAhead(source, false, claim);
    ASSERT_NE(ahead, nullptr);
    Source("tex/wall.tga", Tga(64, 64, 24, 8), latest);
    std::string text;
    int convertedInTurn = 0;
    TextureFileProcessor::SetSourceReadHook([&](const VLib::String&, bool) { ++convertedInTurn; });
    {
        CaptureCout out;
        ASSERT_TRUE(processor.ProcessFileAhead(Record(source), *ahead, false, nullptr));
        text = out.str();
    }
    TextureFileProcessor::SetSourceReadHook(nullptr);
    // One read in turn shows the stale result was not used; the record still prints a single File
    // line.
    EXPECT_EQ(convertedInTurn, 1) << "converted again in turn";
    EXPECT_EQ(Count(text, "File :  <"), 1u) << text;
    const std::string got = ReadFile(m_root / "Dst0/tex/wall.gz");
    plat::FileTimes times;
    ASSERT_TRUE(plat::GetFileTimes((m_root / "Dst0/tex/wall.gz").string(), times));
    // The output takes the times of the newest content.
    EXPECT_EQ(times.lastWrite, latest.lastWrite);

    // The same as converting the new content in turn.
    ClearOutputs();
    CaptureCout out;
    ASSERT_TRUE(processor.ProcessFile(Record(source)));
    EXPECT_EQ(got, ReadFile(m_root / "Dst0/tex/wall.gz"));
    EXPECT_EQ(text, out.str());
}

// The whole pass: the records' lines in their order, every texture converted once, and the one
// edited while a worker converted it ahead converted again with its new content.
TEST_F(TextureAheadTest, APassConvertsAheadAndAnEditMadeMeanwhileWins) {
    // One destination only, so all three outputs go to Dst0.
    m_tree.Configure(1);
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    DefaultDirectoryChangeHandler handler("_test*;*[*]*", 3000, 6, 4000);
    handler.AddFileChangeProcessor(&processor);
    const VLib::String a = Source("tex/a.tga", Tga(128, 64, 24, 1));
    const VLib::String b = Source("tex/b.tga", Tga(128, 64, 24, 2));
    const VLib::String c = Source("tex/c.tga", Tga(64, 128, 32, 3));

    // What the old and the new content of b convert to.
    std::string oldB, newB;
    const plat::FileTimes later = testutil::Times(132200000000000000ull);
    {
        CaptureCout out;
        ASSERT_TRUE(processor.ProcessFile(Record(b)));
        oldB = ReadFile(m_root / "Dst0/tex/b.gz");
        Source("tex/b.tga", Tga(128, 64, 24, 9), later);
        ASSERT_TRUE(processor.ProcessFile(Record(b)));
        newB = ReadFile(m_root / "Dst0/tex/b.gz");
        Source("tex/b.tga", Tga(128, 64, 24, 2));
    }
    // The decompressed contents are compared, which shows the two versions really convert
    // differently.
    ASSERT_NE(testutil::Gunzip(oldB), testutil::Gunzip(newB));
    ClearOutputs();

    // Whoever converts a waits until a worker has read b; that worker waits for the edit.
    std::mutex mutex;
    std::condition_variable changed;
    bool bRead = false, edited = false;
    std::map<std::string, int> conversions;  // source and whether ahead, e.g. "a.tga ahead"
    // Each read is counted under the file name plus whether it was ahead or in turn; reading a
    // waits up to 60 seconds for b's first read ahead, and that read holds b's worker until the
    // edit is done.
    TextureFileProcessor::SetSourceReadHook([&](const VLib::String& source, bool ahead) {
        std::unique_lock<std::mutex> lock(mutex);
        // The name after the last backslash, e.g. "...\\tex\\a.tga" gives "a.tga".
        const std::string name(source.substr(source.rfind('\\') + 1));
        ++conversions[name + (ahead ? " ahead" : " in turn")];
        if (source == a) {
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return bRead; });
        } else if (source == b && ahead && !bRead) {
            bRead = true;
            changed.notify_all();
            // wait releases the mutex while it sleeps, which lets the editor take it and make the
            // change.
            changed.wait(lock, [&] { return edited; });
        }
    });
    std::thread editor([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait is limited to 60 seconds, so the editor makes its change even if no worker ever
        // reads b ahead.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return bRead; });
        Source("tex/b.tga", Tga(128, 64, 24, 9), later);
        edited = true;
        changed.notify_all();
    });
    // Queued as a, b, c; the printed lines must keep this order whoever converts first.
    for (const VLib::String& source : {a, b, c}) handler.QueueRecord(Record(source));
    std::string text;
    {
        CaptureCout out;
        handler.ProcessChanges();
        text = out.str();
    }
    editor.join();
    TextureFileProcessor::SetSourceReadHook(nullptr);
    EXPECT_TRUE(bRead) << "b was converted ahead";
    // Every texture converted once, but b twice: ahead, and again in turn with its new content.
    EXPECT_EQ(conversions["b.tga ahead"], 1);
    EXPECT_EQ(conversions["b.tga in turn"], 1);
    // a and c are each read exactly once, either ahead or in turn.
    EXPECT_EQ(conversions["a.tga ahead"] + conversions["a.tga in turn"], 1);
    EXPECT_EQ(conversions["c.tga ahead"] + conversions["c.tga in turn"], 1);

    // The final b is the new content's conversion and carries the new time.
    EXPECT_EQ(ReadFile(m_root / "Dst0/tex/b.gz"), newB);
    plat::FileTimes times;
    ASSERT_TRUE(plat::GetFileTimes((m_root / "Dst0/tex/b.gz").string(), times));
    EXPECT_EQ(times.lastWrite, later.lastWrite);
    const std::string shownA = (m_root / "Src/tex/a.tga").string(), shownB = (m_root / "Src/tex/b.tga").string(),
                      shownC = (m_root / "Src/tex/c.tga").string();
    // Each record prints exactly one File line, naming its source below Src.
    for (const std::string& source : {shownA, shownB, shownC}) {
        EXPECT_EQ(Count(text, "File :  <" + source + "> \n"), 1u) << text;
    }
    const size_t atA = text.find("File :  <" + shownA), atB = text.find("File :  <" + shownB),
                 atC = text.find("File :  <" + shownC);
    // The File lines come out in queue order, a before b before c.
    EXPECT_LT(atA, atB);
    EXPECT_LT(atB, atC);
    EXPECT_EQ(Count(text, "CONVERTED -> "), 3u) << text;
    EXPECT_TRUE(text.find(testutil::Summary(3, 0, 3)) != std::string::npos) << text;
    // 128 and 64 pixels wide, so none of the three gets a reduced copy.
    EXPECT_EQ(Files(m_root / "Dst0"), (std::vector<std::string>{"tex/a.gz", "tex/b.gz", "tex/c.gz"}));
}

}  // namespace
