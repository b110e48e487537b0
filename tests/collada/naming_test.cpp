// Mesh naming: base names, LOD and collision tokens, the importer's table, and the small mappings
// of the mesh files (semantics, channels, primitive types).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collada/ColladaMeshImporter.h"
#include "common/CaptureCout.h"
#include "common/ColladaTestSupport.h"
#include "common/DebugCapture.h"
#include "common/OutputText.h"
#include "vlib/pathutils.h"

namespace {

using Importer = FColladaMeshImporter;
using testutil::DebugCapture;

// A document whose geometries are one triangle each, with the given ids.
std::string DocumentWithGeometries(const std::vector<std::string>& ids) {
    // The document has a one-meter unit and Y up. Each geometry is appended inside
    // library_geometries, so an empty id list gives an empty library, which
    // EmptyGeometryLibraryIsAnErrorUnlessSkipped relies on.
    std::string text =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset><library_geometries>";
    // Source, array and vertex ids are built from the index ("g0", "g1", …) and not from the
    // geometry id. Ids holding slashes or dots, or given twice, therefore still leave every inner
    // reference unique; for index 2 the position source is "g2-p" and its array is "g2-a".
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = "g" + std::to_string(i);
        // Each geometry holds the corners (0,0,0), (1,0,0) and (0,1,0), read through an accessor
        // of count 3 and stride 3, and one triangle indexing them as 0 1 2.
        text += "<geometry id=\"" + ids[i] + "\"><mesh><source id=\"" + n + "-p\"><float_array id=\"" + n +
            "-a\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#" + n +
            "-a\" count=\"3\" stride=\"3\"/></technique_common></source><vertices id=\"" + n +
            "-v\"><input semantic=\"POSITION\" source=\"#" + n +
            "-p\"/></vertices><triangles count=\"1\">"
            "<input semantic=\"VERTEX\" source=\"#" +
            n + "-v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>";
    }
    return text + "</library_geometries></COLLADA>";
}

// The expected bases are lowercased and lose "-mesh", "_LOD<n>", ".lod<n>" and ".col". Only one
// "-mesh" goes ("a-mesh-mesh" keeps "a-mesh"). After ".col" is cut, ".lod1" stays
// ("Crate-mesh.lod1.col" gives "crate.lod1"). An id that is only a token leaves an empty base.
TEST(MeshNaming, BaseMeshNames) {
    const struct {
        const char* id;
        const char* base;
    } cases[] = {
        {"Ship_LOD1-mesh", "ship"},
        {"Ship-mesh.lod2", "ship"},
        {"Crate-mesh.col", "crate"},
        {"Door_hull_01-mesh", "door_hull_01"},
        {".lod1", ""},
        {"Crate-mesh.lod1.col", "crate.lod1"},
        {"a-mesh-mesh", "a-mesh"},
        {"Tower", "tower"},
    };
    for (const auto& c : cases) {
        // Streaming the id names the failing case, since the loop otherwise reports only the
        // compared values.
        EXPECT_EQ(Importer::GetBaseMeshName(c.id), c.base) << c.id;
    }
}

