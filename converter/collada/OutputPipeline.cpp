#include "collada/OutputPipeline.h"

#include <utility>

#include "platform/Errors.h"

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

// Work handed out but not yet done, at most: bounds the memory of prepared meshes waiting.
size_t MaxInFlight() {
    static const size_t most = 2 * size_t(WorkerPool::ProcessorCount()) + 2;
    return most;
}

}  // namespace

void PipelineJob::Defer(std::function<void()> emit) {
    m_entry->pieces.emplace_back();
    m_entry->pieces.back().deferred = std::move(emit);
}

bool PipelineJob::WriteFile(const std::function<bool(plat::WriteBatch&, uint64_t, std::function<void(bool)>)>& write,
                            std::function<void(bool named, uint32_t error)> outcome) {
    // Told on the committing thread, before the deferred lines run.
    struct Outcome {
        bool named = false;
        uint32_t error = plat::kErrorOperationAborted;
    };
    auto told = std::make_shared<Outcome>();
    if (!write(*m_batch, m_order, [told](bool named) {
            told->named = named;
            told->error = named ? plat::kErrorSuccess : plat::GetLastError();
        })) {
        return false;
    }
    Defer([told, outcome = std::move(outcome)] { outcome(told->named, told->error); });
    return true;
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
    if (m_batch->Held() + m_work.Pending() >= plat::WriteBatch::Capacity()) {
        Seal();
    }
    auto owned = std::make_unique<PipelineEntry>();
    PipelineEntry* entry = owned.get();
    entry->isWork = true;
    entry->job.m_entry = entry;
    entry->job.m_batch = m_batch.get();
    entry->job.m_order = m_nextOrder++;
    m_entries.push_back(std::move(owned));

    m_work.Run([entry, work = std::move(work)] {
        const ScopedLineSink sink(entry);
        PipelineJob* job = std::exchange(t_job, &entry->job);
        work();
        t_job = job;
    });
    // Too much work waiting: lend a hand until some is done.
    m_work.WaitUntilAtMost(MaxInFlight() - 1);
}

void OutputPipeline::Seal() {
    // Every file of the batch is held once its work is done.
    m_work.Wait();
    auto sealed = std::make_unique<Sealed>();
    sealed->batch = std::exchange(m_batch, std::make_unique<plat::WriteBatch>());
    sealed->entries = std::move(m_entries);
    m_entries.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sealed.push_back(std::move(sealed));
        if (m_committing) {
            return;  // the job committing the batches before it goes on to this one
        }
        m_committing = true;
    }
    // Committed beside the work on the next batch, in the order sealed: the names of one batch
    // are given before those of the next, and its lines printed before theirs.
    m_commits.Run([this] { CommitSealed(); });
}

void OutputPipeline::CommitSealed() {
    for (;;) {
        std::unique_ptr<Sealed> sealed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_sealed.empty()) {
                m_committing = false;
                return;
            }
            sealed = std::move(m_sealed.front());
            m_sealed.pop_front();
        }
        CommitAndPrint(*sealed);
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
                // The deferred work sees its own job, as the work did (CurrentPipelineJob).
                const ScopedLineSink sink(&piece);
                PipelineJob* job = std::exchange(t_job, &entry->job);
                piece.deferred();
                t_job = job;
            }
            text += piece.text;
        }
    }
    sealed.entries.clear();
    if (!text.empty()) {
        const ScopedLineSink sink(m_previousSink);
        PrintNow(text);
    }
}

void OutputPipeline::Finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    Seal();
    m_commits.Wait();
    SetLineSink(m_previousSink);
}
