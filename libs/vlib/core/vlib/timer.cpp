/*
 * Keeps the library's running time: a mutex-guarded pausable timer whose scaled time grows by the
 * step times the scale and whose real time grows by the whole step, and a process-wide system
 * timer that S_InitTimer registers and Advance moves. Every counter read goes through a
 * replaceable source, by default the monotonic clock counted in nanoseconds at a fixed frequency
 * of 10^9. S_InitTimer must succeed before PerformanceCounterSeconds has a frequency to divide by,
 * while the frame-delta clock reads its own frequency on its first call. The permanent and the
 * temporary pause counts share one saved scale.
 */
#include "vlib/timer.h"

#include <time.h>

#include "vlib/debug.h"

namespace VLib {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// Returned whenever there is no earlier reading to measure from: about one thirtieth of a second.
constexpr double kDefaultFrameDelta = 0.03333;

// Succeeds when clock_getres accepts CLOCK_MONOTONIC; the resolution it fills in is never used.
bool ReadMonotonicFrequency(std::int64_t* frequency) {
    timespec resolution;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
    // The counter counts nanoseconds whatever the clock's resolution.
    *frequency = kNanosecondsPerSecond;
    return true;
}

// Seconds and nanoseconds are folded into one nanosecond count; for example 5 s and 250 ns give
// 5000000250.
bool ReadMonotonicCounter(std::int64_t* counter) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    *counter = static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    return true;
}

// The default source, and the one SetPerformanceCounterSource falls back to when given null.
const Detail::PerformanceCounterSource kMonotonicSource{ReadMonotonicFrequency, ReadMonotonicCounter};
// All counter reads in this file go through this pointer, so a replaced source reaches
// S_InitTimer, ReadPerformanceCounter and the frame clock alike.
const Detail::PerformanceCounterSource* g_counterSource = &kMonotonicSource;

// Process-wide values without a lock: they are set up and used from one thread.
TimerBase* g_systemTimer = nullptr;
// Zero until S_InitTimer reads a positive frequency, and set back to zero when it fails.
std::int64_t g_counterFrequency = 0;

// State of GetFrameDeltaSeconds, kept apart from g_counterFrequency: the frequency read on its
// first call and the previous counter reading.
struct FrameDeltaClock {
    bool initialised = false;
    double frequency = 0.0;
    std::int64_t last = 0;
};
FrameDeltaClock g_frameClock;

/// Built during static initialisation, like every start-up object of the library.
TimerBase& g_globalTimerAtStart = GetGlobalTimer();

}  // namespace

namespace Detail {
// Returns the previous source so that a test can put it back. The frame clock keeps whatever
// frequency it already read from an earlier source.
const PerformanceCounterSource* SetPerformanceCounterSource(const PerformanceCounterSource* source) {
    const PerformanceCounterSource* previous = g_counterSource;
    g_counterSource = source ? source : &kMonotonicSource;
    return previous;
}
}  // namespace Detail

// ---- TimerBase ----------------------------------------------------------------------------------

bool TimerBase::IsPaused() const {
    ScopedLock lock(m_mutex);
    return m_pauseCount != 0 || m_tempPauseCount != 0;
}

bool TimerBase::IsPausedPermanently() const {
    ScopedLock lock(m_mutex);
    return m_pauseCount != 0;
}

// count is one of the two pause counters; both share m_savedScale.
void TimerBase::Pause(std::uint32_t& count) {
    ScopedLock lock(m_mutex);
    ++count;
    // A second pause finds the scale at 0 and keeps the one saved by the first.
    if (m_timeScale > 0.0) m_savedScale = m_timeScale;
    m_timeScale = 0.0;
}

// Returns true only when this unpause leaves both counts at zero. For example, with one permanent
// and one temporary pause, the first unpause returns false and the scale stays 0.
bool TimerBase::Unpause(std::uint32_t& count, bool restoreSaved, const char* message) {
    {
        ScopedLock lock(m_mutex);
        if (count != 0) {
            --count;
            // IsPaused locks the same mutex again; the mutex is recursive, so this does not block.
            if (IsPaused()) return false;
            // The saved scale comes back unless unpause-reset is set and restoreSaved is false;
            // that case gives 1.0.
            m_timeScale = (restoreSaved || !m_unpauseReset) ? m_savedScale : 1.0;
            return true;
        }
    }
    // Reported without the timer's lock: delivery holds the output lock and the file listener
    // then reads this timer, so reporting under the lock could deadlock against another thread.
    Debug::Error("%s", message);
    return false;
}

void TimerBase::TB_Pause() { Pause(m_pauseCount); }

void TimerBase::TB_PauseTemporarily() { Pause(m_tempPauseCount); }

bool TimerBase::TB_UnPause(bool restoreSaved) {
    return Unpause(m_pauseCount, restoreSaved, "TimerBase.TB_UnPause(): Trying to unpause while game was not paused");
}

bool TimerBase::TB_UnpauseTemporarily(bool restoreSaved) {
    return Unpause(m_tempPauseCount, restoreSaved,
                   "TimerBase.TB_UnpauseTemporarily(): Trying to unpause while game was not paused "
                   "temporarily");
}