// The slot column uses -1 for no slot and -2 for the collision slot. HighestLod stays -1 when no
// LOD slot is filled, as for ".col" or an out-of-range token. The cases show that lod4 is accepted
// and lod5, a negative or a two-digit LOD is refused. Digits end at the first non-digit ("lod1a"
// reads 1), and matching ignores case ("SHIP-MESH.LOD2").
TEST(MeshNaming, TokensFileGeometriesByLodOrCollision) {
    const struct {
        const char* id;
        int slot;  // -1: none, -2: collision
        int highest;
        bool outOfRange;
    } cases[] = {
        {"Ship-mesh", 0, 0, false},        {"Ship-mesh.lod1", 1, 1, false},
        {"SHIP-MESH.LOD2", 2, 2, false},   {"Ship_lod1-mesh", 1, 1, false},
        {"Ship-mesh.lod4", 4, 4, false},   {"Ship-mesh.lod5", -1, -1, true},
        {"Ship-mesh.lod-1", -1, -1, true}, {"Ship_lod12", -1, -1, true},
        {"Crate-mesh.col", -2, -1, false}, {"Crate-mesh.lod1.col", 1, 1, false},  // a LOD token wins over ".col"
        {"ship.lod", 0, 0, false},  // no digit reads as LOD 0
        {"Ship.lod1a", 1, 1, false},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the out-of-range message checked below can only come
        // from this id.
        DebugCapture debug;
        // A fresh MeshInfo for each case, because ParseMeshTokens fills the one it is given and
        // earlier ids must not linger in its slots.
        Importer::MeshInfo info;
        Importer::ParseMeshTokens(c.id, info);
        EXPECT_EQ(info.HighestLod, c.highest) << c.id;
        // Every slot is checked, not only the expected one: the id must sit in exactly its slot
        // and all others stay empty. For the -1 and -2 cases no slot index matches, so every LOD
        // slot must be empty.
        for (int slot = 0; slot < int(kLodSlotCount); ++slot) {
            EXPECT_EQ(info.LodGeometryIds[size_t(slot)], slot == c.slot ? c.id : "") << c.id << " slot " << slot;
        }
        // Only a case marked -2 may fill the collision id. "Crate-mesh.lod1.col" is marked 1, so
        // its collision id must stay empty.
        EXPECT_EQ(info.CollisionGeometryId, c.slot == -2 ? c.id : "") << c.id;
        const std::string message =
            std::string("[VoMeshFile::ParseMeshTokens] LOD token for mesh (") + c.id + ") out of range skipping!";
        // Checking both ways means in-range ids must not produce the message, and out-of-range ids
        // must produce it with exactly their id.
        EXPECT_EQ(debug.Contains(message), c.outOfRange) << c.id << "\n" << debug.Text();
    }
}

// Run builds and initialises a document; Info then looks up an entry by its base name.
class ImporterInit : public ::testing::Test {
protected:
    // Runs Init on a document with these geometry ids at path below the root "d:\src".
    VLib::String Run(const std::vector<std::string>& ids, bool skip = false,
                     const char* path = "d:\\src\\units\\ship.dae") {
        // Kept as a member so a test can hand the same document to a second importer, as the
        // empty-library test does.
        document = colladatest::LoadText(DocumentWithGeometries(ids));
        // Seeded with "stale" so that an expected "" proves Init itself cleared the error on
        // success.
        VLib::String error = "stale";
        // If the text fails to load, Init is skipped and "stale" is returned, which fails every
        // check against "". The root "d:\src" is the prefix of the default path, and "e:\dst" is
        // the destination.
        if (document) importer.Init(error, document.get(), {}, path, "d:\\src", "e:\\dst", skip);
        return error;
    }
    const Importer::MeshInfo* Info(const char* base) const {
        // Keys are the lowercased base names, so callers pass "ship", not "Ship-mesh". A missing
        // key gives nullptr, which tests check before dereferencing.
        auto it = importer.GetMeshInfos().find(base);
        return it == importer.GetMeshInfos().end() ? nullptr : &it->second;
    }
    std::unique_ptr<dae::Document> document;
    Importer importer;
};

// Five ids fold into two entries. Three case variants of Ship fill LOD 0 to 2 of "ship". The
// crate's collision id comes before its LOD 0 id, and both still land in the one "crate" entry.
TEST_F(ImporterInit, LodsOfOneBaseNameShareAnEntry) {
    EXPECT_EQ(Run({"Ship-mesh", "Ship-mesh.lod1", "SHIP-MESH.LOD2", "Crate-mesh.col", "Crate-mesh"}), "");
    ASSERT_EQ(importer.GetMeshInfos().size(), 2u);
    const Importer::MeshInfo* ship = Info("ship");
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->HighestLod, 2);
    EXPECT_EQ(ship->LodGeometryIds[0], "Ship-mesh");
    EXPECT_EQ(ship->LodGeometryIds[1], "Ship-mesh.lod1");
    EXPECT_EQ(ship->LodGeometryIds[2], "SHIP-MESH.LOD2");
    const Importer::MeshInfo* crate = Info("crate");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->CollisionGeometryId, "Crate-mesh.col");
    EXPECT_EQ(crate->LodGeometryIds[0], "Crate-mesh");
    // Keys in byte order.
    EXPECT_EQ(importer.GetMeshInfos().begin()->first, "crate");
}

