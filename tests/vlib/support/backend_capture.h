#pragma once
// A debug back end for tests: records what would have reached the error stream, the message
// boxes and debugger breaks, and answers boxes as the test says. Installed for its lifetime.

#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugBackend.h"

class BackendCapture : public plat::DebugBackend {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned style;
    };

    BackendCapture() { previous_ = plat::SetDebugBackend(this); }
    ~BackendCapture() override { plat::SetDebugBackend(previous_); }

    int MessageBox(const char* text, const char* caption, unsigned style) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes.push_back({text, caption, style});
        return answer;
    }
    bool IsDebuggerPresent() override { return debuggerPresent; }
    void DebugBreak() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++breaks;
    }
    void WriteError(std::string_view first, std::string_view second) override {
        std::string chunk(first);
        chunk.append(second);
        std::lock_guard<std::mutex> lock(mutex_);
        writes.push_back(std::move(chunk));
    }

    /// Everything written, in order.
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        writes.clear();
        boxes.clear();
        breaks = 0;
    }

    std::vector<std::string> writes;
    std::vector<Box> boxes;
    int breaks = 0;
    int answer = plat::IDOK;
    bool debuggerPresent = false;

private:
    mutable std::mutex mutex_;
    plat::DebugBackend* previous_ = nullptr;
};
