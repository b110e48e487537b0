#include "vlib/asset.h"

#include "vlib/debug.h"
#include "vlib/singleton.h"

namespace VLib {

Asset::Asset(const String& name) : m_name(name) {}

Asset::~Asset() = default;

bool Asset::Load(const String& name, bool personal, void*& data, std::size_t& size) {
  data = nullptr;
  size = 0;
  // Files are found and read through the file service, which this build of the library does
  // not carry yet: no asset file can be found, which is reported as for any missing file.
  if (Singleton<Debug::DebugBase>::Exists() &&
      Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_General))
    Debug::Print(Debug::CH_General,
                 "Asset::Load('%s', personal=%d) file does not exist. This may cause other errors.",
                 name.c_str(), personal ? 1 : 0);
  return false;
}

void Asset::OnLoadCompleted(int status, void* data, std::size_t size) {
  (void)data;
  (void)size;
  // 0 and 1 are the two successful statuses of a file request.
  if (status > 1)
    Debug::Error("[Asset::OnLoadCompleted(error=%d)] cannot process data for Asset '%s'!", status,
                 m_name.c_str());
}

}  // namespace VLib
