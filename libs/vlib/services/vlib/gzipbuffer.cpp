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

std::uint32_t ReadLe32(const std::uint8_t* t) {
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
        const std::uint32_t isize = ReadLe32(bytes + size - 4);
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
    // Never more room than expected: a stream that would go on is a failure, not an overrun.
    const std::int64_t produced =
        InflateGzipStream(source, sourceSize, static_cast<unsigned char*>(destination), expected, sizeGiven, nullptr);
    return produced < 0 ? 0 : static_cast<std::uint32_t>(produced);
}

std::int64_t InflateGzipStream(const void* source, std::uint32_t sourceSize, unsigned char* destination,
                               std::uint64_t room, bool sizeGiven, GzipRoom* grow) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    z_stream stream{};
    const int init = inflateInit2(&stream, -15);
    if (init != Z_OK) {
        Debug::Error(
            "DecompressGzipBufferToMemory() Could not uncompress file because inflateInit2() "
            "failed, return was (%d).",
            init);
        return -1;
    }
    // Ends the inflate state on every way out.
    struct Ender {
        z_stream& s;
        ~Ender() { inflateEnd(&s); }
    } ender{stream};
    std::uint64_t produced = 0;
    std::uint32_t at = 0;
    for (bool first = true;; first = false) {
        // Each member's header, read as the first one is (its trailer size rule aside: the last
        // four bytes of the stream are the last member's).
        std::uint32_t headerLength = 0;
        std::uint32_t unused = 0;
        if (!CheckHeader(bytes ? bytes + at : nullptr, sourceSize - at, headerLength, unused, true)) return -1;
        at += headerLength;
        if (!first) inflateReset(&stream);
        const std::uint64_t memberStart = produced;
        int result = Z_OK;
        for (;;) {
            if (produced == room) {
                // With the size given, the data wanted are all there.
                if (sizeGiven) return static_cast<std::int64_t>(produced);
                std::uint64_t larger = room < (64u << 10) ? (64u << 10) : room * 2;
                // The last step up stops at the largest size the service takes.
                if (room < kMaxGzipUncompressedSize && larger > kMaxGzipUncompressedSize)
                    larger = kMaxGzipUncompressedSize;
                unsigned char* moved = grow ? grow->Grow(produced, larger) : nullptr;
                if (moved == nullptr) {
                    Debug::Error("DecompressGzipBufferToMemory() Destination buffer to small!");
                    return -1;
                }
                destination = moved;
                room = larger;
            }
            const std::uint64_t space = room - produced;
            stream.next_in = const_cast<Bytef*>(bytes + at);
            stream.avail_in = sourceSize - at;
            stream.next_out = destination + produced;
            stream.avail_out = static_cast<uInt>(space > 0xFFFFFFFFu ? 0xFFFFFFFFu : space);
            const uInt outBefore = stream.avail_out;
            result = inflate(&stream, Z_NO_FLUSH);
            at = sourceSize - stream.avail_in;
            produced += outBefore - stream.avail_out;
            if (result == Z_STREAM_END) break;
            // Only a full output room lets inflation go on; anything else is a damaged or cut stream.
            if ((result == Z_OK || result == Z_BUF_ERROR) && produced == room) continue;
            Debug::Error(
                "DecompressGzipBufferToMemory() Could not uncompress file because inflate() "
                "failed, return was (%d).",
                result == Z_OK ? Z_BUF_ERROR : result);
            return -1;
        }
        if (sourceSize - at < 8) {
            // A read cut short of the trailer: the caller sees whether the size wanted is there.
            if (sizeGiven) return static_cast<std::int64_t>(produced);
            Debug::Error("DecompressGzipBufferToMemory() Gzip member ends without its trailer!");
            return -1;
        }
        const std::uint64_t length = produced - memberStart;
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32_z(crc32_z(0, nullptr, 0), destination + memberStart, static_cast<z_size_t>(length)));
        const std::uint32_t trailerCrc = ReadLe32(bytes + at);
        const std::uint32_t trailerSize = ReadLe32(bytes + at + 4);
        if (crc != trailerCrc || static_cast<std::uint32_t>(length) != trailerSize) {
            Debug::Error(
                "DecompressGzipBufferToMemory() Gzip member does not match its trailer (CRC-32 %08X, %u bytes; "
                "trailer: %08X, %u bytes)!",
                crc, static_cast<std::uint32_t>(length), trailerCrc, trailerSize);
            return -1;
        }
        at += 8;
        // Another member follows only where its magic bytes stand; anything else ends the stream.
        if (sourceSize - at < 2 || bytes[at] != 0x1F || bytes[at + 1] != 0x8B) break;
    }
    return static_cast<std::int64_t>(produced);
}

}  // namespace VLib
