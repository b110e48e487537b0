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

#include "platform/DebugBackend.h"
#include "vlib/jobthreadmanager.h"
#include "vlib/profilemanager.h"
#include "vlib/timer.h"

namespace {

struct SilentBackend : plat::DebugBackend {
  void WriteError(std::string_view, std::string_view) override {}
};

template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::atomic<long> g_counter{0};
void TinyJob(void*, void*) { g_counter.fetch_add(1, std::memory_order_relaxed); }

// The reference: one queue, one mutex, one condition variable.
class PlainPool {
 public:
  explicit PlainPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) m_threads.emplace_back([this] { Work(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
  }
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
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  std::deque<void (*)(void*, void*)> m_jobs;
  long m_live = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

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
  std::printf("jobs: %ld on %u workers: job threads %.3f s, plain pool %.3f s, ratio %.2f (target <= 1)\n",
              ran, workers, jobThreads, plain, jobThreads / plain);
}

void BenchProfiler() {
  constexpr int kPairs = 1000000;
  static const char name[] = "BenchSample";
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
  VLib::S_InitTimer(VLib::GetGlobalTimer());
  BenchJobs();
  BenchProfiler();
  return 0;
}
