// Constructs of real exporters that are read where that is safe, or cost only the element they
// lie in: the document loads, the line names what was left out, and the rest is whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/OutputText.h"
#include "common/TempDir.h"
#include "dae/Document.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::Entry;
using daetest::FindCurve;
using daetest::FindTransform;
using daetest::FixturePath;
using daetest::GeometryIds;
using daetest::Outputs;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Loads a fixture and keeps the lines it reported.
struct Loaded {
    // The capture is opened before the load, so every line of this load is kept. prefix is built
    // from the same FixturePath string, so whole reported lines can be matched.
    explicit Loaded(const std::string& name) {
        daetest::ErrorCapture errors;
        document = LoadDocument(FixturePath(name));
        lines = errors.Take();
        prefix = "[dae::LoadDocument] " + FixturePath(name) + ": ";
    }
    // This is null when the load failed.
    std::unique_ptr<Document> document;
    std::string lines;
    std::string prefix;  // how each of its lines begins
};

}  // namespace

// An unnamed param still binds when it alone covers the entry. An IDREF covers a target, a float
// covers a weight, and a float4x4 covers a stride of 16. Only an accessor that binds nothing costs
// something.
TEST(DaeElementFaults, UnnamedParamsSpanningTheEntryBindItsValues) {
    Loaded loaded("unnamed_params.dae");
    ASSERT_TRUE(loaded.document);
    Document& document = *loaded.document;
    ControllerLibrary& controllers = *document.GetControllerLibrary();
    ASSERT_EQ(controllers.GetEntityCount(), 2u);

    // The morph: an unnamed IDREF param for its targets, an unnamed float for its weights.
    MorphController* morph = controllers.FindDaeId("Hand-morph")->GetMorphController();
    // The morph's one target and its 0.4 weight come from accessors whose only param is unnamed.
    ASSERT_EQ(morph->GetTargetCount(), 1u);
    EXPECT_EQ(morph->GetTarget(0)->geometry->GetDaeId(), "Hand-fist-mesh");
    EXPECT_FLOAT_EQ(morph->GetTarget(0)->weight, 0.4f);

    // The skin over it: one float4x4 over a stride of 16, one float per weight.
    SkinController* skin = controllers.FindDaeId("Hand-skin")->GetSkinController();
    EXPECT_EQ(skin->GetBaseGeometry()->GetDaeId(), "Hand-mesh");
    ASSERT_EQ(skin->GetJointCount(), 2u);
    EXPECT_EQ(skin->GetJoint(1)->id, "Bone2");
    // The expected inverse bind pose of joint 1 is a default matrix with -1 at row 0 and column 3.
    // Joint 0's is the default matrix.
    Matrix44 second;
    second.at(0, 3) = -1.0f;
    EXPECT_EQ(skin->GetJoint(1)->bindPoseInverse, second);
    EXPECT_EQ(skin->GetJoint(0)->bindPoseInverse, Matrix44());
    // There are three vertex influence lists. Vertex 1 has two pairs whose weights, 0.75 and 0.25,
    // add up to 1.
    ASSERT_EQ(skin->GetInfluenceCount(), 3u);
    const auto& pairs = skin->GetVertexInfluence(1)->pairs;
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].jointIndex, 1);
    EXPECT_FLOAT_EQ(pairs[0].weight, 0.75f);
    EXPECT_FLOAT_EQ(pairs[1].weight, 0.25f);

    // The channel with one unnamed float for times and values is read; the one whose two unnamed
    // floats bind nothing is the only thing left out.
    SceneNode* hand = document.GetVisualSceneInstance()->GetChild(1);
    ASSERT_EQ(hand->GetName(), "Hand");
    AnimationCurve* x = daetest::FindCurve(hand, "translate", ".X");
    ASSERT_NE(x, nullptr);
    EXPECT_THAT(Outputs(x), ElementsAre(1.0f, 4.0f));
    EXPECT_FLOAT_EQ(x->GetKey(1)->input, 0.5f);
    EXPECT_EQ(daetest::FindCurve(hand, "translate", ".Y"), nullptr);
    // The line names the accessor with its line, then the channel and the animation with their
    // line.
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<accessor> (line 19): accessor binds none of its values (every param is "
                          "unnamed); the channel \"Hand-node/translate.Y\" of animation \"Hand-lift\" "
                          "(line 21) is left out\n"));
    // Count finds the prefix exactly once, so the dropped Y channel is the only thing reported.
    EXPECT_EQ(testutil::Count(loaded.lines, loaded.prefix), 1u) << loaded.lines;
}

