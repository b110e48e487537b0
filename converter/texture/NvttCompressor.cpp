#include "texture/NvttAdapter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include "dds/DdsHeader.h"
#include "texture/MipmapChain.h"
#include "texture/NvttDdsHeader.h"
#include "pass/WorkerPool.h"

namespace NvttAdapter {
namespace {

uint32_t BlockBytesOf(nvtt::Format format) {
    switch (format) {
        case nvtt::Format_DXT1:
        case nvtt::Format_DXT1a:
        case nvtt::Format_BC4:
            return 8;
        case nvtt::Format_DXT3:
        case nvtt::Format_DXT5:
        case nvtt::Format_DXT5n:
        case nvtt::Format_BC5:
            return 16;
        default:
            return 0;
    }
}

// Colour half of the blocks whose indices are chosen again (see ReindexColourBlocks).
bool ReindexedFormat(nvtt::Format format, uint32_t& colourOffset) {
    switch (format) {
        case nvtt::Format_DXT1:
            colourOffset = 0;
            return true;
        case nvtt::Format_DXT3:
        case nvtt::Format_DXT5:
        case nvtt::Format_DXT5n:
            colourOffset = 8;
            return true;
        default:
            return false;
    }
}

// One level of the texture: its BGRA pixels and, for block formats, its blocks. A level stays
// where it was made (a deque never moves its elements), so band jobs may hold pointers into it.
struct Level {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> blocks;
    // Bands still compressing; the last one to end frees the pixels.
    std::atomic<uint32_t> bandsLeft{0};
};

// Collects what the library writes, level by level, when the library makes the chain itself.
struct LevelCollector : nvtt::OutputHandler {
    std::deque<Level>& levels;
    std::function<void(Level&)> onLevelDone;

