/*
 * Reports failed assertions at most once per site and generation, ends the process on fatal errors
 * and panics, shows message boxes and routes error-log entries by severity. Every assertion report
 * goes through Report. Report compares the site's word with g_generation and takes the assertion
 * lock. After InitErrorReporting it also shows a box and records a call stack. It always ends by
 * writing to the debug output. Until InitErrorReporting sets g_initialized, ShowMessageBox shows
 * nothing and Panic returns at once. Thread-local buffers hold the box text, location and errno
 * text, so reports on different threads never share them.
 */
#include "vlib/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <iostream>
#include <unistd.h>

#include "platform/DebugBackend.h"
#include "vlib/debug.h"
#include "vlib/sys/sync.h"
#include "vlib/timer.h"

namespace VLib {
namespace {

// SaveLastFatalErrorText keeps at most 8191 bytes of a message plus the terminator.
constexpr std::size_t kFatalTextSize = 8192;
// At most 8 call-stack records are kept, each with at most 20 of the captured frames.
constexpr std::size_t kMaxCallstackRecords = 8;
constexpr std::size_t kCallstackFrames = 20;

constexpr const char kAssertCaption[] = "Orvane - Assertion Failure";
constexpr const char kFatalCaption[] = "Orvane - Fatal Error";
constexpr const char kPanicCaption[] = "Orvane - PANIC";
constexpr const char kNoticeCaption[] = "Orvane";
constexpr unsigned kAssertStyle = 0x212;
constexpr unsigned kStopStyle = 0x10;
constexpr unsigned kQuestionStyle = 0x34;
constexpr unsigned kExclamationStyle = 0x30;
constexpr unsigned kWM_USER = 0x400;
constexpr unsigned kWM_SETCURSOR = 0x20;

constexpr const char kAssertBoxFormat[] =
    "The following assertion failure occurred:\n%s\n\nExpression: %s\nFunction: %s\nLocation: "
    "%s(%d)\nVersion: %s\n\n(Press Retry to begin debugging.)";
constexpr const char kFatalBoxFormat[] =
    "A fatal error has occurred and the game cannot recover.\nExit code: %d\n\n%s\n\nVersion: "
    "%s\n\nIf a troubleshooting page opens in your web browser, please follow the instructions on "
    "that page; otherwise please inform Tarvellon technical support.";

// Starts at 1, so a site word of 0, the initial value of every assertion site, is below it and the
// site's first failure reports.
std::atomic<unsigned> g_generation{1};
std::atomic<bool> g_initialized{false};
// Built in place by InitErrorReporting and destroyed by ShutdownErrorReporting; null outside that
// span.
Mutex* g_boxMutex = nullptr;
alignas(Mutex) unsigned char g_boxMutexStorage[sizeof(Mutex)];
// Cleared by DisableMessageBoxes: ShowMessageBox then returns BOX_NONE without breaking;
// g_boxesOff also hides boxes but may break into the debugger.
std::atomic<bool> g_boxesAllowed{true};
std::atomic<bool> g_boxesOff{false};
std::atomic<bool> g_suppressAll{false};
std::atomic<bool> g_suppressKind[2] = {false, false};
// Whether the game cursor was last enabled; ShowMessageBox turns it off for the box and back on
// only when it was on.
std::atomic<bool> g_cursor{false};
void* g_mainWindow = nullptr;
char g_lastFatalText[kFatalTextSize];

int g_betaState = -1;  // -1 not known yet, else 0 / 1
// Constant-initialised, so a service may install it during static initialisation.
std::atomic<BetaInstallQuery> g_betaQuery{nullptr};

// Per-thread buffers, so a report on one thread cannot overwrite the texts another thread is still
// using.
thread_local char t_lastErrorText[256];
thread_local char t_boxText[8192];
thread_local char t_location[1024];

// Locks that live until the very end: reports may come from static destructors.
template <int Tag>
Mutex& ProcessLock() {
    // The mutex is built by placement new and never destroyed, so it still works when static
    // destructors report; the local static builds it once, on first use.
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* lock = new (storage) Mutex();
    return *lock;
}
Mutex& AssertionLock() { return ProcessLock<0>(); }
Mutex& RecordLock() { return ProcessLock<1>(); }

// One kept assertion: the scaled timer time, the "location(line): message" text and up to 20
// return addresses.
struct CallstackRecord {
    double time = 0.0;
    String text;
    void* frames[kCallstackFrames] = {};
    std::size_t frameCount = 0;
};
// Records live until the process ends, like the other state of the reports.
CallstackRecord* g_records = nullptr;
std::size_t g_recordCount = 0;

// Allocates all 8 records in one debug-only block on first use and constructs each in place. It
// returns null when the allocation fails, and the caller then keeps no record. It is called under
// RecordLock.
CallstackRecord* Records() {
    if (!g_records) {
        void* block = SMem::Allocate(sizeof(CallstackRecord) * kMaxCallstackRecords, SMem::DEBUG_ONLY,
                                     "CallstackRecord", kMaxCallstackRecords, 16);
        if (!block) return nullptr;
        g_records = static_cast<CallstackRecord*>(block);
        for (std::size_t i = 0; i < kMaxCallstackRecords; ++i) new (&g_records[i]) CallstackRecord();
    }
    return g_records;
}

// Location text in the thread's buffer: the source file's path as the compiler was given it, which
// pastes into an editor or a shell on this system.
const char* Location(const char* file) {
    // Paths longer than 1023 bytes are cut; a null file yields an empty location.
    std::size_t len = file ? ::strnlen(file, sizeof t_location - 1) : 0;
    for (std::size_t i = 0; i < len; ++i) t_location[i] = file[i];
    t_location[len] = '\0';
    return t_location;
}

// Returns the word the site should now hold. That is the current generation when the site has
// reported, now or before, and the unchanged word when the report is skipped. Example: with
// generation 1 and site word 0 the site reports and gets 1. Its later failures return 1 at once
// until NewAssertionGeneration raises the generation to 2.
unsigned Report(unsigned currentWord, std::atomic<unsigned>* siteWord, const char* message, const char* expression,
                const char* function, const char* file, int line, int kind) noexcept {
    // Fast path without the lock for sites that already reported in this generation.
    unsigned generation = g_generation.load();
    if (currentWord >= generation) return generation;
    // A report from inside a debug listener would be dropped by the output, and waiting for the
    // report lock there, while holding the output, could deadlock with a report on another thread.
    // The site stays unreported, so it reports on its next failure outside the listener.
    if (Debug::IsDeliveringOnThisThread()) return currentWord;
    ScopedLock lock(AssertionLock());
    // Re-read under the lock because NewAssertionGeneration may have run while this thread waited.
    generation = g_generation.load();
    // Another thread may have reported this site meanwhile.
    if (siteWord) currentWord = siteWord->load();
    if (currentWord >= generation) return generation;
    // Stored before the box and the output, so a thread waiting on the lock for the same site
    // finds it reported and returns.
    if (siteWord) siteWord->store(generation);

    const char* location = Location(file);
    if (!message) message = "";
    if (g_initialized.load()) {
        std::snprintf(t_boxText, sizeof t_boxText, kAssertBoxFormat, message, expression ? expression : "",
                      function ? function : "", location, line, GetVersionString().c_str());
        if (AreAssertionBoxesEnabled(kind)) {
            // Abort ends the process with 1000 unless a debugger is attached; then the report goes
            // on.
            int answer = ShowMessageBox(t_boxText, kAssertCaption, kAssertStyle, false, false);
            if (answer == BOX_ABORT && !plat::GetDebugBackend().IsDebuggerPresent()) Exit(EXIT_ASSERT_ABORT);
        }
        try {
            // A skip of 1 leaves Report's own frame out of the record.
            RecordAssertionCallstack(SPrintf("%s(%d): %s", location, line, message), 1);
        } catch (const std::bad_alloc&) {
            // The report itself must not fail; the call stack is just not kept.
        }
    }
    // Kind 0 maps to level 4 and any other kind to level 3.
    Debug::Output(Debug::CH_General, kind == 0 ? Debug::LEVEL_ASSERT_KIND0 : Debug::LEVEL_ASSERT_KIND1,
                  "%s(%d): Assertion failure: %s\n(version: %s)", location, line, message, GetVersionString().c_str());
    return generation;
}

// C++ streams are flushed first, then every C stream. Exceptions from the C++ streams are
// swallowed because Exit is noexcept.
void FlushStandardStreams() noexcept {
    try {
        std::cout.flush();
        std::cerr.flush();
        std::clog.flush();
    } catch (...) {}
    std::fflush(nullptr);
}

}  // namespace

// ---- Assertions -----------------------------------------------------------------------------------

unsigned ReportAssertionFailure(unsigned siteWord, const String& message, const char* expression, const char* function,
                                const char* file, int line, int kind) {
    // The word is the caller's copy and is not re-read under the lock, so the caller must store
    // the returned word itself.
    return Report(siteWord, nullptr, message.c_str(), expression, function, file, line, kind);
}

unsigned ReportAssertionFailure(const String& message, const char* expression, const char* function, const char* file,
                                int line, int kind) {
    // Word 0 is below every generation counted up from 1, so each call reports unless it comes
    // from inside a debug listener.
    return Report(0, nullptr, message.c_str(), expression, function, file, line, kind);
}

void ReportAssertionFailure(std::atomic<unsigned>& siteWord, const char* message, const char* expression,
                            const char* function, const char* file, int line, int kind) noexcept {
    // Passing the site's address lets Report re-read and store the word under the lock, so the
    // returned value is not needed.
    Report(siteWord.load(), &siteWord, message, expression, function, file, line, kind);
}

// Every site holds a lower word than the new generation, so each reports once more.
void NewAssertionGeneration() { g_generation.fetch_add(1); }
unsigned GetAssertionGeneration() { return g_generation.load(); }

void SuppressAllAssertionBoxes() { g_suppressAll = true; }
void SuppressAssertionBoxes(int kind) {
    // Kinds other than 0 and 1 are ignored.
    if (kind == 0 || kind == 1) g_suppressKind[kind] = true;
}
void AllowAssertionBoxes(int kind) {
    if (kind == 0 || kind == 1) g_suppressKind[kind] = false;
}
void SetAssertionBoxSuppression(bool kind0, bool kind1) {
    g_suppressKind[0] = kind0;
    g_suppressKind[1] = kind1;
}
bool AreAssertionBoxesEnabled() { return !g_suppressAll; }
bool AreAssertionBoxesEnabled(int kind) {
    if (g_suppressAll) return false;
    // Kinds other than 0 and 1 are affected only by SuppressAllAssertionBoxes.
    if (kind == 0 || kind == 1) return !g_suppressKind[kind];
    return true;
}

// Returns false only when Abort is chosen while a debugger is attached; without a debugger Abort
// exits instead.
bool ShowAssertionBox(const char* text, int kind) {
    if (!AreAssertionBoxesEnabled(kind)) return true;
    int answer = ShowMessageBox(text, kAssertCaption, kAssertStyle, false, false);
    if (answer == BOX_ABORT && !plat::GetDebugBackend().IsDebuggerPresent()) Exit(EXIT_ASSERT_ABORT);
    return answer != BOX_ABORT;
}

namespace Detail {
// Falls back to the mangled name when demangling fails. The demangled buffer is freed only after
// both texts are formatted.
void ReportMissingSingleton(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const char* name = (status == 0 && demangled) ? demangled : type.name();
    char message[512];
    std::snprintf(message, sizeof message,
                  "Singleton::GetInstance(): Instance of class %s does not exist yet. Call "
                  "CreateInstance() first. [Zarn]",
                  name);
    char function[400];
    std::snprintf(function, sizeof function, "VLib::Singleton<class %s>::GetInstance", name);
    std::free(demangled);
    // Reports without a site word, so every access to a missing singleton reports.
    ReportAssertionFailure(message, "Instance", function, __FILE__, __LINE__, 0);
}
}  // namespace Detail

// ---- Fatal errors and panics ----------------------------------------------------------------------

void FatalError(const String& message, int code) {
    // Saved before the box so GetLastFatalErrorText already returns it while the box is open.
    SaveLastFatalErrorText(message);
    std::snprintf(t_boxText, sizeof t_boxText, kFatalBoxFormat, code, message.c_str(), GetVersionString().c_str());
    ShowMessageBox(t_boxText, kFatalCaption, kStopStyle, true, false);
    // The log line carries the whole box text, including the exit code.
    Debug::Error("FATAL ERROR (version %s): %s", GetVersionString().c_str(), t_boxText);
    Exit(code);
}

void Panic(const char* text, int code) noexcept {
    // Before InitErrorReporting a panic only returns, and the caller goes on.
    if (!g_initialized.load()) return;
    if (Singleton<Debug::DebugBase>::Exists()) {
        Debug::DebugBase* base = Singleton<Debug::DebugBase>::GetInstance();
        // The flag is cleared just for the panic message and set again afterwards.
        base->ClearOutputFlag();
        Debug::Error("PANIC: %s", text);
        base->SetOutputFlag();
    }
    ShowMessageBox(text, kPanicCaption, kStopStyle, true, true);
    Exit(code);
}

// _exit skips atexit handlers and static destructors.
void Exit(int code) noexcept {
    // Nothing is cleaned up, but whatever the program printed so far reaches its console and log.
    FlushStandardStreams();
    ::_exit(code);
}

void ReportErrorAt(const String& message, const char* file, int line) {
    Debug::Output(Debug::CH_General, Debug::LEVEL_ERROR, "%s(%d): %s\n(version: %s)", Location(file), line,
                  message.c_str(), GetVersionString().c_str());
}

void SaveLastFatalErrorText(const String& message) {
    // Example: a 10000-byte message keeps its first 8191 bytes.
    std::size_t len = std::min(message.size(), kFatalTextSize - 1);
    std::memcpy(g_lastFatalText, message.data(), len);
    g_lastFatalText[len] = '\0';
}

const char* GetLastFatalErrorText() { return g_lastFatalText; }

void ConvertSlashes(String& path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
}

const String& GetVersionString() {
    // A heap string that is never freed, so reports from static destructors can still use it.
    static const String* version = new String();
    return *version;
}

// ---- Error log --------------------------------------------------------------------------------------

void ErrorLog::LogError(const String& message, unsigned severity, int channel) {
    // Example: severity 9 is treated as 5 and is fatal.
    if (severity > 5) severity = 5;
    // Severity 2 and above marks the log as having errors, even when silent.
    if (severity > 1) hasErrors = true;
    // Collected before the silent test, so the collector receives every entry.
    if (collector) collector->push_back(Entry{message, severity});
    const bool debugExists = Singleton<Debug::DebugBase>::Exists();
    // Silent logs never raise errors, assertions or fatal errors; they print only when the
    // pedantic channel is on.
    if (silent) {
        if (debugExists && Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_Pedantic))
            Debug::Print(Debug::CH_Pedantic, "[%u] %s", severity, message.c_str());
        return;
    }
    switch (severity) {
        case 2:
            Debug::Error("%s", message.c_str());
            break;
        case 3:
        case 4: {
            // One site word per kind, shared by every call of LogError, so each kind reports once
            // per generation whatever the message.
            static std::atomic<unsigned> sites[2];
            const int kind = severity == 3 ? 1 : 0;
            ReportAssertionFailure(sites[kind], message.c_str(), "false", "VLib::ErrorLog::LogError", __FILE__,
                                   __LINE__, kind);
            break;
        }
        case 5:
            // FatalError does not return, so the default case is never reached from here.
            FatalError(message, EXIT_ERRORLOG_FATAL);
        default:
            // Severities 0 and 1 print on the given channel only when it is switched on.
            if (debugExists && Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(channel))
                Debug::Print(channel, "%s", message.c_str());
            break;
    }
}