// A count attribute that disagrees with the numbers given is reported, and the numbers themselves
// are used, as long as every accessor finds enough of them.
TEST(DaeElementFaults, FloatArrayCountsThatDisagreeAreReadWhenTheNumbersSuffice) {
    Loaded loaded("float_count_mismatch.dae");
    ASSERT_TRUE(loaded.document);
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<float_array id=\"Plank-positions-array\"> (line 10): count "
                          "\"9\" disagrees with the 12 numbers of the array; its "
                          "accessors read the numbers given\n"));
    // There are 12 numbers at stride 3, which gives 4 positions although the count attribute said
    // 9.
    Mesh* mesh = loaded.document->GetGeometryLibrary()->FindDaeId("Plank-mesh")->GetMesh();
    Source* positions = mesh->GetPositionSource();
    ASSERT_EQ(positions->GetValueCount(), 4u);
    EXPECT_THAT(Entry(positions, 3), ElementsAre(0.0f, 1.0f, 0.0f));

    // Three numbers cannot give two normals: that source goes, and the input that reads it.
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<accessor> (line 15): accessor count 2 with stride 3 needs more "
                          "than the 3 numbers of its array; the source \"Plank-normals\" "
                          "of geometry \"Plank-mesh\" (line 13) is left out\n"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<input> (line 20): NORMAL input names source "
                          "\"#Plank-normals\", which was left out; the input is ignored\n"));
    // The set survives with its one position input. Its six indices describe two triangles that
    // share vertices 0 and 2.
    EXPECT_EQ(mesh->FindSourceById("Plank-normals"), nullptr);
    ASSERT_EQ(mesh->GetPolygonsCount(), 1u);
    Polygons* set = mesh->GetPolygons(0);
    EXPECT_EQ(set->GetFaceCount(), 2u);
    ASSERT_EQ(set->GetInputCount(), 1u);
    EXPECT_EQ(set->GetInput(0)->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// A unit written with one decimal comma is read as with a point, and a line gives the value used.
TEST(DaeElementFaults, AUnitWithADecimalCommaIsReadAsItsNumber) {
    Loaded loaded("unit_decimal_comma.dae");
    ASSERT_TRUE(loaded.document);
    EXPECT_FLOAT_EQ(loaded.document->GetAsset()->GetUnitInMeters(), 0.01f);
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix + "<unit> (line 4): meter \"0,010000\" has a decimal comma; read as 0.01\n"));
    Source* positions = loaded.document->GetGeometryLibrary()->GetEntity(0)->GetMesh()->GetPositionSource();
    EXPECT_THAT(Entry(positions, 2), ElementsAre(0.0f, 12.0f, 0.0f));
}

// Once a document writes decimals with commas, every number is read that way, and that is reported
// once, at the first element where it was needed. An array that also holds a number with a point,
// or that separates numbers with commas, still fails.
TEST(DaeElementFaults, NumbersWithDecimalCommasAreReadOnceNoPointIsInTheWay) {
    Loaded loaded("decimal_commas.dae");
    ASSERT_TRUE(loaded.document);
    Document& document = *loaded.document;
    EXPECT_FLOAT_EQ(document.GetAsset()->GetUnitInMeters(), 0.01f);
    Source* positions = document.GetGeometryLibrary()->FindDaeId("Globe-mesh")->GetMesh()->GetPositionSource();
    // Entry 0 holds -0.5 and 34.693176, both written with commas. The same reading applies to the
    // transform values and the rotation angle below.
    EXPECT_THAT(Entry(positions, 0), ElementsAre(0.0f, -0.5f, 34.693176f));
    EXPECT_THAT(Entry(positions, 1), ElementsAre(1.25f, 0.0f, 0.0f));
    EXPECT_THAT(Entry(positions, 2), ElementsAre(0.0f, 12.5f, -7.0f));
    SceneNode* globe = document.GetVisualSceneInstance()->GetChild(0);
    ASSERT_EQ(globe->GetTransformCount(), 2u);
    EXPECT_THAT(globe->GetTransform(0)->GetValues(), ElementsAre(-7.589569f, -14.885468f, 0.0f));
    EXPECT_FLOAT_EQ(globe->GetTransform(1)->GetAngle(), 147.423584f);
    // Said once for the document, at the first element that needed it.
    const std::string note =
        "numbers written with a decimal comma; read as with a point here and wherever else "
        "they are\n";
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix + "<float_array id=\"Globe-positions-array\"> (line 10): " + note));
    // The note appears once even though several elements needed it.
    EXPECT_EQ(testutil::Count(loaded.lines, note), 1u);
    // A number holding a point beside one with a comma, and commas between numbers, still cost
    // their source and so their geometry.
    EXPECT_THAT(GeometryIds(document), ElementsAre("Globe-mesh"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<float_array id=\"Mixed-positions-array\"> (line 19): "
                          "float_array holds text that is not a number"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<float_array id=\"Listed-positions-array\"> (line 27): "
                          "float_array holds text that is not a number"));
}

