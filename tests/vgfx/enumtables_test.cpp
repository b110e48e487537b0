/*
 * Tests the name tables of the engine's enumerations: lookup from value to name and back, sorting
 * by name or by value, and the fallback text that each table gives for values without an entry.
 * The fallbacks differ between tables, giving "undefined", an empty string or "invalid". The last
 * test checks that MeshFile::BuildFilePath uses the level-of-detail name as the file name's suffix
 * and refuses mesh names that already hold such a token.
 */
#include "vgfx/enumlookups.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/DebugCapture.h"
#include "vgfx/meshfile.h"

using namespace VGfx;

TEST(EnumTables, LevelOfDetailNames) {
    struct Row {
        int32_t value;
        const char* name;
    };
    const Row rows[] = {
        {0, "-lod0"},         {1, "-lod1"},      {2, "-lod2"},     {3, "-lod3"}, {4, "lod_max"},
        {5, "lod_undefined"}, {7, "lod_cmd_hq"}, {8, "undefined"},  // the closing pair is left out by the capacity
        {9, "undefined"},     {-1, "undefined"}};
    // The int is cast to LodLevel so that 8, 9 and -1, which have no entry, reach the fallback.
    for (const Row& r : rows) EXPECT_STREQ(GetLodLevelName(static_cast<LodLevel>(r.value)), r.name) << r.value;
    EXPECT_EQ(LodLevelNames.GetTableName(), "LodLevel");
    // Sorting by name puts "-lod0" first because '-' sorts before the letters.
    EXPECT_STREQ(LodLevelNames.SortedByName()[0].name, "-lod0");
}

TEST(EnumTables, TablesHoldTheirEntries) {
    EXPECT_STREQ(PostEffectNames.GetName(POSTEFFECT_FXAA), "vo_fxaa");
    // POSTEFFECT_COUNT has no entry and gives an empty string, as does surface value 2.
    // Visualisation value 3 gives "invalid", while RENDERSTATEBLOCK_UNDEFINED has "undefined" as
    // its own entry.
    EXPECT_STREQ(PostEffectNames.GetName(POSTEFFECT_COUNT), "");
    EXPECT_STREQ(RenderStatisticsNames.GetName(RENDERSTATISTICS_STATES_EXPENSIVE), "states_expensive");
    EXPECT_STREQ(RenderTargetSemanticNames.GetName(RENDERTARGET_LUMINANCE44), "luminance44");
    EXPECT_STREQ(RenderTargetSemanticNames.GetName(RENDERTARGET_NONAADEPTH), "nonaadepth");
    EXPECT_STREQ(ResolveTextureSemanticNames.GetName(RESOLVETEXTURE_QRTSIZETARGET), "qrtsizetarget");
    EXPECT_STREQ(StaticRenderStateBlockNames.GetName(RENDERSTATEBLOCK_Z_PASS), "z-pass");
    EXPECT_STREQ(StaticRenderStateBlockNames.GetName(RENDERSTATEBLOCK_UNDEFINED), "undefined");
    EXPECT_STREQ(SurfaceSemanticNames.GetName(SURFACE_MAINCOLORHDR_4X), "maincolorhdr_4x");
    EXPECT_STREQ(SurfaceSemanticNames.GetName(static_cast<SurfaceSemantic>(2)), "");
    EXPECT_STREQ(VisualisationFlagsNames.GetName(VISUALISATION_BOUNDINGBOX), "boundingbox");
    EXPECT_STREQ(VisualisationFlagsNames.GetName(static_cast<VisualisationFlags>(3)), "invalid");
    EXPECT_STREQ(ZPassTextureFormatNames.SortedByName()[0].name, "DF24");  // upper case sorts first
    // GetValue looks the name up in the other direction and returns the enumerator.
    EXPECT_EQ(ZPassTextureFormatNames.GetValue("INTZ"), ZPASSFORMAT_INTZ);
}

TEST(EnumTables, RenderFlagsAreSingleBits) {
    // Flags are keyed by single-bit 64-bit values, with 0 as "none". Bit 40 has no entry and gives
    // "invalid".
    EXPECT_STREQ(RenderFlagsNames.GetName(0), "none");
    EXPECT_STREQ(RenderFlagsNames.GetName(1), "default");
    EXPECT_STREQ(RenderFlagsNames.GetName(2), "wireframe");
    EXPECT_STREQ(RenderFlagsNames.GetName(uint64_t(1) << 31), "tonemapping");
    EXPECT_STREQ(RenderFlagsNames.GetName(uint64_t(1) << 32), "show_boundingbox_part");
    EXPECT_STREQ(RenderFlagsNames.GetName(uint64_t(1) << 37), "region_cull");
    EXPECT_STREQ(RenderFlagsNames.GetName(uint64_t(1) << 62), "debug_camera");
    EXPECT_STREQ(RenderFlagsNames.GetName(uint64_t(1) << 40), "invalid");
    EXPECT_STREQ(RenderFlagsNames.SortedByValue()[0].name, "none");
    // In value order "none" (0) comes first, and index 42 is "debug_tmp1".
    EXPECT_STREQ(RenderFlagsNames.SortedByValue()[42].name, "debug_tmp1");
}

TEST(EnumTables, BuildFilePathUsesTheLevelSuffix) {
    MeshFile mesh("x");
    ASSERT_TRUE(mesh.BuildFilePath("out", "ship", LOD_0));
    // The path is the folder, a backslash, the name, the level's name as suffix and ".vmf".
    EXPECT_EQ(mesh.GetFilePath(), "out\\ship-lod0.vmf");
    ASSERT_TRUE(mesh.BuildFilePath("out", "ship", static_cast<LodLevel>(9)));
    // Level 9 has no name, so "undefined" is appended to the name without a separator.
    EXPECT_EQ(mesh.GetFilePath(), "out\\shipundefined.vmf");

    testutil::DebugCapture capture;
    // A name that already holds "-lod1" or ".lod" is refused, and the path from the previous
    // successful call stays.
    EXPECT_FALSE(mesh.BuildFilePath("out", "ship-lod1", LOD_1));
    EXPECT_FALSE(mesh.BuildFilePath("out", "ship.lod", LOD_1));
    EXPECT_TRUE(
        capture.Contains("[VoMeshFile::BuildFilePath] LOD token found in meshname, this is invalid, remove it!"));
    EXPECT_EQ(mesh.GetFilePath(), "out\\shipundefined.vmf");
}
