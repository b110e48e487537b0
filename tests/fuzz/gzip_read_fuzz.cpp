// Feeds arbitrary bytes to the gzip header check and to inflation into a bounded destination,
// as the file service's loader does with a packed file it has read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vlib/gzipbuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    uint32_t header = 0;
    uint32_t uncompressed = 0;
    if (!VLib::CheckGzipHeader(data, length, header, uncompressed, false)) {
        return 0;
    }
    if (header > length) {
        std::abort();
    }
    if (uncompressed == 0 || uncompressed > (4u << 20)) {
        return 0;
    }
    std::vector<uint8_t> out(uncompressed);
    const uint32_t produced = VLib::DecompressGzipBufferToMemory(data, length, out.data(), uncompressed, false);
    if (produced > uncompressed) {
        std::abort();
    }
    return 0;
}
