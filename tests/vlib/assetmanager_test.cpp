/*
 * Tests the asset manager with a test asset whose behaviour comes from its name. Every load, init,
 * unload, delete and update is counted in process-wide counters. Each test installs a fresh
 * manager as the instance and moves the shared clock on, so expiry times are checked relative to
 * the asset clock at the start of the test. Most tests drive loading, the clock and collection by
 * hand through LoadStep, Frame and GarbageCollect; a few start the manager's threads and a job
 * thread manager. The last one runs eight threads at once.
 */
#include "vlib/assetmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/singleton.h"
#include "vlib/support/wait_until.h"

namespace {

using VLib::AssetHandle;
using VLib::AssetManager;
using VLib::AssetRef;
using VLib::String;

// What the test assets did, by kind.
struct Counters {
    // The counts are atomic because the job threads and the stress workers touch them. The update
    // list is guarded by the mutex.
    std::atomic<int> loads{0}, inits{0}, unloads{0}, deletes{0};
    std::mutex mutex;
    std::vector<std::string> updated;
};
// The counters live for the whole process, so tests take a count first and compare differences,
// not absolute values.
Counters g_counters;

// Behaviour follows the name: "failload", "failinit", "keep" (refuses collection), "short"
// (6 s expiry).
class TestAsset : public VLib::Asset {
public:
    explicit TestAsset(const String& name) : VLib::Asset(name) {}
    ~TestAsset() override { ++g_counters.deletes; }
    // Expects exactly the four bytes "data" that Load produced. It keeps the flags so
    // AttentionAndUserDiscardFlags can check ASSET_EXTRA.
    bool Init(const void* data, std::size_t size, unsigned flags) override {
        ++g_counters.inits;
        initFlags = flags;
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(std::memcmp(data, "data", 4), 0);
        // A "failinit" asset fails only after its load has succeeded.
        return !Has("failinit");
    }
    bool Load(const String& name, bool, void*& data, std::size_t& size) override {
        ++g_counters.loads;
        EXPECT_EQ(name, GetName());
        if (Has("failload")) return false;
        // Every successful load hands over the same four bytes, which Init checks above.
        data = SMem::Allocate(4);
        std::memcpy(data, "data", 4);
        size = 4;
        return true;
    }
    void Unload() override { ++g_counters.unloads; }
    // Updates may run on job threads, so the name is recorded under the mutex.
    bool Update() override {
        std::lock_guard<std::mutex> lock(g_counters.mutex);
        g_counters.updated.emplace_back(GetName().c_str());
        return true;
    }
    bool IsCollectable() const override { return !Has("keep"); }
    // A "short" asset expires after 6 s; the expiry checks below rely on it.
    float GetExpireTime() const override { return Has("short") ? 6.0f : 30.0f; }
    // Answers the flag it is given, so manager->Query(h, true) is true and Query(h, false) is
    // false.
    bool Query(bool flag) const override { return flag; }

    unsigned initFlags = 0;

private:
    // Any name that contains the part matches. The names used in the tests avoid these words
    // unless the behaviour is wanted.
    bool Has(const char* part) const { return GetName().find(part) != String::npos; }
};

VLib::Asset* MakeTestAsset(const String* name) { return new TestAsset(*name); }

// The process-wide job threads for one test.
struct JobThreadManagerScope {
    // The job thread manager singleton exists only while one of these scopes lives, so tests
    // without it run with no job threads.
    JobThreadManagerScope() { VLib::Singleton<VLib::JobThreadManager>::CreateInstance(); }
    ~JobThreadManagerScope() { VLib::Singleton<VLib::JobThreadManager>::DestroyInstance(); }
};

class AssetManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<AssetManager>();
        // Installing the manager as the instance means code that reaches the manager through it
        // uses this test's manager.
        AssetManager::SetInstance(manager.get());
        // The clock's driver is process-wide: start this test's time where the last one left it.
        VLib::CurTime += 1.0;
        manager->AdvanceTime();
        // Every expected expiry is written as clockStart plus a number of seconds, for example
        // clockStart + 30.0 for an ordinary asset.
        clockStart = manager->AssetClock.load();
    }
    void TearDown() override {
        // The load thread is stopped before the manager is destroyed.
        manager->StopLoadThread();
        manager.reset();
    }
    // Defaults to type 2 and priority 1. An ordinary request at priority 1 lands in queue 1, as
    // GetQueueLength(1) shows below.
    AssetHandle Register(const char* name, std::uint8_t type = 2, int priority = 1) {
        AssetHandle h = manager->RegisterAsset(type, name, &MakeTestAsset, priority);
        EXPECT_FALSE(h.IsNone());
        return h;
    }
    // Loads on this thread.
    AssetRef LoadHere(AssetHandle h) { return manager->GetAssetIntern(h, true, VLib::ASSET_LOAD_HERE); }
    // An entry counts as loaded while its asset pointer is not null.
    bool Loaded(AssetHandle h) { return manager->GetEntry(h)->AssetPtr.load() != nullptr; }
    // Moves far past every expiry and runs one collection pass.
    void ExpireAndCollect() {
        manager->FastForward();
        manager->FastForward();
        // Collection runs only after both fast-forwards, so every ordinary expiry has passed when
        // the pass looks at it.
        manager->GarbageCollect();
    }
    void Frame(double seconds) {
        VLib::CurTime += seconds;
        // Each frame moves the process-wide time and lets the manager advance its own clock. That
        // step is bounded: a 2 s frame adds only 0.25 s.
        manager->AdvanceTime();
    }

    std::unique_ptr<AssetManager> manager;
    double clockStart = 0;
};

