#include "vlib/gzipbuffer.h"

#include <zlib.h>

#include "vlib/debug.h"

namespace VLib {

namespace {

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kFlagsReserved = 0xE0;
constexpr std::uint32_t kFixedHeader = 10;

std::uint32_t ReadIsize(const std::uint8_t* bytes, std::uint32_t size) {
    const std::uint8_t* t = bytes + size - 4;
    return static_cast<std::uint32_t>(t[0]) | static_cast<std::uint32_t>(t[1]) << 8 |
        static_cast<std::uint32_t>(t[2]) << 16 | static_cast<std::uint32_t>(t[3]) << 24;
}

// Skips a zero-terminated field from at; false when no zero lies inside the buffer.
bool SkipZeroTerminated(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t& at) {
    while (at < size && bytes[at] != 0) ++at;
    if (at >= size) return false;
    ++at;
    return true;
}

// The checks both operations share; the header length on success.
bool CheckHeader(const void* buffer, std::uint32_t size, std::uint32_t& headerLength, std::uint32_t& uncompressedSize,
                 bool sizeGiven) {
    if (buffer == nullptr) {
        Debug::Error("CheckGzipHeader() buffer = NULL, cannot verify header");
        return false;
    }
    if (size < 4) {
        Debug::Error("CheckGzipHeader() source buffer size to small, cannot be a gzip buffer!");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (bytes[0] != 0x1F || bytes[1] != 0x8B) {
        Debug::Error("CheckGzipHeader() not a gzip source buffer, magic bytes don't match!");
        return false;
    }
    if (!sizeGiven) {
        const std::uint32_t isize = ReadIsize(bytes, size);
        if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(isize) + 1024) {
            Debug::Error(
                "CheckGzipHeader() compressed data is too large, cannot determine the proper "
                "uncompressed size!");
            return false;
        }
        uncompressedSize = isize;
    }
    if (bytes[2] != 8 || (bytes[3] & kFlagsReserved) != 0) {
        Debug::Error("CheckGzipHeader() Unknown compression method!");
        return false;
    }
    // Every field of the header must lie inside the buffer, the trailer after it.
    const std::uint8_t flags = bytes[3];
    std::uint32_t at = kFixedHeader;
    bool inside = size >= kFixedHeader;
    if (inside && (flags & kFlagExtra) != 0) {
        inside = at + 2 <= size;
        if (inside) {
            const std::uint32_t extra = bytes[at] | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
            at += 2 + extra;
            inside = at <= size;
        }
    }
    if (inside && (flags & kFlagName) != 0) inside = SkipZeroTerminated(bytes, size, at);
    if (inside && (flags & kFlagComment) != 0) inside = SkipZeroTerminated(bytes, size, at);
    if (inside && (flags & kFlagHeaderCrc) != 0) {
        at += 2;
        inside = at <= size;
    }
    if (!inside) {
        Debug::Error("CheckGzipHeader() gzip header runs past the end of the buffer!");
        return false;
    }
    headerLength = at;
    return true;
}

}  // namespace

bool CheckGzipHeader(const void* buffer, std::uint32_t size, std::uint32_t& headerLength,
                     std::uint32_t& uncompressedSize, bool sizeGiven) {
    return CheckHeader(buffer, size, headerLength, uncompressedSize, sizeGiven);
}

std::uint32_t DecompressGzipBufferToMemory(const void* source, std::uint32_t sourceSize, void* destination,
                                           std::uint32_t destinationSize, bool sizeGiven) {
    std::uint32_t headerLength = 0;
    std::uint32_t expected = destinationSize;
    if (!CheckHeader(source, sourceSize, headerLength, expected, sizeGiven)) {
        Debug::Error("DecompressGzipBufferToMemory() Invalid Gzip header!");
        return 0;
    }
    if (expected == 0) {
        Debug::Error("DecompressGzipBufferToMemory() Could not get valid compressionbuffer size.");
        return 0;
    }
    if (destination == nullptr || destinationSize < expected) {
        Debug::Error("DecompressGzipBufferToMemory() Destination buffer to small!");
        return 0;
    }
    z_stream stream{};
    const int init = inflateInit2(&stream, -15);
    if (init != Z_OK) {
        Debug::Error(
            "DecompressGzipBufferToMemory() Could not uncompress file because inflateInit2() "
            "failed, return was (%d).",
            init);
        return 0;
    }
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source) + headerLength);
    stream.avail_in = sourceSize - headerLength;
    stream.next_out = static_cast<Bytef*>(destination);
    // Never more room than expected: a stream that would go on is a failure, not an overrun.
    stream.avail_out = expected;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const bool ended = result == Z_STREAM_END;
    const bool filled = sizeGiven && result == Z_OK && stream.avail_out == 0;
    const std::uint32_t produced = static_cast<std::uint32_t>(stream.total_out);
    inflateEnd(&stream);
    if (!ended && !filled) {
        Debug::Error(
            "DecompressGzipBufferToMemory() Could not uncompress file because inflate() "
            "failed, return was (%d).",
            result);
        return 0;
    }
    // A member that ends at another size than its trailer states is damaged: the caller compares.
    return produced;
}

}  // namespace VLib
