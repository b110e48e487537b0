// Loading documents: what the mesh conversion reads from each fixture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <string>

#include "dae/Document.h"
#include "dae/Library.h"
#include "dae/support/DaeTestSupport.h"
#include "common/TempDir.h"

using namespace dae;
using daetest::Entry;
using daetest::GeometryIds;
using daetest::LoadFixture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Initialize and Release keep a reference count: each Initialize returns the count after raising
// it, each Release the count after lowering it, and IsInitialized holds while the count is above
// zero. The first assertion needs the count at zero on entry; any reference left by earlier code
// would shift every expected number below.
TEST(DaeLibrary, CountsItsReferences) {
    ASSERT_FALSE(IsInitialized());
    // From zero, the first call gives 1 and the second gives 2, so repeated Initialize calls stack
    // rather than reset.
    EXPECT_EQ(Initialize(), 1);
    EXPECT_EQ(Initialize(), 2);
    // One Release after two Initialize calls leaves a count of 1, and the library stays
    // initialized until the last matching Release.
    EXPECT_EQ(Release(), 1);
    EXPECT_TRUE(IsInitialized());
    EXPECT_EQ(Release(), 0);
    EXPECT_FALSE(IsInitialized());
    EXPECT_EQ(Release(), 0);  // an extra release does not go below zero
}

// The asset record gives the unit as metres per document unit, the up axis and the contributors.
// It is read from three fixtures and from an inline document that has no asset element at all.
TEST(DaeDocument, ReadsTheAssetRecord) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    // One document unit of 0.01 metres is a centimetre.
    EXPECT_FLOAT_EQ(ship->GetAsset()->GetUnitInMeters(), 0.01f);
    EXPECT_EQ(ship->GetAsset()->GetUpAxis(), UpAxis::Z);
    // The count is asserted first so that index 0 is known to exist. Index 2 equals the count, so
    // GetContributor returns null instead of reading past the list.
    ASSERT_EQ(ship->GetAsset()->GetContributorCount(), 2u);
    EXPECT_EQ(ship->GetAsset()->GetContributor(0)->GetAuthoringTool(), "3dsMax 11 - Feeling ColladaMax v3.05B.");
    EXPECT_EQ(ship->GetAsset()->GetContributor(2), nullptr);

    auto anark = LoadFixture("anark.dae");
    ASSERT_TRUE(anark);
    EXPECT_EQ(anark->GetAsset()->GetContributor(0)->GetAuthoringTool(), "Anark Collada");

    // Here one document unit is 1000 metres and the up axis is X, so the unit and the axis come
    // from the file rather than from fixed defaults.
    auto km = LoadFixture("xup_km.dae");
    ASSERT_TRUE(km);
    EXPECT_FLOAT_EQ(km->GetAsset()->GetUnitInMeters(), 1000.0f);
    EXPECT_EQ(km->GetAsset()->GetUpAxis(), UpAxis::X);

    // No unit and no contributor: the defaults, and the record is still there.
    const std::string text = "<COLLADA version=\"1.4.1\"><library_geometries/></COLLADA>";
    // LoadDocumentFromMemory takes the text, its length in bytes and a name for the document. The
    // later url tests show the name is also what a url naming the document itself is matched
    // against.
    auto minimal = LoadDocumentFromMemory(text.data(), text.size(), "inline");
    ASSERT_TRUE(minimal);
    // GetAsset is non-null even without an asset element, so callers can read the unit and axis
    // without a null check. The defaults are 1 metre, Y up and no contributors.
    ASSERT_NE(minimal->GetAsset(), nullptr);
    EXPECT_FLOAT_EQ(minimal->GetAsset()->GetUnitInMeters(), 1.0f);
    EXPECT_EQ(minimal->GetAsset()->GetUpAxis(), UpAxis::Y);
    EXPECT_EQ(minimal->GetAsset()->GetContributorCount(), 0u);
    // An empty library_geometries still gives a library object, only an empty one. With no scene
    // element there is no visual scene instance, so that getter returns null.
    EXPECT_TRUE(minimal->GetGeometryLibrary()->IsEmpty());
    EXPECT_EQ(minimal->GetVisualSceneInstance(), nullptr);
}

// Geometries come back in the order the file lists them. GetName gives the name attribute, or the
// id when the element has none.
TEST(DaeDocument, ListsGeometriesInDocumentOrderWithNamesFallingBackToIds) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    // GeometryIds, from the test support, collects each geometry's id in library order.
    EXPECT_THAT(GeometryIds(*ship), ElementsAre("Ship-mesh", "Ship-mesh.lod1", "Ship-spline"));
    GeometryLibrary& geometries = *ship->GetGeometryLibrary();
    // This geometry's name attribute differs from its id, so the name getter does not just echo
    // the id.
    EXPECT_EQ(geometries.FindDaeId("Ship-mesh.lod1")->GetName(), "Ship.lod1");
    EXPECT_EQ(geometries.FindDaeId("ship-mesh"), nullptr);  // ids compare exactly
    // A spline is a geometry without a mesh.
    EXPECT_FALSE(geometries.FindDaeId("Ship-spline")->IsMesh());
    // A spline geometry has no mesh, so IsMesh is false and GetMesh returns null. Mesh code has to
    // check for both.
    EXPECT_EQ(geometries.FindDaeId("Ship-spline")->GetMesh(), nullptr);

    // The second fixture adds a collision mesh and two hull meshes, and still keeps file order.
    auto crate = LoadFixture("crate_collision.dae");
    ASSERT_TRUE(crate);
    EXPECT_THAT(GeometryIds(*crate),
                ElementsAre("Crate-mesh", "Crate-mesh.col", "Door_hull_01-mesh", "Door_hull_02-mesh"));
    Geometry* collision = crate->GetGeometryLibrary()->FindDaeId("Crate-mesh.col");
    EXPECT_EQ(collision->GetName(), "Crate-mesh.col");  // no name attribute: the id
    EXPECT_EQ(crate->GetAsset()->GetContributor(0)->GetAuthoringTool(), "Blender 2.49");
}

