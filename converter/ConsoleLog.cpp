#include "ConsoleLog.h"

#include <algorithm>
#include <iostream>

#include "pass/FileUtils.h"
#include "platform/AsyncFile.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "vlib/debug.h"
#include "vlib/singleton.h"
#include "vlib/timeutils.h"

bool g_TeeAtLineStart = true;

VLib::String LogTimeStamp(std::time_t time) {
    char text[64] = {};
    if (!ctime_r(&time, text)) return VLib::String();
    VLib::String stamp(text);
    if (!stamp.empty()) stamp.pop_back();  // ctime's line end
    return stamp;
}

VLib::String RotatedLogName(std::int64_t time) { return VLib::TimeToString(kRotatedLogPattern, time); }

VLib::String StampedLogName(std::int64_t time, int n) {
    VLib::String name = RotatedLogName(time);
    if (n > 0) {
        name.insert(name.size() - 4, VLib::SPrintf("_%d", n + 1));  // before ".txt"
    }
    return name;
}

teebuf::teebuf(std::streambuf* console, std::streambuf* file) : m_Console(console), m_File(file) {}

teebuf::~teebuf() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const HeldText& held : m_Held) {
        PutText(held.text, held.fileOnly);
    }
    m_Held.clear();
    m_Console->pubsync();
    m_File->pubsync();
}

int teebuf::overflow(int c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char ch = traits_type::to_char_type(c);
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Accept(std::this_thread::get_id(), std::string_view(&ch, 1), false) ? c : traits_type::eof();
}

std::streamsize teebuf::xsputn(const char* s, std::streamsize n) {
    const std::thread::id writer = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::streamsize done = 0;
    while (done < n) {
        const std::string_view run = LineRun(std::string_view(s + done, static_cast<size_t>(n - done)));
        if (!Accept(writer, run, false)) return done;
        done += static_cast<std::streamsize>(run.size());
    }
    return n;
}

bool teebuf::WriteToFile(std::string_view text) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return AcceptText(text, true);
}

std::string_view teebuf::LineRun(std::string_view text) {
    const size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

bool teebuf::AcceptText(std::string_view text, bool fileOnly) {
    const std::thread::id writer = std::this_thread::get_id();
    bool ok = true;
    while (!text.empty()) {
        const std::string_view run = LineRun(text);
        ok &= Accept(writer, run, fileOnly);
        text.remove_prefix(run.size());
    }
    return ok;
}

bool teebuf::Accept(std::thread::id writer, std::string_view run, bool fileOnly) {
    if (m_LineOwner != std::thread::id() && m_LineOwner != writer) {
        // Appended to the writer's latest held text when of the same kind, so that each writer's
        // text keeps its order.
        auto latest =
            std::find_if(m_Held.rbegin(), m_Held.rend(), [&](const HeldText& held) { return held.writer == writer; });
        if (latest == m_Held.rend() || latest->fileOnly != fileOnly) {
            m_Held.push_back(HeldText{writer, fileOnly, std::string()});
            m_Held.back().text.append(run);
        } else {
            latest->text.append(run);
        }
        return true;
    }
    bool ok = Put(run, fileOnly);
    if (run.back() != '\n') {
        m_LineOwner = writer;
        return ok;
    }
    m_LineOwner = std::thread::id();
    ok &= PutHeld();
    return ok;
}

bool teebuf::Put(std::string_view run, bool fileOnly) {
    bool failed = false;
    if (g_TeeAtLineStart) {
        const VLib::String stamp = LogTimeStamp(std::time(nullptr));
        const std::streamsize size = static_cast<std::streamsize>(stamp.size());
        failed |= m_File->sputn(stamp.data(), size) != size;
        failed |= m_File->sputn(": ", 2) != 2;
    }
    const bool lineEnd = run.back() == '\n';
    g_TeeAtLineStart = lineEnd;
    const std::streamsize size = static_cast<std::streamsize>(run.size());
    if (!fileOnly) {
        failed |= m_Console->sputn(run.data(), size) != size;
    }
    failed |= m_File->sputn(run.data(), size) != size;
    if (lineEnd) {
        // Each line is out as soon as it ends: the process usually ends by a signal.
        if (!fileOnly) {
            m_Console->pubsync();
        }
        m_File->pubsync();
    }
    return !failed;
}

bool teebuf::PutText(std::string_view text, bool fileOnly) {
    bool ok = true;
    while (!text.empty()) {
        const std::string_view run = LineRun(text);
        ok &= Put(run, fileOnly);
        text.remove_prefix(run.size());
    }
    return ok;
}

bool teebuf::PutHeld() {
    bool ok = true;
    for (;;) {
        auto next = m_Held.begin();
        if (m_LineOwner != std::thread::id()) {
            next = std::find_if(m_Held.begin(), m_Held.end(),
                                [&](const HeldText& held) { return held.writer == m_LineOwner; });
        }
        if (next == m_Held.end()) return ok;
        HeldText held = std::move(*next);
        m_Held.erase(next);
        ok &= PutText(held.text, held.fileOnly);
        const bool unfinished = !held.text.empty() && held.text.back() != '\n';
        m_LineOwner = unfinished ? held.writer : std::thread::id();
    }
}

int teebuf::sync() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int console = m_Console->pubsync();
    const int file = m_File->pubsync();
    return (console != 0 || file != 0) ? -1 : 0;
}

