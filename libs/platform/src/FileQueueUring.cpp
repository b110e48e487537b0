// The io_uring kind of FileQueue: opens, reads, writes, looks at files and closes go to the kernel
// as entries of one submission ring, sent together at each Wait: no system call of their own.
// Long transfers are cut into pieces the worker threads move side by side (the kernel's own
// workers would move cached data one piece after another), and the open and rename steps of saves
// run there too.

#include <fcntl.h>
#include <liburing.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FileInternal.h"
#include "FileQueueInternal.h"
#include "platform/Errors.h"
#include "platform/WaitEvent.h"

namespace plat::detail {

namespace {

constexpr unsigned kRingEntries = 256;
constexpr unsigned kCompletionEntries = 4096;
// One entry moves at most this much; longer pieces go on as after a short transfer.
constexpr size_t kLargestEntry = 1u << 30;

class UringFileQueue final : public QueueBase {
public:
    UringFileQueue() = default;
    ~UringFileQueue() override;
    bool Start(std::string& whyNot);

    const char* Method() const override { return "io_uring"; }
    void OpenRead(std::string_view systemPath, uint64_t tag) override;
    void Read(QueuedFile file, void* buffer, size_t size, int64_t offset, uint64_t tag) override {
        Move(file, static_cast<unsigned char*>(buffer), size, offset, false, tag);
    }
    void Write(QueuedFile file, const void* buffer, size_t size, int64_t offset, uint64_t tag) override {
        Move(file, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, offset, true, tag);
    }
    void Close(QueuedFile file) override;
    size_t Wait(FileEvent* events, size_t capacity, uint32_t timeoutMs) override;

protected:
    void Kick() override {
        ObserveWake(WakeStep::Signalled);
        // Only the owner changes m_sleeping: a kick that comes late wakes it once for nothing, and
        // never keeps a later kick from waking it.
        if (m_sleeping.load()) {
            const uint64_t one = 1;
            // A full counter already means "wake up".
            [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
        }
        ObserveWake(WakeStep::Kicked);
    }

private:
    // What the kernel hands back with a completion: the operation it belongs to.
    struct Op {
        enum Kind : uint8_t { kOpen, kPiece, kTransferStat, kWakeUp, kIgnored };
        explicit Op(Kind k) : kind(k) {}
        Kind kind;
    };
    // An open, then a look at what it opened (as fstat, without a system call of its own).
    struct OpenOp : Op {
        OpenOp() : Op(kOpen) {}
        uint64_t tag = 0;
        std::string native;
        bool resolved = false;
        int fd = -1;
        struct statx sx {};
    };
    struct Transfer;
    struct PieceOp : Op {
        PieceOp() : Op(kPiece) {}
        Transfer* owner = nullptr;
        size_t at = 0;
        size_t length = 0;
        size_t done = 0;
    };
    // The look at a file once its read ended.
    struct StatOp : Op {
        StatOp() : Op(kTransferStat) {}
        Transfer* owner = nullptr;
        struct statx sx {};
        int result = 0;
    };
    struct Transfer {
        uint64_t tag = 0;
        int fd = -1;
        unsigned char* buffer = nullptr;
        int64_t offset = 0;
        bool write = false;
        bool blocking = false;  // O_NONBLOCK taken off the file
        bool resubmitted = false;  // the transfer went on after its first entry
        bool statFresh = false;  // the look at the file came after the last byte read
        bool ended = false;
        unsigned inKernel = 0;  // entries of this transfer still in the kernel
        uint32_t error = 0;
        PieceOp piece;
        StatOp stat;
    };

    io_uring_sqe* NextEntry();
    void SubmitOpen(OpenOp* op);
    void SubmitOpenStat(OpenOp* op);
    void SubmitPiece(PieceOp& piece, bool linkStat);
    void SubmitTransferStat(Transfer& t, bool linked);
    /// Hands the transfer's event out once nothing of it is left in the kernel.
    void SettleTransfer(Transfer& t);
    void ArmWakeUp();
    void Move(QueuedFile file, unsigned char* buffer, size_t size, int64_t offset, bool write, uint64_t tag);
    /// Handles every completion the ring holds.
    void Reap();
    void Handle(Op* op, int result, uint32_t flags);
    void HandleOpen(OpenOp* op, int result);
    void HandlePiece(PieceOp& piece, int result);
    void CloseNow(int fd);
    size_t HandOut(FileEvent* events, size_t capacity);

    io_uring m_ring{};
    bool m_started = false;
    int m_wakeFd = -1;
    bool m_skipCloseCompletions = false;
    unsigned m_inKernel = 0;  // entries whose completion has not been reaped (closes aside)
    std::vector<FileEvent> m_ready;
    std::atomic<bool> m_sleeping{false};
    Op m_wakeOp{Op::kWakeUp};
    Op m_ignoredOp{Op::kIgnored};
};

bool UringFileQueue::Start(std::string& whyNot) {
    io_uring_params params{};
    params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN;
    params.cq_entries = kCompletionEntries;
    int result = io_uring_queue_init_params(kRingEntries, &m_ring, &params);
    if (result == -EINVAL) {
        // An older kernel without the newer set-up flags.
        params = {};
        params.flags = IORING_SETUP_CQSIZE;
        params.cq_entries = kCompletionEntries;
        result = io_uring_queue_init_params(kRingEntries, &m_ring, &params);
    }
    if (result < 0) {
        whyNot = std::string("io_uring refused: ") + std::strerror(-result);
        return false;
    }
    m_started = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&m_ring);
    const bool complete = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
        io_uring_opcode_supported(probe, IORING_OP_READ) && io_uring_opcode_supported(probe, IORING_OP_WRITE) &&
        io_uring_opcode_supported(probe, IORING_OP_CLOSE) && io_uring_opcode_supported(probe, IORING_OP_POLL_ADD);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!complete) {
        whyNot = "io_uring lacks file operations";
        return false;
    }
    if ((params.features & IORING_FEAT_EXT_ARG) == 0) {
        whyNot = "io_uring cannot wait with a time limit";
        return false;
    }
    m_skipCloseCompletions = (params.features & IORING_FEAT_CQE_SKIP) != 0;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        whyNot = std::string("no eventfd: ") + std::strerror(errno);
        return false;
    }
    // A ring can be set up where submitting to it is refused (a seccomp filter on io_uring_enter):
    // one operation sent and reaped now tells, before any load depends on it.
    io_uring_sqe* nop = io_uring_get_sqe(&m_ring);
    io_uring_prep_nop(nop);
    io_uring_sqe_set_data(nop, &m_ignoredOp);
    result = io_uring_submit_and_wait(&m_ring, 1);
    if (result < 0) {
        whyNot = std::string("io_uring_enter refused: ") + std::strerror(-result);
        return false;
    }
    io_uring_cqe* cqe = nullptr;
    if (io_uring_peek_cqe(&m_ring, &cqe) == 0) io_uring_cqe_seen(&m_ring, cqe);
    ArmWakeUp();
    return true;
}

