#pragma once
// gzip_wrapper: encodes a whole buffer as one gzip member (RFC 1952) with zlib's raw deflate at
// level 9: a fixed 10-byte header (no name, no time, OS 11), the deflate stream, then the CRC-32
// and the input length, both little-endian.

#include <cstdint>

#include <zlib.h>

class gzip_wrapper {
public:
    gzip_wrapper() = default;
    ~gzip_wrapper();
    gzip_wrapper(const gzip_wrapper&) = delete;
    gzip_wrapper& operator=(const gzip_wrapper&) = delete;

    /// Encodes length bytes at data (-1: the zero-terminated text at data). Returns true when the
    /// member is complete with its trailer; false when data is null or the deflate stream did not
    /// end, in which case the output must not be used as a gzip file.
    bool Init(const void* data, int32_t length);
    /// Appends bytes to the output; returns length (0 for a null pointer).
    int32_t Write(const void* data, int32_t length);
    /// Appends the four bytes of value, lowest first.
    void PutUInt32(uint32_t value);
    /// Drains the stream with Z_FINISH; 0 when the stream ended, else zlib's status.
    int32_t Finish();

    /// The encoded bytes (null when no input was given) and their count.
    const uint8_t* output() const { return m_output; }
    uint32_t size() const { return m_size; }
    /// True when the last Init produced a complete member.
    bool complete() const { return m_complete; }

    /// SMem category for the output and the chunk; the texture writer uses 0.
    uint32_t memoryCategory = 0;

private:
    static constexpr uint32_t kInlineSize = 1024;
    static constexpr uint32_t kChunkSize = 4096;

    void ReleaseOutput();
    /// Makes room for capacity bytes of output, keeping what is there; false when out of memory.
    bool Reserve(uint64_t capacity);

    uint8_t* m_output = nullptr;
    uint32_t m_size = 0;
    uint8_t m_inline[kInlineSize];
    uint32_t m_capacity = kInlineSize;
    z_stream m_stream{};
    int32_t m_status = Z_OK;
    uint8_t* m_chunk = nullptr;
    uint32_t m_crc = 0;
    bool m_complete = false;
    bool m_growFailed = false;
};
