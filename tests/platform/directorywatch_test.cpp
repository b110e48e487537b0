/*
 * Checks a directory watch that reports changes below a folder as records delivered through a
 * completion port. The fixture opens a handle on a fresh folder, binds it to the port, and keeps
 * one read armed; each completion is parsed into (action, name) pairs, with names relative to the
 * root and joined by backslashes, before the read is armed again. The tests cover adds, writes and
 * removals, paired renames, moves across the root's border, folders that appear later, queue
 * overflow, links, loss of the root and closing with a read pending.
 */
#include "platform/DirectoryWatch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"

namespace {

namespace fs = std::filesystem;
using plat::DirectoryHandle;
using Change = std::pair<uint32_t, std::string>;

// kAll also asks for folder-name changes; without them, as in kConverterFilter, folders are never
// reported themselves, only the files in them.
constexpr uint32_t kAll = plat::kNotifyChangeFileName | plat::kNotifyChangeDirName | plat::kNotifyChangeLastWrite;
constexpr uint32_t kConverterFilter = plat::kNotifyChangeFileName | plat::kNotifyChangeLastWrite;

void Touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

// A handle on a fresh folder, bound to a port, with helpers that read until the expected changes
// have come or a generous time has passed.
class DirectoryWatchTest : public ::testing::Test {
protected:
    // mkdtemp gives a unique base, and the watched root sits inside it, so files moved out of the
    // root stay under the base and go with it in TearDown.
    void SetUp() override {
        char tmpl[] = "/tmp/vo_watch_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_base = tmpl;
        m_root = m_base / "Root";
        fs::create_directories(m_root / "Sub");
    }
    // The handle is dropped first, so its reads end before the folders it watches are removed.
    void TearDown() override {
        m_handle.reset();
        fs::remove_all(m_base);
    }

    // Key 42 is checked on every packet later; the read parameters are kept so that each re-arm
    // repeats them, and the opening diagnostics are thrown away here.
    void Open(uint32_t filter = kAll, uint32_t bufferSize = sizeof(m_buffer), bool subtree = true) {
        std::vector<std::string> diagnostics;
        m_handle = DirectoryHandle::Open(m_root.string(), diagnostics);
        ASSERT_TRUE(m_handle) << plat::GetLastError();
        ASSERT_TRUE(m_handle->Bind(m_port, 42));
        m_filter = filter;
        m_size = bufferSize;
        m_subtree = subtree;
        Arm();
    }
    void Arm() { ASSERT_TRUE(m_handle->ReadChanges(m_buffer, m_size, m_subtree, m_filter, &m_overlapped)); }

