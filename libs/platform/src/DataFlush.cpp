// The flushes of a batch's files go out together: their writes are started one after the other
// (cheap, nothing waits), then every file is flushed on its own, side by side, through one
// io_uring ring whose kernel workers wait in parallel, or, where the kernel refuses io_uring (or
// VO_FILE_IO=pool asks for it), on a few threads. One after another each flush would wait for a
// journal commit and a cache flush of the disk of its own; side by side they share them.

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

// Flushes the files `pending` names through the ring, taking each one out of `pending` once its
// result is known. False when the ring fails: it is then given up for good, and what is left in
// `pending` still needs its flush.
bool FlushThroughRing(FlushRing& r, const std::vector<int>& fds, std::vector<size_t>& pending,
                      std::vector<int>& results) {
    std::vector<bool> done(fds.size(), false);
    size_t next = 0, inFlight = 0;
    bool failed = false;
    while (!failed && (next < pending.size() || inFlight > 0)) {
        for (; next < pending.size(); ++next) {
            io_uring_sqe* entry = io_uring_get_sqe(&r.ring);
            if (entry == nullptr) {
                break;
            }
            io_uring_prep_fsync(entry, fds[pending[next]], IORING_FSYNC_DATASYNC);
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
            if (index >= fds.size() || done[index]) {
                continue;
            }
            if (result == EINTR) {
                result = FlushOne(fds[index]);
            }
            results[index] = result;
            done[index] = true;
            --inFlight;
        }
    }
    if (failed) {
        // Entries it may still hold must never complete into another batch's results.
        io_uring_queue_exit(&r.ring);
        r.ready = false;
    }
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](size_t index) { return done[index]; }),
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
    for (size_t index : pending) {
        sync_file_range(fds[index], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    FlushRing& r = Ring();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.ready && FlushThroughRing(r, fds, pending, results)) {
            return;
        }
    }
    FlushOnThreads(fds, pending, results);
}

}  // namespace plat::detail
