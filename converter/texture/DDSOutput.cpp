#include "texture/DDSOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pass/FileUtils.h"
#include "pass/ProcessorOutput.h"
#include "dds/DdsHeader.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"
#include "texture/ConversionBudget.h"
#include "texture/GzipWrapper.h"
#include "texture/LayerType.h"
#include "texture/TextureAhead.h"
#include "texture/TextureSession.h"
#include "pass/WorkerPool.h"
#include "vlib/error.h"
#include "vlib/paralleldeflate.h"
#include "vlib/pathutils.h"
#include "vlib/sys/check.h"
#include "vlib/sys/memory.h"

namespace TextureOutput {
namespace {

SharedBuffer g_buffer;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

SharedBuffer& OutputBuffer() { return TextureSession::Current().buffer; }

SharedBuffer& ProcessOutputBuffer() { return g_buffer; }

HeldSourceTimes::HeldSourceTimes(const VLib::String& source) {
    TextureSession& session = TextureSession::Current();
    session.heldSource = source;
    session.heldValid = !source.empty() && FileUtils::GetFileTimes(source, session.heldTimes);
}

HeldSourceTimes::HeldSourceTimes(const VLib::String& source, const FileUtils::FileTimes& times) {
    TextureSession& session = TextureSession::Current();
    session.heldSource = source;
    session.heldTimes = times;
    session.heldValid = !source.empty();
}

HeldSourceTimes::~HeldSourceTimes() {
    TextureSession& session = TextureSession::Current();
    session.heldValid = false;
    session.heldSource.clear();
}

bool AllocateOutputBuffer() {
    g_buffer.MaxFileBufferSize = kMaxFileBufferSize;
    if (g_buffer.FileBufferPtr == nullptr) {
        g_buffer.FileBufferPtr =
            static_cast<uint8_t*>(SMem::Allocate(kMaxFileBufferSize, SMem::Textures, "TextureFileBuffer", 1, 16));
    }
    VLIB_CHECK_NAMED(g_buffer.FileBufferPtr != nullptr, "TextureFileProcessor::TextureFileProcessor",
                     "FileBufferPtr != 0", "FileBufferPtr != 0");
    return g_buffer.FileBufferPtr != nullptr;
}

void FreeOutputBuffer() {
    SMem::Free(g_buffer.FileBufferPtr);
    g_buffer.FileBufferPtr = nullptr;
    g_buffer.FileBufferSizeUsed = 0;
    g_buffer.Overflowed = false;
}

void ResetOutputBuffer() {
    SharedBuffer& buffer = OutputBuffer();
    buffer.FileBufferSizeUsed = 0;
    buffer.Overflowed = false;
}

bool AppendToOutputBuffer(const void* data, int size) {
    SharedBuffer& buffer = OutputBuffer();
    if (size < 0 || size_t(size) > buffer.MaxFileBufferSize - buffer.FileBufferSizeUsed) {
        buffer.Overflowed = true;
        return false;
    }
    if (buffer.Storage != nullptr && buffer.FileBufferSizeUsed + size_t(size) > buffer.Storage->size()) {
        // A worker's buffer grows in steps that keep the copying linear in the image.
        const size_t need = buffer.FileBufferSizeUsed + size_t(size);
        buffer.Storage->resize(std::min(buffer.MaxFileBufferSize, std::max(need, buffer.Storage->size() * 2)));
        buffer.FileBufferPtr = buffer.Storage->data();
    }
    if (buffer.FileBufferPtr == nullptr) {
        buffer.Overflowed = true;
        return false;
    }
    std::memcpy(buffer.FileBufferPtr + buffer.FileBufferSizeUsed, data, size_t(size));
    buffer.FileBufferSizeUsed += size_t(size);
    return true;
}

bool ImageSizeFits(int size) { return size_t(float(size) * 1.35f) <= OutputBuffer().MaxFileBufferSize; }

void CheckImageSize(int size) {
    VLIB_CHECK_NAMED(ImageSizeFits(size), "TextureFileProcessor::beginImage",
                     "(size_t)((float)size*1.35f) <= MaxFileBufferSize",
                     "(size_t)((float)size*1.35f) <= MaxFileBufferSize");
}

namespace {

// Report sites of one writer's checks: each writer reports its own failed checks once, apart from
// the other writer's.
struct WriterChecks {
    std::atomic<unsigned> path{0}, pointer{0}, fill{0};
};

// The checks both writers begin with. False, after the writer's error line, when there is nothing
// to write: no path, no buffer or an empty one.
bool BufferReadyToWrite(const char* function, WriterChecks& checks, const VLib::String& path,
                        const SharedBuffer& buffer) {
    auto check = [&](bool holds, std::atomic<unsigned>& site, const char* expression) {
        if (!holds) VLib::ReportAssertionFailure(site, expression, expression, function, __FILE__, __LINE__, 0);
    };
    check(!path.empty(), checks.path, "!in_filepath.empty()");
    check(buffer.FileBufferPtr != nullptr, checks.pointer, "FileBufferPtr != 0");
    check(buffer.FileBufferSizeUsed > 8, checks.fill, "FileBufferSizeUsed > 8");
    if (!path.empty() && buffer.FileBufferPtr != nullptr && buffer.FileBufferSizeUsed != 0) return true;
    PrintNow(VLib::SPrintf("ERROR: [%s] invalid file ptr or size, skipping file: (%s) !\n", function,
                           plat::ShownPath(path).c_str()));
    return false;
}

// The result line, and the line for a size that is not a power of two.
void PrintResultLines(const VLib::String& path, uint32_t width, uint32_t height) {
    PrintNow(VLib::SPrintf("CONVERTED -> \t <%ix%i> \t %s \n", int(height), int(width), plat::ShownPath(path).c_str()));
    if (!IsPowerOfTwo(height) || !IsPowerOfTwo(width)) {
        PrintNow(VLib::SPrintf("  Not a power of two: <%ix%i>\n", int(height), int(width)));
    }
}

// The gzip member of the DDS bytes: today's single deflate call up to one piece, deflated in
// pieces on several threads beyond (the decoded bytes are the same). Conversions running side by
// side share the processors.
bool Gzip(const uint8_t* bytes, size_t count, gzip_wrapper& single, std::vector<uint8_t>& pieces, const uint8_t*& out,
          size_t& outCount) {
    if (count <= VLib::kDeflatePieceSize) {
        if (!single.Init(bytes, int32_t(count)) || single.output() == nullptr || single.size() == 0) return false;
        out = single.output();
        outCount = single.size();
        return true;
    }
    const unsigned threads =
        std::max(1u, WorkerPool::ProcessorCount() / std::max(1u, TextureWork::ConversionsRunning()));
    if (!VLib::ParallelDeflate(bytes, count, 9, VLib::DeflateFormat::kGzip, pieces, threads) || pieces.empty()) {
        return false;
    }
    out = pieces.data();
    outCount = pieces.size();
    return true;
}

// When a platform call failed (error) because the file's name cannot exist on the destination's
// file system (a name too long), prints the line that names the file with the system's reason,
// notes it for the caller and returns true: no later attempt can write that file.
bool ReportNameRefused(const VLib::String& outPath, uint32_t error) {
    if (error != plat::kErrorFilenameExcedRange) return false;
    char reason[256];
    PrintNow(VLib::SPrintf("ERROR %u -> \tFailed to write file <%s>! [%s]\n", error, plat::ShownPath(outPath).c_str(),
                           plat::ErrorText(error, reason, sizeof reason)));
    TextureSession::Current().nameRefused = error;
    return true;
}

// The writer's line for a file it could not write, "ERROR N: [...] what: (path) ! [reason]", with the
// system's error noted for the conversion's line (see ConvertAndWrite). Without a system error the
// number and reason are left out.
void PrintWriterError(const char* what, const VLib::String& outPath, uint32_t error) {
    TextureSession::Current().writeError = error;
    char reason[256];
    PrintNow(error == plat::kErrorSuccess
                 ? VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] %s: (%s) !\n", what,
                                 plat::ShownPath(outPath).c_str())
                 : VLib::SPrintf("ERROR %u: [TextureFileProcessor::WriteDDSFile] %s: (%s) ! [%s]\n", error, what,
                                 plat::ShownPath(outPath).c_str(), plat::ErrorText(error, reason, sizeof reason)));
}

}  // namespace

