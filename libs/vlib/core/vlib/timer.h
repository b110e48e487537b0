#pragma once
// The base library's sense of running time: a pausable timer with a scaled and a real time,
// the system timer that Advance moves, the high-resolution performance counter (a monotonic
// clock here) and a frame-delta clock. Wall-clock time and its texts are in timeutils.h.

#include <cstdint>

#include "vlib/noncopyable.h"
#include "vlib/sys/sync.h"

namespace VLib {

/// Pausable timer. Every operation holds the timer's recursive mutex, so any thread may pause,
/// unpause, advance or read it. Nothing is reported while the mutex is held: the file debug
/// listener reads this timer while it delivers a line.
class TimerBase : NonCopyable {
public:
    TimerBase() = default;

    /// True while a permanent or a temporary pause is in force.
    bool IsPaused() const;
    /// True while a permanent pause is in force.
    bool IsPausedPermanently() const;

    /// Counts a pause and stops the scaled time; the scale in force before the first pause is kept.
    void TB_Pause();
    void TB_PauseTemporarily();
    /// Takes back one pause; true when that ended the last pause and the scale came back (the
    /// saved one, or 1.0 when the unpause-reset flag is set and restoreSaved is false). An unpause
    /// without a pause prints an error and returns false.
    bool TB_UnPause(bool restoreSaved);
    bool TB_UnpauseTemporarily(bool restoreSaved);

    /// Moves the registered system timer: dt seconds of real time and dt times the scale of
    /// scaled time. Nothing happens unless dt > 0 and a system timer is registered.
    static void Advance(double dt);

    /// Seconds of scaled time (what the log and the assertion records stamp).
    double GetScaledTime() const;
    /// Seconds of real time.
    double GetRealTime() const;
    /// The current scale; 0 while paused.
    double GetTimeScale() const;
    /// Sets the scale in force; a paused timer keeps its 0 and restores this value on unpause.
    void SetTimeScale(double scale);
    /// Makes an unpause without restoreSaved go back to 1.0 instead of the saved scale.
    void SetUnpauseReset(bool reset);

private:
    friend bool S_InitTimer(TimerBase& timer);
    bool Unpause(std::uint32_t& count, bool restoreSaved, const char* message);
    void Pause(std::uint32_t& count);

    mutable Mutex m_mutex;
    double m_scaledTime = 0.0;
    double m_realTime = 0.0;
    double m_timeScale = 1.0;
    bool m_unpauseReset = false;
    std::uint32_t m_pauseCount = 0;
    std::uint32_t m_tempPauseCount = 0;
    double m_savedScale = 1.0;
};

/// The process-wide timer, built during static initialisation; nothing advances it unless a
/// host registers it with InitSystemTimer.
TimerBase& GetGlobalTimer();

/// Registers timer as the system timer, sets its scale to 1.0 and checks the counter; false
/// (with an error) when the counter has no frequency or would overflow within a day.
bool S_InitTimer(TimerBase& timer);
/// S_InitTimer with the error "INIT: Can't init system timer!" when it fails.
bool InitSystemTimer(TimerBase& timer);
/// The registered system timer, or null.
TimerBase* GetSystemTimer();

/// Counts of the performance counter; 0 (with an error) when it cannot be read.
std::int64_t ReadPerformanceCounter();
/// Counts per second of the performance counter, as S_InitTimer read it (0 before).
std::int64_t GetPerformanceCounterFrequency();
/// Seconds from the counter value start to now, by the frequency S_InitTimer read.
double PerformanceCounterSeconds(std::int64_t start);
/// Seconds since the previous call; 0.03333 at the first call and whenever reset is true.
double GetFrameDeltaSeconds(bool reset);

namespace Detail {
/// Replaceable counter source, so tests can play a counter that fails or stands still.
struct PerformanceCounterSource {
    bool (*readFrequency)(std::int64_t* frequency);
    bool (*readCounter)(std::int64_t* counter);
};
/// Installs source (null: the monotonic clock); returns the previous one.
const PerformanceCounterSource* SetPerformanceCounterSource(const PerformanceCounterSource* source);
}  // namespace Detail

}  // namespace VLib
