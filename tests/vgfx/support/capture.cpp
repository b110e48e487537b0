/*
 * Attaches this capture as a listener on the debug output singleton for its lifetime and appends
 * each output line to its text with a newline.
 */
#include "capture.h"

#include "vlib/error.h"
#include "vlib/singleton.h"

namespace vgfxtest {

DebugCapture::DebugCapture() {
  if (!VLib::Singleton<Debug::DebugBase>::Exists()) {
    VLib::Singleton<Debug::DebugBase>::CreateInstance();
    m_created = true;
  }
  VLib::NewAssertionGeneration();
  VLib::Singleton<Debug::DebugBase>::GetInstance()->AddListener(this);
}

DebugCapture::~DebugCapture() {
  VLib::Singleton<Debug::DebugBase>::GetInstance()->RemoveListener(this);
  // The singleton is destroyed only if this capture created it, so a debug output that already
  // existed outlives the test.
  if (m_created) VLib::Singleton<Debug::DebugBase>::DestroyInstance();
}

void DebugCapture::Output(const char* text, int, unsigned, bool) {
  m_text += text;
  m_text += '\n';
}

}  // namespace vgfxtest
