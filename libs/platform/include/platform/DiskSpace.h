#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

/// Free bytes available to the caller on the volume holding path, or -1 with the last error.
int64_t GetFreeDiskSpace(std::string_view path);

}  // namespace plat
