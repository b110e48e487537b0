// The watch as a user meets it: a running converter keeps the destination in step while files
// are added, edited, renamed, removed, moved in with their folder, or lie where they are excluded.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;
using testutil::Count;

constexpr const char* kMonitorLine = "INFO: beginning to monitor [";

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The program keeps its paths lower-cased, so outputs may be written in another case than the
// source's: find an existing entry below root whose relative path matches without regard to case.
fs::path Folded(const fs::path& root, const fs::path& rel) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (Lower(fs::relative(it->path(), root).string()) == Lower(rel.string())) {
            return it->path();
        }
    }
    return root / rel;
}

int64_t MTime100Ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return -1;
    }
    // File times are kept in 100-ns units.
    return (static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) / 100;
}

// A project tree (source with marker, destination, current folder) and a running converter.
class WatchRun {
public:
    WatchRun() {
        m_tree.MakeDir("src");
        m_tree.WriteFile("src/[PROJECT_KA]", "");
        m_tree.MakeDir("out");
        m_cwd = m_tree.MakeDir("cwd");
    }
    const TempDir& Tree() const { return m_tree; }
    fs::path Src(const fs::path& rel = {}) const { return rel.empty() ? m_tree / "src" : m_tree / "src" / rel; }
    fs::path Out(const fs::path& rel = {}) const { return rel.empty() ? m_tree / "out" : Folded(m_tree / "out", rel); }
    fs::path Backup(const fs::path& rel) const { return Folded(m_tree / "src_converter_backup", rel); }
    ConverterProcess& Process() { return *m_run; }

    ::testing::AssertionResult Start() {
        m_run = std::make_unique<ConverterProcess>();
        if (!m_run->Start({Src().string(), Out().string()}, m_cwd, m_cwd)) {
            return ::testing::AssertionFailure() << "cannot start";
        }
        // stdout is fresh for every run; the log of an earlier run may still hold the line.
        if (!m_run->WaitForStdout(kMonitorLine)) {
            return ::testing::AssertionFailure() << "no monitor line\n" << m_run->Stdout() << m_run->Stderr();
        }
        m_seen = m_run->Log().size();
        m_passes = Count(m_run->Log(), "Processed: ");
        return ::testing::AssertionSuccess();
    }
    // Waits for the next "Processed: " line after the changes just made; returns the log part
    // written since the previous pass.
    std::string NextPass() {
        const bool came = e2e::WaitUntil([&] { return Count(m_run->Log(), "Processed: ") > m_passes; });
        EXPECT_TRUE(came) << "no pass came\n" << m_run->Log() << m_run->Stderr();
        m_passes = Count(m_run->Log(), "Processed: ");
        const std::string log = m_run->Log();
        const std::string pass = log.substr(std::min(m_seen, log.size()));
        m_seen = log.size();
        return pass;
    }
    void StopCleanly() {
        const auto status = m_run->Stop();
        ASSERT_TRUE(status) << "did not stop";
        EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << "status " << *status << "\n" << m_run->Stderr();
    }

private:
    TempDir m_tree;
    fs::path m_cwd;
    std::unique_ptr<ConverterProcess> m_run;
    size_t m_passes = 0;
    size_t m_seen = 0;
};

TEST(WatchChanges, ARestartWithNothingToDoCopiesNothingAndRotatesTheLog) {
    WatchRun run;
    run.Tree().WriteFile("src/a.xml", "<a/>");
    ASSERT_TRUE(run.Start());
    EXPECT_NE(run.Process().Log().find("COPY: "), std::string::npos) << run.Process().Log();
    run.StopCleanly();

    ASSERT_TRUE(run.Start());
    const std::string log = run.Process().Log();
    EXPECT_EQ(log.find("COPY: "), std::string::npos) << log;
    run.StopCleanly();
    size_t rotated = 0;
    for (const auto& entry : fs::directory_iterator(run.Process().CurrentFolder())) {
        // VoConverterLog_YYYY_MM_DD_hh_mm_ss.txt
        const std::string name = entry.path().filename().string();
        rotated += name.size() == std::string("VoConverterLog_2026_12_12_19_00_00.txt").size() &&
            name.rfind("VoConverterLog_", 0) == 0 && name.ends_with(".txt");
    }
    EXPECT_EQ(rotated, 1u);
}

