// The name tables of the engine enumerations, built during static initialisation in this order
// and destroyed in the reverse order at exit.
#pragma once

#include <cstdint>

#include "vgfx/enumtables.h"
#include "vlib/lookup.h"

namespace VGfx {

extern const VLib::Lookup<LodLevel, 8> LodLevelNames;
extern const VLib::Lookup<PostEffect, 7> PostEffectNames;
extern const VLib::Lookup<uint64_t, 43> RenderFlagsNames;
extern const VLib::Lookup<RenderStatistics, 4> RenderStatisticsNames;
extern const VLib::Lookup<RenderTargetSemantic, 29> RenderTargetSemanticNames;
extern const VLib::Lookup<ResolveTextureSemantic, 5> ResolveTextureSemanticNames;
extern const VLib::Lookup<StaticRenderStateBlock, 13> StaticRenderStateBlockNames;
extern const VLib::Lookup<SurfaceSemantic, 2> SurfaceSemanticNames;
extern const VLib::Lookup<VisualisationFlags, 5> VisualisationFlagsNames;
extern const VLib::Lookup<ZPassTextureFormat, 4> ZPassTextureFormatNames;

}  // namespace VGfx
