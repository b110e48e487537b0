// Gzip members in memory: header checks, inflation of data written by zlib, damaged members, and
// packed files loaded through the file service.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vlib/fileiorequest.h"
#include "vlib/gzipbuffer.h"
#include "vlib/support/file_service_host.h"

namespace {

using Bytes = std::vector<unsigned char>;

// windowBits -15 makes deflate emit a bare stream with no zlib header or checksum, so Member can
// wrap it in gzip framing of its own.
Bytes RawDeflate(const std::string& text) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus slack lets a single Z_FINISH call end the stream, which the check below
    // expects; out is then cut to total_out.
    Bytes out(deflateBound(&s, text.size()) + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Least significant byte first, as gzip's trailer fields are stored: 3000 becomes B8 0B 00 00.
void PutLe32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A member with the given flag fields, made by hand around zlib's raw deflate.
Bytes Member(const std::string& text, std::uint8_t flags = 0, std::size_t extra = 0, const char* name = nullptr,
             std::uint32_t isizeDelta = 0) {
    // The fixed ten bytes: magic 1F 8B, method 8 (deflate), the flags, a zero modification time,
    // zero extra flags and OS 3.
    Bytes b = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
    // FEXTRA: a two-byte little-endian length, then that many filler bytes.
    if (flags & 0x04) {
        b.push_back(static_cast<unsigned char>(extra & 0xFF));
        b.push_back(static_cast<unsigned char>(extra >> 8));
        b.insert(b.end(), extra, 0xEE);
    }
    // FNAME: the name and its terminating zero. name must point to a string whenever this flag is
    // set.
    if (flags & 0x08) {
        for (const char* p = name; *p; ++p) b.push_back(static_cast<unsigned char>(*p));
        b.push_back(0);
    }
    // FHCRC: two bytes that are not a real header CRC. The header test expects such members to be
    // accepted anyway.
    if (flags & 0x02) {
        b.push_back(0x12);
        b.push_back(0x34);
    }
    const Bytes body = RawDeflate(text);
    b.insert(b.end(), body.begin(), body.end());
    PutLe32(b,
            static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
    // isizeDelta lets a test make the trailer's size lie. The addition wraps modulo 2^32, so a
    // delta of static_cast<uint32_t>(-100) lowers the size by 100.
    PutLe32(b, static_cast<std::uint32_t>(text.size()) + isizeDelta);
    return b;
}

std::string Text(std::size_t n) {
    std::string t;
    // The numbers vary from line to line (0, 919, 838 for i = 0, 1, 2). The loop overshoots, and
    // resize cuts the text to exactly n.
    for (std::size_t i = 0; t.size() < n; ++i) t += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    t.resize(n);
    return t;
}

// Expected lengths: 10 + 2 + 0x180 = 396 with the extra field, and 10 + 9 + 2 = 21 for "file.dds"
// with its zero byte plus the header CRC. The text flag adds nothing.
TEST(GzipReading, HeaderLengthsFollowTheFlagFields) {
    const std::string text = Text(3000);
    struct Row {
        const char* what;
        Bytes member;
        std::uint32_t length;
    } rows[] = {
        {"plain", Member(text), 10},
        {"extra of 0x0180 bytes", Member(text, 0x04, 0x180), 10 + 2 + 0x180},
        {"name and header crc", Member(text, 0x08 | 0x02, 0, "file.dds"), 10 + 9 + 2},
        {"text flag ignored", Member(text, 0x01), 10},
    };
    for (const Row& row : rows) {
        std::uint32_t header = 0;
        std::uint32_t size = 0;
        ASSERT_TRUE(VLib::CheckGzipHeader(row.member.data(), static_cast<std::uint32_t>(row.member.size()), header,
                                          size, false))
            << row.what;
        EXPECT_EQ(header, row.length) << row.what;
        // With the last argument false, the size comes from the trailer's ISIZE field.
        EXPECT_EQ(size, text.size()) << row.what;
        // The output buffer holds exactly the uncompressed size, with no spare room.
        std::string out(text.size(), '\0');
        EXPECT_EQ(VLib::DecompressGzipBufferToMemory(row.member.data(), static_cast<std::uint32_t>(row.member.size()),
                                                     out.data(), static_cast<std::uint32_t>(out.size()), false),
                  text.size())
            << row.what;
        EXPECT_EQ(out, text) << row.what;
    }
}

TEST(GzipReading, MembersWrittenByZlibsGzipWriterReadBack) {
    testutil::TempDir dir;
    const std::string text = Text(50000);
    const std::string path = (dir / "z.gz").string();
    // A member written by gzopen and gzwrite checks the reader against zlib's own framing rather
    // than Member's.
    gzFile gz = gzopen(path.c_str(), "wb9");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(gz);
    const std::string file = testutil::ReadFile(path);
    std::uint32_t header = 0;
    std::uint32_t size = 0;
    ASSERT_TRUE(VLib::CheckGzipHeader(file.data(), static_cast<std::uint32_t>(file.size()), header, size, false));
    ASSERT_EQ(size, text.size());
    std::string out(size, '\0');
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(file.data(), static_cast<std::uint32_t>(file.size()), out.data(), size,
                                                 false),
              size);
    EXPECT_EQ(out, text);
}

TEST(GzipReading, DamagedMembersAreRefusedWithTheirMessages) {
    testutil::ThreadSafeCapture capture;
    const std::string text = Text(2000);
    Bytes good = Member(text);
    // Each damaged copy changes one header byte of a good member: byte 1 of the magic, the flag
    // byte at 3 (0x20 is a reserved bit) and the method byte at 2.
    Bytes badMagic = good;
    badMagic[1] = 0x8C;
    Bytes reserved = good;
    reserved[3] = 0x20;
    Bytes method = good;
    method[2] = 7;
    std::string noise(3000, '\0');
    std::uint32_t x = 7;
    // A linear congruential sequence whose top byte fills the buffer. Seeded with 7, it gives the
    // same bytes on every run, and its deflate stream is far longer than 100 bytes.
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    Bytes tooLarge = Member(noise);
    // The last four bytes are ISIZE. Setting it to 100 makes the trailer claim less output than
    // the compressed data alone occupies.
    tooLarge[tooLarge.size() - 4] = 100;
    tooLarge[tooLarge.size() - 3] = 0;
    tooLarge[tooLarge.size() - 2] = 0;
    tooLarge[tooLarge.size() - 1] = 0;
    // FNAME is set, but the bytes after the ten-byte header hold no zero, so the name never ends
    // within the buffer.
    Bytes nameRunsOff = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd', 0x10, 0x27, 1, 1};
    struct Row {
        const char* what;
        Bytes member;
        const char* message;
    } rows[] = {
        {"too short", Bytes{0x1F, 0x8B, 8}, "CheckGzipHeader() source buffer size to small, cannot be a gzip buffer!"},
        {"magic", badMagic, "CheckGzipHeader() not a gzip source buffer, magic bytes don't match!"},
        {"reserved flag", reserved, "CheckGzipHeader() Unknown compression method!"},
        {"method", method, "CheckGzipHeader() Unknown compression method!"},
        {"compressed larger than stated", tooLarge,
         "CheckGzipHeader() compressed data is too large, cannot determine the proper uncompressed size!"},
        {"name past the end", nameRunsOff, "CheckGzipHeader() gzip header runs past the end of the buffer!"},
    };
    for (const Row& row : rows) {
        // Resetting the capture keeps each row's message count to its own row.
        capture.Reset();
        std::uint32_t header = 0;
        std::uint32_t size = 0;
        EXPECT_FALSE(VLib::CheckGzipHeader(row.member.data(), static_cast<std::uint32_t>(row.member.size()), header,
                                           size, false))
            << row.what;
        EXPECT_EQ(capture.Count(row.message), 1) << row.what << "\n" << capture.Text();
        std::string out(4096, '\0');
        EXPECT_EQ(VLib::DecompressGzipBufferToMemory(row.member.data(), static_cast<std::uint32_t>(row.member.size()),
                                                     out.data(), 4096, false),
                  0u)
            << row.what;
        // The decompressor checks the header first and logs its own line besides the header
        // check's.
        EXPECT_EQ(capture.Count("DecompressGzipBufferToMemory() Invalid Gzip header!"), 1) << row.what;
    }
    std::uint32_t header = 0;
    std::uint32_t size = 0;
    // A null source is refused whatever size comes with it.
    EXPECT_FALSE(VLib::CheckGzipHeader(nullptr, 10, header, size, false));
    EXPECT_TRUE(VLib::CheckGzipHeader(tooLarge.data(), static_cast<std::uint32_t>(tooLarge.size()), header, size, true))
        << "with the size given the trailer is not consulted";
}

TEST(GzipReading, InflationThatEndsAtAnotherSizeOrNotAtAllFails) {
    testutil::ThreadSafeCapture capture;
    const std::string text = Text(20000);
    // The trailer claims fewer bytes than the member holds: the output room ends first.
    Bytes shortClaim = Member(text, 0, 0, nullptr, static_cast<std::uint32_t>(-100));
    // The delta of -100 wraps, so the trailer claims 19900 bytes of the 20000-byte text.
    std::string out(text.size(), '\0');
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(shortClaim.data(), static_cast<std::uint32_t>(shortClaim.size()),
                                                 out.data(), static_cast<std::uint32_t>(out.size()), false),
              0u);
    // The trailer claims more: the member does not match its trailer.
    Bytes longClaim = Member(text, 0, 0, nullptr, 100);
    std::string room(text.size() + 100, '\0');
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(longClaim.data(), static_cast<std::uint32_t>(longClaim.size()),
                                                 room.data(), static_cast<std::uint32_t>(room.size()), false),
              0u);
    EXPECT_TRUE(capture.Contains("DecompressGzipBufferToMemory() Gzip member does not match its trailer"));
    // A truncated stream never ends.
    Bytes truncated = Member(text);
    // Half the member is kept and a trailer with CRC 0 and the right size is appended, so the size
    // is still readable while inflate runs out of input.
    truncated.resize(truncated.size() / 2);
    PutLe32(truncated, 0);
    PutLe32(truncated, static_cast<std::uint32_t>(text.size()));
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(truncated.data(), static_cast<std::uint32_t>(truncated.size()),
                                                 out.data(), static_cast<std::uint32_t>(out.size()), false),
              0u);
    EXPECT_TRUE(capture.Contains("DecompressGzipBufferToMemory() Could not uncompress file because inflate() failed"));
    // Room below the expected size is refused before anything is written.
    EXPECT_EQ(VLib::DecompressGzipBufferToMemory(Member(text).data(), static_cast<std::uint32_t>(Member(text).size()),
                                                 out.data(), 10, false),
              0u);
    EXPECT_TRUE(capture.Contains("DecompressGzipBufferToMemory() Destination buffer to small!"));
}

