// Job threads against a plain mutex-and-condition-variable pool of the same size on 1,000,000 tiny
// jobs; asset requests through the asset manager against loading the same files directly; and the
// cost of one profiler sample pair with profiling off and on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/DebugBackend.h"
#include "vlib/assetmanager.h"
#include "vlib/fileio.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/profilemanager.h"
#include "vlib/timer.h"

namespace {

// Error text sent here is dropped, so once main installs this backend, reported errors do not
// appear among the printed figures.
struct SilentBackend : plat::DebugBackend {
    void WriteError(std::string_view, std::string_view) override {}
};

// Measures wall time on steady_clock, which only moves forward, so adjustments to the system clock
// during a run cannot distort a result.
template <class F>
double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::atomic<long> g_counter{0};
// Relaxed ordering is enough for a pure count: the total is read only after the work it counts has
// been waited for.
void TinyJob(void*, void*) { g_counter.fetch_add(1, std::memory_order_relaxed); }

// The reference: one queue, one mutex, one condition variable.
class PlainPool {
public:
    // Workers start at once and block on m_wake until a job is queued or m_stop is set.
    explicit PlainPool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) m_threads.emplace_back([this] { Work(); });
    }
    // m_stop is set under the lock so that no worker can test the predicate and then miss the
    // wake-up. Workers return as soon as they see m_stop, leaving any jobs still queued unrun, so
    // WaitAll must come first.
    ~PlainPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }
    // m_live rises under the same lock as the push, so WaitAll cannot see zero while this job is
    // still queued.
    void Queue(void (*f)(void*, void*)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(f);
            ++m_live;
        }
        m_wake.notify_one();
    }
    void WaitAll() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_live == 0; });
    }

private:
    // The lock is released only while the job runs. m_live drops after the body has finished, so
    // WaitAll returns once every job has completed, not merely been taken from the queue.
    void Work() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop) return;
            auto f = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            f(nullptr, nullptr);
            lock.lock();
            if (--m_live == 0) m_done.notify_all();
        }
    }
    // m_mutex guards m_jobs, m_live and m_stop; m_wake wakes workers and m_done wakes WaitAll.
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<void (*)(void*, void*)> m_jobs;
    long m_live = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Both sides run 40 batches of 25,000 jobs and wait after each batch, on the same number of
// workers. The ratio is job threads over plain pool: for example, 0.8 s against 1.0 s prints 0.80.
void BenchJobs() {
    constexpr long kJobs = 1000000;
    constexpr long kBatch = 25000;  // below the job table's size, so queueing never waits
    auto* manager = new VLib::JobThreadManager();
    const unsigned workers = manager->GetNumThreads();
    g_counter = 0;
    const double jobThreads = Seconds([&] {
        for (long done = 0; done < kJobs; done += kBatch) {
            for (long i = 0; i < kBatch; ++i) manager->QueueJob(&TinyJob, nullptr, 1);
            manager->WaitForAllJobs();
        }
    });
    delete manager;
    // The number of jobs the job threads actually ran, expected to be 1,000,000.
    const long ran = g_counter.load();
    g_counter = 0;
    double plain = 0;
    {
        PlainPool pool(workers);
        plain = Seconds([&] {
            for (long done = 0; done < kJobs; done += kBatch) {
                for (long i = 0; i < kBatch; ++i) pool.Queue(&TinyJob);
                pool.WaitAll();
            }
        });
    }
    std::printf("jobs: %ld on %u workers: job threads %.3f s, plain pool %.3f s, ratio %.2f (target <= 1)\n", ran,
                workers, jobThreads, plain, jobThreads / plain);
}

class BenchAsset : public VLib::Asset {
public:
    explicit BenchAsset(const VLib::String& name) : VLib::Asset(name) {}
    // Any non-empty data counts as a successful load.
    bool Init(const void* data, std::size_t size, unsigned) override { return data != nullptr && size != 0; }
    const char* GetFileExtension() const override { return "bin"; }
};