UringFileQueue::~UringFileQueue() {
    if (m_started) {
        // Transfers still running write into buffers and files their owner frees after this.
        PostWork();
        while (m_inKernel > 0) {
            io_uring_submit(&m_ring);
            io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe(&m_ring, &cqe) == 0) Reap();
        }
        for (FileEvent& event : m_ready) {
            if (event.file.fd >= 0) close(event.file.fd);
        }
        m_ready.clear();
        io_uring_submit(&m_ring);  // closes still queued
    }
    ForgetAll();
    if (m_started) io_uring_queue_exit(&m_ring);
    if (m_wakeFd >= 0) close(m_wakeFd);
}

io_uring_sqe* UringFileQueue::NextEntry() {
    io_uring_sqe* sqe = io_uring_get_sqe(&m_ring);
    while (sqe == nullptr) {
        // The ring is full: send what it holds; when the kernel takes nothing more until
        // completions are taken, wait for one and take them.
        if (io_uring_submit(&m_ring) <= 0) {
            io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe(&m_ring, &cqe) == 0) Reap();
        }
        sqe = io_uring_get_sqe(&m_ring);
    }
    return sqe;
}

void UringFileQueue::ArmWakeUp() {
    io_uring_sqe* sqe = NextEntry();
    io_uring_prep_poll_multishot(sqe, m_wakeFd, POLLIN);
    io_uring_sqe_set_data(sqe, &m_wakeOp);
}

