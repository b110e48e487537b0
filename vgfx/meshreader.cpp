// Reading side of the mesh file. The image comes from outside: every count, size and offset is
// checked in 64-bit arithmetic against the image before a byte of it is used, and a file that
// does not hold together is refused as a whole before the object changes.

#include <cstring>
#include <limits>
#include <memory>

#include "platform/File.h"
#include "platform/ShownPath.h"
#include "vgfx/diagnostics.h"
#include "vgfx/vomeshfile.h"

namespace VGfx {

namespace {

// zlib cannot expand a stream by more than about 1032 to 1; a description promising more is not a zlib buffer.
constexpr uint64_t kMaxZlibRatio = 1032;

// Accepts the declaration types from FLOAT1 through FLOAT16_4 as vertex element types.
bool IsVertexDeclType(int32_t type) { return type >= DECLTYPE_FLOAT1 && type <= DECLTYPE_FLOAT16_4; }

// Whether a description read from a file can be used without reading past its data: the entry
// size fits its type and the stored size fits the uncompressed size.
bool DescriptionHoldsTogether(const DATA_BUFFER_DESC& desc) {
    // The factors are multiplied in 128 bits so the product cannot wrap. A total above 32 bits
    // cannot describe a stored buffer and is refused.
    const unsigned __int128 expected128 = static_cast<unsigned __int128>(desc.EntryMultiplier) * desc.DataEntrySize *
        static_cast<unsigned __int128>(desc.NumEntrys);
    if (expected128 > std::numeric_limits<uint32_t>::max()) return false;
    const uint64_t expected = static_cast<uint64_t>(expected128);

    // An interleaved buffer needs 1 to MAX_VERTEX_ELEMENTS elements, each of a vertex type, and
    // their sizes must add up exactly to the entry size.
    if (desc.DeclType == DECLTYPE_INTERLEAVED) {
        if (desc.NumVertexElements == 0 || desc.NumVertexElements > MAX_VERTEX_ELEMENTS) return false;
        uint64_t stride = 0;
        for (uint32_t i = 0; i < desc.NumVertexElements; ++i) {
            if (!IsVertexDeclType(desc.VertexElements[i].Type)) return false;
            stride += GetDeclTypeSize(desc.VertexElements[i].Type);
        }
        if (stride != desc.DataEntrySize) return false;
    } else if (IsVertexDeclType(desc.DeclType) || desc.DeclType == DECLTYPE_INDEX16 ||
               desc.DeclType == DECLTYPE_INDEX32) {
        // Plain vertex and index buffers need an entry size equal to their type's size, and the
        // element count must still fit the element array.
        if (GetDeclTypeSize(desc.DeclType) != desc.DataEntrySize) return false;
        if (desc.NumVertexElements > MAX_VERTEX_ELEMENTS) return false;
    } else {
        return false;
    }

    // Example: 100 entries of 12 bytes with multiplier 1 expect 1200 bytes. Uncompressed, the
    // stored size must be exactly 1200. As zlib it only has to satisfy 1200 ≤ 1032 × stored + 64,
    // which any stored size of 2 or more does. Other compression kinds are refused.
    if (desc.CompressionType == COMPRESSIONTYPE_NONE) return desc.DataBufferSize == expected;
    if (desc.CompressionType == COMPRESSIONTYPE_ZLIB) return expected <= kMaxZlibRatio * desc.DataBufferSize + 64;
    return false;
}

// A description with any zero size or count, or with no type or semantic, is invalid. The caller
// skips such a buffer instead of refusing the file.
bool DescriptionIsValid(const DATA_BUFFER_DESC& desc) {
    return desc.DataBufferSize != 0 && desc.DataEntrySize != 0 && desc.NumEntrys != 0 && desc.EntryMultiplier != 0 &&
        desc.DeclType != DECLTYPE_NONE && desc.Semantic != DATASEMANTICS_NONE;
}

// Every fixed-size record of the file is taken the same way: a short source fills what it has,
// a longer one is cut to the record. `record` names the record type in the report.
void ImportRecord(void* dest, const void* src, size_t size, size_t recordSize, const char* record) {
    // A null source is reported; a null destination or a zero size does nothing and reports
    // nothing.
    if (src == nullptr) {
        VGFX_ERROR("[%s::Import] error null pointer input!", record);
        return;
    }
    if (dest == nullptr || size == 0) return;
    // Copies the smaller of size and recordSize: a 40-byte table entry copied into a 64-byte
    // record fills its first 40 bytes and leaves the rest as they were.
    std::memcpy(dest, src, size < recordSize ? size : recordSize);
}

}  // namespace

// Refuses any size other than the exact header size. Only the flag, parameter and vector fields
// are copied; the other fields of dest, such as the counts and table sizes, stay as they were.
bool VO_MESH_FILE_HEADER::Import(VO_MESH_FILE_HEADER* dest, const void* src, size_t size) {
    if (dest == nullptr || src == nullptr || size != VO_MESH_FILE_HEADER_SIZE) {
        VGFX_ERROR(
            "[VoMeshFile::VO_MESH_FILE_HEADER::Import] can't import fileheader size don't match or NULL pointer!");
        VGFX_ASSERT(false, "unreachable section", "VGfx::VO_MESH_FILE_HEADER::Import", "%s", "");
        return false;
    }
    VO_MESH_FILE_HEADER source;
    std::memcpy(&source, src, sizeof source);
    dest->SwapEndian = source.SwapEndian;
    dest->ParamByte = source.ParamByte;
    dest->RightHanded = source.RightHanded;
    dest->ParamValue = source.ParamValue;
    dest->Reserved26 = source.Reserved26;
    std::memcpy(dest->VectorA, source.VectorA, sizeof dest->VectorA);
    std::memcpy(dest->VectorB, source.VectorB, sizeof dest->VectorB);
    return true;
}

void VO_MESH_FILE_HEADER::SwapEndianInPlace(VO_MESH_FILE_HEADER* header) {
    auto* bytes = reinterpret_cast<uint8_t*>(header);
    // 32-bit fields at 14, 18, 22, 26, then the six floats at 30 to 53.
    for (size_t offset = 14; offset < 54; offset += 4) {
        std::swap(bytes[offset], bytes[offset + 3]);
        std::swap(bytes[offset + 1], bytes[offset + 2]);
    }
}

void DATA_BUFFER_DESC::Import(void* dest, const void* src, size_t size) {
    ImportRecord(dest, src, size, DATA_BUFFER_DESC_SIZE, "DATA_BUFFER_DESC");
}

void ATTRIBUTE_TABLE_DESC::Import(void* dest, const void* src, size_t size) {
    ImportRecord(dest, src, size, ATTRIBUTE_TABLE_DESC_SIZE, "ATTRIBUTE_TABLE_DESC");
}

void BONENAME_TABLE_DESC::Import(void* dest, const void* src, size_t size) {
    ImportRecord(dest, src, size, BONENAME_TABLE_DESC_SIZE, "BONENAME_TABLE_DESC");
}

void MORPHTARGET_TABLE_DESC::Import(void* dest, const void* src, size_t size) {
    ImportRecord(dest, src, size, MORPHTARGET_TABLE_DESC_SIZE, "MORPHTARGET_TABLE_DESC");
}

// Reads the whole file into one block and passes it to LoadFromMemory. The block is freed on every
// path after it is allocated.
bool VoMeshFile::Load() {
    if (FilePath.empty()) {
        VGFX_ERROR("[VoMeshFile::Load] empty filepath, skipping!\n");
        return false;
    }
    plat::File file;
    if (!file.OpenRead(FilePath)) {
        VGFX_ERROR("[VoMeshFile::Load] could not create/open file: (%s) !\n", plat::ShownPath(FilePath).c_str());
        return false;
    }
    const int64_t fileSize = file.Size();
    if (fileSize < 0) {
        VGFX_ERROR("[VoMeshFile::Load] could not get filesize for file %s, skipping!\n",
                   plat::ShownPath(FilePath).c_str());
        return false;
    }
    if (static_cast<uint64_t>(fileSize) > MAX_MESH_FILE_SIZE) {
        VGFX_ASSERT(false, "0", "VGfx::VoMeshFile::Load",
                    "[VoMeshFile::Load] filesize > maximum allowed meshfilesize!\n");
        return false;
    }
    const size_t size = static_cast<size_t>(fileSize);
    void* block = AllocateBlock(size, MEMCATEGORY_MESHES, "MeshFileLoad");
    VGFX_ASSERT(block != nullptr, "buffer_ptr != NULL", "VGfx::VoMeshFile::Load", "%s", "");
    if (block == nullptr) {
        VGFX_ERROR("[VoMeshFile::Load] could not alloc memory for file %s, with filesize %d, skipping!\n",
                   plat::ShownPath(FilePath).c_str(), static_cast<int>(size));
        return false;
    }
    size_t total = 0;
    // Read may return fewer bytes than asked, so this loops. Zero bytes means end of file and
    // stops early, leaving total below the reported size.
    while (total < size) {
        size_t got = 0;
        if (!file.Read(static_cast<uint8_t*>(block) + total, size - total, &got)) {
            VGFX_ERROR("[VoMeshFile::Load] could not read data from file %s, skipping!\n",
                       plat::ShownPath(FilePath).c_str());
            FreeBlock(block);
            return false;
        }
        if (got == 0) break;
        total += got;
    }
    VGFX_ASSERT(total == size, "bytes_read == filesize.LowPart", "VGfx::VoMeshFile::Load", "%s", "");
    file.Close();
    // Only the bytes actually read are passed on.
    const bool result = LoadFromMemory(block, total);
    FreeBlock(block);
    return result;
}

bool VoMeshFile::LoadFromMemory(const void* data, size_t size) {
    VGFX_ASSERT(data != nullptr, "in_file_ptr != NULL", "VGfx::VoMeshFile::LoadFromMemory", "%s", "");
    if (data == nullptr) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < MIN_MESH_FILE_SIZE) {
        VGFX_ERROR(
            "VoMeshFile::LoadFromMemory() too small input file size, can't be a meshfile or bad data, skipping '%s'!",
            AssetName().c_str());
        return false;
    }
    // The first four bytes must be the tag VOMF.
    if (std::memcmp(bytes, "VOMF", 4) != 0) {
        VGFX_ASSERT(false, "unreachable section", "VGfx::VoMeshFile::LoadFromMemory",
                    "VoMeshFile::LoadFromMemory() header-mismatch");
        return false;
    }

