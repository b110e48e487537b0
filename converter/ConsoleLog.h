#pragma once
// The console-and-file log: from its opening on, everything written to std::cout also goes to
// "VoConverterLog.txt" in the current folder, each line of the file prefixed with the local time
// in ctime form and ": ". Console and file are flushed at every line end: the process usually ends
// by a signal, and a user or a test reading the log must see each line as it is written.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "vlib/vstring.h"

/// The log file's name, in the current folder.
inline constexpr const char* kLogFileName = "VoConverterLog.txt";
/// strftime pattern of the name an earlier log is moved to.
inline constexpr const char* kRotatedLogPattern = "VoConverterLog_%Y_%m_%d_%H_%M_%S.txt";
/// A source folder whose path holds this is an exporter folder: its earlier log is overwritten.
inline constexpr const char* kExporterFolderWord = "\\anarkexport\\";

/// True when the next character written through a tee begins a line.
extern bool g_TeeAtLineStart;

/// The ctime text of a time (local time) without its line end, e.g. "Fri Dec 11 00:01:13 2026".
VLib::String LogTimeStamp(std::time_t time);

/// Name an earlier log is moved to when the converter starts at the given time (local time).
VLib::String RotatedLogName(std::int64_t time);

/// Writes every character to a console buffer and a file buffer (neither owned), stamping the
/// start of each line in the file only. It keeps no characters of its own while one thread writes.
/// Several threads write (the change handler's, the watch's warnings, the main thread's start and
/// end lines): a line begun by one thread is finished before another thread's text goes out, and
/// what the others write meanwhile is held, in order, until that line ends.
class teebuf : public std::streambuf {
public:
    teebuf(std::streambuf* console, std::streambuf* file);
    /// Writes out whatever is still held.
    ~teebuf() override;
    teebuf(const teebuf&) = delete;
    teebuf& operator=(const teebuf&) = delete;

    /// Writes text to the file alone, stamped and kept whole among the other threads' lines like
    /// everything else: for text the console has already shown another way (the error stream).
    /// False when a write failed.
    bool WriteToFile(std::string_view text);

protected:
    /// Writes c to both; at a line end both are flushed. EOF when either write fails.
    int overflow(int c) override;
    /// As many overflows, under one lock, written a line at a time.
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    /// Flushes the console, then the file; -1 when either flush fails.
    int sync() override;

private:
    /// Text of a thread held while another thread's line is unfinished.
    struct HeldText {
        std::thread::id writer;
        bool fileOnly = false;
        std::string text;
    };

    /// The first line of text: up to and with its first line end, else all of it.
    static std::string_view LineRun(std::string_view text);
    /// Writes text of the calling thread run by run, to the file alone when fileOnly. Runs under
    /// m_Mutex.
    bool AcceptText(std::string_view text, bool fileOnly);
    /// Writes a run of the calling thread (no line end but maybe its last character), or holds it
    /// while another thread's line is unfinished. False when a write failed. Runs under m_Mutex.
    bool Accept(std::thread::id writer, std::string_view run, bool fileOnly);
    /// Stamps a line start, writes a nonempty run (as Accept takes it) to both (to the file alone
    /// when fileOnly), flushes at a line end. Runs under m_Mutex.
    bool Put(std::string_view run, bool fileOnly);
    /// Puts text of any number of lines, run by run. Runs under m_Mutex.
    bool PutText(std::string_view text, bool fileOnly);
    /// Once no line is unfinished: writes held text, oldest first; when a text ends inside a line,
    /// its writer owns the line and its further held text goes next, until its line ends or it has
    /// no more. Runs under m_Mutex.
    bool PutHeld();

    std::streambuf* m_Console;
    std::streambuf* m_File;
    std::mutex m_Mutex;
    /// The thread whose line is begun and not yet ended in the outputs; none when at a line start.
    std::thread::id m_LineOwner;
    /// Text of other threads written while a line was unfinished, in order of arrival; a thread's
    /// consecutive pieces of one kind share an entry.
    std::deque<HeldText> m_Held;
};

/// An output buffer over a C stream that it owns and closes.
class LogFileBuf : public std::streambuf {
public:
    explicit LogFileBuf(FILE* file) : m_File(file) {}
    ~LogFileBuf() override;
    LogFileBuf(const LogFileBuf&) = delete;
    LogFileBuf& operator=(const LogFileBuf&) = delete;

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    FILE* m_File;
};

/// The name of the n-th log stamped with a time (local time): RotatedLogName for n 0, then the same
/// with "_2", "_3", ... before ".txt".
VLib::String StampedLogName(std::int64_t time, int n);

/// The log of one run: moves an earlier log aside, opens the new one and tees std::cout into it;
/// what the debug output writes to the error stream goes into the file too. The run holds a lock
/// on its log file while it is open, so that a converter started later in the same folder leaves
/// it alone. Destroying it (or Close) gives std::cout its console buffer back and closes the file.
class ConsoleLog {
public:
    ConsoleLog();
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    /// Unless watchPath holds "\anarkexport\" or a running converter holds the log, moves an
    /// existing log to the first StampedLogName(now, n) that no file has: a rotated log never
    /// replaces another. Ignores the move's result.
    static void RotateEarlierLog(std::string_view watchPath);

    /// Rotates (see above), opens the log and installs the tee on std::cout. When a running
    /// converter holds "VoConverterLog.txt", this run's log is a new file under the first free
    /// StampedLogName of the start time instead (TookOwnName tells). When no log can be opened it warns
    /// on stderr and leaves std::cout on the console alone; returns false then.
    bool Open(std::string_view watchPath);
    /// Restores std::cout's console buffer, then flushes and closes the file. Safe to repeat.
    void Close();
    bool IsOpen() const { return m_Tee != nullptr; }
    /// The name of the file this run logs to ("VoConverterLog.txt" unless another converter held it).
    const VLib::String& FileName() const { return m_FileName; }
    /// True when the log of this run took a stamped name because another converter held
    /// "VoConverterLog.txt".
    bool TookOwnName() const { return m_OwnName; }
    /// Writes text to the log file alone (for lines the console has shown already); nothing while
    /// the log is not open.
    void WriteToFile(std::string_view text);

private:
    class DebugToLog;

    std::streambuf* m_Console = nullptr;
    std::unique_ptr<LogFileBuf> m_File;
    std::unique_ptr<teebuf> m_Tee;
    std::unique_ptr<DebugToLog> m_Debug;
    VLib::String m_FileName;
    bool m_OwnName = false;
};
