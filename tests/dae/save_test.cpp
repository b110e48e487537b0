// Saving: the written document reloads with the standardised, rewritten and stripped model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/TempDir.h"
#include "dae/Document.h"
#include "dae/DocumentTools.h"
#include "dae/PolygonsTools.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::LoadFixture;
using daetest::Outputs;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testutil::ReadFile;
using testutil::TempDir;

namespace {

const Vector3 kYUp{0, 1, 0};

// Removes a geometry the way the converter strips converted meshes before a re-save.
void Strip(Geometry* geometry) {
    // The position source is released on its own before the loop, since the shown code gives no
    // sign that it is among the entries GetSource walks. Both while loops end only because each
    // release shrinks the count they test; if a release left its entry in place, they would spin
    // forever.
    Mesh* mesh = geometry->GetMesh();
    mesh->ReleaseSource(mesh->GetPositionSource());
    while (mesh->GetSourceCount()) {
        mesh->ReleaseSource(mesh->GetSource(0));
    }
    while (mesh->GetPolygonsCount()) {
        mesh->ReleasePolygons(mesh->GetPolygons(0));
    }
    // The mesh is released only after all of its sources and polygon sets are gone, and the
    // geometry itself last, so nothing released still points at a part of the mesh.
    geometry->ReleaseMesh();
    geometry->Release();
}

}  // namespace

// Each saving test loads inside an inner block so that the edited document is destroyed before the
// file is reloaded. The reload therefore sees only what was written to disk.
TEST(DaeSave, KeepsTheStandardisedGeometryAndDropsReleasedOnes) {
    TempDir dir("vo_dae");
    const std::string path = (dir / "ship.dae").string();
    std::vector<float> positions;
    std::vector<uint32_t> secondSet;
    {
        auto ship = LoadFixture("ship_zup_cm.dae");
        ASSERT_TRUE(ship);
        // The third argument is the target length; passing 1.0f here is why the reloaded asset
        // reports a unit of exactly 1.0 metres.
        ASSERT_TRUE(StandardizeUpAxisAndLength(ship.get(), kYUp, 1.0f));
        Mesh* mesh = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh();
        // The mesh is rewritten before its data are captured, so the expectations below describe
        // the rewritten mesh rather than the fixture as it lay on disk.
        ASSERT_TRUE(GenerateUniqueIndices(mesh));
        // Positions and the index list of the second polygon set are copied now, after
        // standardising and rewriting, because the document that owns them dies at the end of this
        // block.
        positions = mesh->GetPositionSource()->GetDataVector();
        secondSet = mesh->GetPolygons(1)->GetInput(0)->GetIndices();
        Strip(ship->GetGeometryLibrary()->FindDaeId("Ship-mesh.lod1"));
        ASSERT_TRUE(SaveDocument(ship.get(), path));
    }
    std::string text = ReadFile(path);
    // rfind with a start position of 0 can only match at the very beginning, so this passes only
    // when the file opens with the UTF-8 declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_THAT(text, Not(HasSubstr("Ship-lod1")));

    auto reloaded = LoadDocument(path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->GetAsset()->GetUpAxis(), UpAxis::Y);
    EXPECT_FLOAT_EQ(reloaded->GetAsset()->GetUnitInMeters(), 1.0f);
    EXPECT_EQ(reloaded->GetAsset()->GetContributor(0)->GetAuthoringTool(), "3dsMax 11 - Feeling ColladaMax v3.05B.");
    GeometryLibrary& geometries = *reloaded->GetGeometryLibrary();
    // The count of 2 is what remains once the stripped level-of-detail geometry is dropped from
    // the library.
    ASSERT_EQ(geometries.GetEntityCount(), 2u);
    EXPECT_EQ(geometries.FindDaeId("Ship-mesh.lod1"), nullptr);
    Mesh* mesh = geometries.FindDaeId("Ship-mesh")->GetMesh();
    EXPECT_EQ(mesh->GetPositionSource()->GetDataVector(), positions);  // bit for bit
    ASSERT_EQ(mesh->GetPolygonsCount(), 2u);
    Polygons* second = mesh->GetPolygons(1);
    EXPECT_EQ(second->GetMaterialSemantic(), "Base-material");
    EXPECT_EQ(second->GetInput(0)->GetIndices(), secondSet);
    EXPECT_EQ(second->FindInput(Semantic::TexCoord)->GetSet(), 1);
    // The colour input's indices must equal those of the first input, so after
    // GenerateUniqueIndices every input of a set reads through one shared index list.
    EXPECT_EQ(second->FindInput(Semantic::Color)->GetIndices(), secondSet);
    // A stride of 4 shows the colour source kept four values per entry through the rewrite and the
    // save.
    EXPECT_EQ(mesh->FindSourceById("Ship-mesh-colors")->GetStride(), 4u);
    EXPECT_EQ(reloaded->GetMaterialLibrary()->GetEntityCount(), 2u);
    EXPECT_THAT(reloaded->GetVisualSceneInstance()->GetChild(0)->GetTransform(0)->GetValues(),
                testing::Pointwise(testing::FloatEq(), {0.1f, 0.3f, -0.2f}));
}

