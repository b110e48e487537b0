#pragma once
// What a gzip-wrapped DDS output holds, for tests that check converted textures.

#include <filesystem>

#include "dds/DdsHeader.h"
#include "dds/Texture.h"

namespace testutil {

/// The headers and the loaded texture of one ".gz" output.
struct GzippedDds {
    bool ok = false;  ///< the file unpacked, and its headers and texture were read
    dds::Header header{};
    dds::HeaderDX10 dx10{};
    bool hasDX10 = false;
    dds::Texture texture;
};

/// Reads a ".gz" output; ok is false when it is missing, not one complete gzip member, or not a
/// DDS file the loader takes.
GzippedDds ReadGzippedDds(const std::filesystem::path& gz);

}  // namespace testutil
