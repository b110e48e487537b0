// Collects what the base library's debug output says while a test runs.
#pragma once

#include <string>

#include "vlib/debug.h"

namespace vgfxtest {

class DebugCapture : public Debug::DebugListener {
 public:
  /// Creates the debug output when there is none, starts a new assertion generation (every
  /// site reports again) and listens.
  DebugCapture();
  ~DebugCapture() override;

  void Output(const char* text, int channel, unsigned level, bool flag) override;
  const std::string& Text() const { return m_text; }
  bool Contains(const std::string& needle) const { return m_text.find(needle) != std::string::npos; }
  void Clear() { m_text.clear(); }

 private:
  bool m_created = false;
  std::string m_text;
};

}  // namespace vgfxtest
