#pragma once
// Writes generated PNG images for the benchmarks, row by row (an image is never whole in memory).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

namespace benchpng {

inline void PutBE32(std::string& out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(char(v >> (8 * k)));
}

inline void PutChunk(std::ofstream& file, const char* type, const std::string& data) {
    std::string chunk;
    PutBE32(chunk, uint32_t(data.size()));
    chunk.append(type, 4);
    chunk += data;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4)));
    PutBE32(chunk, crc);
    file.write(chunk.data(), std::streamsize(chunk.size()));
}

/// A PNG of 8-bit grey (1 channel), RGB (3) or RGBA (4) pixels; fillRow(y, row) fills the
/// width x channels bytes of row y.
inline bool WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height, int channels,
                     const std::function<void(uint32_t, uint8_t*)>& fillRow) {
    std::ofstream file(path, std::ios::binary);
    file.write("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBE32(header, width);
    PutBE32(header, height);
    const char colourType = channels == 1 ? 0 : channels == 3 ? 2 : 6;
    header += std::string{8, colourType, 0, 0, 0};  // 8 bits, deflate, no filter, no interlace
    PutChunk(file, "IHDR", header);
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return false;
    std::vector<uint8_t> row(1 + size_t(width) * size_t(channels));
    std::vector<uint8_t> out(1 << 20);
    std::string idat;
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            row[0] = 0;
            fillRow(y, row.data() + 1);
        }
        z.next_in = row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    PutChunk(file, "IDAT", idat);
    PutChunk(file, "IEND", "");
    return bool(file);
}

}  // namespace benchpng
