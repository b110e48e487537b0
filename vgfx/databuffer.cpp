/*
 * Holds one block of vertex or index data from `AllocateBlock`, together with the
 * `DATA_BUFFER_DESC` fields that describe it: declaration type, entry size, entry count,
 * multiplier, semantic, compression and value range. Constructors fill the block from float or
 * `uint32_t` arrays through `FillFromValues`, or copy raw bytes under a given description. Copy
 * duplicates the block and move hands it over. `Compress` swaps the block for a zlib stream from
 * `ParallelDeflate`, and `Decompress` and `DecompressToBuffer` restore it, checking the result
 * against `EntryMultiplier * DataEntrySize * NumEntrys`. `Quantize` and `ConvertToDefaultFormat`
 * first call `MakeRaw`, then build a new block in another format and install it with `SetData`,
 * which frees the old one. `FixEndian` and `SwapDescriptionEndian` reverse byte order in place.
 */
#include "vgfx/databuffer.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "vgfx/diagnostics.h"
#include "vgfx/half.h"
#include "vlib/paralleldeflate.h"

namespace VGfx {

namespace {

// Shared condition text for assertions on paths the code does not expect to reach.
constexpr const char* kUnreachable = "unreachable section";

// Entries sit at arbitrary byte offsets given by the entry size, so values are loaded and stored
// through `memcpy` rather than typed pointers.
float LoadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Truncation toward zero kept in 64 bits, as the packing defines it; a value that has no
// 64-bit integer (NaN, huge) gives the integer-indefinite pattern, whose low byte is 0.
uint8_t LowByteOfTruncation(float value) {
    // The limit is 2^63. At or beyond it, and for NaN, where the comparison is false, the
    // `int64_t` cast would be undefined, so 0 is returned directly.
    if (!(std::fabs(value) < 9.2233720368547758e18f)) return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(value) & 0xFF);
}

// Nothing is clamped. 1.0 gives 255, 2.0 gives 510, whose low byte is 254, and -0.5 gives -127.5,
// which truncates to -127 and keeps the low byte 129.
uint8_t PackColorComponent(float c) { return LowByteOfTruncation(c * 255.0f); }

// Maps -1..1 onto 0..255. -1 gives 0, 0 gives 127.5, which truncates to 127, and 1 gives 255.
uint8_t PackDirectionComponent(float c) {
    const float biased = c * 0.5f + 0.5f;
    return LowByteOfTruncation(biased * 255.0f);
}

// Reverses `n` bytes in place. For an odd `n` the middle byte stays where it is.
void SwapBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

}  // namespace

// Returns the byte size of one whole entry. `stride` is used only for `DECLTYPE_INTERLEAVED`,
// where the caller supplies the entry size.
uint32_t GetDeclTypeSize(int32_t type, uint32_t stride) {
    switch (type) {
        case DECLTYPE_FLOAT1:
            return 4;
        case DECLTYPE_FLOAT2:
            return 8;
        case DECLTYPE_FLOAT3:
            return 12;
        case DECLTYPE_FLOAT4:
            return 16;
        case DECLTYPE_D3DCOLOR:
        case DECLTYPE_UBYTE4:
        case DECLTYPE_SHORT2:
        case DECLTYPE_UBYTE4N:
        case DECLTYPE_SHORT2N:
        case DECLTYPE_USHORT2N:
        case DECLTYPE_UDEC3:
        case DECLTYPE_DEC3N:
        case DECLTYPE_FLOAT16_2:
            return 4;
        case DECLTYPE_SHORT4:
        case DECLTYPE_SHORT4N:
        case DECLTYPE_USHORT4N:
        case DECLTYPE_FLOAT16_4:
            return 8;
        case DECLTYPE_INDEX16:
            return 2;
        case DECLTYPE_INDEX32:
            return 4;
        case DECLTYPE_INTERLEAVED:
            return stride;
        default:
            VGFX_ASSERT(false, kUnreachable, "VGfx::GetDeclTypeSize", "[GetDeclTypeSize] unsupported input type!");
            return 0;
    }
}