VLib::Asset* MakeBenchAsset(const VLib::String* name) { return new BenchAsset(*name); }

// 10,000 small files in a temporary current folder, loaded through the file service once directly
// and once as assets requested from the manager (each on the calling thread).
void BenchAssets() {
    namespace fs = std::filesystem;
    constexpr int kFiles = 10000;
    const fs::path root = fs::temp_directory_path() / "vo_bench_assets";
    // Clearing the folder first leaves exactly the files written below.
    fs::remove_all(root);
    fs::create_directories(root / "assets");
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream out(root / "assets" / ("a" + std::to_string(i) + ".bin"), std::ios::binary);
        // Sizes run from 256 to 767 bytes. For example, file 600 holds 256 + 88 = 344 bytes of
        // 'c'.
        out << std::string(256 + i % 512, static_cast<char>('a' + i % 26));
    }
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    VLib::FileIOClass::GetInstance().Init("VoBench", "Assets", true, false);
    std::vector<VLib::String> names;
    for (int i = 0; i < kFiles; ++i) names.push_back(VLib::SPrintf("assets\\a%d", i));

    auto warm = [&] {
        for (const VLib::String& name : names) {
            BenchAsset asset(name);
            void* data = nullptr;
            std::size_t size = 0;
            asset.Load(name, false, data, size);
            SMem::Free(data);
        }
    };
    // An untimed pass first, so the first timed pass does not alone pay for the first reads of
    // each file.
    warm();
    const double direct = Seconds([&] {
        for (const VLib::String& name : names) {
            BenchAsset* asset = new BenchAsset(name);
            void* data = nullptr;
            std::size_t size = 0;
            if (asset->Load(name, false, data, size)) asset->Init(data, size, 0);
            SMem::Free(data);
            delete asset;
        }
    });
    auto manager = std::make_unique<VLib::AssetManager>();
    // The instance is set before any asset is registered or requested.
    VLib::AssetManager::SetInstance(manager.get());
    std::vector<VLib::AssetHandle> handles;
    for (const VLib::String& name : names) handles.push_back(manager->RegisterAsset(4, name, &MakeBenchAsset));
    long loaded = 0;
    const double managed = Seconds([&] {
        for (VLib::AssetHandle h : handles) loaded += manager->GetAssetIntern(h, true, VLib::ASSET_LOAD_HERE) ? 1 : 0;
    });
    // The manager goes before the file service shuts down and before its files are removed.
    manager.reset();
    VLib::FileIOClass::GetInstance().Shutdown();
    fs::current_path(previous);
    fs::remove_all(root);
    std::printf("assets: %ld of %d loaded: manager %.3f s, direct %.3f s, ratio %.2f (target <= 1.3)\n", loaded, kFiles,
                managed, direct, managed / direct);
}

void BenchProfiler() {
    constexpr int kPairs = 1000000;
    static const char name[] = "BenchSample";
    // This first loop runs with whatever ProfilingDisabled holds at start. Each iteration builds
    // and destroys one sample, which is one pair. For example, 0.005 s over 1,000,000 pairs prints
    // 5.0 ns.
    const double off = Seconds([] {
        for (int i = 0; i < kPairs; ++i) VLib::CProfileSample sample(name);
    });
    VLib::ProfilingDisabled = false;
    const double on = Seconds([] {
        for (int i = 0; i < kPairs; ++i) VLib::CProfileSample sample(name);
    });
    VLib::ProfilingDisabled = true;
    std::printf("profile sample pair: off %.1f ns, on %.1f ns\n", off * 1e9 / kPairs, on * 1e9 / kPairs);
}

}  // namespace

int main() {
    SilentBackend silent;
    plat::SetDebugBackend(&silent);
    // The debug backend and the timer are set up before any benchmark runs.
    VLib::S_InitTimer(VLib::GetGlobalTimer());
    BenchJobs();
    BenchAssets();
    BenchProfiler();
    return 0;
}
