// The passes that turn the importer's raw streams into the engine's vertex layout before a save.
// Every pass walks the buffer map in key order, judges a buffer by its own Semantic field and
// removes buffers only after the walk. A buffer whose block does not hold what its description
// promises is left alone, so no pass ever reads past a block.

#include <cstring>
#include <limits>

#include "vgfx/diagnostics.h"
#include "vgfx/vomeshfile.h"
#include "platform/ShownPath.h"

namespace VGfx {

namespace {

// Float access to the entries of a raw buffer.
struct FloatEntries {
    // Start of the block after decompression; entries are read and written with memcpy, so the
    // floats need no particular alignment.
    uint8_t* base = nullptr;
    uint32_t strideFloats = 0;  // entries are DataEntrySize / 4 floats apart
    uint64_t count = 0;  // EntryMultiplier x NumEntrys

    // Byte offset is (entry × strideFloats + component) × 4, so entry 2, component 1 at stride 4
    // reads bytes 36 to 39. There is no bounds check here: ViewFloats has already checked every
    // offset for components below the count it was asked for.
    float Get(uint64_t entry, uint32_t component) const {
        float v;
        std::memcpy(&v, base + (entry * strideFloats + component) * 4, 4);
        return v;
    }
    void Set(uint64_t entry, uint32_t component, float v) {
        std::memcpy(base + (entry * strideFloats + component) * 4, &v, 4);
    }
};

// Decompresses the buffer and checks that every entry holds at least `components` floats
// inside the block; false (and one report) when the buffer cannot be read that way.
bool ViewFloats(DataBuffer& buffer, uint32_t components, FloatEntries& view, const char* pass) {
    // Empty buffers and failed decompression are refused without a report; only a mismatch between
    // the description and the block is reported.
    if (buffer.IsEmpty()) return false;
    if (!buffer.Decompress()) return false;
    const uint32_t strideFloats = buffer.DataEntrySize / 4;
    const uint64_t count = static_cast<uint64_t>(buffer.EntryMultiplier) * buffer.NumEntrys;
    // The last entry only needs its first `components` floats, not a whole stride. With count 3,
    // stride 4 floats and 3 components, (2 × 4 + 3) × 4 = 44 bytes are needed. A count of 0 needs
    // nothing and yields a view with no entries.
    const uint64_t needed = count == 0 ? 0 : ((count - 1) * strideFloats + components) * 4;
    // A stride shorter than the requested components also fails, because entries would overlap: a
    // float2 entry (stride 2) asked for 3 components is refused.
    if (strideFloats < components || needed > buffer.DataBufferSize) {
        VGFX_ERROR(
            "[VoMeshFile::%s] data of buffer (semantic %d, channel %u) do not match its description, left as it is!",
            pass, buffer.Semantic, buffer.Channel);
        return false;
    }
    view.base = static_cast<uint8_t*>(buffer.DataPtr);
    view.strideFloats = strideFloats;
    view.count = count;
    return true;
}

uint8_t LowByteOfColor(float c) {
    const float scaled = c * 255.0f;
    // NaN fails both comparisons, and values outside the int64 range cannot be converted; both
    // give 0.
    if (!(scaled > -9.2233720368547758e18f && scaled < 9.2233720368547758e18f)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(scaled) & 0xFF);
}

bool IsFloat3Or4(const DataBuffer& b) { return b.DeclType == DECLTYPE_FLOAT3 || b.DeclType == DECLTYPE_FLOAT4; }

}  // namespace

// Several stored semantics share one usage: both position kinds, both normal kinds, and texcoord,
// UV and EXTRA. Any other semantic trips the assert and falls back to texcoord usage.
D3DDeclUsage ConvertToD3DType(DataSemantics semantic) {
    switch (semantic) {
        case DATASEMANTICS_POSITION:
        case DATASEMANTICS_ALTPOSITION:
            return D3DDECLUSAGE_POSITION;
        case DATASEMANTICS_NORMAL:
        case DATASEMANTICS_NORMAL_SIGN:
            return D3DDECLUSAGE_NORMAL;
        case DATASEMANTICS_TANGENT:
            return D3DDECLUSAGE_TANGENT;
        case DATASEMANTICS_BINORMAL:
            return D3DDECLUSAGE_BINORMAL;
        case DATASEMANTICS_TEXCOORD:
        case DATASEMANTICS_UV:
        case DATASEMANTICS_EXTRA:
            return D3DDECLUSAGE_TEXCOORD;
        case DATASEMANTICS_COLOR:
            return D3DDECLUSAGE_COLOR;
        case DATASEMANTICS_BLENDWEIGHTS:
            return D3DDECLUSAGE_BLENDWEIGHT;
        case DATASEMANTICS_BLENDINDICES:
            return D3DDECLUSAGE_BLENDINDICES;
        case DATASEMANTICS_POINTSIZE:
            return D3DDECLUSAGE_PSIZE;
        default:
            VGFX_ASSERT(false, "0", "VGfx::ConvertToD3DType",
                        "[ConvertToD3DType::DataSemantics] invalid conversion!\n");
            return D3DDECLUSAGE_TEXCOORD;
    }
}

// Keeps a buffer by its semantic and channel. Positions, the normal and tangent frame kinds, blend
// data and index must be channel 0; texcoords must be channels 0 to 4; colors must be channel 0 or
// 100 to 104, the inputs of CombineColorData. Every other semantic, including UV, EXTRA and
// POINTSIZE, is dropped.
void VoMeshFile::RemoveUnsupportedBuffers() {
    if (DataBuffers.empty()) return;
    std::vector<DataBufferKey> drop;
    for (auto& entry : DataBuffers) {
        const DataBuffer& b = *entry.second;
        bool keep = false;
        switch (b.Semantic) {
            case DATASEMANTICS_POSITION:
            case DATASEMANTICS_ALTPOSITION:
            case DATASEMANTICS_NORMAL:
            case DATASEMANTICS_NORMAL_SIGN:
            case DATASEMANTICS_TANGENT:
            case DATASEMANTICS_BINORMAL:
            case DATASEMANTICS_BLENDWEIGHTS:
            case DATASEMANTICS_BLENDINDICES:
            case DATASEMANTICS_INDEX:
                keep = b.Channel == 0;
                break;
            case DATASEMANTICS_TEXCOORD:
                keep = b.Channel <= 4;
                break;
            case DATASEMANTICS_COLOR:
                keep = b.Channel == 0 || (b.Channel >= 100 && b.Channel <= 104);
                break;
            default:
                keep = false;
                break;
        }
        // Only the key is remembered here; EraseCollected removes the buffer after the walk, so
        // the loop's iteration is not disturbed.
        if (!keep) drop.push_back(entry.first);
    }
    EraseCollected(drop);
}

void VoMeshFile::CombineColorData() {
    // Each row is {color channel, alpha channel}: channel 101 gives alpha for 0, 102 for 100, and
    // 104 for 103.
    static constexpr uint32_t kPairs[3][2] = {{0, 101}, {100, 102}, {103, 104}};
    for (const auto& pair : kPairs) {
        DataBuffer* color = GetDataBuffer(DATASEMANTICS_COLOR, pair[0]);
        DataBuffer* alpha = GetDataBuffer(DATASEMANTICS_COLOR, pair[1]);
        if (color == nullptr || alpha == nullptr) continue;
        if (color->DeclType != DECLTYPE_FLOAT3 && alpha->DeclType != DECLTYPE_FLOAT3) continue;
        color->Decompress();
        alpha->Decompress();
        VGFX_ASSERT(color->NumEntrys == alpha->NumEntrys, "buffer_color->NumEntrys == buffer_alpha->NumEntrys",
                    "VGfx::VoMeshFile::CombineColorData", "%s", "");
        // Sets of different length have no vertex-by-vertex pairing: both are kept as they are.
        if (color->NumEntrys != alpha->NumEntrys) continue;
        // The alpha stream is read only at component 0, so a float1 alpha is enough.
        FloatEntries colorView, alphaView;
        if (!ViewFloats(*color, 3, colorView, "CombineColorData") ||
            !ViewFloats(*alpha, 1, alphaView, "CombineColorData") || alphaView.count < colorView.count)
            continue;
        // Four floats per vertex, so 100 vertices give 1600 bytes. SetData takes a 32-bit size,
        // which is why larger results are skipped.
        const uint64_t size = 16 * colorView.count;
        if (size > std::numeric_limits<uint32_t>::max()) continue;
        auto* block = static_cast<uint8_t*>(AllocateBlock(size, MEMCATEGORY_MESHES, "DataBuffer"));
        if (block == nullptr) continue;
        // Vertex k becomes (r, g, b, a): r, g and b come from the color entry and a from the first
        // float of the alpha entry.
        for (uint64_t k = 0; k < colorView.count; ++k) {
            const float rgba[4] = {colorView.Get(k, 0), colorView.Get(k, 1), colorView.Get(k, 2), alphaView.Get(k, 0)};
            std::memcpy(block + k * 16, rgba, 16);
        }
        // Alpha is removed only after the loop has finished reading it. The color buffer then
        // takes the new block as FLOAT4 under its own key.
        EraseDataBuffer(DataBufferKey{DATASEMANTICS_COLOR, pair[1]});
        color->SetData(block, static_cast<uint32_t>(size), DECLTYPE_FLOAT4, MEMCATEGORY_MESHES, 0);
    }

    // After merging, color channels 100 and 103 move to 1 and 2. If the target key is already
    // taken, the buffer stays where it was.
    static constexpr uint32_t kRenumber[2][2] = {{100, 1}, {103, 2}};
    for (const auto& move : kRenumber) {
        auto from = DataBuffers.find(DataBufferKey{DATASEMANTICS_COLOR, move[0]});
        if (from == DataBuffers.end() || DataBuffers.contains(DataBufferKey{DATASEMANTICS_COLOR, move[1]})) continue;
        DataBuffer* buffer = from->second;
        if (buffer->ShiftAttributeIndex != -1) {
            VGFX_ERROR("[VoMeshFile::CombineColorData] found vertex illum to shift with index %i!!",
                       buffer->ShiftAttributeIndex);
        }
        // Erase, update Channel, then reinsert, so the map key and the buffer's own Channel field
        // agree.
        DataBuffers.erase(from);
        buffer->Channel = move[1];
        DataBuffers.insert({DataBufferKey{DATASEMANTICS_COLOR, move[1]}, buffer});
    }
}

// Cuts float3 and float4 texcoord and UV streams down to their first two floats per entry,
// dropping W and anything after it.
void VoMeshFile::RemoveUnusedTexCoord_W() {
    for (auto& entry : DataBuffers) {
        DataBuffer& b = *entry.second;
        if ((b.Semantic != DATASEMANTICS_TEXCOORD && b.Semantic != DATASEMANTICS_UV) || !IsFloat3Or4(b)) continue;
        FloatEntries view;
        if (!ViewFloats(b, 2, view, "RemoveUnusedTexCoord_W")) continue;
        // Eight bytes per entry, so a float3 stream of 10 entries shrinks from 120 to 80 bytes.
        // ViewFloats has ensured a stride of at least two floats, so this size never exceeds the
        // old block, which also keeps the 32-bit cast below in range.
        const uint64_t size = 8 * view.count;
        VGFX_ASSERT(size <= b.DataBufferSize, "newsize <= buffer->DataBufferSize",
                    "VGfx::VoMeshFile::RemoveUnusedTexCoord_W", "%s", "");
        auto* block = static_cast<uint8_t*>(AllocateBlock(size, MEMCATEGORY_MESHES, "DataBuffer"));
        if (block == nullptr) continue;
        for (uint64_t k = 0; k < view.count; ++k) {
            const float uv[2] = {view.Get(k, 0), view.Get(k, 1)};
            std::memcpy(block + k * 8, uv, 8);
        }
        // The buffer is retyped as FLOAT2 in place and keeps its map key.
        b.SetData(block, static_cast<uint32_t>(size), DECLTYPE_FLOAT2, MEMCATEGORY_MESHES, 0);
    }
}

// Runs only while the header says right-handed. The flag is cleared during the walk, so a later
// call returns at once.
void VoMeshFile::ConvertToLeftHand() {
    if (header.RightHanded == 0) return;
    for (auto& entry : DataBuffers) {
        DataBuffer& b = *entry.second;
        switch (b.Semantic) {
            case DATASEMANTICS_POSITION:
            case DATASEMANTICS_NORMAL:
            case DATASEMANTICS_NORMAL_SIGN:
            case DATASEMANTICS_TANGENT:
            case DATASEMANTICS_BINORMAL:
            case DATASEMANTICS_GEOTANGENT:
            case DATASEMANTICS_GEOBINORMAL: {
                FloatEntries view;
                if (!IsFloat3Or4(b)) {
                    VGFX_ASSERT(
                        false, "false", "VGfx::VoMeshFile::ConvertToLeftHand",
                        "[VoMeshFile::ConvertToLeftHand] Expect a float3 or 4 datatype for a xyz_vector representation "
                        "input for axis conversion!\n");
                } else if (ViewFloats(b, 3, view, "ConvertToLeftHand")) {
                    // Mirrors each vector along Z by negating component 2; X, Y and any W are
                    // untouched.
                    for (uint64_t k = 0; k < view.count; ++k) view.Set(k, 2, view.Get(k, 2) * -1.0f);
                }
                break;
            }
            case DATASEMANTICS_TEXCOORD:
            case DATASEMANTICS_UV: {
                FloatEntries view;
                // Float2 is accepted here, unlike for vectors, because only U and V are needed.
                if (b.DeclType != DECLTYPE_FLOAT2 && !IsFloat3Or4(b)) {
                    VGFX_ASSERT(false, "false", "VGfx::VoMeshFile::ConvertToLeftHand",
                                "[VoMeshFile::ConvertToLeftHand] Expect a float2/3 or 4 datatype for a UVW "
                                "representation input "
                                "for texcoord axis conversion!\n");
                } else if (ViewFloats(b, 2, view, "ConvertToLeftHand")) {
                    // Flips V about the middle of texture space: 0.25 becomes 0.75 and 1.0 becomes
                    // 0.0. U and any W are untouched.
                    for (uint64_t k = 0; k < view.count; ++k) view.Set(k, 1, 1.0f - view.Get(k, 1));
                }
                break;
            }
            default:
                break;
        }
        header.RightHanded = 0;
    }
}

// Replaces the binormal stream with one sign per vertex, stored as W of the normal. Returns false,
// with no stream replaced or removed, when any of the three channel-0 streams is missing, not
// float3 or float4, of a different length or unreadable, or when allocation fails.
bool VoMeshFile::PackBinormalSign() {
    DataBuffer* normal = GetDataBuffer(DATASEMANTICS_NORMAL, 0);
    DataBuffer* tangent = GetDataBuffer(DATASEMANTICS_TANGENT, 0);
    DataBuffer* binormal = GetDataBuffer(DATASEMANTICS_BINORMAL, 0);
    if (normal == nullptr || tangent == nullptr || binormal == nullptr) return false;
    if (!IsFloat3Or4(*normal) || !IsFloat3Or4(*tangent) || !IsFloat3Or4(*binormal)) return false;
    const bool sameCount = normal->NumEntrys == tangent->NumEntrys && normal->NumEntrys == binormal->NumEntrys;
    VGFX_ASSERT(sameCount, "buffer_normal->NumEntrys == buffer_tangent->NumEntrys == buffer_binormal->NumEntrys",
                "VGfx::VoMeshFile::PackBinormalSign", "%s", "");
    // Frames of different length have no vertex-by-vertex pairing: nothing is packed.
    if (!sameCount) return false;

    // Each stream is stepped by its own entry size, so float3 and float4 streams may meet.
    FloatEntries n, t, bn;
    if (!ViewFloats(*normal, 3, n, "PackBinormalSign") || !ViewFloats(*tangent, 3, t, "PackBinormalSign") ||
        !ViewFloats(*binormal, 3, bn, "PackBinormalSign") || t.count < n.count || bn.count < n.count)
        return false;
    const uint64_t size = 16 * n.count;
    if (size > std::numeric_limits<uint32_t>::max()) return false;
    auto* block = static_cast<uint8_t*>(AllocateBlock(size, MEMCATEGORY_MESHES, "DataBuffer"));
    if (block == nullptr) return false;
    for (uint64_t k = 0; k < n.count; ++k) {
        const float nx = n.Get(k, 0), ny = n.Get(k, 1), nz = n.Get(k, 2);
        const float tx = t.Get(k, 0), ty = t.Get(k, 1), tz = t.Get(k, 2);
        const float bx = bn.Get(k, 0), by = bn.Get(k, 1), bz = bn.Get(k, 2);
        // dot(cross(N, T), B) in this exact single-precision order.
        const float s = ((tx * nz - nx * tz) * by + (tz * ny - ty * nz) * bx) + (nx * ty - tx * ny) * bz;
        // Only s above 0.9 counts as positive. A frame with s = 0.5, such as one with a short or
        // skewed binormal, is stored as -1.
        const float out[4] = {nx, ny, nz, s > 0.9f ? 1.0f : -1.0f};
        std::memcpy(block + k * 16, out, 16);
    }
    // The normal stays under its (NORMAL, 0) key, but its Semantic field becomes NORMAL_SIGN, and
    // the passes go by that field. The tangent stream is not changed.
    normal->SetData(block, static_cast<uint32_t>(size), DECLTYPE_FLOAT4, MEMCATEGORY_MESHES, 0);
    normal->Semantic = DATASEMANTICS_NORMAL_SIGN;
    EraseDataBuffer(DataBufferKey{DATASEMANTICS_BINORMAL, 0});
    return true;
}

// Decompresses everything first so the tests below see raw floats. A buffer whose decompression
// fails keeps its compressed type and is skipped by the color and texcoord tests.
void VoMeshFile::RemoveEmptyBuffers() {
    for (auto& entry : DataBuffers) entry.second->Decompress();

    std::vector<DataBufferKey> drop;
    for (auto& entry : DataBuffers) {
        DataBuffer& b = *entry.second;
        const bool isColor = b.Semantic == DATASEMANTICS_COLOR;
        const bool isTexCoord2 = b.Semantic == DATASEMANTICS_TEXCOORD && b.DeclType == DECLTYPE_FLOAT2;
        // A color buffer is dropped when every component of every entry has a zero low byte after
        // scaling by 255. Truncation also counts small values such as 0.003 (0.765 after scaling)
        // as zero.
        if (isColor) {
            if (b.DeclType < DECLTYPE_FLOAT1 || b.DeclType > DECLTYPE_FLOAT4) continue;
            const uint32_t components = static_cast<uint32_t>(b.DeclType) + 1;
            FloatEntries view;
            if (b.CompressionType != COMPRESSIONTYPE_NONE || !ViewFloats(b, components, view, "RemoveEmptyBuffers"))
                continue;
            bool empty = true;
            for (uint64_t k = 0; k < view.count && empty; ++k)
                for (uint32_t c = 0; c < components && empty; ++c) empty = LowByteOfColor(view.Get(k, c)) == 0;
            if (empty) drop.push_back(entry.first);
        } else if (isTexCoord2) {
            FloatEntries view;
            if (b.CompressionType != COMPRESSIONTYPE_NONE || !ViewFloats(b, 2, view, "RemoveEmptyBuffers")) continue;
            bool empty = true;
            for (uint64_t k = 0; k < view.count && empty; ++k) empty = view.Get(k, 0) == 0.0f && view.Get(k, 1) == 0.0f;
            if (empty) drop.push_back(entry.first);
        } else if (b.Channel > 5) {
            drop.push_back(entry.first);
        }
    }
    EraseCollected(drop);
}

// Merges all non-index buffers into one interleaved POSITION buffer on channel 0 and keeps the
// index buffer under its own key. Every failed check returns before the map is changed.
void VoMeshFile::InterleaveVertexBuffers() {
    std::vector<DataBuffer*> parts;
    DataBuffer* indexBuffer = nullptr;
    DataBufferKey indexKey;
    // Parts are collected in map key order, which sets the order of elements inside each vertex.
    // With more than one index buffer, the last in key order is kept and the others are deleted
    // with the parts at the end.
    for (auto& entry : DataBuffers) {
        if (entry.second->Semantic == DATASEMANTICS_INDEX) {
            indexBuffer = entry.second;
            indexKey = entry.first;
        } else {
            parts.push_back(entry.second);
        }
    }
    // Needs at least two parts and a valid index buffer; otherwise nothing happens.
    if (parts.size() < 2 || indexBuffer == nullptr || !indexBuffer->IsValid()) return;

    // The description has room for 16 parts, and vertex k takes entry k of every part.
    if (parts.size() > MAX_VERTEX_ELEMENTS) {
        VGFX_ERROR(
            "[VoMeshFile::InterleaveVertexBuffers] %zu vertex buffers exceed the %u parts of a vertex, not "
            "interleaving (%s)!",
            parts.size(), MAX_VERTEX_ELEMENTS, plat::ShownPath(FilePath).c_str());
        return;
    }
    // Vertices are counted by NumEntrys alone, so every part must match the last one.
    const uint32_t count = parts.back()->NumEntrys;
    uint64_t stride = 0;
    for (DataBuffer* part : parts) {
        if (part->NumEntrys != count) {
            VGFX_ERROR(
                "[VoMeshFile::InterleaveVertexBuffers] vertex buffers of different length (%u and %u entries), not "
                "interleaving (%s)!",
                part->NumEntrys, count, plat::ShownPath(FilePath).c_str());
            return;
        }
        // Checked after decompression so DataBufferSize describes raw bytes. Each part must hold
        // count whole entries, because every byte of every entry is copied.
        if (!part->Decompress() || static_cast<uint64_t>(part->DataEntrySize) * count > part->DataBufferSize) {
            VGFX_ERROR(
                "[VoMeshFile::InterleaveVertexBuffers] data of buffer (semantic %d, channel %u) do not match its "
                "description, not interleaving (%s)!",
                part->Semantic, part->Channel, plat::ShownPath(FilePath).c_str());
            return;
        }
        stride += part->DataEntrySize;
    }
    // Stride is the sum of entry sizes: parts with DataEntrySize 12, 12 and 8 give 32 bytes per
    // vertex and 32000 bytes for 1000 vertices.
    const uint64_t size = stride * count;
    if (size == 0 || size > std::numeric_limits<uint32_t>::max()) return;

    DATA_BUFFER_DESC desc;
    desc.Semantic = DATASEMANTICS_POSITION;
    desc.Channel = 0;
    desc.DataOffset = 0;
    desc.CompressionType = COMPRESSIONTYPE_NONE;
    desc.DeclType = DECLTYPE_INTERLEAVED;
    desc.DataBufferSize = static_cast<uint32_t>(size);
    desc.NumEntrys = count;
    desc.DataEntrySize = static_cast<uint32_t>(stride);
    desc.EntryMultiplier = 1;
    desc.MinValue = 0.0;
    desc.MaxValue = 0.0;
    desc.NumVertexElements = static_cast<uint32_t>(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        desc.VertexElements[i].Type = parts[i]->DeclType;
        desc.VertexElements[i].Usage = ConvertToD3DType(static_cast<DataSemantics>(parts[i]->Semantic));
        // UsageIndex keeps only the low byte of the channel, so color channel 100 gives usage
        // index 100 and a channel of 300 would give 44.
        desc.VertexElements[i].UsageIndex = static_cast<uint8_t>(parts[i]->Channel & 0xFF);
    }

    auto* scratch = static_cast<uint8_t*>(AllocateBlock(size, MEMCATEGORY_DEFAULT, "InterleaveScratch"));
    if (scratch == nullptr) return;
    // Vertex k is entry k of each part laid end to end. In the example above, bytes 0–11 come from
    // the first part, 12–23 from the second and 24–31 from the third.
    for (uint64_t k = 0; k < count; ++k) {
        uint8_t* vertex = scratch + k * stride;
        for (DataBuffer* part : parts) {
            std::memcpy(vertex, static_cast<const uint8_t*>(part->DataPtr) + k * part->DataEntrySize,
                        part->DataEntrySize);
            vertex += part->DataEntrySize;
        }
    }
    // The scratch block is freed right after the buffer is built from it. If the built buffer is
    // not valid, the old buffers stay in place.
    DataBuffer interleaved(scratch, desc, MEMCATEGORY_DEFAULT);
    FreeBlock(scratch);
    if (!interleaved.IsValid()) return;

    // Every old buffer except the index buffer is deleted before the map is cleared. The
    // interleaved data is then moved into a new heap buffer owned by the map.
    for (auto& entry : DataBuffers) {
        if (entry.second != indexBuffer) delete entry.second;
    }
    DataBuffers.clear();
    auto* owned = new DataBuffer();
    *owned = std::move(interleaved);
    DataBuffers.insert({DataBufferKey{DATASEMANTICS_POSITION, 0}, owned});
    DataBuffers.insert({indexKey, indexBuffer});
}

}  // namespace VGfx
