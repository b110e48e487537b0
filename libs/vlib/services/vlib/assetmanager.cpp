/*
 * Keeps a fixed-size table of entries per asset type and creates, loads and discards assets on
 * demand. RegisterAsset fills an entry with a name, factory and priority. GetAssetIntern then
 * either hands out the loaded asset, queues a load into one of four priority queues served by the
 * load thread, or loads on the caller's thread. Each loaded asset gets an expiry time on
 * AssetClock, which AdvanceTime drives from CurTime and which wakes the collection thread every
 * kCollectPeriod. Each entry's own mutex guards its asset pointer. The queue, history, collection
 * and load-step mutexes guard the rest, and Pause holds the last two.
 */
#include "vlib/assetmanager.h"

#include <algorithm>
#include <cstring>

#include "vlib/debug.h"
#include "vlib/fileio.h"
#include "vlib/pathutils.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/profilemanager.h"
#include "vlib/singleton.h"
#include "vlib/startupobjects.h"
#include "vlib/sys/check.h"

namespace VLib {

// Each thread has its own copy, so AdvanceTime and StatisticsText read the value of the thread
// that calls them.
thread_local double CurTime = 0.0;

namespace {

// RecursiveUpdateJob is static and finds the manager only through this pointer; the destructor
// clears it only while it still names that manager.
std::atomic<AssetManager*> g_instance{nullptr};
// Process-wide state of the asset clock's driver and the report numbering.
double g_collectCountdown = 0.1;
double g_lastCurTime = 0.0;
std::atomic<std::uint32_t> g_statisticsFileNumber{0};

// Expiry given to an entry that is asked for while it has no asset. With HalveLongExpiry it
// becomes 8.5 seconds.
constexpr double kUnloadedExpiry = 17.0;
constexpr double kLongExpiryBonus = 60.0;
constexpr double kRetryDelay = 5.0;
constexpr double kMaxClockStep = 0.25;
constexpr double kCollectPeriod = 0.1;
// The queues are kept one below their capacity; AddToAssetLoad waits rather than fill the last
// slot.
constexpr std::size_t kQueueLimit = AssetManager::kQueueCapacity - 1;
/// Assets examined at most for one cycle of links.
constexpr std::size_t kMaxCycleMembers = 256;
// GetHistoryText prints at most this many names.
constexpr std::size_t kHistoryTextLines = 26;

// The job payload is a byte array holding the handle's bytes, so they are copied back into a real
// AssetHandle instead of being cast.
void UpdateJob(void* data, void* /*scratch*/) {
    AssetHandle handle;
    std::memcpy(&handle, data, sizeof handle);
    AssetManager::RecursiveUpdateJob(handle);
}

// This is a lock-free maximum. A failed compare_exchange_weak reloads seen, and the loop stops
// once the stored peak is at least active. For example, with peak 5 and concurrent raises to 7 and
// 6, the peak ends at 7.
void RaisePeak(std::uint8_t type, std::uint32_t active) {
    std::atomic<std::uint32_t>& peak = Detail::AssetPeakCounts()[type];
    std::uint32_t seen = peak.load();
    while (active > seen && !peak.compare_exchange_weak(seen, active)) {}
}

// Loaded data are SMem blocks (what the file service hands out); the manager owns them after Load.
void FreeLoadedData(void* data) { SMem::Free(data); }

}  // namespace

// ---- Asset's hook into the manager ----------------------------------------------------------

void Asset::RecursiveUpdate() { AssetManager::RecursiveUpdateJob(GetHandle()); }

// ---- Threads ----------------------------------------------------------------------------------

int AssetLoadThread::Run() {
    VLIB_CHECK_NAMED(false, "VLib::AssetLoadThread::Run", "unreachable section", "");
    Thread::SetCurrentThreadName("Asset Enabling Process");
    // Each Release of this semaphore, one per queued request or one from StopLoadThread, lets the
    // thread run one LoadStep.
    Semaphore& wake = Detail::AssetLoadSemaphore();
    wake.Wait();
    // The stop flag is tested only after a wake-up, so the release from StopLoadThread ends the
    // loop. A wake-up still owed to a queued request runs one more step first.
    while (!StopRequested.load()) {
        Manager->LoadStep();
        wake.Wait();
    }
    return 0;
}

int AssetGCThread::Run() {
    VLIB_CHECK_NAMED(false, "VLib::AssetGCThread::Run", "unreachable section", "");
    Thread::SetCurrentThreadName("Asset Cleanup Process");
    // AdvanceTime releases this every kCollectPeriod of asset clock and Shutdown releases it once
    // to stop; the flag is tested before collecting so a stop never starts a collection.
    Semaphore& wake = Detail::AssetCollectSemaphore();
    for (;;) {
        wake.Wait();
        if (StopRequested.load()) break;
        CProfileSample sample("AssetGCThread");
        Manager->GarbageCollect();
    }
    return 0;
}

// ---- Construction -----------------------------------------------------------------------------

AssetManager::AssetManager() {
    // Each type's vector is sized once to its capacity and never resized, so entry references
    // returned by GetEntry stay valid while more assets are registered.
    for (int t = 0; t < ASSET_ENUMSIZE; ++t)
        Entries[t] = std::vector<AssetEntry>(static_cast<std::size_t>(AssetTypeMax[t]));
    for (auto& entries : Entries)
        for (AssetEntry& e : entries) e.Priority = 1;
}

AssetManager::~AssetManager() {
    // Releases the load-step and collection mutexes if the manager is paused; a thread blocked on
    // one of them could not finish and be joined below.
    Resume();
    // The host should have stopped the load thread; a running one would outlive its manager.
    if (LoadThread.IsRunning()) StopLoadThread();
    // Stops the collection thread first, so no collection runs while ReleaseAll deletes the
    // remaining assets.
    Shutdown();
    if (g_instance.load() == this) g_instance.store(nullptr);
}

AssetManager* AssetManager::GetInstance() { return g_instance.load(); }
void AssetManager::SetInstance(AssetManager* manager) { g_instance.store(manager); }

AssetHandle AssetManager::RegisterAsset(std::uint8_t type, const String& name, Factory factory, std::int32_t priority) {
    // Rejects a type out of range, a type with no capacity or a missing factory. Registration is
    // serialised by RegisterMutex.
    if (type >= ASSET_ENUMSIZE || AssetTypeMax[type] == 0 || !factory) return kNoneAssetHandle;
    ScopedLock lock(RegisterMutex);
    const std::uint32_t index = HandleCount[type].load();
    if (index >= AssetTypeMax[type]) return kNoneAssetHandle;
    AssetEntry& e = Entries[type][index];
    e.Name = name;
    e.Create = factory;
    // Priority 5 becomes 3 and -1 becomes 0, matching the four load queues.
    e.Priority = std::clamp(priority, 0, 3);
    // The mutex also marks the entry as registered; GetEntry refuses entries without one.
    e.EntryMutex = new Mutex();
    // The count is published only after the entry is filled, so code bounded by GetHandleCount
    // never sees a half-built entry.
    HandleCount[type].store(index + 1);
    return AssetHandle(index, type);
}

void AssetManager::StartThreads() {
    // Active and peak counts are reset, but the handle counts and registered entries stay.
    for (int t = 0; t < ASSET_ENUMSIZE; ++t) {
        Detail::AssetActiveCounts()[t].store(0);
        Detail::AssetPeakCounts()[t].store(0);
    }
    HistorySelector = 0;
    LoadProcess.StopRequested = false;
    CollectProcess.StopRequested = false;
    LoadThread.Start(&LoadProcess, false);
    CollectThread.Start(&CollectProcess, false);
}

void AssetManager::StopLoadThread() {
    // The flag is set before the release, so the woken thread sees it and leaves its loop.
    LoadProcess.StopRequested = true;
    // Without a running thread a wake-up would only be left behind for the next manager.
    if (!LoadThread.IsRunning()) return;
    Detail::AssetLoadSemaphore().Release(1);
    LoadThread.Join(0);
}

void AssetManager::Shutdown() {
    CollectProcess.StopRequested = true;
    if (CollectThread.IsRunning()) {
        Detail::AssetCollectSemaphore().Release(1);
        CollectThread.Join(0);
    }
    ReleaseAll();
}

void AssetManager::ReleaseAll() {
    for (int t = 0; t < ASSET_ENUMSIZE; ++t) {
        const std::uint32_t count = GetHandleCount(static_cast<std::uint8_t>(t));
        for (std::uint32_t i = 0; i < count; ++i) {
            AssetEntry& e = Entries[t][i];
            // The unlocked test only skips empty entries; the pointer is taken again with exchange
            // under the entry lock, so each asset is removed once.
            if (!e.AssetPtr.load() || !e.EntryMutex) continue;
            ScopedLock lock(*e.EntryMutex);
            Asset* asset = e.AssetPtr.exchange(nullptr);
            if (!asset) continue;
            const std::uint32_t refs = asset->GetRefCount();
            if (refs != 0) {
                if (Singleton<Debug::DebugBase>::Exists() &&
                    Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_General))
                    Debug::Print(Debug::CH_General, "Something is holding %u ref pointer(s) to %s", refs,
                                 asset->GetName().c_str());
                // Its holders still use it: it leaves the manager but is not deleted under them.
                continue;
            }
            // Unload runs before delete, as in every other path that destroys an asset.
            asset->Unload();
            delete asset;
        }
    }
}

