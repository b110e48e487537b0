/*
 * Tests the wrapper that filters directory-change notifications by include and exclude pattern
 * lists and by flags, then passes them to a real handler on one shared delayed-notification
 * thread. Recorder stands in for the real handler and logs each call under a mutex, because calls
 * arrive on that other thread. The tests check the wildcard matcher, which notifications pass the
 * filters, and that wrappers share one reference-counted thread that the last wrapper ends. They
 * also check that notifications still queued when a wrapper is deleted are dropped. Each test
 * detaches the recorder from a wrapper before that wrapper is destroyed.
 */
#include "watch/DelayedDirectoryChangeHandler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vlib/debug.h"
#include "vlib/singleton.h"

namespace {

// Records what reaches it; every call happens on the delayed-notification thread.
class Recorder : public CDirectoryChangeHandler {
public:
    void On_FileAdded(const VLib::String& name) override { Add("added " + std::string(name)); }
    void On_FileRemoved(const VLib::String& name) override { Add("removed " + std::string(name)); }
    void On_FileModified(const VLib::String& name) override { Add("modified " + std::string(name)); }
    void On_FileNameChanged(const VLib::String& a, const VLib::String& b) override {
        Add("renamed " + std::string(a) + " " + std::string(b));
    }
    void On_WatchStopped(const VLib::String& d) override { Add("stopped " + std::string(d)); }
    bool On_FilterNotification(uint32_t, const char* name, const char*) override {
        // Setting filterAnswer to false vetoes everything; otherwise any name containing "veto" is
        // vetoed.
        return filterAnswer && std::string(name).find("veto") == std::string::npos;
    }
    std::vector<std::string> Calls() {
        // Returns a copy taken under the lock, so the test thread reads a consistent list while
        // the delayed thread appends.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool filterAnswer = true;

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

TEST(DelayedHandler, PathMatchSpecFollowsTheWildcardRules) {
    struct Row {
        const char* name;
        const char* pattern;
        bool match;
        const char* shows;
    };
    const Row rows[] = {
        {"a.dae", "*.dae", true, "star before the extension"},
        {"a.DAE", "*.dae", false, "case counts"},
        {"a.Dae", "*.DAE", false, "case counts both ways"},
        {"sub\\f.dae", "*.dae", true, "star crosses backslashes"},
        {"x[1].xml", "*[*]*", true, "brackets are ordinary characters"},
        {"", "", true, "empty matches empty"},
        {"", "**", true, "empty matches stars"},
        {"", "?", false, "question mark needs a character"},
        {"a", "?", true, "one character"},
        {"ab", "?", false, "only one"},
        {"abcabd", "*abd", true, "star backtracks"},
        {"max_defines.fxh", "*max_defines.fxh", true, "star may be empty"},
        {"a.blend1", "*.blend", false, "whole name must match"},
    };
    for (const Row& row : rows) {
        // The matcher returns an int, so a match is any non-zero value.
        EXPECT_EQ(CDelayedDirectoryChangeHandler::_PathMatchSpec(row.name, row.pattern) != 0, row.match) << row.shows;
    }
}

class DelayedHandlerTest : public ::testing::Test {
protected:
    // Created once for the whole suite and never destroyed here.
    static void SetUpTestSuite() { VLib::Singleton<Debug::DebugBase>::CreateInstance(); }
    Recorder m_real;  // kept by the test; wrappers detach it before they go
};

TEST_F(DelayedHandlerTest, PatternListsAndFlagsDecideWhatPasses) {
    struct Row {
        const char* include;
        const char* exclude;
        uint32_t flags;
        uint32_t code;
        const char* first;
        const char* second;
        bool passes;
        const char* shows;
    };
    const Row rows[] = {
        {"*.dae;*.DAE", "*.tmp", 8, 1, "c:\\src\\a.dae", nullptr, true, "lower-case include"},
        {"*.dae;*.DAE", "*.tmp", 8, 1, "c:\\src\\A.DAE", nullptr, true, "upper-case include"},
        {"*.dae;*.DAE", "*.tmp", 8, 1, "c:\\src\\a.Dae", nullptr, false, "mixed case is not included"},
        {"*.dae;*.tmp", "*.tmp", 8, 1, "c:\\src\\x.tmp", nullptr, false, "excluded wins"},
        {"*", "*.tmp", 8, 1, "c:\\src\\z.tmp\\f.dae", nullptr, true, "only the last component is tested"},
        {"*.dae", "*.tmp", 8, 4, "c:\\src\\a.tmp", "c:\\src\\a.dae", true, "rename passes by its new name"},
        {"*.dae", "*.tmp", 8, 4, "c:\\src\\a.dae", "c:\\src\\a.tmp", true, "rename passes by its old name"},
        {"*.dae", nullptr, 8, 4, "c:\\src\\deep\\er\\a.tmp", "c:\\b.dae", true, "new name tested on its own name"},
        {";", nullptr, 8, 1, "c:\\src\\a.dae", nullptr, false, "a list without patterns includes nothing"},
        {"*.dae;", nullptr, 8, 1, "c:\\src\\a.dae", nullptr, true, "empty pieces are dropped"},
        {"sub\\*.dae", nullptr, 4, 1, "c:\\src\\sub\\f.dae", nullptr, true, "partial path below the folder"},
        {"*.dae", nullptr, 8, 1, "c:\\src\\veto.dae", nullptr, false, "the handler's filter has the last word"},
        {"*.dae", nullptr, 8 | 0x20, 1, "c:\\src\\veto.dae", nullptr, true, "0x20 never asks the handler"},
        {"*.png", nullptr, 1 | 0x20, 1, "c:\\src\\veto.dae", nullptr, true, "1 and 0x20: everything passes"},
        {"*.png", nullptr, 8, 7, "c:\\src", nullptr, true, "watch notices pass untested"},
    };
    for (const Row& row : rows) {
        // A fresh wrapper per row, so no row's settings leak into the next.
        CDelayedDirectoryChangeHandler wrapper(&m_real, row.include, row.exclude, row.flags);
        // With the base path set, partial-path patterns such as "sub\\*.dae" are tested on names
        // relative to c:\src, as the flag-4 row shows.
        wrapper.SetPartialBasePath("c:\\src");
        // The offset from the wrapper ties the notification to the base path's length.
        CDirChangeNotification notification(std::make_shared<DelayedHandlerLink>(), nullptr,
                                            wrapper.GetPartialPathOffset());
        notification.m_code = row.code;
        // The notification holds char pointers, so each row gives it heap copies of the names.
        notification.m_szFileName1 = ::strdup(row.first);
        notification.m_szFileName2 = row.second != nullptr ? ::strdup(row.second) : nullptr;
        // True means the notification passed the filters and reached the real handler.
        EXPECT_EQ(wrapper.NotifyClientOfFileChange(&notification), row.passes) << row.shows;
        wrapper.DetachRealHandler();
    }
}

TEST_F(DelayedHandlerTest, ChangesReachTheRealHandlerInOrderOnTheSharedThread) {
    // No thread exists before the first wrapper.
    EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), 0u);
    {
        CDelayedDirectoryChangeHandler first(&m_real, "*.dae", "*.tmp", 8);
        const plat::ThreadId thread = CDelayedNotificationThread::GetThreadId();
        EXPECT_NE(thread, 0u);
        {
            CDelayedDirectoryChangeHandler second(&m_real, nullptr, nullptr, 8);
            EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), thread) << "one thread for every wrapper";
            // Each live wrapper holds one reference, two here.
            EXPECT_EQ(CDelayedNotificationThread::GetReferenceCount(), 2);
            second.DetachRealHandler();
        }
        EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), thread) << "the first wrapper still holds it";
        first.On_FileAdded("c:\\src\\a.dae");
        // "*.tmp" is excluded, so this call never reaches the recorder.
        first.On_FileAdded("c:\\src\\a.tmp");
        first.On_FileModified("c:\\src\\a.dae");
        first.On_FileNameChanged("c:\\src\\a.dae", "c:\\src\\b.dae");
        first.On_FileRemoved("c:\\src\\b.dae");
        first.On_WatchStopped("c:\\src");  // returns once dispatched
        // Because On_WatchStopped returns only once dispatched, every earlier call is already
        // recorded, in order.
        EXPECT_EQ(m_real.Calls(),
                  (std::vector<std::string>{"added c:\\src\\a.dae", "modified c:\\src\\a.dae",
                                            "renamed c:\\src\\a.dae c:\\src\\b.dae", "removed c:\\src\\b.dae",
                                            "stopped c:\\src"}));
        first.DetachRealHandler();
    }
    // When the last wrapper goes, the thread id drops back to 0.
    EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), 0u) << "the last wrapper ends the thread";
}