TEST(DaeSave, KeepsCurvesWhereStandardisationMovedThem) {
    TempDir dir("vo_dae");
    const std::string path = (dir / "anim.dae").string();
    {
        auto document = LoadFixture("animated.dae");
        ASSERT_TRUE(document);
        // This test passes 0.0f as the target length, where the first test passes 1.0f.
        ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 0.0f));
        ASSERT_TRUE(SaveDocument(document.get(), path));
    }
    auto reloaded = LoadDocument(path);
    ASSERT_TRUE(reloaded);
    SceneNode* door = reloaded->GetVisualSceneInstance()->GetChild(0);
    AnimatedValue* translate = door->GetTransform(0)->GetAnimated();
    EXPECT_THAT(Outputs(translate->FindCurve(".X")), ElementsAre(0, 10));
    EXPECT_THAT(Outputs(translate->FindCurve(".Y")), ElementsAre(3, 6));
    // Besides the output values, these checks cover interpolation, ease, tangents and animation
    // name, so a writer that kept only the values would fail here.
    EXPECT_EQ(translate->FindCurve(".Y")->GetKey(0)->interpolation, Interpolation::TCB);
    EXPECT_FLOAT_EQ(translate->FindCurve(".Y")->GetKey(0)->easeOut, 0.2f);
    ASSERT_NE(translate->FindCurve(".Z"), nullptr);
    EXPECT_THAT(Outputs(translate->FindCurve(".Z")), ElementsAre(0, -5, 0));
    EXPECT_EQ(translate->FindCurve(".Z")->GetKey(1)->inTangent, (Vector2{0.75f, -5}));
    EXPECT_EQ(translate->FindCurve(".Z")->GetAnimationName(), "DoorLift");

    AnimatedValue* scale = door->GetTransform(3)->GetAnimated();
    // The missing .Y curve and the present .Z curve on the scale transform check that a curve is
    // saved under the axis standardisation gave it.
    EXPECT_EQ(scale->FindCurve(".Y"), nullptr);
    EXPECT_THAT(Outputs(scale->FindCurve(".Z")), ElementsAre(1, 3));
    EXPECT_EQ(scale->FindCurve(".X")->GetKey(1)->outTangent, (Vector2{4, 2.5f}));

    AnimatedValue* lid = door->GetChild(0)->GetTransform(0)->GetAnimated();
    EXPECT_THAT(Outputs(lid->FindCurve(".Y")), ElementsAre(0, 3));
    EXPECT_THAT(Outputs(lid->FindCurve(".Z")), ElementsAre(0, -2));
    // The child's rotation is reached through its second transform, and its .ANGLE curve is not an
    // axis channel; its outputs of 0 and 45 are still expected to survive the save.
    EXPECT_THAT(Outputs(door->GetChild(0)->GetTransform(1)->GetAnimated()->FindCurve(".ANGLE")), ElementsAre(0, 45));
}

TEST(DaeSave, KeepsSkinsConsistentWithTheirRewrittenMesh) {
    TempDir dir("vo_dae");
    const std::string path = (dir / "skin.dae").string();
    {
        auto document = LoadFixture("skin.dae");
        ASSERT_TRUE(document);
        ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 0.0f));
        ASSERT_TRUE(GenerateUniqueIndices(document->GetGeometryLibrary()->GetEntity(0)->GetMesh()));
        ASSERT_TRUE(SaveDocument(document.get(), path));
    }
    // No geometry check follows, because a mismatch between the rewritten mesh and the saved skin
    // would already make this load fail.
    auto reloaded = LoadDocument(path);  // the loader checks influences against positions
    ASSERT_TRUE(reloaded);
    SkinController* skin = reloaded->GetControllerLibrary()->GetEntity(0)->GetSkinController();
    ASSERT_EQ(skin->GetInfluenceCount(), 5u);
    EXPECT_EQ(skin->GetVertexInfluence(2)->pairs.size(), 5u);
    EXPECT_FLOAT_EQ(skin->GetVertexInfluence(4)->pairs[1].weight, 0.3f);
    // The bind-shape and joint matrices are read back element by element through at(row, column),
    // so this checks that their layout survived the save.
    EXPECT_FLOAT_EQ(skin->GetBindShapeTransform().at(2, 3), -2.0f);
    EXPECT_FLOAT_EQ(skin->GetJoint(1)->bindPoseInverse.at(1, 3), -1.0f);
}