// Both ids have the base "ship" and LOD slot 0. The expectation shows the later id overwrites the
// earlier one.
TEST_F(ImporterInit, IdsDifferingInCaseShareASlotTheLaterOneWins) {
    EXPECT_EQ(Run({"Ship-mesh", "SHIP-mesh"}), "");
    ASSERT_NE(Info("ship"), nullptr);
    EXPECT_EQ(Info("ship")->LodGeometryIds[0], "SHIP-mesh");
}

TEST(ImporterSlots, IdsThatMeetInOneSlotKeepTheLaterAndNameBoth) {
    // Ids that differ in case, or only until they are made one path component, fill one slot of
    // one object: only the later gets files, so a warning names both.
    const struct {
        const char* earlier;
        const char* later;
        const char* base;
        int slot;  // -2: the collision geometry
        const char* role;
    } cases[] = {
        {"Ship-mesh", "SHIP-mesh", "ship", 0, "LOD 0"},
        {"a/b-mesh", "a_b-mesh", "a_b", 0, "LOD 0"},
        {"a_b_lod1-mesh", "a\\b-mesh.lod1", "a_b", 1, "LOD 1"},
        {"../x-mesh.col", "___X-mesh.col", "___x", -2, "the collision geometry"},
    };
    // Each case gets its own capture, document and importer, so each warning is counted for its
    // pair alone. The "Other-mesh" placed between the pair shows the two need not be adjacent.
    for (const auto& c : cases) {
        testutil::CaptureCout cout;
        std::unique_ptr<dae::Document> document =
            colladatest::LoadText(DocumentWithGeometries({c.earlier, "Other-mesh", c.later}));
        ASSERT_TRUE(document) << c.later;
        Importer importer;
        VLib::String error = "stale";
        // The path is given with backslashes, yet the warning below must print it with forward
        // slashes.
        importer.Init(error, document.get(), {}, "d:\\src\\units\\crate.dae", "d:\\src", "e:\\dst", false);
        EXPECT_EQ(error, "") << c.later;
        // The base is what both ids reduce to. "a/b-mesh" and "a_b-mesh" both give "a_b".
        // "../x-mesh.col" gives "___x", because ".", "." and "/" each become "_" and "X" is
        // lowercased.
        const auto info = importer.GetMeshInfos().find(c.base);
        ASSERT_NE(info, importer.GetMeshInfos().end()) << c.later;
        EXPECT_EQ(c.slot == -2 ? info->second.CollisionGeometryId : info->second.LodGeometryIds[size_t(c.slot)],
                  c.later);
        // Exactly one warning per pair, naming the earlier geometry first and the kept one last.
        EXPECT_EQ(testutil::Count(cout.str(), std::string("WARNING -> \tgeometry ") + c.earlier + " and geometry " +
                                                  c.later + " of <d:/src/units/crate.dae> are both " + c.role +
                                                  " of the object <" + c.base + ">: the latter is kept\n"),
                  1u)
            << cout.str();
    }
    // Geometries in slots of their own, and one id given twice, are no such case.
    testutil::CaptureCout cout;
    // The first three ids take slots of their own, and the fourth repeats the first exactly. No
    // "are both" line is expected, so an identical id is not reported as a clash.
    std::unique_ptr<dae::Document> document =
        colladatest::LoadText(DocumentWithGeometries({"Ship-mesh", "Ship-mesh.lod1", "Ship-mesh.col", "Ship-mesh"}));
    ASSERT_TRUE(document);
    Importer importer;
    VLib::String error;
    importer.Init(error, document.get(), {}, "d:\\src\\units\\crate.dae", "d:\\src", "e:\\dst", false);
    EXPECT_EQ(cout.str().find("are both"), std::string::npos) << cout.str();
}

