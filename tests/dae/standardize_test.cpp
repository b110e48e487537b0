// Up-axis and unit standardisation: known points before and after.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dae/Document.h"
#include "dae/DocumentTools.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::FindTransform;
using daetest::LoadFixture;
using daetest::Outputs;
using testing::ElementsAre;
using testing::FloatEq;
using testing::Pointwise;

namespace {

// Target up vector for most calls below; the tests that go back to Z-up pass (0, 0, 1) instead.
const Vector3 kYUp{0, 1, 0};

// Copies exactly three floats from the start of the entry, whatever the source's stride. Callers
// must pass an entry that exists. For the four-component colour source, only the first three
// values are compared.
std::vector<float> Entry(const Source* source, size_t index) {
    const float* value = source->GetValue(index);
    return std::vector<float>(value, value + 3);
}

}  // namespace

// Each row converts a freshly loaded fixture. A target unit of 0 keeps the document's own length
// unit, so unitAfter is the file's unit: 0.01 for centimetres, 1000 for kilometres. Worked row:
// ship position 0 is (100, 200, 300) in Z-up. Turning it to Y-up gives (100, 300, -200), and going
// from centimetres to metres multiplies by 0.01, giving (1, 3, -2).
TEST(DaeStandardize, MovesKnownPointsToYUpAndTheTargetUnit) {
    struct Row {
        const char* what;
        const char* file;
        const char* geometry;
        size_t point;
        float unit;
        std::vector<float> expected;
        float unitAfter;
    } rows[] = {
        {"Z-up centimetres keep their unit", "ship_zup_cm.dae", "Ship-mesh", 0, 0.0f, {100, 300, -200}, 0.01f},
        {"Z-up centimetres to metres", "ship_zup_cm.dae", "Ship-mesh", 0, 1.0f, {1, 3, -2}, 1.0f},
        {"X-up kilometres to metres", "xup_km.dae", "Road-mesh", 0, 1.0f, {-2000, 1000, 3000}, 1.0f},
        {"X-up kilometres keep their unit", "xup_km.dae", "Road-mesh", 0, 0.0f, {-2, 1, 3}, 1000.0f},
        {"Y-up metres stay", "crate_collision.dae", "Crate-mesh", 1, 1.0f, {1, 0, 0}, 1.0f},
        {"two-dimensional Z-up positions", "flat_positions.dae", "Decal-mesh", 2, 1.0f, {0, 0, -2}, 1.0f},
    };
    // Loading per row keeps one conversion from feeding the next. An ASSERT inside the loop ends
    // the whole test at the first failing row, and the trace names that row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto document = LoadFixture(row.file);
        ASSERT_TRUE(document);
        // The call edits the document in place and reports success; the last argument is given
        // explicitly here, while the other tests leave it at its default.
        ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, row.unit, false));
        Mesh* mesh = document->GetGeometryLibrary()->FindDaeId(row.geometry)->GetMesh();
        EXPECT_THAT(Entry(mesh->GetPositionSource(), row.point), Pointwise(FloatEq(), row.expected));
        // Whatever axis the file had, the asset names Y afterwards.
        EXPECT_EQ(document->GetAsset()->GetUpAxis(), UpAxis::Y);
        EXPECT_FLOAT_EQ(document->GetAsset()->GetUnitInMeters(), row.unitAfter);
    }
}

// Unit 1 scales the centimetre positions by 0.01, yet normals and binormals keep unit length and
// are only turned: Z-up (0, 0, 1) becomes (0, 1, 0), and (0, 1, 0) becomes (0, 0, -1).
TEST(DaeStandardize, TurnsDirectionsWithoutScalingThem) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    ASSERT_TRUE(StandardizeUpAxisAndLength(ship.get(), kYUp, 1.0f));
    Mesh* mesh = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh();
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-normals"), 0), Pointwise(FloatEq(), {0, 1, 0}));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-normals"), 1), Pointwise(FloatEq(), {0, 0, -1}));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-map-channel1-texbinormals"), 0),
                Pointwise(FloatEq(), {0, 0, -1}));
    // Texture coordinates and colours are not directions.
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-map-channel1"), 2), Pointwise(FloatEq(), {1, 1, 0}));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-colors"), 1), Pointwise(FloatEq(), {0, 1, 0}));

    // The transforms are checked by their place in the node: translate, rotate, scale. The
    // translation turns and scales like a point, so a Z-up (10, 20, 30) cm becomes (0.1, 0.3,
    // -0.2) m. The rotation keeps its angle and only its axis turns. The scale swaps y and z
    // without the sign flip a point gets, so (1, 2, 3) becomes (1, 3, 2), and it takes no unit
    // factor.
    SceneNode* node = ship->GetVisualSceneInstance()->GetChild(0);
    EXPECT_THAT(node->GetTransform(0)->GetValues(), Pointwise(FloatEq(), {0.1f, 0.3f, -0.2f}));
    EXPECT_THAT(node->GetTransform(1)->GetValues(), Pointwise(FloatEq(), {0, 1, 0, 90}));
    EXPECT_THAT(node->GetTransform(2)->GetValues(), Pointwise(FloatEq(), {1, 3, 2}));  // scales lose no sign
}