    // Takes completions (re-arming after each) until done() holds; false when limit passes first.
    bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        // The port is polled 100 ms at a time so the deadline is checked often; if re-arming
        // fails, its error is kept in m_readError and the result is whether done() already holds,
        // which is how tests wait for reads to end.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            plat::CompletionPacket packet;
            if (!m_port.Get(packet, 100)) {
                continue;
            }
            EXPECT_EQ(packet.key, 42u);
            EXPECT_EQ(packet.overlapped, &m_overlapped);
            ++m_reads;
            // Parsed before re-arming, since the next read writes into the same buffer.
            Parse(packet.bytes);
            if (!m_handle->ReadChanges(m_buffer, m_size, m_subtree, m_filter, &m_overlapped)) {
                m_readError = plat::GetLastError();
                return done();
            }
        }
        return true;
    }
    bool ReadUntilSeen(const Change& change) {
        return ReadUntil([&] { return Seen(change); });
    }
    // Records start at offset 0 and are chained by nextEntryOffset, 0 marking the last; each name
    // must lie within the bytes delivered and each step must keep kFileNotifyAlignment. A
    // completion of 0 bytes adds nothing.
    void Parse(uint32_t bytes) {
        uint32_t at = 0;
        while (bytes > 0) {
            const auto* record = reinterpret_cast<const plat::FileNotifyRecord*>(m_buffer + at);
            ASSERT_LE(at + plat::kFileNotifyHeaderSize + record->nameLength, bytes);
            m_changes.emplace_back(record->action, std::string(record->name, record->nameLength));
            if (record->nextEntryOffset == 0) {
                break;
            }
            ASSERT_EQ(record->nextEntryOffset % plat::kFileNotifyAlignment, 0u);
            at += record->nextEntryOffset;
        }
    }
    bool Seen(const Change& change) const {
        return std::find(m_changes.begin(), m_changes.end(), change) != m_changes.end();
    }
    // Counts are used where a change must arrive exactly once, not merely at least once.
    size_t Count(const Change& change) const {
        return static_cast<size_t>(std::count(m_changes.begin(), m_changes.end(), change));
    }
    // True when the new name follows the old one directly.
    bool SeenRename(const std::string& from, const std::string& to) const {
        // Written as i + 1 < size, so an empty list skips the loop instead of wrapping around.
        for (size_t i = 0; i + 1 < m_changes.size(); ++i) {
            if (m_changes[i] == Change{plat::kFileActionRenamedOldName, from} &&
                m_changes[i + 1] == Change{plat::kFileActionRenamedNewName, to}) {
                return true;
            }
        }
        return false;
    }

    fs::path m_base, m_root;
    plat::CompletionPort m_port;
    std::unique_ptr<DirectoryHandle> m_handle;
    // Aligned because records are read in place through FileNotifyRecord pointers into the buffer.
    alignas(4) char m_buffer[4096];
    plat::Overlapped m_overlapped;
    uint32_t m_filter = kAll, m_size = sizeof(m_buffer);
    bool m_subtree = true;
    std::vector<Change> m_changes;
    // m_reads counts completions taken; m_readError stays 0 until a re-arm fails.
    int m_reads = 0;
    uint32_t m_readError = 0;
};

TEST_F(DirectoryWatchTest, ReportsAddedModifiedAndRemovedFilesBelowTheFolder) {
    Open(kConverterFilter);
    Touch(m_root / "a.txt");
    Touch(m_root / "Sub" / "B.Dae");
    // Touch creates the file and then writes to it, so a Modified record for B.Dae follows its
    // Added one.
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionModified, "Sub\\B.Dae"}));
    fs::remove(m_root / "a.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionRemoved, "a.txt"}));
    EXPECT_TRUE(Seen({plat::kFileActionAdded, "a.txt"}));
    EXPECT_TRUE(Seen({plat::kFileActionAdded, "Sub\\B.Dae"}));
    // Without kNotifyChangeDirName the folders themselves never show.
    fs::create_directory(m_root / "Empty");
    Touch(m_root / "c.txt");
    // c.txt comes after the new folder, so once it has arrived an Added record for the folder
    // would have arrived too.
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "c.txt"}));
    EXPECT_FALSE(Seen({plat::kFileActionAdded, "Empty"}));
}

