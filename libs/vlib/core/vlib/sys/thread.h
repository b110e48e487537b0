#pragma once
// Threads of the base library: a VLib::Thread runs a VLib::Runnable and keeps its exit code after
// the run. Any thread can get an object of its own (GetCurrentXThread) to carry its name.

#include <cstdint>
#include <memory>

#include "vlib/noncopyable.h"
#include "vlib/sys/memory.h"
#include "vlib/vstring.h"

namespace VLib {

class Thread;

/// The work a thread runs. Run's result becomes the thread's exit code.
class Runnable {
public:
    virtual ~Runnable() = default;
    /// The thread's body; its result is the exit code.
    virtual int Run() = 0;
    /// The thread that runs (or last ran) this object; set by Thread::Start.
    Thread* GetThread() const { return m_thread; }

private:
    friend class Thread;
    Thread* m_thread = nullptr;
};

/// Longest thread name the system keeps (without the terminating zero); longer names are kept in
/// full by the thread object and cut for the system.
inline constexpr std::size_t kSystemThreadNameMax = 15;

class Thread : NonCopyable {
public:
    Thread();
    /// Expects the thread to have ended (reports otherwise) and releases the handle.
    ~Thread();

    /// Starts runnable on a new thread; with lowPriority the thread runs below normal priority.
    /// Reports and starts nothing when this object's thread still runs. Ends the process with
    /// 1078 when no thread can be created.
    void Start(Runnable* runnable, bool lowPriority = false);
    /// Waits for the thread to end, at most the given time (0: no limit). True when it has ended,
    /// and at once when no thread runs.
    bool Join(std::uint32_t milliseconds);
    /// True while the started thread has not returned from its run.
    bool IsRunning() const;
    /// -1 while the thread runs (or before it ran), else the run's result.
    int GetExitCode() const;
    /// Releases the handle of an ended thread (reports when it still runs).
    void Cleanup();

    void SetHighestPriority();
    void SetLowPriority(bool low);
    bool IsLowPriority() const;
    /// True when the caller is this object's thread.
    bool IsCurrentThread() const;
    /// The system id of the started thread; 0 before a start and for adopted threads.
    std::uint32_t GetThreadId() const { return m_threadId; }

    /// The calling thread's object: the one that started it, or one made on first request.
    static Thread* GetCurrentXThread();
    /// The full name given to the calling thread (empty when none).
    static const String& GetCurrentThreadName();
    /// Names the calling thread: the object keeps the full name, the system gets at most
    /// kSystemThreadNameMax bytes, cut at a character boundary.
    static void SetCurrentThreadName(const char* name);
    static void RecordMainThread();
    static bool HasMainThread();
    static bool IsMainThread();
    static void SetStartCallback(void (*callback)());

    VLIB_SMEM_CLASS_OPERATORS

    struct Handle;

private:
    int m_exitCode = -1;
    std::shared_ptr<Handle> ThreadHandle;
    std::uint32_t m_threadId = 0;
    String m_name;
    int m_priority = 0;
};

/// The system id of the calling thread.
std::uint32_t GetCurrentThreadId();

/// The system name cut of a thread name: at most kSystemThreadNameMax bytes, never splitting a
/// UTF-8 sequence.
String SystemThreadName(const char* name);

}  // namespace VLib