TEST(DaeSave, WritesUtf8WhateverTheSourceEncoding) {
    TempDir dir("vo_dae");
    const std::string path = (dir / "latin1.dae").string();
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<COLLADA version=\"1.4.1\"><asset><contributor><authoring_tool>Caf\xE9</authoring_tool>"
        "</contributor></asset></COLLADA>";
    // The input declares ISO-8859-1 and contains the single byte \xE9. The loader must decode it,
    // since the next check expects the two-byte UTF-8 sequence \xC3\xA9.
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "latin1");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->GetAsset()->GetContributor(0)->GetAuthoringTool(), "Caf\xC3\xA9");
    ASSERT_TRUE(SaveDocument(document.get(), path));
    std::string written = ReadFile(path);
    // The saved declaration and the body are both checked, so the writer must re-encode the text
    // and not merely relabel it.
    EXPECT_THAT(written, HasSubstr("encoding=\"UTF-8\""));
    EXPECT_THAT(written, HasSubstr("Caf\xC3\xA9"));
}

TEST(DaeSave, ReportsAWriteErrorAndLeavesNothingBehind) {
    // ErrorCapture gathers the errors reported while it is alive; Take returns them for the
    // substring check below.
    daetest::ErrorCapture errors;
    TempDir dir("vo_dae");
    const std::string blocker = (dir / "file").string();
    // The regular file written here is then used as a directory in the save path. Creating
    // "file/out.dae" cannot succeed, which forces SaveDocument down its failure path.
    std::ofstream(blocker) << "x";
    auto document = LoadFixture("good_minimal.dae");
    ASSERT_TRUE(document);
    EXPECT_FALSE(SaveDocument(document.get(), blocker + "/out.dae"));
    // The reported message is expected to name the function in brackets, followed by the full
    // target path and "write failed".
    EXPECT_THAT(errors.Take(), HasSubstr("[dae::SaveDocument] " + blocker + "/out.dae: write failed"));
    // The blocking file still holding its single "x" shows that the failed save neither truncated
    // nor replaced it.
    EXPECT_EQ(ReadFile(blocker), "x");
}

// Every corner's values, input by input, as the polygon sets give them.
static std::vector<std::vector<float>> CornerValues(Mesh* mesh) {
    // Values are appended set by set, input by input, index by index. Comparing two results
    // therefore checks both the values and their order, and a mesh with no polygon sets yields an
    // empty vector.
    std::vector<std::vector<float>> out;
    for (size_t p = 0; p < mesh->GetPolygonsCount(); ++p) {
        Polygons* set = mesh->GetPolygons(p);
        for (size_t i = 0; i < set->GetInputCount(); ++i) {
            PolygonsInput* input = set->GetInput(i);
            for (uint32_t index : input->GetIndices()) {
                // GetValue is expected to point at the first of stride floats for that index; the
                // range copied on the next line relies on this.
                const float* value = input->GetSource()->GetValue(index);
                out.emplace_back(value, value + input->GetSource()->GetStride());
            }
        }
    }
    return out;
}

TEST(DaeSave, SourcesThatSharedAnArrayKeepTheirOwnValues) {
    // The same round trip runs twice, once on the mesh as loaded and once after
    // GenerateUniqueIndices, with SCOPED_TRACE marking which pass failed. Each pass uses a fresh
    // TempDir and a freshly loaded fixture.
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "indices made unique" : "as loaded");
        TempDir dir("vo_dae");
        const std::string path = (dir / "shared.dae").string();
        std::vector<std::vector<float>> corners;
        {
            auto document = LoadFixture("shared_arrays.dae");
            ASSERT_TRUE(document);
            Mesh* mesh = document->GetGeometryLibrary()->FindDaeId("Quad-mesh")->GetMesh();
            if (unique) {
                ASSERT_TRUE(GenerateUniqueIndices(mesh));
            }
            corners = CornerValues(mesh);
            ASSERT_TRUE(SaveDocument(document.get(), path));
        }
        auto reloaded = LoadDocument(path);
        ASSERT_TRUE(reloaded);
        Mesh* mesh = reloaded->GetGeometryLibrary()->FindDaeId("Quad-mesh")->GetMesh();
        EXPECT_EQ(CornerValues(mesh), corners);
        // The UV source must still read two values per entry after the save, even though its array
        // was shared with another source in the fixture.
        EXPECT_EQ(mesh->FindSourceById("Quad-uv")->GetStride(), 2u);
    }
}