TEST_F(DirectoryWatchTest, RenamesPairAndMovesAcrossTheBorderBecomeAddedOrRemoved) {
    Touch(m_root / "old.txt");
    Touch(m_root / "leaves.txt");
    Touch(m_base / "comes.txt");
    Open(kConverterFilter);
    // A move inside the root is reported as a rename pair, one out of the root as Removed, and one
    // into it as Added; came.txt moves last, so it is awaited.
    fs::rename(m_root / "old.txt", m_root / "Sub" / "new.txt");
    fs::rename(m_root / "leaves.txt", m_base / "left.txt");
    fs::rename(m_base / "comes.txt", m_root / "came.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "came.txt"}));
    EXPECT_TRUE(SeenRename("old.txt", "Sub\\new.txt"));
    EXPECT_TRUE(Seen({plat::kFileActionRemoved, "leaves.txt"}));
}

TEST_F(DirectoryWatchTest, FoldersMovedInOrCreatedLaterAreWatchedAndTheirFilesReported) {
    Open(kConverterFilter);
    // Moving in a folder with one folder below it must add exactly two watches.
    const size_t before = m_handle->WatchedFolderCount();
    fs::create_directories(m_base / "Outside" / "Deep");
    Touch(m_base / "Outside" / "one.png");
    Touch(m_base / "Outside" / "Deep" / "two.png");
    fs::rename(m_base / "Outside", m_root / "Moved");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Moved\\Deep\\two.png"}));
    // one.png was in the folder before it moved in, so its Added record cannot come from an event
    // inside the root.
    EXPECT_TRUE(Seen({plat::kFileActionAdded, "Moved\\one.png"}));
    EXPECT_EQ(m_handle->WatchedFolderCount(), before + 2);
    // The new folders are watched: a change inside arrives, and only once.
    Touch(m_root / "Moved" / "Deep" / "three.png");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Moved\\Deep\\three.png"}));
    // A folder made and filled at once: every file arrives exactly once.
    fs::create_directory(m_root / "Fresh");
    for (int i = 0; i < 50; ++i) {
        Touch(m_root / "Fresh" / ("f" + std::to_string(i)));
    }
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Fresh\\f49"}));
    // The predicate never holds: this only gathers whatever else arrives during 300 ms, so any
    // repeated record is counted below.
    ReadUntil([] { return false; }, std::chrono::milliseconds(300));  // whatever else comes
    for (int i = 0; i < 50; ++i) {
        // Files made before the new folder's watch existed must not be reported both by the
        // folder's event handling and again by a later record.
        EXPECT_EQ(Count({plat::kFileActionAdded, "Fresh\\f" + std::to_string(i)}), 1u) << i;
    }
}

TEST_F(DirectoryWatchTest, AFolderMovedOutReportsTheFilesItTookAlong) {
    fs::create_directories(m_root / "Sub" / "Inner");
    Touch(m_root / "Sub" / "one.xml");
    Touch(m_root / "Sub" / "Inner" / "two.xml");
    Open(kConverterFilter);
    Touch(m_root / "Sub" / "Inner" / "three.xml");  // known through its event, not the first walk
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Sub\\Inner\\three.xml"}));
    fs::rename(m_root / "Sub", m_base / "Away");
    // Moving the folder out must report a Removed record for every file known inside it, both
    // those found when the watch opened and those learned through events.
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionRemoved, "Sub\\one.xml"})) << ::testing::PrintToString(m_changes);
    EXPECT_TRUE(Seen({plat::kFileActionRemoved, "Sub\\Inner\\two.xml"}));
    EXPECT_TRUE(Seen({plat::kFileActionRemoved, "Sub\\Inner\\three.xml"}));
    // Nothing more is heard from the folder once it is outside.
    Touch(m_base / "Away" / "four.xml");
    Touch(m_root / "here.xml");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "here.xml"}));
    // four.xml was touched after the folder left, so no record for it may arrive; here.xml shows
    // the reads have caught up.
    EXPECT_FALSE(Seen({plat::kFileActionAdded, "Sub\\four.xml"}));
}

TEST_F(DirectoryWatchTest, ARenamedFolderReportsEachOfItsFilesAsRenamed) {
    fs::create_directories(m_root / "Sub" / "Inner");
    Touch(m_root / "Sub" / "Inner" / "x.dae");
    Open(kAll);
    fs::rename(m_root / "Sub", m_root / "Renamed");
    // With kAll, the folder's own rename pair is reported as well as a pair for each file inside
    // it.
    ASSERT_TRUE(ReadUntil([&] { return SeenRename("Sub\\Inner\\x.dae", "Renamed\\Inner\\x.dae"); }));
    EXPECT_TRUE(SeenRename("Sub", "Renamed"));
    // The watches moved with the folder.
    Touch(m_root / "Renamed" / "Inner" / "y.dae");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Renamed\\Inner\\y.dae"}));
}