// ---- Requests ---------------------------------------------------------------------------------

bool AssetManager::IsValid(AssetHandle handle) {
    // Type 0 and types at or above ASSET_ENUMSIZE fail, and so does an index beyond the type's
    // capacity. Whether the slot was registered is left to GetEntry.
    return handle.Type >= 1 && handle.Type < ASSET_ENUMSIZE && handle.Index < AssetTypeMax[handle.Type];
}

AssetManager::AssetEntry* AssetManager::GetEntry(AssetHandle handle) {
    if (!IsValid(handle)) return nullptr;
    AssetEntry& e = Entries[handle.Type][handle.Index];
    // Entries that were never registered have no lock and no factory: nothing can be done with them.
    return e.EntryMutex ? &e : nullptr;
}

std::uint32_t AssetManager::GetHandleCount(std::uint8_t type) const {
    return type < ASSET_ENUMSIZE ? HandleCount[type].load() : 0;
}
std::uint32_t AssetManager::GetActiveCount(std::uint8_t type) {
    return type < ASSET_ENUMSIZE ? Detail::AssetActiveCounts()[type].load() : 0;
}
std::uint32_t AssetManager::GetPeakCount(std::uint8_t type) {
    return type < ASSET_ENUMSIZE ? Detail::AssetPeakCounts()[type].load() : 0;
}

std::size_t AssetManager::GetQueueLength(int priority) {
    if (priority < 0 || priority > 3) return 0;
    ScopedLock lock(QueueMutex);
    return LoadQueues[priority].size();
}

double AssetManager::ExpiryOf(const Asset* asset, std::uint32_t requestFlags) const {
    // Worked examples: an asset whose expire time is 30 gives 30, or 15 with HalveLongExpiry, and
    // 75 with ASSET_LONG_EXPIRY as well. A value of exactly 6 is not halved.
    double x = asset ? static_cast<double>(asset->GetExpireTime()) : kUnloadedExpiry;
    if (HalveLongExpiry && x > 6.0) x *= 0.5;
    return x + ((requestFlags & ASSET_LONG_EXPIRY) ? kLongExpiryBonus : 0.0);
}

AssetRef AssetManager::RefFromEntry(AssetEntry& entry) {
    // The reference is taken under the entry lock so that a collection cannot delete the asset
    // between the load and the count rising.
    ScopedLock lock(*entry.EntryMutex);
    return AssetRef(entry.AssetPtr.load());
}