// Returns the size of one component, which `FixEndian` uses as its swap unit. Interleaved data
// mixes component sizes, so it gives 0.
uint32_t GetDeclTypeElementSize(int32_t type) {
    switch (type) {
        case DECLTYPE_FLOAT1:
        case DECLTYPE_FLOAT2:
        case DECLTYPE_FLOAT3:
        case DECLTYPE_FLOAT4:
        case DECLTYPE_D3DCOLOR:
        case DECLTYPE_UBYTE4:
        case DECLTYPE_UBYTE4N:
        case DECLTYPE_UDEC3:
        case DECLTYPE_DEC3N:
        case DECLTYPE_INDEX32:
            return 4;
        case DECLTYPE_SHORT2:
        case DECLTYPE_SHORT4:
        case DECLTYPE_SHORT2N:
        case DECLTYPE_SHORT4N:
        case DECLTYPE_USHORT2N:
        case DECLTYPE_USHORT4N:
        case DECLTYPE_FLOAT16_2:
        case DECLTYPE_FLOAT16_4:
        case DECLTYPE_INDEX16:
            return 2;
        case DECLTYPE_INTERLEAVED:
            return 0;
        default:
            VGFX_ASSERT(false, kUnreachable, "VGfx::GetDeclTypeElementSize",
                        "[GetDeclTypeElementSize] unsupported input type!");
            return 0;
    }
}

// Swaps the description in place by fixed byte offsets. Ten 4-byte fields are at 0..39, two 8-byte
// fields at 40 and 48, and a 4-byte field at 56. Then the first 4 bytes of each `VertexElement`
// from offset 60 are swapped. These offsets must match the layout of `DATA_BUFFER_DESC`.
void SwapDescriptionEndian(DATA_BUFFER_DESC* desc, bool swap) {
    if (!swap || desc == nullptr) return;
    auto* bytes = reinterpret_cast<uint8_t*>(desc);
    for (size_t offset = 0; offset < 40; offset += 4) SwapBytes(bytes + offset, 4);
    SwapBytes(bytes + 40, 8);
    SwapBytes(bytes + 48, 8);
    SwapBytes(bytes + 56, 4);
    for (size_t i = 0; i < MAX_VERTEX_ELEMENTS; ++i) SwapBytes(bytes + 60 + i * sizeof(VertexElement), 4);
}

// ---- construction -------------------------------------------------------------------------

