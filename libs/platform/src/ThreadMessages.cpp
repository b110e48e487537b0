#include "platform/ThreadMessages.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Errors.h"

namespace plat {
namespace {

// Shortest timer period, as the system this replaces clamps it: an elapse of 0 would otherwise
// make a timer fire on every GetMessage.
constexpr uint32_t kMinimumTimerElapseMs = 10;

class SteadyClock final : public Clock {
public:
    int64_t NowMicroseconds() override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMilliseconds(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

struct Queue {
    std::condition_variable wake;
    std::deque<ThreadMessage> posted;
};

struct Timer {
    ThreadId owner = 0;  // 0 once the owning thread has ended; the id stays valid for a later SetTimer
    int64_t dueUs = 0;
    uint32_t elapseMs = 0;
    TimerProc proc = nullptr;
};

// Messages are rare (one per file change), so one lock for every queue and timer keeps the rules
// simple. The state is never destroyed: threads may still end after static destruction has begun.
struct State {
    std::mutex mutex;
    std::unordered_map<ThreadId, std::unique_ptr<Queue>> queues;
    std::map<uint32_t, Timer> timers;
    uint32_t nextTimerId = 1;
};

State& GetState() {
    static State* state = new State;
    return *state;
}

SteadyClock g_steadyClock;
std::atomic<Clock*> g_clock{&g_steadyClock};

// Removes the thread's queue when the thread ends, so a later thread with a reused id starts clean
// and posts to an ended thread fail as they should.
struct QueueOwnership {
    ThreadId id = 0;
    ~QueueOwnership() {
        if (id == 0) {
            return;
        }
        State& state = GetState();
        std::lock_guard lock(state.mutex);
        state.queues.erase(id);
        for (auto& [timerId, timer] : state.timers) {
            if (timer.owner == id) {
                timer.owner = 0;
            }
        }
    }
};
thread_local QueueOwnership t_queueOwnership;

// The calling thread's queue; the state lock must be held.
Queue& OwnQueueLocked(State& state) {
    ThreadId self = GetCurrentThreadId();
    auto it = state.queues.find(self);
    if (it == state.queues.end()) {
        it = state.queues.emplace(self, std::make_unique<Queue>()).first;
        t_queueOwnership.id = self;
    }
    return *it->second;
}

void WakeAllLocked(State& state) {
    for (auto& [id, queue] : state.queues) {
        queue->wake.notify_all();
    }
}

int64_t PeriodUs(uint32_t elapseMs) { return static_cast<int64_t>(std::max(elapseMs, kMinimumTimerElapseMs)) * 1000; }

// Takes the next message for the calling thread; waits when asked to. The state lock is held.
bool TakeMessageLocked(State& state, std::unique_lock<std::mutex>& lock, ThreadMessage& msg, bool wait) {
    Queue& queue = OwnQueueLocked(state);
    const ThreadId self = GetCurrentThreadId();
    for (;;) {
        Clock& clock = GetClock();
        const int64_t now = clock.NowMicroseconds();
        if (!queue.posted.empty()) {
            msg = queue.posted.front();
            queue.posted.pop_front();
            msg.time = static_cast<uint32_t>(now / 1000);
            return true;
        }
        uint32_t nextId = 0;
        Timer* next = nullptr;
        for (auto& [id, timer] : state.timers) {
            if (timer.owner == self && timer.proc != nullptr && (next == nullptr || timer.dueUs < next->dueUs)) {
                next = &timer;
                nextId = id;
            }
        }
        if (next != nullptr && next->dueUs <= now) {
            msg.message = kMsgTimer;
            msg.wParam = nextId;
            msg.lParam = reinterpret_cast<intptr_t>(next->proc);
            msg.time = static_cast<uint32_t>(now / 1000);
            next->dueUs = now + PeriodUs(next->elapseMs);
            return true;
        }
        if (!wait) {
            return false;
        }
        if (next != nullptr && !clock.IsManual()) {
            queue.wake.wait_for(lock, std::chrono::microseconds(next->dueUs - now));
        } else {
            // A manual clock wakes every waiter when it moves; posts and timer changes wake too.
            queue.wake.wait(lock);
        }
    }
}

}  // namespace

ThreadId GetCurrentThreadId() {
    thread_local const ThreadId id = static_cast<ThreadId>(::syscall(SYS_gettid));
    return id;
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    Queue* queue = nullptr;
    if (thread == GetCurrentThreadId()) {
        queue = &OwnQueueLocked(state);
    } else {
        auto it = state.queues.find(thread);
        if (it != state.queues.end()) {
            queue = it->second.get();
        }
    }
    if (queue == nullptr) {
        SetLastError(kErrorInvalidThreadId);
        return false;
    }
    ThreadMessage msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    queue->posted.push_back(msg);
    queue->wake.notify_all();
    return true;
}

bool GetMessage(ThreadMessage& msg) {
    State& state = GetState();
    std::unique_lock lock(state.mutex);
    TakeMessageLocked(state, lock, msg, true);
    return msg.message != kMsgQuit;
}

bool PeekMessage(ThreadMessage& msg) {
    State& state = GetState();
    std::unique_lock lock(state.mutex);
    return TakeMessageLocked(state, lock, msg, false);
}

void DispatchMessage(const ThreadMessage& msg) {
    if (msg.message == kMsgTimer && msg.lParam != 0) {
        auto proc = reinterpret_cast<TimerProc>(msg.lParam);
        proc(nullptr, msg.message, msg.wParam, msg.time);
    }
}

uint32_t SetTimer(uint32_t id, uint32_t elapseMs, TimerProc proc) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    Queue& queue = OwnQueueLocked(state);
    auto it = id != 0 ? state.timers.find(id) : state.timers.end();
    if (it == state.timers.end()) {
        while (state.nextTimerId == 0 || state.timers.count(state.nextTimerId) != 0) {
            ++state.nextTimerId;
        }
        id = state.nextTimerId++;
        it = state.timers.emplace(id, Timer{}).first;
    }
    Timer& timer = it->second;
    timer.owner = GetCurrentThreadId();
    timer.elapseMs = elapseMs;
    timer.proc = proc;
    timer.dueUs = GetClock().NowMicroseconds() + PeriodUs(elapseMs);
    queue.wake.notify_all();
    return id;
}

bool KillTimer(uint32_t id) {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    return state.timers.erase(id) != 0;
}

int64_t ManualClock::NowMicroseconds() { return m_now.load(); }

void ManualClock::SleepMilliseconds(uint32_t ms) {
    m_slept += ms;
    AdvanceMicroseconds(static_cast<int64_t>(ms) * 1000);
}

void ManualClock::AdvanceMicroseconds(int64_t us) {
    m_now += us;
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    WakeAllLocked(state);
}

uint64_t ManualClock::SleptMilliseconds() const { return m_slept.load(); }

Clock& GetClock() { return *g_clock.load(); }

void SetClock(Clock* clock) {
    g_clock.store(clock != nullptr ? clock : &g_steadyClock);
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    WakeAllLocked(state);
}

int64_t ClockMicroseconds() { return GetClock().NowMicroseconds(); }

uint32_t ClockMilliseconds() { return static_cast<uint32_t>(GetClock().NowMicroseconds() / 1000); }

void ClockSleep(uint32_t ms) { GetClock().SleepMilliseconds(ms); }

}  // namespace plat