// For the X-up road a point turns as (x, y, z) to (-y, x, z) before kilometres become metres, so
// (1, 2, 3) km lands at (-2000, 1000, 3000) m. The matrix keeps its identity rotation, and only
// its last column moves. The look-at's nine values are eye, target and up: the eye moves like a
// point, the target stays at the origin, and up reads (0, 1, 0).
TEST(DaeStandardize, TurnsMatricesLookAtsAndSkinMatrices) {
    auto km = LoadFixture("xup_km.dae");
    ASSERT_TRUE(km);
    ASSERT_TRUE(StandardizeUpAxisAndLength(km.get(), kYUp, 1.0f));
    SceneNode* road = km->GetVisualSceneInstance()->GetChild(0);
    EXPECT_THAT(road->GetTransform(0)->GetValues(),
                Pointwise(FloatEq(), {1, 0, 0, -2000, 0, 1, 0, 1000, 0, 0, 1, 3000, 0, 0, 0, 1}));
    EXPECT_THAT(road->GetTransform(1)->GetValues(), Pointwise(FloatEq(), {-2000, 1000, 3000, 0, 0, 0, 0, 1, 0}));

    // Unit 0 keeps the skin file's unit. Only the translation column of the bind-shape and inverse
    // bind matrices is compared, read with at(row, column).
    auto skin = LoadFixture("skin.dae");
    ASSERT_TRUE(skin);
    ASSERT_TRUE(StandardizeUpAxisAndLength(skin.get(), kYUp, 0.0f));
    SkinController* controller = skin->GetControllerLibrary()->GetEntity(0)->GetSkinController();
    const Matrix44& bindShape = controller->GetBindShapeTransform();
    EXPECT_THAT((std::vector<float>{bindShape.at(0, 3), bindShape.at(1, 3), bindShape.at(2, 3)}),
                Pointwise(FloatEq(), {1, 3, -2}));
    const Matrix44& inverse = controller->GetJoint(1)->bindPoseInverse;
    EXPECT_THAT((std::vector<float>{inverse.at(0, 3), inverse.at(1, 3), inverse.at(2, 3)}),
                Pointwise(FloatEq(), {0, -1, 0}));
}

// The inline document states an up axis but no unit, and target unit 0 keeps that, so only the
// turn is tested. Its matrix, written row by row with the translation in the last column, sends +X
// to +Y: a quarter turn about +Z. Z-up's +Z is Y-up's +Y, so the result must be the same quarter
// turn about +Y, which sends +X to -Z. It is not simply the original numbers with rows shuffled.
TEST(DaeStandardize, ARotationAboutZBecomesTheSameRotationAboutY) {
    const std::string text = R"(<COLLADA version="1.4.1"><asset><up_axis>Z_UP</up_axis></asset>
      <library_visual_scenes><visual_scene id="s"><node id="n">
        <matrix>0 -1 0 0  1 0 0 0  0 0 1 0  0 0 0 1</matrix>
      </node></visual_scene></library_visual_scenes>
      <scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "inline");
    ASSERT_TRUE(document);
    ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 0.0f));
    // 90 degrees about +Y, row by row.
    EXPECT_THAT(document->GetVisualSceneInstance()->GetChild(0)->GetTransform(0)->GetValues(),
                Pointwise(FloatEq(), {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}));
}