TEST(WatchChanges, AddModifyRenameAndRemoveKeepTheDestinationInStep) {
    WatchRun run;
    ASSERT_TRUE(run.Start());

    run.Tree().WriteFile("src/Sub/Model.xml", "one");
    std::string pass = run.NextPass();
    EXPECT_NE(pass.find("EVENT:\tOn_FileAdded\t: "), std::string::npos) << pass;
    EXPECT_EQ(e2e::ReadFile(run.Out("Sub/Model.xml")), "one");
    EXPECT_EQ(MTime100Ns(run.Out("Sub/Model.xml")), MTime100Ns(run.Src("Sub/Model.xml"))) << "times follow the source";

    run.Tree().WriteFile("src/Sub/Model.xml", "two, longer");
    pass = run.NextPass();
    EXPECT_EQ(e2e::ReadFile(run.Out("Sub/Model.xml")), "two, longer") << pass;

    fs::rename(run.Src("Sub/Model.xml"), run.Src("Sub/Renamed.xml"));
    pass = run.NextPass();
    EXPECT_NE(pass.find("On_FileNameChanged"), std::string::npos) << pass;
    EXPECT_EQ(e2e::ReadFile(run.Out("Sub/Renamed.xml")), "two, longer");
    EXPECT_FALSE(fs::exists(run.Out("Sub/Model.xml")));
    EXPECT_TRUE(fs::exists(run.Backup("Sub/Model.xml"))) << pass;

    fs::remove(run.Src("Sub/Renamed.xml"));
    pass = run.NextPass();
    EXPECT_NE(pass.find("EVENT On_FileRemoved:\t"), std::string::npos) << pass;
    EXPECT_FALSE(fs::exists(run.Out("Sub/Renamed.xml")));
    EXPECT_TRUE(fs::exists(run.Backup("Sub/Renamed.xml"))) << pass;
    run.StopCleanly();
}

// A file renamed to another type is a source of that type now: what the old name made goes to the
// backup folder (it is no one's output any more), and the new name is converted as its type asks.
TEST(WatchChanges, AFileRenamedToAnotherTypeBacksUpWhatItMadeAndIsConvertedAsItsNewType) {
    WatchRun run;
    run.Tree().WriteFile("src/Sub/keep.xml", "kept aside");
    run.Tree().WriteFile("src/Sub/notes.txt", "notes");
    ASSERT_TRUE(e2e::WriteImage(run.Src("Sub/stone.png"), 8, 8, 4, 1));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(fs::exists(run.Out("Sub/keep.xml")));
    ASSERT_TRUE(fs::exists(run.Out("Sub/stone.gz")));
    const std::string stoneTexture = e2e::ReadFile(run.Out("Sub/stone.gz"));

    struct Row {
        const char* from;
        const char* to;
        const char* backedUp;  // what the old name made, now in the backup folder ("" for nothing)
        const char* made;  // what the new name makes ("" for nothing)
    } rows[] = {
        {"Sub/keep.xml", "Sub/keep.xml.old", "Sub/keep.xml", ""},  // to a type not handled
        {"Sub/notes.txt", "Sub/notes.xml", "", "Sub/notes.xml"},  // from a type not handled
        {"Sub/stone.png", "Sub/stone.xml", "Sub/stone.gz", "Sub/stone.xml"},  // a texture to a copied file
    };
    for (const Row& row : rows) {
        fs::rename(run.Src(row.from), run.Src(row.to));
    }
    run.NextPass();
    const bool settled = e2e::WaitUntil([&] {
        return std::all_of(std::begin(rows), std::end(rows), [&](const Row& row) {
            return (*row.backedUp == '\0' || fs::exists(run.Backup(row.backedUp))) &&
                (*row.made == '\0' || fs::exists(run.Out(row.made)));
        });
    });
    const std::string log = run.Process().Log();
    EXPECT_TRUE(settled) << log;
    EXPECT_EQ(Count(log, "On_FileNameChanged"), 3u) << log;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.from) + " to " + row.to);
        if (*row.backedUp != '\0') {
            EXPECT_FALSE(fs::exists(run.Out(row.backedUp))) << log;
        }
        if (*row.made == '\0') {
            EXPECT_FALSE(fs::exists(run.Out(row.to))) << "nothing is made of a type not handled";
        }
    }
    EXPECT_EQ(e2e::ReadFile(run.Backup("Sub/keep.xml")), "kept aside");
    EXPECT_EQ(e2e::ReadFile(run.Backup("Sub/stone.gz")), stoneTexture);
    EXPECT_EQ(e2e::ReadFile(run.Out("Sub/notes.xml")), "notes");
    EXPECT_EQ(e2e::ReadFile(run.Out("Sub/stone.xml")), e2e::ReadFile(run.Src("Sub/stone.xml")));
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    run.StopCleanly();
}