// A folder renamed on before its first renaming is read: its files are reported once found under
// the last name, and never a folder's whose name differs from a gone one only in case.
TEST_F(DirectoryWatchTest, AFolderRenamedTwiceNeverReportsTheFilesOfAFolderSpeltOtherwise) {
    fs::create_directories(m_root / "x");
    Touch(m_root / "x" / "other.dae");
    Open(kAll);
    // Each round passes a folder through the name "X", which differs only in case from the folder
    // "x" already there.
    for (int round = 0; round < 20; ++round) {
        const std::string from = "T" + std::to_string(round), to = "Y" + std::to_string(round);
        fs::create_directories(m_root / from);
        Touch(m_root / from / "a.dae");
        ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, from + "\\a.dae"}));
        fs::rename(m_root / from, m_root / "X");
        fs::rename(m_root / "X", m_root / to);
        ASSERT_TRUE(ReadUntil([&] { return SeenRename("X\\a.dae", to + "\\a.dae"); }))
            << ::testing::PrintToString(m_changes);
    }
    // other.dae lives only in "x", so no record of any kind may name it.
    for (const Change& change : m_changes) {
        EXPECT_EQ(change.second.find("other.dae"), std::string::npos) << ::testing::PrintToString(m_changes);
    }
}

TEST_F(DirectoryWatchTest, WithoutSubtreeOnlyTheFolderItselfCounts) {
    // The subtree flag is false: only changes directly in the root are reported.
    Open(kConverterFilter, sizeof(m_buffer), false);
    Touch(m_root / "Sub" / "below.txt");
    Touch(m_root / "top.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "top.txt"}));
    EXPECT_FALSE(Seen({plat::kFileActionAdded, "Sub\\below.txt"}));
}

TEST_F(DirectoryWatchTest, ASmallBufferSpreadsRecordsOverReadsButNeverSplitsARename) {
    for (int i = 0; i < 20; ++i) {
        Touch(m_root / ("file_with_a_long_name_" + std::to_string(i)));
    }
    Open(kConverterFilter, 128);  // room for one rename per read
    for (int i = 0; i < 20; ++i) {
        fs::rename(m_root / ("file_with_a_long_name_" + std::to_string(i)),
                   m_root / ("renamed_with_a_long_name_" + std::to_string(i)));
    }
    // 20 renames give 40 records; at least 20 reads shows they were spread, and SeenRename needs
    // each pair adjacent, so no pair was split.
    ASSERT_TRUE(ReadUntil([&] { return m_changes.size() >= 40; }));
    EXPECT_GE(m_reads, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(
            SeenRename("file_with_a_long_name_" + std::to_string(i), "renamed_with_a_long_name_" + std::to_string(i)))
            << i;
    }
}

TEST_F(DirectoryWatchTest, AnOverflowRebuildsTheWatchesAndReportsEveryFileAsModifiedAndVanishedOnesAsRemoved) {
    Touch(m_root / "Sub" / "quiet.txt");
    Touch(m_root / "Sub" / "gone.txt");
    Touch(m_root / "Sub" / "old.txt");
    Touch(m_root / "a");
    Touch(m_root / "b");
    Open(kConverterFilter);
    // Alternating changes are not merged by the kernel; more than its queue holds overflows it.
    const std::string a = (m_root / "a").string(), b = (m_root / "b").string();
    // Trace of the loop: i = 0 sets b to 0600, 1 sets a to 0600, 2 sets b to 0644, 3 sets a to
    // 0644, so each call changes the mode of its file.
    for (int i = 0; i < 20000; ++i) {
        ::chmod(i % 2 ? a.c_str() : b.c_str(), (i / 2) % 2 ? 0644 : 0600);
    }
    // Lost in the overflow: only the comparison with the files known before can tell.
    fs::remove(m_root / "Sub" / "gone.txt");
    fs::rename(m_root / "Sub" / "old.txt", m_root / "Sub" / "new.txt");
    ASSERT_TRUE(ReadUntil([&] {
        return Seen({plat::kFileActionModified, "Sub\\quiet.txt"}) &&
            Seen({plat::kFileActionRemoved, "Sub\\gone.txt"}) && Seen({plat::kFileActionRemoved, "Sub\\old.txt"}) &&
            Seen({plat::kFileActionModified, "Sub\\new.txt"});
    }));
    // After the rebuild a file still present is reported Modified only, never Removed; new.txt,
    // unseen before, also shows as Modified and old.txt as Removed.
    EXPECT_FALSE(Seen({plat::kFileActionRemoved, "Sub\\quiet.txt"}));
    const auto lines = m_handle->TakeDiagnostics();
    ASSERT_FALSE(lines.empty());
    // The first diagnostic line after the overflow must mention "overflowed".
    EXPECT_NE(lines.front().find("overflowed"), std::string::npos) << lines.front();
    // Still watching afterwards.
    Touch(m_root / "Sub" / "later.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Sub\\later.txt"}));
}

