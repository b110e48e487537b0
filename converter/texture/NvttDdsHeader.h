#pragma once
// The DDS header the adapter writes in front of the levels, in the texture library's 2.1 layout.

#include <cstdint>

#include "dds/DdsHeader.h"
#include "texture/NvttAdapter.h"

namespace NvttAdapter {

/// The header of a texture of levels levels whose level 0 is width x height and level0Bytes long;
/// hasDX10 tells whether dx10 follows it (Container_DDS10 with a format the extension names).
dds::Header MakeHeader(nvtt::Format format, Container container, bool normalMap, int width, int height, uint32_t levels,
                       uint64_t level0Bytes, unsigned bitCount, unsigned masks[4], dds::HeaderDX10& dx10,
                       bool& hasDX10);

}  // namespace NvttAdapter