// An empty up_axis takes the Y default and is reported, while the mesh stays readable.
TEST(DaeElementFaults, AnEmptyUpAxisIsYUp) {
    Loaded loaded("up_axis_empty.dae");
    ASSERT_TRUE(loaded.document);
    EXPECT_EQ(loaded.document->GetAsset()->GetUpAxis(), UpAxis::Y);
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix + "<up_axis> (line 4): up_axis is empty; Y_UP, the default, is used\n"));
    EXPECT_EQ(loaded.document->GetGeometryLibrary()->GetEntity(0)->GetMesh()->GetPolygons(0)->GetFaceCount(), 1u);
}

// Each row edits one value in the ship fixture. The load must report exactly that one line, keep
// all geometries, and pass the row's check. The document is then saved and reloaded, and the check
// must pass again with nothing reported.
TEST(DaeElementFaults, AnUnreadableUnitUpAxisOrTransformTakesItsDefault) {
    // Only the element's own value is lost: the node keeps its other transforms and the document
    // its meshes, and the document saved again holds the value that was used.
    auto ship = [](Document& d) { return d.GetVisualSceneInstance()->GetChild(0); };
    // values is captured by copy, so the returned check keeps its own vector after translation
    // returns. The scale check shows the node's other transforms are untouched.
    auto translation = [&](const std::vector<float>& values) {
        return [&, values](Document& d) {
            EXPECT_EQ(FindTransform(ship(d), "translate")->GetValues(), values);
            EXPECT_THAT(FindTransform(ship(d), "scale")->GetValues(), ElementsAre(1.0f, 2.0f, 3.0f));
        };
    };
    auto unit = [](float meters) {
        return [meters](Document& d) { EXPECT_FLOAT_EQ(d.GetAsset()->GetUnitInMeters(), meters); };
    };
    auto upAxis = [](UpAxis axis) { return [axis](Document& d) { EXPECT_EQ(d.GetAsset()->GetUpAxis(), axis); }; };
    // These are the tails of the expected lines that several rows share.
    const std::string identity = "needs 3 numbers; the identity transform is used\n";
    const std::string unitDefault = " is not a positive number; 1, the default, is used\n";
    struct Row {
        const char* what;
        const char* from;
        const char* to;
        std::string line;  // after the document's name
        std::function<void(Document&)> check;
    } rows[] = {
        {"a translate of two numbers", ">10 20 30<", ">1 2<", "<translate> (line 84): translate " + identity,
         translation({0, 0, 0})},
        {"a translate holding a word", ">10 20 30<", ">1 2 x<", "<translate> (line 84): translate " + identity,
         translation({0, 0, 0})},
        {"a matrix of 15 numbers", "<translate sid=\"translate\">10 20 30</translate>",
         "<matrix sid=\"pose\">2 0 0 0 0 2 0 0 0 0 2 0 0 0 0</matrix>",
         "<matrix> (line 84): matrix needs 16 numbers; the identity transform is used\n",
         [&](Document& d) {
             // The 15-number matrix becomes the 16 values of the identity. The node still has
             // three transforms, because the matrix took the place of the translate.
             Transform* pose = FindTransform(ship(d), "pose");
             ASSERT_NE(pose, nullptr);
             EXPECT_EQ(pose->GetType(), TransformType::Matrix);
             EXPECT_THAT(pose->GetValues(), ElementsAre(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
             EXPECT_EQ(ship(d)->GetTransformCount(), 3u);
         }},
        {"a unit of zero metres", "meter=\"0.01\"", "meter=\"0\"", "<unit> (line 6): meter \"0\"" + unitDefault,
         unit(1.0f)},
        {"a unit without a number", "meter=\"0.01\"", "meter=\"\"", "<unit> (line 6): meter \"\"" + unitDefault,
         unit(1.0f)},
        {"a unit as a word", "meter=\"0.01\"", "meter=\"cm\"", "<unit> (line 6): meter \"cm\"" + unitDefault,
         unit(1.0f)},
        {"a unit with two commas", "meter=\"0.01\"", "meter=\"0,0,1\"",
         "<unit> (line 6): meter \"0,0,1\"" + unitDefault, unit(1.0f)},
        {"an up axis in lower case", "<up_axis>Z_UP<", "<up_axis>z_up<",
         "<up_axis> (line 7): up axis \"z_up\" read as Z_UP\n", upAxis(UpAxis::Z)},
        {"an up axis with a sign", "<up_axis>Z_UP<", "<up_axis>-Y_UP<",
         "<up_axis> (line 7): unknown up axis \"-Y_UP\"; Y_UP, the default, is used\n", upAxis(UpAxis::Y)},
    };
    // The directory holds the saved copy of each row's document for the reload.
    testutil::TempDir dir("vo_daefaults");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string text = daetest::EditFixture("ship_zup_cm.dae", row.from, row.to);
        daetest::ErrorCapture errors;
        auto document = LoadDocumentFromMemory(text.data(), text.size(), "edited.dae");
        ASSERT_TRUE(document);
        const std::string lines = errors.Take();
        EXPECT_THAT(lines, HasSubstr("[dae::LoadDocument] edited.dae: " + row.line));
        // Count must find exactly one reported line, so the edit costs nothing beyond its own
        // element.
        EXPECT_EQ(testutil::Count(lines, "[dae::LoadDocument]"), 1u) << lines;
        EXPECT_THAT(GeometryIds(*document), ElementsAre("Ship-mesh", "Ship-mesh.lod1", "Ship-spline"));
        EXPECT_EQ(document->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh()->GetPolygonsCount(), 2u);
        row.check(*document);

        // Saving writes out the value that was used. On reload nothing is reported, and the same
        // check holds.
        const std::string saved = (dir / "saved.dae").string();
        ASSERT_TRUE(SaveDocument(document.get(), saved));
        auto reloaded = LoadDocument(saved);
        ASSERT_TRUE(reloaded);
        // Take at the load emptied the capture, so this sees only the save and the reload.
        EXPECT_EQ(errors.Take(), "");
        row.check(*reloaded);
    }
}

// A channel whose target names a missing node, or a sid the node lacks, is dropped with a line.
// Targets that reach something other than a node transform are not read here and report nothing.
// In every row only the X channel is lost.
TEST(DaeElementFaults, AChannelAimedAtNothingIsLeftOutWithALine) {
    const std::string animation = " of animation \"Door-translate.X\" (line 15) is left out\n";
    struct Row {
        const char* what;
        const char* target;
        std::string line;  // "" when the channel is no fault of this layer
    } rows[] = {
        {"a node that does not exist", "NoSuchNode/loc.X",
         "<channel> (line 15): target \"NoSuchNode/loc.X\" names no element of this document; the channel "
         "\"NoSuchNode/loc.X\"" +
             animation},
        {"a sid that the node does not carry", "Door-node/nosid.X",
         "<channel> (line 15): target \"Door-node/nosid.X\" names no sid of node \"Door-node\"; the channel "
         "\"Door-node/nosid.X\"" +
             animation},
        // What is animated but is no transform of a node is not read here, and is no fault.
        {"an effect", "Mat-effect/diffuse", ""},
        {"a light instanced by the node", "Door-node/lamp/color", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fixture's X channel gets the row's target, so that one channel is what each row
        // tests.
        std::string text = daetest::EditFixture("animated.dae", "target=\"Door-node/translate.X\"",
                                                std::string("target=\"") + row.target + "\"");
        // An instance_light with sid lamp is placed after the scale transform, so the light row
        // names a sid that exists but is not a transform.
        const std::string scale = "<scale sid=\"scale\">1 1 1</scale>";
        text.insert(text.find(scale) + scale.size(), "<instance_light sid=\"lamp\" url=\"#Lamp\"/>");
        daetest::ErrorCapture errors;
        auto document = LoadDocumentFromMemory(text.data(), text.size(), "edited.dae");
        ASSERT_TRUE(document);
        const std::string lines = errors.Take();
        // A row with an empty expected line must report nothing at all. Every other row must
        // report exactly one line.
        EXPECT_EQ(testutil::Count(lines, "[dae::LoadDocument]"), row.line.empty() ? 0u : 1u) << lines;
        if (!row.line.empty()) {
            EXPECT_THAT(lines, HasSubstr("[dae::LoadDocument] edited.dae: " + row.line));
        }
        // The channel is all that is lost.
        SceneNode* door = document->GetVisualSceneInstance()->GetChild(0);
        EXPECT_EQ(FindCurve(door, "translate", ".X"), nullptr);
        EXPECT_NE(FindCurve(door, "translate", ".Y"), nullptr);
        EXPECT_NE(FindCurve(door, "rotateZ", ".ANGLE"), nullptr);
    }
}

// The morph's accessor counts 3 targets where its array has 2 names, so the whole morph controller
// is dropped and reported with the accessor and controller lines.
TEST(DaeElementFaults, AMorphCountingMoreTargetsThanItNamesIsLeftOut) {
    Loaded loaded("morph_target_count.dae");
    ASSERT_TRUE(loaded.document);
    Document& document = *loaded.document;
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<accessor> (line 36): accessor count 3 exceeds the 2 names of "
                          "its array; the controller \"Face-morph\" (line 33) is left "
                          "out\n"));
    ControllerLibrary& controllers = *document.GetControllerLibrary();
    ASSERT_EQ(controllers.GetEntityCount(), 1u);
    EXPECT_EQ(controllers.FindDaeId("Face-morph"), nullptr);
    // The skin over the morph keeps the geometry it reached through it, with its influences.
    SkinController* skin = controllers.FindDaeId("Face-skin")->GetSkinController();
    EXPECT_EQ(skin->GetTargetController(), nullptr);
    ASSERT_NE(skin->GetBaseGeometry(), nullptr);
    EXPECT_EQ(skin->GetBaseGeometry()->GetDaeId(), "Face-mesh");
    EXPECT_EQ(skin->GetInfluenceCount(), 3u);
    EXPECT_EQ(skin->GetJoint(0)->id, "Jaw");
    // Every geometry, the targets included, is there as written.
    EXPECT_THAT(GeometryIds(document), ElementsAre("Face-mesh", "Face-smile-mesh", "Face-frown-mesh"));
    Source* smile = document.GetGeometryLibrary()->FindDaeId("Face-smile-mesh")->GetMesh()->GetPositionSource();
    EXPECT_THAT(Entry(smile, 1), ElementsAre(1.0f, 0.25f, 0.0f));
}

