#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// An I/O completion port: a queue of completion packets that one or more threads wait on. Packets
// are posted by hand or produced by sources bound to the port (directory handles), which the
// waiting thread itself drains while it waits, so no extra thread is needed to serve them.
namespace plat {

/// A wait without time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

/// Identifies one outstanding operation; its owner keeps it alive while the operation runs.
struct Overlapped {
    uint64_t internal = 0;
};

/// One completion: transferred bytes, the key its source was bound with, the operation's block
/// and its error number (0 for success, kErrorOperationAborted for a read cut short by a close).
struct CompletionPacket {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    Overlapped* overlapped = nullptr;
    uint32_t error = 0;
};

/// Something that produces packets when its file descriptor becomes readable.
class CompletionSource {
public:
    virtual ~CompletionSource() = default;
    /// The descriptor to wait on, or -1 when there is nothing to wait for any more.
    virtual int PollDescriptor() const = 0;
    /// Called by a waiting thread when the descriptor is readable; may post packets.
    virtual void OnReadable() = 0;
};

class CompletionPort {
public:
    /// A port with an empty queue; Valid() is false (last error set) when no eventfd could be made.
    CompletionPort();
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    bool Valid() const { return m_eventFd >= 0; }

    /// Appends a packet and wakes one waiting thread. False on an invalid port.
    bool Post(uint32_t bytes, uintptr_t key, Overlapped* overlapped, uint32_t error = 0);
    /// Takes the oldest packet, waiting up to timeoutMs (kInfinite: no limit) while serving the
    /// bound sources. False with kErrorTimeout when none came in time.
    bool Get(CompletionPacket& packet, uint32_t timeoutMs = kInfinite);

    /// Serves a source from now on; the port keeps it alive while a wait uses it.
    void AddSource(std::shared_ptr<CompletionSource> source);
    /// Stops serving a source and wakes the waiters, so no wait goes on using it.
    void RemoveSource(const CompletionSource* source);

private:
    void Wake();

    int m_eventFd = -1;
    std::mutex m_mutex;
    std::deque<CompletionPacket> m_packets;
    std::vector<std::shared_ptr<CompletionSource>> m_sources;
};

}  // namespace plat