namespace {

// Fills `buffer` from `count` values of T, `stride` per entry. `declType` is the entry type the
// stride gives, or DECLTYPE_NONE when the stride is not one this kind of value supports; the
// assertion then names it with `strideMessage`. A template so each value kind keeps its own
// assertion sites, which report once each.
template <typename T>
void FillFromValues(DataBuffer& buffer, const T* data, uint32_t count, uint32_t stride, DataSemantics semantic,
                    uint32_t channel, int32_t category, int32_t declType, const char* strideMessage) {
    // After the assertion, a null pointer still returns and leaves the buffer empty.
    VGFX_ASSERT(data != nullptr, "data_ptr != NULL", "VGfx::DataBuffer::DataBuffer",
                "[DataBuffer::DataBuffer] NULL pointer handed to constructor!");
    // Null data, a zero count or stride, or no semantic leaves the buffer empty with no block.
    if (data == nullptr || count == 0 || stride == 0 || semantic == DATASEMANTICS_NONE) return;
    // `count * sizeof(T)` must fit 32 bits. For 4-byte values, any count above 1073741823 is
    // rejected.
    if (count > std::numeric_limits<uint32_t>::max() / sizeof(T)) {
        VGFX_ERROR("[DataBuffer::DataBuffer] %u values do not fit a data buffer!", count);
        return;
    }
    const uint32_t size = count * static_cast<uint32_t>(sizeof(T));
    buffer.DataPtr = AllocateBlock(size, category, "DataBuffer");
    VGFX_ASSERT(buffer.DataPtr != nullptr, "DataPtr != NULL", "VGfx::DataBuffer::DataBuffer", "%s", "");
    if (buffer.DataPtr == nullptr) return;
    std::memcpy(buffer.DataPtr, data, size);
    buffer.DataBufferSize = size;
    // This is integer division. A count of 10 at stride 3 gives 3 entries, and the size check
    // below then fails, because 12 * 3 does not equal 40.
    buffer.NumEntrys = count / stride;
    buffer.Semantic = semantic;
    buffer.Channel = channel;

    // Pooled over all components in array order. Written as negated comparisons so that for floats
    // a NaN on either side takes the new value; for integers it is the plain minimum and maximum.
    T minValue = data[0];
    T maxValue = data[0];
    for (uint32_t i = 1; i < count; ++i) {
        const T v = data[i];
        if (!(v >= minValue)) minValue = v;
        if (!(v <= maxValue)) maxValue = v;
    }
    buffer.MinValue = minValue;
    buffer.MaxValue = maxValue;

    // Each entry is exactly one value of its declaration type.
    buffer.EntryMultiplier = 1;
    if (declType != DECLTYPE_NONE) {
        buffer.DeclType = declType;
        buffer.DataEntrySize = GetDeclTypeSize(declType);
    } else {
        VGFX_ASSERT(false, kUnreachable, "VGfx::DataBuffer::DataBuffer", "%s", strideMessage);
        // With an unsupported stride, the entry size falls back to whatever declaration type the
        // buffer already holds.
        buffer.DataEntrySize = GetDeclTypeSize(buffer.DeclType);
    }
    VGFX_ASSERT(static_cast<uint64_t>(buffer.DataEntrySize) * buffer.NumEntrys == buffer.DataBufferSize,
                "DataEntrySize * NumEntrys == size", "VGfx::DataBuffer::DataBuffer", "%s", "");
}

}  // namespace

DataBuffer::DataBuffer(const float* data, uint32_t count, uint32_t stride, DataSemantics semantic, uint32_t channel,
                       int32_t category)
    : MemoryCategory(category) {
    // Maps strides 1 to 4 onto `DECLTYPE_FLOAT1` to `DECLTYPE_FLOAT4` by offset, so stride 3
    // becomes `DECLTYPE_FLOAT1 + 2`. This relies on those four values being consecutive.
    const int32_t declType =
        stride >= 1 && stride <= 4 ? DECLTYPE_FLOAT1 + static_cast<int32_t>(stride) - 1 : DECLTYPE_NONE;
    FillFromValues(*this, data, count, stride, semantic, channel, category, declType,
                   "[DataBuffer::DataBuffer] Float Input Stride invalid for DataBuffer");
}

DataBuffer::DataBuffer(const uint32_t* data, uint32_t count, uint32_t stride, DataSemantics semantic, uint32_t channel,
                       int32_t category)
    : MemoryCategory(category) {
    // Integer data is accepted only at stride 1, with one `DECLTYPE_INDEX32` per value.
    FillFromValues(*this, data, count, stride, semantic, channel, category,
                   stride == 1 ? DECLTYPE_INDEX32 : DECLTYPE_NONE,
                   "[DataBuffer::DataBuffer] Input Stride invalid for Integer DataBuffer");
}

DataBuffer::DataBuffer(const void* bytes, const DATA_BUFFER_DESC& desc, int32_t category) : MemoryCategory(category) {
    // Null bytes or a zero size leave the buffer empty, and the description is not copied.
    if (bytes == nullptr || desc.DataBufferSize == 0) return;
    void* block = AllocateBlock(desc.DataBufferSize, category, "DataBuffer");
    VGFX_ASSERT(block != nullptr, "DataPtr != NULL", "VGfx::DataBuffer::DataBuffer", "%s", "");
    if (block == nullptr) return;
    std::memcpy(block, bytes, desc.DataBufferSize);
    // `DataPtr` is set after the description copy, so it ends up pointing at the new block.
    static_cast<DATA_BUFFER_DESC&>(*this) = desc;
    DataPtr = block;
}

