#pragma once
// Assertions, fatal errors, the panic report, message boxes and the error log.
// Until VLib::InitErrorReporting (which the converter never calls) assertions and fatal errors
// only write to the debug output, no box is shown and a panic report does nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vlib/vstring.h"

namespace VLib {

// ---- Exit codes of the base library ------------------------------------------------------------
enum ExitCode : int {
    EXIT_ASSERT_ABORT = 1000,
    EXIT_CONDITION_EVENT = 1076,
    EXIT_CONDITIONLW_EVENT = 1077,
    EXIT_THREAD_CREATE = 1078,
    EXIT_POOL_MISUSE = 1092,
    EXIT_ERRORLOG_FATAL = 1095,
    EXIT_ALLOCATION = 1097,
    EXIT_OUT_OF_MEMORY = 1113,
};

// ---- Message-box answers as VLib::ShowMessageBox maps them -----------------------------------
enum BoxAnswer : int {
    BOX_NONE = 0,  ///< no box shown (also Ignore)
    BOX_OK = 1,  ///< OK or Yes
    BOX_ABORT = 2,
    BOX_NO = 3,
    BOX_OTHER = 4,  ///< Retry, Cancel or a failure
};

// ---- Assertions ---------------------------------------------------------------------------------

/// Reports a failed assertion once per site and generation; returns the new site word.
/// siteWord is the caller's copy of the site's word; prefer the atomic form below, which
/// re-reads the word under the report lock so two threads never both report one site.
unsigned ReportAssertionFailure(unsigned siteWord, const String& message, const char* expression, const char* function,
                                const char* file, int line, int kind = 0);
/// The same without a site word (reports once per call... and per generation).
unsigned ReportAssertionFailure(const String& message, const char* expression, const char* function, const char* file,
                                int line, int kind = 0);
/// Site-word form used by the assertion macros: reports at most once per site and generation,
/// also when several threads fail at the same site at once. Allocates nothing while error
/// reporting is not set up.
void ReportAssertionFailure(std::atomic<unsigned>& siteWord, const char* message, const char* expression,
                            const char* function, const char* file, int line, int kind = 0) noexcept;
/// Every site reports once more.
void NewAssertionGeneration();
unsigned GetAssertionGeneration();

void SuppressAllAssertionBoxes();
void SuppressAssertionBoxes(int kind);
void AllowAssertionBoxes(int kind);
void SetAssertionBoxSuppression(bool kind0, bool kind1);
bool AreAssertionBoxesEnabled();
bool AreAssertionBoxesEnabled(int kind);
/// True without a box when suppressed; else shows the box (Abort ends the process with 1000
/// when no debugger is attached).
bool ShowAssertionBox(const char* text, int kind);

// ---- Fatal errors and panics -------------------------------------------------------------------

/// Logs the message and its box text, shows the fatal-error box, ends the process with code.
[[noreturn]] void FatalError(const String& message, int code);
/// Returns at once before InitErrorReporting; otherwise logs, shows the box and exits with code.
/// Allocates nothing.
void Panic(const char* text, int code) noexcept;
/// Ends the process at once with code (the OS keeps its low 8 bits). Standard output and error
/// streams are flushed first so the last lines of the log survive; nothing else is cleaned up.
[[noreturn]] void Exit(int code) noexcept;
/// An error-level report "file(line): message" with the version.
void ReportErrorAt(const String& message, const char* file, int line);
void SaveLastFatalErrorText(const String& message);
const char* GetLastFatalErrorText();
/// Every '/' becomes '\'.
void ConvertSlashes(String& path);
/// The version text of the reports (empty in this program).
const String& GetVersionString();

// ---- Error log ----------------------------------------------------------------------------------

class ErrorLog {
public:
    struct Entry {
        String message;
        unsigned severity;
    };
    /// Severity 0-1 prints, 2 is an error, 3/4 assertions of kind 1/0, 5 and above fatal (1095).
    void LogError(const String& message, unsigned severity, int channel = 0);
    void Clear();

    std::vector<Entry>* collector = nullptr;
    bool hasErrors = false;
    bool silent = false;
};

// ---- Message boxes -------------------------------------------------------------------------------

void InitErrorReporting();
void ShutdownErrorReporting();
bool IsErrorReportingInitialized();
/// Shows a box and maps its answer (BoxAnswer); 0 when no box was shown.
int ShowMessageBox(const char* text, const char* caption, unsigned style, bool breakWhenOff, bool threadBuffers);
/// The system's box; returns the system's answer.
int MessageBoxUtf8(const char* text, const char* caption, unsigned style, bool threadBuffers);
bool AskYesNo(const String& text, const String& caption);
int ShowNotice(const String& text, bool isError);
void SetNoMessageBoxes(bool off);
void DisableMessageBoxes();
void* GetMainWindow();
void SetMainWindow(void* window);
void EnableGameCursor();
void DisableGameCursor();

// ---- Other ------------------------------------------------------------------------------------------

/// True when "beta.dat" exists beside the data; false (not remembered) before the file service
/// is set up.
bool IsBetaInstall();
/// The file service's answer to "is this a beta install": 1 yes, 0 no, -1 not known yet (the
/// service does not run). The core cannot look at files itself, so the service installs this.
using BetaInstallQuery = int (*)();
/// Installs the query IsBetaInstall asks; without one the answer is "no", asked again next time.
void SetBetaInstallQuery(BetaInstallQuery query);
void RaiseErrorIfBeta(const String& message, int code);
/// The calling thread's text for the last system error (errno), in a 256-byte buffer.
const char* GetLastErrorText();

/// Keeps the call stack of an assertion (at most 8 records, the oldest dropped).
void RecordAssertionCallstack(const String& text, int skip);
std::size_t GetAssertionCallstackCount();
void DumpAssertionCallstacks();

}  // namespace VLib

/// Qualified-enough name of the enclosing function for assertion texts.
#define VLIB_FUNCTION __PRETTY_FUNCTION__

/// Assertion of kind 1 or 0: when cond fails, formats the message and reports it once per site
/// and generation; the program always goes on.
#define VLIB_ASSERT_KIND(kind, cond, ...)                                                                \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            static std::atomic<unsigned> vlibAssertSite_{0};                                             \
            ::VLib::ReportAssertionFailure(vlibAssertSite_, ::VLib::SPrintf(__VA_ARGS__).c_str(), #cond, \
                                           VLIB_FUNCTION, __FILE__, __LINE__, (kind));                   \
        }                                                                                                \
    } while (0)

/// Assertion of kind 0 (the usual one).
#define VLIB_ASSERT(cond, ...) VLIB_ASSERT_KIND(0, cond, __VA_ARGS__)