// Static: it moves the registered system timer, not any particular object. A dt that is zero,
// negative or NaN fails the test and changes nothing.
void TimerBase::Advance(double dt) {
    TimerBase* timer = g_systemTimer;
    if (!(dt > 0.0) || !timer) return;
    ScopedLock lock(timer->m_mutex);
    timer->m_realTime += dt;
    // While paused the scale is 0, so only real time grows.
    timer->m_scaledTime += dt * timer->m_timeScale;
}

double TimerBase::GetScaledTime() const {
    ScopedLock lock(m_mutex);
    return m_scaledTime;
}

double TimerBase::GetRealTime() const {
    ScopedLock lock(m_mutex);
    return m_realTime;
}

double TimerBase::GetTimeScale() const {
    ScopedLock lock(m_mutex);
    return m_timeScale;
}

// While paused the scale stays 0 and the new value waits in m_savedScale. An unpause with reset
// set and restoreSaved false still replaces it with 1.0.
void TimerBase::SetTimeScale(double scale) {
    ScopedLock lock(m_mutex);
    if (m_pauseCount != 0 || m_tempPauseCount != 0)
        m_savedScale = scale;
    else
        m_timeScale = scale;
}

void TimerBase::SetUnpauseReset(bool reset) {
    ScopedLock lock(m_mutex);
    m_unpauseReset = reset;
}

// A function-local static, so the timer is built on the first call; g_globalTimerAtStart makes
// that call during static initialisation.
TimerBase& GetGlobalTimer() {
    static TimerBase timer;
    return timer;
}

// ---- System timer and counter -----------------------------------------------------------------

bool S_InitTimer(TimerBase& timer) {
    // Registration comes before the counter check, so the timer stays the system timer, and
    // Advance moves it, even when this returns false.
    g_systemTimer = &timer;
    {
        ScopedLock lock(timer.m_mutex);
        timer.m_timeScale = 1.0;
    }
    std::int64_t frequency = 0;
    // A zero or negative frequency counts as a failure too.
    if (!g_counterSource->readFrequency(&frequency) || frequency <= 0) {
        g_counterFrequency = 0;
        Debug::Error("S_InitTimer() Unable to QueryPerformanceFrequency()");
        return false;
    }
    g_counterFrequency = frequency;
    std::int64_t counter = 0;
    g_counterSource->readCounter(&counter);
    // Whole days left before the counter passes INT64_MAX. At 10^9 counts per second and a counter
    // near 0 this is about 9.22e9 seconds, 106751 days.
    const std::int64_t days = ((INT64_MAX - counter) / frequency) / 86400;
    // Printed only when the overflow is less than 1000 days away.
    if (days < 1000)
        Debug::Print(Debug::CH_General,
                     "Performance counter frequency: %f MHz - Performance counter overflows in %lld days",
                     static_cast<double>(frequency) * 0.000001, static_cast<long long>(days));
    if (days < 1) {
        Debug::Error("The hardware performance counter is unsupported.");
        return false;
    }
    return true;
}

bool InitSystemTimer(TimerBase& timer) {
    if (S_InitTimer(timer)) return true;
    Debug::Error("INIT: Can't init system timer!");
    return false;
}

TimerBase* GetSystemTimer() { return g_systemTimer; }

// A failed read reports an error and gives 0.
std::int64_t ReadPerformanceCounter() {
    std::int64_t counter = 0;
    if (!g_counterSource->readCounter(&counter)) {
        Debug::Error("Failed to read system high-performance counter!");
        return 0;
    }
    return counter;
}

std::int64_t GetPerformanceCounterFrequency() { return g_counterFrequency; }

double PerformanceCounterSeconds(std::int64_t start) {
    // The counter is read before the frequency test, so a failing source still reports its error.
    const std::int64_t now = ReadPerformanceCounter();
    // Without a frequency (S_InitTimer not run or failed) there is no time to give.
    if (g_counterFrequency <= 0) return 0.0;
    return static_cast<double>(now - start) / static_cast<double>(g_counterFrequency);
}

double GetFrameDeltaSeconds(bool reset) {
    // The first call only starts the clock. Its frequency comes from the current source and is
    // kept for all later calls, whether or not S_InitTimer has run.
    if (!g_frameClock.initialised) {
        std::int64_t frequency = 0;
        g_counterSource->readFrequency(&frequency);
        g_frameClock.frequency = static_cast<double>(frequency);
        g_frameClock.initialised = true;
        g_frameClock.last = ReadPerformanceCounter();
        return kDefaultFrameDelta;
    }
    // A reset restarts the measurement from now, so the next call measures from this point.
    if (reset) {
        g_frameClock.last = ReadPerformanceCounter();
        return kDefaultFrameDelta;
    }
    const std::int64_t now = ReadPerformanceCounter();
    const std::int64_t last = g_frameClock.last;
    g_frameClock.last = now;
    // A source without a frequency gives 0 rather than a division by zero. For example, 16666667
    // counts at 10^9 per second give about 0.0167 s.
    if (g_frameClock.frequency <= 0.0) return 0.0;
    return static_cast<double>(now - last) / g_frameClock.frequency;
}

}  // namespace VLib
