// The flushes of a batch's files go out together: first the writing out of every file is started,
// then every file is flushed on its own, all side by side, through one io_uring ring whose kernel
// workers do both steps in parallel, or, where the kernel refuses io_uring (or VO_FILE_IO=pool asks
// for it), here and on a few threads. One after another each flush would wait for a journal
// commit and a cache flush of the disk of its own; side by side they share them.

#include "DataFlush.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace plat::detail {

namespace {

// Flushes in flight at once through the ring; its kernel workers are as many at most.
constexpr unsigned kRingEntries = 128;
// Threads flushing side by side where there is no ring.
constexpr size_t kMostThreads = 16;

// The process's ring for flushes, made by the first batch of more than one file. Batches of
// several threads take turns on it.
struct FlushRing {
    std::mutex mutex;
    io_uring ring{};
    bool ready = false;
};

FlushRing& Ring() {
    // Never destroyed: a batch may be committed while the process ends.
    static FlushRing* const ring = [] {
        auto* made = new FlushRing;
        const char* forced = std::getenv("VO_FILE_IO");
        if (forced == nullptr || std::strcmp(forced, "pool") != 0) {
            made->ready = io_uring_queue_init(kRingEntries, &made->ring, 0) == 0;
        }
        return made;
    }();
    return *ring;
}

int FlushOne(int fd) {
    while (fdatasync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// What a ring entry asks of a file.
enum class Step {
    StartWriting,  // start writing its unwritten data out, waiting for nothing
    Flush,  // its data on the disk, as fdatasync
};

void StartWriting(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Runs `step` through the ring for every file `pending` names. A flush's result goes to
// `results`, and the file leaves `pending`. False when the ring fails: it is then given up for
// good, and what is left in `pending` still needs its flush.
bool RunOnRing(FlushRing& r, Step step, const std::vector<int>& fds, std::vector<size_t>& pending,
               std::vector<int>& results) {
    std::vector<bool> flushed(fds.size(), false);
    size_t next = 0, inFlight = 0;
    bool failed = false;
    while (next < pending.size() || inFlight > 0) {
        for (; next < pending.size(); ++next) {
            io_uring_sqe* entry = io_uring_get_sqe(&r.ring);
            if (entry == nullptr) {
                break;
            }
            const int fd = fds[pending[next]];
            if (step == Step::Flush) {
                io_uring_prep_fsync(entry, fd, IORING_FSYNC_DATASYNC);
            } else {
                io_uring_prep_sync_file_range(entry, fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            io_uring_sqe_set_data64(entry, pending[next]);
            ++inFlight;
        }
        const int submitted = io_uring_submit_and_wait(&r.ring, 1);
        if (submitted < 0 && submitted != -EINTR) {
            failed = true;
            break;
        }
        io_uring_cqe* completion = nullptr;
        while (io_uring_peek_cqe(&r.ring, &completion) == 0) {
            const size_t index = static_cast<size_t>(io_uring_cqe_get_data64(completion));
            int result = completion->res < 0 ? -completion->res : 0;
            io_uring_cqe_seen(&r.ring, completion);
            --inFlight;  // one completion for each entry
            if (step == Step::Flush) {
                results[index] = result == EINTR ? FlushOne(fds[index]) : result;
                flushed[index] = true;
            }
        }
    }
    if (failed) {
        // Entries it may still hold must never complete into another batch's results.
        io_uring_queue_exit(&r.ring);
        r.ready = false;
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](size_t index) { return flushed[index]; }),
                  pending.end());
    return !failed;
}

void FlushOnThreads(const std::vector<int>& fds, const std::vector<size_t>& pending, std::vector<int>& results) {
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k = next++; k < pending.size(); k = next++) {
            results[pending[k]] = FlushOne(fds[pending[k]]);
        }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min(pending.size(), kMostThreads);
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // as many as could be had; this thread does the rest with them
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace

void FlushFileData(const std::vector<int>& fds, std::vector<int>& results) {
    std::vector<size_t> pending;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
            pending.push_back(i);
        }
    }
    if (pending.size() <= 1) {
        for (size_t index : pending) {
            results[index] = FlushOne(fds[index]);
        }
        return;
    }
    // Every file's writes go out before the first flush waits: the disk gets them together, and
    // the blocks they needed are taken in one journal transaction, which the flushes then share.
    FlushRing& r = Ring();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.ready && RunOnRing(r, Step::StartWriting, fds, pending, results) &&
            RunOnRing(r, Step::Flush, fds, pending, results)) {
            return;
        }
    }
    for (size_t index : pending) {
        StartWriting(fds[index]);
    }
    FlushOnThreads(fds, pending, results);
}

}  // namespace plat::detail
