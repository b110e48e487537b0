#include "ConsoleLog.h"

#include <algorithm>
#include <iostream>

#include "pass/FileUtils.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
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

teebuf::teebuf(std::streambuf* console, std::streambuf* file) : m_Console(console), m_File(file) {}

teebuf::~teebuf() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& [writer, text] : m_Held) {
        PutText(text);
    }
    m_Held.clear();
    m_Console->pubsync();
    m_File->pubsync();
}

int teebuf::overflow(int c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    const char ch = traits_type::to_char_type(c);
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Accept(std::this_thread::get_id(), std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize teebuf::xsputn(const char* s, std::streamsize n) {
    const std::thread::id writer = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::streamsize done = 0;
    while (done < n) {
        const std::string_view run = LineRun(std::string_view(s + done, static_cast<size_t>(n - done)));
        if (!Accept(writer, run)) return done;
        done += static_cast<std::streamsize>(run.size());
    }
    return n;
}

std::string_view teebuf::LineRun(std::string_view text) {
    const size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

bool teebuf::Accept(std::thread::id writer, std::string_view run) {
    if (m_LineOwner != std::thread::id() && m_LineOwner != writer) {
        auto held =
            std::find_if(m_Held.begin(), m_Held.end(), [&](const auto& entry) { return entry.first == writer; });
        if (held == m_Held.end()) held = m_Held.emplace(m_Held.end(), writer, std::string());
        held->second.append(run);
        return true;
    }
    bool ok = Put(run);
    if (run.back() != '\n') {
        m_LineOwner = writer;
        return ok;
    }
    m_LineOwner = std::thread::id();
    ok &= PutHeld();
    return ok;
}

bool teebuf::Put(std::string_view run) {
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
    failed |= m_Console->sputn(run.data(), size) != size;
    failed |= m_File->sputn(run.data(), size) != size;
    if (lineEnd) {
        // Each line is out as soon as it ends: the process usually ends by a signal.
        m_Console->pubsync();
        m_File->pubsync();
    }
    return !failed;
}

bool teebuf::PutText(std::string_view text) {
    bool ok = true;
    while (!text.empty()) {
        const std::string_view run = LineRun(text);
        ok &= Put(run);
        text.remove_prefix(run.size());
    }
    return ok;
}

bool teebuf::PutHeld() {
    bool ok = true;
    while (m_LineOwner == std::thread::id() && !m_Held.empty()) {
        auto [writer, text] = std::move(m_Held.front());
        m_Held.pop_front();
        ok &= PutText(text);
        if (!text.empty() && text.back() != '\n') m_LineOwner = writer;
    }
    return ok;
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

ConsoleLog::~ConsoleLog() { Close(); }

void ConsoleLog::RotateEarlierLog(std::string_view watchPath) {
    if (watchPath.find(kExporterFolderWord) != std::string_view::npos) return;
    if (!FileUtils::FileExists(kLogFileName)) return;
    const VLib::String rotated = RotatedLogName(0);
    plat::MoveFile(kLogFileName, rotated,
                   plat::kMoveFileReplaceExisting | plat::kMoveFileCopyAllowed | plat::kMoveFileWriteThrough);
}

bool ConsoleLog::Open(std::string_view watchPath) {
    Close();
    RotateEarlierLog(watchPath);
    FILE* file = plat::OpenFile(kLogFileName, "w");
    if (!file) {
        std::cout.flush();
        std::cerr << "WARNING - cannot open log file '" << kLogFileName << "' (error " << plat::GetLastError()
                  << "), logging to the console only\n";
        std::cerr.flush();
        return false;
    }
    m_File = std::make_unique<LogFileBuf>(file);
    m_Console = std::cout.rdbuf();
    m_Tee = std::make_unique<teebuf>(m_Console, m_File.get());
    std::cout.rdbuf(m_Tee.get());
    return true;
}

void ConsoleLog::Close() {
    if (!m_Tee) return;
    std::cout.flush();
    std::cout.rdbuf(m_Console);
    m_Tee.reset();
    m_File.reset();
    m_Console = nullptr;
}
