#pragma once
// The input settings the texture processor gives an image it compresses with mipmaps, for tests
// and benchmarks that drive the texture library (ours or nvtt itself) the same way.

#include <nvtt/nvtt.h>

namespace testutil {

/// Sets `in` (NvttAdapter::InputOptions or nvtt::InputOptions) to a 2D image of w x h 32-bit
/// pixels with a full Kaiser mipmap chain from the power of two at or below its size, clamped
/// edges and at most 4096 on a side. Answers what setMipmapData answers.
template <class Input>
bool SetMipmappedInput(Input& in, const void* pixels, int w, int h) {
    in.setRoundMode(nvtt::RoundMode_ToPreviousPowerOfTwo);
    in.setMipmapFilter(nvtt::MipmapFilter_Kaiser);
    in.setKaiserParameters(3.0f, 4.0f, 1.0f);
    in.setMipmapGeneration(true, -1);
    in.setWrapMode(nvtt::WrapMode_Clamp);
    in.setTextureLayout(nvtt::TextureType_2D, w, h, 1);
    const bool taken = in.setMipmapData(pixels, w, h, 1, 0, 0);
    in.setMaxExtents(4096);
    return taken;
}

}  // namespace testutil
