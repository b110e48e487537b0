// One typed stream of mesh data: positions, normals, a texture-coordinate or colour set,
// skin weights, the index list, or all vertex streams interleaved into one block.
#pragma once

#include <cstdint>

#include "vgfx/blockmemory.h"
#include "vgfx/datasemantics.h"
#include "vgfx/meshformat.h"

namespace VGfx {

/// Reverses the byte order of a description read from a swapped file, when `swap` is true.
void SwapDescriptionEndian(DATA_BUFFER_DESC* desc, bool swap);

/// A data buffer: the 188-byte description (written to the file as it is) and its data block.
/// The block is owned by the buffer. Whether it holds a zlib stream is told by CompressionType only.
class DataBuffer : public DATA_BUFFER_DESC {
public:
    void* DataPtr = nullptr;  ///< the data block (raw, packed or a zlib stream)
    int32_t MemoryCategory = MEMCATEGORY_MESHES;  ///< allocation category of the block
    uint8_t ShiftFlag = 0;  ///< vertex-illumination shift marker
    int32_t ShiftAttributeIndex = -1;

    DataBuffer() = default;
    explicit DataBuffer(int32_t category) : MemoryCategory(category) {}
    /// Copies `count` floats, `stride` (1 to 4) per entry. A null array, count 0, stride 0 or
    /// semantic -1 give the default (invalid) buffer.
    DataBuffer(const float* data, uint32_t count, uint32_t stride, DataSemantics semantic, uint32_t channel,
               int32_t category = MEMCATEGORY_MESHES);
    /// Copies `count` 32-bit unsigned integers; only stride 1 is supported (index lists).
    DataBuffer(const uint32_t* data, uint32_t count, uint32_t stride, DataSemantics semantic, uint32_t channel,
               int32_t category = MEMCATEGORY_MESHES);
    /// Copies the description and its DataBufferSize bytes from `bytes`; without bytes or with
    /// size 0 the default buffer with only the category set.
    DataBuffer(const void* bytes, const DATA_BUFFER_DESC& desc, int32_t category);
    /// Deep copy; a source without data gives the default buffer.
    DataBuffer(const DataBuffer& other);
    /// Takes everything of `other`, which is left without a block and reset.
    DataBuffer(DataBuffer&& other) noexcept;
    DataBuffer& operator=(DataBuffer&& other) noexcept;
    DataBuffer& operator=(const DataBuffer&) = delete;
    ~DataBuffer();

    /// The description part, as written to a file.
    const DATA_BUFFER_DESC& Desc() const { return *this; }

    /// Frees the block and resets the description (the vertex element slots stay).
    void Reset();
    /// Takes `block` (from AllocateBlock) as the new data; false with a null block or size 0.
    bool SetData(void* block, uint32_t size, int32_t declType, int32_t category, uint32_t stride);

    bool IsValid() const;
    bool IsEmpty() const { return DataPtr == nullptr || DataBufferSize == 0; }
    /// EntryMultiplier x DataEntrySize x NumEntrys, which a raw block holds.
    uint32_t GetUncompressedSize() const;
    /// The same product without wrap-around, for checks of untrusted descriptions.
    uint64_t GetUncompressedSize64() const;

    /// Replaces the block by its zlib stream (level 9); false on a zlib error (buffer unchanged).
    bool Compress(uint32_t type);
    /// Replaces a zlib stream by the raw data. False when the stream is damaged or does not give
    /// exactly the size the description promises; the compressed block is then kept.
    bool Decompress();
    /// Writes the raw data to `dest`; answers the bytes produced, 0 on any failure (a stream
    /// that does not give exactly GetUncompressedSize() bytes included).
    uint32_t DecompressToBuffer(void* dest, uint32_t destSize) const;

    /// 16-bit indices back to 32-bit, half floats back to floats.
    void ConvertToDefaultFormat();
    /// Packs for the file: 32-bit indices to 16-bit when they fit, colours and directions to 4 bytes.
    void Quantize();
    /// Reverses the byte order of the data per component, when `swap` is true.
    void FixEndian(bool swap);

    void setShifting(bool flag, int32_t attributeIndex);

private:
    void ResetDescription();
    void TakeFrom(DataBuffer& other);
    /// Decompresses and confirms the raw size matches the description; false when the data cannot be used.
    bool MakeRaw();
    void CheckSizeInvariant();
};

}  // namespace VGfx