TEST_F(AssetManagerTest, InvalidHandlesAnswerNull) {
    // These are an unused type 0, type 15, an index of 16000 and the none handle.
    const AssetHandle bad[] = {AssetHandle(0, 0), AssetHandle(0, 15), AssetHandle(16000, 2), VLib::kNoneAssetHandle};
    testutil::DebugCapture capture;
    for (const AssetHandle& h : bad) EXPECT_FALSE(manager->GetAssetIntern(h, true, 0)) << h.Type;
    // Reports print the type first and then the index, so AssetHandle(16000, 2) appears as
    // "2:16000".
    EXPECT_TRUE(capture.Contains("AssetManager::GetAssetIntern() invalid handle(2:16000)"));
    EXPECT_TRUE(capture.Contains("AssetManager::GetAssetIntern() invalid handle(0:0) [dalm]"))
        << "reported once per site";
    EXPECT_TRUE(capture.Contains("AssetManager::GetAssetIntern() invalid handle(255:16777215)"));
    // Index 3 of type 2 has no registered entry, so the answer is null.
    EXPECT_FALSE(manager->GetAssetIntern(AssetHandle(3, 2), true, 0)) << "never registered";
}

TEST_F(AssetManagerTest, ARequestQueuesOnceAndAnUrgentOneQueuesAgainAtTheTop) {
    const AssetHandle h = Register("queued");
    // A request that does not wait answers null and queues the asset at its priority.
    EXPECT_FALSE(manager->GetAssetIntern(h, false, 0));
    EXPECT_TRUE(manager->IsQueued(h));
    EXPECT_EQ(manager->GetQueueLength(1), 1u);
    EXPECT_FALSE(manager->GetAssetIntern(h, false, 0));
    EXPECT_EQ(manager->GetQueueLength(1), 1u) << "not queued twice";
    // The urgent request queues the asset again, in queue 3, even though it is already waiting in
    // queue 1.
    EXPECT_TRUE(manager->AddToAssetLoad(h, VLib::ASSET_URGENT));
    EXPECT_EQ(manager->GetQueueLength(3), 1u);
    manager->LoadStep();
    EXPECT_TRUE(Loaded(h));
    EXPECT_FALSE(manager->IsQueued(h));
    manager->LoadStep();  // the ordinary request finds it loaded
    EXPECT_EQ(manager->GetLoadHistory().size(), 1u);
    // Both requests are recorded, but only one load happens.
    EXPECT_EQ(manager->GetRequestHistory().size(), 2u);
}

TEST_F(AssetManagerTest, HigherQueuesLoadFirstAndEachQueueInArrivalOrder) {
    // Priorities 0, 1 and 2 map to queues of the same number, and the urgent request goes to queue
    // 3. Each LoadStep loads one asset.
    const AssetHandle low = Register("low", 2, 0), a = Register("a"), b = Register("b"), high = Register("high", 2, 2),
                      urgent = Register("urgent");
    for (AssetHandle h : {low, a, b, high}) manager->GetAssetIntern(h, false, 0);
    manager->AddToAssetLoad(urgent, VLib::ASSET_URGENT);
    for (int i = 0; i < 5; ++i) manager->LoadStep();
    std::vector<std::uint32_t> order;  // the history runs newest first
    for (const auto& e : manager->GetLoadHistory()) order.insert(order.begin(), e.handle.Index);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{urgent.Index, high.Index, a.Index, b.Index, low.Index}));
}

