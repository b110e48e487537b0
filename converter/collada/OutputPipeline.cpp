#include "collada/OutputPipeline.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <thread>
#include <utility>

// Text printed, or to be printed once the batch is committed: `deferred` then prints it.
struct PipelinePiece : LineSink {
    VLib::String text;
    std::function<void()> deferred;

    void Add(const VLib::String& more) override { text += more; }
};

// One slot of the printed output: lines printed by the thread that made the pipeline, or one
// piece of work with the lines it printed and those it deferred, in the order they came.
struct PipelineEntry : LineSink {
    std::vector<PipelinePiece> pieces;
    bool isWork = false;
    PipelineJob job;

    void Add(const VLib::String& text) override {
        if (pieces.empty() || pieces.back().deferred) {
            pieces.emplace_back();
        }
        pieces.back().text += text;
    }
};

namespace {

thread_local PipelineJob* t_job = nullptr;

// Threads shared by the conversions, one fewer than the processors (the thread that hands out the
// work does work too while it waits). Started at first use, stopped at exit.
class Workers {
public:
    static Workers& Get() {
        static Workers workers;
        return workers;
    }

    bool HasThreads() const { return !m_threads.empty(); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(task));
        }
        m_ready.notify_one();
    }

    // Runs one waiting task on the calling thread; false when none waits.
    bool RunOne() {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) {
                return false;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
        return true;
    }

private:
    Workers() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < cores; ++i) {
            m_threads.emplace_back([this] { Run(); });
        }
    }

    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) {
                    return;
                }
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

// Work handed out but not yet done, at most: bounds the memory of prepared meshes waiting.
size_t MaxInFlight() {
    static const size_t most = 2 * std::max(1u, std::thread::hardware_concurrency()) + 2;
    return most;
}

}  // namespace

void PipelineJob::Defer(std::function<void()> emit) {
    m_entry->pieces.emplace_back();
    m_entry->pieces.back().deferred = std::move(emit);
}

PipelineJob* CurrentPipelineJob() { return t_job; }

// A batch closed for new files, with the lines of its work, waiting to be committed.
struct OutputPipeline::Sealed {
    std::unique_ptr<plat::WriteBatch> batch;
    std::vector<std::unique_ptr<PipelineEntry>> entries;
};

OutputPipeline::OutputPipeline() : m_batch(std::make_unique<plat::WriteBatch>()) { m_previousSink = SetLineSink(this); }

OutputPipeline::~OutputPipeline() { Finish(); }

void OutputPipeline::Add(const VLib::String& text) {
    if (m_entries.empty() || m_entries.back()->isWork) {
        m_entries.push_back(std::make_unique<PipelineEntry>());
    }
    m_entries.back()->Add(text);
}

void OutputPipeline::Submit(std::function<void()> work) {
    // Held files keep descriptors open: the batch is committed before it holds too many.
    if (m_batch->Held() + m_inFlight >= plat::WriteBatch::Capacity()) {
        Seal();
    }
    auto owned = std::make_unique<PipelineEntry>();
    PipelineEntry* entry = owned.get();
    entry->isWork = true;
    entry->job.m_entry = entry;
    entry->job.m_batch = m_batch.get();
    entry->job.m_order = m_nextOrder++;
    m_entries.push_back(std::move(owned));

    Run([entry, work = std::move(work)] {
        LineSink* sink = SetLineSink(entry);
        PipelineJob* job = std::exchange(t_job, &entry->job);
        work();
        t_job = job;
        SetLineSink(sink);
    });
}

void OutputPipeline::Run(std::function<void()> task) {
    auto run = [this, task = std::move(task)] {
        task();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_inFlight;
        }
        m_workDone.notify_all();
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_inFlight;
    }
    Workers& workers = Workers::Get();
    if (!workers.HasThreads()) {
        run();
        return;
    }
    workers.Post(std::move(run));
    // Too much work waiting: lend a hand until some is done.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_inFlight < MaxInFlight()) {
                return;
            }
        }
        if (!workers.RunOne()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workDone.wait(lock, [this] { return m_inFlight < MaxInFlight(); });
        }
    }
}

void OutputPipeline::WaitForWork() {
    Workers& workers = Workers::Get();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_inFlight == 0) {
                return;
            }
        }
        if (!workers.RunOne()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workDone.wait(lock, [this] { return m_inFlight == 0; });
        }
    }
}

void OutputPipeline::Seal() {
    // Every file of the batch is held once its work is done.
    WaitForWork();
    auto sealed = std::make_shared<Sealed>();
    sealed->batch = std::exchange(m_batch, std::make_unique<plat::WriteBatch>());
    sealed->entries = std::move(m_entries);
    m_entries.clear();
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = m_sealed++;
    }
    // Committed beside the work on the next batch, in the order sealed: the names of one batch
    // are given before those of the next, and its lines printed before theirs.
    auto commit = [this, sealed, ticket] {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_committedChanged.wait(lock, [&] { return m_committed == ticket; });
        }
        CommitAndPrint(*sealed);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_committed;
        }
        m_committedChanged.notify_all();
    };
    Workers& workers = Workers::Get();
    if (workers.HasThreads()) {
        workers.Post(std::move(commit));
    } else {
        commit();
    }
}

void OutputPipeline::CommitAndPrint(Sealed& sealed) {
    sealed.batch->Commit();
    // Each deferred line looks at its file; then all lines go out in order, in one piece, to
    // where they would have gone without the pipeline.
    VLib::String text;
    for (const auto& entry : sealed.entries) {
        for (PipelinePiece& piece : entry->pieces) {
            if (piece.deferred) {
                LineSink* sink = SetLineSink(&piece);
                piece.deferred();
                SetLineSink(sink);
            }
            text += piece.text;
        }
    }
    sealed.entries.clear();
    if (!text.empty()) {
        LineSink* sink = SetLineSink(m_previousSink);
        PrintNow(text);
        SetLineSink(sink);
    }
}

void OutputPipeline::Finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    Seal();
    Workers& workers = Workers::Get();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_committed == m_sealed) {
                break;
            }
        }
        if (!workers.RunOne()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_committedChanged.wait(lock, [this] { return m_committed == m_sealed; });
        }
    }
    SetLineSink(m_previousSink);
}