// Each source takes its type from the input semantic that reads it. The rows pin down id, name,
// type, stride and entry count for all six sources of the mesh, in file order.
TEST(DaeDocument, ReadsSourcesWithTheTypeOfTheirInputs) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Mesh* mesh = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetSourceCount(), 6u);

    // values is the number of entries (the accessor count). The flat float count is values times
    // stride: for example, the colour source has 4 entries of 4 floats, which gives 16.
    struct Row {
        const char* id;
        const char* name;
        Semantic type;
        uint32_t stride;
        size_t values;
    } rows[] = {
        {"Ship-mesh-positions", "Ship-mesh-positions", Semantic::Position, 3, 4},
        {"Ship-mesh-normals", "Ship-mesh-normals", Semantic::Normal, 3, 2},
        {"Ship-mesh-map-channel1", "map1", Semantic::TexCoord, 3, 4},
        {"Ship-mesh-map-channel1-textangents", "Ship-mesh-map-channel1-textangents", Semantic::TexTangent, 3, 1},
        {"Ship-mesh-map-channel1-texbinormals", "Ship-mesh-map-channel1-texbinormals", Semantic::TexBinormal, 3, 1},
        {"Ship-mesh-colors", "col", Semantic::Color, 4, 4},
    };
    // GetSource(i) is indexed in file order, so row i must match source i.
    for (size_t i = 0; i < std::size(rows); ++i) {
        // SCOPED_TRACE adds the source id to any failure inside the loop.
        SCOPED_TRACE(rows[i].id);
        Source* source = mesh->GetSource(i);
        EXPECT_EQ(source->GetDaeId(), rows[i].id);
        EXPECT_EQ(source->GetName(), rows[i].name);
        EXPECT_EQ(source->GetType(), rows[i].type);
        EXPECT_EQ(source->GetStride(), rows[i].stride);
        EXPECT_EQ(source->GetValueCount(), rows[i].values);
        EXPECT_EQ(source->GetDataCount(), rows[i].values * rows[i].stride);  // floats, for data buffers
    }
    // The position source is the one the vertices element's POSITION input names, and here it is
    // the first source.
    EXPECT_EQ(mesh->GetPositionSource(), mesh->GetSource(0));
    EXPECT_EQ(mesh->FindSourceByType(Semantic::Color), mesh->GetSource(5));
    // Entry reads the floats of one entry. Index 3 is the last of the four positions.
    EXPECT_THAT(Entry(mesh->GetPositionSource(), 3), ElementsAre(100, -200, 0));
    // GetValue(4) asks for the entry just past the last one, and the answer is null rather than a
    // read past the data.
    EXPECT_EQ(mesh->GetPositionSource()->GetValue(4), nullptr);
}

// Two triangle sets read the same source t, first as TEXCOORD and then as UV. The source's type
// follows the last reader, but each input keeps the semantic written on it.
TEST(DaeDocument, TheLastInputThatReadsASourceGivesItsType) {
    // One source read as TEXCOORD by the first set and as UV by the second.
    const std::string text = R"(<COLLADA version="1.4.1"><library_geometries><geometry id="g"><mesh>
      <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
        <technique_common><accessor source="#pa" count="3" stride="3"/></technique_common></source>
      <source id="t"><float_array id="ta" count="6">0 0 1 0 0 1</float_array>
        <technique_common><accessor source="#ta" count="3" stride="2"/></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/>
        <input semantic="TEXCOORD" source="#t" offset="0"/><p>0 1 2</p></triangles>
      <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/>
        <input semantic="UV" source="#t" offset="0"/><p>0 1 2</p></triangles>
    </mesh></geometry></library_geometries></COLLADA>)";
    // The name "inline" only labels the document, since nothing in it refers back to itself.
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "inline");
    ASSERT_TRUE(document);
    // GetEntity(0) is the only geometry in the inline text.
    Mesh* mesh = document->GetGeometryLibrary()->GetEntity(0)->GetMesh();
    EXPECT_EQ(mesh->FindSourceById("t")->GetType(), Semantic::UV);
    // FindInput also accepts a Source pointer and returns the input of that set that reads it. The
    // first set's input stays TexCoord although the source became UV.
    EXPECT_EQ(mesh->GetPolygons(0)->FindInput(mesh->FindSourceById("t"))->GetSemantic(), Semantic::TexCoord);
}