LogFileBuf::~LogFileBuf() {
    if (m_File) std::fclose(m_File);
}

int LogFileBuf::overflow(int c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    return std::fputc(c, m_File) == EOF ? traits_type::eof() : c;
}

std::streamsize LogFileBuf::xsputn(const char* s, std::streamsize n) {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), m_File));
}

int LogFileBuf::sync() { return std::fflush(m_File) == 0 ? 0 : -1; }

namespace {

// Stamped names tried for one time before giving up: far more than converters started in one
// folder within one second.
constexpr int kMaxStampedNames = 100;

}  // namespace

/// Writes what the debug output delivers into the log file too. The error stream has shown it on
/// the console already, so the file alone gets it, a line end added where the text has none.
class ConsoleLog::DebugToLog : public Debug::DebugListener {
public:
    explicit DebugToLog(teebuf& tee) : m_Tee(tee) {}
    void Output(const char* text, int, unsigned, bool) override {
        std::string_view line(text);
        if (line.empty() || line.back() != '\n') {
            m_Tee.WriteToFile(std::string(line) + '\n');
        } else {
            m_Tee.WriteToFile(line);
        }
    }

private:
    teebuf& m_Tee;
};

ConsoleLog::ConsoleLog() = default;

ConsoleLog::~ConsoleLog() { Close(); }

void ConsoleLog::RotateEarlierLog(std::string_view watchPath) {
    if (watchPath.find(kExporterFolderWord) != std::string_view::npos) return;
    // A log that a running converter holds is its log, not an earlier one.
    if (plat::IsFileLockedByOther(kLogFileName) || !FileUtils::FileExists(kLogFileName)) return;
    // A rotated log never replaces another: runs started within one second would each lose the
    // one before. The move refuses a name that is taken, also when another converter takes it at
    // the same moment, and the next stamped name is tried.
    const std::int64_t now = VLib::GetTime();
    for (int n = 0; n < kMaxStampedNames; ++n) {
        if (plat::MoveFile(kLogFileName, StampedLogName(now, n),
                           plat::kMoveFileCopyAllowed | plat::kMoveFileWriteThrough) ||
            plat::GetLastError() != plat::kErrorAlreadyExists) {
            return;
        }
    }
}

bool ConsoleLog::Open(std::string_view watchPath) {
    Close();
    m_FileName = kLogFileName;
    m_OwnName = plat::IsFileLockedByOther(kLogFileName);
    FILE* file = nullptr;
    if (!m_OwnName) {
        RotateEarlierLog(watchPath);
        file = plat::OpenLockedForWriting(kLogFileName, false);
        // Another converter may have taken it since.
        m_OwnName = file == nullptr && plat::GetLastError() == plat::kErrorLockViolation;
    }
    if (m_OwnName) {
        // Another converter started in this folder writes the log: this run keeps a log of its own
        // under a new stamped name rather than destroy that one.
        const std::int64_t now = VLib::GetTime();
        for (int n = 0; n < kMaxStampedNames && file == nullptr; ++n) {
            m_FileName = StampedLogName(now, n);
            file = plat::OpenLockedForWriting(m_FileName, true);
            if (file == nullptr && plat::GetLastError() != plat::kErrorAlreadyExists) break;
        }
    }
    if (!file) {
        std::cout.flush();
        std::cerr << "WARNING - cannot open log file '" << m_FileName << "' (error " << plat::GetLastError()
                  << "), logging to the console only\n";
        std::cerr.flush();
        m_FileName.clear();
        m_OwnName = false;
        return false;
    }
    m_File = std::make_unique<LogFileBuf>(file);
    m_Console = std::cout.rdbuf();
    m_Tee = std::make_unique<teebuf>(m_Console, m_File.get());
    std::cout.rdbuf(m_Tee.get());
    if (VLib::Singleton<Debug::DebugBase>::Exists()) {
        m_Debug = std::make_unique<DebugToLog>(*m_Tee);
        VLib::Singleton<Debug::DebugBase>::GetInstance()->AddListener(m_Debug.get());
    }
    return true;
}

void ConsoleLog::WriteToFile(std::string_view text) {
    if (m_Tee) m_Tee->WriteToFile(text);
}

void ConsoleLog::Close() {
    if (!m_Tee) return;
    if (m_Debug) {
        if (VLib::Singleton<Debug::DebugBase>::Exists()) {
            VLib::Singleton<Debug::DebugBase>::GetInstance()->RemoveListener(m_Debug.get());
        }
        m_Debug.reset();
    }
    std::cout.flush();
    std::cout.rdbuf(m_Console);
    m_Tee.reset();
    m_File.reset();
    m_Console = nullptr;
}