// The silent setting is kept.
void ErrorLog::Clear() {
    hasErrors = false;
    if (collector) collector->clear();
}

// ---- Message boxes ----------------------------------------------------------------------------------

void InitErrorReporting() {
    // A second call does nothing.
    if (g_initialized.load()) return;
    g_boxMutex = new (g_boxMutexStorage) Mutex();
    g_initialized = true;
}

void ShutdownErrorReporting() {
    // Only the call that switches the flag off destroys the mutex.
    if (!g_initialized.exchange(false)) return;
    g_boxMutex->~Mutex();
    g_boxMutex = nullptr;
}

bool IsErrorReportingInitialized() { return g_initialized.load(); }

int ShowMessageBox(const char* text, const char* caption, unsigned style, bool breakWhenOff, bool threadBuffers) {
    if (!g_initialized.load() || !g_boxesAllowed.load()) return BOX_NONE;
    if (g_boxesOff.load()) {
        if (breakWhenOff) DebugBreak();
        return BOX_NONE;
    }
    plat::DebugBackend& backend = plat::GetDebugBackend();
    int answer;
    {
        // Only one box at a time is shown across all threads.
        ScopedLock lock(g_boxMutex);
        const bool cursorWasOn = g_cursor.load();
        DisableGameCursor();
        // When the main window is not in the foreground, foreground changes are locked around the
        // box and MB_SETFOREGROUND is not added.
        const bool foreground = backend.GetForegroundWindow() == g_mainWindow;
        if (!foreground) backend.LockSetForegroundWindow(true);
        answer = MessageBoxUtf8(text, caption, style | (foreground ? plat::MB_SETFOREGROUND : 0u), threadBuffers);
        if (!foreground) backend.LockSetForegroundWindow(false);
        // The main window receives a user message after every box.
        backend.PostWindowMessage(g_mainWindow, kWM_USER, reinterpret_cast<std::uintptr_t>(g_mainWindow), 0);
        if (cursorWasOn) EnableGameCursor();
    }
    int mapped;
    // Ignore maps to BOX_NONE, the same as when no box was shown.
    switch (answer) {
        case plat::IDOK:
        case plat::IDYES:
            mapped = BOX_OK;
            break;
        case plat::IDABORT:
            mapped = BOX_ABORT;
            break;
        case plat::IDIGNORE:
            mapped = BOX_NONE;
            break;
        case plat::IDNO:
            mapped = BOX_NO;
            break;
        default:
            mapped = BOX_OTHER;
            break;
    }
    // kAssertStyle has bit 0x2 set, so answering Retry maps to BOX_OTHER and breaks into the
    // debugger, as the assertion box text says.
    if ((style & 0x2) != 0 && mapped == BOX_OTHER) DebugBreak();
    return mapped;
}