DataBuffer::DataBuffer(const DataBuffer& other) : DATA_BUFFER_DESC(), MemoryCategory(other.MemoryCategory) {
    // An empty source gives an empty copy in `MEMCATEGORY_MESHES`, not in the source's category.
    if (other.IsEmpty()) {
        MemoryCategory = MEMCATEGORY_MESHES;
        return;
    }
    void* block = AllocateBlock(other.DataBufferSize, other.MemoryCategory, "DataBuffer");
    VGFX_ASSERT(block != nullptr, "DataPtr != NULL", "VGfx::DataBuffer::DataBuffer", "%s", "");
    // If the allocation fails, the copy stays empty but keeps the source's category.
    if (block == nullptr) return;
    std::memcpy(block, other.DataPtr, other.DataBufferSize);
    static_cast<DATA_BUFFER_DESC&>(*this) = other.Desc();
    DataPtr = block;
    ShiftFlag = other.ShiftFlag;
    ShiftAttributeIndex = other.ShiftAttributeIndex;
}

// The members start empty, so `TakeFrom` has nothing of its own to free.
DataBuffer::DataBuffer(DataBuffer&& other) noexcept : DATA_BUFFER_DESC() { TakeFrom(other); }

DataBuffer& DataBuffer::operator=(DataBuffer&& other) noexcept {
    if (this != &other) {
        // The self-check prevents freeing the very block that `TakeFrom` is about to take over.
        FreeBlock(DataPtr);
        DataPtr = nullptr;
        TakeFrom(other);
    }
    return *this;
}

void DataBuffer::TakeFrom(DataBuffer& other) {
    static_cast<DATA_BUFFER_DESC&>(*this) = other.Desc();
    DataPtr = other.DataPtr;
    MemoryCategory = other.MemoryCategory;
    ShiftFlag = other.ShiftFlag;
    ShiftAttributeIndex = other.ShiftAttributeIndex;
    // `other.DataPtr` is cleared before `Reset`, so `Reset` does not free the block this buffer
    // now owns.
    other.DataPtr = nullptr;
    other.Reset();
}

DataBuffer::~DataBuffer() { FreeBlock(DataPtr); }

// Clears only the description fields. `DataPtr`, `MemoryCategory` and the shift fields are left as
// they are.
void DataBuffer::ResetDescription() {
    Semantic = DATASEMANTICS_NONE;
    DeclType = DECLTYPE_NONE;
    Channel = 0;
    DataOffset = 0;
    CompressionType = COMPRESSIONTYPE_NONE;
    ReservedFloat = 0.0f;
    DataBufferSize = 0;
    NumEntrys = 0;
    DataEntrySize = 0;
    EntryMultiplier = 0;
    MinValue = 0.0;
    MaxValue = 0.0;
}

void DataBuffer::Reset() {
    FreeBlock(DataPtr);
    DataPtr = nullptr;
    ResetDescription();
}

// Takes ownership of `block` and frees the old block unless it is the same pointer. Null or zero
// size returns false, keeps the current data and leaves `block` with the caller. `NumEntrys`,
// `EntryMultiplier` and `Semantic` are not changed.
bool DataBuffer::SetData(void* block, uint32_t size, int32_t declType, int32_t category, uint32_t stride) {
    if (block == nullptr || size == 0) return false;
    if (block != DataPtr) FreeBlock(DataPtr);
    DataPtr = block;
    DataBufferSize = size;
    DataEntrySize = GetDeclTypeSize(declType, stride);
    MemoryCategory = category;
    DeclType = declType;
    return true;
}

// Valid only when every size, count and multiplier is nonzero and both a declaration type and a
// semantic are set.
bool DataBuffer::IsValid() const {
    return DataBufferSize != 0 && DataEntrySize != 0 && NumEntrys != 0 && EntryMultiplier != 0 &&
        DeclType != DECLTYPE_NONE && Semantic != DATASEMANTICS_NONE;
}

// This 32-bit product can wrap, so the size checks use the 64-bit form instead.
uint32_t DataBuffer::GetUncompressedSize() const { return EntryMultiplier * DataEntrySize * NumEntrys; }

