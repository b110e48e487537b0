/*
 * Compresses a buffer with zlib, either in one call or, above one piece, as separately deflated
 * pieces that join into a single stream. Each thread keeps a reusable deflate state. DeflatePiece
 * primes that state with the preceding bytes as a dictionary and sync-flushes, so each piece ends
 * on a byte boundary. ParallelDeflate hands out pieces through an atomic counter and stores each
 * piece's bytes and checksum in that piece's own slot. After all threads are joined it writes the
 * header, concatenates the pieces in order, folds the checksums together and appends the trailer.
 */
#include "vlib/paralleldeflate.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <zlib.h>

namespace VLib {
namespace {

// Matches the deflate window, the longest back-reference distance, so a longer dictionary could
// not be used.
constexpr std::size_t kDictionarySize = 32 * 1024;
// Negated for raw deflate and positive for the zlib wrapper; the window it gives must match
// kDictionarySize.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
const std::uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};

// Each worker writes only to the slot of the index it drew, so the slots need no lock.
struct Piece {
    std::vector<std::uint8_t> bytes;
    unsigned long check = 0;  // Adler-32 or CRC-32 of the piece's input
    bool ok = false;
};

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void PutLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
}

// The two header bytes zlib's deflateInit writes for a level with the default window and strategy.
void PutZlibHeader(std::vector<std::uint8_t>& out, int level) {
    // Example: level 6 gives flags 2 and header 0x7880 = 30848; 30848 % 31 = 3, so 28 is added,
    // giving 0x789C, a multiple of 31.
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    out.push_back(std::uint8_t(header >> 8));
    out.push_back(std::uint8_t(header));
}

// This thread's deflate state for one level and window, reset for each use: setting one up (a
// few hundred KiB of tables) costs more than deflating a small buffer. Reset, it writes exactly
// what a fresh one would.
class ThreadDeflater {
public:
    ~ThreadDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    // Reuses the stream only for the same level and window. Any other request, or a failed reset,
    // ends the stream and initialises it anew. Returns null when initialisation fails.
    z_stream* Acquire(int level, int windowBits) {
        if (ready_ && level_ == level && windowBits_ == windowBits) {
            if (deflateReset(&stream_) == Z_OK) return &stream_;
        }
        if (ready_) deflateEnd(&stream_);
        stream_ = z_stream{};
        ready_ = deflateInit2(&stream_, level, Z_DEFLATED, windowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
        level_ = level;
        windowBits_ = windowBits;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    int level_ = 0;
    int windowBits_ = 0;
};

z_stream* AcquireDeflater(int level, int windowBits) {
    // There is one per thread, and it is ended with deflateEnd when its thread exits.
    thread_local ThreadDeflater deflater;
    return deflater.Acquire(level, windowBits);
}

// Deflates one piece as raw deflate; all but the last end on a byte boundary after a sync flush.
bool DeflatePiece(const std::uint8_t* base, std::size_t start, std::size_t length, bool last, int level, Piece& piece) {
    z_stream* stream = AcquireDeflater(level, -kWindowBits);
    if (stream == nullptr) return false;
    z_stream& s = *stream;
    bool ok = true;
    if (start != 0) {
        // Takes up to 32 KiB before start, so back-references can reach into the previous piece
        // just as they would in one continuous stream.
        const std::size_t dictionary = std::min(kDictionarySize, start);
        ok = deflateSetDictionary(&s, base + start - dictionary, uInt(dictionary)) == Z_OK;
    }
    if (ok) {
        // deflateBound covers the finished stream; a sync flush adds at most an empty stored block.
        piece.bytes.resize(deflateBound(&s, uLong(length)) + 16);
        s.next_in = const_cast<Bytef*>(base + start);
        s.avail_in = uInt(length);
        s.next_out = piece.bytes.data();
        s.avail_out = uInt(piece.bytes.size());
        const int rc = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A full output buffer may mean the flush did not finish, so a piece other than the last
        // needs all of its input consumed and some room left over.
        ok = last ? rc == Z_STREAM_END : (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0);
        // Trims the buffer to the bytes deflate actually wrote.
        piece.bytes.resize(piece.bytes.size() - s.avail_out);
    }
    piece.ok = ok;
    return ok;
}

// One deflate call over the whole input: what zlib itself writes at this level.
bool DeflateWhole(const std::uint8_t* data, std::size_t size, int level, DeflateFormat format,
                  std::vector<std::uint8_t>& out) {
    // Positive window bits make zlib write its own header and Adler-32 trailer; for gzip the raw
    // stream is wrapped here by hand.
    const int windowBits = format == DeflateFormat::kZlib ? kWindowBits : -kWindowBits;
    z_stream* stream = AcquireDeflater(level, windowBits);
    if (stream == nullptr) return false;
    z_stream& s = *stream;
    std::size_t offset = 0;
    if (format == DeflateFormat::kGzip) {
        out.assign(kGzipHeader, kGzipHeader + sizeof kGzipHeader);
        offset = out.size();
    }
    out.resize(offset + deflateBound(&s, uLong(size)) + (format == DeflateFormat::kGzip ? 8 : 0));
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(size);
    s.next_out = out.data() + offset;
    s.avail_out = uInt(out.size() - offset);
    const bool ok = deflate(&s, Z_FINISH) == Z_STREAM_END;
    out.resize(out.size() - s.avail_out);
    if (!ok) return false;
    if (format == DeflateFormat::kGzip) {
        // The trailer is the CRC-32 of the whole input, then the size reduced modulo 2^32 by the
        // cast.
        PutLittleEndian32(out, std::uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(size))));
        PutLittleEndian32(out, std::uint32_t(size));
    }
    return true;
}

}  // namespace

