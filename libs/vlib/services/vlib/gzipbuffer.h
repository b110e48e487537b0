#pragma once
// Reading gzip streams (RFC 1952) held in memory: the header check that gives the header length
// and the uncompressed size, and inflation of their members, each checked against its trailer.

#include <cstddef>
#include <cstdint>

namespace VLib {

/// Largest uncompressed size the file service accepts from a gzip trailer (1 GiB).
inline constexpr std::uint32_t kMaxGzipUncompressedSize = 0x40000000;

/// Bytes of the shortest gzip header (no optional fields).
inline constexpr std::uint32_t kGzipHeaderLength = 10;

/// Validates a gzip header. On success headerLength is the offset of the deflate data and, unless
/// sizeGiven, uncompressedSize is the trailer's ISIZE. False (with an error) otherwise.
bool CheckGzipHeader(const void* buffer, std::uint32_t size, std::uint32_t& headerLength,
                     std::uint32_t& uncompressedSize, bool sizeGiven);

/// Inflates the stream into destination; the expected size is destinationSize with sizeGiven,
/// else ISIZE. Returns the uncompressed size, 0 on failure (also when a member does not match its
/// trailer, or the members hold more than the destination).
std::uint32_t DecompressGzipBufferToMemory(const void* source, std::uint32_t sourceSize, void* destination,
                                           std::uint32_t destinationSize, bool sizeGiven);

/// Gives InflateGzipStream more room when the members hold more than the block it writes into.
class GzipRoom {
public:
    /// A block of at least size bytes that starts with the kept bytes of the current one (which it
    /// replaces); null when none can be had, which fails the inflation.
    virtual unsigned char* Grow(std::uint64_t kept, std::uint64_t size) = 0;

protected:
    ~GzipRoom() = default;
};

/// Inflates a gzip stream as gzip readers read it: its members one after the other, each checked
/// against its trailer (CRC-32 and size); bytes after a member that do not begin another are
/// ignored. Writes into the room bytes at destination, asking more of grow (when given) as needed.
/// With sizeGiven exactly room bytes are wanted: inflation stops when they are there, and a member
/// cut there is not checked. Returns the bytes produced, or -1 with the failure reported.
std::int64_t InflateGzipStream(const void* source, std::uint32_t sourceSize, unsigned char* destination,
                               std::uint64_t room, bool sizeGiven, GzipRoom* grow);

}  // namespace VLib