TEST(DaeSave, KeepsTheStandardisedNodeLibraryAndItsCurves) {
    TempDir dir("vo_dae");
    const std::string path = (dir / "rig.dae").string();
    {
        auto document = LoadFixture("library_nodes.dae");
        ASSERT_TRUE(document);
        ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 1.0f));
        ASSERT_TRUE(SaveDocument(document.get(), path));
    }
    const std::string text = ReadFile(path);
    // The comparison is on raw text, including the newline and eight spaces of indentation, so any
    // change to the writer's formatting of nodes breaks it.
    EXPECT_THAT(text,
                HasSubstr("<node id=\"Root-joint\" name=\"Root\" sid=\"Root\" type=\"JOINT\">\n        "
                          "<translate sid=\"translate\">0 1 0</translate>"));
    EXPECT_THAT(text, HasSubstr("<float_array id=\"Root-anim-keys\" count=\"4\">0 1 1 2</float_array>"));
    // The animation channel must still target the joint's translate through its .Y member after
    // standardisation.
    EXPECT_THAT(text, HasSubstr("target=\"Root-joint/translate.Y\""));

    auto reloaded = LoadDocument(path);
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->GetLibraryNodeCount(), 2u);
    SceneNode* rootJoint = reloaded->GetLibraryNode(0)->GetChild(0);
    EXPECT_EQ(rootJoint->GetTransform(0)->GetValues(), (std::vector<float>{0, 1, 0}));
    AnimationCurve* lift = rootJoint->GetTransform(0)->GetAnimated()->FindCurve(".Y");
    ASSERT_NE(lift, nullptr);
    EXPECT_THAT(Outputs(lift), ElementsAre(1, 2));
    EXPECT_EQ(lift->GetKey(1)->input, 1.0f);
    EXPECT_EQ(reloaded->GetLibraryNode(1)->GetTransform(0)->GetValues(), (std::vector<float>{1, 0, 0}));
    // Pointer equality shows that the scene's instance is resolved to the library node object
    // itself rather than to a copy.
    EXPECT_EQ(reloaded->GetVisualSceneInstance()->GetChild(3)->GetInstancedNode(0), reloaded->GetLibraryNode(1));
}

TEST(DaeSave, ArraysSharedAcrossGeometriesOutliveTheGeometryThatHeldThem) {
    // Each geometry reads the other's array, and a curve's values lie in the first geometry's
    // array; the first geometry is then stripped, as the converter strips converted meshes.
    const std::string text = R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_animations><animation id="a">
    <source id="a-in"><float_array id="a-in-array" count="2">0 1</float_array>
      <technique_common><accessor source="#a-in-array" count="2"><param name="TIME" type="float"/></accessor></technique_common></source>
    <source id="a-out"><technique_common><accessor source="#One-data" count="2" stride="3"><param name="X" type="float"/></accessor></technique_common></source>
    <sampler id="a-s"><input semantic="INPUT" source="#a-in"/><input semantic="OUTPUT" source="#a-out"/></sampler>
    <channel source="#a-s" target="Node/t.X"/>
  </animation></library_animations>
  <library_geometries>
    <geometry id="One"><mesh>
      <source id="One-positions"><float_array id="One-data" count="9">0 0 0 1 0 0 0 1 0</float_array>
        <technique_common><accessor source="#One-data" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <source id="One-normals"><technique_common><accessor source="#Two-data" count="1" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <vertices id="One-vertices"><input semantic="POSITION" source="#One-positions"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#One-vertices" offset="0"/><input semantic="NORMAL" source="#One-normals" offset="1"/><p>0 0 1 0 2 0</p></triangles>
    </mesh></geometry>
    <geometry id="Two"><mesh>
      <source id="Two-positions"><technique_common><accessor source="#One-data" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <source id="Two-normals"><float_array id="Two-data" count="3">0 0 1</float_array>
        <technique_common><accessor source="#Two-data" count="1" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <vertices id="Two-vertices"><input semantic="POSITION" source="#Two-positions"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#Two-vertices" offset="0"/><input semantic="NORMAL" source="#Two-normals" offset="1"/><p>0 0 1 0 2 0</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="Scene"><node id="Node"><translate sid="t">1 2 3</translate></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>)";
    // Here the curve's output accessor reads the first geometry's position array with count 2 and
    // stride 3. Removing that geometry must therefore not remove the array, which both the curve
    // and "Two-positions" still reference.
    TempDir dir("vo_dae");
    const std::string path = (dir / "shared.dae").string();
    {
        auto document = LoadDocumentFromMemory(text.data(), text.size(), "shared.dae");
        ASSERT_TRUE(document);
        Strip(document->GetGeometryLibrary()->FindDaeId("One"));
        // The document declares no up axis or unit, and with 0.5f the expected positions double,
        // so 1 becomes 2 in the check below.
        ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 0.5f));
        ASSERT_TRUE(SaveDocument(document.get(), path));  // the sanitizers watch the writes here
    }
    auto reloaded = LoadDocument(path);
    ASSERT_TRUE(reloaded);
    // Only "Two" remains after reload, since "One" was stripped before the save.
    ASSERT_EQ(reloaded->GetGeometryLibrary()->GetEntityCount(), 1u);
    Mesh* two = reloaded->GetGeometryLibrary()->FindDaeId("Two")->GetMesh();
    EXPECT_EQ(two->GetPositionSource()->GetDataVector(), (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0}));
    // The normal stays 0 0 1 while positions double, so only lengths are scaled and directions are
    // left alone.
    EXPECT_EQ(two->FindSourceById("Two-normals")->GetDataVector(), (std::vector<float>{0, 0, 1}));
}

