/*
 * Runs a Runnable on a pthread and tracks its life through a shared Handle. The Thread object and
 * the started thread each hold a shared_ptr to it, and the Handle's mutex and condition variable
 * pass the started and finished flags, the thread id and the exit code between them. Start blocks
 * until the new thread has set started. Join waits on finished and joins the pthread once. Cleanup
 * joins or detaches before dropping the handle. A thread not started here gets an adopted object
 * from GetCurrentXThread, kept in a list and never freed; the main thread id and system thread
 * names are also handled here.
 */
#include "vlib/sys/thread.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/ThreadMessages.h"
#include "vlib/error.h"
#include "vlib/sys/check.h"

namespace VLib {

// What the owner and the started thread share; it outlives whichever of the two ends last.
struct Thread::Handle {
    pthread_t thread{};
    bool adopted = false;  // made for a thread this library did not start
    Runnable* runnable = nullptr;
    Thread* owner = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool finished = false;
    bool joined = false;
    int exitCode = -1;
    std::uint32_t threadId = 0;
};

namespace {

thread_local Thread* CurrentThread = nullptr;
std::atomic<std::uint32_t> g_mainThreadId{0};
std::atomic<void (*)()> g_startCallback{nullptr};

// Adopted thread objects are never freed; keeping them listed keeps them reachable for leak checks.
std::mutex& AdoptedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<Thread*>& AdoptedThreads() {
    static auto* list = new std::vector<Thread*>;
    return *list;
}

// Nice values for the priorities the base library knows: below normal (-1), normal (0), highest (2).
int NiceFor(int priority) {
    // Priority -1 gives nice 5, 2 gives -10 and 0 gives 0; any other negative or positive value
    // takes the same mapping as its sign.
    if (priority < 0) return 5;
    if (priority > 0) return -10;
    return 0;
}

void* RunnableAdapterRun(void* arg) {
    // The heap shared_ptr made by Start is moved out and deleted here, so this thread holds its
    // own reference to the Handle even after the owner drops its copy.
    std::shared_ptr<Thread::Handle> handle = std::move(*static_cast<std::shared_ptr<Thread::Handle>*>(arg));
    delete static_cast<std::shared_ptr<Thread::Handle>*>(arg);

    VLIB_CHECK_NAMED(CurrentThread == nullptr, "VLib::Thread::Start::RunnableAdapter::Run", "CurrentThread == NULL",
                     "");
    // Set once per started thread, to the owning Thread, so GetCurrentXThread on this thread
    // returns the owner instead of adopting a new object.
    CurrentThread = handle->owner;
    {
        std::lock_guard lock(handle->mutex);
        handle->threadId = GetCurrentThreadId();
        handle->started = true;
    }
    handle->changed.notify_all();
    if (auto callback = g_startCallback.load()) {
        callback();
    }
    const int code = handle->runnable->Run();
    {
        std::lock_guard lock(handle->mutex);
        handle->exitCode = code;
        handle->finished = true;
    }
    handle->changed.notify_all();
    return nullptr;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { Cleanup(); }

void Thread::Start(Runnable* runnable, bool lowPriority) {
    if (IsRunning()) {
        VLIB_CHECK_NAMED(false, "VLib::Thread::Start", "unreachable section",
                         "Thread::Start() called but thread already running!");
        return;
    }
    Cleanup();
    runnable->m_thread = this;
    auto handle = std::make_shared<Handle>();
    handle->runnable = runnable;
    handle->owner = this;
    // pthread_create passes only a void*, so a heap copy of the shared_ptr is handed over; it is
    // deleted here only when creation fails, otherwise by RunnableAdapterRun.
    auto* arg = new std::shared_ptr<Handle>(handle);
    if (::pthread_create(&handle->thread, nullptr, RunnableAdapterRun, arg) != 0) {
        delete arg;
        FatalError("Unable to create a thread", EXIT_THREAD_CREATE);
    }
    {
        std::unique_lock lock(handle->mutex);
        // Waiting for started makes threadId valid before Start returns, so the setpriority call
        // below targets the new thread.
        handle->changed.wait(lock, [&] { return handle->started; });
        m_threadId = handle->threadId;
    }
    ThreadHandle = std::move(handle);
    m_exitCode = -1;
    m_priority = 0;
    if (lowPriority) {
        SetLowPriority(true);
    }
}

bool Thread::Join(std::uint32_t milliseconds) {
    if (!IsRunning()) {
        return true;
    }
    VLIB_CHECK_NAMED(ThreadHandle != nullptr, "VLib::Thread::Join", "ThreadHandle", "");
    Handle& h = *ThreadHandle;
    std::unique_lock lock(h.mutex);
    if (milliseconds == 0) {
        h.changed.wait(lock, [&] { return h.finished; });
    } else {
        // A timed wait can end with finished still false; Join then returns false and does not
        // join the pthread.
        h.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return h.finished; });
    }
    // The joined flag makes pthread_join happen at most once across Join and Cleanup; adopted
    // threads are never joined.
    if (h.finished && !h.joined && !h.adopted) {
        ::pthread_join(h.thread, nullptr);
        h.joined = true;
    }
    return h.finished;
}

bool Thread::IsRunning() const {
    if (!ThreadHandle) {
        return false;
    }
    std::lock_guard lock(ThreadHandle->mutex);
    return !ThreadHandle->finished;
}

int Thread::GetExitCode() const {
    if (!ThreadHandle) {
        return m_exitCode;
    }
    std::lock_guard lock(ThreadHandle->mutex);
    return ThreadHandle->finished ? ThreadHandle->exitCode : -1;
}

void Thread::Cleanup() {
    if (!ThreadHandle) {
        return;
    }
    const bool running = IsRunning();
    VLIB_CHECK_NAMED(!running, "VLib::Thread::Cleanup", "!IsRunning()", "");
    Handle& h = *ThreadHandle;
    if (!h.adopted) {
        std::lock_guard lock(h.mutex);
        if (!h.joined) {
            // Letting go of a thread that still runs leaves it running, as closing its handle would.
            if (h.finished) {
                ::pthread_join(h.thread, nullptr);
            } else {
                ::pthread_detach(h.thread);
            }
            h.joined = true;
        }
        // Copied out so GetExitCode still answers after the handle is reset below.
        m_exitCode = h.finished ? h.exitCode : -1;
    }
    ThreadHandle.reset();
}

void Thread::SetHighestPriority() {
    if (!ThreadHandle) return;
    m_priority = 2;
    // Raising a priority needs privileges the converter seldom has; the request is kept either way.
    ::setpriority(PRIO_PROCESS, ThreadHandle->threadId, NiceFor(m_priority));
}

void Thread::SetLowPriority(bool low) {
    if (!ThreadHandle) return;
    // setpriority is given the thread's system id and its result is ignored, so m_priority records
    // the request, not the outcome.
    m_priority = low ? -1 : 0;
    ::setpriority(PRIO_PROCESS, ThreadHandle->threadId, NiceFor(m_priority));
}

bool Thread::IsLowPriority() const { return ThreadHandle && m_priority < 0; }

bool Thread::IsCurrentThread() const { return m_threadId == GetCurrentThreadId(); }

Thread* Thread::GetCurrentXThread() {
    if (CurrentThread != nullptr) {
        return CurrentThread;
    }
    // Its Handle is marked adopted and started but never finished, so IsRunning reports true,
    // Cleanup neither joins nor detaches it, and m_threadId stays 0.
    auto* thread = new Thread;
    CurrentThread = thread;
    {
        std::lock_guard lock(AdoptedMutex());
        AdoptedThreads().push_back(thread);
    }
    auto handle = std::make_shared<Handle>();
    handle->thread = ::pthread_self();
    handle->adopted = true;
    handle->started = true;
    handle->owner = thread;
    handle->threadId = GetCurrentThreadId();
    thread->ThreadHandle = std::move(handle);
    return thread;
}

const String& Thread::GetCurrentThreadName() { return GetCurrentXThread()->m_name; }

void Thread::SetCurrentThreadName(const char* name) {
    if (name == nullptr) {
        name = "";
    }
    GetCurrentXThread()->m_name = name;
    ::pthread_setname_np(::pthread_self(), SystemThreadName(name).c_str());
}

void Thread::RecordMainThread() { g_mainThreadId = GetCurrentThreadId(); }

bool Thread::HasMainThread() { return g_mainThreadId.load() != 0; }

bool Thread::IsMainThread() { return g_mainThreadId.load() == GetCurrentThreadId(); }

void Thread::SetStartCallback(void (*callback)()) { g_startCallback = callback; }

std::uint32_t GetCurrentThreadId() { return plat::GetCurrentThreadId(); }

String SystemThreadName(const char* name) {
    String text = name != nullptr ? name : "";
    if (text.size() <= kSystemThreadNameMax) {
        return text;
    }
    // With the 15-byte limit, text[cut] is the first byte dropped; if it is a continuation byte,
    // cut moves back to the start of that character.
    std::size_t cut = kSystemThreadNameMax;
    // Step back over continuation bytes so a multi-byte character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    return text;
}

}  // namespace VLib
