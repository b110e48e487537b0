#pragma once
// Owns the engine's loadable data objects. Callers name an asset by its handle; the manager
// creates and loads missing assets (on its load thread, by four priority queues, or at once on
// the calling thread), keeps each until it has not been asked for during its expiry time on the
// manager's own asset clock, and discards it on its collection thread unless references,
// attention counts, links or the asset's own tests hold it. Assets handed out carry a reference,
// so nothing frees an asset that a caller still holds.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vlib/asset.h"
#include "vlib/assetprocess.h"
#include "vlib/sys/semaphore.h"
#include "vlib/sys/sync.h"
#include "vlib/sys/thread.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedlist.h"
#include "vlib/vtl/fixedvector.h"

namespace VLib {

inline constexpr int ASSET_ENUMSIZE = 15;
/// Entries of each type; 0 marks an obsolete type.
inline constexpr std::uint64_t AssetTypeMax[ASSET_ENUMSIZE] = {0,    500, 16000, 0,    49152, 0,    4000, 4000,
                                                               4000, 0,   4000,  4000, 8000,  8000, 4000};

/// Request and entry flags.
enum AssetFlags : std::uint32_t {
    ASSET_LOAD_FAILED = 0x4,
    ASSET_DISABLED = 0x8,
    ASSET_LOAD_HERE = 0x10,
    ASSET_URGENT = 0x20,
    ASSET_QUEUED = 0x40,
    ASSET_PERSONAL = 0x80,
    ASSET_USERDISCARD = 0x400,
    ASSET_CLEAR_USERDISCARD = 0x800,
    ASSET_ATTENTION_UP = 0x1000,
    ASSET_ATTENTION_DOWN = 0x2000,
    ASSET_LONG_EXPIRY = 0x4000,
    ASSET_CREATE_ONLY = 0x8000,
    ASSET_EXTRA = 0x10000,
};

/// The calling thread's current time in seconds, kept by the host's frame loop.
extern thread_local double CurTime;

/// A counted hold on an asset: while one exists, the asset is neither collected nor disabled.
class AssetRef {
public:
    AssetRef() = default;
    /// Takes a new reference on asset (null: empty).
    explicit AssetRef(Asset* asset) : m_asset(asset) {
        if (m_asset) m_asset->IncRef();
    }
    AssetRef(const AssetRef& other) : AssetRef(other.m_asset) {}
    AssetRef(AssetRef&& other) noexcept : m_asset(other.m_asset) { other.m_asset = nullptr; }
    AssetRef& operator=(AssetRef other) noexcept {
        std::swap(m_asset, other.m_asset);
        return *this;
    }
    ~AssetRef() { Reset(); }
    void Reset() {
        if (m_asset) m_asset->DecRef();
        m_asset = nullptr;
    }
    Asset* Get() const { return m_asset; }
    Asset* operator->() const { return m_asset; }
    explicit operator bool() const { return m_asset != nullptr; }

private:
    Asset* m_asset = nullptr;
};

/// An element of the load queues and the histories.
struct AssetToProcess {
    AssetHandle handle;
    std::uint32_t Flags = 0;
    std::int32_t Priority = 0;
};

class AssetManager : NonCopyable {
public:
    /// Makes a new, unloaded asset for an entry's name.
    using Factory = Asset* (*)(const String* name);
    using ForEachFunction = bool (*)(Asset* asset, void* user);

    struct AssetEntry {
        AssetEntry() = default;
        AssetEntry(const AssetEntry&) = delete;
        AssetEntry& operator=(const AssetEntry&) = delete;
        ~AssetEntry() { delete EntryMutex; }

        std::atomic<Asset*> AssetPtr{nullptr};
        Mutex* EntryMutex = nullptr;
        /// Asset-clock seconds; after a failed load, the earliest retry.
        std::atomic<double> ExpireTime{0.0};
        std::atomic<std::uint32_t> Flags{0};
        std::atomic<std::uint32_t> Attention{0};
        String Name;
        std::int32_t Priority = 1;
        Factory Create = nullptr;
        /// Load steps made for this entry (a waiter for an urgent load watches it).
        std::atomic<std::uint32_t> LoadSteps{0};
    };

    using AssetToProcess = VLib::AssetToProcess;

    static constexpr std::size_t kQueueCapacity = 8192;
    static constexpr std::size_t kHistoryCapacity = 1024;
    static constexpr std::size_t kMaxUpdateJobs = 4096;
    using LoadQueue = VTL::fixedlist<AssetToProcess, kQueueCapacity, SMem::Asset_manager>;
    using History = VTL::fixedlist<AssetToProcess, kHistoryCapacity, SMem::Asset_manager>;

    AssetManager();
    /// Resumes, stops both threads and releases every asset.
    ~AssetManager();

    /// The process-wide manager the host set, or null.
    static AssetManager* GetInstance();
    static void SetInstance(AssetManager* manager);

    /// Registers an entry of type with its name, factory and load queue; the none handle when the
    /// type is obsolete or full, or factory is null.
    AssetHandle RegisterAsset(std::uint8_t type, const String& name, Factory factory, std::int32_t priority = 1);

    void StartThreads();
    void StopLoadThread();
    /// Stops the collection thread and releases every asset.
    void Shutdown();
    /// Discards every loaded asset; one still referenced is named and left to its holders.
    void ReleaseAll();