int MessageBoxUtf8(const char* text, const char* caption, unsigned style, bool) {
    // The texts are UTF-8 already here; there is no conversion to make.
    return plat::GetDebugBackend().MessageBox(text ? text : "", caption ? caption : "", style);
}

bool AskYesNo(const String& text, const String& caption) {
    // Only OK or Yes count as yes; no box counts as no.
    return ShowMessageBox(text.c_str(), caption.c_str(), kQuestionStyle, false, false) == BOX_OK;
}

int ShowNotice(const String& text, bool isError) {
    return ShowMessageBox(text.c_str(), kNoticeCaption, isError ? kStopStyle : kExclamationStyle, false, false);
}

void SetNoMessageBoxes(bool off) { g_boxesOff = off; }
void DisableMessageBoxes() { g_boxesAllowed = false; }
void* GetMainWindow() { return g_mainWindow; }
void SetMainWindow(void* window) { g_mainWindow = window; }

void EnableGameCursor() {
    g_cursor = true;
    // The main window receives the cursor message with its own handle as the parameter.
    plat::GetDebugBackend().PostWindowMessage(g_mainWindow, kWM_SETCURSOR,
                                              reinterpret_cast<std::uintptr_t>(g_mainWindow), 0);
}

void DisableGameCursor() {
    g_cursor = false;
    plat::GetDebugBackend().PostWindowMessage(g_mainWindow, kWM_SETCURSOR,
                                              reinterpret_cast<std::uintptr_t>(g_mainWindow), 0);
}

