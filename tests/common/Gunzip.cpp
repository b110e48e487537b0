/*
 * Inflates one gzip member into a growing buffer and returns its bytes only when the stream ended
 * with no input left over.
 */
#include "common/Gunzip.h"

#include <zlib.h>

namespace testutil {

std::vector<uint8_t> Gunzip(std::string_view packed) {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return {};  // 16: a gzip header and trailer, not zlib's
    std::vector<uint8_t> out(packed.size() * 4 + 1024);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = uInt(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // The buffer doubles once inflate has filled it: 100 packed bytes start at 1424 output
        // bytes, then 2848.
        if (s.total_out == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + s.total_out;
        s.avail_out = uInt(out.size() - s.total_out);
        rc = inflate(&s, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && s.avail_out == 0) rc = Z_OK;  // only the output was full
    }
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    // Corrupt data, a cut-off stream or bytes after the member all give an empty result.
    out.resize(whole ? s.total_out : 0);
    inflateEnd(&s);
    return out;
}

}  // namespace testutil