VLib::String WrittenName(const VLib::String& destination) { return VLib::ReplaceExtension(destination, "gz"); }

void PrintConversionFailure(const VLib::String& source, const VLib::String& destination, uint32_t error) {
    const VLib::String written = WrittenName(destination);
    if (error == plat::kErrorSuccess) {
        PrintProcessorError(VLib::SPrintf("ERROR -> \tFailed to convert file <%s> -> <%s>!\n",
                                          plat::ShownPath(source).c_str(), plat::ShownPath(written).c_str()));
        return;
    }
    char reason[256];
    PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to convert file <%s> -> <%s>! [%s]\n", error,
                                      plat::ShownPath(source).c_str(), plat::ShownPath(written).c_str(),
                                      plat::ErrorText(error, reason, sizeof reason)));
}

bool WriteDDSFile(const VLib::String& path, const VLib::String& source, int kind, bool giveSourceTimes) {
    TextureSession& session = TextureSession::Current();
    session.nameRefused = 0;
    session.writeError = plat::kErrorSuccess;
    const SharedBuffer& buffer = session.buffer;
    static WriterChecks checks;
    if (!BufferReadyToWrite("TextureFileProcessor::WriteDDSFile", checks, path, buffer)) return false;
    VLib::String outPath = path;

    // The size for the result line comes from the DDS header itself.
    uint32_t width = 0, height = 0;
    const int probe = dds::ProbeSize(buffer.FileBufferPtr, buffer.FileBufferSizeUsed, width, height);
    if ((width == 0 || height == 0) && probe != 0) {
        PrintNow(VLib::SPrintf("  Warning: %s\n", probe == 1 ? "Unrecognized image format" : "Unknown error"));
    }

    const uint8_t* bytes = buffer.FileBufferPtr;
    size_t count = buffer.FileBufferSizeUsed;
    gzip_wrapper gzip;
    gzip.memoryCategory = 0;
    std::vector<uint8_t> pieces;
    if (kind != kWriteRaw) {
        // A stream without its end and trailer is no gzip file: it is refused like no output.
        if (count > size_t(INT32_MAX) || !Gzip(bytes, count, gzip, pieces, bytes, count)) {
            PrintNow(
                VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] gzip_wrapper.Init() returned "
                              "invalid data! < %s >\n",
                              plat::ShownPath(outPath).c_str()));
            return false;
        }
        VLib::ReplaceExtension(outPath, "gz");
    }

    if (session.ahead != nullptr) {
        // Converting ahead of the pass: the file is kept, to stay without a name until the record's
        // turn, with the times the source had before it was read.
        if (!session.heldValid || source != session.heldSource) return false;
        session.ahead->Add(outPath, bytes, count, session.heldTimes);
        PrintResultLines(path, width, height);
        return true;
    }

    const uint32_t made = plat::CreateDirectoryRecursive(VLib::GetDirectory(outPath));
    if (made != 0 && made != plat::kErrorAlreadyExists) {
        PrintWriterError("could not create directory structure for path", outPath, made);
        return false;
    }

    // Written beside the target and put in place only when complete: a failed write keeps the
    // earlier output.
    plat::File file;
    if (!file.Create(outPath, true)) {
        const uint32_t error = plat::GetLastError();
        session.writeError = error;
        if (ReportNameRefused(outPath, error)) return false;
        PrintWriterError("could not create file at", outPath, error);
        return false;
    }
    size_t written = 0;
    const bool wrote = file.Write(bytes, count, &written);
    VLIB_CHECK_NAMED(!wrote || written == count, "TextureFileProcessor::WriteDDSFile",
                     "numberofbyteswritten == filesize", "numberofbyteswritten == filesize");
    if (!wrote || written != count || !file.Close()) {
        const uint32_t error = plat::GetLastError();
        session.writeError = error;
        const bool nameRefused = wrote && written == count && ReportNameRefused(outPath, error);
        file.Discard();
        if (nameRefused) return false;
        PrintWriterError("error while write DDS file", outPath, error);
        return false;
    }

    if (giveSourceTimes) {
        if (session.heldValid && source == session.heldSource) {
            FileUtils::SetFileTimes(outPath, session.heldTimes);
        } else {
            FileUtils::FileTimes times;
            if (!source.empty() && FileUtils::GetFileTimes(source, times)) FileUtils::SetFileTimes(outPath, times);
        }
    }

    PrintResultLines(path, width, height);
    return true;
}

uint32_t NameRefused() { return TextureSession::Current().nameRefused; }

bool WriteMCTFile(const VLib::String& path, const VLib::String& /*source*/, int32_t /*type*/) {
    static WriterChecks checks;
    BufferReadyToWrite("TextureFileProcessor::WriteMCTFile", checks, path, OutputBuffer());
    return false;
}

bool ConvertAndWrite(int32_t mode, const VLib::String& destination, const VLib::String& source, int32_t type,
                     bool giveSourceTimes) {
    // The second mode's writer never writes: it only reports an empty buffer, and the gzip writer
    // serves every mode.
    if (mode != 0 && type != int32_t(LayerType::RenderTarget)) WriteMCTFile(destination, source, type);
    if (WriteDDSFile(destination, source, kWriteGzip, giveSourceTimes)) return true;
    PrintConversionFailure(source, destination, TextureSession::Current().writeError);
    OutputBuffer().FileBufferSizeUsed = 0;
    return false;
}

}  // namespace TextureOutput
