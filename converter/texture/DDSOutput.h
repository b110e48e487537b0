#pragma once
// The texture converter's output: the buffer that receives each compressed DDS file (the one
// process-wide buffer for the pass; see TextureSession), and the writers that put its contents
// into the destination tree as a gzip-wrapped ".gz" file (ConvertAndWrite, WriteDDSFile) or, in
// the second destination's mode, try the special writer first (WriteMCTFile, which never writes).
// Every operation here works on the calling thread's session.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pass/FileUtils.h"
#include "vlib/vstring.h"

namespace TextureOutput {

/// Capacity of the shared output buffer.
inline constexpr size_t kMaxFileBufferSize = 93952408;
static_assert(kMaxFileBufferSize == 0x5999998);

/// Write kinds of WriteDDSFile: the DDS bytes as they are, or the gzip form named ".gz".
inline constexpr int kWriteRaw = 0;
inline constexpr int kWriteGzip = 2;

/// The buffer the texture processors share (one conversion at a time uses it, so it has no lock),
/// or a worker's own.
struct SharedBuffer {
    uint8_t* FileBufferPtr = nullptr;
    size_t MaxFileBufferSize = kMaxFileBufferSize;
    size_t FileBufferSizeUsed = 0;
    /// Set when an append did not fit; cleared by Reset.
    bool Overflowed = false;
    /// A worker's buffer: storage that grows as the image needs, up to MaxFileBufferSize.
    std::vector<uint8_t>* Storage = nullptr;
};

/// The buffer of the calling thread's session: the process-wide one, or a worker's own.
SharedBuffer& OutputBuffer();
/// The process-wide buffer.
SharedBuffer& ProcessOutputBuffer();
/// Allocates the process-wide buffer (SMem, category Textures, 16-byte aligned) when it has none
/// yet; a failed allocation is reported by the assertion "FileBufferPtr != 0" and false is
/// returned.
bool AllocateOutputBuffer();
/// Frees the process-wide buffer.
void FreeOutputBuffer();
/// Empties the buffer (the fill count) and clears the overflow mark.
void ResetOutputBuffer();
/// Appends bytes at the fill count. When they do not fit, nothing is written, the overflow mark is
/// set and false is returned: the compression then fails instead of leaving a short file.
bool AppendToOutputBuffer(const void* data, int size);
/// Whether a starting image of `size` bytes passes the check below.
bool ImageSizeFits(int size);
/// The check of a starting image: its size times 1.35 must fit the buffer (assertion only).
void CheckImageSize(int size);

/// While one lives, WriteDDSFile gives the outputs of `source` the times the source had when it
/// was made, which is before its pixels are read: times read after the conversion could be those
/// of a save that came meanwhile, and the output would then pass for up to date with content it
/// does not hold. When the times cannot be read here, the writer reads them itself as before.
class HeldSourceTimes {
public:
    explicit HeldSourceTimes(const VLib::String& source);
    /// The outputs of `source` get `times`, read by the caller.
    HeldSourceTimes(const VLib::String& source, const FileUtils::FileTimes& times);
    ~HeldSourceTimes();
    HeldSourceTimes(const HeldSourceTimes&) = delete;
    HeldSourceTimes& operator=(const HeldSourceTimes&) = delete;
};

/// Writes the buffer for destination path (named with ".dds"): kind 0 as it is, kinds 1 and 2
/// gzip-wrapped under the same name with the extension "gz" (an output of more than one deflate
/// piece is deflated in pieces on several threads, see VLib::ParallelDeflate). The file is written
/// under a temporary name and put in place only when complete; it gets the source's three times
/// (when source is not empty; see HeldSourceTimes) and the result line is printed. Converting
/// ahead of the pass, the bytes are kept in the session's TextureAhead instead, to be left without
/// a name with the held times (which must have been read). False after an error line, which gives
/// the system's number and reason when a system call failed ("ERROR 112: [...] error while write
/// DDS file: (<name>.gz) ! [No space left on device]"); when the file could not be given its name
/// (too long for the file system), that line says so and NameRefused tells it.
/// With giveSourceTimes false the file keeps the time it was written at, so that the source does
/// not pass for up to date with it.
bool WriteDDSFile(const VLib::String& path, const VLib::String& source, int kind, bool giveSourceTimes = true);
/// The second mode's special writer: writes nothing and returns false (after an error line when
/// the buffer or the path is empty).
bool WriteMCTFile(const VLib::String& path, const VLib::String& source, int32_t type);
/// Chooses the writer by mode (0 or 1) and texture type (a LayerType) and writes the buffer; on failure prints
/// the conversion error (PrintConversionFailure, with the writer's system error) and empties the
/// buffer.
bool ConvertAndWrite(int32_t mode, const VLib::String& destination, const VLib::String& source, int32_t type,
                     bool giveSourceTimes = true);
/// The system's error when the last write of the calling thread's session failed because its file
/// could not be given its name (kErrorFilenameExcedRange); 0 after any other outcome.
uint32_t NameRefused();
/// The name WriteDDSFile writes for a destination named with ".dds": the ".gz" file.
VLib::String WrittenName(const VLib::String& destination);
/// Prints the line of a source that could not be converted to destination (named with ".dds"):
/// "ERROR N -> Failed to convert file <source> -> <written>! [reason]" with the system's error
/// that made it fail, or without number and reason when none did (a compression that failed).
/// It names the file the conversion writes (WrittenName), not the ".dds" name.
void PrintConversionFailure(const VLib::String& source, const VLib::String& destination, uint32_t error);

}  // namespace TextureOutput