// The positions pointer is taken before both calls and read after them, so the conversion must
// rewrite this source rather than replace it. The comparisons are exact, not FloatEq: going to
// Y-up and back with unit 0 must return every float bit for bit, and the asset must say Z again.
TEST(DaeStandardize, GoingToZUpAndBackRestoresTheDocument) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Source* positions = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh()->GetPositionSource();
    std::vector<float> before = positions->GetDataVector();
    ASSERT_TRUE(StandardizeUpAxisAndLength(ship.get(), kYUp, 0.0f));
    EXPECT_NE(positions->GetDataVector(), before);
    ASSERT_TRUE(StandardizeUpAxisAndLength(ship.get(), Vector3{0, 0, 1}, 0.0f));
    EXPECT_EQ(positions->GetDataVector(), before);
    EXPECT_EQ(ship->GetAsset()->GetUpAxis(), UpAxis::Z);
}

// Both calls must fail before changing anything. (0.6, 0.8, 0) has length 1 but lies on no axis.
// The second call pairs a valid axis with a negative unit, so each refusal stands on its own.
// Afterwards the positions and the Z up axis are as loaded.
TEST(DaeStandardize, RefusesAnUpAxisThatIsNoPrincipalAxis) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Source* positions = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh()->GetPositionSource();
    std::vector<float> before = positions->GetDataVector();
    EXPECT_FALSE(StandardizeUpAxisAndLength(ship.get(), Vector3{0.6f, 0.8f, 0}, 1.0f));
    EXPECT_FALSE(StandardizeUpAxisAndLength(ship.get(), kYUp, -1.0f));
    EXPECT_EQ(positions->GetDataVector(), before);
    EXPECT_EQ(ship->GetAsset()->GetUpAxis(), UpAxis::Z);
}

// Curves follow the components they drive, keeping their key data, such as tension. A curve that
// lands on a negated component has every output negated, and its tangents have their value part
// negated while the time part stays. For example, an out tangent of (0.25, 1) becomes (0.25, -1).
TEST(DaeStandardize, MovesCurvesWithTheValuesTheyAnimate) {
    auto document = LoadFixture("animated.dae");
    ASSERT_TRUE(document);
    ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 0.0f));
    SceneNode* door = document->GetVisualSceneInstance()->GetChild(0);
    Transform* translate = FindTransform(door, "translate");
    EXPECT_THAT(translate->GetValues(), Pointwise(FloatEq(), {1, 3, -2}));
    AnimatedValue* animated = translate->GetAnimated();
    EXPECT_THAT(Outputs(animated->FindCurve(".X")), ElementsAre(0, 10));
    // Z-up y is Y-up -z, Z-up z is Y-up y.
    ASSERT_NE(animated->FindCurve(".Y"), nullptr);
    EXPECT_THAT(Outputs(animated->FindCurve(".Y")), ElementsAre(3, 6));
    EXPECT_FLOAT_EQ(animated->FindCurve(".Y")->GetKey(0)->tension, 0.5f);
    AnimationCurve* lift = animated->FindCurve(".Z");
    ASSERT_NE(lift, nullptr);
    EXPECT_THAT(Outputs(lift), ElementsAre(0, -5, 0));
    EXPECT_EQ(lift->GetKey(1)->inTangent, (Vector2{0.75f, -5}));
    EXPECT_EQ(lift->GetKey(0)->outTangent, (Vector2{0.25f, -1}));

    // The rotation axis turns to (0, 1, 0) while the .ANGLE curve keeps 0 and 90. A scale curve
    // changes component without a sign change, so .Z holds 1 and 3 and .Y has no curve.
    EXPECT_THAT(FindTransform(door, "rotateZ")->GetValues(), Pointwise(FloatEq(), {0, 1, 0, 0}));
    EXPECT_THAT(Outputs(FindTransform(door, "rotateZ")->GetAnimated()->FindCurve(".ANGLE")), ElementsAre(0, 90));
    EXPECT_THAT(FindTransform(door, "rotateY")->GetValues(), Pointwise(FloatEq(), {0, 0, -1, 0}));
    AnimatedValue* scale = FindTransform(door, "scale")->GetAnimated();
    EXPECT_EQ(scale->FindCurve(".Y"), nullptr);
    EXPECT_THAT(Outputs(scale->FindCurve(".Z")), ElementsAre(1, 3));

    // Child nodes are converted too: the lid's outputs (0, 1), (0, 3) and (0, -2) match a Z-up
    // path from the origin to (1, 2, 3).
    AnimatedValue* lid = FindTransform(door->GetChild(0), "translate")->GetAnimated();
    EXPECT_THAT(Outputs(lid->FindCurve(".X")), ElementsAre(0, 1));
    EXPECT_THAT(Outputs(lid->FindCurve(".Y")), ElementsAre(0, 3));
    EXPECT_THAT(Outputs(lid->FindCurve(".Z")), ElementsAre(0, -2));
}

