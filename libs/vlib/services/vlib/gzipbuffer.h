#pragma once
// Reading gzip members (RFC 1952) held in memory: the header check that gives the header length
// and the uncompressed size, and inflation of the whole member in one call.

#include <cstddef>
#include <cstdint>

namespace VLib {

/// Largest uncompressed size the file service accepts from a gzip trailer (1 GiB).
inline constexpr std::uint32_t kMaxGzipUncompressedSize = 0x40000000;

/// Validates a gzip header. On success headerLength is the offset of the deflate data and, unless
/// sizeGiven, uncompressedSize is the trailer's ISIZE. False (with an error) otherwise.
bool CheckGzipHeader(const void* buffer, std::uint32_t size, std::uint32_t& headerLength,
                     std::uint32_t& uncompressedSize, bool sizeGiven);

/// Inflates the member into destination; the expected size is destinationSize with sizeGiven,
/// else ISIZE. Returns the uncompressed size, 0 on failure (also when the stream ends at another
/// size than expected).
std::uint32_t DecompressGzipBufferToMemory(const void* source, std::uint32_t sourceSize, void* destination,
                                           std::uint32_t destinationSize, bool sizeGiven);

}  // namespace VLib
