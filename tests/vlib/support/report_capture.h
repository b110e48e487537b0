#pragma once
// Collects what the debug output delivers while a test runs, so tests can check which
// assertion reports and errors a call produced. Each capture starts a new assertion
// generation, so every site reports again.

#include <string>
#include <vector>

#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/singleton.h"

class ReportCapture : public Debug::DebugListener {
 public:
  ReportCapture() {
    created_ = !VLib::Singleton<Debug::DebugBase>::Exists();
    VLib::Singleton<Debug::DebugBase>::CreateInstance()->AddListener(this);
    VLib::NewAssertionGeneration();
  }
  ~ReportCapture() override {
    if (auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance()) base->RemoveListener(this);
    if (created_) VLib::Singleton<Debug::DebugBase>::DestroyInstance();
  }

  void Output(const char* text, int, unsigned level, bool) override {
    lines.push_back(text);
    levels.push_back(level);
  }

  /// How many delivered texts contain part.
  int Count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

  /// Forgets what was collected and lets every site report once more.
  void Reset() {
    lines.clear();
    levels.clear();
    VLib::NewAssertionGeneration();
  }

  std::vector<std::string> lines;
  std::vector<unsigned> levels;

 private:
  bool created_ = false;
};