AssetRef AssetManager::GetAssetIntern(AssetHandle handle, bool mustLoad, std::uint32_t flags) {
    if (!IsValid(handle)) {
        Debug::Error("AssetManager::GetAssetIntern() invalid handle(%d:%d)", handle.Type,
                     static_cast<int>(handle.Index));
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::GetAssetIntern", "unreachable section",
                         SPrintf("AssetManager::GetAssetIntern() invalid handle(%d:%d) [dalm]", handle.Type,
                                 static_cast<int>(handle.Index))
                             .c_str());
        return {};
    }
    AssetEntry* e = GetEntry(handle);
    if (!e) return {};
    {
        // The reference is taken under the entry's lock, so no collection can free the asset between
        // finding it and handing it out.
        ScopedLock lock(*e->EntryMutex);
        Asset* asset = e->AssetPtr.load();
        // Every request pushes the expiry out, even for an asset not yet loaded. A failed entry
        // keeps its retry time, so repeated requests do not delay the next attempt.
        if (!(e->Flags.load() & ASSET_LOAD_FAILED)) e->ExpireTime = AssetClock.load() + ExpiryOf(asset, flags);
        if (asset) return AssetRef(asset);
    }
    // Creation without a file happens on the caller's thread, marked with the urgent priority 3.
    // PerformNextLoad skips Load and Init for it.
    if (flags & ASSET_CREATE_ONLY) {
        PerformNextLoad({handle, flags, 3});
        AssetRef ref = RefFromEntry(*e);
        VLIB_CHECK_NAMED(ref, "VLib::AssetManager::GetAssetIntern", "pEntry->AssetPtr",
                         "AssetManager::GetAssetIntern() unexpected null");
        return ref;
    }
    // Asynchronous path: the caller gets an empty reference now and finds the asset on a later
    // request. The queued flag keeps duplicate requests out of the queues.
    if (!LoadSynchronously && !mustLoad) {
        AddToAssetLoad(handle, flags | ASSET_QUEUED);
        return {};
    }
    // Loads on the calling thread without touching the queues. The result is empty if the load or
    // Init failed.
    if (flags & ASSET_LOAD_HERE) {
        PerformNextLoad({handle, flags, 3});
        return RefFromEntry(*e);
    }
    // Waiters take this mutex one at a time, so each done signal from an urgent LoadStep reaches
    // the only thread that waits.
    ScopedLock wait(Detail::AssetLoadWaitMutex());
    // LoadSteps rises on every PerformNextLoad exit for this entry, so the wait ends after any
    // attempt completes, whether it succeeded or not.
    const std::uint32_t before = e->LoadSteps.load();
    AddToAssetLoad(handle, flags | ASSET_URGENT);
    // A signal left by an urgent request that nobody waited for must not end this wait early.
    while (e->LoadSteps.load() == before) Detail::AssetLoadDoneSemaphore().Wait();
    // Empty when the attempt failed or was skipped during a failed entry's retry delay.
    return RefFromEntry(*e);
}

bool AssetManager::AddToAssetLoad(const AssetHandle& handle, std::uint32_t flags) {
    AssetEntry* e = GetEntry(handle);
    if (!e) return false;
    // Non-urgent requests are dropped while one is already queued. Urgent ones always enter queue
    // 3, so a waiter's request is never lost to that check.
    if (!(flags & ASSET_URGENT) && (e->Flags.load() & ASSET_QUEUED)) return false;
    const int queue = (flags & ASSET_URGENT) ? 3 : std::clamp(e->Priority, 0, 3);
    AssetToProcess request{handle, flags, e->Priority};
    for (;;) {
        {
            // Tested again under the lock: callers racing past the unlocked test cannot overfill it.
            ScopedLock lock(QueueMutex);
            if (LoadQueues[queue].size() < kQueueLimit) {
                // Only the queued bit is stored on the entry here. The request's other flags are
                // merged when PerformNextLoad serves it.
                e->Flags.fetch_or(flags & ASSET_QUEUED);
                LoadQueues[queue].push_back(request);
                break;
            }
        }
        // A full queue is reported and the caller sleeps and retries until the load thread makes
        // room.
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::AddToAssetLoad", "false",
                         "AssetManager::AddToAssetLoad() queue full - will cause framerate jitter [dalm]");
        Sleep(1);
    }
    PushHistory(RequestHistory, request);
    // One release per queued request pairs each request with one LoadStep of the load thread.
    Detail::AssetLoadSemaphore().Release(1);
    return true;
}

void AssetManager::LoadStep() {
    // The step mutex is held for the whole step, so Pause waits for a load in progress and keeps
    // new ones from starting.
    ScopedLock step(LoadStepMutex);
    CProfileSample sample("AssetLoadThread::Run");
    AssetToProcess request;
    {
        ScopedLock lock(QueueMutex);
        // Queue 3 is drained first and each queue is first in, first out. For example, a
        // priority-1 request queued before an urgent one is served after it.
        for (int q = 3; q >= 0; --q) {
            if (LoadQueues[q].empty()) continue;
            request = LoadQueues[q].front();
            LoadQueues[q].pop_front();
            break;
        }
    }
    // All queues were empty: the request keeps its default none handle.
    if (request.handle.IsNone()) return;
    PerformNextLoad(request);
    // Signalled only after PerformNextLoad returned, so the step counter has already moved when
    // the waiter in GetAssetIntern checks it.
    if (request.Flags & ASSET_URGENT) Detail::AssetLoadDoneSemaphore().Release(1);
}

