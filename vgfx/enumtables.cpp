/*
 * Builds the name tables declared in enumlookups.h and gives access to the LOD level names through
 * GetLodLevelName. Each table is a VLib::Lookup built from the enumeration's name, a leading value
 * and name, then name/value pairs, and a closing null pointer. Within this one file the tables are
 * built in the order they are written. Most lists add a final pair with an empty name for the
 * enumeration's COUNT or size value. The RenderFlags and VisualisationFlags lists have no such
 * pair and end straight after their last named value.
 */
#include "vgfx/enumlookups.h"

namespace VGfx {

namespace {
// Shifts a 64-bit one, so bits 32 to 63 can be expressed. For example, Bit(38) is 274877906944,
// which no 32-bit type holds, and shifting a plain int that far would be undefined behaviour. n
// must stay within 0 to 63.
constexpr uint64_t Bit(int n) { return uint64_t(1) << n; }
}  // namespace

// Most argument lists end with one pair more than the capacity (the count of values); the
// capacity leaves it out, and the closing null ends the list.

const VLib::Lookup<LodLevel, 8> LodLevelNames("LodLevel", LOD_UNDEFINED, "undefined", "-lod0", LOD_0, "-lod1", LOD_1,
                                              "-lod2", LOD_2, "-lod3", LOD_3, "lod_max", LOD_MAX, "lod_undefined",
                                              LOD_UNDEFINED, "lod_cmd_lq", LOD_CMD_LQ, "lod_cmd_hq", LOD_CMD_HQ,
                                              "lod_enum_size", LOD_ENUM_SIZE, nullptr);

// Seven effect names fill the capacity of 7, and the extra pair maps an empty name to
// POSTEFFECT_COUNT. The leading pair and the name "unknown" both use POSTEFFECT_UNKNOWN.
const VLib::Lookup<PostEffect, 7> PostEffectNames("PostEffect", POSTEFFECT_UNKNOWN, "", "unknown", POSTEFFECT_UNKNOWN,
                                                  "vo_tonemap", POSTEFFECT_TONEMAP, "vo_tonemap_noeye",
                                                  POSTEFFECT_TONEMAP_NOEYE, "vo_glow", POSTEFFECT_GLOW, "vo_fog_screen",
                                                  POSTEFFECT_FOG_SCREEN, "vo_ssao", POSTEFFECT_SSAO, "vo_fxaa",
                                                  POSTEFFECT_FXAA, "", POSTEFFECT_COUNT, nullptr);

// A 64-bit flag set: "none", "default", then single bits.
const VLib::Lookup<uint64_t, 43> RenderFlagsNames(
    "RenderFlags", uint64_t(0), "invalid", "none", 0, "default", 1, "wireframe", Bit(1), "texture_only", Bit(2),
    "capture_hq_video", Bit(3), "miplod", Bit(4), "noshadows", Bit(5), "hdr_off", Bit(6), "glow_off", Bit(7), "fog_off",
    Bit(8), "lightdebug", Bit(9), "shadowdebug", Bit(10), "local_lighting_off", Bit(11), "global_lighting_off", Bit(12),
    "debug_visualisation", Bit(13), "show_boundingbox_target", Bit(14), "show_boundingbox", Bit(15),
    "show_collisionmesh", Bit(16), "disable_gfx_culling", Bit(17), "speedblur_off", Bit(18), "particle_effects_only",
    Bit(19), "outlines_off", Bit(20), "soft_shadow", Bit(21), "tonemap_sRGBout", Bit(22), "ssao_off", Bit(23),
    "distortion_off", Bit(24), "animation_off", Bit(25), "eye_adaption_off", Bit(26), "disable_rendering", Bit(27),
    "show_frustum", Bit(28), "orthoshadows", Bit(29), "instancing", Bit(30), "tonemapping", Bit(31),
    "show_boundingbox_part", Bit(32), "show_meshlod", Bit(33), "hierarchical_cull", Bit(34), "shadowfrustum_cull",
    Bit(35), "shadowrange_cull", Bit(36), "region_cull", Bit(37), "region_cull", Bit(38), "debug_sound_velocity",
    Bit(61), "debug_camera", Bit(62), "debug_tmp1", Bit(63), nullptr);

// Four counter names fill the capacity of 4, and the final empty-named pair holds
// RENDERSTATISTICS_COUNT. The leading pair also uses RENDERSTATISTICS_COUNT, not an unknown value.
const VLib::Lookup<RenderStatistics, 4> RenderStatisticsNames("RenderStatistics", RENDERSTATISTICS_COUNT, "",
                                                              "drawcalls", RENDERSTATISTICS_DRAWCALLS, "primitives",
                                                              RENDERSTATISTICS_PRIMITIVES, "states_cheap",
                                                              RENDERSTATISTICS_STATES_CHEAP, "states_expensive",
                                                              RENDERSTATISTICS_STATES_EXPENSIVE, "",
                                                              RENDERSTATISTICS_COUNT, nullptr);

// Values are given as RenderTargetSemantic(0) through (28), so each name is tied to a number
// rather than to an enumerator. If the enumeration is renumbered, these names do not move with it.
// The 29 names fill the capacity exactly, and the empty-named pair adds RENDERTARGET_COUNT.
const VLib::Lookup<RenderTargetSemantic, 29> RenderTargetSemanticNames(
    "RenderTargetSemantic", RENDERTARGET_UNKNOWN, "", "unknown", RenderTargetSemantic(0), "maincolor",
    RenderTargetSemantic(1), "nulldepth", RenderTargetSemantic(2), "nullcolor", RenderTargetSemantic(3), "maincolorhdr",
    RenderTargetSemantic(4), "maincolorhdr_resolve", RenderTargetSemantic(5), "maincolorhdr_last",
    RenderTargetSemantic(6), "maincolorhdr_2x", RenderTargetSemantic(7), "maincolorhdr_2x_swap",
    RenderTargetSemantic(8), "maindepth", RenderTargetSemantic(9), "nullshadowcolor", RenderTargetSemantic(10),
    "shadow", RenderTargetSemantic(11), "g_buffer", RenderTargetSemantic(12), "l_buffer", RenderTargetSemantic(13),
    "luminance", RenderTargetSemantic(14), "luminance_last", RenderTargetSemantic(15), "environment",
    RenderTargetSemantic(16), "outlines", RenderTargetSemantic(17), "nonaadepth", RenderTargetSemantic(18),
    "distortion", RenderTargetSemantic(19), "attributes", RenderTargetSemantic(20), "rawdepth",
    RenderTargetSemantic(21), "maindownsample_hdr", RenderTargetSemantic(22), "occlusion", RenderTargetSemantic(23),
    "occlusion_swap", RenderTargetSemantic(24), "qrtsizetarget", RenderTargetSemantic(25), "luminance6464",
    RenderTargetSemantic(26), "luminance1616", RenderTargetSemantic(27), "luminance44", RenderTargetSemantic(28), "",
    RENDERTARGET_COUNT, nullptr);

// Five names, from "unknown" through "qrtsizetarget", fill the capacity of 5. The trailing
// empty-named pair holds RESOLVETEXTURE_COUNT.
const VLib::Lookup<ResolveTextureSemantic, 5> ResolveTextureSemanticNames(
    "ResolveTextureSemantic", RESOLVETEXTURE_UNKNOWN, "", "unknown", RESOLVETEXTURE_UNKNOWN, "maincolorresolve_ldr",
    RESOLVETEXTURE_MAINCOLORRESOLVE_LDR, "envresolve", RESOLVETEXTURE_ENVRESOLVE, "maindownsample_hdr",
    RESOLVETEXTURE_MAINDOWNSAMPLE_HDR, "qrtsizetarget", RESOLVETEXTURE_QRTSIZETARGET, "", RESOLVETEXTURE_COUNT,
    nullptr);

// Names are bound to the cast numbers 0 to 12, and "undefined" goes to number 12. The leading pair
// separately uses RENDERSTATEBLOCK_UNDEFINED. The empty-named pair holds RENDERSTATEBLOCK_COUNT.
const VLib::Lookup<StaticRenderStateBlock, 13> StaticRenderStateBlockNames(
    "StaticRenderStateBlock", RENDERSTATEBLOCK_UNDEFINED, "", "device_init", StaticRenderStateBlock(0), "solid",
    StaticRenderStateBlock(1), "solid_post_zpass", StaticRenderStateBlock(2), "solid_alphatest",
    StaticRenderStateBlock(3), "g_pass", StaticRenderStateBlock(4), "transparent", StaticRenderStateBlock(5),
    "transparentwithzwrite", StaticRenderStateBlock(6), "z-pass", StaticRenderStateBlock(7), "shadowmap_hw_pass",
    StaticRenderStateBlock(8), "linedrawmode", StaticRenderStateBlock(9), "solid_overdraw", StaticRenderStateBlock(10),
    "quad_draw", StaticRenderStateBlock(11), "undefined", StaticRenderStateBlock(12), "", RENDERSTATEBLOCK_COUNT,
    nullptr);

// Two names fill the capacity of 2, followed by the empty-named SURFACE_COUNT pair.
const VLib::Lookup<SurfaceSemantic, 2> SurfaceSemanticNames("SurfaceSemantic", SURFACE_UNKNOWN, "", "unknown",
                                                            SURFACE_UNKNOWN, "maincolorhdr_4x", SURFACE_MAINCOLORHDR_4X,
                                                            "", SURFACE_COUNT, nullptr);

// Five names fill the capacity of 5, with no extra pair, so the list ends directly with the null.
const VLib::Lookup<VisualisationFlags, 5> VisualisationFlagsNames("VisualisationFlags", VISUALISATION_NONE, "invalid",
                                                                  "none", VISUALISATION_NONE, "center",
                                                                  VISUALISATION_CENTER, "pivot", VISUALISATION_PIVOT,
                                                                  "connection", VISUALISATION_CONNECTION, "boundingbox",
                                                                  VISUALISATION_BOUNDINGBOX, nullptr);

// Four format names fill the capacity of 4, then the empty-named pair holds ZPASSFORMAT_COUNT. The
// leading pair uses ZPASSFORMAT_UNKNOWN with an empty name.
const VLib::Lookup<ZPassTextureFormat, 4> ZPassTextureFormatNames("ZPassTextureFormat", ZPASSFORMAT_UNKNOWN, "",
                                                                  "unknown", ZPASSFORMAT_UNKNOWN, "RAWZ",
                                                                  ZPASSFORMAT_RAWZ, "INTZ", ZPASSFORMAT_INTZ, "DF24",
                                                                  ZPASSFORMAT_DF24, "", ZPASSFORMAT_COUNT, nullptr);

// Reads a namespace-scope table. Calls made from static initialisers in other files have no
// guaranteed order relative to the construction of LodLevelNames.
const char* GetLodLevelName(LodLevel lod) { return LodLevelNames.GetName(lod); }

}  // namespace VGfx
