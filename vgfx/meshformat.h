// Records of the ".vmf" mesh file. The structs are the file's bytes: they are written and
// read whole, so their layout is pinned by the static_asserts below.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace VGfx {

static_assert(std::endian::native == std::endian::little,
              "mesh files are written in machine order, which must be little-endian");

constexpr uint32_t VO_MESH_FILE_HEADER_SIZE = 64;
constexpr uint32_t DATA_BUFFER_DESC_SIZE = 188;
constexpr uint32_t ATTRIBUTE_TABLE_DESC_SIZE = 136;
constexpr uint32_t BONENAME_TABLE_DESC_SIZE = 132;
constexpr uint32_t MORPHTARGET_TABLE_DESC_SIZE = 128;

constexpr uint32_t MAX_VERTEX_ELEMENTS = 16;
constexpr uint32_t TABLE_NAME_FIELD_SIZE = 128;

// Names are accepted with 1 to 125 characters; the limits count the terminating zero and one spare.
constexpr size_t MAX_ATTRIBUTE_NAME_SIZE = 126;
constexpr size_t VO_MESH_FILE_MAXBONENAMESIZE = 126;
constexpr size_t VO_MESH_FILE_MAXMORPHTARGETSIZE = 126;

// What the one-byte and two-byte counts of the header can hold.
constexpr size_t MAX_DATA_BUFFERS = 255;
constexpr size_t MAX_ATTRIBUTES = 255;
constexpr size_t MAX_MORPH_TARGETS = 255;
constexpr size_t MAX_BONE_NAMES = 65535;

// Files below this size cannot hold a header and anything useful; larger than the other limit are refused by Load.
constexpr size_t MIN_MESH_FILE_SIZE = 116;
constexpr uint64_t MAX_MESH_FILE_SIZE = 314572800;

constexpr uint32_t COMPRESSIONTYPE_NONE = 0;
constexpr uint32_t COMPRESSIONTYPE_ZLIB = 1;

#pragma pack(push, 1)

/// Header of a mesh file, kept in memory in file form.
struct VO_MESH_FILE_HEADER {
    char Magic[4] = {'V', 'O', 'M', 'F'};
    uint8_t Version = 3;
    uint8_t SwapEndian = 0;
    uint16_t HeaderSize = VO_MESH_FILE_HEADER_SIZE;
    uint8_t NumDataBuffers = 0;
    uint8_t DataBufferDescSize = DATA_BUFFER_DESC_SIZE;
    uint8_t NumAttributes = 0;
    uint8_t AttributeDescSize = ATTRIBUTE_TABLE_DESC_SIZE;
    uint8_t ParamByte = 0;
    uint8_t RightHanded = 1;
    uint32_t NumVertices = 0;
    uint32_t NumIndices = 0;
    int32_t ParamValue = -1;
    uint32_t Reserved26 = 0;
    float VectorA[3] = {0.0f, 0.0f, 0.0f};
    float VectorB[3] = {0.0f, 0.0f, 0.0f};
    uint16_t NumBoneNames = 0;
    uint8_t BoneNameDescSize = BONENAME_TABLE_DESC_SIZE;
    uint8_t MorphTargetDescSize = MORPHTARGET_TABLE_DESC_SIZE;
    uint16_t NumMorphTargets = 0;
    uint32_t Reserved60 = 0;

    /// Copies the kept fields (SwapEndian, ParamByte, RightHanded, ParamValue, Reserved26, the
    /// two vectors) from a 64-byte file header; any other size or a null src is reported and copies nothing.
    static bool Import(VO_MESH_FILE_HEADER* dest, const void* src, size_t size);
    /// Reverses the 32-bit fields at 14, 18, 22, 26 and the six floats; the 16-bit fields stay.
    static void SwapEndianInPlace(VO_MESH_FILE_HEADER* header);
};