// A VERTEX input is replaced by the inputs of the mesh's vertices element, and those take the
// VERTEX input's offset. Sets, inputs, sets of inputs and index lists are then checked by
// semantic, offset and pointer.
TEST(DaeDocument, ReadsPolygonSetsWithVertexInputsExpanded) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Mesh* mesh = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh();
    // The mesh counts as triangles because every face of both sets has three vertices.
    ASSERT_EQ(mesh->GetPolygonsCount(), 2u);
    EXPECT_TRUE(mesh->IsTriangles());
    Polygons* first = mesh->GetPolygons(0);
    // The first set is written as polygons, yet IsTriangles is true: the face vertex counts decide
    // it, not the element kind.
    EXPECT_EQ(first->GetPrimitiveType(), PrimitiveType::Polygons);
    EXPECT_EQ(first->GetMaterialSemantic(), "mat_steel-material");
    EXPECT_EQ(mesh->GetPolygons(1)->GetMaterialSemantic(), "Base-material");
    EXPECT_THAT(first->GetFaceVertexCounts(), ElementsAre(3));
    EXPECT_TRUE(first->IsTriangles());

    // VERTEX became the POSITION input of the vertices element, at offset 0.
    ASSERT_EQ(first->GetInputCount(), 6u);
    // Six inputs: the expanded POSITION plus normal, texcoord, tangent, binormal and colour.
    PolygonsInput* position = first->GetInput(0);
    EXPECT_EQ(position->GetSemantic(), Semantic::Position);
    EXPECT_EQ(position->GetSource(), mesh->GetPositionSource());
    EXPECT_EQ(position->GetOffset(), 0u);
    // The single face of the first set reads positions 0, 1 and 2.
    EXPECT_THAT(position->GetIndices(), ElementsAre(0, 1, 2));
    EXPECT_THAT(mesh->GetPolygons(1)->FindInput(Semantic::Normal)->GetIndices(), ElementsAre(1, 0, 0));

    PolygonsInput* texcoord = first->FindInput(Semantic::TexCoord);
    // The set attribute of the texcoord input is 1. An input with no set attribute, such as the
    // normal, reports -1.
    EXPECT_EQ(texcoord->GetSet(), 1);
    EXPECT_EQ(texcoord->GetOffset(), 2u);
    EXPECT_EQ(first->FindInput(Semantic::Normal)->GetSet(), -1);
    // FindInputs returns every input of a semantic. This set has exactly one tangent input.
    EXPECT_EQ(first->FindInputs(Semantic::TexTangent).size(), 1u);
    // FindIndices by offset returns the list of the input at that offset. No input uses offset 9,
    // so that call gives null.
    EXPECT_EQ(first->FindIndices(2u), &texcoord->GetIndices());
    EXPECT_EQ(first->FindIndices(9u), nullptr);
    // FindIndices by input only finds inputs of this set. An input that belongs to the second set
    // gives null even though it exists in the mesh.
    EXPECT_EQ(first->FindIndices(texcoord), &texcoord->GetIndices());
    EXPECT_EQ(first->FindIndices(mesh->GetPolygons(1)->GetInput(0)), nullptr);

    // The lower-detail mesh is checked the same way and has one triangle.
    Mesh* lod1 = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh.lod1")->GetMesh();
    EXPECT_TRUE(lod1->IsTriangles());
    EXPECT_THAT(lod1->GetPolygons(0)->GetFaceVertexCounts(), ElementsAre(3));
}

// Inputs that share an offset share one index list. Changing one of them must split it off with
// its own offset, so the others keep their indices.
TEST(DaeDocument, RewritingAnInputThatSharesAnOffsetLeavesTheOthersAlone) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Polygons* set = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh()->GetPolygons(0);
    PolygonsInput* tangent = set->FindInput(Semantic::TexTangent);
    PolygonsInput* binormal = set->FindInput(Semantic::TexBinormal);
    PolygonsInput* colour = set->FindInput(Semantic::Color);
    ASSERT_EQ(tangent->GetOffset(), binormal->GetOffset());

    // ClearIndices and AddIndex on the tangent leave it with the list 5, 6. The binormal that
    // shared its offset still reads 0, 0, 0.
    tangent->ClearIndices();
    tangent->AddIndex(5);
    tangent->AddIndex(6);
    EXPECT_THAT(tangent->GetIndices(), ElementsAre(5, 6));
    EXPECT_THAT(binormal->GetIndices(), ElementsAre(0, 0, 0));
    // The tangent was given an offset of its own when its list split from the binormal's.
    EXPECT_NE(tangent->GetOffset(), binormal->GetOffset());

    // Setting the texcoord list must leave colour at 0, 1, 2. The checks below show colour then
    // holds its list alone.
    set->FindInput(Semantic::TexCoord)->SetIndices({2, 1, 0});
    EXPECT_THAT(set->FindInput(Semantic::TexCoord)->GetIndices(), ElementsAre(2, 1, 0));
    EXPECT_THAT(colour->GetIndices(), ElementsAre(0, 1, 2));
    // An input that no longer shares its list is rewritten in place.
    const std::vector<uint32_t>* before = &colour->GetIndices();
    colour->SetIndices({1, 1, 1});
    EXPECT_EQ(&colour->GetIndices(), before);
}