TEST(WatchChanges, ARenamedFolderMovesItsOutputsWithIt) {
    WatchRun run;
    run.Tree().WriteFile("src/Props/Inner/lamp.xml", "lamp");
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(fs::exists(run.Out("Props/Inner/lamp.xml")));
    fs::rename(run.Src("Props"), run.Src("Scenery"));
    const std::string pass = run.NextPass();
    EXPECT_NE(pass.find("On_FileNameChanged"), std::string::npos) << pass;
    EXPECT_EQ(e2e::ReadFile(run.Out("Scenery/Inner/lamp.xml")), "lamp") << pass;
    EXPECT_FALSE(fs::exists(run.Out("Props/Inner/lamp.xml"))) << pass;
    EXPECT_TRUE(fs::exists(run.Backup("Props/Inner/lamp.xml"))) << pass;
    run.StopCleanly();
}

TEST(WatchChanges, AFolderMovedInArrivesWholeExcludedPathsStayOutAndMovingItOutBacksItUp) {
    WatchRun run;
    ASSERT_TRUE(run.Start());
    run.Tree().WriteFile("staging/Level/a.xml", "a");
    run.Tree().WriteFile("staging/Level/Deep/b.bsg", "b");
    run.Tree().WriteFile("staging/Level/notes.tmp", "excluded by name");
    run.Tree().WriteFile("staging/Level/x[1]/d.xml", "excluded by folder");
    fs::rename(run.Tree() / "staging/Level", run.Src("Level"));
    const std::string pass = run.NextPass();
    EXPECT_EQ(e2e::ReadFile(run.Out("Level/a.xml")), "a") << pass;
    EXPECT_EQ(e2e::ReadFile(run.Out("Level/Deep/b.bsg")), "b");
    EXPECT_FALSE(fs::exists(run.Out("Level/x[1]/d.xml")));
    EXPECT_EQ(pass.find("notes.tmp"), std::string::npos) << pass;
    EXPECT_NE(pass.find("Processed: 2 - Errors: 0 / 2 files."), std::string::npos) << pass;

    // Moved out again: what it took along counts as removed, so its outputs go to the backup.
    fs::rename(run.Src("Level"), run.Tree() / "staging/Gone");
    const std::string out = run.NextPass();
    EXPECT_FALSE(fs::exists(run.Out("Level/a.xml"))) << out;
    EXPECT_TRUE(fs::exists(run.Backup("Level/a.xml"))) << out;
    EXPECT_TRUE(fs::exists(run.Backup("Level/Deep/b.bsg"))) << out;
    run.StopCleanly();
}

TEST(WatchChanges, RemovingTheWatchedFolderEndsTheRunWithAnError) {
    WatchRun run;
    ASSERT_TRUE(run.Start());
    fs::remove_all(run.Src());
    const auto status = run.Process().WaitForExit();
    ASSERT_TRUE(status) << "still running while watching nothing";
    EXPECT_TRUE(e2e::ExitedWith(*status, 2)) << "status " << *status;
    EXPECT_NE(run.Process().Log().find("ERROR: the watch on ["), std::string::npos) << run.Process().Log();
}

}  // namespace