    VO_MESH_FILE_HEADER fileHeader;
    // The header is copied out of the image before use. It is byte-swapped as a whole when its
    // flag is set, and the flag is tested before the swap, so any nonzero value counts.
    std::memcpy(&fileHeader, bytes, sizeof fileHeader);
    const bool swap = fileHeader.SwapEndian != 0;
    if (swap) VO_MESH_FILE_HEADER::SwapEndianInPlace(&fileHeader);

    // The header size is the single byte at offset 6 of the raw image, so it needs no swapping.
    const uint64_t headerSize = bytes[6];
    const uint64_t descSize = fileHeader.DataBufferDescSize;
    const uint64_t numBuffers = fileHeader.NumDataBuffers;
    const uint64_t attrSize = fileHeader.AttributeDescSize;
    const uint64_t numAttributes = fileHeader.NumAttributes;
    // Layout: header, buffer descriptions, attribute records, bone names, morph targets, then
    // data. A 64-byte header, 3 descriptions of 80 bytes and 2 attributes of 40 bytes, with no
    // bones or morphs, put attributes at 304 and data at 384.
    const uint64_t attributesStart = headerSize + numBuffers * descSize;
    const uint64_t dataStart = attributesStart + numAttributes * attrSize +
        static_cast<uint64_t>(fileHeader.NumBoneNames) * fileHeader.BoneNameDescSize +
        static_cast<uint64_t>(fileHeader.NumMorphTargets) * fileHeader.MorphTargetDescSize;
    if (dataStart > size) {
        VGFX_ERROR(
            "VoMeshFile::LoadFromMemory() tables end at byte %llu beyond the %zu bytes of the input, skipping '%s'!",
            static_cast<unsigned long long>(dataStart), size, AssetName().c_str());
        return false;
    }