void AssetManager::PerformNextLoad(const AssetToProcess& request) {
    const AssetHandle handle = request.handle;
    if (handle.Type >= ASSET_ENUMSIZE) {
        VLIB_CHECK_NAMED(
            false, "VLib::AssetManager::PerformNextLoad", "atp.handle.Type < ASSET_ENUMSIZE",
            SPrintf("AssetManager::PerformNextLoad(%d:%d) invalid type", handle.Type, static_cast<int>(handle.Index))
                .c_str());
        return;
    }
    if (handle.Index >= AssetTypeMax[handle.Type]) {
        VLIB_CHECK_NAMED(
            false, "VLib::AssetManager::PerformNextLoad", "atp.handle.Index < AssetTypeMax[atp.handle.Type]",
            SPrintf("AssetManager::PerformNextLoad(%d:%d) invalid index", handle.Type, static_cast<int>(handle.Index))
                .c_str());
        return;
    }
    AssetEntry* e = GetEntry(handle);
    if (!e) return;
    // The whole load runs under the entry lock, so concurrent requests for one asset are served
    // one after another and the second finds the asset already loaded.
    ScopedLock lock(*e->EntryMutex);
    // Its destructor counts the step on every return below, including the early ones, so
    // GetAssetIntern's wait always ends.
    struct StepCounter {
        AssetEntry* e;
        ~StepCounter() { e->LoadSteps.fetch_add(1); }
    } counter{e};

    if (e->AssetPtr.load()) {
        // Loaded meanwhile on another path: the request is served, and a queued mark left behind
        // would keep the asset from ever being collected.
        e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_QUEUED));
        return;
    }
    // A failed entry is skipped until its retry time passes. For example, a failure at clock 40
    // sets 45, so a request at 43 is dropped and one at 46 tries again.
    if ((e->Flags.load() & ASSET_LOAD_FAILED) && e->ExpireTime.load() > AssetClock.load()) {
        e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_QUEUED));
        return;
    }
    // The factory receives the entry's name; a null factory or a null result leaves the entry
    // empty.
    Asset* asset = e->Create ? e->Create(&e->Name) : nullptr;
    if (!asset) {
        e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_QUEUED));
        return;
    }
    // Entry flags accumulate the request's flags, except urgency and long expiry, which concern
    // only this request; ASSET_PERSONAL set here is read by the Load call below.
    e->Flags.fetch_or(request.Flags & ~static_cast<std::uint32_t>(ASSET_URGENT | ASSET_LONG_EXPIRY));
    void* data = nullptr;
    std::size_t size = 0;
    const bool createOnly = (request.Flags & ASSET_CREATE_ONLY) != 0;
    // A missing file discards the new asset and starts the kRetryDelay back-off; the loaded bytes
    // are freed whatever happened.
    if (!createOnly && !asset->Load(e->Name, (e->Flags.load() & ASSET_PERSONAL) != 0, data, size)) {
        delete asset;
        FreeLoadedData(data);
        e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_QUEUED));
        e->Flags.fetch_or(ASSET_LOAD_FAILED);
        e->ExpireTime = AssetClock.load() + kRetryDelay;
        return;
    }
    e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_LOAD_FAILED));
    asset->SetHandle(handle);
    // Init must copy whatever it keeps from data, because the block is freed right after it
    // returns.
    const bool ok = createOnly ? true : asset->Init(data, size, e->Flags.load());
    if (ok) {
        e->AssetPtr = asset;
        // For example, at clock 100 an asset with expire time 30 and a long-expiry request expires
        // at 190. HalveLongExpiry is not applied here.
        e->ExpireTime = AssetClock.load() + static_cast<double>(asset->GetExpireTime()) +
            ((request.Flags & ASSET_LONG_EXPIRY) ? kLongExpiryBonus : 0.0);
        const std::uint32_t active = Detail::AssetActiveCounts()[handle.Type].fetch_add(1) + 1;
        RaisePeak(handle.Type, active);
    } else {
        // After a failed Init the entry stays empty without ASSET_LOAD_FAILED, so the next request
        // tries again at once.
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::PerformNextLoad", "unreachable section",
                         SPrintf("AssetManager::PerformNextLoad(handle=%d:%d name='%s') asset->Init "
                                 "failed! [dalm]",
                                 handle.Type, static_cast<int>(handle.Index), e->Name.c_str())
                             .c_str());
        delete asset;
    }
    FreeLoadedData(data);
    // The queued bit is cleared last, so HoldOf and AddToAssetLoad treat the entry as pending for
    // the whole load.
    e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_QUEUED));
    PushHistory(LoadHistory, request);
}

// ---- Clock and collection --------------------------------------------------------------------

void AssetManager::AdvanceTime() {
    // The clock only moves forward and by at most kMaxClockStep per call. If CurTime jumps from 10
    // to 12, the clock gains 0.25. A CurTime that stands still or goes back only resets the
    // baseline.
    const double now = CurTime;
    if (now > g_lastCurTime) {
        const double delta = std::min(now - g_lastCurTime, kMaxClockStep);
        AssetClock = AssetClock.load() + delta;
        g_collectCountdown -= delta;
        // Wakes the collection thread once for each kCollectPeriod of asset clock, that is every
        // 0.1 clock seconds.
        if (g_collectCountdown < 0.0) {
            Detail::AssetCollectSemaphore().Release(1);
            g_collectCountdown = kCollectPeriod;
        }
    }
    g_lastCurTime = now;
}

void AssetManager::FastForward() {
    // Taken under the collection mutex so the clock never jumps in the middle of a collection.
    // Every asset whose expiry lies less than 60 seconds ahead becomes due.
    ScopedLock lock(CollectMutex);
    AssetClock = AssetClock.load() + 60.0;
}

AssetManager::Hold AssetManager::HoldOf(const AssetEntry& entry, const Asset* asset) const {
    // Checked in order: a user-discard mark (unless ignored), any attention, a pending load, live
    // references, or the asset's own refusal keep it. An asset with outgoing links can go only as
    // part of an idle cycle.
    if (!IgnoreUserDiscard && (entry.Flags.load() & ASSET_USERDISCARD)) return Hold::Kept;
    if (entry.Attention.load() != 0) return Hold::Kept;
    if (entry.Flags.load() & ASSET_QUEUED) return Hold::Kept;
    if (asset->GetRefCount() != 0) return Hold::Kept;
    const bool linked = asset->GetLinks().size() != 0;
    if (!asset->IsCollectable() || !asset->canBeGC()) return Hold::Kept;
    return linked ? Hold::LinksOnly : Hold::None;
}

