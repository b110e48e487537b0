#include "pass/WorkerPool.h"

#include "platform/Process.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace WorkerPool {

// The process-wide queue of jobs and its threads. The threads end with the process: the pool
// is destroyed after main returns, when no conversion runs any more.
class Pool {
public:
    static Pool& Instance() {
        static Pool pool;
        return pool;
    }

    void Push(JobGroup* group, std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back({group, std::move(job)});
        }
        m_wake.notify_one();
    }

    // Takes a queued job of `group`; false when none is left in the queue.
    bool TakeOwn(JobGroup* group, std::function<void()>& job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            if (it->group == group) {
                job = std::move(it->job);
                m_jobs.erase(it);
                return true;
            }
        }
        return false;
    }

    // Counts one job of the group as ended. Its closure must be gone by then: a waiter may return,
    // and the captures' owners go away, as soon as the count drops.
    static void Finish(JobGroup* group) {
        std::lock_guard<std::mutex> lock(group->m_mutex);
        --group->m_pending;
        // A waiter may wait for fewer than all of its jobs to be left.
        group->m_ended.notify_all();
    }

private:
    struct Job {
        JobGroup* group;
        std::function<void()> job;
    };

    Pool() {
        const unsigned helpers = ProcessorCount() - 1;
        for (unsigned i = 0; i < helpers; ++i) {
            m_threads.emplace_back([this] { Serve(); });
        }
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    void Serve() {
        for (;;) {
            JobGroup* group;
            {
                Job job;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
                    if (m_jobs.empty()) {
                        return;
                    }
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                group = job.group;
                job.job();
                // The closure and what it captured go here, before the job counts as ended.
            }
            Finish(group);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

unsigned ProcessorCount() {
    static const unsigned count = plat::UsableProcessorCount();
    return count;
}

JobGroup::JobGroup(unsigned threads) : m_inline(threads == 1 || ProcessorCount() == 1) {}

JobGroup::~JobGroup() { Wait(); }

void JobGroup::Run(std::function<void()> job) {
    if (m_inline) {
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    Pool::Instance().Push(this, std::move(job));
}

void JobGroup::WaitUntilAtMost(size_t left) {
    if (m_inline) {
        return;
    }
    Pool& pool = Pool::Instance();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending <= left) {
                return;
            }
        }
        {
            std::function<void()> job;
            if (!pool.TakeOwn(this, job)) {
                break;
            }
            job();
        }
        Pool::Finish(this);
    }
    // What is left runs on the pool's threads.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ended.wait(lock, [this, left] { return m_pending <= left; });
}

size_t JobGroup::Pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

void ParallelFor(size_t count, const std::function<void(size_t)>& job, unsigned threads) {
    if (count == 1 || threads == 1) {
        for (size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    JobGroup group(threads);
    for (size_t i = 0; i < count; ++i) {
        group.Run([&job, i] { job(i); });
    }
    group.Wait();
}

}  // namespace WorkerPool