// Materials are looked up by id. The name can differ from the id, and looking up a name as an id
// finds nothing, because FindDaeId matches ids only.
TEST(DaeDocument, ReadsMaterials) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    MaterialLibrary& materials = *ship->GetMaterialLibrary();
    ASSERT_EQ(materials.GetEntityCount(), 2u);
    EXPECT_EQ(materials.FindDaeId("mat_steel-material")->GetName(), "mat_steel");
    EXPECT_EQ(materials.FindDaeId("Base-material")->GetName(), "Mat.Base_Steel-lib");
    EXPECT_EQ(materials.FindDaeId("mat_steel"), nullptr);
}

// A skin controller links to its base geometry, its joints with their inverse bind poses, a bind
// shape matrix and per-vertex lists of joint and weight pairs.
TEST(DaeDocument, ReadsASkinWithInfluencesInStoredOrder) {
    auto document = LoadFixture("skin.dae");
    ASSERT_TRUE(document);
    ControllerLibrary& controllers = *document->GetControllerLibrary();
    ASSERT_EQ(controllers.GetEntityCount(), 1u);
    Controller* controller = controllers.GetEntity(0);
    EXPECT_EQ(controller->GetName(), "ArmSkin");
    // This controller is a skin, so IsMorph is false. The base geometry is reachable from the skin
    // and from the controller, and both give the same pointer.
    ASSERT_TRUE(controller->IsSkin());
    EXPECT_FALSE(controller->IsMorph());
    SkinController* skin = controller->GetSkinController();
    Geometry* arm = document->GetGeometryLibrary()->FindDaeId("Arm-mesh");
    EXPECT_EQ(skin->GetBaseGeometry(), arm);
    EXPECT_EQ(controller->GetBaseGeometry(), arm);

    // Joints keep file order. at takes a row and a column, and the values compared are the ones
    // the fixture stores.
    ASSERT_EQ(skin->GetJointCount(), 3u);
    EXPECT_EQ(skin->GetJoint(0)->id, "Bone1");
    EXPECT_EQ(skin->GetJoint(2)->id, "Bone3");
    EXPECT_FLOAT_EQ(skin->GetJoint(1)->bindPoseInverse.at(2, 3), -1.0f);
    EXPECT_FLOAT_EQ(skin->GetBindShapeTransform().at(1, 3), 2.0f);

    // There are four vertices with influences. Vertex 2 has five pairs, kept exactly as stored:
    // joints 2 and 0 each appear twice and are neither merged nor sorted.
    ASSERT_EQ(skin->GetInfluenceCount(), 4u);
    const SkinInfluence* five = skin->GetVertexInfluence(2);
    ASSERT_EQ(five->pairs.size(), 5u);
    // The pairs are copied into std::pair values so that ElementsAre can compare joint and weight
    // together.
    std::vector<std::pair<int, float>> pairs;
    for (const auto& pair : five->pairs) {
        pairs.emplace_back(pair.jointIndex, pair.weight);
    }
    EXPECT_THAT(pairs,
                ElementsAre(std::pair(2, 0.25f), std::pair(0, 0.1f), std::pair(1, 0.05f), std::pair(2, 0.05f),
                            std::pair(0, 0.3f)));
    // Index 4 equals the influence count, so the result is null.
    EXPECT_EQ(skin->GetVertexInfluence(4), nullptr);

    // Joints are found in the scene by their sid; the node's name falls back to its id.
    SceneNode* root = document->GetVisualSceneInstance();
    ASSERT_NE(root, nullptr);
    SceneNode* bone1 = root->GetChild(0)->GetChild(0);
    EXPECT_EQ(bone1->GetSubId(), "Bone1");
    EXPECT_EQ(bone1->GetName(), "Bone1_Node");
    EXPECT_EQ(bone1->GetChild(0)->GetChild(0)->GetName(), "Arm-Bone3");
}

