#pragma once
// Texture arrays: a folder whose name ends in "-array" holds the layers of one 2D texture array,
// written as one output named after the folder. Every layer is converted like a single texture,
// read back, checked against the first layer and copied into the array. The rebuild itself is a
// member of TextureFileProcessor (File_AddedModified_Array, File_AddedModified_ArrayKB); this
// header holds the pieces that need no processor.

#include <cstddef>
#include <cstdint>

#include "dds/Texture.h"
#include "vlib/vstring.h"

namespace TextureArray {

/// The part suffix of a UDIM array: the last component of the stem from its last '_' to its
/// end ("_color" for ...\rock_color); the whole last component when it has no '_'. Underscores
/// in the folders above never count.
VLib::String UdimSuffix(const VLib::String& stem);

/// Bytes of the DDS file that holds layers layers shaped like first (header included).
size_t AssembledSize(const dds::Texture& first, uint32_t layers);

/// Compares a layer with the first one in the order format, levels, swizzles, extent. Empty when
/// they agree; otherwise the error line (without the dash lines) naming layerName.
VLib::String CompareLayers(const dds::Texture& first, const dds::Texture& layer, const VLib::String& stem,
                           const VLib::String& layerName);

}  // namespace TextureArray