TEST_F(AssetManagerTest, AnAssetAskedForEveryFrameStaysAndOneLeftAloneGoesAfterItsExpiry) {
    const AssetHandle used = Register("used"), idle = Register("idle");
    // The active count is read before loading, so the check at the end counts only this test's
    // change.
    const std::uint32_t activeBefore = AssetManager::GetActiveCount(2);
    LoadHere(used);
    LoadHere(idle);
    // The expiry is the clock at load time plus the asset's 30 s.
    EXPECT_DOUBLE_EQ(manager->GetEntry(idle)->ExpireTime.load(), clockStart + 30.0);
    // 30 s of frames of 0.25 s, collecting each frame: the clock reaches the expiry but not past it.
    for (int i = 0; i < 120; ++i) {
        Frame(0.25);
        // Each request pushes the used asset's expiry forward again, so it never expires.
        manager->GetAssetIntern(used, false, 0);
        manager->GarbageCollect();
    }
    EXPECT_TRUE(Loaded(idle));
    Frame(0.25);
    manager->GetAssetIntern(used, false, 0);
    manager->GarbageCollect();
    EXPECT_FALSE(Loaded(idle)) << "collected on the first pass after its expiry";
    EXPECT_TRUE(Loaded(used));
    EXPECT_EQ(manager->GetCollectHistory().front().handle, idle);
    // Two assets became active and one was collected, leaving one more than before.
    EXPECT_EQ(AssetManager::GetActiveCount(2), activeBefore + 1);
}

TEST_F(AssetManagerTest, EveryHoldKeepsTheAssetUntilItIsLetGo) {
    // Each row holds the asset in one way, checks that it survives a collection past its expiry,
    // then releases it and checks that it goes.
    struct Row {
        const char* what;
        const char* name;
        std::function<void(AssetManager&, AssetHandle, AssetRef&)> hold, release;
    };
    const AssetHandle other = Register("linked-to");
    const Row rows[] = {
        {"reference", "byref", [](AssetManager&, AssetHandle, AssetRef&) {},
         [](AssetManager&, AssetHandle, AssetRef& ref) { ref.Reset(); }},
        {"attention", "byattention",
         [](AssetManager& m, AssetHandle h, AssetRef& ref) {
             // The reference is dropped right after raising the attention, so the attention is the
             // only thing holding the asset.
             m.ModifyDiscardProperties(h, VLib::ASSET_ATTENTION_UP);
             ref.Reset();
         },
         [](AssetManager& m, AssetHandle h, AssetRef&) { m.ModifyDiscardProperties(h, VLib::ASSET_ATTENTION_DOWN); }},
        {"link", "bylink",
         [other](AssetManager& m, AssetHandle h, AssetRef& ref) {
             m.LinkAssets(h, other);
             ref.Reset();
         },
         [other](AssetManager& m, AssetHandle h, AssetRef&) { m.UnlinkAssets(h, other); }},
        {"userdiscard", "byuserdiscard",
         [](AssetManager& m, AssetHandle h, AssetRef& ref) {
             m.ModifyDiscardProperties(h, VLib::ASSET_USERDISCARD);
             ref.Reset();
         },
         [](AssetManager& m, AssetHandle, AssetRef&) { m.IgnoreUserDiscard = true; }},
        {"queued request", "byqueue",
         [](AssetManager& m, AssetHandle h, AssetRef& ref) {
             // Sets the queued flag directly, with no real entry in a queue behind it.
             m.GetEntry(h)->Flags.fetch_or(VLib::ASSET_QUEUED);
             ref.Reset();
         },
         [](AssetManager& m, AssetHandle h, AssetRef&) {
             m.GetEntry(h)->Flags.fetch_and(~static_cast<std::uint32_t>(VLib::ASSET_QUEUED));
         }},
    };
    for (const Row& row : rows) {
        const AssetHandle h = Register(row.name);
        AssetRef ref = LoadHere(h);
        ASSERT_TRUE(ref) << row.what;
        row.hold(*manager, h, ref);
        ExpireAndCollect();
        EXPECT_TRUE(Loaded(h)) << row.what << " keeps it";
        row.release(*manager, h, ref);
        ExpireAndCollect();
        EXPECT_FALSE(Loaded(h)) << row.what << " let go";
    }
    // The asset's own test keeps it for good.
    const AssetHandle kept = Register("keep");
    // The reference returned here is dropped at once, so only the asset's own IsCollectable keeps
    // it.
    LoadHere(kept);
    ExpireAndCollect();
    EXPECT_TRUE(Loaded(kept));
}