// Target Z with unit 0.5 keeps the axis, so only lengths change, each doubled: the Z-up translate
// (1, 2, 3) becomes (2, 4, 6), and the .X curve's 10 becomes 20. Rotation angles and scale factors
// are not lengths, so they keep 0, 90 and 1, 2.
TEST(DaeStandardize, ScalesTranslationCurvesOnly) {
    auto document = LoadFixture("animated.dae");
    ASSERT_TRUE(document);
    ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), Vector3{0, 0, 1}, 0.5f));  // axis kept, unit halved
    SceneNode* door = document->GetVisualSceneInstance()->GetChild(0);
    EXPECT_THAT(FindTransform(door, "translate")->GetValues(), Pointwise(FloatEq(), {2, 4, 6}));
    EXPECT_THAT(Outputs(FindTransform(door, "translate")->GetAnimated()->FindCurve(".X")), ElementsAre(0, 20));
    EXPECT_THAT(Outputs(FindTransform(door, "rotateZ")->GetAnimated()->FindCurve(".ANGLE")), ElementsAre(0, 90));
    EXPECT_THAT(Outputs(FindTransform(door, "scale")->GetAnimated()->FindCurve(".X")), ElementsAre(1, 2));
}

// The joints live in the node library, not the scene, yet they must end up in the same frame and
// unit as the skin's inverse bind matrices. Each inverse matrix's y translation is the negated sum
// of the joint lifts down to it: -1 for joint 0, and -(1 + 1) = -2 for joint 1.
TEST(DaeStandardize, TurnsTheNodeLibraryWithTheSceneSoSkeletonAndSkinAgree) {
    auto document = LoadFixture("library_nodes.dae");
    ASSERT_TRUE(document);
    ASSERT_TRUE(StandardizeUpAxisAndLength(document.get(), kYUp, 1.0f));
    SceneNode* rootJoint = document->GetLibraryNode(0)->GetChild(0);
    SceneNode* tipJoint = rootJoint->GetChild(0);
    Transform* lift = FindTransform(rootJoint, "translate");
    EXPECT_THAT(lift->GetValues(), Pointwise(FloatEq(), {0, 1, 0}));
    EXPECT_THAT(FindTransform(tipJoint, "translate")->GetValues(), Pointwise(FloatEq(), {0, 1, 0}));
    // The bind pose puts each joint where the skeleton has it: the inverse bind matrices undo
    // the joints' places in the same frame and unit.
    SkinController* skin = document->GetControllerLibrary()->FindDaeId("Arm-skin")->GetSkinController();
    EXPECT_FLOAT_EQ(skin->GetJoint(0)->bindPoseInverse.at(1, 3), -lift->GetValues()[1]);
    EXPECT_FLOAT_EQ(skin->GetJoint(1)->bindPoseInverse.at(1, 3),
                    -(lift->GetValues()[1] + FindTransform(tipJoint, "translate")->GetValues()[1]));
    // The curve moves with the value it animates, once, although the scene instances it.
    EXPECT_EQ(lift->GetAnimated()->FindCurve(".Z"), nullptr);
    ASSERT_NE(lift->GetAnimated()->FindCurve(".Y"), nullptr);
    EXPECT_THAT(Outputs(lift->GetAnimated()->FindCurve(".Y")), Pointwise(FloatEq(), std::vector<float>{1, 2}));
    // The crate, instanced twice, is turned once; its geometry and the instancing node too.
    EXPECT_THAT(FindTransform(document->GetLibraryNode(1), "translate")->GetValues(), Pointwise(FloatEq(), {1, 0, 0}));
    EXPECT_THAT(FindTransform(document->GetVisualSceneInstance()->GetChild(2), "translate")->GetValues(),
                Pointwise(FloatEq(), std::vector<float>{0, 0.5f, 0}));
    // A second turn would take Box-mesh position 0 from (1, 3, -2) to (1, -2, -3), so this value
    // shows that the shared geometry was converted once.
    Source* box = document->GetGeometryLibrary()->FindDaeId("Box-mesh")->GetMesh()->GetPositionSource();
    EXPECT_THAT(Entry(box, 0), Pointwise(FloatEq(), {1, 3, -2}));
}
