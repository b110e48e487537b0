/*
 * Gives a path in the form that file messages print, through plat::ShownPath, and says whether the
 * FileIO debug channel is on, checking first that the debug singleton exists.
 */
#include "vlib/shownname.h"

#include <string_view>

#include "platform/ShownPath.h"
#include "vlib/debug.h"
#include "vlib/singleton.h"

namespace VLib {

std::string ShownName(const String& path) { return plat::ShownPath(std::string_view(path.data(), path.size())); }

bool FileIOChannelOn() {
    return Singleton<Debug::DebugBase>::Exists() &&
        Singleton<Debug::DebugBase>::GetInstance()->IsChannelEnabled(Debug::CH_FileIO);
}

}  // namespace VLib
