// Meanings of mesh data buffers, their declaration types and the Direct3D 9 usages the
// engine's vertex declarations give them.
#pragma once

#include <cstdint>

namespace VGfx {

/// What a data buffer holds; the file stores the number.
enum DataSemantics : int32_t {
    DATASEMANTICS_NONE = -1,
    DATASEMANTICS_POSITION = 0,
    DATASEMANTICS_ALTPOSITION = 1,
    DATASEMANTICS_NORMAL = 2,
    DATASEMANTICS_NORMAL_SIGN = 3,
    DATASEMANTICS_TANGENT = 4,
    DATASEMANTICS_BINORMAL = 5,
    DATASEMANTICS_TEXCOORD = 6,
    DATASEMANTICS_COLOR = 8,
    DATASEMANTICS_UV = 9,
    DATASEMANTICS_EXTRA = 10,
    DATASEMANTICS_BLENDWEIGHTS = 11,
    DATASEMANTICS_BLENDINDICES = 12,
    DATASEMANTICS_POINTSIZE = 20,
    DATASEMANTICS_POINTROTATION = 21,
    DATASEMANTICS_VERTEX = 22,
    DATASEMANTICS_GEOTANGENT = 23,
    DATASEMANTICS_GEOBINORMAL = 24,
    DATASEMANTICS_INDEX = 30,
};

/// Declaration types: 0 to 16 are the Direct3D 9 vertex declaration types, 30 to 32 our own.
enum DeclTypes : int32_t {
    DECLTYPE_NONE = -1,
    DECLTYPE_FLOAT1 = 0,
    DECLTYPE_FLOAT2 = 1,
    DECLTYPE_FLOAT3 = 2,
    DECLTYPE_FLOAT4 = 3,
    DECLTYPE_D3DCOLOR = 4,
    DECLTYPE_UBYTE4 = 5,
    DECLTYPE_SHORT2 = 6,
    DECLTYPE_SHORT4 = 7,
    DECLTYPE_UBYTE4N = 8,
    DECLTYPE_SHORT2N = 9,
    DECLTYPE_SHORT4N = 10,
    DECLTYPE_USHORT2N = 11,
    DECLTYPE_USHORT4N = 12,
    DECLTYPE_UDEC3 = 13,
    DECLTYPE_DEC3N = 14,
    DECLTYPE_FLOAT16_2 = 15,
    DECLTYPE_FLOAT16_4 = 16,
    DECLTYPE_INDEX16 = 30,
    DECLTYPE_INDEX32 = 31,
    DECLTYPE_INTERLEAVED = 32,
};

/// Direct3D 9 declaration usages.
enum D3DDeclUsage : uint8_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_COLOR = 10,
};

/// Bytes per entry of a declaration type; the interleaved type answers `stride`. Unsupported types are reported and give 0.
uint32_t GetDeclTypeSize(int32_t type, uint32_t stride = 0);
/// Bytes per component (the byte-swap unit); unsupported types and the interleaved type give 0 (only the former reported).
uint32_t GetDeclTypeElementSize(int32_t type);
/// The Direct3D 9 usage of a semantic; one without a usage is reported and answers TEXCOORD.
D3DDeclUsage ConvertToD3DType(DataSemantics semantic);

}  // namespace VGfx
