#pragma once
// The system services behind the base library's diagnostics: message boxes, the foreground
// window, the debugger, call stacks, symbol names and the error stream. There is no GUI and no
// debugger channel on Linux, so the default back end answers every box without showing one and
// never stops the process; tests install their own back end to see what would have happened.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

/// Answers of a message box, with the values the base library maps.
enum MessageBoxAnswer : int {
    IDFAILED = 0,  ///< no box could be shown
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11,
};

/// Button set of a message box style (its low four bits).
enum MessageBoxButtons : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_TYPEMASK = 0xF,
};

constexpr unsigned MB_SETFOREGROUND = 0x10000;

/// An opaque window handle; the converter has no window, so it is always null here.
using WindowHandle = void*;

/// Replaceable system services of the diagnostics. Every operation must be callable from any
/// thread and must not allocate on the error stream path (WriteError).
class DebugBackend {
public:
    virtual ~DebugBackend() = default;

    /// Shows a modal box with UTF-8 texts; returns the answer, IDFAILED when nothing was shown.
    /// The default shows nothing and answers OK, Ignore, No, Cancel or Continue by button set.
    virtual int MessageBox(const char* text, const char* caption, unsigned style);
    /// The window that has the keyboard focus; the default has none (null).
    virtual WindowHandle GetForegroundWindow();
    /// Locks or unlocks foreground changes by other programs; the default does nothing.
    virtual void LockSetForegroundWindow(bool lock);
    /// Posts a window message; the default drops it (there is no window).
    virtual void PostWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    /// True when a debugger traces this process (the default reads TracerPid of /proc/self/status).
    virtual bool IsDebuggerPresent();
    /// Stops in an attached debugger; the default traps only when one is attached, never aborts.
    virtual void DebugBreak();
    /// Writes first and then second to the error stream in one system call, so lines written by
    /// two threads never mix. Retries partial writes; allocates nothing.
    virtual void WriteError(std::string_view first, std::string_view second = {});
    /// Fills frames with at most count return addresses of the caller's stack, skipping `skip`
    /// frames above the caller; returns how many were stored.
    virtual std::size_t CaptureStack(void** frames, std::size_t count, std::size_t skip);
    /// Writes the demangled name of the function holding address into name (cut to size, always
    /// terminated); false when no symbol is known (the text is then empty).
    virtual bool SymbolName(const void* address, char* name, std::size_t size);
};

/// The back end in use; never null.
DebugBackend& GetDebugBackend();
/// Installs a back end (null restores the default) and returns the previous one. Not for use
/// while another thread is reporting.
DebugBackend* SetDebugBackend(DebugBackend* backend);

/// The C library's text for errno value err (strerror_r), copied into buf of size bytes; returns
/// buf. Never allocates.
const char* ErrnoText(int err, char* buf, std::size_t size);

}  // namespace plat