    /// The asset (with a reference), loading or queueing it first; empty when it is not there.
    AssetRef GetAssetIntern(AssetHandle handle, bool mustLoad, std::uint32_t flags);
    /// Queues a load request; false when one is queued already and this one is not urgent.
    bool AddToAssetLoad(const AssetHandle& handle, std::uint32_t flags);
    /// Carries out one load request.
    void PerformNextLoad(const AssetToProcess& request);
    /// One step of the load thread: the oldest request of the highest non-empty queue.
    void LoadStep();
    /// Advances the asset clock by the calling thread's CurTime (at most 0.25 s) and wakes the
    /// collection every 0.1 s of asset time.
    void AdvanceTime();
    /// One collection pass.
    void GarbageCollect();
    /// Moves the asset clock 60 s ahead.
    void FastForward();
    /// Queues the recursive update of a loaded asset as a job.
    void AddToDirtyList(AssetHandle handle);
    /// Updates the asset and, depth first, the assets it links to, each once.
    static void RecursiveUpdateJob(AssetHandle handle);
    void WaitForUpdateJobsToFinish();
    /// Discards the unreferenced loaded assets of a type (0: all) and marks them for ReloadAll.
    void DisableAll(std::uint8_t type, bool onlyUnreferenced);
    /// Discards the given unreferenced assets; true when none was kept.
    bool DisableHandles(const AssetHandle* handles, std::size_t count);
    void ReloadAll(std::uint8_t type, bool mustLoad);
    void Reload(AssetHandle handle);
    void ForEach(std::uint8_t type, ForEachFunction function, void* user);
    void ModifyDiscardProperties(AssetHandle handle, std::uint32_t flags);
    void SetExtraFlag(AssetHandle handle, bool on);
    bool IsQueued(AssetHandle handle);
    bool Query(AssetHandle handle, bool flag);
    /// Adds a link from one loaded asset to another handle; false when from is not loaded.
    bool LinkAssets(AssetHandle from, AssetHandle to);
    bool UnlinkAssets(AssetHandle from, AssetHandle to);
    static String NameCorrection(const String& name, bool keepCase);
    static int AdjustLoadPriority(int priority, const String& name);
    void Pause();
    void Resume();
    void ClearHistory();
    String GetHistoryText();
    /// The statistics report's text.
    String StatisticsText();
    /// Writes the statistics report "debug\assetmgr-N.log" into the personal folder.
    void DumpStatistics();
    std::size_t PrintTypeCounts(char* buffer, std::size_t size);

    /// The entry of a valid handle, else null.
    AssetEntry* GetEntry(AssetHandle handle);
    std::uint32_t GetHandleCount(std::uint8_t type) const;
    static std::uint32_t GetActiveCount(std::uint8_t type);
    static std::uint32_t GetPeakCount(std::uint8_t type);
    const History& GetRequestHistory() const { return RequestHistory; }
    const History& GetLoadHistory() const { return LoadHistory; }
    const History& GetDirtyHistory() const { return DirtyHistory; }
    const History& GetCollectHistory() const { return CollectHistory; }
    std::size_t GetQueueLength(int priority);

    // Switches and clock, set directly by the host.
    bool LoadSynchronously = false;
    bool HalveLongExpiry = false;
    bool GCEnabled = true;
    /// Seconds of asset time; double so that it keeps advancing over long runs.
    std::atomic<double> AssetClock{1000.0};
    bool IgnoreUserDiscard = false;
    std::int32_t HistorySelector = 0;

    VLIB_SMEM_CLASS_OPERATORS

private:
    enum class Hold { None, LinksOnly, Kept };

    static bool IsValid(AssetHandle handle);
    void PushHistory(History& history, const AssetToProcess& element);
    /// A reference to the entry's asset taken under its lock.
    AssetRef RefFromEntry(AssetEntry& entry);
    Hold HoldOf(const AssetEntry& entry, const Asset* asset) const;
    /// With the entry locked: discards the asset for the collection.
    void Discard(std::uint8_t type, std::uint32_t index, AssetEntry& entry, Asset* asset);
    /// With entry locked: discards the asset when it lies on a cycle of links whose members are
    /// all loaded, expired and held by nothing but those links; true when it did.
    bool CollectIdleCycle(std::uint8_t type, std::uint32_t index, AssetEntry& entry, Asset* asset);
    /// With the entry locked: discards an asset for a disable or reload.
    void Disable(std::uint8_t type, AssetEntry& entry, Asset* asset);
    /// Calls f(type, index, entry) for every registered entry of type (0: every type).
    template <class F>
    void ForEachRegisteredEntry(std::uint8_t type, F f);
    double ExpiryOf(const Asset* asset, std::uint32_t requestFlags) const;

    Mutex QueueMutex, UpdateJobMutex, LoadStepMutex, CollectMutex;
    bool Paused = false;
    VTL::fixedvector<unsigned int, kMaxUpdateJobs, SMem::Asset_manager, 0> UpdateJobs;
    LoadQueue LoadQueues[4];
    Mutex HistoryMutex;
    History RequestHistory, LoadHistory, DirtyHistory, CollectHistory;
    std::vector<AssetEntry> Entries[ASSET_ENUMSIZE];
    std::atomic<std::uint32_t> HandleCount[ASSET_ENUMSIZE] = {};
    Mutex RegisterMutex;
    AssetLoadThread LoadProcess{this};
    AssetGCThread CollectProcess{this};
    Thread LoadThread, CollectThread;
};

}  // namespace VLib
