/*
 * Tests the directory watcher in three ways. It feeds the record walk a hand-built buffer, checks
 * WatchDirectory's argument checks, and runs a live watch on a temporary folder whose changes
 * reach a recording handler through the delayed thread. Records lays out change records as the
 * platform does, linking each to the next by its byte offset. The walk turns each record into a
 * handler call on the folder joined with the record's name. It pairs an old name with the new name
 * right after it, and carries an old name found at the end of the buffer into the next read
 * through the offset argument.
 */
#include "watch/DirectoryChangeWatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "vlib/debug.h"
#include "vlib/singleton.h"

namespace {

namespace fs = std::filesystem;

VLib::String V(const fs::path& p) { return VLib::String(p.string().c_str()); }

// A fresh folder, removed at the end.
struct TempTree {
    TempTree() {
        char tmpl[] = "/tmp/vo_watcher_XXXXXX";
        // mkdtemp fills in the XXXXXX part of the array in place and returns it.
        root = ::mkdtemp(tmpl);
    }
    ~TempTree() { fs::remove_all(root); }
    fs::path root;
};

// Polls every 5 ms for up to 60 seconds and returns false on timeout, so a missing event fails the
// test instead of hanging it.
bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Recorder : public CDirectoryChangeHandler {
public:
    void On_FileAdded(const VLib::String& name) override { Add("added " + std::string(name)); }
    void On_FileRemoved(const VLib::String& name) override { Add("removed " + std::string(name)); }
    void On_FileModified(const VLib::String& name) override { Add("modified " + std::string(name)); }
    void On_FileNameChanged(const VLib::String& a, const VLib::String& b) override {
        Add("renamed " + std::string(a) + " " + std::string(b));
    }
    // Watch start and stop are ignored, so Calls holds only file changes.
    void On_WatchStarted(uint32_t, const VLib::String&) override {}
    void On_WatchStopped(const VLib::String&) override {}
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool Has(const std::string& call) {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Builds a read buffer of records the way the platform lays them out.
struct Records {
    // Aligned to 8 so records can be cast at their offsets; it is the same size as the watcher's
    // read buffer.
    alignas(8) uint8_t buffer[kReadBufferSize] = {};
    uint32_t used = 0;
    plat::FileNotifyRecord* last = nullptr;
    // Appends a record at `used` and links the previous record to it.
    void Add(uint32_t action, const std::string& name) {
        auto* record = reinterpret_cast<plat::FileNotifyRecord*>(buffer + used);
        record->action = action;
        record->nameLength = static_cast<uint32_t>(name.size());
        // The newest record keeps 0, which marks the end of the chain.
        record->nextEntryOffset = 0;
        std::memcpy(record->name, name.data(), name.size());
        if (last != nullptr) {
            // The previous record's link is the byte distance from its start to this record.
            last->nextEntryOffset = static_cast<uint32_t>(buffer + used - reinterpret_cast<uint8_t*>(last));
        }
        last = record;
        // Advances by the aligned record size, so the next record starts on an aligned offset.
        used += plat::AlignFileNotifySize(plat::kFileNotifyHeaderSize + record->nameLength);
    }
};

class DirectoryChangesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VLib::Singleton<Debug::DebugBase>::CreateInstance(); }
    Recorder m_handler;
};

TEST_F(DirectoryChangesTest, TheWalkReportsFullPathsAndPairsOnlyAnOldNameWithItsNewName) {
    Records r;
    r.Add(plat::kFileActionAdded, "a.dae");
    r.Add(plat::kFileActionModified, "sub\\b.png");
    r.Add(plat::kFileActionRenamedOldName, "old.xml");
    r.Add(plat::kFileActionRenamedNewName, "new.xml");
    // An old name followed by anything other than a new name is reported as a removal.
    r.Add(plat::kFileActionRenamedOldName, "lonely.xml");  // followed by something else
    r.Add(plat::kFileActionRemoved, "gone.xml");
    const std::string longName(300, 'n');  // no 260-character cut
    r.Add(plat::kFileActionAdded, longName);
    CFileNotifyInformation info(r.buffer, r.used);
    // 99 shows that the walk writes 0 back when nothing is carried over.
    uint32_t offset = 99;
    // The folder is given with a trailing backslash here and without one below; both join with a
    // single backslash.
    WalkChangeRecords(info, "c:\\src\\", m_handler, false, offset);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(m_handler.Calls(),
              (std::vector<std::string>{"added c:\\src\\a.dae", "modified c:\\src\\sub\\b.png",
                                        "renamed c:\\src\\old.xml c:\\src\\new.xml", "removed c:\\src\\lonely.xml",
                                        "removed c:\\src\\gone.xml", "added c:\\src\\" + longName}));
}

TEST_F(DirectoryChangesTest, AnOldNameAtTheEndIsCarriedOverAndPairedWithTheNextRead) {
    Records r;
    r.Add(plat::kFileActionAdded, "a.xml");
    r.Add(plat::kFileActionRenamedOldName, "from.xml");
    CFileNotifyInformation info(r.buffer, r.used);
    uint32_t offset = 0;
    WalkChangeRecords(info, "c:\\src", m_handler, false, offset);
    // The offset is the aligned size of a record with the 8-character name "from.xml"; the next
    // read is written right after it.
    ASSERT_EQ(offset, plat::AlignFileNotifySize(plat::kFileNotifyHeaderSize + 8));
    EXPECT_EQ(m_handler.Calls(), std::vector<std::string>{"added c:\\src\\a.xml"});

    // The next read lands after the carried record; the watcher links the two.
    Records next;
    next.Add(plat::kFileActionRenamedNewName, "to.xml");
    std::memcpy(r.buffer + offset, next.buffer, next.used);
    // Links the record at the buffer's start to the newly written read.
    reinterpret_cast<plat::FileNotifyRecord*>(r.buffer)->nextEntryOffset = offset;
    CFileNotifyInformation second(r.buffer, offset + next.used);
    // true tells the walk that the first record was carried over from the last read.
    WalkChangeRecords(second, "c:\\src", m_handler, true, offset);
    EXPECT_TRUE(m_handler.Has("renamed c:\\src\\from.xml c:\\src\\to.xml"));

    // A carried old name whose next read brings nothing of its own is a removal.
    Records alone;
    alone.Add(plat::kFileActionRenamedOldName, "orphan.xml");
    CFileNotifyInformation third(alone.buffer, alone.used);
    WalkChangeRecords(third, "c:\\src", m_handler, true, offset);
    // A carried old name with no new name after it becomes a removal, and the offset returns to 0.
    EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(m_handler.Has("removed c:\\src\\orphan.xml"));
}

TEST_F(DirectoryChangesTest, WatchDirectoryRefusesBadArgumentsAndNonFolders) {
    TempTree tree;
    std::ofstream(tree.root / "file.txt") << "x";
    CDirectoryChangeWatcher watcher;
    // An empty path, zero flags and a null handler are each refused.
    EXPECT_EQ(watcher.WatchDirectory("", 0x11, &m_handler, true), plat::kErrorInvalidParameter);
    EXPECT_EQ(watcher.WatchDirectory(V(tree.root), 0, &m_handler, true), plat::kErrorInvalidParameter);
    EXPECT_EQ(watcher.WatchDirectory(V(tree.root), 0x11, nullptr, true), plat::kErrorInvalidParameter);
    // A plain file and a missing path both give the same error code.
    EXPECT_EQ(watcher.WatchDirectory(V(tree.root / "file.txt"), 0x11, &m_handler, true), 161u);
    EXPECT_EQ(watcher.WatchDirectory(V(tree.root / "missing"), 0x11, &m_handler, true), 161u);
    // With nothing watched, both unwatch calls return false.
    EXPECT_FALSE(watcher.UnwatchDirectory(VLib::String("x")));
    EXPECT_FALSE(watcher.UnwatchAllDirectories());
}

TEST_F(DirectoryChangesTest, AWatchReportsChangesThroughTheDelayedThreadAndStopsCleanly) {
    TempTree tree;
    const fs::path src = tree.root / "Src";
    fs::create_directories(src / "Deep");
    const VLib::String folder = V(src);
    {
        CDirectoryChangeWatcher watcher(8);
        ASSERT_EQ(watcher.WatchDirectory(folder, 0x11, &m_handler, true, "*.xml;*.XML", "*.tmp"), 0u);
        EXPECT_TRUE(watcher.IsWatchingDirectory(folder));
        // Watching it again under another case restarts the watch.
        std::string upper = folder.c_str();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The count stays 1, so the earlier watch was matched with the upper-case path and
        // restarted.
        ASSERT_EQ(watcher.WatchDirectory(upper.c_str(), 0x11, &m_handler, true, "*.xml;*.XML", "*.tmp"), 0u);
        EXPECT_EQ(watcher.NumWatchedDirectories(), 1);

        std::ofstream(src / "Deep" / "a.xml") << "a";
        // "b.tmp" matches the exclude list and must never be reported.
        std::ofstream(src / "b.tmp") << "b";
        fs::rename(src / "Deep" / "a.xml", src / "c.xml");
        // Reports use the folder as last given, the upper-case form.
        const std::string base = upper + "\\";
        // Waits for the rename, the last change made, before checking the earlier ones.
        ASSERT_TRUE(WaitUntil([&] { return m_handler.Has("renamed " + base + "Deep\\a.xml " + base + "c.xml"); }))
            << ::testing::PrintToString(m_handler.Calls());
        EXPECT_TRUE(m_handler.Has("added " + base + "Deep\\a.xml"));
        EXPECT_FALSE(m_handler.Has("added " + base + "b.tmp"));
        // Unwatching by handler removes every watch that uses it, leaving none.
        EXPECT_TRUE(watcher.UnwatchDirectory(&m_handler));
        EXPECT_EQ(watcher.NumWatchedDirectories(), 0);
    }
    // Once the watcher is gone, the delayed thread has ended.
    EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), 0u);
}

}  // namespace