    explicit LevelCollector(std::deque<Level>& into) : levels(into) {}
    void beginImage(int size, int width, int height, int, int, int) override {
        if (!levels.empty() && onLevelDone) onLevelDone(levels.back());
        Level& level = levels.emplace_back();
        level.width = width;
        level.height = height;
        level.bytes.reserve(size_t(std::max(size, 0)));
    }
    bool writeData(const void* data, int size) override {
        if (levels.empty() || size < 0) return true;  // the 2.0 library's own header is switched off
        const uint8_t* p = static_cast<const uint8_t*>(data);
        levels.back().bytes.insert(levels.back().bytes.end(), p, p + size);
        return true;
    }
    void finish() {
        if (!levels.empty() && onLevelDone) onLevelDone(levels.back());
    }
};

// Writes one band's blocks into its place in the level, refusing anything beyond it.
struct BandWriter : nvtt::OutputHandler {
    uint8_t* at = nullptr;
    size_t room = 0;
    bool overflow = false;
    void beginImage(int, int, int, int, int, int) override {}
    bool writeData(const void* data, int size) override {
        if (size < 0 || size_t(size) > room) {
            overflow = true;
            return false;
        }
        std::memcpy(at, data, size_t(size));
        at += size;
        room -= size_t(size);
        return true;
    }
};

// Keeps the first error any band reports.
struct ErrorLatch : nvtt::ErrorHandler {
    std::atomic<int> code{-1};
    void error(nvtt::Error e) override {
        int expected = -1;
        code.compare_exchange_strong(expected, int(e));
    }
};

// One band of whole block rows of a level: its pixels and where its blocks go.
struct BandJob {
    Level* level;
    uint32_t row0, row1;
};

}  // namespace

bool Compressor::process(const InputOptions& input, const CompressionOptions& compression,
                         const OutputOptions& output) const {
    if (input.m_pixels.empty() || output.m_output == nullptr) return false;
    const nvtt::Format format = compression.m_format;
    const uint32_t blockBytes = BlockBytesOf(format);
    if (format != nvtt::Format_RGBA && blockBytes == 0) return false;

    unsigned masks[4] = {compression.m_rMask, compression.m_gMask, compression.m_bMask, compression.m_aMask};
    const unsigned bitCount = compression.m_bitCount;
    // The library writes 32-bit pixels with the red, green and blue masks of its own layout as they
    // are (alpha or not): the pixels of the chain are then the output.
    const bool plainPixels = bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
        (masks[3] == 0xFF000000 || masks[3] == 0);

    ChainSettings chain;
    TargetExtents(input.m_pixelWidth, input.m_pixelHeight, input.m_maxExtents, input.m_roundMode, chain.targetWidth,
                  chain.targetHeight);
    int levelCount = 1;
    if (input.m_mipmaps) {
        for (int w = chain.targetWidth, h = chain.targetHeight; w != 1 || h != 1; ++levelCount) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        if (input.m_maxLevel != -1 && input.m_maxLevel < levelCount - 1) levelCount = input.m_maxLevel + 1;
    }
    chain.levelCount = levelCount;
    chain.filter = input.m_mipmapFilter;
    chain.kaiserWidth = input.m_kaiserWidth;
    chain.kaiserAlpha = input.m_kaiserAlpha;
    chain.kaiserStretch = input.m_kaiserStretch;
    chain.wrapMode = input.m_wrapMode;
    chain.normalMap = input.m_normalMap;
    chain.normalizeMipmaps = input.m_normalizeMipmaps;
    chain.inputGamma = input.m_inputGamma;
    chain.outputGamma = input.m_outputGamma;
    chain.threads = m_threads;
    const bool banded = !m_libraryMipmaps && !input.m_convertToNormalMap &&
        (format != nvtt::Format_RGBA || plainPixels) &&
        MipmapChain::Supports(chain, input.m_pixelWidth, input.m_pixelHeight);

    uint32_t colourOffset = 0;
    const bool reindex = ReindexedFormat(format, colourOffset);
    std::deque<Level> levels;
    ErrorLatch bandError;
    WorkerPool::JobGroup bands(m_threads);

    const bool twoChannelSource = input.m_twoChannelSource;
    auto compressBand = [&, blockBytes](const BandJob& job) {
        Level& level = *job.level;
        const uint32_t w = uint32_t(level.width), h = uint32_t(level.height);
        const uint32_t y0 = job.row0 * 4, y1 = std::min(h, job.row1 * 4);
        const uint32_t blocksWide = (w + 3) / 4;
        uint8_t* pixels = level.bytes.data();
        uint8_t* dst = level.blocks.data() + size_t(job.row0) * blocksWide * blockBytes;
        if (format == nvtt::Format_BC4) {
            // The 2.0 library codes BC4 from the alpha channel; the format carries red.
            uint8_t* p = pixels + size_t(y0) * w * 4;
            for (const uint8_t* end = pixels + size_t(y1) * w * 4; p != end; p += 4) p[3] = p[2];
        } else if (format == nvtt::Format_BC5 && twoChannelSource) {
            // BC5 keeps red and green. A grey and alpha image has grey in red and green alike, so
            // green takes the alpha: the output holds both of the source's channels.
            uint8_t* p = pixels + size_t(y0) * w * 4;
            for (const uint8_t* end = pixels + size_t(y1) * w * 4; p != end; p += 4) p[1] = p[3];
        }
        nvtt::InputOptions bandInput;
        bandInput.setTextureLayout(nvtt::TextureType_2D, int(w), int(y1 - y0), 1);
        bandInput.setMipmapData(pixels + size_t(y0) * w * 4, int(w), int(y1 - y0), 1, 0, 0);
        bandInput.setMipmapGeneration(false);
        bandInput.setGamma(1.0f, 1.0f);  // the pixels are final: no conversion on the way
        bandInput.setWrapMode(input.m_wrapMode);
        bandInput.setAlphaMode(input.m_alphaMode);
        // The levels are already what the library compresses (a normal map's level 0 is normalised):
        // marking the band a normal map again would change its pixels.
        bandInput.setNormalMap(false);
        nvtt::CompressionOptions bandCompression;
        compression.applyTo(bandCompression, format);
        BandWriter writer;
        writer.at = dst;
        writer.room = size_t(job.row1 - job.row0) * blocksWide * blockBytes;
        nvtt::OutputOptions bandOutput;
        bandOutput.setOutputHeader(false);
        bandOutput.setOutputHandler(&writer);
        bandOutput.setErrorHandler(&bandError);
        nvtt::Compressor library;
        if (!library.process(bandInput, bandCompression, bandOutput) || writer.overflow || writer.room != 0) {
            if (bandError.code.load() < 0) bandError.error(nvtt::Error_Unknown);
        } else if (reindex) {
            ReindexColourBlocks(dst, blockBytes, colourOffset, pixels, w, h, job.row0, job.row1 - job.row0);
        }
        // The pixels are of no more use once every band of the level has its blocks.
        if (level.bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::vector<uint8_t>().swap(level.bytes);
        }
    };

    // Once a level's pixels are complete, bands of its block rows are compressed on the pool while
    // the next levels are made.
    auto levelDone = [&](Level& level) {
        if (format == nvtt::Format_RGBA) return;  // the pixels are the output
        const uint32_t w = uint32_t(level.width), h = uint32_t(level.height);
        if (w == 0 || h == 0 || level.bytes.size() != size_t(w) * h * 4) {
            bandError.error(nvtt::Error_Unknown);
            return;
        }
        const uint32_t rows = (h + 3) / 4;
        level.blocks.resize(size_t((w + 3) / 4) * rows * blockBytes);
        const uint32_t count = m_threads == 1 ? 1 : std::min<uint32_t>(rows, WorkerPool::ProcessorCount() * 4);
        level.bandsLeft.store(count, std::memory_order_relaxed);
        for (uint32_t b = 0; b < count; ++b) {
            const BandJob job{&level, uint32_t(uint64_t(rows) * b / count), uint32_t(uint64_t(rows) * (b + 1) / count)};
            bands.Run([&compressBand, job] { compressBand(job); });
        }
    };

    bool made = true;
    if (banded) {
        MipmapChain levelMaker(chain, input.m_pixels.data(), input.m_pixelWidth, input.m_pixelHeight);
        for (;;) {
            Level& level = levels.emplace_back();
            if (!levelMaker.Next(level.bytes, level.width, level.height)) {
                levels.pop_back();
                break;
            }
            levelDone(level);
        }
    } else {
        // The library makes the chain itself, whole images on the calling thread: as 32-bit BGRA
        // for block formats, in the output's own pixel format otherwise.
        const std::unique_ptr<nvtt::InputOptions> libInput = input.libraryInput();
        if (!libInput) return false;  // nothing queued yet
        nvtt::CompressionOptions libCompression;
        if (format == nvtt::Format_RGBA) {
            compression.applyTo(libCompression, nvtt::Format_RGBA);
        } else {
            libCompression.setFormat(nvtt::Format_RGBA);
        }
        nvtt::OutputOptions libOutput;
        libOutput.setOutputHeader(false);
        LevelCollector collector(levels);
        collector.onLevelDone = levelDone;
        libOutput.setOutputHandler(&collector);
        libOutput.setErrorHandler(output.m_error);
        nvtt::Compressor library;
        made = library.process(*libInput, libCompression, libOutput);
        if (made) collector.finish();
    }
    // The band jobs refer to the levels and to the lambdas above: all of them end here.
    bands.Wait();
    if (!made || levels.empty()) return false;
    if (bandError.code.load() >= 0) {
        if (output.m_error) output.m_error->error(nvtt::Error(std::max(0, bandError.code.load())));
        return false;
    }
    if (format == nvtt::Format_RGBA) {
        // Bits no mask claims (the fourth byte of 32-bit RGB) are written as 0.
        const uint32_t used = masks[0] | masks[1] | masks[2] | masks[3];
        if (bitCount == 32 && used != 0xFFFFFFFFu) {
            for (auto& level : levels) {
                for (size_t i = 0; i + 4 <= level.bytes.size(); i += 4) {
                    uint32_t v;
                    std::memcpy(&v, &level.bytes[i], 4);
                    v &= used;
                    std::memcpy(&level.bytes[i], &v, 4);
                }
            }
        }
    }

    const uint32_t levelCountMade = uint32_t(levels.size());
    auto levelBytes = [&](size_t l) -> const std::vector<uint8_t>& {
        return format == nvtt::Format_RGBA ? levels[l].bytes : levels[l].blocks;
    };

    dds::HeaderDX10 dx10;
    bool hasDX10 = false;
    const dds::Header header =
        MakeHeader(format, output.m_container, input.m_normalMap, levels[0].width, levels[0].height, levelCountMade,
                   levelBytes(0).size(), bitCount, masks, dx10, hasDX10);
    uint8_t headerBytes[dds::kDX10HeaderBytes];
    const size_t headerSize = dds::WriteHeader(headerBytes, header, hasDX10 ? &dx10 : nullptr);

    OutputHandler& sink = *output.m_output;
    if (!sink.writeData(headerBytes, int(headerSize))) return false;
    for (uint32_t l = 0; l < levelCountMade; ++l) {
        const std::vector<uint8_t>& bytes = levelBytes(l);
        sink.beginImage(int(bytes.size()), levels[l].width, levels[l].height, 1, 0, int(l));
        if (!sink.writeData(bytes.data(), int(bytes.size()))) return false;
        sink.endImage();
    }
    return true;
}

}  // namespace NvttAdapter