// The caller holds the entry lock; the pointer is cleared before Unload so the entry reads as
// empty from this point on.
void AssetManager::Discard(std::uint8_t type, std::uint32_t index, AssetEntry& entry, Asset* asset) {
    entry.AssetPtr = nullptr;
    asset->Unload();
    delete asset;
    Detail::AssetActiveCounts()[type].fetch_sub(1);
    PushHistory(CollectHistory, {AssetHandle(index, type), 0, 0});
}

// Follows links depth first from the asset and discards the whole group only when the walk returns
// to the asset and every other asset met is loaded, expired and not kept. For example, with A→B→A
// and both idle, both go. With A→B and B linking nowhere, nothing goes.
bool AssetManager::CollectIdleCycle(std::uint8_t type, std::uint32_t index, AssetEntry& entry, Asset* asset) {
    const AssetHandle self(index, type);
    std::vector<AssetHandle> members;  // other assets of the structure, each locked below
    std::vector<AssetHandle> pending(asset->GetLinks().begin(), asset->GetLinks().end());
    std::vector<Mutex*> locked;
    bool onCycle = false;
    bool idle = true;
    const double clock = AssetClock.load();
    while (idle && !pending.empty()) {
        const AssetHandle h = pending.back();
        pending.pop_back();
        // The asset's own entry is already locked by GarbageCollect, so it is only noted, never
        // locked again.
        if (h == self) {
            onCycle = true;
            continue;
        }
        if (std::find(members.begin(), members.end(), h) != members.end()) continue;
        AssetEntry* m = GetEntry(h);
        // Other lock holders may take entry locks in another order: never wait for one here.
        if (!m || members.size() >= kMaxCycleMembers || !m->EntryMutex->TryLock()) {
            idle = false;
            break;
        }
        locked.push_back(m->EntryMutex);
        members.push_back(h);
        Asset* a = m->AssetPtr.load();
        // Members that are kept only by their links pass, and their links are walked in turn. Any
        // other hold, an empty entry or an unexpired one stops the walk.
        if (!a || !(clock > m->ExpireTime.load()) || HoldOf(*m, a) == Hold::Kept) {
            idle = false;
            break;
        }
        for (const AssetHandle& next : a->GetLinks()) pending.push_back(next);
    }
    const bool collect = idle && onCycle;
    if (collect) {
        Discard(type, index, entry, asset);
        for (const AssetHandle& h : members) {
            AssetEntry& m = Entries[h.Type][h.Index];
            // Every member's lock is still held, and each was checked loaded, so the pointer read
            // here is not null.
            Discard(h.Type, h.Index, m, m.AssetPtr.load());
        }
    }
    // Locks are released in the reverse order they were taken.
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) (*it)->Unlock();
    return collect;
}

void AssetManager::GarbageCollect() {
    // With collection disabled the thread still wakes but does nothing.
    if (!GCEnabled) return;
    CProfileSample sample("AssetManager::GarbageCollect()");
    ScopedLock collect(CollectMutex);
    for (int t = 0; t < ASSET_ENUMSIZE; ++t) {
        // The count is read once per type; entries registered later are seen by the next pass.
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(AssetTypeMax[t], HandleCount[t].load()));
        for (std::uint32_t i = 0; i < count; ++i) {
            AssetEntry& e = Entries[t][i];
            Asset* seen = e.AssetPtr.load();
            // This unlocked test skips empty or unexpired entries cheaply; the lock below confirms
            // the pointer and the expiry.
            if (!seen || !(AssetClock.load() > e.ExpireTime.load()) || !e.EntryMutex) continue;
            ScopedLock lock(*e.EntryMutex);
            Asset* asset = e.AssetPtr.load();
            VLIB_CHECK_NAMED(asset == seen, "VLib::AssetManager::GarbageCollect", "pAsset == (Asset*)pEntry.AssetPtr",
                             "AssetManager::GarbageCollect() threading issue [dalm]");
            if (!asset) continue;
            // Asked for again since the unlocked test: it is no longer expired.
            if (!(AssetClock.load() > e.ExpireTime.load())) continue;
            // The expiry is renewed before deciding, so an asset that is kept is not looked at
            // again for a full expire time. At clock 200 with an expire time of 30, it is next due
            // at 230.
            e.ExpireTime = AssetClock.load() + static_cast<double>(asset->GetExpireTime());
            switch (HoldOf(e, asset)) {
                case Hold::None:
                    Discard(static_cast<std::uint8_t>(t), i, e, asset);
                    break;
                case Hold::LinksOnly:
                    CollectIdleCycle(static_cast<std::uint8_t>(t), i, e, asset);
                    break;
                case Hold::Kept:
                    break;
            }
        }
    }
}

// ---- Updates ----------------------------------------------------------------------------------

void AssetManager::AddToDirtyList(AssetHandle handle) {
    if (handle.IsNone()) {
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::AddToDirtyList", "unreachable section", "Invalid handle");
        return;
    }
    // Entries without a loaded asset are ignored, since there is nothing to update.
    AssetEntry* e = GetEntry(handle);
    if (!e || !e->AssetPtr.load()) return;
    ScopedLock lock(UpdateJobMutex);
    JobThreadManager* jobs =
        Singleton<JobThreadManager>::Exists() ? Singleton<JobThreadManager>::GetInstance() : nullptr;
    if (jobs) {
        // The handle travels as raw bytes in the job payload and is read back by UpdateJob.
        unsigned char payload[kJobPayloadSize] = {};
        std::memcpy(payload, &handle, sizeof handle);
        const std::uint32_t id = jobs->QueueJob(&UpdateJob, payload, 1);
        // At most kMaxUpdateJobs ids are tracked for WaitForUpdateJobsToFinish; jobs beyond that
        // still run but are not waited for.
        if (id != kInvalidJobId && UpdateJobs.size() < kMaxUpdateJobs) UpdateJobs.push_back(id);
    } else {
        // Without job threads the update runs here and now.
        RecursiveUpdateJob(handle);
    }
    PushHistory(DirtyHistory, {handle, 0, 0});
}

