#pragma once
// Collects what the base library's debug output delivers while a test runs, so tests can check
// which assertion reports and errors a call produced.

#include <string>
#include <vector>

#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/singleton.h"

namespace testutil {

/// Listens to the debug output for its lifetime, creating that output when there is none (and
/// destroying it again). Each capture starts a new assertion generation, so every site reports
/// again.
class DebugCapture : public Debug::DebugListener {
public:
    DebugCapture() {
        m_created = !VLib::Singleton<Debug::DebugBase>::Exists();
        VLib::Singleton<Debug::DebugBase>::CreateInstance()->AddListener(this);
        VLib::NewAssertionGeneration();
    }
    ~DebugCapture() override {
        if (auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance()) base->RemoveListener(this);
        if (m_created) VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    void Output(const char* text, int, unsigned level, bool) override {
        lines.push_back(text);
        levels.push_back(level);
    }

    /// Every delivered text, each followed by a line feed.
    std::string Text() const {
        std::string all;
        for (const std::string& line : lines) all += line + '\n';
        return all;
    }
    bool Contains(const std::string& needle) const { return Text().find(needle) != std::string::npos; }
    /// How many delivered texts contain part.
    int Count(const std::string& part) const {
        int n = 0;
        for (const std::string& line : lines) n += line.find(part) != std::string::npos;
        return n;
    }

    /// Forgets what was collected.
    void Clear() {
        lines.clear();
        levels.clear();
    }
    /// Forgets what was collected and lets every site report once more.
    void Reset() {
        Clear();
        VLib::NewAssertionGeneration();
    }

    std::vector<std::string> lines;
    std::vector<unsigned> levels;

private:
    bool m_created = false;
};

}  // namespace testutil