uint64_t DataBuffer::GetUncompressedSize64() const {
    // Each factor is below 2^32; the product of three can exceed 64 bits, so saturate.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(EntryMultiplier) * DataEntrySize * static_cast<unsigned __int128>(NumEntrys);
    return product > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                          : static_cast<uint64_t>(product);
}

// ---- compression ---------------------------------------------------------------------------

bool DataBuffer::Compress(uint32_t type) {
    VGFX_ASSERT(type == COMPRESSIONTYPE_ZLIB, "type == VLib::COMPRESSIONTYPE_ZLIB", "VGfx::DataBuffer::Compress",
                "[DataBuffer::Compress] only zlib compression implemented yet!");
    // An empty or already compressed buffer counts as success.
    if (IsEmpty() || CompressionType == COMPRESSIONTYPE_ZLIB) return true;

    // One zlib stream at level 9; a large block is deflated in pieces on several threads, each
    // piece primed with the 32 KiB before it, which any zlib reader inflates as one stream. A
    // block of one piece gives exactly compress2's bytes.
    std::vector<uint8_t> scratch;
    // If the deflate fails, the buffer is left unchanged.
    if (!VLib::ParallelDeflate(DataPtr, DataBufferSize, 9, VLib::DeflateFormat::kZlib, scratch)) {
        VGFX_ERROR("[DataBuffer::Compress] error while compressing databuffer!");
        return false;
    }
    const size_t outSize = scratch.size();
    VGFX_ASSERT(outSize != 0, "out_buffersize != 0", "VGfx::DataBuffer::Compress", "%s", "");
    if (outSize == 0) return false;
    // Copies into an exact-size block so the buffer keeps no spare capacity from `scratch`.
    void* exact = AllocateBlock(outSize, MemoryCategory, "DataBuffer");
    VGFX_ASSERT(exact != nullptr, "final_databuffer_ptr != NULL", "VGfx::DataBuffer::Compress", "%s", "");
    if (exact == nullptr) return false;
    std::memcpy(exact, scratch.data(), outSize);
    FreeBlock(DataPtr);
    DataPtr = exact;
    DataBufferSize = static_cast<uint32_t>(outSize);
    // Recomputes the entry size from `DeclType`. For interleaved data the current entry size is
    // passed as the stride, so it is kept.
    DataEntrySize = GetDeclTypeSize(DeclType, DataEntrySize);
    CompressionType = COMPRESSIONTYPE_ZLIB;
    return true;
}

bool DataBuffer::Decompress() {
    // An uncompressed or empty buffer counts as success.
    if (CompressionType == COMPRESSIONTYPE_NONE || IsEmpty()) return true;

    const uint64_t expected = GetUncompressedSize64();
    void* dest = nullptr;
    uint32_t produced = 0;
    // An expected size of 0 or above 32 bits allocates nothing. `produced` stays 0 and the error
    // path below runs.
    if (expected != 0 && expected <= std::numeric_limits<uint32_t>::max()) {
        dest = AllocateBlock(expected, MemoryCategory, "DataBufferDecompress");
        VGFX_ASSERT(dest != nullptr, "dest_buffer != NULL", "VGfx::DataBuffer::Decompress", "%s", "");
        if (dest != nullptr) produced = DecompressToBuffer(dest, static_cast<uint32_t>(expected));
    }
    // A stream that does not give exactly the promised size cannot be taken as the raw data.
    if (produced == 0 || produced != expected) {
        VGFX_ERROR(
            "[DataBuffer::Decompress] databuffer size mismatch after decompression (compressed=%d "
            "expected-uncompressed=%d "
            "actual-uncompressed=%d)!",
            static_cast<int>(DataBufferSize), static_cast<int>(expected), static_cast<int>(produced));
        VGFX_ASSERT(false, kUnreachable, "VGfx::DataBuffer::Decompress",
                    "[DataBuffer::Decompress] databuffer size mismatch after decompression, something is wrong...!");
        // On failure the compressed block stays in place. `dest` may be null here, which
        // `FreeBlock` accepts.
        FreeBlock(dest);
        return false;
    }
    FreeBlock(DataPtr);
    DataPtr = dest;
    DataBufferSize = produced;
    DataEntrySize = GetDeclTypeSize(DeclType, DataEntrySize);
    CompressionType = COMPRESSIONTYPE_NONE;
    return true;
}