void UringFileQueue::SubmitOpen(OpenOp* op) {
    io_uring_sqe* sqe = NextEntry();
    // Without blocking: opening a pipe for reading would wait for a writer.
    io_uring_prep_openat(sqe, AT_FDCWD, op->native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    // The kernel's workers, one per operation waiting, open side by side; done during the call
    // the opens and reads of many files would take one after another on this thread.
    sqe->flags |= IOSQE_ASYNC;
    io_uring_sqe_set_data(sqe, op);
    ++m_inKernel;
}

void UringFileQueue::OpenRead(std::string_view systemPath, uint64_t tag) {
    ++m_pending;
    if (NameRefused(systemPath)) {
        FileEvent event;
        event.tag = tag;
        event.error = kErrorInvalidName;
        m_ready.push_back(event);
        return;
    }
    auto* op = new OpenOp();
    op->tag = tag;
    op->native = SlashForm(systemPath);
    SubmitOpen(op);
}

void UringFileQueue::SubmitPiece(PieceOp& piece, bool linkStat) {
    Transfer& t = *piece.owner;
    io_uring_sqe* sqe = NextEntry();
    const size_t length = std::min(piece.length - piece.done, kLargestEntry);
    unsigned char* at = t.buffer + piece.at + piece.done;
    const int64_t position = t.offset + static_cast<int64_t>(piece.at + piece.done);
    if (t.write) {
        io_uring_prep_write(sqe, t.fd, at, static_cast<unsigned>(length), static_cast<uint64_t>(position));
    } else {
        io_uring_prep_read(sqe, t.fd, at, static_cast<unsigned>(length), static_cast<uint64_t>(position));
    }
    sqe->flags |= IOSQE_ASYNC;
    io_uring_sqe_set_data(sqe, &piece);
    ++m_inKernel;
    ++t.inKernel;
    if (linkStat) {
        // The look at the file runs right after the read, even a short one, in the same call.
        sqe->flags |= IOSQE_IO_HARDLINK;
        SubmitTransferStat(t, true);
    }
}

void UringFileQueue::SubmitTransferStat(Transfer& t, bool linked) {
    io_uring_sqe* sqe = NextEntry();
    io_uring_prep_statx(sqe, t.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &t.stat.sx);
    io_uring_sqe_set_data(sqe, &t.stat);
    ++m_inKernel;
    ++t.inKernel;
    t.statFresh = !linked;
}

void UringFileQueue::SubmitOpenStat(OpenOp* op) {
    io_uring_sqe* sqe = NextEntry();
    io_uring_prep_statx(sqe, op->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &op->sx);
    io_uring_sqe_set_data(sqe, op);
    ++m_inKernel;
}

void UringFileQueue::CloseNow(int fd) {
    io_uring_sqe* sqe = NextEntry();
    io_uring_prep_close(sqe, fd);
    io_uring_sqe_set_data(sqe, &m_ignoredOp);
    if (m_skipCloseCompletions) sqe->flags |= IOSQE_CQE_SKIP_SUCCESS;
}

void UringFileQueue::Move(QueuedFile file, unsigned char* buffer, size_t size, int64_t offset, bool write,
                          uint64_t tag) {
    if (PieceCount(size) > 1) {
        MoveOnWorkers(file, buffer, size, offset, write, tag);
        return;
    }
    ++m_pending;
    auto* t = new Transfer();
    t->tag = tag;
    t->fd = file.fd;
    t->buffer = buffer;
    t->offset = offset;
    t->write = write;
    t->piece.owner = t;
    t->piece.length = size;
    t->stat.owner = t;
    if (size == 0) {
        t->ended = true;
        SettleTransfer(*t);
        return;
    }
    SubmitPiece(t->piece, !write);
}

void UringFileQueue::Close(QueuedFile file) {
    if (file.fd >= 0) CloseNow(file.fd);
}

void UringFileQueue::Reap() {
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(&m_ring, head, cqe) {
        ++seen;
        Handle(static_cast<Op*>(io_uring_cqe_get_data(cqe)), cqe->res, cqe->flags);
    }
    io_uring_cq_advance(&m_ring, seen);
}

void UringFileQueue::Handle(Op* op, int result, uint32_t flags) {
    switch (op->kind) {
        case Op::kOpen:
            --m_inKernel;
            HandleOpen(static_cast<OpenOp*>(op), result);
            break;
        case Op::kPiece:
            --m_inKernel;
            HandlePiece(*static_cast<PieceOp*>(op), result);
            break;
        case Op::kTransferStat: {
            --m_inKernel;
            auto* stat = static_cast<StatOp*>(op);
            stat->result = result;
            --stat->owner->inKernel;
            SettleTransfer(*stat->owner);
            break;
        }
        case Op::kWakeUp: {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
            if ((flags & IORING_CQE_F_MORE) == 0) ArmWakeUp();
            break;
        }
        case Op::kIgnored:
            break;
    }
}

void UringFileQueue::HandleOpen(OpenOp* op, int result) {
    FileEvent event;
    event.tag = op->tag;
    if (op->fd >= 0) {
        // The look at what was opened.
        event.error = result < 0 ? ErrorFromErrno(-result) : NotAFileError(op->sx.stx_mode);
        if (event.error == 0) {
            event.file.fd = op->fd;
            event.identity = IdentityOf(op->sx);
        } else {
            CloseNow(op->fd);
        }
        m_ready.push_back(event);
        delete op;
        return;
    }
    if (result == -EINTR || result == -EAGAIN) {
        SubmitOpen(op);
        return;
    }
    if ((result == -ENOENT || result == -ENOTDIR) && !op->resolved) {
        // Not as spelt: looked up case-insensitively once.
        op->resolved = true;
        std::string resolved = ResolveNative(op->native, true);
        if (resolved != op->native) {
            op->native = std::move(resolved);
            SubmitOpen(op);
            return;
        }
    }
    if (result >= 0) {
        op->fd = result;
        SubmitOpenStat(op);
        return;
    }
    event.error = OpenError(-result, op->native);
    m_ready.push_back(event);
    delete op;
}

void UringFileQueue::HandlePiece(PieceOp& piece, int result) {
    Transfer& t = *piece.owner;
    --t.inKernel;
    if (result == -EAGAIN && !t.write && !t.blocking) {
        // Opened without blocking, the file refuses to wait for the disk: it may now.
        const int flags = fcntl(t.fd, F_GETFL);
        if (flags >= 0) fcntl(t.fd, F_SETFL, flags & ~O_NONBLOCK);
        t.blocking = true;
        t.resubmitted = true;
        SubmitPiece(piece, false);
        return;
    }
    if (result == -EINTR || (result == -EAGAIN && !t.write)) {
        t.resubmitted = true;
        SubmitPiece(piece, false);
        return;
    }
    if (result > 0) {
        piece.done += static_cast<size_t>(result);
        if (piece.done < piece.length) {
            // A short transfer goes on where it stopped; a read ends when the file does.
            t.resubmitted = true;
            SubmitPiece(piece, false);
            return;
        }
    } else if (result < 0) {
        if (t.error == 0) t.error = ErrorFromErrno(-result);
    } else if (t.write && piece.length > 0) {
        if (t.error == 0) t.error = kErrorWriteFault;
    }
    t.ended = true;
    SettleTransfer(t);
}

void UringFileQueue::SettleTransfer(Transfer& t) {
    if (!t.ended || t.inKernel != 0) return;
    if (!t.write && t.error == 0) {
        // The look at the file must come after the last byte read: a linked one made before the
        // read went on does not count.
        const bool fresh = t.statFresh || (!t.resubmitted && t.piece.length > 0);
        if (!fresh) {
            SubmitTransferStat(t, false);
            return;
        }
    }
    FileEvent event;
    event.tag = t.tag;
    event.error = t.error;
    if (!t.write && event.error == 0) {
        if (t.stat.result < 0) {
            event.error = ErrorFromErrno(-t.stat.result);
        } else {
            event.identity = IdentityOf(t.stat.sx);
        }
    }
    event.bytes = t.piece.done;
    m_ready.push_back(event);
    delete &t;
}

size_t UringFileQueue::HandOut(FileEvent* events, size_t capacity) {
    size_t count = std::min(capacity, m_ready.size());
    std::copy(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(count), events);
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(count));
    m_pending -= count;
    count += TakeFinished(events + count, capacity - count);
    return count;
}