TEST_F(DelayedHandlerTest, NotificationsStillQueuedWhenTheWrapperGoesAreDropped) {
    std::vector<std::string> seen;
    {
        // A timer on the delayed thread keeps it busy while the wrapper queues and then goes.
        CDelayedDirectoryChangeHandler keeper(&m_real, nullptr, nullptr, 8);
        // On the heap so it can be deleted while its notification is still queued.
        auto* doomed = new CDelayedDirectoryChangeHandler(&m_real, nullptr, nullptr, 8);
        // Static so the captureless lambda below, which converts to a plain function pointer, can
        // reach it.
        static std::mutex gate;
        // Locked before the timer is posted, so the timer callback blocks the delayed thread until
        // the unlock.
        gate.lock();
        plat::PostThreadMessage(CDelayedNotificationThread::GetThreadId(), plat::kMsgTimer, 1,
                                reinterpret_cast<intptr_t>(+[](void*, uint32_t, uintptr_t, uint32_t) {
                                    std::lock_guard<std::mutex> wait(gate);
                                }));
        // Queued behind the blocked timer, so it has not been handled when the wrapper is deleted.
        doomed->On_FileAdded("c:\\src\\late.dae");
        doomed->DetachRealHandler();
        delete doomed;
        // Released only after the delete, so the thread reaches the queued notification after its
        // wrapper is gone.
        gate.unlock();
        keeper.On_WatchStopped("c:\\src");  // everything queued before this has been handled
        seen = m_real.Calls();
        keeper.DetachRealHandler();
    }
    // "late.dae" never arrives; only the keeper's notification does.
    EXPECT_EQ(seen, (std::vector<std::string>{"stopped c:\\src"}));
}

}  // namespace