TEST(DaeSave, ADocumentWrittenWithDecimalCommasReloadsWithTheSameValues) {
    // The writer reads the arrays it rewrites (curves, here) the way the loader read them.
    TempDir dir("vo_dae");
    const std::string path = (dir / "globe.dae").string();
    std::vector<float> positions, translate;
    std::vector<std::vector<AnimationKey>> curves;
    // A missing axis yields an empty key list instead of a skipped entry. This keeps the outer
    // vector at three entries, one per axis, so both sides can be compared by index.
    const auto keysOf = [](SceneNode* node) {
        std::vector<std::vector<AnimationKey>> keys;
        for (const char* axis : {".X", ".Y", ".Z"}) {
            const AnimationCurve* curve = node->GetTransform(0)->GetAnimated()->FindCurve(axis);
            keys.push_back(curve ? curve->GetKeys() : std::vector<AnimationKey>());
        }
        return keys;
    };
    {
        auto globe = LoadFixture("decimal_commas.dae");
        ASSERT_TRUE(globe);
        ASSERT_TRUE(StandardizeUpAxisAndLength(globe.get(), kYUp, 1.0f));
        positions =
            globe->GetGeometryLibrary()->FindDaeId("Globe-mesh")->GetMesh()->GetPositionSource()->GetDataVector();
        SceneNode* node = globe->GetVisualSceneInstance()->GetChild(0);
        translate = node->GetTransform(0)->GetValues();
        curves = keysOf(node);
        ASSERT_TRUE(SaveDocument(globe.get(), path));
    }
    // These checks run before any reload. They show that the captured curve already holds
    // standardised values, so the round-trip comparison is not between two copies of unchanged
    // data.
    ASSERT_EQ(curves[1].size(), 2u) << "the lift along Z is along Y once Y is up";
    EXPECT_FLOAT_EQ(curves[1][1].output, 0.0275f);
    EXPECT_FLOAT_EQ(curves[1][1].outTangent.y, 0.0325f);
    auto reloaded = LoadDocument(path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->GetGeometryLibrary()->FindDaeId("Globe-mesh")->GetMesh()->GetPositionSource()->GetDataVector(),
              positions);
    SceneNode* node = reloaded->GetVisualSceneInstance()->GetChild(0);
    EXPECT_EQ(node->GetTransform(0)->GetValues(), translate);
    const std::vector<std::vector<AnimationKey>> reloadedCurves = keysOf(node);
    ASSERT_EQ(reloadedCurves.size(), curves.size());
    for (size_t axis = 0; axis < curves.size(); ++axis) {
        ASSERT_EQ(reloadedCurves[axis].size(), curves[axis].size()) << axis;
        for (size_t k = 0; k < curves[axis].size(); ++k) {
            const AnimationKey& was = curves[axis][k];
            const AnimationKey& is = reloadedCurves[axis][k];
            // EXPECT_EQ rather than EXPECT_FLOAT_EQ is used on purpose: every key field must come
            // back bit for bit after being written and read again.
            EXPECT_EQ(is.input, was.input);
            EXPECT_EQ(is.output, was.output);
            EXPECT_EQ(is.inTangent, was.inTangent);
            EXPECT_EQ(is.outTangent, was.outTangent);
        }
    }
}
