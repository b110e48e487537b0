// Documents the loader refuses: each with one clear line naming the document and the element.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "dae/Document.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::FixturePath;
using daetest::ReadFixture;
using testing::HasSubstr;

// Each row is a fixture that LoadDocument must reject outright. It returns nullptr and writes one
// line that starts with the tag, the fixture path and the element, followed by the message.
TEST(DaeBadInput, RefusesBrokenFixturesWithAMessageNamingDocumentAndElement) {
    // What is not a COLLADA 1.4 document, or not safe to read, is refused whole.
    struct Row {
        const char* file;
        const char* element;  // "" where the fault is the document itself
        const char* message;
    } rows[] = {
        {"bad_malformed.dae", "", "not well-formed XML (line "},
        {"bad_not_collada.dae", "<COLLADA>", "not a COLLADA 1.4 document (root <COLLADA> version \"1.5.0\")"},
        {"bad_entities.dae", "", "entity declarations are not accepted"},
    };
    // SCOPED_TRACE names the fixture in any failure of the row, since every row runs the same
    // checks.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // One capture per row, opened inside the loop, so Take returns only the lines of this
        // row's load.
        daetest::ErrorCapture errors;
        EXPECT_EQ(LoadDocument(FixturePath(row.file)), nullptr);
        std::string text = errors.Take();
        // With an empty element the path is followed directly by ": ", so the check still pins
        // down where an element would begin.
        EXPECT_THAT(text, HasSubstr("[dae::LoadDocument] " + FixturePath(row.file) + ": " + row.element));
        EXPECT_THAT(text, HasSubstr(row.message));
    }
}