// A mesh with an empty position source and no polygon sets loads as an empty mesh without any
// line. Its position source exists with stride 3 and no entries.
TEST(DaeElementFaults, AnEmptySourceInAMeshWithoutPolygonsMakesAnEmptyMesh) {
    Loaded loaded("empty_source.dae");
    ASSERT_TRUE(loaded.document);
    EXPECT_EQ(loaded.lines, "");
    Document& document = *loaded.document;
    EXPECT_THAT(GeometryIds(document), ElementsAre("Marker-mesh", "Post-mesh"));
    Mesh* marker = document.GetGeometryLibrary()->FindDaeId("Marker-mesh")->GetMesh();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->GetPolygonsCount(), 0u);
    ASSERT_NE(marker->GetPositionSource(), nullptr);
    EXPECT_EQ(marker->GetPositionSource()->GetValueCount(), 0u);
    EXPECT_EQ(marker->GetPositionSource()->GetStride(), 3u);
    Mesh* post = document.GetGeometryLibrary()->FindDaeId("Post-mesh")->GetMesh();
    EXPECT_THAT(Entry(post->GetPositionSource(), 2), ElementsAre(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(post->GetPolygons(0)->GetFaceCount(), 1u);
}

// Each fault costs only the element that holds it. A foreign vertices reference drops its polygon
// set, an accessor naming a missing array drops its source and the inputs reading it, and a mesh
// with no readable set drops its geometry.
TEST(DaeElementFaults, ForeignVerticesAndMissingArraysCostTheirSetSourceOrGeometry) {
    Loaded loaded("foreign_references.dae");
    ASSERT_TRUE(loaded.document);
    Document& document = *loaded.document;
    const std::string& p = loaded.prefix;
    EXPECT_THAT(loaded.lines,
                HasSubstr(p +
                          "<input> (line 13): VERTEX input names \"#Door-vertices\", not the mesh's "
                          "vertices; the polygon set <triangles material=\"Glass\"> of geometry "
                          "\"Wall-mesh\" (line 13) is left out\n"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(p +
                          "<accessor> (line 21): accessor source \"#Door-uv-gone\" names no array of "
                          "this document; the source \"Door-uv\" of geometry \"Door-mesh\" (line 20) "
                          "is left out\n"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(p +
                          "<input> (line 25): TEXCOORD input names source \"#Door-uv\", which was "
                          "left out; the input is ignored\n"));
    EXPECT_THAT(loaded.lines,
                HasSubstr(p +
                          "<mesh> (line 31): none of the 1 polygon sets of the mesh could be read; the "
                          "geometry \"Gate-mesh\" (line 30) is left out\n"));

    // The gate had nothing else to draw; the wall keeps its brick set, the door its only set.
    EXPECT_THAT(GeometryIds(document), ElementsAre("Wall-mesh", "Door-mesh"));
    Mesh* wall = document.GetGeometryLibrary()->FindDaeId("Wall-mesh")->GetMesh();
    ASSERT_EQ(wall->GetPolygonsCount(), 1u);
    EXPECT_EQ(wall->GetPolygons(0)->GetMaterialSemantic(), "Brick");
    EXPECT_EQ(wall->GetPolygons(0)->GetInput(0)->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
    // The wall's positions are intact, 4 entries, even though one of its sets was dropped.
    EXPECT_EQ(wall->GetPositionSource()->GetValueCount(), 4u);
    Mesh* door = document.GetGeometryLibrary()->FindDaeId("Door-mesh")->GetMesh();
    // The door has one source left, its positions, and one input reading it.
    EXPECT_EQ(door->GetSourceCount(), 1u);
    ASSERT_EQ(door->GetPolygonsCount(), 1u);
    ASSERT_EQ(door->GetPolygons(0)->GetInputCount(), 1u);
    EXPECT_EQ(door->GetPolygons(0)->GetInput(0)->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_THAT(Entry(door->GetPositionSource(), 2), ElementsAre(2.0f, 2.0f, 0.0f));
}

// A CUSTOM input that reads a source of names is ignored. The remaining inputs keep their offsets
// in the index stream, so the normal still reads from offset 2.
TEST(DaeElementFaults, ACustomInputOfNamesIsIgnoredAndTheOthersKeepTheirOffsets) {
    Loaded loaded("custom_input.dae");
    ASSERT_TRUE(loaded.document);
    EXPECT_THAT(loaded.lines,
                HasSubstr(loaded.prefix +
                          "<input> (line 18): CUSTOM input names source "
                          "\"#Sign-labels\", which holds no float values; the input is "
                          "ignored\n"));
    Mesh* mesh = loaded.document->GetGeometryLibrary()->GetEntity(0)->GetMesh();
    ASSERT_EQ(mesh->GetPolygonsCount(), 1u);
    Polygons* set = mesh->GetPolygons(0);
    EXPECT_EQ(set->GetFaceCount(), 2u);
    ASSERT_EQ(set->GetInputCount(), 2u);
    EXPECT_EQ(set->GetInput(0)->GetSemantic(), Semantic::Position);
    EXPECT_EQ(set->GetInput(0)->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(set->GetInput(1)->GetSemantic(), Semantic::Normal);
    EXPECT_EQ(set->GetInput(1)->GetOffset(), 2u);
    // The set has two faces. Positions come from offset 0 and normals from offset 2.
    EXPECT_EQ(set->GetInput(1)->GetIndices(), (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}));
}

// A 1.5 version, or a DOCTYPE that declares entities, makes the load return null. None of the
// element-level handling above runs in that case.
TEST(DaeElementFaults, OtherVersionsAndEntityDeclarationsAreStillRefused) {
    // The same faults that an element costs in a 1.4 document do not open a 1.5 document.
    std::string text = daetest::EditFixture("custom_input.dae", "version=\"1.4.1\"", "version=\"1.5.0\"");
    // One capture collects the lines of both loads, and they are read together at the end.
    daetest::ErrorCapture errors;
    EXPECT_EQ(LoadDocumentFromMemory(text.data(), text.size(), "v15.dae"), nullptr);
    text =
        daetest::EditFixture("up_axis_empty.dae", "<COLLADA", "<!DOCTYPE COLLADA [<!ENTITY up \"Y_UP\">]>\n<COLLADA");
    EXPECT_EQ(LoadDocumentFromMemory(text.data(), text.size(), "entities.dae"), nullptr);
    std::string lines = errors.Take();
    EXPECT_THAT(lines, HasSubstr("v15.dae: <COLLADA> (line 4): not a COLLADA 1.4 document"));
    EXPECT_THAT(lines, HasSubstr("entities.dae: entity declarations are not accepted"));
    // No line says anything is left out, so both refusals happen before any element is read.
    EXPECT_THAT(lines, Not(HasSubstr("is left out")));
}
