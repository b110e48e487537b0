/*
 * Queues completion packets under a mutex and hands them out first-in first-out from Get, which
 * otherwise waits in poll on an eventfd together with the descriptor of every registered source.
 * Post, AddSource and RemoveSource each write the eventfd after changing the shared state, so a
 * Get blocked in poll wakes, looks at the queue again and rebuilds its descriptor list. A source
 * whose descriptor becomes readable gets its OnReadable call on the thread inside Get.
 */
#include "platform/CompletionPort.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/Errors.h"

namespace plat {

CompletionPort::CompletionPort() {
    // Non-blocking, so Wake never stalls on a full counter and the drain read in Get never blocks;
    // on failure m_eventFd stays negative and the error is set.
    m_eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_eventFd < 0) {
        SetLastErrorFromErrno(errno);
    }
}

CompletionPort::~CompletionPort() {
    if (m_eventFd >= 0) {
        ::close(m_eventFd);
    }
}

void CompletionPort::Wake() {
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] ssize_t written = ::write(m_eventFd, &one, sizeof one);
}

bool CompletionPort::Post(uint32_t bytes, uintptr_t key, Overlapped* overlapped, uint32_t error) {
    if (!Valid()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(CompletionPacket{bytes, key, overlapped, error});
    }
    // Woken only after the lock is released, so the waiter can take the packet at once.
    Wake();
    return true;
}

void CompletionPort::AddSource(std::shared_ptr<CompletionSource> source) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sources.push_back(std::move(source));
    }
    Wake();
}

void CompletionPort::RemoveSource(const CompletionSource* source) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_sources, [source](const auto& s) { return s.get() == source; });
    }
    Wake();
}

bool CompletionPort::Get(CompletionPacket& packet, uint32_t timeoutMs) {
    if (!Valid()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // With kInfinite the deadline is never read; a timeout of 0 polls once and then reports
    // kErrorTimeout unless a packet is queued.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    std::vector<std::shared_ptr<CompletionSource>> sources;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_packets.empty()) {
                packet = m_packets.front();
                m_packets.pop_front();
                return true;
            }
            // The snapshot keeps every source (and so its descriptor) alive during the poll.
            sources = m_sources;
        }
        fds.assign(1, pollfd{m_eventFd, POLLIN, 0});
        for (const auto& source : sources) {
            fds.push_back(pollfd{source->PollDescriptor(), POLLIN, 0});  // -1 is ignored by poll
        }
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A deadline already passed becomes 0, a poll that does not wait.
            waitMs = static_cast<int>(std::max<int64_t>(left, 0));
        }
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (ready > 0) {
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                // One read resets the counter to zero however many wakes were written, so the next
                // poll blocks again.
                [[maybe_unused]] ssize_t got = ::read(m_eventFd, &count, sizeof count);
            }
            for (size_t i = 0; i < sources.size(); ++i) {
                if (fds[i + 1].revents != 0) {
                    sources[i]->OnReadable();
                }
            }
        }
        sources.clear();
        // Checked after the poll, so a packet that arrived as time ran out is still taken on the
        // next turn.
        if (timeoutMs != kInfinite && Clock::now() >= deadline) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_packets.empty()) {
                SetLastError(kErrorTimeout);
                return false;
            }
        }
    }
}

}  // namespace plat