void AssetManager::RecursiveUpdateJob(AssetHandle handle) {
    // Runs on job threads as well, so the manager is reached through the global instance.
    AssetManager* manager = GetInstance();
    if (!manager) return;
    // Each asset is updated once per job, so links that form a cycle end the walk; each entry is
    // locked only while its asset updates, so two walks that meet never wait for each other.
    std::vector<AssetHandle> visited;
    std::vector<AssetHandle> stack{handle};
    while (!stack.empty()) {
        const AssetHandle h = stack.back();
        stack.pop_back();
        if (std::find(visited.begin(), visited.end(), h) != visited.end()) continue;
        visited.push_back(h);
        // Types out of range or without capacity are reported and skipped, not followed.
        if (h.Type >= ASSET_ENUMSIZE || AssetTypeMax[h.Type] == 0) {
            VLIB_CHECK_NAMED(false, "VLib::AssetManager::RecursiveUpdateJob", "unreachable section",
                             SPrintf("AssetManager::RecursiveUpdateJob() called for obsolete type %hhu! "
                                     "@Pell/Dalm",
                                     h.Type)
                                 .c_str());
            continue;
        }
        AssetEntry* e = manager->GetEntry(h);
        if (!e) continue;
        std::vector<AssetHandle> links;
        {
            ScopedLock lock(*e->EntryMutex);
            Asset* asset = e->AssetPtr.load();
            // A link to an empty entry ends that branch; the lock is released as the scope closes.
            if (!asset) continue;
            asset->Update();
            links.assign(asset->GetLinks().begin(), asset->GetLinks().end());
        }
        // Depth first in the set's ascending order: the smallest handle is taken next.
        for (auto it = links.rbegin(); it != links.rend(); ++it) stack.push_back(*it);
    }
}

void AssetManager::WaitForUpdateJobsToFinish() {
    CProfileSample sample("AssetManager::WaitForUpdateJobs");
    std::vector<std::uint32_t> ids;
    {
        // Waited for without the lock: an update may mark further assets dirty meanwhile.
        ScopedLock lock(UpdateJobMutex);
        // Ids are moved out under the lock; jobs queued during the wait are left for the next
        // call.
        ids.assign(UpdateJobs.begin(), UpdateJobs.end());
        UpdateJobs.clear();
    }
    JobThreadManager* jobs =
        Singleton<JobThreadManager>::Exists() ? Singleton<JobThreadManager>::GetInstance() : nullptr;
    for (std::uint32_t id : ids) {
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::WaitForUpdateJobsToFinish", "unreachable section",
                         "AssetManager::WaitForUpdateJobsToFinish() This shouldn't happen since "
                         "Asset::SetDirty() is direct?! @Pell/Dalm");
        if (jobs) jobs->WaitForJob(id);
    }
}

// ---- Disable and reload -----------------------------------------------------------------------

void AssetManager::Disable(std::uint8_t type, AssetEntry& entry, Asset* asset) {
    // Like Discard but with no history entry. The disabled mark lets ReloadAll find the entry
    // again; the caller holds the entry lock.
    entry.AssetPtr = nullptr;
    entry.Flags.fetch_or(ASSET_DISABLED);
    asset->Unload();
    delete asset;
    Detail::AssetActiveCounts()[type].fetch_sub(1);
}

template <class F>
void AssetManager::ForEachRegisteredEntry(std::uint8_t type, F f) {
    for (int t = 0; t < ASSET_ENUMSIZE; ++t) {
        // Type 0 selects every type, so DisableAll(0) and ReloadAll(0) cover the whole table.
        if (type != 0 && t != type) continue;
        // Read again after each entry: the host may register more meanwhile.
        for (std::uint32_t i = 0; i < GetHandleCount(static_cast<std::uint8_t>(t)); ++i)
            f(static_cast<std::uint8_t>(t), i, Entries[t][i]);
    }
}

void AssetManager::DisableAll(std::uint8_t type, bool onlyUnreferenced) {
    if (type >= ASSET_ENUMSIZE) return;
    VLIB_CHECK_NAMED(AssetTypeMax[type] != 0, "VLib::AssetManager::DisableAll", "AssetTypeMax[type]",
                     SPrintf("AssetManager::DisableAll() called for obsolete type %hhu! @Pell/Dalm", type).c_str());
    ForEachRegisteredEntry(type, [&](std::uint8_t t, std::uint32_t, AssetEntry& e) {
        if (!e.AssetPtr.load()) return;
        ScopedLock lock(*e.EntryMutex);
        Asset* asset = e.AssetPtr.load();
        if (!asset) return;
        // With onlyUnreferenced set, entries marked for user discard are also left alone.
        if (onlyUnreferenced && (e.Flags.load() & ASSET_USERDISCARD)) return;
        // A referenced asset is in use: discarding it would free it under its holders.
        if (asset->GetRefCount() != 0) return;
        Disable(t, e, asset);
    });
}

bool AssetManager::DisableHandles(const AssetHandle* handles, std::size_t count) {
    // Handles that are invalid, unregistered or unloaded leave the answer unchanged. For example,
    // with three handles of which one is referenced, the other two are disabled and the result is
    // false.
    bool answer = true;
    for (std::size_t i = 0; i < count; ++i) {
        const AssetHandle h = handles[i];
        if (h.Type < ASSET_ENUMSIZE && AssetTypeMax[h.Type] == 0) {
            VLIB_CHECK_NAMED(
                false, "VLib::AssetManager::DisableHandles", "AssetTypeMax[handles[i].Type]",
                SPrintf("AssetManager::DisableHandles() called for obsolete handle %s! "
                        "@Pell/Dalm",
                        SPrintf("Index: %u, Type: %u", static_cast<unsigned>(h.Index), static_cast<unsigned>(h.Type))
                            .c_str())
                    .c_str());
            continue;
        }
        AssetEntry* e = GetEntry(h);
        if (!e) continue;
        ScopedLock lock(*e->EntryMutex);
        Asset* asset = e->AssetPtr.load();
        if (!asset) continue;
        if ((e->Flags.load() & ASSET_USERDISCARD) || asset->GetRefCount() != 0) {
            answer = false;
            continue;
        }
        Disable(h.Type, *e, asset);
    }
    return answer;
}