// Only the names ending in .gz and .pck are inflated; the same bytes under raw.bin are handed out
// unchanged.
TEST(GzipReading, PackedFilesAreInflatedByTheLoader) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    const std::string text = Text(100000);
    // The member carries FNAME, so the loader has to skip a name field before it reaches the
    // deflate data.
    const Bytes member = Member(text, 0x08, 0, "packed.txt");
    for (const char* name : {"packed.gz", "packed.pck", "raw.bin"}) {
        std::ofstream(host.Base() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(member.data()), static_cast<std::streamsize>(member.size()));
    }
    for (const char* name : {"packed.gz", "packed.pck"}) {
        VLib::FileIORequest request{VLib::LoadFile(name)};
        VLib::FileData result;
        ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK) << name;
        EXPECT_EQ(std::string(static_cast<const char*>(result.Data), result.Size), text) << name;
    }
    VLib::FileIORequest raw(VLib::LoadFile("raw.bin"));
    VLib::FileData result;
    ASSERT_EQ(raw.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, member.size()) << "other names are read as they are";
    // A range from offset 4 with length 0 reads to the end of the file, member.size() - 4 bytes,
    // uninflated.
    VLib::FileIORequest ranged(VLib::LoadFile("packed.gz").SetRange(4, 0));
    ASSERT_EQ(ranged.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, member.size() - 4) << "a range is never inflated";

    Bytes damaged = member;
    // Cutting 40 bytes removes the 8-byte trailer and 32 bytes of deflate data. The fresh trailer
    // keeps the stated size, so the load fails with FERR_DECOMPRESS.
    damaged.resize(damaged.size() - 40);
    PutLe32(damaged, 0);
    PutLe32(damaged, static_cast<std::uint32_t>(text.size()));
    std::ofstream(host.Base() / "damaged.gz", std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    VLib::FileIORequest bad(VLib::LoadFile("damaged.gz"));
    EXPECT_EQ(bad.WaitForResult(&result), VLib::FERR_DECOMPRESS);
    // A failed decompression hands out no data.
    EXPECT_EQ(result.Data, nullptr);
    // The message names the file relative to the base folder, with "./" in front.
    EXPECT_TRUE(capture.Contains("File I/O: Failed to decompress file './damaged.gz'"));
}

}  // namespace
