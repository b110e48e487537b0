#pragma once
// Deflate of one large buffer on several threads, as one valid stream.
//
// The input is cut into pieces of kDeflatePieceSize bytes. Each piece is deflated on its own with
// the 32 KiB before it as its preset dictionary and ended with a sync flush (the last one with
// the final block), so the pieces join into a single deflate stream that any inflater reads; the
// checksum of the whole is combined from the pieces' checksums. What is written depends only on
// the input and the level, never on how many threads ran: runs on one core and on many give the
// same bytes. An input of at most one piece is deflated in one call, giving exactly the bytes of
// zlib's own single-call deflate at that level.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VLib {

/// The wrapper around the deflate stream.
enum class DeflateFormat {
    kRaw,  ///< the bare deflate stream
    kZlib,  ///< RFC 1950: the two header bytes zlib writes for the level, Adler-32 trailer
    kGzip,  ///< RFC 1952: a 10-byte header (no name, no time, OS 11), CRC-32 and length trailer
};

/// Size of the pieces compressed apart.
inline constexpr std::size_t kDeflatePieceSize = 256 * 1024;

/// Compresses size bytes at data at the given zlib level (1 to 9) into out (replacing what it
/// held). threads: how many threads may work at once, 0 for one per processor; the bytes do not
/// depend on it. Returns false (out emptied) when zlib fails or memory runs out.
bool ParallelDeflate(const void* data, std::size_t size, int level, DeflateFormat format,
                     std::vector<std::uint8_t>& out, unsigned threads = 0);

}  // namespace VLib