void AssetManager::ReloadAll(std::uint8_t type, bool mustLoad) {
    if (type >= ASSET_ENUMSIZE) return;
    VLIB_CHECK_NAMED(AssetTypeMax[type] != 0, "VLib::AssetManager::ReloadAll", "AssetTypeMax[type]",
                     SPrintf("AssetManager::ReloadAll() called for obsolete type %hhu! @Pell/Dalm", type).c_str());
    ForEachRegisteredEntry(type, [&](std::uint8_t t, std::uint32_t i, AssetEntry& e) {
        // Only entries emptied by a disable are requested again; assets collected for expiry stay
        // empty.
        if (e.AssetPtr.load() || !(e.Flags.load() & ASSET_DISABLED)) return;
        e.Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_DISABLED));
        // The entry's accumulated flags become the new request's flags; with mustLoad false and
        // asynchronous loading this only queues the load.
        GetAssetIntern(AssetHandle(i, t), mustLoad, e.Flags.load());
    });
}

void AssetManager::Reload(AssetHandle handle) {
    AssetEntry* e = GetEntry(handle);
    if (!e) return;
    {
        ScopedLock lock(*e->EntryMutex);
        Asset* asset = e->AssetPtr.load();
        // A referenced asset stays as it is: its holders still use it.
        if (!asset || asset->GetRefCount() != 0) return;
        Disable(handle.Type, *e, asset);
    }
    // The entry lock is released before this call, because the load takes the same lock again.
    GetAssetIntern(handle, true, e->Flags.load());
}

void AssetManager::ForEach(std::uint8_t type, ForEachFunction function, void* user) {
    if (type >= ASSET_ENUMSIZE) return;
    if (AssetTypeMax[type] == 0) {
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::ForEach", "AssetTypeMax[assettype]",
                         SPrintf("AssetManager::ForEach() called for obsolete type %hhu! @Pell/Dalm", type).c_str());
        return;
    }
    for (std::uint32_t i = 0; i < GetHandleCount(type); ++i) {
        AssetEntry& e = Entries[type][i];
        if (!e.AssetPtr.load()) continue;
        // Held by a reference during the call, not by the entry's lock.
        AssetRef ref = RefFromEntry(e);
        // The callback runs without the entry lock, and a false return ends the walk.
        if (ref && !function(ref.Get(), user)) return;
    }
}

// ---- Flags and queries ------------------------------------------------------------------------

void AssetManager::ModifyDiscardProperties(AssetHandle handle, std::uint32_t flags) {
    AssetEntry* e = GetEntry(handle);
    if (!e) return;
    // Raising wins when both attention flags are set. Lowering stops at 0 through the
    // compare-exchange loop, so the count never wraps.
    if (flags & ASSET_ATTENTION_UP) {
        e->Attention.fetch_add(1);
    } else if (flags & ASSET_ATTENTION_DOWN) {
        std::uint32_t seen = e->Attention.load();
        while (seen != 0 && !e->Attention.compare_exchange_weak(seen, seen - 1)) {}
        VLIB_CHECK_NAMED(e->Attention.load() != 0xffffffffu, "VLib::AssetManager::ModifyDiscardProperties",
                         "pEntry->Attention.GetQuick() != 0xffffffff", "Asset attention error [ Dalm ]");
    }
    if (flags & ASSET_USERDISCARD) e->Flags.fetch_or(ASSET_USERDISCARD);
    // When both user-discard flags are set, the clear runs last and wins.
    if (flags & ASSET_CLEAR_USERDISCARD) e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_USERDISCARD));
}

void AssetManager::SetExtraFlag(AssetHandle handle, bool on) {
    AssetEntry* e = GetEntry(handle);
    if (!e) return;
    if (on)
        e->Flags.fetch_or(ASSET_EXTRA);
    else
        e->Flags.fetch_and(~static_cast<std::uint32_t>(ASSET_EXTRA));
}

// Read without the entry lock; the answer may change right after it is given.
bool AssetManager::IsQueued(AssetHandle handle) {
    AssetEntry* e = GetEntry(handle);
    return e && (e->Flags.load() & ASSET_QUEUED) != 0;
}

bool AssetManager::Query(AssetHandle handle, bool flag) {
    AssetEntry* e = GetEntry(handle);
    if (!e) return false;
    ScopedLock lock(*e->EntryMutex);
    Asset* asset = e->AssetPtr.load();
    return asset && asset->Query(flag);
}

bool AssetManager::LinkAssets(AssetHandle from, AssetHandle to) {
    AssetEntry* e = GetEntry(from);
    if (!e) return false;
    ScopedLock lock(*e->EntryMutex);
    Asset* asset = e->AssetPtr.load();
    if (!asset) return false;
    // A duplicate link still returns true; the target handle is not checked.
    asset->AddLink(to);
    return true;
}

bool AssetManager::UnlinkAssets(AssetHandle from, AssetHandle to) {
    AssetEntry* e = GetEntry(from);
    if (!e) return false;
    ScopedLock lock(*e->EntryMutex);
    Asset* asset = e->AssetPtr.load();
    return asset && asset->RemoveLink(to);
}

String AssetManager::NameCorrection(const String& name, bool keepCase) {
    VLIB_CHECK_NAMED(name.length() < 8192, "VLib::AssetManager::NameCorrection", "name.length() < 8192",
                     "AssetManager::NameCorrection() suspiciously long string [dalm,pell]");
    String out(name);
    // For example, "Data/Tex.DDS" becomes "data\tex.dds", or "Data\Tex.DDS" with keepCase.
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (!keepCase)
            c = ToLowerAscii(c);
    }
    return out;
}

int AssetManager::AdjustLoadPriority(int priority, const String& name) {
    // Only priority 5 is mapped: to 3 when the name contains "player" (case-sensitive), otherwise
    // to 1. Other values pass through unclamped.
    if (priority != 5) return priority;
    return name.find("player") != String::npos ? 3 : 1;
}

