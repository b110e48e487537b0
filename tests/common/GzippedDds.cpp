/*
 * Unpacks a ".gz" output with Gunzip, then reads the DDS headers and the texture from the unpacked
 * bytes; ok is true only when both reads succeed.
 */
#include "common/GzippedDds.h"

#include <cstdint>
#include <vector>

#include "common/Gunzip.h"
#include "common/TempDir.h"

namespace testutil {

GzippedDds ReadGzippedDds(const std::filesystem::path& gz) {
    GzippedDds d;
    const std::vector<uint8_t> bytes = Gunzip(ReadFile(gz));
    d.ok = dds::ReadHeader(bytes.data(), bytes.size(), d.header, d.dx10, d.hasDX10) &&
        dds::LoadFromMemory(bytes.data(), bytes.size(), d.texture);
    return d;
}

}  // namespace testutil