TEST_F(AssetManagerTest, LinksThatFormAnIdleCycleAreCollectedTogether) {
    const AssetHandle a = Register("cycle-a"), b = Register("cycle-b"), c = Register("cycle-c");
    AssetRef ra = LoadHere(a), rb = LoadHere(b), rc = LoadHere(c);
    // a and b link to each other, forming a cycle.
    manager->LinkAssets(a, b);
    manager->LinkAssets(b, a);
    manager->LinkAssets(c, a);  // c only points into the cycle
    ra.Reset();
    rc.Reset();
    // Only b's reference is still held at this pass.
    ExpireAndCollect();
    EXPECT_TRUE(Loaded(a) && Loaded(b)) << "b is referenced, so the cycle is not idle";
    rb.Reset();
    ExpireAndCollect();
    EXPECT_FALSE(Loaded(a));
    EXPECT_FALSE(Loaded(b));
    EXPECT_TRUE(Loaded(c)) << "a link out of a cycle still holds";
}

TEST_F(AssetManagerTest, ExpiryTimesFollowTheSwitchesAndTheClockStepIsBounded) {
    const AssetHandle longOne = Register("long"), shortOne = Register("short");
    LoadHere(longOne);
    LoadHere(shortOne);
    // Halving affects the 30 s asset (down to 15 s) but leaves the 6 s asset at 6 s.
    manager->HalveLongExpiry = true;
    manager->GetAssetIntern(longOne, false, 0);
    manager->GetAssetIntern(shortOne, false, 0);
    EXPECT_DOUBLE_EQ(manager->GetEntry(longOne)->ExpireTime.load(), clockStart + 15.0);
    EXPECT_DOUBLE_EQ(manager->GetEntry(shortOne)->ExpireTime.load(), clockStart + 6.0);
    // With ASSET_LONG_EXPIRY, the 6 s asset's expiry moves to 66 s after the clock start.
    manager->GetAssetIntern(shortOne, false, VLib::ASSET_LONG_EXPIRY);
    EXPECT_DOUBLE_EQ(manager->GetEntry(shortOne)->ExpireTime.load(), clockStart + 66.0);
    // Only 0.25 s of the 2 s frame reaches the asset clock.
    Frame(2.0);
    EXPECT_DOUBLE_EQ(manager->AssetClock.load(), clockStart + 0.25);
    Frame(-1.0);  // time going back moves nothing
    EXPECT_DOUBLE_EQ(manager->AssetClock.load(), clockStart + 0.25);
}

TEST_F(AssetManagerTest, TheClockKeepsAdvancingAfterDaysOfFrames) {
    manager->AssetClock = 1.0e7;  // about 116 days
    const double before = manager->AssetClock.load();
    Frame(1.0 / 60.0);
    // At about 1e7 seconds, a step of a sixtieth of a second must still move the double.
    EXPECT_GT(manager->AssetClock.load(), before);
}

TEST_F(AssetManagerTest, AFailedLoadIsRetriedFiveSecondsLater) {
    const AssetHandle h = Register("failload");
    const int loads = g_counters.loads;
    // A failed load sets ASSET_LOAD_FAILED and uses the expiry time as the retry time, 5 s after
    // the clock start.
    EXPECT_FALSE(LoadHere(h));
    AssetManager::AssetEntry* e = manager->GetEntry(h);
    EXPECT_TRUE(e->Flags.load() & VLib::ASSET_LOAD_FAILED);
    EXPECT_DOUBLE_EQ(e->ExpireTime.load(), clockStart + 5.0);
    EXPECT_FALSE(manager->GetAssetIntern(h, false, 0));
    manager->LoadStep();
    // The request queued before the retry time is dropped in LoadStep without a second load.
    EXPECT_EQ(g_counters.loads - loads, 1) << "dropped before the retry time";
    EXPECT_FALSE(manager->IsQueued(h));
    // 21 frames of 0.25 s add 5.25 s, which is past the 5 s retry time, so the next request loads
    // again.
    for (int i = 0; i < 21; ++i) Frame(0.25);
    EXPECT_FALSE(manager->GetAssetIntern(h, false, 0));
    manager->LoadStep();
    EXPECT_EQ(g_counters.loads - loads, 2);
}