// Each fault costs only the smallest part it spoils: an input is ignored, a stated count gives way
// to the numbers actually given, or a set or source is left out, which then takes the whole
// geometry with it. Every row still yields a document.
TEST(DaeBadInput, AFaultInsideAMeshCostsTheInputSetSourceOrGeometryItLiesIn) {
    // Each fixture holds one geometry whose single polylist reads positions and normals.
    struct Row {
        const char* file;
        const char* element;
        const char* message;
        const char* consequence;  // how the line ends: what was left out
        size_t geometries;  // left in the library
        size_t inputs;  // of the polylist, when the geometry is left
    } rows[] = {
        {"bad_missing_source.dae", "<input>", "NORMAL input names a missing source \"#Bad-missing\"",
         "; the input is ignored", 1, 1},
        {"bad_stride_semantic.dae", "<input>", "stride 2 is below the 3 the NORMAL semantic needs",
         "; the input is ignored", 1, 1},
        {"bad_count_mismatch.dae", "<float_array id=\"Bad-positions-array\">",
         "count \"12\" disagrees with the 9 numbers of the array", "; its accessors read the numbers given", 1, 2},
        {"bad_index_range.dae", "<polylist>", "index 7 at corner 2 is beyond the 3 values of source \"Bad-positions\"",
         "; the polygon set <polylist> of geometry \"Bad-mesh\" (line 16) is left out", 0, 0},
        {"bad_polylist_face.dae", "<vcount>", "face of 2 corners (a polygon needs at least 3)",
         "; the polygon set <polylist> of geometry \"Bad-mesh\" (line 16) is left out", 0, 0},
        {"bad_stride_zero.dae", "<accessor>", "accessor stride 0 is not usable",
         "; the source \"Bad-positions\" of geometry \"Bad-mesh\" (line 7) is left out", 0, 0},
        // Its own float_array is there, but it is not what the accessor names.
        {"bad_accessor_array.dae", "<accessor>",
         "accessor source \"#Bad-positions-gone\" names no array of this document",
         "; the source \"Bad-positions\" of geometry \"Bad-mesh\" (line 7) is left out", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        daetest::ErrorCapture errors;
        auto document = LoadDocument(FixturePath(row.file));
        ASSERT_TRUE(document);
        std::string text = errors.Take();
        EXPECT_THAT(text, HasSubstr("[dae::LoadDocument] " + FixturePath(row.file) + ": " + row.element));
        // The message, its consequence and the newline must sit together, so each fault is
        // reported on a single line that ends with what was left out.
        EXPECT_THAT(text, HasSubstr(std::string(row.message) + row.consequence + "\n"));
        // ASSERT rather than EXPECT, so a wrong count never reaches GetEntity(0) below.
        ASSERT_EQ(document->GetGeometryLibrary()->GetEntityCount(), row.geometries);
        // These rows lose their polygon set or their position source, and the geometry goes with
        // them, reported on a second line that names it.
        if (row.geometries == 0) {
            // Without a set to draw or positions to draw with, nothing of the geometry is usable.
            EXPECT_THAT(text, HasSubstr("; the geometry \"Bad-mesh\" (line 5) is left out\n"));
            continue;
        }
        // Whatever the fault, the kept geometry still has its one polylist, whose first input is
        // positions indexed 0, 1, 2.
        Mesh* mesh = document->GetGeometryLibrary()->GetEntity(0)->GetMesh();
        ASSERT_EQ(mesh->GetPolygonsCount(), 1u);
        EXPECT_EQ(mesh->GetPolygons(0)->GetInputCount(), row.inputs);
        EXPECT_EQ(mesh->GetPolygons(0)->GetInput(0)->GetSemantic(), Semantic::Position);
        EXPECT_EQ(mesh->GetPolygons(0)->GetInput(0)->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
        // Every kept case has three positions. With the count mismatch the accessor reads the 9
        // numbers given, three per position, which makes 3 values rather than the 4 that a count
        // of 12 would claim.
        EXPECT_EQ(mesh->GetPositionSource()->GetValueCount(), 3u);
    }
}

// A path that cannot be opened gives nullptr and a line with the file name, the words cannot be
// read and an error number.
TEST(DaeBadInput, ReportsAFileThatCannotBeRead) {
    daetest::ErrorCapture errors;
    EXPECT_EQ(LoadDocument(FixturePath("no_such_file.dae")), nullptr);
    EXPECT_THAT(errors.Take(), HasSubstr("no_such_file.dae: cannot be read (error 2)"));
}

// Each row loads a fixture's text with from replaced by to, under the name edited.dae. A fault in
// the scene, or in the graph of controllers or nodes, refuses the whole document.
TEST(DaeBadInput, RefusesControllerCyclesForeignScenesAndSelfInstancingNodes) {
    // Faults in what the whole document hangs on: its scene and its graphs of controllers and nodes.
    struct Row {
        const char* what;
        const char* file;
        const char* from;
        const char* to;
        const char* message;
    } rows[] = {
        {"controllers that name each other", "morph.dae", "<morph source=\"#Face-mesh\"",
         "<morph source=\"#Face-skin\"", "controllers name each other in a cycle"},
        {"a scene in another document", "scene_url_self.dae", "./scene_url_self.dae#Scene", "./other.dae#Scene",
         "url \"./other.dae#Scene\" names no visual scene"},
        {"a scene in a document of the same name elsewhere", "scene_url_self.dae", "./scene_url_self.dae#Scene",
         "../edited.dae#Scene", "url \"../edited.dae#Scene\" names no visual scene"},
        {"a node that instantiates itself", "library_nodes.dae", "sid=\"Tip\" type=\"JOINT\">",
         "sid=\"Tip\" type=\"JOINT\"><instance_node url=\"#Skeleton\"/>",
         "node \"Skeleton\" instantiates itself through <instance_node>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = daetest::EditFixture(row.file, row.from, row.to);
        daetest::ErrorCapture errors;
        // The scene rows are checked against this name. Both ./other.dae and ../edited.dae fail,
        // so a url must name this very document, not merely a file of the same name in another
        // folder.
        EXPECT_EQ(LoadDocumentFromMemory(text.data(), text.size(), "edited.dae"), nullptr);
        std::string lines = errors.Take();
        // Only the prefix up to the opening angle bracket is fixed, because each row names a
        // different element.
        EXPECT_THAT(lines, HasSubstr("[dae::LoadDocument] edited.dae: <"));
        EXPECT_THAT(lines, HasSubstr(row.message));
    }
}

// Here the document loads and only the one inconsistent controller, curve, set or input is left
// out; each row's rest then checks that its neighbours survived.
TEST(DaeBadInput, InconsistentControllersCurvesAndSetsAreLeftOutAlone) {
    auto controllers = [](Document& d) { return d.GetControllerLibrary()->GetEntityCount(); };
    auto curve = [](Document& d, const char* sid, const char* qualifier) {
        return daetest::FindCurve(d.GetVisualSceneInstance()->GetChild(0), sid, qualifier);
    };
    // Every skin.dae row except the empty controller ends with this suffix, and its check expects
    // an empty controller library once Arm-skin is gone.
    const std::string skinGone = "; the controller \"Arm-skin\" (line 29) is left out\n";
    struct Row {
        const char* what;
        const char* file;
        const char* from;
        const char* to;
        std::string message;  // with what the line says was left out
        // Runs on the loaded document after the common line checks. Rows that use the helpers
        // capture them by reference; the others capture nothing.
        std::function<void(Document&)> rest;
    } rows[] = {
        {"joint index beyond the joints", "skin.dae", "<v>0 0  0 1", "<v>5 0  0 1",
         "joint index 5 of vertex 0 is beyond the 3 joints" + skinGone,
         [&](Document& d) { EXPECT_EQ(controllers(d), 0u); }},
        {"weight index beyond the weights", "skin.dae", "<v>0 0  0 1", "<v>0 9  0 1",
         "weight index 9 of vertex 0 is beyond the 8 weights" + skinGone,
         [&](Document& d) { EXPECT_EQ(controllers(d), 0u); }},
        {"influences that do not match the positions", "skin.dae", "<vertex_weights count=\"4\">",
         "<vertex_weights count=\"3\">", "count 3 disagrees with the 4 entries of vcount" + skinGone,
         [&](Document& d) { EXPECT_EQ(controllers(d), 0u); }},
        {"v shorter than vcount needs", "skin.dae", "2 6 1 7</v>", "2 6 1</v>",
         "vcount needs 20 entries in v, it has 19" + skinGone, [&](Document& d) { EXPECT_EQ(controllers(d), 0u); }},
        {"matrices that do not match the joints", "skin.dae", "count=\"3\" stride=\"16\"", "count=\"2\" stride=\"16\"",
         "3 joints but 2 inverse bind matrices" + skinGone,
         [&](Document& d) {
             // The skin is dropped, but the mesh it would deform keeps both of its faces.
             EXPECT_EQ(controllers(d), 0u);
             // The skinned geometry itself is whole.
             EXPECT_EQ(d.GetGeometryLibrary()->FindDaeId("Arm-mesh")->GetMesh()->GetPolygons(0)->GetFaceCount(), 2u);
         }},
        {"a controller of neither kind", "skin.dae", "<library_controllers>",
         "<library_controllers><controller id=\"Arm-pose\"/>",
         "controller holds neither skin nor morph; the controller \"Arm-pose\" (line 28) is left out\n",
         [&](Document& d) {
             // The added empty controller is the only one lost; Arm-skin remains with its 4
             // influences.
             ASSERT_EQ(controllers(d), 1u);
             EXPECT_EQ(d.GetControllerLibrary()->GetEntity(0)->GetSkinController()->GetInfluenceCount(), 4u);
         }},
        {"skin weights read from names", "skin.dae", "<accessor source=\"#Arm-skin-weights-array\"",
         "<accessor source=\"#Arm-skin-joints-array\"", "source reads a <Name_array>, not a float_array" + skinGone,
         [&](Document& d) { EXPECT_EQ(controllers(d), 0u); }},
        {"triangle count beyond the indices", "ship_zup_cm.dae", "<triangles material=\"Base-material\" count=\"1\">",
         "<triangles material=\"Base-material\" count=\"4611686018427387904\">",
         "count 4611686018427387904 is more than the 12 indices of the list; the polygon set <triangles "
         "material=\"Base-material\"> of geometry \"Ship-mesh\" (line 52) is left out\n",
         [](Document& d) {
             // The huge count is measured against the 12 indices the list actually holds. Only
             // that triangles set is lost: the mesh keeps its other set and the library keeps all
             // 3 geometries.
             Mesh* mesh = d.GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh();
             ASSERT_EQ(mesh->GetPolygonsCount(), 1u);
             EXPECT_EQ(mesh->GetPolygons(0)->GetMaterialSemantic(), "mat_steel-material");
             EXPECT_EQ(d.GetGeometryLibrary()->GetEntityCount(), 3u);
         }},
        {"output keys that disagree with the inputs", "animated.dae", "#a1-o-a\" count=\"2\"", "#a1-o-a\" count=\"1\"",
         "OUTPUT has 1 entries for 2 keys; the channel \"Door-node/translate.X\" of animation \"Door-translate.X\" "
         "(line 15) is left out\n",
         [&](Document& d) {
             // Only the channel with the short OUTPUT is dropped; rotateZ in the same file still
             // has its two keys.
             EXPECT_EQ(curve(d, "translate", ".X"), nullptr);
             ASSERT_NE(curve(d, "rotateZ", ".ANGLE"), nullptr);
             EXPECT_EQ(curve(d, "rotateZ", ".ANGLE")->GetKeyCount(), 2u);
         }},
        {"tangents that disagree with the keys", "animated.dae", "a3-it-a\" count=\"3\" stride=\"2\"",
         "a3-it-a\" count=\"2\" stride=\"3\"",
         "IN_TANGENT has 2 entries for 3 keys; the channel \"Door-node/translate.Y\" of animation \"Door-translate.Y\" "
         "(line 41) is left out\n",
         [&](Document& d) {
             // Two entries of three values each for three keys fail the count check, so
             // translate.Y is dropped while translate.X stays.
             EXPECT_EQ(curve(d, "translate", ".Y"), nullptr);
             EXPECT_NE(curve(d, "translate", ".X"), nullptr);
         }},
        {"tangents of no usable stride", "animated.dae",
         "count=\"2\">0.5 1.5</float_array><technique_common><accessor source=\"#a5-it-a\" count=\"2\" stride=\"1\"/>",
         "count=\"6\">0 0 0 0 0 0</float_array><technique_common><accessor source=\"#a5-it-a\" count=\"2\" "
         "stride=\"3\"/>",
         "tangent stride 3 fits neither 1 nor 2 values; the channel \"Door-node/scale.X\" of animation "
         "\"Door-scale.X\" "
         "(line 71) is left out\n",
         [&](Document& d) {
             // Tangents are read as one or two values per key, and stride 3 fits neither. Only
             // scale.X is dropped; scale.Y stays.
             EXPECT_EQ(curve(d, "scale", ".X"), nullptr);
             EXPECT_NE(curve(d, "scale", ".Y"), nullptr);
         }},
        {"target member of no value", "animated.dae", "target=\"Door-node/rotateZ.ANGLE\"",
         "target=\"Door-node/rotateZ.W\"",
         "target \"Door-node/rotateZ.W\" names no value of its transform; the channel \"Door-node/rotateZ.W\" of "
         "animation \"Door-rotateZ\" (line 26) is left out\n",
         [&](Document& d) { EXPECT_EQ(curve(d, "rotateZ", ".ANGLE"), nullptr); }},
        {"an input that reads a source of names", "other_arrays.dae", "source=\"#Tri-normals\" offset=\"1\"",
         "source=\"#Tri-names\" offset=\"1\"",
         "NORMAL input names source \"#Tri-names\", which holds no float values; the input is ignored\n",
         [](Document& d) {
             // The NORMAL input that points at names is ignored, leaving the set with only its
             // position input.
             Polygons* set = d.GetGeometryLibrary()->GetEntity(0)->GetMesh()->GetPolygons(0);
             ASSERT_EQ(set->GetInputCount(), 1u);
             EXPECT_EQ(set->GetInput(0)->GetSemantic(), Semantic::Position);
         }},
        {"a vertices input that reads a source of names", "other_arrays.dae",
         "<input semantic=\"POSITION\" source=\"#Tri-positions\"/>",
         "<input semantic=\"POSITION\" source=\"#Tri-positions\"/><input semantic=\"COLOR\" source=\"#Tri-names\"/>",
         "vertices COLOR input names source \"#Tri-names\", which holds no float values; the input is ignored\n",
         [](Document& d) {
             // The COLOR input added to the vertices is ignored, so the vertices keep their one
             // source and the set keeps its two inputs.
             Mesh* mesh = d.GetGeometryLibrary()->GetEntity(0)->GetMesh();
             ASSERT_EQ(mesh->GetVertexSources().size(), 1u);
             EXPECT_EQ(mesh->GetPolygons(0)->GetInputCount(), 2u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = daetest::EditFixture(row.file, row.from, row.to);
        daetest::ErrorCapture errors;
        // A fresh capture and a fresh document per row, so one row's lines cannot satisfy another
        // row's checks.
        auto document = LoadDocumentFromMemory(text.data(), text.size(), "edited.dae");
        ASSERT_TRUE(document);
        std::string lines = errors.Take();
        EXPECT_THAT(lines, HasSubstr("[dae::LoadDocument] edited.dae: <"));
        EXPECT_THAT(lines, HasSubstr(row.message));
        // rest runs only after the load and the line checks, on a document the ASSERT above proved
        // exists.
        row.rest(*document);
    }
}

// Both inputs fail with the same not well-formed XML line as a broken fixture, each reported under
// its own name.
TEST(DaeBadInput, EmptyAndNonXmlBytesAreRefused) {
    daetest::ErrorCapture errors;
    EXPECT_EQ(LoadDocumentFromMemory("", 0, "empty.dae"), nullptr);
    // A char array built from a list gets no terminator added, so sizeof gives its six bytes, the
    // embedded NUL included.
    const char binary[] = {'\x89', 'P', 'N', 'G', '\0', '\x1a'};
    EXPECT_EQ(LoadDocumentFromMemory(binary, sizeof(binary), "binary.dae"), nullptr);
    std::string lines = errors.Take();
    EXPECT_THAT(lines, HasSubstr("empty.dae: not well-formed XML"));
    EXPECT_THAT(lines, HasSubstr("binary.dae: not well-formed XML"));
}

// Both geometries are removed, yet the controllers that name them still load. Each broken
// reference becomes null with a line of its own, instead of refusing the document.
TEST(DaeBadInput, ControllersOfGeometriesThatAreGoneLoadWithoutThem) {
    // What a document saved after its converted meshes were stripped looks like.
    std::string text = ReadFixture("morph.dae");
    for (const char* id : {"<geometry id=\"Face-mesh\"", "<geometry id=\"Face-smile-mesh\""}) {
        size_t at = text.find(id);
        ASSERT_NE(at, std::string::npos);
        // "</geometry>" has 11 characters, so the erased span runs from the opening tag through
        // the end of its own closing tag. The search starts at at, so it cannot match the end of
        // an earlier geometry.
        text.erase(at, text.find("</geometry>", at) + 11 - at);
    }
    daetest::ErrorCapture errors;
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "stripped.dae");
    ASSERT_TRUE(document);
    std::string lines = errors.Take();
    EXPECT_THAT(lines, HasSubstr("stripped.dae: <morph> (line "));
    EXPECT_THAT(lines, HasSubstr("source \"#Face-mesh\" names no geometry or controller; the controller has no base"));
    EXPECT_THAT(lines, HasSubstr("morph target \"Face-smile-mesh\" names no geometry; it is left out"));
    MorphController* morph = document->GetControllerLibrary()->FindDaeId("Face-morph")->GetMorphController();
    // The missing base leaves GetBaseTarget null rather than refusing the morph.
    EXPECT_EQ(morph->GetBaseTarget(), nullptr);
    // Of the two targets only Face-frown-mesh remains, keeping its weight of 0.75.
    ASSERT_EQ(morph->GetTargetCount(), 1u);
    EXPECT_EQ(morph->GetTarget(0)->geometry->GetDaeId(), "Face-frown-mesh");
    EXPECT_FLOAT_EQ(morph->GetTarget(0)->weight, 0.75f);
    // The skin controller also loads, with no base geometry.
    EXPECT_EQ(document->GetControllerLibrary()->FindDaeId("Face-skin")->GetBaseGeometry(), nullptr);
}