uint32_t DataBuffer::DecompressToBuffer(void* dest, uint32_t destSize) const {
    // `dest` must hold the full uncompressed size, computed in 64 bits so a wrapped product cannot
    // pass the check.
    if (dest == nullptr || IsEmpty() || static_cast<uint64_t>(destSize) < GetUncompressedSize64()) {
        VGFX_ASSERT(false, kUnreachable, "VGfx::DataBuffer::DecompressToBuffer",
                    "[DataBuffer::DecompressToBuffer] error decompressing to buffer, invalid size or null pointer!");
        return 0;
    }
    VGFX_ASSERT(dest != DataPtr, "dest_buffer != DataPtr", "VGfx::DataBuffer::DecompressToBuffer", "%s", "");

    // Uncompressed data is copied as it is, and the byte count is returned.
    if (CompressionType == COMPRESSIONTYPE_NONE) {
        VGFX_ASSERT(destSize == DataBufferSize, "dest_size == DataBufferSize", "VGfx::DataBuffer::DecompressToBuffer",
                    "%s", "");
        // A raw block larger than the room would overrun the destination.
        if (DataBufferSize > destSize) {
            VGFX_ASSERT(
                false, kUnreachable, "VGfx::DataBuffer::DecompressToBuffer",
                "[DataBuffer::DecompressToBuffer] error decompressing to buffer, invalid size or null pointer!");
            return 0;
        }
        std::memmove(dest, DataPtr, DataBufferSize);
        return DataBufferSize;
    }
    if (CompressionType == COMPRESSIONTYPE_ZLIB) {
        // On input this holds the room available and on output the bytes written. A stream longer
        // than `destSize` makes `uncompress` fail.
        uLongf produced = destSize;
        const int rc =
            uncompress(static_cast<Bytef*>(dest), &produced, static_cast<const Bytef*>(DataPtr), DataBufferSize);
        if (rc != Z_OK) {
            VGFX_ASSERT(
                false, kUnreachable, "VGfx::DataBuffer::DecompressToBuffer",
                "[DataBuffer::DecompressToBuffer] error decompressing to buffer, zlib::uncompress() returns %d! [Yorv]",
                rc);
            return 0;
        }
        // This may be less than `destSize`. `Decompress` rejects any count other than the expected
        // one.
        return static_cast<uint32_t>(produced);
    }
    VGFX_ASSERT(false, kUnreachable, "VGfx::DataBuffer::DecompressToBuffer",
                "[DataBuffer::DecompressToBuffer] unsupported compression type!");
    return 0;
}

// True only when the data is uncompressed and the block holds every entry. Callers can then read
// `EntryMultiplier * NumEntrys` entries at `DataEntrySize` steps.
bool DataBuffer::MakeRaw() {
    if (!Decompress()) return false;
    return GetUncompressedSize64() <= DataBufferSize;
}

// Only an assertion: the buffer is left as it is when the sizes differ.
void DataBuffer::CheckSizeInvariant() {
    VGFX_ASSERT(GetUncompressedSize() == DataBufferSize, "GetUncompressedSize() == DataBufferSize",
                "VGfx::DataBuffer::Quantize", "[DataBuffer::Quantize] size need to match!");
}

// ---- format changes ------------------------------------------------------------------------