// A LOD token past the range still creates the "ship" entry, but with no id in any slot and
// HighestLod -1. The debug output records the skip.
TEST_F(ImporterInit, OutOfRangeLodStillMakesAnEntryWithoutId) {
    DebugCapture debug;
    EXPECT_EQ(Run({"Ship-mesh.lod5"}), "");
    ASSERT_NE(Info("ship"), nullptr);
    EXPECT_EQ(Info("ship")->HighestLod, -1);
    EXPECT_TRUE(debug.Contains("out of range skipping!"));
}

TEST_F(ImporterInit, GeometriesNamedAfterTheDocumentsFoldersAreLeftOut) {
    DebugCapture debug;
    EXPECT_EQ(Run({"assets_units_ship_hull", "Ship-mesh"}, false, "d:\\src\\assets\\units\\ship\\ship.dae"), "");
    EXPECT_EQ(Info("assets_units_ship_hull"), nullptr);
    EXPECT_NE(Info("ship"), nullptr);
    EXPECT_TRUE(debug.lines.empty()) << debug.Text();
}

TEST_F(ImporterInit, PrefixComparisonIsCaseSensitiveOnTheRoot) {
    // The root's case differs, so the prefix keeps the whole folder text and nothing is left out.
    EXPECT_EQ(Run({"assets_units_ship_hull"}, false, "D:\\SRC\\assets\\units\\ship\\ship.dae"), "");
    EXPECT_NE(Info("assets_units_ship_hull"), nullptr);
}

// With skip set, an empty library gives no error, no entries and no message. Without skip, the
// same empty document gives "error" and an Info line with the path in forward slashes.
TEST_F(ImporterInit, EmptyGeometryLibraryIsAnErrorUnlessSkipped) {
    DebugCapture debug;
    EXPECT_EQ(Run({}, true), "");
    EXPECT_TRUE(importer.GetMeshInfos().empty());
    EXPECT_FALSE(debug.Contains("geometrylib empty"));
    Importer other;
    VLib::String error;
    // This reuses the fixture's empty-library document with a second importer, so the first
    // importer's state plays no part.
    other.Init(error, document.get(), {}, "d:\\src\\a.dae", "d:\\src", "e:\\dst", false);
    EXPECT_EQ(error, "error");
    EXPECT_TRUE(debug.Contains("Info: [FColladaMeshImporter::Init] geometrylib empty, skipping file (d:/src/a.dae)!"));
}

// A null document, an empty source path and an empty root each fail with the same error text. Each
// raises its own assertion message, and nothing is stored.
TEST_F(ImporterInit, MissingArgumentsAreReportedAndNothingIsStored) {
    DebugCapture debug;
    VLib::String error;
    importer.Init(error, nullptr, {}, "d:\\src\\a.dae", "d:\\src", "e:\\dst", false);
    EXPECT_EQ(error, "ERROR: at FColladaMeshImporter::Init");
    EXPECT_TRUE(debug.Contains("FColladaMeshImporter(238): Assertion failure"));
    EXPECT_EQ(importer.GetDocument(), nullptr);
    document = colladatest::LoadText(DocumentWithGeometries({"a"}));
    importer.Init(error, document.get(), {}, "", "d:\\src", "e:\\dst", false);
    EXPECT_EQ(error, "ERROR: at FColladaMeshImporter::Init");
    importer.Init(error, document.get(), {}, "d:\\src\\a.dae", "", "e:\\dst", false);
    EXPECT_EQ(error, "ERROR: at FColladaMeshImporter::Init");
    EXPECT_TRUE(debug.Contains("FColladaMeshImporter(239): Assertion failure"));
    EXPECT_TRUE(debug.Contains("FColladaMeshImporter(240): Assertion failure"));
    EXPECT_TRUE(importer.GetMeshInfos().empty());
}