    // First every description and its data are checked; only a file that holds together changes the object.
    struct PendingBuffer {
        DATA_BUFFER_DESC desc;
        const uint8_t* data;
    };
    std::vector<PendingBuffer> pending;
    for (uint64_t i = 0; i < numBuffers; ++i) {
        DATA_BUFFER_DESC desc;
        // A stored description may be shorter or longer than the record; ImportRecord copies what
        // fits, and then the fields are put into native order.
        DATA_BUFFER_DESC::Import(&desc, bytes + headerSize + i * descSize, static_cast<size_t>(descSize));
        SwapDescriptionEndian(&desc, swap);
        // An unusable description skips only this buffer; the checks below refuse the whole file.
        if (!DescriptionIsValid(desc)) {
            VGFX_ERROR("VoMeshFile::LoadFromMemory() invalid/missing databuffer description for '%s', skipping buffer!",
                       AssetName().c_str());
            continue;
        }
        // DataOffset counts from the start of the data area, not from the start of the image.
        const uint64_t begin = dataStart + desc.DataOffset;
        const uint64_t end = begin + desc.DataBufferSize;
        if (end > size) {
            VGFX_ERROR(
                "VoMeshFile::LoadFromMemory() data of buffer %llu reach byte %llu beyond the %zu bytes of the input, "
                "skipping '%s'!",
                static_cast<unsigned long long>(i), static_cast<unsigned long long>(end), size, AssetName().c_str());
            return false;
        }
        if (!DescriptionHoldsTogether(desc)) {
            VGFX_ERROR(
                "VoMeshFile::LoadFromMemory() description of buffer %llu (semantic %d, type %d) does not match its "
                "data, skipping '%s'!",
                static_cast<unsigned long long>(i), desc.Semantic, desc.DeclType, AssetName().c_str());
            return false;
        }
        // Only the description and a pointer into the image are kept; nothing is built until every
        // buffer has passed.
        pending.push_back({desc, bytes + begin});
    }