size_t UringFileQueue::Wait(FileEvent* events, size_t capacity, uint32_t timeoutMs) {
    PostWork();
    Reap();
    if (!m_ready.empty() || HasFinished() || m_woken.exchange(false) || timeoutMs == 0) {
        io_uring_submit(&m_ring);
        Reap();
        return HandOut(events, capacity);
    }
    m_sleeping.store(true);
    if (HasFinished() || m_woken.load()) {
        io_uring_submit(&m_ring);
    } else {
        ObserveWake(WakeStep::Sleeping);
        io_uring_cqe* cqe = nullptr;
        __kernel_timespec limit{};
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_nsec = static_cast<long long>(timeoutMs % 1000) * 1000000LL;
        const int result =
            io_uring_submit_and_wait_timeout(&m_ring, &cqe, 1, timeoutMs == kInfinite ? nullptr : &limit, nullptr);
        if (result < 0 && result != -ETIME && result != -EINTR && result != -EBUSY) {
            // The ring refuses to send: wait for completions to make room.
            io_uring_wait_cqe(&m_ring, &cqe);
        }
    }
    m_sleeping.store(false);
    m_woken.store(false);
    Reap();
    return HandOut(events, capacity);
}

}  // namespace

std::unique_ptr<FileQueue> CreateUringQueue(std::string& whyNot) {
    auto queue = std::make_unique<UringFileQueue>();
    if (!queue->Start(whyNot)) return nullptr;
    return queue;
}

}  // namespace plat::detail