// A morph lists a base geometry and weighted targets. A skin may name a controller instead of a
// geometry, and its base geometry is then found through that controller.
TEST(DaeDocument, ReadsMorphsAndFollowsNestedControllers) {
    auto document = LoadFixture("morph.dae");
    ASSERT_TRUE(document);
    ControllerLibrary& controllers = *document->GetControllerLibrary();
    Controller* skinController = controllers.FindDaeId("Face-skin");
    Controller* morphController = controllers.FindDaeId("Face-morph");
    ASSERT_TRUE(skinController && morphController);
    Geometry* face = document->GetGeometryLibrary()->FindDaeId("Face-mesh");

    MorphController* morph = morphController->GetMorphController();
    ASSERT_NE(morph, nullptr);
    // The morph's base target is the same Geometry object that the library holds, not a copy.
    EXPECT_EQ(morph->GetBaseTarget(), face);
    EXPECT_EQ(morph->GetBaseTarget()->GetName(), "Face");
    ASSERT_EQ(morph->GetTargetCount(), 2u);
    // Target 0 has a name attribute. Target 1 has none, so its name is its id. The weights come
    // from the morph's weight source.
    EXPECT_EQ(morph->GetTarget(0)->geometry->GetName(), "Smile");
    EXPECT_EQ(morph->GetTarget(1)->geometry->GetName(), "Face-frown-mesh");
    EXPECT_FLOAT_EQ(morph->GetTarget(1)->weight, 0.75f);

    // The skin names the morph, which names the geometry; joints come from an IDREF_array.
    SkinController* skin = skinController->GetSkinController();
    // The skin names the morph, so its target geometry is null and its target controller is the
    // morph. GetBaseGeometry follows the morph down to the face mesh.
    EXPECT_EQ(skin->GetTargetGeometry(), nullptr);
    EXPECT_EQ(skin->GetTargetController(), morphController);
    EXPECT_EQ(skin->GetBaseGeometry(), face);
    EXPECT_EQ(skin->GetJoint(0)->id, "Head-node");
    // Joints read from an IDREF_array here carry no bind pose of their own, so they hold a
    // default-constructed Matrix44.
    EXPECT_EQ(skin->GetJoint(0)->bindPoseInverse, Matrix44());
}

// The visual scene instance is the root node. Children link back to their parent, and transforms
// keep file order with their type, sid and values.
TEST(DaeDocument, ReadsTheInstancedSceneWithOrderedTransforms) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    SceneNode* root = ship->GetVisualSceneInstance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "ShipScene");
    // The root is named after the visual scene and has no transforms of its own.
    EXPECT_EQ(root->GetTransformCount(), 0u);
    ASSERT_EQ(root->GetChildrenCount(), 1u);
    SceneNode* node = root->GetChild(0);
    EXPECT_EQ(node->GetName(), "Ship");
    EXPECT_EQ(node->GetParent(), root);
    // The Ship node lists translate, rotate and scale, and that order is kept because the
    // transforms are applied in it.
    ASSERT_EQ(node->GetTransformCount(), 3u);
    EXPECT_EQ(node->GetTransform(0)->GetType(), TransformType::Translation);
    EXPECT_EQ(node->GetTransform(1)->GetType(), TransformType::Rotation);
    // A rotation keeps its sid, its axis as a Vector3 and its angle as written (90).
    EXPECT_EQ(node->GetTransform(1)->GetSubId(), "rotateZ");
    EXPECT_EQ(node->GetTransform(1)->GetVector(), (Vector3{0, 0, 1}));
    EXPECT_FLOAT_EQ(node->GetTransform(1)->GetAngle(), 90.0f);
    EXPECT_EQ(node->GetTransform(2)->GetType(), TransformType::Scale);
    // GetAnimated returns an object even for a transform that no channel drives. IsAnimated is
    // false, and FindCurve finds no curve for the X component.
    EXPECT_FALSE(node->GetTransform(0)->IsAnimated());
    ASSERT_NE(node->GetTransform(0)->GetAnimated(), nullptr);
    EXPECT_EQ(node->GetTransform(0)->GetAnimated()->FindCurve(".X"), nullptr);

    auto km = LoadFixture("xup_km.dae");
    ASSERT_TRUE(km);
    SceneNode* road = km->GetVisualSceneInstance()->GetChild(0);
    // The second fixture has a matrix transform, whose element at row 2 and column 3 is 3, and
    // then a lookat transform.
    EXPECT_EQ(road->GetTransform(0)->GetType(), TransformType::Matrix);
    EXPECT_FLOAT_EQ(road->GetTransform(0)->GetMatrix().at(2, 3), 3.0f);
    EXPECT_EQ(road->GetTransform(1)->GetType(), TransformType::LookAt);
    EXPECT_EQ(km->GetVisualSceneInstance()->GetName(), "Scene");  // no name: the id
}

// Parts are released from the inside out, and each step is checked. Releasing a geometry takes it
// out of its library and clears every controller link to it.
TEST(DaeDocument, ReleasingAGeometryTakesItsDataAndControllerLinksAway) {
    auto document = LoadFixture("morph.dae");
    ASSERT_TRUE(document);
    Geometry* face = document->GetGeometryLibrary()->FindDaeId("Face-mesh");
    Mesh* mesh = face->GetMesh();
    // The face mesh has a single source, its positions, so the count drops to 0.
    mesh->ReleaseSource(mesh->GetPositionSource());
    EXPECT_EQ(mesh->GetSourceCount(), 0u);
    EXPECT_EQ(mesh->GetPolygons(0)->GetInputCount(), 0u);  // the inputs that read it went too
    // Once the set is released the mesh has no polygon sets, and ReleaseMesh then leaves the
    // geometry without a mesh.
    mesh->ReleasePolygons(mesh->GetPolygons(0));
    EXPECT_EQ(mesh->GetPolygonsCount(), 0u);
    face->ReleaseMesh();
    EXPECT_FALSE(face->IsMesh());
    // Release takes the geometry out of the library, so three geometries become two and the id no
    // longer resolves.
    face->Release();
    EXPECT_EQ(document->GetGeometryLibrary()->FindDaeId("Face-mesh"), nullptr);
    EXPECT_EQ(document->GetGeometryLibrary()->GetEntityCount(), 2u);
    // Controllers no longer point at it.
    EXPECT_EQ(document->GetControllerLibrary()->FindDaeId("Face-morph")->GetMorphController()->GetBaseTarget(),
              nullptr);
    EXPECT_EQ(document->GetControllerLibrary()->FindDaeId("Face-skin")->GetBaseGeometry(), nullptr);

    // Releasing a morph target takes it out of the morph's target list instead of leaving an empty
    // entry, so two targets become one, and the frown mesh moves to index 0.
    document->GetGeometryLibrary()->FindDaeId("Face-smile-mesh")->Release();
    MorphController* morph = document->GetControllerLibrary()->FindDaeId("Face-morph")->GetMorphController();
    ASSERT_EQ(morph->GetTargetCount(), 1u);  // a released target leaves the list
    EXPECT_EQ(morph->GetTarget(0)->geometry->GetDaeId(), "Face-frown-mesh");
}

