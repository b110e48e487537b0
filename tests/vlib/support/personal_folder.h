#pragma once
// The file service set up once for a test program, with its personal folder under a temporary
// home ("Documents/VoTest/<name>"), and shut down again.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TempDir.h"
#include "vlib/fileio.h"

namespace testutil {

class PersonalFolder {
public:
  explicit PersonalFolder(const char* name) : m_home("vo_personal") {
    std::filesystem::create_directories(m_home.Path() / "Documents");
    setenv("HOME", m_home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home.Path() / "config").c_str(), 1);
    VLib::FileIOClass::GetInstance().Init("VoTest", name, true, false);
    m_path = m_home.Path() / "Documents" / "VoTest" / name;
  }
  ~PersonalFolder() { VLib::FileIOClass::GetInstance().Shutdown(); }
  PersonalFolder(const PersonalFolder&) = delete;
  PersonalFolder& operator=(const PersonalFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

private:
  TempDir m_home;
  std::filesystem::path m_path;
};

}  // namespace testutil