void DataBuffer::Quantize() {
    if (IsEmpty()) return;

    // 32-bit indices shrink to 16 bits only when every index is at most 65535. A single 70000
    // keeps the whole buffer at 32 bits.
    if (DeclType == DECLTYPE_INDEX32 && Semantic == DATASEMANTICS_INDEX) {
        if (!MakeRaw() || DataEntrySize < 4) return;
        const uint64_t count = static_cast<uint64_t>(EntryMultiplier) * NumEntrys;
        const auto* src = static_cast<const uint8_t*>(DataPtr);
        bool fits = true;
        // The scan stops at the first index that is too large.
        for (uint64_t k = 0; k < count && fits; ++k) fits = LoadU32(src + k * DataEntrySize) <= 0xFFFFu;
        if (fits) {
            const uint64_t newSize = count * 2;
            // The assertion expects tightly packed 4-byte entries, so the new block is exactly
            // half the old one.
            VGFX_ASSERT(newSize == DataBufferSize / 2, "newbuffersize == DataBufferSize/2",
                        "VGfx::DataBuffer::Quantize", "%s", "");
            auto* block = static_cast<uint8_t*>(AllocateBlock(newSize, MemoryCategory, "DataBuffer"));
            VGFX_ASSERT(block != nullptr, "new_buffer != NULL", "VGfx::DataBuffer::Quantize", "%s", "");
            if (block == nullptr) return;
            for (uint64_t k = 0; k < count; ++k) {
                // Reads at the old entry stride and writes packed 2-byte indices.
                const uint16_t narrow = static_cast<uint16_t>(LoadU32(src + k * DataEntrySize));
                std::memcpy(block + k * 2, &narrow, 2);
            }
            // `SetData` frees the raw block and sets the entry size to 2 from `DECLTYPE_INDEX16`.
            SetData(block, static_cast<uint32_t>(newSize), DECLTYPE_INDEX16, MemoryCategory, 0);
            CheckSizeInvariant();
        }
    }

    const bool isColor = Semantic == DATASEMANTICS_COLOR;
    const bool isDirection = Semantic == DATASEMANTICS_NORMAL || Semantic == DATASEMANTICS_NORMAL_SIGN ||
        Semantic == DATASEMANTICS_TANGENT || Semantic == DATASEMANTICS_BINORMAL;
    // Colors and direction vectors with three or four float components pack into one 4-byte
    // `DECLTYPE_D3DCOLOR` per entry.
    if ((isColor || isDirection) && (DeclType == DECLTYPE_FLOAT3 || DeclType == DECLTYPE_FLOAT4)) {
        const uint32_t components = DeclType == DECLTYPE_FLOAT4 ? 4 : 3;
        if (!MakeRaw() || DataEntrySize < components * 4) return;
        const uint64_t count = static_cast<uint64_t>(EntryMultiplier) * NumEntrys;
        auto* block = static_cast<uint8_t*>(AllocateBlock(count * 4, MemoryCategory, "DataBuffer"));
        VGFX_ASSERT(block != nullptr, "new_buffer != NULL", "VGfx::DataBuffer::Quantize", "%s", "");
        if (block == nullptr) return;
        const auto* src = static_cast<const uint8_t*>(DataPtr);
        auto pack = isColor ? PackColorComponent : PackDirectionComponent;
        for (uint64_t k = 0; k < count; ++k) {
            const uint8_t* entry = src + k * DataEntrySize;
            const uint32_t x = pack(LoadFloat(entry));
            const uint32_t y = pack(LoadFloat(entry + 4));
            const uint32_t z = pack(LoadFloat(entry + 8));
            // Three-component data gets a high byte of 0.
            const uint32_t w = components == 4 ? pack(LoadFloat(entry + 12)) : 0;
            // Packs w, x, y and z from the high byte down. The color (1, 0, 0, 1) gives
            // 0xFFFF0000.
            StoreU32(block + k * 4, w << 24 | x << 16 | y << 8 | z);
        }
        SetData(block, static_cast<uint32_t>(count * 4), DECLTYPE_D3DCOLOR, MemoryCategory, 0);
        CheckSizeInvariant();
    }

    // The unsigned cast turns a negative `DeclType` into a large value, so it never passes this
    // test.
    if (static_cast<uint32_t>(DeclType) <= static_cast<uint32_t>(DECLTYPE_FLOAT4)) {
        // The result is not checked. A failed decompression then shows up through the size
        // assertion.
        Decompress();
        CheckSizeInvariant();
    }
}