TEST_F(AssetManagerTest, AFailedInitLeavesTheEntryEmptyForAnImmediateRetry) {
    const AssetHandle h = Register("failinit");
    EXPECT_FALSE(LoadHere(h));
    // A failed init is not marked as a failed load, so the next request initialises again at once.
    EXPECT_FALSE(manager->GetEntry(h)->Flags.load() & VLib::ASSET_LOAD_FAILED);
    EXPECT_EQ(manager->GetLoadHistory().size(), 1u);
    const int inits = g_counters.inits;
    LoadHere(h);
    EXPECT_EQ(g_counters.inits - inits, 1);
}

TEST_F(AssetManagerTest, CreateOnlyMakesTheAssetWithoutLoadOrInit) {
    const AssetHandle h = Register("created");
    const int loads = g_counters.loads, inits = g_counters.inits;
    AssetRef ref = manager->GetAssetIntern(h, false, VLib::ASSET_CREATE_ONLY);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->GetHandle(), h);
    EXPECT_EQ(g_counters.loads, loads);
    EXPECT_EQ(g_counters.inits, inits);
}

TEST_F(AssetManagerTest, AttentionAndUserDiscardFlags) {
    const AssetHandle h = Register("flags");
    AssetManager::AssetEntry* e = manager->GetEntry(h);
    // Lowering the attention from 0 leaves it at 0.
    manager->ModifyDiscardProperties(h, VLib::ASSET_ATTENTION_DOWN);
    EXPECT_EQ(e->Attention.load(), 0u);
    // Setting and clearing user discard in the same call leaves it clear.
    manager->ModifyDiscardProperties(h, VLib::ASSET_USERDISCARD | VLib::ASSET_CLEAR_USERDISCARD);
    EXPECT_FALSE(e->Flags.load() & VLib::ASSET_USERDISCARD);
    // The extra flag reaches Init's flags as ASSET_EXTRA.
    manager->SetExtraFlag(h, true);
    LoadHere(h);
    EXPECT_TRUE(static_cast<TestAsset*>(e->AssetPtr.load())->initFlags & VLib::ASSET_EXTRA);
    EXPECT_TRUE(manager->Query(h, true));
    EXPECT_FALSE(manager->Query(h, false));
    EXPECT_FALSE(manager->Query(VLib::kNoneAssetHandle, true));
}

TEST_F(AssetManagerTest, NamesAndPriorities) {
    // Slashes become backslashes. With false the name is also lowercased; with true its case is
    // kept.
    EXPECT_EQ(AssetManager::NameCorrection("Units/Ship_A.xml", false), "units\\ship_a.xml");
    EXPECT_EQ(AssetManager::NameCorrection("Units/Ship_A.xml", true), "Units\\Ship_A.xml");
    // Priority 5 becomes 3 for "bigplayership" and 1 for "ship", while priority 2 for "player"
    // stays 2.
    EXPECT_EQ(AssetManager::AdjustLoadPriority(5, "bigplayership"), 3);
    EXPECT_EQ(AssetManager::AdjustLoadPriority(5, "ship"), 1);
    EXPECT_EQ(AssetManager::AdjustLoadPriority(2, "player"), 2);
}

TEST_F(AssetManagerTest, HistoryTextListsTheNewest26) {
    std::vector<AssetHandle> handles;
    for (int i = 0; i < 40; ++i) {
        handles.push_back(Register(("h" + std::to_string(i)).c_str()));
        manager->GetAssetIntern(handles.back(), false, 0);
    }
    const String text = manager->GetHistoryText();
    std::string expected;
    // 40 requests were made, and the newest 26 are listed from h39 down to h14, since 39 − 14 + 1
    // = 26.
    for (int i = 39; i >= 14; --i) expected += "h" + std::to_string(i) + "\n";
    EXPECT_EQ(std::string(text.c_str()), expected);
    manager->ClearHistory();
    EXPECT_EQ(manager->GetHistoryText(), "");
}

