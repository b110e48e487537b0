/*
 * Tests how a DDS image held in the shared output buffer reaches disk. WriteDDSFile and
 * ConvertAndWrite write it as gzip under the .gz name, or as raw bytes under the .dds name. The
 * output carries the source file's times, and each write prints a CONVERTED line or framed ERROR
 * lines. Each test works in a fresh temporary folder whose program paths use the backslash form.
 * FillBuffer resets the buffer and puts a known DDS file in it, and Gunzip inflates outputs for
 * comparison. Failures are caused by a folder or file standing in the way, an empty or overfull
 * buffer, and injected write and folder-flush errors.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/MipmappedInput.h"
#include "dds/DdsHeader.h"
#include "dds/Texture.h"
#include "platform/DurableTrace.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "texture/DDSOutput.h"
#include "texture/NvttAdapter.h"

namespace {

using namespace TextureOutput;

// A DDS file of the given extent (BGRA, one level) in the shared buffer.
std::vector<uint8_t> FillBuffer(uint32_t width, uint32_t height) {
    // Byte i of the single level is i * 7 cut to eight bits, so byte 40 is 280 - 256 = 24.
    // Neighbouring bytes differ, so a shifted or truncated copy fails the comparison.
    dds::Texture t(dds::Format::BGRA8_UNORM_PACK8, width, height, 1, 1);
    for (size_t i = 0; i < t.levelSize(0); ++i) t.data(0, 0)[i] = uint8_t(i * 7);
    std::vector<uint8_t> file;
    EXPECT_TRUE(dds::SaveToMemory(t, file));
    // The buffer only grows by appending, so it is reset first; otherwise bytes left by an earlier
    // call would come before the file.
    ResetOutputBuffer();
    EXPECT_TRUE(AppendToOutputBuffer(file.data(), int(file.size())));
    return file;
}

// Window bits 15 + 16 make zlib accept only a gzip wrapper. Output is capped at 1 << 22 bytes.
// Anything short of a complete stream yields an empty vector, which never equals a filled
// expectation.
std::vector<uint8_t> Gunzip(const std::vector<uint8_t>& in) {
    z_stream s{};
    inflateInit2(&s, 15 + 16);
    std::vector<uint8_t> out(1 << 22);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? s.total_out : 0);
    inflateEnd(&s);
    return out;
}

// How a line names a path that exists as the test spelt it.
std::string Slashes(std::string path) {
    // The program prints paths with forward slashes, so expected lines convert the backslash form
    // in the same way: root\out\a.dds becomes root/out/a.dds.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

class DdsOutput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AllocateOutputBuffer());
        // mkdtemp fills in the XXXXXX in place and returns null on failure. The native path is
        // kept only for the rm -rf in TearDown.
        char pattern[] = "/tmp/vo_ddsout_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_native = pattern;
        m_root = plat::ToSystemPath(m_native);  // the program's backslash form
        m_source = m_root + "\\src\\wall.tga";
        ASSERT_EQ(plat::CreateDirectoryRecursive(m_root + "\\src"), 0u);
        ASSERT_TRUE(plat::WriteFile(m_source, "x", 1));
        plat::FileTimes times;
        // The three times differ, so an output that copied one field into the wrong slot would not
        // compare equal.
        times.creation.value = 130000000000000000ull;
        times.lastAccess.value = 130000000010000000ull;
        times.lastWrite.value = 130000000020000000ull;
        ASSERT_TRUE(plat::SetFileTimes(m_source, times));
    }
    void TearDown() override {
        // Restores the capacity that the overflow test lowers and empties the buffer. The buffer
        // belongs to no single test and carries over between tests.
        ResetOutputBuffer();
        OutputBuffer().MaxFileBufferSize = kMaxFileBufferSize;
        std::system(("rm -rf '" + m_native + "'").c_str());
    }
    std::vector<uint8_t> Read(const std::string& path) {
        std::vector<uint8_t> bytes;
        plat::ReadFile(path, bytes);
        return bytes;
    }

    std::string m_native, m_root, m_source;
};

// The line prints height before width, so an image 512 wide and 1024 tall shows as <1024x512>. The
// .dds name is only the one requested; the file on disk is wall.gz.
TEST_F(DdsOutput, WritesGzipWithSourceTimesAndResultLine) {
    const auto dds = FillBuffer(512, 1024);
    const std::string dest = m_root + "\\out\\tex\\wall.dds";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), m_source.c_str(), kWriteGzip));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "CONVERTED -> \t <1024x512> \t " + Slashes(dest) + " \n");

    const std::string gz = m_root + "\\out\\tex\\wall.gz";
    EXPECT_FALSE(plat::PathExists(dest));
    // Times first: reading the output afterwards may move its access time.
    plat::FileTimes source, written;
    ASSERT_TRUE(plat::GetFileTimes(m_source, source));
    ASSERT_TRUE(plat::GetFileTimes(gz, written));
    EXPECT_EQ(written, source);
    const auto packed = Read(gz);
    // The file must hold at least the 10-byte gzip header and the 8-byte trailer.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(Gunzip(packed), dds);
    // No temporary file is left beside the output.
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDirectory(m_root + "\\out\\tex", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "wall.gz");
}

TEST_F(DdsOutput, OutputsTakeTheTimesTheSourceHadBeforeItWasRead) {
    // A save between reading the source and writing its output must leave the output out of date.
    plat::FileTimes read, saved;
    ASSERT_TRUE(plat::GetFileTimes(m_source, read));
    saved = read;
    // The later write time plays the part of a save made after the source was read.
    saved.lastWrite.value += 50000000ull;
    const std::string dest = m_root + "\\out\\held.dds";
    const std::string gz = m_root + "\\out\\held.gz";
    plat::FileTimes written;
    testing::internal::CaptureStdout();
    {
        // HeldSourceTimes reads the source's times when it is built. While it lives, a write for
        // that same source gets those times rather than the file's current ones, so the output
        // stays older than the saved source.
        const HeldSourceTimes held(m_source.c_str());
        ASSERT_TRUE(plat::SetFileTimes(m_source, saved));
        const auto dds = FillBuffer(8, 8);
        ASSERT_TRUE(WriteDDSFile(dest.c_str(), m_source.c_str(), kWriteGzip));
        ASSERT_TRUE(plat::GetFileTimes(gz, written));
        EXPECT_EQ(written, read);
        EXPECT_EQ(Gunzip(Read(gz)), dds);  // times only: the content is the buffer's as always
    }
    // Without a holder (or for another source) the writer reads the times itself.
    FillBuffer(8, 8);
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), m_source.c_str(), kWriteGzip));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(plat::GetFileTimes(gz, written));
    EXPECT_EQ(written, saved);
}

// The first write, 64 x 64, leaves an output. The second, 100 wide, replaces it, so the bytes
// differ, and it adds the not-a-power-of-two line, again height first. An empty source name is
// accepted.
TEST_F(DdsOutput, NotPowerOfTwoLineAndReplacement) {
    const std::string dest = m_root + "\\out\\ui.dds";
    FillBuffer(64, 64);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), "", kWriteGzip));
    testing::internal::GetCapturedStdout();
    const auto first = Read(m_root + "\\out\\ui.gz");

    const auto dds = FillBuffer(100, 64);  // width 100, height 64
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), "", kWriteGzip));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CONVERTED -> \t <64x100> \t " + Slashes(dest) + " \n  Not a power of two: <64x100>\n");
    const auto second = Read(m_root + "\\out\\ui.gz");
    EXPECT_NE(first, second);
    EXPECT_EQ(Gunzip(second), dds);
}

// kWriteRaw skips gzip and keeps the .dds name; the file holds exactly the buffer's bytes.
TEST_F(DdsOutput, RawKindWritesTheDdsBytesUnderItsName) {
    const auto dds = FillBuffer(8, 8);
    const std::string dest = m_root + "\\raw\\a.dds";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), m_source.c_str(), kWriteRaw));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Read(dest), dds);
}

// Mode 1 of ConvertAndWrite writes the same gzip output as WriteDDSFile and leaves no .mct file.
TEST_F(DdsOutput, SecondModeWritesTheSameGzipFile) {
    const auto dds = FillBuffer(16, 16);
    const std::string dest = m_root + "\\two\\b.dds";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ConvertAndWrite(1, dest.c_str(), m_source.c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CONVERTED -> \t <16x16> \t " + Slashes(dest) + " \n");
    EXPECT_EQ(Gunzip(Read(m_root + "\\two\\b.gz")), dds);
    EXPECT_FALSE(plat::PathExists(m_root + "\\two\\b.mct"));
    EXPECT_EQ(OutputBuffer().FileBufferSizeUsed, dds.size());  // kept after a success
}

TEST_F(DdsOutput, FailuresPrintTheirLinesAndEmptyTheBuffer) {
    ResetOutputBuffer();
    const std::string dest = m_root + "\\x\\c.dds";
    const std::string dash = "----------------------------------------------------------------------\n";
    testing::internal::CaptureStdout();
    // With an empty buffer, mode 1 prints the WriteMCTFile refusal, then the WriteDDSFile refusal,
    // then the summary framed by dashes. The summary names the source and the .gz output, not the
    // .dds name.
    EXPECT_FALSE(ConvertAndWrite(1, dest.c_str(), m_source.c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: [TextureFileProcessor::WriteMCTFile] invalid file ptr or size, skipping file: (" + Slashes(dest) +
                  ") !\n"
                  "ERROR: [TextureFileProcessor::WriteDDSFile] invalid file ptr or size, skipping file: (" +
                  Slashes(dest) + ") !\n" + dash + "ERROR -> \tFailed to convert file <" + Slashes(m_source) +
                  "> -> <" + Slashes(m_root + "\\x\\c.gz") + ">!\n" + dash);

    // A folder standing where the file goes: the write fails and the folder is left alone.
    ASSERT_EQ(plat::CreateDirectoryRecursive(m_root + "\\x\\c.gz"), 0u);
    FillBuffer(8, 8);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConvertAndWrite(0, dest.c_str(), m_source.c_str(), 0));
    const std::string printed = testing::internal::GetCapturedStdout();
    // Both lines give the system's number and reason, and name the file being written.
    char reason[256];
    // The expected text writes the number as 5. The bracketed reason is the system's text for
    // kErrorAccessDenied, and it appears in both lines.
    plat::ErrorText(plat::kErrorAccessDenied, reason, sizeof reason);
    const std::string gz = Slashes(m_root + "\\x\\c.gz");
    EXPECT_EQ(printed,
              "ERROR 5: [TextureFileProcessor::WriteDDSFile] could not create file at: (" + gz + ") ! [" + reason +
                  "]\n" + dash + "ERROR 5 -> \tFailed to convert file <" + Slashes(m_source) + "> -> <" + gz + ">! [" +
                  reason + "]\n" + dash);
    // A failed write empties the buffer.
    EXPECT_EQ(OutputBuffer().FileBufferSizeUsed, 0u);
    EXPECT_TRUE(plat::IsDirectory(m_root + "\\x\\c.gz"));
}

TEST_F(DdsOutput, AWriteThatFailsSaysWhyAndNamesTheFileBeingWritten) {
    // A full disk fails the write: nothing stands under the name. A folder that cannot be flushed
    // fails it once the file has its name: it stands, but may not survive a power loss.
    const struct {
        const char* name;
        void (*fail)(std::string_view);
        uint32_t error;
        bool stands;
    } cases[] = {
        {"DiskFull", plat::SetFailingWrites, plat::kErrorDiskFull, false},
        {"FolderFlush", plat::SetFailingFolderFlushes, plat::ErrorFromErrno(EIO), true},
    };
    const std::string dash = "----------------------------------------------------------------------\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = m_root + "\\" + c.name + "\\e.dds";
        const std::string gz = m_root + "\\" + c.name + "\\e.gz";
        const auto dds = FillBuffer(8, 8);
        c.fail(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ConvertAndWrite(0, dest.c_str(), m_source.c_str(), 0));
        const std::string printed = testing::internal::GetCapturedStdout();
        c.fail("");
        char reason[256];
        plat::ErrorText(c.error, reason, sizeof reason);
        const std::string number = std::to_string(c.error);
        EXPECT_EQ(printed,
                  "ERROR " + number + ": [TextureFileProcessor::WriteDDSFile] error while write DDS file: (" +
                      Slashes(gz) + ") ! [" + reason + "]\n" + dash + "ERROR " + number +
                      " -> \tFailed to convert file <" + Slashes(m_source) + "> -> <" + Slashes(gz) + ">! [" + reason +
                      "]\n" + dash);
        // In the disk-full case nothing stands under the .gz name. In the flush case the whole
        // file stands and inflates to the buffer's content.
        EXPECT_EQ(plat::PathExists(gz), c.stands);
        if (c.stands) {
            EXPECT_EQ(Gunzip(Read(gz)), dds);
        }
        // Neither case ever writes the .dds name.
        EXPECT_FALSE(plat::PathExists(dest));
    }
}

// After one good write, two failing attempts follow: one where a file blocks the folder, and one
// with an empty buffer. Neither disturbs d.gz. Only the blocked folder's line is looked for in the
// printed text.
TEST_F(DdsOutput, FailedWriteKeepsTheEarlierOutput) {
    const auto dds = FillBuffer(8, 8);
    const std::string dest = m_root + "\\keep\\d.dds";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(WriteDDSFile(dest.c_str(), "", kWriteGzip));
    // A later attempt whose destination folder cannot be made (a file stands in its place).
    ASSERT_TRUE(plat::WriteFile(m_root + "\\blocked", "x", 1));
    EXPECT_FALSE(WriteDDSFile((m_root + "\\blocked\\d.dds").c_str(), "", kWriteGzip));
    // And an attempt with nothing in the buffer: refused before the file is touched.
    ResetOutputBuffer();
    EXPECT_FALSE(WriteDDSFile(dest.c_str(), "", kWriteGzip));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("could not create directory structure for path: ("), std::string::npos) << printed;
    EXPECT_EQ(Gunzip(Read(m_root + "\\keep\\d.gz")), dds);
}

// The compressor writes into the shared buffer; an image that does not fit fails the compression
// and nothing beyond the capacity is written.
TEST_F(DdsOutput, OverflowingImageFailsTheCompression) {
    // Sends the compressor's output into the shared buffer. CheckImageSize receives each image's
    // size at beginImage, and writeData returns AppendToOutputBuffer's result. The test expects a
    // refused append to make process return false.
    struct BufferSink : NvttAdapter::OutputHandler {
        void beginImage(int size, int, int, int, int, int) override { CheckImageSize(size); }
        bool writeData(const void* d, int n) override { return AppendToOutputBuffer(d, n); }
        void endImage() override {}
    } sink;
    std::vector<uint8_t> px(64 * 64 * 4, 0x80);
    NvttAdapter::InputOptions in;
    NvttAdapter::CompressionOptions co;
    NvttAdapter::OutputOptions out;
    in.setTextureLayout(nvtt::TextureType_2D, 64, 64, 1);
    ASSERT_TRUE(in.setMipmapData(px.data(), 64, 64, 1, 0, 0));
    in.setMipmapGeneration(false);
    co.setFormat(nvtt::Format_RGBA);
    out.setOutputHandler(&sink);
    NvttAdapter::Compressor c;

    ResetOutputBuffer();
    ASSERT_TRUE(c.process(in, co, out));
    // The total is 128 header bytes plus 64 x 64 x 4 RGBA bytes for a single level, since mipmap
    // generation is off: 128 + 16384 = 16512.
    EXPECT_EQ(OutputBuffer().FileBufferSizeUsed, 128u + 64 * 64 * 4);
    EXPECT_FALSE(OutputBuffer().Overflowed);

    ResetOutputBuffer();
    // This capacity is one byte short of that total. The header fits and the level does not, and
    // none of the level is kept.
    OutputBuffer().MaxFileBufferSize = 128 + 64 * 64 * 4 - 1;
    EXPECT_FALSE(c.process(in, co, out));
    EXPECT_TRUE(OutputBuffer().Overflowed);
    EXPECT_EQ(OutputBuffer().FileBufferSizeUsed, 128u);  // the header; the level did not fit
}

// A source image through the adapter into the shared buffer and out as a gzip file that loads
// back as the DDS image the header announces.
TEST_F(DdsOutput, SourceImageToGzipDds) {
    struct BufferSink : NvttAdapter::OutputHandler {
        void beginImage(int size, int, int, int, int, int) override { CheckImageSize(size); }
        bool writeData(const void* d, int n) override { return AppendToOutputBuffer(d, n); }
        void endImage() override {}
    } sink;
    NvttAdapter::Image image;
    ASSERT_TRUE(image.load(std::string(VO_FIXTURES_DIR) + "/texture/rgba32.tga"));
    NvttAdapter::InputOptions in;
    NvttAdapter::CompressionOptions co;
    NvttAdapter::OutputOptions out;
    // SetMipmappedInput feeds the loaded pixels into the input options. The format is DXT5 for an
    // ARGB image and DXT1 otherwise; the rgba32 fixture gives DXT5.
    ASSERT_TRUE(testutil::SetMipmappedInput(in, image.pixels(), int(image.width()), int(image.height())));
    co.setFormat(image.format() == NvttAdapter::Image::Format_ARGB ? nvtt::Format_DXT5 : nvtt::Format_DXT1);
    co.setQuality(nvtt::Quality_Production);
    out.setOutputHandler(&sink);
    ResetOutputBuffer();
    NvttAdapter::Compressor c;
    ASSERT_TRUE(c.process(in, co, out));

    const std::string dest = m_root + "\\tex\\rgba32.dds";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ConvertAndWrite(0, dest.c_str(), m_source.c_str(), 0));
    // 12 x 8 is rounded down to 8 x 8.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CONVERTED -> \t <8x8> \t " + Slashes(dest) + " \n");
    const auto file = Gunzip(Read(m_root + "\\tex\\rgba32.gz"));
    dds::Texture t;
    std::string error;
    // The inflated file must load as a DDS texture; on failure the loader's reason is printed.
    ASSERT_TRUE(dds::LoadFromMemory(file.data(), file.size(), t, &error)) << error;
    EXPECT_EQ(t.format(), dds::Format::RGBA_DXT5_UNORM);
    EXPECT_EQ(t.width(), 8u);
    EXPECT_EQ(t.height(), 8u);
    // An 8 x 8 base gives four levels: 8, 4, 2 and 1.
    EXPECT_EQ(t.levels(), 4u);
}

}  // namespace
