#pragma once

#include <atomic>
#include <cstdint>

// Posted thread messages and thread timers, as the converter's watch threads use them.
//
// Every thread may own one message queue, created on its first call of any function below that
// concerns its own queue. Queues are addressed by thread id, unbounded and first-in first-out.
// A timer belongs to the thread that last set it; its timer message is handed out by GetMessage or
// PeekMessage only when no posted message waits, and at most once per expiry.
//
// All waiting and all timer due times go through the process clock (SetClock), so tests can drive
// debounce timers, repeat windows and retry sleeps with a manual clock in no time.
namespace plat {

using ThreadId = uint32_t;

/// The quit message: GetMessage returns false when it takes one.
inline constexpr uint32_t kMsgQuit = 0x0012;
/// A timer's message: wParam is the timer id, lParam its procedure.
inline constexpr uint32_t kMsgTimer = 0x0113;

/// Called when a timer message is dispatched: window (always null here), message, timer id, time
/// in milliseconds of the process clock.
using TimerProc = void (*)(void* window, uint32_t message, uintptr_t timerId, uint32_t time);

/// One message taken from a thread's queue.
struct ThreadMessage {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0;  ///< process clock in milliseconds when the message was taken
};

/// The kernel id of the calling thread.
ThreadId GetCurrentThreadId();

/// Appends a message to the queue of a thread. False with kErrorInvalidThreadId (1444) when that
/// thread has no queue (it never used one, or it has ended). Posting to the calling thread creates
/// its queue.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);

/// Waits for the next message of the calling thread's queue: a posted message first, else the
/// earliest due timer. False when the message taken is kMsgQuit.
bool GetMessage(ThreadMessage& msg);

/// Like GetMessage but never waits: false when nothing is posted and no timer is due.
bool PeekMessage(ThreadMessage& msg);

/// Calls a timer message's procedure; any other message is ignored.
void DispatchMessage(const ThreadMessage& msg);

/// Sets a timer for the calling thread. With id 0, or an id that no live timer has, a new timer is
/// made and its id (never 0) returned. With the id of a live timer, that timer is moved to the
/// calling thread and restarted: it is next due elapseMs from now. Timers repeat every elapseMs
/// (at least 10 ms) until set again or killed. A timer without a procedure is kept but never fires,
/// which is how a timer is stopped while its id stays valid.
uint32_t SetTimer(uint32_t id, uint32_t elapseMs, TimerProc proc);

/// Removes a timer. False when no timer has that id.
bool KillTimer(uint32_t id);

/// The process clock: monotonic time and sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    /// Monotonic time in microseconds.
    virtual int64_t NowMicroseconds() = 0;
    /// Suspends the calling thread for the given time as this clock counts it.
    virtual void SleepMilliseconds(uint32_t ms) = 0;
    /// True when time only moves when told to; waits then depend on Advance, not on real time.
    virtual bool IsManual() const { return false; }
};

/// A clock that stands still until advanced. Sleeping on it advances it by the time slept, so code
/// that sleeps runs at once and later due times are seen as passed.
class ManualClock : public Clock {
public:
    int64_t NowMicroseconds() override;
    void SleepMilliseconds(uint32_t ms) override;
    bool IsManual() const override { return true; }
    /// Moves the time forward and wakes every thread waiting in GetMessage.
    void AdvanceMicroseconds(int64_t us);
    void AdvanceMilliseconds(int64_t ms) { AdvanceMicroseconds(ms * 1000); }
    /// Total time slept through SleepMilliseconds, in milliseconds.
    uint64_t SleptMilliseconds() const;

private:
    std::atomic<int64_t> m_now{1'000'000};  // away from 0, so no difference looks like "unset"
    std::atomic<uint64_t> m_slept{0};
};

/// The process clock (the steady system clock unless replaced).
Clock& GetClock();
/// Replaces the process clock; null restores the system clock. Meant for tests: set it while no
/// other thread waits on messages.
void SetClock(Clock* clock);

/// Time of the process clock in milliseconds and microseconds.
int64_t ClockMicroseconds();
uint32_t ClockMilliseconds();
/// Sleeps through the process clock.
void ClockSleep(uint32_t ms);

}  // namespace plat