TEST_F(AssetManagerTest, PauseTwiceChangesNothingAndResumeWithoutPauseIsHarmless) {
    // Resume comes before any pause here, and Pause and Resume are each called twice.
    manager->Resume();
    manager->Pause();
    manager->Pause();
    manager->Resume();
    manager->Resume();
    const AssetHandle h = Register("afterpause");
    LoadHere(h);
    ExpireAndCollect();  // the collection lock is free again
    EXPECT_FALSE(Loaded(h));
}

TEST_F(AssetManagerTest, DisableKeepsReferencedAssetsAndReloadBringsTheOthersBack) {
    const AssetHandle held = Register("held"), loose = Register("loose");
    AssetRef ref = LoadHere(held);
    LoadHere(loose);
    // Disabling type 2 unloads the unreferenced asset and marks it disabled, but keeps the one
    // that is still referenced.
    manager->DisableAll(2, false);
    EXPECT_TRUE(Loaded(held));
    EXPECT_FALSE(Loaded(loose));
    EXPECT_TRUE(manager->GetEntry(loose)->Flags.load() & VLib::ASSET_DISABLED);
    // The held asset cannot be disabled by handle either.
    EXPECT_FALSE(manager->DisableHandles(&held, 1));
    // Reloading queues every disabled asset, and the load clears the disabled flag.
    manager->ReloadAll(2, false);
    EXPECT_TRUE(manager->IsQueued(loose));
    manager->LoadStep();
    EXPECT_TRUE(Loaded(loose));
    EXPECT_FALSE(manager->GetEntry(loose)->Flags.load() & VLib::ASSET_DISABLED);
}

TEST_F(AssetManagerTest, DirtyAssetsAreUpdatedAsJobsFollowingLinksOnce) {
    JobThreadManagerScope jobs;
    const AssetHandle a = Register("upd-a"), b = Register("upd-b"), c = Register("upd-c");
    LoadHere(a);
    LoadHere(b);
    LoadHere(c);
    manager->LinkAssets(a, c);
    manager->LinkAssets(a, b);
    // b links back to a, so the walk meets a again and has to stop there.
    manager->LinkAssets(b, a);  // a cycle ends the walk, not the process
    {
        std::lock_guard<std::mutex> lock(g_counters.mutex);
        g_counters.updated.clear();
    }
    // Marking a dirty updates a and then what it links to, each asset once, on the job threads.
    manager->AddToDirtyList(a);
    manager->WaitForUpdateJobsToFinish();
    std::lock_guard<std::mutex> lock(g_counters.mutex);
    EXPECT_EQ(g_counters.updated, (std::vector<std::string>{"upd-a", "upd-b", "upd-c"}));
    EXPECT_EQ(manager->GetDirtyHistory().front().handle, a);
}