// ".lod1" has an empty base name (see BaseMeshNames), so it is reported and skipped. Only the
// "ship" entry remains.
TEST_F(ImporterInit, BadIdsAreReportedAndPassedOver) {
    DebugCapture debug;
    EXPECT_EQ(Run({".lod1", "Ship-mesh"}), "");
    EXPECT_EQ(importer.GetMeshInfos().size(), 1u);
    EXPECT_TRUE(
        debug.Contains("[VoMeshFile::LoadColladaFile] [d:/src/units/ship.dae]: skipping mesh, invalid "
                       "basemeshname!"));
}

// Both converters must give the same result for every listed semantic. Only the unknown semantic
// differs, in what it reports.
TEST(MeshMappings, SemanticsAndPrimitiveTypes) {
    const struct {
        dae::Semantic from;
        VGfx::DataSemantics to;
    } semantics[] = {
        {dae::Semantic::Position, VGfx::DATASEMANTICS_POSITION},
        {dae::Semantic::Vertex, VGfx::DATASEMANTICS_VERTEX},
        {dae::Semantic::Normal, VGfx::DATASEMANTICS_NORMAL},
        {dae::Semantic::Tangent, VGfx::DATASEMANTICS_GEOTANGENT},
        {dae::Semantic::Binormal, VGfx::DATASEMANTICS_GEOBINORMAL},
        {dae::Semantic::TexCoord, VGfx::DATASEMANTICS_TEXCOORD},
        {dae::Semantic::TexTangent, VGfx::DATASEMANTICS_TANGENT},
        {dae::Semantic::TexBinormal, VGfx::DATASEMANTICS_BINORMAL},
        {dae::Semantic::UV, VGfx::DATASEMANTICS_UV},
        {dae::Semantic::Color, VGfx::DATASEMANTICS_COLOR},
        {dae::Semantic::Extra, VGfx::DATASEMANTICS_EXTRA},
        {dae::Semantic::PointSize, VGfx::DATASEMANTICS_POINTSIZE},
        {dae::Semantic::PointRotation, VGfx::DATASEMANTICS_POINTROTATION},
    };
    for (const auto& s : semantics) {
        // "col" is passed as the set name; for Color it is a known name, as the colour test below
        // shows.
        EXPECT_EQ(ConvertDataSemantic(s.from, "col"), s.to) << int(s.from);
        EXPECT_EQ(ConvertDataSemanticQuiet(s.from), s.to) << int(s.from);
    }
    DebugCapture debug;
    // An unknown semantic gives NONE. The reporting variant ends its message with the name it was
    // given, while the quiet variant's message ends right after "!".
    EXPECT_EQ(ConvertDataSemantic(dae::Semantic::Unknown, "weird"), VGfx::DATASEMANTICS_NONE);
    EXPECT_TRUE(debug.Contains("[ConvertDataSemantic] unsupported semantic! weird"));
    EXPECT_EQ(ConvertDataSemanticQuiet(dae::Semantic::Unknown), VGfx::DATASEMANTICS_NONE);
    EXPECT_TRUE(debug.Contains("[ConvertDataSemantic] unsupported semantic!\n"));

    // Each primitive type maps to the listed integer. A value outside the enum, such as 17, gives
    // -1 and a debug message.
    const struct {
        dae::PrimitiveType type;
        int32_t d3d;
    } primitives[] = {
        {dae::PrimitiveType::Lines, 2},          {dae::PrimitiveType::LineStrips, 3},
        {dae::PrimitiveType::Polygons, 4},       {dae::PrimitiveType::TriangleFans, 6},
        {dae::PrimitiveType::TriangleStrips, 5}, {dae::PrimitiveType::Points, 1},
    };
    for (const auto& p : primitives) EXPECT_EQ(ConvertPrimitiveType(p.type), p.d3d);
    EXPECT_EQ(ConvertPrimitiveType(dae::PrimitiveType(17)), -1);
    EXPECT_TRUE(debug.Contains("[ConvertPrimitiveType] could not convert PrimitiveType!"));
}

