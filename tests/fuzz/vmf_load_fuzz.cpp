// Feeds arbitrary bytes to the mesh file reader and, for a file that loads, runs what a save
// runs on its buffers (preparation passes, packing, interleaving, compression) and reads every
// buffer back out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vgfx/meshfile.h"

namespace {

uint32_t g_sink = 0;  // keeps the reads below from being optimised away

void ReadEveryBuffer(VGfx::MeshFile& mesh) {
    for (auto& entry : mesh.GetDataBuffers()) {
        const VGfx::DataBuffer& buffer = *entry.second;
        const uint64_t size = buffer.GetUncompressedSize64();
        if (size == 0 || size > (64u << 20)) {
            continue;
        }
        std::vector<uint8_t> out(static_cast<size_t>(size));
        g_sink += buffer.DecompressToBuffer(out.data(), static_cast<uint32_t>(out.size()));
        for (uint8_t byte : out) {
            g_sink += byte;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader may repair the byte order of its input in place: give it a copy.
    std::vector<uint8_t> image(data, data + size);
    VGfx::MeshFile mesh("fuzz");
    if (!mesh.LoadFromMemory(image.data(), image.size())) {
        return 0;
    }
    ReadEveryBuffer(mesh);
    for (const auto& range : mesh.GetAttributes()) {
        g_sink += range.Count;
    }
    VGfx::MeshFile copy("fuzz-copy");
    for (auto& entry : mesh.GetDataBuffers()) {
        VGfx::DataBuffer buffer(*entry.second);
        copy.AddDataBuffer(buffer);
    }
    // The steps of a save, on what was read.
    mesh.RemoveUnsupportedBuffers();
    mesh.CombineColorData();
    mesh.RemoveUnusedTexCoord_W();
    mesh.ConvertToLeftHand();
    mesh.PackBinormalSign();
    mesh.RemoveEmptyBuffers();
    mesh.QuantizeAll();
    mesh.InterleaveVertexBuffers();
    mesh.CompressAll();
    mesh.UpdateHeader();
    ReadEveryBuffer(mesh);
    // And the way back to plain values.
    for (auto& entry : copy.GetDataBuffers()) {
        entry.second->ConvertToDefaultFormat();
        entry.second->Decompress();
    }
    ReadEveryBuffer(copy);
    return 0;
}