TEST_F(DirectoryWatchTest, AFolderReachedThroughALinkIsWatchedButLinksBelowItAreNot) {
    fs::create_directories(m_base / "Elsewhere");
    fs::create_directory_symlink(m_base / "Elsewhere", m_root / "Linked");
    fs::create_directory_symlink(m_root, m_base / "Link");
    std::vector<std::string> diagnostics;
    // The root is opened through a link to it, and exactly one diagnostic must say that the link
    // Linked found below it is not followed.
    m_handle = DirectoryHandle::Open((m_base / "Link").string(), diagnostics);
    ASSERT_TRUE(m_handle) << plat::GetLastError();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics.front().find("Linked' is not followed"), std::string::npos) << diagnostics.front();
    ASSERT_TRUE(m_handle->Bind(m_port, 42));
    Arm();
    Touch(m_base / "Elsewhere" / "outside.txt");
    Touch(m_root / "Sub" / "inside.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "Sub\\inside.txt"}));
    // outside.txt is reachable only through the unfollowed link, so it never shows; inside.txt
    // shows the reads have caught up.
    EXPECT_FALSE(Seen({plat::kFileActionAdded, "Linked\\outside.txt"}));
}

TEST_F(DirectoryWatchTest, RemovingTheWatchedFolderEndsTheReads) {
    Open(kConverterFilter);
    Touch(m_root / "last.txt");
    ASSERT_TRUE(ReadUntilSeen({plat::kFileActionAdded, "last.txt"}));
    fs::remove_all(m_root);
    // Once the root is gone, re-arming fails and ReadUntil keeps the error.
    ASSERT_TRUE(ReadUntil([&] { return m_readError != 0; }));
    // Not found, the way a user reads the number: nothing is refused, the folder is not there.
    EXPECT_EQ(m_readError, plat::kErrorFileNotFound);
}

TEST_F(DirectoryWatchTest, MovingTheWatchedFolderAwayEndsTheReadsAsNotFound) {
    Open(kConverterFilter);
    fs::rename(m_root, m_base / "Elsewhere");
    ASSERT_TRUE(ReadUntil([&] { return m_readError != 0; }));
    // Moving the root away is reported with the same not-found error as removing it.
    EXPECT_EQ(m_readError, plat::kErrorFileNotFound);
}

TEST_F(DirectoryWatchTest, ClosingWithAReadArmedCompletesItAsAborted) {
    Open(kConverterFilter);
    // Close with a read armed completes that read on the port as aborted with 0 bytes; after that
    // a second Close, IsOpen and ReadChanges all fail, the last with kErrorInvalidHandle.
    EXPECT_TRUE(m_handle->Close());
    plat::CompletionPacket packet;
    ASSERT_TRUE(m_port.Get(packet, 1000));
    EXPECT_EQ(packet.error, plat::kErrorOperationAborted);
    EXPECT_EQ(packet.bytes, 0u);
    EXPECT_FALSE(m_handle->Close());
    EXPECT_FALSE(m_handle->IsOpen());
    EXPECT_FALSE(m_handle->ReadChanges(m_buffer, m_size, true, m_filter, &m_overlapped));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
}

TEST(DirectoryWatch, OpeningAFileOrAMissingPathFails) {
    char tmpl[] = "/tmp/vo_watch_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path base = tmpl;
    Touch(base / "file");
    std::vector<std::string> diagnostics;
    // A path to a plain file fails with kErrorDirectory and a missing path with
    // kErrorFileNotFound; the same diagnostics vector serves both opens.
    EXPECT_FALSE(DirectoryHandle::Open((base / "file").string(), diagnostics));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDirectory);
    EXPECT_FALSE(DirectoryHandle::Open((base / "missing").string(), diagnostics));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    fs::remove_all(base);
}

}  // namespace