TEST_F(AssetManagerTest, ReportsCountAndDescribeTheEntries) {
    // Starting the threads resets the counts, so the first registered asset gets id 0.
    manager->StartThreads();  // counts start from 0
    const AssetHandle a = Register("report-a"), b = Register("report-b");
    LoadHere(a);
    manager->LinkAssets(a, b);
    const std::string text(manager->StatisticsText().c_str());
    // Two handles are registered but only one is active, because linking b did not load it.
    EXPECT_NE(text.find("TYPE=2 active=   1 handles=   2 peak=   1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(VLib::SPrintf("id=%5d + %-120s expiretime=", 0, "report-a").c_str()), std::string::npos);
    EXPECT_NE(
        text.find("refcount=0 #links=1 canBeGC()=1 userdiscard=0 recentlyUsed=yes \n  link handle=[2:1] report-b\n"),
        std::string::npos);
    // The "+" and "-" after the id separate active entries from INACTIVE ones.
    EXPECT_NE(text.find(VLib::SPrintf("id=%5d - %-120s INACTIVE\n", 1, "report-b").c_str()), std::string::npos);
    char buffer[512];
    const std::size_t n = manager->PrintTypeCounts(buffer, sizeof buffer);
    // The first 24 characters hold the lines for types 1 and 2; only type 2 has registered
    // handles.
    EXPECT_EQ(std::string(buffer, n).substr(0, 24), "1 #p=0 nh=0\n2 #p=1 nh=2\n");
}

TEST_F(AssetManagerTest, ReleaseAllNamesAnAssetStillHeldAndLeavesItToItsHolder) {
    const AssetHandle h = Register("still-held");
    AssetRef ref = LoadHere(h);
    const int deletes = g_counters.deletes;
    testutil::DebugCapture capture;
    Debug::DebugBase* debug = VLib::Singleton<Debug::DebugBase>::GetInstance();
    debug->SetChannelEnabled(Debug::CH_General, true);
    // The asset is still referenced, so ReleaseAll names it and drops it from the entry without
    // deleting it.
    manager->ReleaseAll();
    EXPECT_TRUE(capture.Contains("Something is holding 1 ref pointer(s) to still-held"));
    EXPECT_FALSE(Loaded(h));
    EXPECT_EQ(g_counters.deletes, deletes) << "not freed under its holder";
    // The raw pointer is taken before Reset. The test then deletes the asset itself, because the
    // manager no longer does.
    VLib::Asset* asset = ref.Get();
    ref.Reset();
    delete asset;
}

TEST_F(AssetManagerTest, AnAssetUpdatesItselfAndWhatItLinksTo) {
    const AssetHandle a = Register("self-a"), b = Register("self-b");
    AssetRef ra = LoadHere(a);
    LoadHere(b);
    manager->LinkAssets(a, b);
    {
        std::lock_guard<std::mutex> lock(g_counters.mutex);
        g_counters.updated.clear();
    }
    // Runs on this thread with no job threads: the asset first, then the asset it links to.
    ra->RecursiveUpdate();
    std::lock_guard<std::mutex> lock(g_counters.mutex);
    EXPECT_EQ(g_counters.updated, (std::vector<std::string>{"self-a", "self-b"}));
}

TEST_F(AssetManagerTest, ThreadsLoadUrgentRequestsAndCollectOnTheClock) {
    manager->StartThreads();
    const AssetHandle h = Register("threaded");
    // Waiting for the request makes this thread block until the load thread has loaded the asset.
    AssetRef ref = manager->GetAssetIntern(h, true, 0);  // waits for the load thread
    ASSERT_TRUE(ref);
    ref.Reset();
    manager->FastForward();
    // Frames until the collection thread has run a pass after the expiry.
    ASSERT_TRUE(testutil::WaitUntil([&] {
        Frame(0.25);
        return !Loaded(h);
    }));
}

// Requests, releases, links and collection from 8 threads while both manager threads run.
TEST_F(AssetManagerTest, StressFromEightThreads) {
    JobThreadManagerScope jobs;
    manager->StartThreads();
    std::vector<AssetHandle> handles;
    for (int i = 0; i < 64; ++i) handles.push_back(Register(("stress" + std::to_string(i)).c_str()));
    std::atomic<bool> stop{false};
    // The clock thread keeps frames and fast-forwards running, so expiries pass during the run.
    std::thread clock([&] {
        while (!stop.load()) {
            Frame(0.25);
            manager->FastForward();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 400; ++i) {
                // Spreads the workers over the 64 handles: worker 1 at i = 2 takes (14 + 13) % 64
                // = 27.
                const AssetHandle h = handles[(i * 7 + w * 13) % handles.size()];
                // Every third request loads on the worker's own thread and waits; the others only
                // queue.
                const std::uint32_t flags = (i % 3 == 0) ? std::uint32_t{VLib::ASSET_LOAD_HERE} : 0u;
                AssetRef ref = manager->GetAssetIntern(h, i % 3 == 0, flags);
                if (ref) {
                    EXPECT_EQ(ref->GetHandle(), h);
                    if (i % 5 == 0) manager->LinkAssets(h, handles[(i + 1) % handles.size()]);
                    if (i % 7 == 0) manager->UnlinkAssets(h, handles[(i + 1) % handles.size()]);
                    if (i % 11 == 0) manager->AddToDirtyList(h);
                }
                if (i % 50 == 0) manager->GarbageCollect();
                // Iteration 0 is a multiple of 97 too, so each worker disables type 2 at its start
                // and again at 97, 194, 291 and 388.
                if (i % 97 == 0) manager->DisableAll(2, true);
            }
        });
    for (auto& t : workers) t.join();
    stop = true;
    clock.join();
    // Update jobs and the load thread are stopped before counting, so no entry changes during the
    // check.
    manager->WaitForUpdateJobsToFinish();
    manager->StopLoadThread();
    std::uint32_t loaded = 0;
    for (AssetHandle h : handles) loaded += Loaded(h);
    // The manager's active count must match the entries that actually hold an asset.
    EXPECT_EQ(AssetManager::GetActiveCount(2), loaded);
}

}  // namespace
