/*
 * Supports the COLLADA tests with fixture paths, document loading from text and ReadMesh, which
 * opens a mesh file with the library's reader and decodes it into a DecodedMesh. ReadMesh
 * decompresses each data buffer and collects index buffers as integers. It decodes every other
 * buffer, either a single stream or an interleaved block described by its vertex elements, into
 * four floats per element, routed by usage. It then reads the bone-name and morph-target records
 * straight from the bytes. Any failure returns early with loaded still false and whatever was
 * gathered so far.
 */
#include "common/ColladaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/TempDir.h"
#include "vgfx/half.h"
#include "vgfx/meshfile.h"

namespace colladatest {

std::string FixturePath(const std::string& name) { return std::string(VO_FIXTURES_DIR) + "/collada/" + name; }

std::string ReadFixture(const std::string& name) { return testutil::ReadFile(FixturePath(name)); }

std::unique_ptr<dae::Document> LoadText(const std::string& text) {
    auto document = dae::LoadDocumentFromMemory(text.data(), text.size(), "test.dae");
    // This is a non-fatal expectation: the test goes on and the caller gets a null pointer.
    EXPECT_NE(document, nullptr) << "the test document does not load";
    return document;
}

namespace {

using Vec4 = std::array<float, 4>;

// For directions, 0 maps to -1 and 255 maps to 1, so 128 gives about 0.0039; other bytes map into
// [0, 1].
float Unpack(uint8_t byte, bool direction) { return direction ? byte / 255.0f * 2.0f - 1.0f : byte / 255.0f; }

// One element of a vertex: its type decoded to four floats.
bool DecodeElement(int32_t type, bool direction, const uint8_t* p, Vec4& out) {
    out = {0, 0, 0, 0};
    switch (type) {
        case VGfx::DECLTYPE_FLOAT1:
        case VGfx::DECLTYPE_FLOAT2:
        case VGfx::DECLTYPE_FLOAT3:
        case VGfx::DECLTYPE_FLOAT4:
            // The byte count is 4 * (type + 1), which copies one to four floats only when FLOAT1
            // to FLOAT4 have the values 0 to 3.
            std::memcpy(out.data(), p, 4 * static_cast<size_t>(type + 1));
            return true;
        case VGfx::DECLTYPE_D3DCOLOR: {
            uint32_t packed = 0;
            std::memcpy(&packed, p, 4);
            // Bits 16, 8, 0 and 24 of the packed word become x, y, z and w, in that order.
            out = {Unpack(uint8_t(packed >> 16), direction), Unpack(uint8_t(packed >> 8), direction),
                   Unpack(uint8_t(packed), direction), Unpack(uint8_t(packed >> 24), direction)};
            return true;
        }
        case VGfx::DECLTYPE_UBYTE4:
            for (int i = 0; i < 4; ++i) out[size_t(i)] = p[i];
            return true;
        case VGfx::DECLTYPE_FLOAT16_2:
        case VGfx::DECLTYPE_FLOAT16_4: {
            const int n = type == VGfx::DECLTYPE_FLOAT16_2 ? 2 : 4;
            for (int i = 0; i < n; ++i) {
                uint16_t half = 0;
                std::memcpy(&half, p + 2 * i, 2);
                out[size_t(i)] = VGfx::HalfToFloat(half);
            }
            return true;
        }
        default:
            return false;
    }
}

std::vector<Vec4>* StreamFor(DecodedMesh& mesh, uint8_t usage, uint8_t usageIndex) {
    switch (usage) {
        case VGfx::D3DDECLUSAGE_POSITION:
            return &mesh.positions;
        case VGfx::D3DDECLUSAGE_NORMAL:
            return &mesh.normals;
        case VGfx::D3DDECLUSAGE_TANGENT:
            return &mesh.tangents;
        case VGfx::D3DDECLUSAGE_BLENDINDICES:
            return &mesh.blendIndices;
        case VGfx::D3DDECLUSAGE_BLENDWEIGHT:
            return &mesh.blendWeights;
        case VGfx::D3DDECLUSAGE_TEXCOORD:
            // Texture coordinate sets grow to fit the usage index, so a set first seen at index 2
            // leaves sets 0 and 1 empty.
            if (mesh.texCoords.size() <= usageIndex) mesh.texCoords.resize(usageIndex + 1u);
            return &mesh.texCoords[usageIndex];
        // Unmapped usages, binormals among them, are still decoded and checked but are not kept.
        default:
            return nullptr;
    }
}

bool IsDirection(uint8_t usage) {
    return usage == VGfx::D3DDECLUSAGE_NORMAL || usage == VGfx::D3DDECLUSAGE_TANGENT ||
        usage == VGfx::D3DDECLUSAGE_BINORMAL;
}

}  // namespace

DecodedMesh ReadMesh(const std::filesystem::path& file) {
    DecodedMesh mesh;
    const std::string bytes = testutil::ReadFile(file);
    VGfx::MeshFile reader(file.string().c_str());
    if (bytes.empty() || !reader.LoadFromMemory(bytes.data(), bytes.size())) {
        return mesh;
    }
    for (const auto& entry : reader.GetDataBuffers()) {
        const VGfx::DataBuffer& buffer = *entry.second;
        std::vector<uint8_t> raw(buffer.GetUncompressedSize());
        if (!raw.empty() && buffer.DecompressToBuffer(raw.data(), uint32_t(raw.size())) != raw.size()) {
            return mesh;
        }
        // The number of vertices or indices is the entry count times the multiplier.
        const uint32_t count = buffer.NumEntrys * buffer.EntryMultiplier;
        if (buffer.Semantic == VGfx::DATASEMANTICS_INDEX) {
            const size_t size = buffer.DeclType == VGfx::DECLTYPE_INDEX16 ? 2 : 4;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t index = 0;
                // Copies 2 or 4 bytes into the low end of a zeroed word, which yields the index
                // value on a little-endian host.
                std::memcpy(&index, raw.data() + i * size, size);
                mesh.indices.push_back(index);
            }
            continue;
        }
        // One stream or the interleaved block: a list of (type, usage, usage index) per vertex.
        struct Element {
            int32_t type;
            uint8_t usage, usageIndex;
        };
        std::vector<Element> elements;
        if (buffer.DeclType == VGfx::DECLTYPE_INTERLEAVED) {
            for (uint32_t i = 0; i < buffer.NumVertexElements; ++i) {
                elements.push_back({buffer.VertexElements[i].Type, buffer.VertexElements[i].Usage,
                                    buffer.VertexElements[i].UsageIndex});
            }
        } else {
            // A plain stream carries one element: its type, its semantic converted to a usage, and
            // its channel as the usage index.
            elements.push_back({buffer.DeclType, VGfx::ConvertToD3DType(VGfx::DataSemantics(buffer.Semantic)),
                                uint8_t(buffer.Channel)});
        }
        for (uint32_t v = 0; v < count; ++v) {
            // Vertices are DataEntrySize apart; within a vertex, each element follows the one
            // before by the size of its type.
            const uint8_t* p = raw.data() + size_t(v) * buffer.DataEntrySize;
            for (const Element& element : elements) {
                Vec4 value;
                if (!DecodeElement(element.type, IsDirection(element.usage), p, value)) return mesh;
                // Set once any direction was stored as a packed color, and never cleared
                // afterwards.
                mesh.quantized |= element.type == VGfx::DECLTYPE_D3DCOLOR && IsDirection(element.usage);
                if (std::vector<Vec4>* stream = StreamFor(mesh, element.usage, element.usageIndex)) {
                    stream->push_back(value);
                }
                p += VGfx::GetDeclTypeSize(element.type);
            }
        }
    }
    for (const auto& range : reader.GetAttributes()) mesh.ranges.push_back({range.First, range.Count, range.Name});
    // The reader leaves the bone and morph-target records alone: they follow the attribute records.
    VGfx::VO_MESH_FILE_HEADER header;
    static_assert(sizeof(header) == 64);
    std::memcpy(&header, bytes.data(), sizeof(header));
    // The bone records start after the header's low-byte size, every data buffer descriptor and
    // every attribute descriptor.
    size_t at = (header.HeaderSize & 0xFF) + size_t(header.NumDataBuffers) * header.DataBufferDescSize +
        size_t(header.NumAttributes) * header.AttributeDescSize;
    // Stops at the count, or when a whole record would run past the end of the bytes.
    for (uint16_t i = 0; i < header.NumBoneNames && at + header.BoneNameDescSize <= bytes.size(); ++i) {
        VGfx::BONENAME_TABLE_DESC bone;
        VGfx::BONENAME_TABLE_DESC::Import(&bone, bytes.data() + at, header.BoneNameDescSize);
        // Forces a terminator so that a name filling the whole field still ends inside it.
        bone.Name[sizeof(bone.Name) - 1] = 0;
        mesh.boneNames.emplace_back(bone.BoneIndex, bone.Name);
        at += header.BoneNameDescSize;
    }
    for (uint16_t i = 0; i < header.NumMorphTargets && at + header.MorphTargetDescSize <= bytes.size(); ++i) {
        VGfx::MORPHTARGET_TABLE_DESC target;
        VGfx::MORPHTARGET_TABLE_DESC::Import(&target, bytes.data() + at, header.MorphTargetDescSize);
        target.Name[sizeof(target.Name) - 1] = 0;
        mesh.morphTargets.emplace_back(target.Name);
        at += header.MorphTargetDescSize;
    }
    mesh.loaded = true;
    return mesh;
}

}  // namespace colladatest
