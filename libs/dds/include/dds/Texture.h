#pragma once
// An in-memory DDS image: one or more layers of a 2D (or volume) texture, each with its chain of
// levels, stored layer by layer and level by level as a DDS file stores them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dds/Format.h"

namespace dds {

class Texture {
public:
    Texture() = default;
    /// An array of layers, each with levels levels, zero-filled. An empty texture when any count or
    /// extent is 0, the format is Undefined or levels exceeds the full chain of the extent.
    Texture(Format format, uint32_t width, uint32_t height, uint32_t layers, uint32_t levels, Swizzles swizzles = {},
            uint32_t depth = 1);

    bool empty() const { return m_format == Format::Undefined; }
    Format format() const { return m_format; }
    Swizzles swizzles() const { return m_swizzles; }
    uint32_t layers() const { return m_layers; }
    uint32_t levels() const { return m_levels; }
    /// Extent of a level (each halves per level, never below 1).
    uint32_t width(uint32_t level = 0) const;
    uint32_t height(uint32_t level = 0) const;
    uint32_t depth(uint32_t level = 0) const;

    /// Bytes of one level of one layer.
    size_t levelSize(uint32_t level) const;
    /// The bytes of a level of a layer; null when out of range.
    uint8_t* data(uint32_t layer, uint32_t level);
    const uint8_t* data(uint32_t layer, uint32_t level) const;
    /// All texel bytes, layer by layer.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    size_t offset(uint32_t layer, uint32_t level) const;

    Format m_format = Format::Undefined;
    Swizzles m_swizzles;
    uint32_t m_width = 0, m_height = 0, m_depth = 0;
    uint32_t m_layers = 0, m_levels = 0;
    size_t m_layerSize = 0;
    std::vector<uint8_t> m_bytes;
};

/// Loads a DDS file from memory. Every size and offset is checked against the buffer: a truncated
/// or inconsistent file gives false and an explanation in error (when given), never a read
/// outside the buffer. Cube maps and unknown formats are refused.
bool LoadFromMemory(const uint8_t* data, size_t size, Texture& texture, std::string* error = nullptr);

/// Saves a texture as one DDS file: a 2D array (any layer count) carries the DX10 extension with
/// its layer count, every layer with all its levels.
bool SaveToMemory(const Texture& texture, std::vector<uint8_t>& out);

}  // namespace dds