// Three sources read one float array with six floats per entry. Each accessor binds only the
// params that have names, at their places in the entry, and skips the unnamed ones.
TEST(DaeDocument, ReadsArraysSharedBetweenSourcesAndSkipsUnnamedParams) {
    auto document = LoadFixture("shared_arrays.dae");
    ASSERT_TRUE(document);
    Mesh* mesh = document->GetGeometryLibrary()->FindDaeId("Quad-mesh")->GetMesh();
    ASSERT_EQ(mesh->GetSourceCount(), 3u);
    Source* positions = mesh->FindSourceById("Quad-positions");
    Source* normals = mesh->FindSourceById("Quad-normals");
    Source* uv = mesh->FindSourceById("Quad-uv");
    ASSERT_TRUE(positions && normals && uv);
    // The named values at their own places in each entry of six; the rest is skipped.
    EXPECT_EQ(positions->GetStride(), 3u);
    // Positions keep only their three named floats per entry: four entries give 12 floats,
    // whatever the array's stride is.
    EXPECT_EQ(positions->GetDataVector(), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(normals->GetStride(), 3u);
    EXPECT_THAT(
        normals->GetDataVector(),
        ElementsAreArray(std::vector<float>{0.1f, 0.2f, 0.9f, 0.2f, 0.3f, 0.8f, 0.3f, 0.4f, 0.7f, 0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(normals->GetType(), Semantic::Normal);
    EXPECT_EQ(uv->GetStride(), 2u);
    // The uv source binds two floats per entry, so its stride is 2 and its four entries give 8
    // floats.
    EXPECT_EQ(uv->GetDataVector(), (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    // The normal input of the set reads the normals source. Entry 3 is its fourth and last normal.
    EXPECT_THAT(Entry(mesh->GetPolygons(0)->FindInput(Semantic::Normal)->GetSource(), 3),
                ElementsAre(0.4f, 0.5f, 0.6f));
}

// Sources backed by arrays of names or integers are not kept as mesh sources, and the inputs that
// read them go too. No line is reported for this.
TEST(DaeDocument, LeavesOutMeshSourcesOfNamesAndIntegers) {
    // ErrorCapture collects what the library reports from here on. Take returns that text and
    // empties it, as the later tests that call Take twice show.
    daetest::ErrorCapture errors;
    auto document = LoadFixture("other_arrays.dae");
    ASSERT_TRUE(document);
    EXPECT_EQ(errors.Take(), "");
    Mesh* mesh = document->GetGeometryLibrary()->FindDaeId("Tri-mesh")->GetMesh();
    // Only the two float sources remain, and the set keeps two inputs.
    ASSERT_EQ(mesh->GetSourceCount(), 2u);
    EXPECT_EQ(mesh->GetSource(0)->GetDaeId(), "Tri-positions");
    EXPECT_EQ(mesh->GetSource(1)->GetDaeId(), "Tri-normals");
    EXPECT_EQ(mesh->FindSourceById("Tri-names"), nullptr);
    EXPECT_EQ(mesh->GetPolygons(0)->GetInputCount(), 2u);
}

// A position source with two floats per entry is widened to three, with z set to 0. Three points
// (0,0), (100,0) and (0,200) become 9 floats.
TEST(DaeDocument, TwoDimensionalPositionsLieInThePlaneZZero) {
    auto document = LoadFixture("flat_positions.dae");
    ASSERT_TRUE(document);
    Source* positions = document->GetGeometryLibrary()->FindDaeId("Decal-mesh")->GetMesh()->GetPositionSource();
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(positions->GetStride(), 3u);
    EXPECT_EQ(positions->GetDataVector(), (std::vector<float>{0, 0, 0, 100, 0, 0, 0, 200, 0}));
}

// The scene url "./scene_url_self.dae#Scene" names the document itself. It resolves against the
// name the document was loaded under.
TEST(DaeDocument, FindsTheSceneThroughARelativeUrlNamingTheDocumentItself) {
    auto byPath = LoadFixture("scene_url_self.dae");
    ASSERT_TRUE(byPath);
    ASSERT_NE(byPath->GetVisualSceneInstance(), nullptr);
    EXPECT_EQ(byPath->GetVisualSceneInstance()->GetChild(0)->GetName(), "Lamp");
    // The name compares as a file name of the system it came from: any folder, any case.
    const std::string text = daetest::ReadFixture("scene_url_self.dae");
    // The same text loaded under a bare name, a backslash path in another case and a slash path
    // all find the scene. The folder does not matter and the case is ignored.
    for (const char* name : {"scene_url_self.dae", "c:\\work\\Scene_Url_Self.DAE", "/data/scene_url_self.dae"}) {
        SCOPED_TRACE(name);
        auto document = LoadDocumentFromMemory(text.data(), text.size(), name);
        ASSERT_TRUE(document);
        EXPECT_NE(document->GetVisualSceneInstance(), nullptr);
    }
}

TEST(DaeDocument, AUrlLeadingBackToTheDocumentByAnyPathNamesIt) {
    // The conformance suite's two_dots document names its scene "../two_dots/two_dots.dae#...".
    const std::string text = daetest::ReadFixture("scene_url_self.dae");
    const std::string self = "/corpus/uri/two_dots/two_dots.dae";
    // Each row puts a url into the fixture and loads it under a name. found says whether that url
    // resolves to the document; the last two rows use a name with no folder.
    struct Row {
        std::string name;  // the document's own path
        const char* url;
        bool found;
    } rows[] = {
        {self, "../two_dots/two_dots.dae#Scene", true},
        {self, "./../../uri/two_dots/./TWO_DOTS.dae#Scene", true},
        {self, "%2E%2E/two_dots/two_dots.dae#Scene", true},
        {self, "/corpus/uri/two_dots/two_dots.dae#Scene", true},
        {self, "file:///corpus/uri/two_dots/two_dots.dae#Scene", true},
        {"c:\\work\\two_dots\\Two_Dots.DAE", "..\\two_dots\\two_dots.dae#Scene", true},
        {self, "../other/two_dots.dae#Scene", false},
        {self, "../two_dots/two_dots.dae/#Scene", false},
        {self, "/two_dots.dae#Scene", false},
        {self, "http://example.com/corpus/uri/two_dots/two_dots.dae#Scene", false},
        {self, "file://server/corpus/uri/two_dots/two_dots.dae#Scene", false},
        // Where a document named without folders lies is not known.
        {"two_dots.dae", "../two_dots/two_dots.dae#Scene", false},
        {"two_dots.dae", "/two_dots.dae#Scene", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + row.url);
        std::string edited = text;
        // find must locate the fixture's url. The replace would not work if it were missing.
        const std::string from = "./scene_url_self.dae#Scene";
        edited.replace(edited.find(from), from.size(), row.url);
        daetest::ErrorCapture errors;
        auto document = LoadDocumentFromMemory(edited.data(), edited.size(), row.name);
        // A scene url that does not name the document makes the load fail and return null. The
        // captured lines are printed to show why.
        EXPECT_EQ(document != nullptr, row.found) << errors.Take();
        if (document) {
            ASSERT_NE(document->GetVisualSceneInstance(), nullptr);
            EXPECT_EQ(document->GetVisualSceneInstance()->GetChild(0)->GetName(), "Lamp");
        }
    }
}

// A number beyond the float range is stored as the largest float of its sign. Each element reports
// how many numbers it changed, along with its line.
TEST(DaeDocument, NumbersBeyondTheFloatRangeSaturateWithANote) {
    daetest::ErrorCapture errors;
    auto document = LoadFixture("out_of_float_range.dae");
    ASSERT_TRUE(document);
    Source* positions = document->GetGeometryLibrary()->FindDaeId("Far-mesh")->GetMesh()->GetPositionSource();
    // Three of the position numbers were too large or too small and are saturated, while -5 is
    // kept as written.
    EXPECT_EQ(positions->GetDataVector(), (std::vector<float>{FLT_MAX, 0, 0, -FLT_MAX, 0, 0, 0, FLT_MAX, -5}));
    Transform* translate = document->GetVisualSceneInstance()->GetChild(0)->GetTransform(0);
    EXPECT_EQ(translate->GetValues(), (std::vector<float>{FLT_MAX, 0, -FLT_MAX}));
    const std::string lines = errors.Take();
    EXPECT_THAT(lines,
                HasSubstr("<float_array id=\"Far-positions-array\"> (line 9): 3 numbers beyond the float range "
                          "are kept as the largest float of their sign"));
    EXPECT_THAT(lines, HasSubstr("<translate> (line 21): 2 numbers beyond the float range"));
}

// library_nodes holds nodes that are not part of the scene. The scene's nodes point at them
// through instance_node, without copies being made.
TEST(DaeDocument, ReadsTheNodeLibraryAndTheNodesTheSceneInstantiates) {
    auto document = LoadFixture("library_nodes.dae");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->GetLibraryNodeCount(), 2u);
    SceneNode* skeleton = document->GetLibraryNode(0);
    SceneNode* box = document->GetLibraryNode(1);
    EXPECT_EQ(skeleton->GetName(), "Skeleton");
    // A library node has no parent. Index 2 is past the two library nodes, so it gives null.
    EXPECT_EQ(skeleton->GetParent(), nullptr);
    ASSERT_EQ(skeleton->GetChildrenCount(), 1u);
    EXPECT_EQ(skeleton->GetChild(0)->GetSubId(), "Root");
    EXPECT_EQ(document->GetLibraryNode(2), nullptr);

    SceneNode* root = document->GetVisualSceneInstance();
    // Each scene child is checked for how many nodes it instances and which one. Both crates point
    // at the same box node. Arm instances none, so GetInstancedNode(0) gives null.
    ASSERT_EQ(root->GetChildrenCount(), 4u);
    struct Row {
        size_t child;
        const char* name;
        SceneNode* instanced;
    } rows[] = {{0, "Rig", skeleton}, {1, "Arm", nullptr}, {2, "Crate1", box}, {3, "Crate2", box}};
    for (const Row& row : rows) {
        SceneNode* node = root->GetChild(row.child);
        EXPECT_EQ(node->GetName(), row.name);
        EXPECT_EQ(node->GetInstancedNodeCount(), row.instanced ? 1u : 0u) << row.name;
        EXPECT_EQ(node->GetInstancedNode(0), row.instanced) << row.name;
    }
    // The channel that animates a library node's transform is read, with keys whose times and
    // values lie side by side in one array.
    AnimationCurve* lift = skeleton->GetChild(0)->GetTransform(0)->GetAnimated()->FindCurve(".Z");
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->GetAnimationName(), "Lift");
    ASSERT_EQ(lift->GetKeyCount(), 2u);
    EXPECT_EQ(lift->GetKey(0)->input, 0.0f);
    EXPECT_EQ(lift->GetKey(0)->output, 100.0f);
    EXPECT_EQ(lift->GetKey(1)->input, 1.0f);
    EXPECT_EQ(lift->GetKey(1)->output, 200.0f);
    EXPECT_EQ(lift->GetKey(1)->interpolation, Interpolation::Linear);
}

// An instance_node url that points into another file is dropped with a line, and the node keeps
// its other content.
TEST(DaeDocument, AnInstanceOfANodeElsewhereIsLeftOutWithANote) {
    std::string text = daetest::ReadFixture("library_nodes.dae");
    // The text matched ends at Crate2's opening tag, so only the instance just before it,
    // Crate1's, is changed.
    const std::string from = "<instance_node url=\"#Box-node\"/></node>\n      <node id=\"Crate2\"";
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "<instance_node url=\"crates.dae#Box-node\"/></node>\n      <node id=\"Crate2\"");
    daetest::ErrorCapture errors;
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "edited.dae");
    ASSERT_TRUE(document);
    EXPECT_THAT(errors.Take(),
                HasSubstr("url \"crates.dae#Box-node\" names no node of this document; the instance is "
                          "left out"));
    // Crate1, at scene child 2, loses its instance, and Crate2, at child 3, keeps its own.
    EXPECT_EQ(document->GetVisualSceneInstance()->GetChild(2)->GetInstancedNodeCount(), 0u);
    EXPECT_EQ(document->GetVisualSceneInstance()->GetChild(3)->GetInstancedNodeCount(), 1u);
}

// The url is compared by the file it leads to, so a path through a directory link still names the
// document. A copy with the same text, in another place, does not.
TEST(DaeDocument, AUrlNamesTheDocumentWhenItLeadsToTheSameFileThroughALink) {
    // The document lies in real/Models/Sub and is read through link, a link to real (or the
    // other way round): its url names the same file by another path. A copy of the file elsewhere
    // is another document.
    testutil::TempDir dir("vo_daelink");
    namespace fs = std::filesystem;
    const fs::path real = dir / "real/Models/Sub/Self.dae";
    const fs::path copy = dir / "copy/Self.dae";
    dir.MakeDir("real/Models/Sub");
    // link is a directory symlink to real, so viaLink and real are two paths to one file.
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path viaLink = dir / "link/Models/Sub/Self.dae";
    const struct {
        fs::path loaded;
        fs::path named;
        bool found;
    } rows[] = {
        {viaLink, real, true},
        {real, viaLink, true},
        {viaLink, copy, false},
    };
    const std::string text = daetest::ReadFixture("scene_url_self.dae");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.loaded.string() + " naming " + row.named.string());
        std::string edited = text;
        const std::string from = "./scene_url_self.dae#Scene";
        // A file url made from the absolute path of the row's named file replaces the relative
        // scene url.
        edited.replace(edited.find(from), from.size(), "file://" + row.named.string() + "#Scene");
        // Both the real file and the copy are rewritten with the same text on each pass, so only
        // their paths differ.
        dir.WriteFile("real/Models/Sub/Self.dae", edited);
        dir.WriteFile("copy/Self.dae", edited);
        daetest::ErrorCapture errors;
        // LoadDocument reads from a path, and that path is what the url is compared with.
        auto document = LoadDocument(row.loaded.string());
        EXPECT_EQ(document != nullptr, row.found) << errors.Take();
        if (document) {
            ASSERT_NE(document->GetVisualSceneInstance(), nullptr);
            EXPECT_EQ(document->GetVisualSceneInstance()->GetChild(0)->GetName(), "Lamp");
        }
    }
}