// ---- Other ------------------------------------------------------------------------------------------

void SetBetaInstallQuery(BetaInstallQuery query) { g_betaQuery.store(query); }

bool IsBetaInstall() {
    // Once a query has answered 0 or 1, the answer is kept and the query is not asked again.
    if (g_betaState >= 0) return g_betaState == 1;
    // Before the file service runs the answer is "no", asked again next time.
    const BetaInstallQuery query = g_betaQuery.load();
    const int answer = query ? query() : -1;
    // A missing query or a negative answer is not kept, so the next call asks again.
    if (answer < 0) return false;
    // Any positive answer counts as a beta install.
    g_betaState = answer > 0 ? 1 : 0;
    return g_betaState == 1;
}

void RaiseErrorIfBeta(const String& message, int code) {
    // On a beta install FatalError ends the process; otherwise only an error-level message is
    // written.
    if (IsBetaInstall()) FatalError(message, code);
    Debug::Error("%s", message.c_str());
}

// errno is read when this is called, so it must be called before anything else can change errno.
const char* GetLastErrorText() { return plat::ErrnoText(errno, t_lastErrorText, sizeof t_lastErrorText); }

void RecordAssertionCallstack(const String& text, int skip) {
    // The time and the stack are taken before the lock, so waiting on the lock does not change
    // them.
    const double time = GetGlobalTimer().GetScaledTime();
    void* frames[Debug::kMaxStackFrames];
    // skip + 1 also leaves this function's own frame out. Up to 62 frames are captured and only
    // the first 20 are kept.
    std::size_t got = Debug::CaptureStackBackTrace(frames, Debug::kMaxStackFrames, skip + 1);
    if (got == 0) return;
    if (got > kCallstackFrames) got = kCallstackFrames;
    ScopedLock lock(RecordLock());
    CallstackRecord* records = Records();
    if (!records) return;
    // When all 8 records are full, records 1..7 move to 0..6, dropping the oldest, and the new one
    // goes to slot 7.
    if (g_recordCount == kMaxCallstackRecords) {
        for (std::size_t i = 1; i < kMaxCallstackRecords; ++i) records[i - 1] = std::move(records[i]);
        --g_recordCount;
    }
    CallstackRecord& r = records[g_recordCount++];
    r.time = time;
    r.text = text;
    std::memcpy(r.frames, frames, got * sizeof(void*));
    r.frameCount = got;
}

std::size_t GetAssertionCallstackCount() {
    ScopedLock lock(RecordLock());
    return g_recordCount;
}

// Holds RecordLock for the whole dump. Each record is written as an error-level line, followed by
// the symbols of its frames.
void DumpAssertionCallstacks() {
    ScopedLock lock(RecordLock());
    Debug::Print(Debug::CH_General, "***** Callstacks of %zu assertion failure(s) *****", g_recordCount);
    for (std::size_t i = 0; i < g_recordCount; ++i) {
        const CallstackRecord& r = g_records[i];
        Debug::Error("Callstack #%u, time=%f: %s", static_cast<unsigned>(i + 1), r.time, r.text.c_str());
        for (std::size_t f = 0; f < r.frameCount; ++f) Debug::PrintSymbolForAddress(r.frames[f]);
    }
    Debug::Print(Debug::CH_General, "***** End of callstack output");
}

}  // namespace VLib
