#include "texture/DDSOutput.h"

#include "ProcessorOutput.h"

#include <cstring>

#include "FileChangeProcessor.h"
#include "FileUtils.h"
#include "ProcessorOutput.h"
#include "dds/DdsHeader.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "texture/GzipWrapper.h"
#include "vlib/pathutils.h"
#include "vlib/sys/check.h"
#include "vlib/sys/memory.h"

namespace TextureOutput {
namespace {

SharedBuffer g_buffer;

// The times held for one source (HeldSourceTimes); conversions never overlap.
struct HeldTimes {
  bool valid = false;
  VLib::String source;
  FileUtils::FileTimes times;
};
HeldTimes g_held;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

SharedBuffer& OutputBuffer() { return g_buffer; }

HeldSourceTimes::HeldSourceTimes(const VLib::String& source) {
  g_held.source = source;
  g_held.valid = !source.empty() && FileUtils::GetFileTimes(source, g_held.times);
}

HeldSourceTimes::~HeldSourceTimes() { g_held = HeldTimes(); }

bool AllocateOutputBuffer() {
  g_buffer.MaxFileBufferSize = kMaxFileBufferSize;
  if (g_buffer.FileBufferPtr == nullptr) {
    g_buffer.FileBufferPtr = static_cast<uint8_t*>(
        SMem::Allocate(kMaxFileBufferSize, SMem::Textures, "TextureFileBuffer", 1, 16));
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
  g_buffer.FileBufferSizeUsed = 0;
  g_buffer.Overflowed = false;
}

bool AppendToOutputBuffer(const void* data, int size) {
  if (size < 0 || g_buffer.FileBufferPtr == nullptr ||
      size_t(size) > g_buffer.MaxFileBufferSize - g_buffer.FileBufferSizeUsed) {
    g_buffer.Overflowed = true;
    return false;
  }
  std::memcpy(g_buffer.FileBufferPtr + g_buffer.FileBufferSizeUsed, data, size_t(size));
  g_buffer.FileBufferSizeUsed += size_t(size);
  return true;
}

void CheckImageSize(int size) {
  VLIB_CHECK_NAMED(size_t(float(size) * 1.35f) <= g_buffer.MaxFileBufferSize,
                   "TextureFileProcessor::beginImage",
                   "(size_t)((float)size*1.35f) <= MaxFileBufferSize",
                   "(size_t)((float)size*1.35f) <= MaxFileBufferSize");
}

bool WriteDDSFile(const VLib::String& path, const VLib::String& source, int kind) {
  VLIB_CHECK_NAMED(!path.empty(), "TextureFileProcessor::WriteDDSFile", "!in_filepath.empty()",
                   "!in_filepath.empty()");
  VLIB_CHECK_NAMED(g_buffer.FileBufferPtr != nullptr, "TextureFileProcessor::WriteDDSFile",
                   "FileBufferPtr != 0", "FileBufferPtr != 0");
  VLIB_CHECK_NAMED(g_buffer.FileBufferSizeUsed > 8, "TextureFileProcessor::WriteDDSFile",
                   "FileBufferSizeUsed > 8", "FileBufferSizeUsed > 8");
  if (path.empty() || g_buffer.FileBufferPtr == nullptr || g_buffer.FileBufferSizeUsed == 0) {
    PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] invalid file ptr or size, "
                        "skipping file: (%s) !\n",
                        path.c_str()));
    return false;
  }
  VLib::String outPath = path;

  // The size for the result line comes from the DDS header itself.
  uint32_t width = 0, height = 0;
  const int probe = dds::ProbeSize(g_buffer.FileBufferPtr, g_buffer.FileBufferSizeUsed, width, height);
  if ((width == 0 || height == 0) && probe != 0) {
    PrintNow(VLib::SPrintf("  Warning: %s\n", probe == 1 ? "Unrecognized image format" : "Unknown error"));
  }

