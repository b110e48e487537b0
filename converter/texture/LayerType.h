#pragma once
// The type of a texture: what its path says it is, which decides how it is compressed and written.

#include <cstdint>

/// Texture types, in the numbering the texture writer and the array messages share.
enum class LayerType : int32_t {
    Default = 0,
    Normal = 1,
    Specular = 2,
    Occlusion = 3,
    HighQuality = 4,
    Metal = 5,
    Smooth = 6,
    Gui = 7,
    RenderTarget = 8,
    Font = 9,
    Unset = 10,  ///< not classified yet
};
