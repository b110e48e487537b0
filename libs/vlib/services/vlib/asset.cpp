/*
 * Loads an asset's file for the asset manager and reports failed loads. Load looks the name up
 * under the extensions from GetFileExtension, builds a signed or unsigned file request, waits for
 * it, passes the bytes to the caller and then to OnLoadCompleted, and releases the request.
 */
#include "vlib/asset.h"

#include "vlib/debug.h"
#include "vlib/fileinfo.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"
#include "platform/ShownPath.h"

namespace VLib {

Asset::Asset(const String& name) : m_name(name) {}

Asset::~Asset() = default;

bool Asset::Load(const String& name, bool personal, void*& data, std::size_t& size) {
    // Both outputs are cleared first, so a caller whose file is missing gets null and 0.
    data = nullptr;
    size = 0;
    const FileInfo info(name, GetFileExtension(), 0, personal, true, true);
    if (!info.Exists()) {
        if (Singleton<Debug::DebugBase>::Exists() &&
            Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_General))
            Debug::Print(Debug::CH_General,
                         "Asset::Load('%s', personal=%d) file does not exist. This may cause other errors.",
                         plat::ShownPath(name).c_str(), personal ? 1 : 0);
        return false;
    }
    LoadFile params(info);
    if (RequiresSignature()) params.SetSignatureCheck(4);
    FileIORequest request(params);
    // The caller owns the data handed out (SMem).
    FileData result;
    // This blocks until the request ends. The status is passed on but never tested here, so Load
    // returns true even when the read itself failed.
    const std::uint32_t status = request.WaitForResult(&result, 0);
    result.Detach(data, size);
    OnLoadCompleted(static_cast<int>(status), data, size);
    request.Release(true);
    return true;
}

void Asset::OnLoadCompleted(int status, void* data, std::size_t size) {
    (void)data;
    (void)size;
    // 0 and 1 are the two successful statuses of a file request.
    if (status > 1)
        Debug::Error("[Asset::OnLoadCompleted(error=%d)] cannot process data for Asset '%s'!", status, m_name.c_str());
}

}  // namespace VLib
