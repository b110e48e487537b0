// Deflate in pieces on several threads: every format inflates back to the input with a valid
// checksum, the bytes do not depend on the thread count, and an input of one piece gives what a
// single zlib call gives.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Gunzip.h"
#include "texture/GzipWrapper.h"
#include "vlib/gzipbuffer.h"
#include "vlib/paralleldeflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using VLib::DeflateFormat;
using VLib::kDeflatePieceSize;
using VLib::ParallelDeflate;

// Data that deflate treats differently: incompressible, long runs, and text with distant repeats
// (matches reaching back across a piece boundary need the preset dictionary).
Bytes MakeInput(std::size_t size, int kind) {
    Bytes b(size);
    std::mt19937 rng(static_cast<unsigned>(size * 7 + kind));
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
            case 0:
                b[i] = std::uint8_t(rng());
                break;
            case 1:
                b[i] = std::uint8_t(i / 100000);
                break;
            default:
                b[i] = std::uint8_t("vertex normal tangent binormal "[(i * 13 + i / 4096) % 31]);
                break;
        }
    }
    return b;
}

// Inflates with zlib's own inflater; windowBits picks the wrapper (15 zlib, 31 gzip, -15 raw).
// Empty when the stream is damaged, does not end, or its checksum is wrong.
Bytes Inflate(const Bytes& packed, int windowBits, std::size_t expected) {
    z_stream s{};
    if (inflateInit2(&s, windowBits) != Z_OK) return {};
    Bytes out(expected + 1);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = uInt(packed.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
    out.resize(s.total_out);
    inflateEnd(&s);
    return whole ? out : Bytes{};
}

TEST(ParallelDeflate, EveryFormatInflatesToTheInputAtEverySize) {
    const std::size_t sizes[] = {
        0, 1, 1000, kDeflatePieceSize, kDeflatePieceSize + 1, kDeflatePieceSize * 3 + 12345, 4 * 1024 * 1024 + 7};
    struct Row {
        DeflateFormat format;
        int windowBits;
    } const rows[] = {{DeflateFormat::kRaw, -15}, {DeflateFormat::kZlib, 15}, {DeflateFormat::kGzip, 31}};
    for (std::size_t size : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            const Bytes input = MakeInput(size, kind);
            for (const Row& row : rows) {
                SCOPED_TRACE("size " + std::to_string(size) + " kind " + std::to_string(kind) + " bits " +
                             std::to_string(row.windowBits));
                Bytes packed;
                ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, row.format, packed));
                EXPECT_EQ(Inflate(packed, row.windowBits, size), input);
            }
        }
    }
}

TEST(ParallelDeflate, GzipMemberReadsBackThroughTheLibrariesOwnReaders) {
    const Bytes input = MakeInput(kDeflatePieceSize * 5 + 99, 2);
    Bytes packed;
    ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kGzip, packed));
    EXPECT_EQ(testutil::Gunzip(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size())), input);

    std::uint32_t headerLength = 0, isize = 0;
    ASSERT_TRUE(VLib::CheckGzipHeader(packed.data(), std::uint32_t(packed.size()), headerLength, isize, false));
    EXPECT_EQ(isize, input.size());
    Bytes back(input.size());
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(packed.data(), std::uint32_t(packed.size()), back.data(),
                                                 std::uint32_t(back.size()), false),
              input.size());
    EXPECT_EQ(back, input);
}

TEST(ParallelDeflate, BytesDoNotDependOnTheThreadCount) {
    const Bytes input = MakeInput(kDeflatePieceSize * 6 + 5, 2);
    Bytes one, two, many;
    ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kZlib, one, 1));
    ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kZlib, two, 2));
    ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kZlib, many, 16));
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, many);
}

TEST(ParallelDeflate, OnePieceIsWhatASingleZlibCallWrites) {
    for (std::size_t size : {std::size_t(0), std::size_t(777), kDeflatePieceSize}) {
        SCOPED_TRACE(size);
        const Bytes input = MakeInput(size, 2);
        Bytes zlib;
        ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kZlib, zlib));
        Bytes expected(compressBound(uLong(size)));
        uLongf expectedSize = expected.size();
        ASSERT_EQ(compress2(expected.data(), &expectedSize, input.data(), uLong(size), 9), Z_OK);
        expected.resize(expectedSize);
        EXPECT_EQ(zlib, expected);

        Bytes gzip;
        ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kGzip, gzip));
        gzip_wrapper wrapper;
        const char empty = 0;  // the wrapper refuses a null pointer, which an empty vector may hold
        ASSERT_TRUE(wrapper.Init(size ? static_cast<const void*>(input.data()) : &empty, int32_t(size)));
        EXPECT_EQ(gzip, Bytes(wrapper.output(), wrapper.output() + wrapper.size()));
    }
}

TEST(ParallelDeflate, PiecesCostLittleSpace) {
    // The preset dictionary keeps matches across piece boundaries: beyond a few bytes of block
    // restart per piece, the pieces cost well under 1 %.
    const Bytes input = MakeInput(kDeflatePieceSize * 8, 2);
    Bytes pieces, whole(compressBound(uLong(input.size())));
    ASSERT_TRUE(ParallelDeflate(input.data(), input.size(), 9, DeflateFormat::kZlib, pieces));
    uLongf wholeSize = whole.size();
    ASSERT_EQ(compress2(whole.data(), &wholeSize, input.data(), uLong(input.size()), 9), Z_OK);
    EXPECT_LT(double(pieces.size()), double(wholeSize) * 1.01 + 32.0 * 8);
}

}  // namespace