// Color always gives COLOR; the name only decides which line is reported. "col"/"vdata0" and
// "vdata1"/"Illum" pair up, other vdata names are echoed, and lowercase "illum" is unsupported, so
// name matching is case-sensitive.
TEST(MeshMappings, ColourSetNamesAreReportedButAlwaysGiveColour) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"col", "found Color/vdata0 semantic!"},        {"vdata0", "found Color/vdata0 semantic!"},
        {"vdata1", "found Illum/vdata1 semantic!"},     {"Illum", "found Illum/vdata1 semantic!"},
        {"vdata2", "found vdata2 semantic!"},           {"vdata0a", "found vdata0a semantic!"},
        {"vdata1a", "found vdata1a semantic!"},         {"vdata2a", "found vdata2a semantic!"},
        {"illum", "unsupported COLOR semantic! illum"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each name, so a line left by an earlier case cannot satisfy this
        // one.
        DebugCapture debug;
        EXPECT_EQ(ConvertDataSemantic(dae::Semantic::Color, c.name), VGfx::DATASEMANTICS_COLOR);
        EXPECT_TRUE(debug.Contains(std::string("[ConvertDataSemantic] ") + c.line)) << c.name << debug.Text();
    }
}

// The expected channel is the number after a lowercase "-channel" minus one ("channel2" gives 1,
// "channel12" gives 11), floored at 0 for "channel0". Uppercase, a missing number, or no "channel"
// at all give 0.
TEST(MeshMappings, ChannelFromSourceId) {
    const struct {
        const char* id;
        int32_t channel;
    } cases[] = {
        {"Ship-map-channel1", 0}, {"Ship-map-channel2", 1}, {"Ship-map-channel0", 0}, {"Ship-vdata1", 0},
        {"Ship-CHANNEL3", 0},     {"x-channel12-y", 11},    {"x-channel", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetChannelFromSourceId(c.id), c.channel) << c.id;
}

// The dot in the folder "v1.2" is not an extension. MapRootedPath needs the root to match exactly,
// case included, at the start of the path and up to a separator ("src2" fails). The failed calls
// leave the output untouched.
TEST(MeshMappings, ExtensionsAreCutOnlyInTheFileName) {
    EXPECT_EQ(VLib::RemoveExtension("d:\\src\\v1.2\\ship.dae"), "d:\\src\\v1.2\\ship");
    EXPECT_EQ(VLib::RemoveExtension("d:\\src\\v1.2\\ship"), "d:\\src\\v1.2\\ship");
    EXPECT_EQ(VLib::ReplaceExtension("d:\\src\\v1.2\\ship.dae", "ani"), "d:\\src\\v1.2\\ship.ani");
    VLib::String mapped = "unchanged";
    EXPECT_TRUE(MapRootedPath("d:\\src\\a\\b.dae", "d:\\src", "e:\\dst", mapped));
    EXPECT_EQ(mapped, "e:\\dst\\a\\b.dae");
    mapped = "unchanged";
    EXPECT_FALSE(MapRootedPath("D:\\SRC\\a\\b.dae", "d:\\src", "e:\\dst", mapped));
    EXPECT_FALSE(MapRootedPath("d:\\src2\\a.dae", "d:\\src", "e:\\dst", mapped));
    EXPECT_FALSE(MapRootedPath("x:\\d:\\src\\a.dae", "d:\\src", "e:\\dst", mapped));
    EXPECT_EQ(mapped, "unchanged");
}

}  // namespace
