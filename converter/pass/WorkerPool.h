#pragma once
// The threads that run the work a conversion hands out side by side (the bands of a texture's
// mipmap chain and block compression, the outputs of a COLLADA document) for every conversion of
// the process: one thread fewer than the processors, started at the first use, shared by
// conversions that run side by side (the pass and the look-ahead workers), so that they share the
// cores instead of each starting threads of its own. A thread that waits for its jobs runs them
// itself meanwhile.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace WorkerPool {

/// Jobs whose end one thread waits for. Jobs run on the pool's threads and, while it waits, on
/// the waiting thread; they must not wait for other jobs. A job has ended once it has returned
/// and its closure, with everything it captured, has been destroyed.
class JobGroup {
public:
    /// threads: 1 runs every job at once on the calling thread; any other value uses the pool.
    explicit JobGroup(unsigned threads = 0);
    /// Waits for the jobs still running.
    ~JobGroup();
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    void Run(std::function<void()> job);
    /// Returns once every job run so far has ended.
    void Wait() { WaitUntilAtMost(0); }
    /// Returns once at most `left` of the jobs run so far have not ended.
    void WaitUntilAtMost(size_t left);
    /// Jobs run and not yet ended.
    size_t Pending();

private:
    friend class Pool;
    bool m_inline;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    size_t m_pending = 0;
};

/// Runs job(i) for every i below count, as jobs of one group, and returns when all have ended.
void ParallelFor(size_t count, const std::function<void(size_t)>& job, unsigned threads = 0);

/// Processors the work may use (those the process may run on): the pool's threads and the thread
/// that waits.
unsigned ProcessorCount();

}  // namespace WorkerPool