// Widens 16-bit indices to 32 bits and turns four-half entries into four floats. Other types are
// left unchanged.
void DataBuffer::ConvertToDefaultFormat() {
    if (IsEmpty()) return;
    if (DeclType == DECLTYPE_INDEX16) {
        if (!MakeRaw() || DataEntrySize < 2) return;
        const uint64_t count = static_cast<uint64_t>(EntryMultiplier) * NumEntrys;
        const uint64_t newSize = count * 4;
        VGFX_ASSERT(newSize == static_cast<uint64_t>(DataBufferSize) * 2, "newbuffersize == DataBufferSize*2",
                    "VGfx::DataBuffer::ConvertToDefaultFormat", "%s", "");
        // A widened block over 32 bits cannot be recorded in `DataBufferSize`, so the buffer is
        // left unchanged.
        if (newSize > std::numeric_limits<uint32_t>::max()) return;
        auto* block = static_cast<uint8_t*>(AllocateBlock(newSize, MemoryCategory, "DataBuffer"));
        VGFX_ASSERT(block != nullptr, "new_buffer != NULL", "VGfx::DataBuffer::ConvertToDefaultFormat", "%s", "");
        if (block == nullptr) return;
        const auto* src = static_cast<const uint8_t*>(DataPtr);
        for (uint64_t k = 0; k < count; ++k) {
            uint16_t narrow;
            std::memcpy(&narrow, src + k * DataEntrySize, 2);
            // Each 16-bit index is zero-extended into its own 4-byte slot.
            StoreU32(block + k * 4, narrow);
        }
        SetData(block, static_cast<uint32_t>(newSize), DECLTYPE_INDEX32, MemoryCategory, 0);
    } else if (DeclType == DECLTYPE_FLOAT16_4) {
        // Four halves per entry become four floats; an entry size other than 8 would not fit that block.
        if (!MakeRaw() || DataEntrySize != 8) return;
        const uint64_t count = static_cast<uint64_t>(EntryMultiplier) * NumEntrys;
        const uint64_t newSize = count * 16;
        if (newSize > std::numeric_limits<uint32_t>::max()) return;
        auto* block = static_cast<uint8_t*>(AllocateBlock(newSize, MemoryCategory, "DataBuffer"));
        VGFX_ASSERT(block != nullptr, "new_buffer != NULL", "VGfx::DataBuffer::ConvertToDefaultFormat", "%s", "");
        if (block == nullptr) return;
        const auto* src = static_cast<const uint8_t*>(DataPtr);
        // With an entry size of exactly 8, the halves sit back to back, so they are read as one
        // array of `count * 4` values.
        for (uint64_t i = 0; i < count * 4; ++i) {
            uint16_t half;
            std::memcpy(&half, src + i * 2, 2);
            const float value = HalfToFloat(half);
            std::memcpy(block + i * 4, &value, 4);
        }
        SetData(block, static_cast<uint32_t>(newSize), DECLTYPE_FLOAT4, MemoryCategory, 0);
    }
}

void DataBuffer::FixEndian(bool swap) {
    // The type check comes before the `swap` test, so interleaved or unknown types report an error
    // even when no swap is asked for.
    const uint32_t unit = DeclType == DECLTYPE_INTERLEAVED ? 0 : GetDeclTypeElementSize(DeclType);
    if (unit == 0) {
        VGFX_ERROR("[DataBuffer::FixEndian] unknown Index Declarationtype!");
        return;
    }
    if (!swap || IsEmpty()) return;
    auto* bytes = static_cast<uint8_t*>(DataPtr);
    // Swaps every whole unit. Trailing bytes shorter than one unit are left as they are.
    for (size_t offset = 0; offset + unit <= DataBufferSize; offset += unit) SwapBytes(bytes + offset, unit);
}

// The flag is always stored, but the index is taken only while it is still -1. A second index
// reports an error and the first one is kept.
void DataBuffer::setShifting(bool flag, int32_t attributeIndex) {
    ShiftFlag = flag ? 1 : 0;
    if (ShiftAttributeIndex == -1) {
        ShiftAttributeIndex = attributeIndex;
    } else {
        VGFX_ERROR("[DataBuffer::setShifting] multiple indices for multimat!");
    }
}

}  // namespace VGfx
