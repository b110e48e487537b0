#pragma once
// The texture library as the texture processor uses it: option objects and a compressor with the
// calls of the library's 2.1 interface, over the 2.0 library that Debian ships.
//
// What the adapter adds to the library:
// - it writes the DDS header itself, in the library's 2.1 layout (the "UVER"/"NVTT" reserved
//   words, version 2.1.0, the DX10 extension with the BC5 normal-map format for Container_DDS10);
// - the mipmap chain is made as the library makes it, through the library's own filter routines,
//   in bands of rows and columns on the worker pool (see MipmapChain); settings the chain does
//   not cover go to the library's own whole-image chain;
// - block compression of each level is spread over the worker pool in bands of whole 4x4 block
//   rows, each level as soon as it is made;
// - the colour indices of BC1 and BC3 blocks are chosen again as the nearest palette entry of each
//   texel, because the library's cluster fit leaves one index per block uninitialised (its value
//   depends on memory addresses). The output is a function of the pixels and the settings alone,
//   and identical for any number of threads;
// - BC4 blocks carry the red channel, as in 2.1 (the 2.0 library codes them from alpha);
// - the unused byte of 32-bit RGB output (alpha mask 0) is written as 0;
// - a writeData that returns false (no room left) makes process return false: no short file.
// - an image beyond the maximum extent is scaled down before the library gets it (with the
//   library's own filter), so the library's copies and floating-point images are of the small
//   image only.
// Source images (".tga", ".png") are decoded with stb_image.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nvtt/nvtt.h>

// The parts of the adapter that work without the library object: callers of the adapter get them
// here too.
#include "texture/ColourBlockIndices.h"
#include "texture/ImageScale.h"
#include "texture/SourceImage.h"

namespace NvttAdapter {

/// Output containers of the 2.1 interface.
enum Container { Container_DDS = 0, Container_DDS10 = 1 };
/// Target decoders of the 2.1 interface; the 2.0 library always behaves as Decoder_D3D10.
enum Decoder { Decoder_D3D10 = 0, Decoder_D3D9 = 1, Decoder_NV5x = 2 };

/// The 2.1 output handler: the header arrives through writeData before the first beginImage;
/// each level then comes as beginImage, writeData, endImage. A writeData returning false ends the
/// compression with failure.
struct OutputHandler {
    virtual ~OutputHandler() = default;
    virtual void beginImage(int size, int width, int height, int depth, int face, int miplevel) = 0;
    virtual bool writeData(const void* data, int size) = 0;
    virtual void endImage() = 0;
};

/// Input options (2.1 calls used by the converter). Only 2D textures with one face. The pixels of
/// level 0 are held once, here; one object serves one process call at a time.
class InputOptions {
public:
    InputOptions() { reset(); }
    void reset();
    void setTextureLayout(nvtt::TextureType type, int width, int height, int depth = 1);
    /// Copies BGRA 8-bit pixels of level 0 (other levels are made by the library); the caller may
    /// free its own copy afterwards. When a maximum extent was set before this call and the image
    /// exceeds it, the pixels are first scaled down to the size the library would make (see
    /// ScaleBGRA), so that the library's copies are of the small image only.
    bool setMipmapData(const void* data, int width, int height, int depth = 1, int face = 0, int mipmap = 0);
    void setAlphaMode(nvtt::AlphaMode mode);
    void setGamma(float inputGamma, float outputGamma);
    void setWrapMode(nvtt::WrapMode mode);
    void setMipmapFilter(nvtt::MipmapFilter filter);
    void setMipmapGeneration(bool enabled, int maxLevel = -1);
    void setKaiserParameters(float width, float alpha, float stretch);
    void setNormalMap(bool b);
    void setConvertToNormalMap(bool convert);
    void setNormalizeMipmaps(bool b);
    void setMaxExtents(int extent);
    void setRoundMode(nvtt::RoundMode mode);
    /// Marks the pixels as a two-channel image loaded as grey, grey, grey and alpha: a two-channel
    /// format (BC5) then keeps grey and alpha instead of grey twice. Made levels are filtered as
    /// before, grey as colour and alpha as alpha; reset clears the mark.
    void setTwoChannelSource(bool twoChannels) { m_twoChannelSource = twoChannels; }

    bool isNormalMap() const { return m_normalMap; }
    int maxExtents() const { return m_maxExtents; }

private:
    friend class Compressor;
    /// A library input object with every option set and a copy of the pixels.
    std::unique_ptr<nvtt::InputOptions> libraryInput() const;

    int m_width = 0, m_height = 0;  // the layout
    int m_pixelWidth = 0, m_pixelHeight = 0;
    std::vector<uint8_t> m_pixels;  // level 0, BGRA, scaled to the maximum extent when beyond it
    nvtt::AlphaMode m_alphaMode;
    float m_inputGamma, m_outputGamma;
    nvtt::WrapMode m_wrapMode;
    nvtt::MipmapFilter m_mipmapFilter;
    bool m_mipmaps;
    int m_maxLevel;
    float m_kaiserWidth, m_kaiserAlpha, m_kaiserStretch;
    bool m_normalMap, m_convertToNormalMap, m_normalizeMipmaps;
    int m_maxExtents;
    nvtt::RoundMode m_roundMode;
    bool m_twoChannelSource;
};

/// Compression options (2.1 calls used by the converter).
class CompressionOptions {
public:
    CompressionOptions() { reset(); }
    void reset();
    void setFormat(nvtt::Format format) { m_format = format; }
    void setQuality(nvtt::Quality quality) { m_quality = quality; }
    void setPixelFormat(unsigned bitCount, unsigned rMask, unsigned gMask, unsigned bMask, unsigned aMask);
    /// Kept for the 2.1 call sequence; the library's default is Decoder_D3D10.
    void setTargetDecoder(Decoder decoder) { m_decoder = decoder; }

    nvtt::Format format() const { return m_format; }

private:
    friend class Compressor;
    void applyTo(nvtt::CompressionOptions& lib, nvtt::Format format) const;

    nvtt::Format m_format;
    nvtt::Quality m_quality;
    unsigned m_bitCount, m_rMask, m_gMask, m_bMask, m_aMask;
    Decoder m_decoder;
};

/// Output options (2.1 calls used by the converter).
class OutputOptions {
public:
    OutputOptions() { reset(); }
    /// Forgets the handlers and returns to Container_DDS.
    void reset();
    void setOutputHandler(OutputHandler* handler) { m_output = handler; }
    void setErrorHandler(nvtt::ErrorHandler* handler) { m_error = handler; }
    void setContainer(Container container) { m_container = container; }

private:
    friend class Compressor;
    OutputHandler* m_output;
    nvtt::ErrorHandler* m_error;
    Container m_container;
};

/// The compressor. process is not re-entrant for one object; distinct objects may run at once.
class Compressor {
public:
    /// 1 makes and compresses every level on the calling thread; any other value (0 is the default)
    /// spreads the bands over the worker pool. The bytes are the same either way.
    void setThreadCount(unsigned threads) { m_threads = threads; }
    /// Has the library make the mipmaps with its own whole-image chain, on the calling thread, as
    /// for settings the banded chain does not cover; for comparisons.
    void setLibraryMipmaps(bool library) { m_libraryMipmaps = library; }
    /// Compresses level 0 and its mipmaps and delivers the DDS file through the output handler.
    /// False when the input is missing, the library fails (the error handler is told) or the
    /// output handler refuses data.
    bool process(const InputOptions& input, const CompressionOptions& compression, const OutputOptions& output) const;

private:
    unsigned m_threads = 0;
    bool m_libraryMipmaps = false;
};

}  // namespace NvttAdapter