    // Built buffers are held by unique_ptr, so returning midway frees them and leaves the buffer
    // map untouched. Ownership passes to the map only after all of them succeed.
    std::vector<std::unique_ptr<DataBuffer>> built;
    for (const PendingBuffer& p : pending) {
        auto buffer = std::make_unique<DataBuffer>(p.data, p.desc, MEMCATEGORY_MESHES);
        if (buffer->IsEmpty()) return false;  // allocation failure, reported by the constructor
        if (swap) {
            // Byte order can only be fixed on raw values, so a swapped file's buffers are
            // decompressed first.
            if (!buffer->Decompress()) {
                VGFX_ERROR(
                    "VoMeshFile::LoadFromMemory() buffer (semantic %d, channel %u) cannot be decompressed, skipping "
                    "'%s'!",
                    buffer->Semantic, buffer->Channel, AssetName().c_str());
                return false;
            }
            buffer->FixEndian(true);
        }
        built.push_back(std::move(buffer));
    }
    for (auto& buffer : built) InsertDataBuffer(buffer.release());

    // Attribute records are read after the buffers are inserted. In a swapped file, First and
    // Count are swapped as 32-bit values.
    for (uint64_t j = 0; j < numAttributes; ++j) {
        ATTRIBUTE_TABLE_DESC record;
        ATTRIBUTE_TABLE_DESC::Import(&record, bytes + attributesStart + j * attrSize, static_cast<size_t>(attrSize));
        if (swap) {
            record.First = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(record.First)));
            record.Count = __builtin_bswap32(record.Count);
        }
        // The name is bounded by strnlen, so a name that fills the whole field needs no
        // terminator.
        AddAttributeRange(record.First, record.Count,
                          VLib::String(record.Name, strnlen(record.Name, sizeof record.Name)));
    }

    VGFX_ASSERT(DataBuffers.size() == numBuffers, "DataBuffers.size() == header.NumDataBuffers",
                "VGfx::VoMeshFile::LoadFromMemory", "%s", "");
    VGFX_ASSERT(Attributes.size() == numAttributes, "Attributes.size() == header.NumAttributes",
                "VGfx::VoMeshFile::LoadFromMemory", "%s", "");

    // Takes the flag, parameter and vector fields from the header that was already swapped.
    // SwapEndian is then cleared because the buffers are now in native order.
    VO_MESH_FILE_HEADER::Import(&header, &fileHeader, headerSize);
    header.SwapEndian = 0;
    UpdateHeader();
    return true;
}

}  // namespace VGfx
