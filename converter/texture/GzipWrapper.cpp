/*
 * Builds a gzip member in memory from one input buffer. Init deflates the input raw at level 9
 * through a chunk buffer and appends each filled chunk to an output that starts in the inline
 * storage and grows by doubling. Finish then drains the stream, and Init adds the CRC and length
 * trailer. The result counts as complete only when the stream ended and no growth failed.
 * ReleaseOutput returns to the empty state before each Init and on destruction.
 */
#include "texture/GzipWrapper.h"

#include <algorithm>
#include <cstring>

#include "vlib/sys/memory.h"

namespace {
const uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
}

gzip_wrapper::~gzip_wrapper() { ReleaseOutput(); }

void gzip_wrapper::ReleaseOutput() {
    // The inline storage belongs to the object, so only a heap block is freed.
    if (m_output != nullptr && m_output != m_inline) SMem::Free(m_output);
    m_output = nullptr;
    m_size = 0;
    m_capacity = kInlineSize;
}

bool gzip_wrapper::Reserve(uint64_t capacity) {
    // Reserve never shrinks; a smaller request succeeds without change.
    if (capacity <= m_capacity) return true;
    // Capacities above UINT32_MAX are refused because m_capacity holds 32 bits.
    uint8_t* block = capacity > UINT32_MAX
        ? nullptr
        : static_cast<uint8_t*>(SMem::Allocate(size_t(capacity), int(memoryCategory), nullptr, 1, 16));
    if (block == nullptr) return false;
    // The bytes already written are copied, so moving out of the inline storage keeps the header.
    std::memcpy(block, m_output, m_size);
    if (m_output != m_inline) SMem::Free(m_output);
    m_output = block;
    m_capacity = uint32_t(capacity);
    return true;
}

int32_t gzip_wrapper::Write(const void* data, int32_t length) {
    if (data == nullptr || length <= 0 || m_output == nullptr) return data == nullptr ? 0 : length;
    const uint64_t need = uint64_t(m_size) + uint32_t(length);
    if (need > m_capacity) {
        // Doubling keeps the copying linear in the output; steps of a fixed size made every write
        // copy the whole output again.
        uint64_t grown = std::max<uint64_t>(need, uint64_t(m_capacity) * 2);
        // Rounds up to a multiple of 1024; e.g. need 1500 with capacity 512 gives max(1500, 1024)
        // = 1500, rounded up to 2048.
        grown = (grown + 1023) / 1024 * 1024;
        // Near the 32-bit limit the largest capacity is taken, as long as need still fits.
        if (grown > UINT32_MAX && need <= UINT32_MAX) grown = UINT32_MAX;
        if (!Reserve(grown)) {
            // Out of memory: the member cannot be completed.
            m_growFailed = true;
            return 0;
        }
    }
    std::memcpy(m_output + m_size, data, uint32_t(length));
    m_size += uint32_t(length);
    return length;
}

void gzip_wrapper::PutUInt32(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Write(bytes, 4);
}

int32_t gzip_wrapper::Finish() {
    m_stream.avail_in = 0;
    bool ended = false;
    do {
        // A Z_BUF_ERROR from a call that had the whole chunk free is taken as Z_OK, so it does not
        // end the loop as an error.
        const bool chunkWasEmpty = m_stream.avail_out == kChunkSize;
        if (!chunkWasEmpty) {
            Write(m_chunk, int32_t(kChunkSize - m_stream.avail_out));
            m_stream.next_out = m_chunk;
            m_stream.avail_out = kChunkSize;
        }
        if (ended) break;
        m_status = deflate(&m_stream, Z_FINISH);
        if (chunkWasEmpty && m_status == Z_BUF_ERROR) m_status = Z_OK;
        // The stream has ended once deflate left room in the chunk or returned Z_STREAM_END; the
        // loop then runs once more to write the last chunk before breaking.
        ended = m_stream.avail_out != 0 || m_status == Z_STREAM_END;
    } while (m_status == Z_OK || m_status == Z_STREAM_END);
    return m_status == Z_STREAM_END ? 0 : m_status;
}

bool gzip_wrapper::Init(const void* data, int32_t length) {
    ReleaseOutput();
    m_complete = false;
    m_growFailed = false;
    if (data == nullptr) return false;
    // A length of -1 takes data as a NUL-terminated string.
    if (length == -1) length = int32_t(std::strlen(static_cast<const char*>(data)));
    if (length < 0) return false;

    m_output = m_inline;
    m_capacity = kInlineSize;
    m_size = 0;
    m_stream = z_stream{};
    m_crc = crc32(0, nullptr, 0);

    // Negative window bits give raw deflate without a zlib header, since the gzip header and
    // trailer are written here.
    const int init = deflateInit2(&m_stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    m_chunk = static_cast<uint8_t*>(SMem::Allocate(kChunkSize, int(memoryCategory), nullptr, 1, 16));
    if (init != Z_OK || m_chunk == nullptr) {
        if (init == Z_OK) deflateEnd(&m_stream);
        SMem::Free(m_chunk);
        m_chunk = nullptr;
        return false;
    }
    m_stream.next_out = m_chunk;
    m_stream.avail_out = kChunkSize;
    // Room for the worst case at once: header, deflate's bound and trailer. Without it the output
    // still grows as needed.
    Reserve(sizeof kGzipHeader + uint64_t(deflateBound(&m_stream, uLong(length))) + 8);
    Write(kGzipHeader, sizeof kGzipHeader);

    m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_stream.avail_in = uInt(length);
    m_status = Z_OK;
    if (length != 0) {
        do {
            // A full chunk is appended before each further deflate call.
            if (m_stream.avail_out == 0) {
                Write(m_chunk, kChunkSize);
                m_stream.next_out = m_chunk;
                m_stream.avail_out = kChunkSize;
            }
            m_status = deflate(&m_stream, Z_NO_FLUSH);
        } while (m_status == Z_OK && m_stream.avail_in != 0);
    }
    // The CRC covers the whole input in one call.
    m_crc = crc32(m_crc, static_cast<const Bytef*>(data), uInt(length));

    // Only a stream that ended gets its trailer: anything else is not a gzip member.
    if (Finish() == 0 && !m_growFailed) {
        PutUInt32(m_crc);
        // total_in taken modulo 2^32 is the input size that gzip's trailer records.
        PutUInt32(uint32_t(m_stream.total_in));
        // m_growFailed is checked again because the trailer's writes can also fail to grow the
        // output.
        m_complete = !m_growFailed;
    }
    deflateEnd(&m_stream);
    SMem::Free(m_chunk);
    m_chunk = nullptr;
    return m_complete;
}