void AssetManager::Pause() {
    // Pause does not nest: a second call is reported and ignored, and one Resume undoes the first.
    if (Paused) {
        VLIB_CHECK_NAMED(false, "VLib::AssetManager::Pause", "unreachable section",
                         "Pausing asset manager when it is already paused! [@Dalm]");
        return;
    }
    Paused = true;
    // The load-step mutex is taken first, and Resume releases the two mutexes in the reverse
    // order.
    LoadStepMutex.Lock();
    CollectMutex.Lock();
}

void AssetManager::Resume() {
    if (!Paused) return;
    Paused = false;
    CollectMutex.Unlock();
    LoadStepMutex.Unlock();
}

// ---- Histories and reports --------------------------------------------------------------------

void AssetManager::PushHistory(History& history, const AssetToProcess& element) {
    ScopedLock lock(HistoryMutex);
    // Newest entries go first; at capacity the oldest is dropped.
    if (history.size() >= kHistoryCapacity) history.pop_back();
    history.push_front(element);
}

void AssetManager::ClearHistory() {
    ScopedLock lock(HistoryMutex);
    RequestHistory.clear();
    LoadHistory.clear();
    DirtyHistory.clear();
    CollectHistory.clear();
}

String AssetManager::GetHistoryText() {
    ScopedLock lock(HistoryMutex);
    const History* histories[] = {&RequestHistory, &LoadHistory, &DirtyHistory, &CollectHistory};
    // The selector is clamped to 0–3: requests, loads, dirty marks and collections.
    const History& history = *histories[std::clamp(HistorySelector, 0, 3)];
    String text;
    std::size_t lines = 0;
    for (const AssetToProcess& element : history) {
        // The post-increment lets exactly kHistoryTextLines names through, newest first; an
        // invalid handle prints an empty line.
        if (lines++ == kHistoryTextLines) break;
        const AssetEntry* e = IsValid(element.handle) ? &Entries[element.handle.Type][element.handle.Index] : nullptr;
        text += SPrintf("%s\n", e ? e->Name.c_str() : "");
    }
    return text;
}

String AssetManager::StatisticsText() {
    String text = SPrintf("VLib::CurTime = %f, GCCycleTime=%f\n\n", CurTime, AssetClock.load());
    for (int t = 0; t < ASSET_ENUMSIZE; ++t)
        text += SPrintf("TYPE=%u active=%4u handles=%4u peak=%4d\n", static_cast<unsigned>(t),
                        GetActiveCount(static_cast<std::uint8_t>(t)), GetHandleCount(static_cast<std::uint8_t>(t)),
                        static_cast<int>(GetPeakCount(static_cast<std::uint8_t>(t))));
    for (int t = 0; t < ASSET_ENUMSIZE; ++t) {
        text += SPrintf("TYPE=%u\n", static_cast<unsigned>(t));
        for (std::uint32_t k = 0; k < GetHandleCount(static_cast<std::uint8_t>(t)); ++k) {
            AssetEntry& e = Entries[t][k];
            std::vector<AssetHandle> links;
            {
                // The loop stays below the handle count, so only registered entries are read, and
                // each has its mutex.
                ScopedLock lock(*e.EntryMutex);
                Asset* asset = e.AssetPtr.load();
                if (!asset) {
                    text += SPrintf("id=%5d - %-120s INACTIVE\n", static_cast<int>(k), e.Name.c_str());
                    continue;
                }
                const double expire = e.ExpireTime.load();
                text += SPrintf(
                    "id=%5d + %-120s expiretime=%10.3f attention=%2d refcount=%d #links=%d "
                    "canBeGC()=%d userdiscard=%d recentlyUsed=%3s \n",
                    static_cast<int>(k), e.Name.c_str(), expire, static_cast<int>(e.Attention.load()),
                    static_cast<int>(asset->GetRefCount()), static_cast<int>(asset->GetLinks().size()),
                    asset->canBeGC() ? 1 : 0, (e.Flags.load() & ASSET_USERDISCARD) ? 1 : 0,
                    expire >= AssetClock.load() ? "yes" : "no ");
                // The links are copied under the lock and their names printed after it is
                // released, so no second entry lock is held at the same time.
                links.assign(asset->GetLinks().begin(), asset->GetLinks().end());
            }
            for (const AssetHandle& l : links) {
                const char* name = IsValid(l) ? Entries[l.Type][l.Index].Name.c_str() : "";
                text += SPrintf("  link handle=[%d:%d] %s\n", l.Type, static_cast<int>(l.Index), name);
            }
        }
        text += "\n";
    }
    return text;
}

void AssetManager::DumpStatistics() {
    // Each call takes the next number atomically, so dumps are named assetmgr-0.log,
    // assetmgr-1.log and so on, even when they run at the same time.
    const String name = SPrintf("debug\\assetmgr-%d.log", static_cast<int>(g_statisticsFileNumber.fetch_add(1)));
    std::FILE* file = FileIOClass::GetInstance().OpenWriteFile(name, false, false, true, 0);
    if (!file) return;
    const String text = StatisticsText();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::size_t AssetManager::PrintTypeCounts(char* buffer, std::size_t size) {
    std::size_t written = 0;
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    // Type 0 is left out, matching IsValid.
    for (int t = 1; t < ASSET_ENUMSIZE; ++t) {
        unsigned long long loaded = 0;
        for (std::uint32_t i = 0; i < GetHandleCount(static_cast<std::uint8_t>(t)); ++i)
            loaded += Entries[t][i].AssetPtr.load() != nullptr;
        if (written >= size) break;
        const int n =
            std::snprintf(buffer + written, size - written, "%llu #p=%llu nh=%u\n", static_cast<unsigned long long>(t),
                          loaded, GetHandleCount(static_cast<std::uint8_t>(t)));
        if (n < 0) break;
        // The increment is limited to size - written - 1, so written always indexes the
        // terminator. For example, with size 10 and a 15-character line, 9 characters are stored
        // and 9 is returned.
        written += std::min<std::size_t>(static_cast<std::size_t>(n), size - written - 1);
    }
    return written;
}

}  // namespace VLib
