/*
 * Answers debugging requests without a window system: message boxes answer themselves, window
 * calls do nothing, and debugger checks, error output, stack capture and symbol names use POSIX
 * and glibc calls directly. One process-wide default backend serves until SetDebugBackend installs
 * another through an atomic pointer, which GetDebugBackend reads on every call. ErrnoText turns an
 * errno value into text held in the caller's buffer.
 */
#include "platform/DebugBackend.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

// Abort-retry-ignore answers ignore and yes-no answers no, so the caller skips the failure and
// carries on; any style outside the listed types gets IDOK.
int DebugBackend::MessageBox(const char*, const char*, unsigned style) {
    // Nobody can answer a box on a console; pick the answer that lets the program go on.
    switch (style & MB_TYPEMASK) {
        case MB_OK:
        case MB_OKCANCEL:
            return IDOK;
        case MB_ABORTRETRYIGNORE:
            return IDIGNORE;
        case MB_YESNO:
            return IDNO;
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_CANCELTRYCONTINUE:
            return IDCONTINUE;
        default:
            return IDOK;
    }
}

WindowHandle DebugBackend::GetForegroundWindow() { return nullptr; }

void DebugBackend::LockSetForegroundWindow(bool) {}

void DebugBackend::PostWindowMessage(WindowHandle, unsigned, std::uintptr_t, std::intptr_t) {}

// The kernel's status text gives the pid of any tracer in TracerPid. A failure to open or read the
// file counts as no debugger.
bool DebugBackend::IsDebuggerPresent() {
    // Read with plain system calls: this runs on reporting paths that must not allocate.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    // One byte is held back from the read so the terminator always fits and strstr stays inside
    // buf.
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* p = std::strstr(buf, "TracerPid:");
    if (!p) return false;
    // Steps over the 10 characters of "TracerPid:".
    p += 10;
    while (*p == ' ' || *p == '\t') ++p;
    // Only the first digit is checked: a value of 0 means no tracer, and any real pid starts with
    // 1 to 9.
    return *p >= '1' && *p <= '9';
}

void DebugBackend::DebugBreak() {
    // Without a debugger SIGTRAP would end the process; a report must never do that.
    if (IsDebuggerPresent()) std::raise(SIGTRAP);
}

void DebugBackend::WriteError(std::string_view first, std::string_view second) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    int index = 0;
    // writev may write only part of the text. Whole parts it wrote are stepped past, and a part
    // written in part is shifted. Example: parts of 5 and 3 bytes with n = 6 leave index 1, with
    // the second part starting one byte in and 2 bytes left.
    while (index < 2) {
        // Empty parts are stepped over, so writev always starts at a part with bytes left; two
        // empty views write nothing.
        if (parts[index].iov_len == 0) {
            ++index;
            continue;
        }
        ssize_t n = ::writev(STDERR_FILENO, parts + index, 2 - index);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken error stream loses the text; nothing else can be done
        }
        size_t done = static_cast<size_t>(n);
        while (index < 2 && done >= parts[index].iov_len) {
            done -= parts[index].iov_len;
            parts[index].iov_len = 0;
            ++index;
        }
        if (index < 2) {
            parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + done;
            parts[index].iov_len -= done;
        }
    }
}

// Copies at most count addresses, starting after this frame and skip more. Example: got 10 and
// skip 2 give first 3 and n 7, then capped at count. It returns 0 when the stack is no deeper than
// that, and frames beyond 128 are never seen.
std::size_t DebugBackend::CaptureStack(void** frames, std::size_t count, std::size_t skip) {
    constexpr int kMaxFrames = 128;
    void* all[kMaxFrames];
    // One more frame than asked for: this function itself.
    int got = ::backtrace(all, kMaxFrames);
    std::size_t first = skip + 1;
    if (got <= 0 || static_cast<std::size_t>(got) <= first) return 0;
    std::size_t n = static_cast<std::size_t>(got) - first;
    if (n > count) n = count;
    for (std::size_t i = 0; i < n; ++i) frames[i] = all[first + i];
    return n;
}

bool DebugBackend::SymbolName(const void* address, char* name, std::size_t size) {
    if (size == 0) return false;
    name[0] = '\0';
    Dl_info info{};
    // Returns false, with name left empty, when no symbol is found for the address.
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_sname) return false;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // A name that cannot be demangled is copied as given. Text longer than the buffer is cut to
    // size - 1 bytes.
    const char* text = (status == 0 && demangled) ? demangled : info.dli_sname;
    std::size_t len = std::strlen(text);
    if (len >= size) len = size - 1;
    std::memcpy(name, text, len);
    name[len] = '\0';
    std::free(demangled);
    return true;
}

namespace {
DebugBackend& DefaultBackend() {
    static DebugBackend backend;
    return backend;
}
std::atomic<DebugBackend*> g_backend{nullptr};
}  // namespace

DebugBackend& GetDebugBackend() {
    DebugBackend* b = g_backend.load(std::memory_order_acquire);
    return b ? *b : DefaultBackend();
}

// Returns the backend that was in place, with the default standing for none, so a caller can put
// it back; passing nullptr returns to the default.
DebugBackend* SetDebugBackend(DebugBackend* backend) {
    DebugBackend* old = g_backend.exchange(backend, std::memory_order_acq_rel);
    return old ? old : &DefaultBackend();
}

const char* ErrnoText(int err, char* buf, std::size_t size) {
    if (size == 0) return buf;
    buf[0] = '\0';
    // The GNU form may return a static text instead of filling buf.
    const char* text = ::strerror_r(err, buf, size);
    // When the text lies outside buf, it is copied in and cut to fit. Either way, the caller gets
    // buf back with a terminator.
    if (text != buf) {
        std::size_t len = std::strlen(text);
        if (len >= size) len = size - 1;
        std::memmove(buf, text, len);
        buf[len] = '\0';
    }
    return buf;
}

}  // namespace plat