bool ParallelDeflate(const void* data, std::size_t size, int level, DeflateFormat format,
                     std::vector<std::uint8_t>& out, unsigned threads) {
    out.clear();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // An empty input also takes this single-call path.
    if (size <= kDeflatePieceSize) {
        if (!DeflateWhole(bytes, size, level, format, out)) {
            out.clear();
            return false;
        }
        return true;
    }

    // Ceiling division: 600 KiB gives 3 pieces of 256, 256 and 88 KiB.
    const std::size_t count = (size + kDeflatePieceSize - 1) / kDeflatePieceSize;
    std::vector<Piece> pieces(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // Each post-increment claims a distinct index; once any piece fails, threads stop drawing
        // more.
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            const std::size_t start = i * kDeflatePieceSize;
            const std::size_t length = std::min(kDeflatePieceSize, size - start);
            // Only the final piece is deflated with Z_FINISH.
            if (!DeflatePiece(bytes, start, length, i + 1 == count, level, pieces[i])) {
                failed = true;
                break;
            }
            pieces[i].check = format == DeflateFormat::kGzip
                ? crc32(crc32(0, nullptr, 0), bytes + start, uInt(length))
                : adler32(adler32(0, nullptr, 0), bytes + start, uInt(length));
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread also works, hence the minus one. With threads 0 on 8 cores and 3 pieces,
    // this gives 2 helpers.
    const std::size_t helpers = std::min<std::size_t>(threads ? threads : cores, count) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    // out was cleared at entry, so it is empty on failure.
    if (failed) return false;

    // Leaves room for a header of up to 10 bytes and a trailer of up to 8.
    std::size_t total = 18;
    for (const Piece& p : pieces) total += p.bytes.size();
    out.reserve(total);
    if (format == DeflateFormat::kGzip) out.assign(kGzipHeader, kGzipHeader + sizeof kGzipHeader);
    if (format == DeflateFormat::kZlib) PutZlibHeader(out, level);
    unsigned long check = format == DeflateFormat::kGzip ? crc32(0, nullptr, 0) : adler32(0, nullptr, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = std::min(kDeflatePieceSize, size - i * kDeflatePieceSize);
        // Combining needs the length of the piece being appended, so the pieces must be folded in
        // stream order.
        check = format == DeflateFormat::kGzip ? crc32_combine64(check, pieces[i].check, z_off64_t(length))
                                               : adler32_combine64(check, pieces[i].check, z_off64_t(length));
        out.insert(out.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
        // Frees each piece's buffer once it is copied, keeping peak memory near one extra copy of
        // the output.
        std::vector<std::uint8_t>().swap(pieces[i].bytes);
    }
    // zlib stores Adler-32 big-endian; gzip stores CRC-32 and the size modulo 2^32 little-endian.
    if (format == DeflateFormat::kZlib) PutBigEndian32(out, std::uint32_t(check));
    if (format == DeflateFormat::kGzip) {
        PutLittleEndian32(out, std::uint32_t(check));
        PutLittleEndian32(out, std::uint32_t(size));
    }
    return true;
}

}  // namespace VLib
