#pragma once
// Hosts the file service for a test, as an engine would: a temporary tree with a base folder
// (made the current folder) and a HOME whose Documents folder holds the personal folder; Init on
// construction, Shutdown and everything restored on destruction.

#include <unistd.h>

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"

namespace testutil {

/// Bytes of every value, different for each seed.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : text) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return text;
}

/// Writes a file whole (its folders made first), replacing one that is there.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

/// The bytes of loaded data ("" when none were handed out).
inline std::string Bytes(const VLib::FileData& data) {
    return data.Data ? std::string(static_cast<const char*>(data.Data), static_cast<std::size_t>(data.Size))
                     : std::string();
}

/// Collects the debug output from every thread (the loader reports on its own thread).
class ThreadSafeCapture : public Debug::DebugListener {
public:
    ThreadSafeCapture() {
        m_created = !VLib::Singleton<Debug::DebugBase>::Exists();
        VLib::Singleton<Debug::DebugBase>::CreateInstance()->AddListener(this);
        VLib::NewAssertionGeneration();
    }
    ~ThreadSafeCapture() override {
        if (auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance()) base->RemoveListener(this);
        if (m_created) VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    }
    ThreadSafeCapture(const ThreadSafeCapture&) = delete;
    ThreadSafeCapture& operator=(const ThreadSafeCapture&) = delete;

    void Output(const char* text, int, unsigned, bool) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(text);
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const std::string& line : m_lines) all += line + '\n';
        return all;
    }
    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& line : m_lines) n += line == text ? 1 : 0;
        return n;
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        VLib::NewAssertionGeneration();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    bool m_created = false;
};

class FileServiceHost {
public:
    /// With documents false no Documents folder exists, so the personal folder cannot be found.
    explicit FileServiceHost(bool preferLooseFiles = false, bool documents = true, unsigned level = 0)
        : m_root("vo_fileservice") {
        const char* home = std::getenv("HOME");
        m_hadHome = home != nullptr;
        if (home) m_oldHome = home;
        const char* config = std::getenv("XDG_CONFIG_HOME");
        m_hadConfig = config != nullptr;
        if (config) m_oldConfig = config;
        m_oldCwd = std::filesystem::current_path();
        m_root.MakeDir("home");
        if (documents) m_root.MakeDir("home/Documents");
        m_root.MakeDir("base");
        setenv("HOME", (m_root / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::current_path(m_root / "base");
        VLib::FileIOClass::GetInstance().Init("VoTest", "Files", preferLooseFiles, false, nullptr, level);
    }
    ~FileServiceHost() {
        VLib::FileIOClass::GetInstance().Shutdown();
        VLib::FileIOClass::GetInstance().SetLanguage(0);
        std::filesystem::current_path(m_oldCwd);
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
        if (m_hadConfig) setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    }
    FileServiceHost(const FileServiceHost&) = delete;
    FileServiceHost& operator=(const FileServiceHost&) = delete;

    /// The base folder (the current folder while the host lives).
    std::filesystem::path Base() const { return m_root / "base"; }
    /// The personal folder.
    std::filesystem::path Personal() const { return m_root / "home" / "Documents" / "VoTest" / "Files"; }
    const TempDir& Root() const { return m_root; }

private:
    TempDir m_root;
    std::string m_oldHome;
    std::string m_oldConfig;
    bool m_hadHome = false;
    bool m_hadConfig = false;
    std::filesystem::path m_oldCwd;
};

}  // namespace testutil