/// One part of an interleaved vertex buffer.
struct VertexElement {
    int32_t Type = -1;
    uint8_t Usage = 0;
    uint8_t UsageIndex = 0;
    uint8_t Pad[2] = {0, 0};
};

/// Description of one data buffer, written to the file byte for byte.
struct DATA_BUFFER_DESC {
    int32_t Semantic = -1;
    uint32_t Channel = 0;
    uint32_t DataOffset = 0;
    uint32_t CompressionType = COMPRESSIONTYPE_NONE;
    float ReservedFloat = 0.0f;
    int32_t DeclType = -1;
    uint32_t DataBufferSize = 0;
    uint32_t NumEntrys = 0;
    uint32_t DataEntrySize = 0;
    uint32_t EntryMultiplier = 0;
    double MinValue = 0.0;
    double MaxValue = 0.0;
    uint32_t NumVertexElements = 0;
    VertexElement VertexElements[MAX_VERTEX_ELEMENTS];

    /// Copies min(size, 188) bytes; a null src is reported and copies nothing.
    static void Import(void* dest, const void* src, size_t size);
};

/// One material range of the index list.
struct ATTRIBUTE_TABLE_DESC {
    int32_t First = 0;
    uint32_t Count = 0;
    char Name[TABLE_NAME_FIELD_SIZE] = {};

    /// Copies min(size, 136) bytes; a null src is reported and copies nothing.
    static void Import(void* dest, const void* src, size_t size);
};

/// One bone name and the index the skin weights use for it.
struct BONENAME_TABLE_DESC {
    int32_t BoneIndex = 0;
    char Name[TABLE_NAME_FIELD_SIZE] = {};

    /// Copies min(size, 132) bytes; a null src is reported and copies nothing.
    static void Import(void* dest, const void* src, size_t size);
};

/// One morph target name.
struct MORPHTARGET_TABLE_DESC {
    char Name[TABLE_NAME_FIELD_SIZE] = {};

    /// Copies min(size, 128) bytes; a null src is reported and copies nothing.
    static void Import(void* dest, const void* src, size_t size);
};

#pragma pack(pop)

static_assert(sizeof(VO_MESH_FILE_HEADER) == VO_MESH_FILE_HEADER_SIZE);
static_assert(offsetof(VO_MESH_FILE_HEADER, NumVertices) == 14);
static_assert(offsetof(VO_MESH_FILE_HEADER, ParamValue) == 22);
static_assert(offsetof(VO_MESH_FILE_HEADER, VectorA) == 30);
static_assert(offsetof(VO_MESH_FILE_HEADER, VectorB) == 42);
static_assert(offsetof(VO_MESH_FILE_HEADER, NumBoneNames) == 54);
static_assert(offsetof(VO_MESH_FILE_HEADER, NumMorphTargets) == 58);
static_assert(offsetof(VO_MESH_FILE_HEADER, Reserved60) == 60);

static_assert(sizeof(VertexElement) == 8);
static_assert(sizeof(DATA_BUFFER_DESC) == DATA_BUFFER_DESC_SIZE);
static_assert(offsetof(DATA_BUFFER_DESC, DeclType) == 20);
static_assert(offsetof(DATA_BUFFER_DESC, EntryMultiplier) == 36);
static_assert(offsetof(DATA_BUFFER_DESC, MinValue) == 40);
static_assert(offsetof(DATA_BUFFER_DESC, MaxValue) == 48);
static_assert(offsetof(DATA_BUFFER_DESC, NumVertexElements) == 56);
static_assert(offsetof(DATA_BUFFER_DESC, VertexElements) == 60);

static_assert(sizeof(ATTRIBUTE_TABLE_DESC) == ATTRIBUTE_TABLE_DESC_SIZE);
static_assert(sizeof(BONENAME_TABLE_DESC) == BONENAME_TABLE_DESC_SIZE);
static_assert(sizeof(MORPHTARGET_TABLE_DESC) == MORPHTARGET_TABLE_DESC_SIZE);

}  // namespace VGfx