  const uint8_t* bytes = g_buffer.FileBufferPtr;
  size_t count = g_buffer.FileBufferSizeUsed;
  gzip_wrapper gzip;
  gzip.memoryCategory = 0;
  if (kind != kWriteRaw) {
    // A stream without its end and trailer is no gzip file: it is refused like no output.
    const bool complete = count <= size_t(INT32_MAX) && gzip.Init(bytes, int32_t(count));
    if (!complete || gzip.output() == nullptr || gzip.size() == 0) {
      PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] gzip_wrapper.Init() returned "
                          "invalid data! < %s >\n",
                          outPath.c_str()));
      return false;
    }
    VLib::ReplaceExtension(outPath, "gz");
    bytes = gzip.output();
    count = gzip.size();
  }

  const uint32_t made = plat::CreateDirectoryRecursive(VLib::GetDirectory(outPath));
  if (made != 0 && made != plat::kErrorAlreadyExists) {
    PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] could not create directory "
                        "structure for path: (%s) !\n",
                        outPath.c_str()));
    return false;
  }

  // Written beside the target and put in place only when complete: a failed write keeps the
  // earlier output.
  plat::File file;
  if (!file.Create(outPath, true)) {
    PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] could not create file at: (%s) !\n",
                        outPath.c_str()));
    return false;
  }
  size_t written = 0;
  const bool wrote = file.Write(bytes, count, &written);
  VLIB_CHECK_NAMED(!wrote || written == count, "TextureFileProcessor::WriteDDSFile",
                   "numberofbyteswritten == filesize", "numberofbyteswritten == filesize");
  if (!wrote || written != count || !file.Close()) {
    file.Discard();
    PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (%s) !\n",
                        outPath.c_str()));
    return false;
  }

  if (g_held.valid && source == g_held.source) {
    FileUtils::SetFileTimes(outPath, g_held.times);
  } else {
    FileUtils::FileTimes times;
    if (!source.empty() && FileUtils::GetFileTimes(source, times)) FileUtils::SetFileTimes(outPath, times);
  }

  PrintNow(VLib::SPrintf("CONVERTED -> \t <%ix%i> \t %s \n", int(height), int(width), path.c_str()));
  if (!IsPowerOfTwo(height) || !IsPowerOfTwo(width)) {
    PrintNow(VLib::SPrintf("  Not a power of two: <%ix%i>\n", int(height), int(width)));
  }
  return true;
}

bool WriteMCTFile(const VLib::String& path, const VLib::String& source, int32_t type) {
  (void)source;
  (void)type;
  VLIB_CHECK_NAMED(!path.empty(), "TextureFileProcessor::WriteMCTFile", "!in_filepath.empty()",
                   "!in_filepath.empty()");
  VLIB_CHECK_NAMED(g_buffer.FileBufferPtr != nullptr, "TextureFileProcessor::WriteMCTFile",
                   "FileBufferPtr != 0", "FileBufferPtr != 0");
  VLIB_CHECK_NAMED(g_buffer.FileBufferSizeUsed > 8, "TextureFileProcessor::WriteMCTFile",
                   "FileBufferSizeUsed > 8", "FileBufferSizeUsed > 8");
  if (path.empty() || g_buffer.FileBufferPtr == nullptr || g_buffer.FileBufferSizeUsed == 0) {
    PrintNow(VLib::SPrintf("ERROR: [TextureFileProcessor::WriteMCTFile] invalid file ptr or size, "
                        "skipping file: (%s) !\n",
                        path.c_str()));
  }
  return false;
}

bool ConvertAndWrite(int32_t mode, const VLib::String& destination, const VLib::String& source,
                     int32_t type) {
  bool ok;
  if (mode == 0 || type == kLayerTypeRenderTarget) {
    ok = WriteDDSFile(destination, source, kWriteGzip);
  } else {
    ok = WriteMCTFile(destination, source, type);
    if (!ok) ok = WriteDDSFile(destination, source, kWriteGzip);
  }
  if (ok) return true;
  PrintNow(VLib::String(kProcessorDashLine) +
        VLib::SPrintf("ERROR -> \tFailed to convert file <%s> -> <%s>!\n", source.c_str(),
                      destination.c_str()) +
        kProcessorDashLine);
  g_buffer.FileBufferSizeUsed = 0;
  return false;
}

}  // namespace TextureOutput
