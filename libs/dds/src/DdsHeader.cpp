/*
 * Reads and writes the fixed DDS file header: a four-byte magic, the Header record and, when the
 * pixel format names DX10, the HeaderDX10 record after it; ProbeSize reads only the extents.
 */
#include "dds/DdsHeader.h"

#include <cstring>

namespace dds {

bool ReadHeader(const uint8_t* data, size_t size, Header& header, HeaderDX10& dx10, bool& hasDX10) {
    hasDX10 = false;
    // On failure hasDX10 stays false; the size check runs before any copy from data.
    if (data == nullptr || size < kPlainHeaderBytes) return false;
    uint32_t magic;
    std::memcpy(&magic, data, 4);
    if (magic != kMagic) return false;
    std::memcpy(&header, data + 4, sizeof(Header));
    // The record sizes stored in the file must match the structs, a second check after the magic.
    if (header.size != sizeof(Header) || header.pixelFormat.size != sizeof(PixelFormat)) return false;
    if ((header.pixelFormat.flags & kPfFourCC) && header.pixelFormat.fourCC == kFourCCDX10) {
        if (size < kDX10HeaderBytes) return false;
        std::memcpy(&dx10, data + kPlainHeaderBytes, sizeof(HeaderDX10));
        hasDX10 = true;
    }
    return true;
}

size_t WriteHeader(uint8_t* out, const Header& header, const HeaderDX10* dx10) {
    std::memcpy(out, &kMagic, 4);
    std::memcpy(out + 4, &header, sizeof(Header));
    // Returns the bytes written, so out must hold kDX10HeaderBytes when dx10 is given and
    // kPlainHeaderBytes otherwise.
    if (dx10 == nullptr) return kPlainHeaderBytes;
    std::memcpy(out + kPlainHeaderBytes, dx10, sizeof(HeaderDX10));
    return kDX10HeaderBytes;
}

int ProbeSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    // Zeroed first, so a failed read (result 1) leaves both extents at 0.
    width = height = 0;
    Header header;
    HeaderDX10 dx10;
    bool hasDX10;
    if (!ReadHeader(data, size, header, dx10, hasDX10)) return 1;
    width = header.width;
    height = header.height;
    return 0;
}

}  // namespace dds
