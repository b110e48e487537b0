#pragma once
// What one texture conversion uses while it runs: the texture library's option objects and
// compressor, the output buffer that receives the DDS file, the source's times held for the
// outputs, and, for a conversion made ahead of the pass, where its outputs go. The pass converts
// in the process-wide session: the option objects the texture processor shares (g_InputOptions and
// the others) and the shared output buffer. A look-ahead worker converting a texture ahead of the
// pass installs a session of its own on its thread for that time, so that conversions can run side
// by side without a lock.

#include <cstdint>
#include <vector>

#include "pass/FileUtils.h"
#include "texture/DDSOutput.h"
#include "texture/NvttAdapter.h"
#include "vlib/vstring.h"

class TextureAhead;

struct TextureSession {
    TextureSession(NvttAdapter::CompressionOptions& compression, NvttAdapter::Compressor& compressorObject,
                   NvttAdapter::InputOptions& input, NvttAdapter::OutputOptions& output,
                   TextureOutput::SharedBuffer& outputBuffer)
        : compressionOptions(compression),
          compressor(compressorObject),
          inputOptions(input),
          outputOptions(output),
          buffer(outputBuffer) {}
    TextureSession(const TextureSession&) = delete;
    TextureSession& operator=(const TextureSession&) = delete;

    NvttAdapter::CompressionOptions& compressionOptions;
    NvttAdapter::Compressor& compressor;
    NvttAdapter::InputOptions& inputOptions;
    NvttAdapter::OutputOptions& outputOptions;
    TextureOutput::SharedBuffer& buffer;
    /// The times of `heldSource` read before its pixels were (see TextureOutput::HeldSourceTimes).
    bool heldValid = false;
    VLib::String heldSource;
    FileUtils::FileTimes heldTimes;
    /// Set by the writer when its last output could not be given its name: the system's error.
    uint32_t nameRefused = 0;
    /// Set by the writer when its last output could not be written: the system's error (0 when
    /// it failed for another reason or did not fail).
    uint32_t writeError = 0;
    /// Set while converting ahead of the pass: the writer leaves the outputs here, without a name.
    TextureAhead* ahead = nullptr;

    /// The calling thread's session: the one installed on it, else the process-wide one.
    static TextureSession& Current();
    /// The process-wide session, whose option objects and buffer the Parts name.
    static TextureSession& Process();
};

/// A session of its own with a buffer that grows as the image needs (up to the shared buffer's
/// capacity), installed on the calling thread while it lives.
class OwnTextureSession {
public:
    explicit OwnTextureSession(TextureAhead* ahead);
    ~OwnTextureSession();
    OwnTextureSession(const OwnTextureSession&) = delete;
    OwnTextureSession& operator=(const OwnTextureSession&) = delete;

private:
    NvttAdapter::CompressionOptions m_compressionOptions;
    NvttAdapter::Compressor m_compressor;
    NvttAdapter::InputOptions m_inputOptions;
    NvttAdapter::OutputOptions m_outputOptions;
    std::vector<uint8_t> m_storage;
    TextureOutput::SharedBuffer m_buffer;
    TextureSession m_session;
    TextureSession* m_previous;
};
