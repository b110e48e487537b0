#pragma once
// The outputs of one document's conversion, made side by side: the main thread reads the document
// and hands each output's remaining work (shape building, mesh passes, compression, writing) to
// the worker pool. The files are written into one batch, whose data reach the disk (each file
// flushed on its own, all side by side) before any of their names appear, and every line the work
// prints keeps its place: lines are gathered in the order the work was handed out and printed once
// the batch is committed.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pass/ProcessorOutput.h"
#include "pass/WorkerPool.h"
#include "platform/File.h"

class OutputPipeline;
struct PipelineEntry;

/// One piece of work handed to a pipeline, as the work sees it.
class PipelineJob {
public:
    /// The batch the work writes its files into.
    plat::WriteBatch& Batch() const { return *m_batch; }
    /// The rank of the work's files among the batch's (the order the work was handed out).
    uint64_t Order() const { return m_order; }
    /// Runs emit at the work's place among the printed lines, once the batch has been committed
    /// (for lines that tell whether a file was put in place).
    void Defer(std::function<void()> emit);
    /// Writes one file into the batch: `write` is given the batch, the rank and the receiver to
    /// hand to it. When it hands the file over (returns true), `outcome` is run as Defer runs it,
    /// with whether the batch put the file in place and, when not, the error. Returns what
    /// `write` returned (false, with the last error set: nothing was handed over).
    bool WriteFile(const std::function<bool(plat::WriteBatch&, uint64_t, std::function<void(bool)>)>& write,
                   std::function<void(bool named, uint32_t error)> outcome);

private:
    friend class OutputPipeline;
    PipelineEntry* m_entry = nullptr;
    plat::WriteBatch* m_batch = nullptr;
    uint64_t m_order = 0;
};

/// The work the calling thread is doing for a pipeline (or whose deferred lines it is running,
/// see PipelineJob::Defer), or null.
PipelineJob* CurrentPipelineJob();

class OutputPipeline : public LineSink {
public:
    /// From here on, the lines this thread prints are kept in order with those of the work.
    OutputPipeline();
    /// Finish, unless done.
    ~OutputPipeline() override;
    OutputPipeline(const OutputPipeline&) = delete;
    OutputPipeline& operator=(const OutputPipeline&) = delete;

    /// Hands work to the worker pool (or does it here when there is none). Call on the thread
    /// that made the pipeline. The work may read what does not change until Finish.
    void Submit(std::function<void()> work);
    /// Waits for all work and every commit, so that all files are in place (or reported) and
    /// every line is printed, in order; the thread's lines go where they went before again.
    /// (Lines of committed batches are printed by whichever thread commits them.)
    void Finish();

    void Add(const VLib::String& text) override;

private:
    struct Sealed;
    /// Closes the batch being filled (once its work is done) and has it committed, after those
    /// closed before it, while a new batch is filled.
    void Seal();
    /// Commits the closed batches in the order they were closed, until none is left.
    void CommitSealed();
    /// Commits a closed batch and prints its lines.
    void CommitAndPrint(Sealed& sealed);

    std::vector<std::unique_ptr<PipelineEntry>> m_entries;
    std::unique_ptr<plat::WriteBatch> m_batch;
    uint64_t m_nextOrder = 0;
    LineSink* m_previousSink = nullptr;
    bool m_finished = false;
    // The outputs' work, and the commits of closed batches (one job at a time commits them).
    WorkerPool::JobGroup m_work;
    WorkerPool::JobGroup m_commits;
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Sealed>> m_sealed;
    bool m_committing = false;
};
