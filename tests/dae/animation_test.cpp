// Animation curves as the animation export reads them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dae/Document.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::FindTransform;
using daetest::LoadFixture;
using daetest::Outputs;
using testing::ElementsAre;

namespace {

// Each test gets a freshly loaded animated.dae. door is the first child of the instantiated visual
// scene and must be named Door, so a fixture whose scene order changed fails here rather than in
// every test.
class DaeAnimation : public testing::Test {
protected:
    // An ASSERT that fails inside SetUp ends SetUp, and gtest then skips the test body, so no test
    // dereferences a null document or door.
    void SetUp() override {
        document = LoadFixture("animated.dae");
        ASSERT_TRUE(document);
        door = document->GetVisualSceneInstance()->GetChild(0);
        ASSERT_EQ(door->GetName(), "Door");
    }
    // Resolves a curve in two steps: first the transform with the given sid below the node, then
    // the curve its animated value keeps for the qualifier. A missing sid gives nullptr here, and
    // an unanimated member gives nullptr from FindCurve, as the rotateZ .X check shows.
    AnimationCurve* Curve(SceneNode* node, const char* sid, const char* qualifier) {
        Transform* transform = FindTransform(node, sid);
        return transform ? transform->GetAnimated()->FindCurve(qualifier) : nullptr;
    }
    // Owns everything loaded; door points into it and is valid only within the test that loaded
    // it.
    std::unique_ptr<Document> document;
    SceneNode* door = nullptr;
};

}  // namespace

TEST_F(DaeAnimation, ReadsLinearAndStepKeysWithTheirAnimationNames) {
    AnimationCurve* x = Curve(door, "translate", ".X");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->GetKeyCount(), 2u);
    EXPECT_FLOAT_EQ(x->GetKey(1)->input, 1.0f);
    EXPECT_FLOAT_EQ(x->GetKey(1)->output, 10.0f);
    EXPECT_EQ(x->GetKey(0)->interpolation, Interpolation::Linear);
    EXPECT_EQ(x->GetAnimationName(), "Door-translate.X");  // no name: the animation's id
    // An index equal to the key count, here 2, yields nullptr instead of reading past the keys.
    EXPECT_EQ(x->GetKey(2), nullptr);

    AnimationCurve* angle = Curve(door, "rotateZ", ".ANGLE");
    ASSERT_NE(angle, nullptr);
    EXPECT_THAT(Outputs(angle), ElementsAre(0, 90));
    EXPECT_EQ(angle->GetAnimationName(), "DoorRotate");
    // A rotate holds four values, the axis and then the angle, so position (3) names the same
    // member as .ANGLE and both lookups return one curve.
    EXPECT_EQ(Curve(door, "rotateZ", "(3)"), angle);
    EXPECT_EQ(Curve(door, "rotateZ", ".X"), nullptr);  // the axis is not animated
    // IsAnimated is decided per transform: rotateZ carries a curve, while rotateY of the same node
    // carries none.
    EXPECT_TRUE(FindTransform(door, "rotateZ")->IsAnimated());
    EXPECT_FALSE(FindTransform(door, "rotateY")->IsAnimated());

    // A channel addressed as rotateX(3) animates the angle.
    AnimationCurve* turn = Curve(door->GetChild(0), "rotateX", ".ANGLE");
    // The lid is the door's first child; its channel addressed the angle by position, yet the
    // curve is found under .ANGLE.
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->GetKey(1)->interpolation, Interpolation::Step);
    EXPECT_THAT(Outputs(turn), ElementsAre(0, 45));
    EXPECT_EQ(turn->GetAnimationName(), "LidTurn");
}

// The lid's translate output holds three numbers per key, read as X, Y, Z: keys (0,0,0) and
// (1,2,3) become an X curve of 0,1, a Y curve of 0,2 and a Z curve of 0,3.
TEST_F(DaeAnimation, SplitsAMultiValueOutputIntoOneCurvePerValue) {
    SceneNode* lid = door->GetChild(0);
    EXPECT_THAT(Outputs(Curve(lid, "translate", ".X")), ElementsAre(0, 1));
    EXPECT_THAT(Outputs(Curve(lid, "translate", ".Y")), ElementsAre(0, 2));
    EXPECT_THAT(Outputs(Curve(lid, "translate", ".Z")), ElementsAre(0, 3));
    // Each split curve keeps the keys' interpolation, here Linear on the Z component.
    EXPECT_EQ(Curve(lid, "translate", ".Z")->GetKey(1)->interpolation, Interpolation::Linear);
}

// Two-value tangents are kept as the (time, value) points they are: key 1 of the lift curve has
// its in point at 0.75 and its out point at 1.25, both at value 5.
TEST_F(DaeAnimation, ReadsBezierTangentsInBothForms) {
    AnimationCurve* lift = Curve(door, "translate", ".Y");
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->GetKey(1)->interpolation, Interpolation::Bezier);
    EXPECT_EQ(lift->GetKey(1)->inTangent, (Vector2{0.75f, 5}));
    EXPECT_EQ(lift->GetKey(1)->outTangent, (Vector2{1.25f, 5}));
    EXPECT_EQ(lift->GetKey(0)->outTangent, (Vector2{0.25f, 1}));

    // One value per tangent: the value is the control point's, its time a third of the span.
    AnimationCurve* legacy = Curve(door, "scale", ".X");
    // The expected times fit keys at 0 and 3. A third of the span is 1, so key 0's tangents sit at
    // -1 and 1 and key 1's at 2 and 4. The values 0.5, 1.25, 1.5 and 2.5 come from the tangent
    // sources.
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->GetKey(0)->inTangent, (Vector2{-1, 0.5f}));
    EXPECT_EQ(legacy->GetKey(0)->outTangent, (Vector2{1, 1.25f}));
    EXPECT_EQ(legacy->GetKey(1)->inTangent, (Vector2{2, 1.5f}));
    EXPECT_EQ(legacy->GetKey(1)->outTangent, (Vector2{4, 2.5f}));
}

// With no INTERPOLATION input every key defaults to Bezier, so the tangents must be built from the
// keys alone.
TEST_F(DaeAnimation, KeysWithoutAnInterpolationInputAreBezier) {
    AnimationCurve* curve = Curve(door, "scale", ".Y");
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->GetKeyCount(), 2u);
    for (const AnimationKey& key : curve->GetKeys()) {
        EXPECT_EQ(key.interpolation, Interpolation::Bezier);
    }
    // Without tangents the control points are flat, a third of the span away.
    EXPECT_FLOAT_EQ(curve->GetKey(1)->inTangent.x, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(curve->GetKey(1)->inTangent.y, 3.0f);
    EXPECT_FLOAT_EQ(curve->GetKey(0)->outTangent.x, 1.0f / 3.0f);
}

// Translate .Z carries TCB keys. Key 0 holds all five parameters, including a negative bias, and
// key 1's tension reads 0.
TEST_F(DaeAnimation, ReadsTcbParametersAndEases) {
    AnimationCurve* tcb = Curve(door, "translate", ".Z");
    ASSERT_NE(tcb, nullptr);
    const AnimationKey& key = *tcb->GetKey(0);
    EXPECT_EQ(key.interpolation, Interpolation::TCB);
    EXPECT_FLOAT_EQ(key.tension, 0.5f);
    EXPECT_FLOAT_EQ(key.continuity, 0.25f);
    EXPECT_FLOAT_EQ(key.bias, -0.5f);
    EXPECT_FLOAT_EQ(key.easeIn, 0.1f);
    EXPECT_FLOAT_EQ(key.easeOut, 0.2f);
    EXPECT_FLOAT_EQ(tcb->GetKey(1)->tension, 0.0f);
    EXPECT_EQ(tcb->GetAnimationName(), "DoorTcb");
}

// One sampler feeds three channels: two on node n1 and one on a node the scene does not hold,
// which must not stop the load.
TEST(DaeAnimationTargets, AddressesValuesByNameOrPosition) {
    const std::string text = R"xml(<COLLADA version="1.4.1"><library_animations><animation>
      <source id="i"><float_array id="ia" count="2">0 1</float_array><technique_common><accessor source="#ia" count="2"/></technique_common></source>
      <source id="o"><float_array id="oa" count="2">5 7</float_array><technique_common><accessor source="#oa" count="2"/></technique_common></source>
      <source id="n"><Name_array id="na" count="2">HERMITE STEP</Name_array><technique_common><accessor source="#na" count="2"/></technique_common></source>
      <sampler id="s"><input semantic="INPUT" source="#i"/><input semantic="OUTPUT" source="#o"/><input semantic="INTERPOLATION" source="#n"/></sampler>
      <channel source="#s" target="n1/m(1)(3)"/>
      <channel source="#s" target="n1/t(1)"/>
      <channel source="#s" target="elsewhere/t.X"/>
    </animation></library_animations>
    <library_visual_scenes><visual_scene id="vs"><node id="n1">
      <matrix sid="m">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix><translate sid="t">0 0 0</translate>
    </node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#vs"/></scene></COLLADA>)xml";
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "inline");
    ASSERT_TRUE(document);
    SceneNode* node = document->GetVisualSceneInstance()->GetChild(0);
    AnimatedValue* matrix = node->GetTransform(0)->GetAnimated();
    // Matrix members are addressed as (row)(column) over four columns, so (1)(3) is 1 * 4 + 3 = 7.
    EXPECT_EQ(matrix->FindQualifier("(1)(3)"), 7);
    ASSERT_NE(matrix->GetCurve(7), nullptr);
    // The sampler's first name is HERMITE, which reads as Unknown rather than as any of the named
    // interpolations.
    EXPECT_EQ(matrix->GetCurve(7)->GetKey(0)->interpolation, Interpolation::Unknown);
    // The animation element has neither id nor name, so there is nothing to fall back on and the
    // name is empty.
    EXPECT_EQ(matrix->GetCurve(7)->GetAnimationName(), "");
    // GetQualifier hands back the address text exactly as the target wrote it.
    EXPECT_EQ(matrix->GetQualifier(7), "(1)(3)");
    AnimatedValue* translate = node->GetTransform(1)->GetAnimated();
    // The channel t(1) stored its curve at position 1, which the member name .Y also resolves to.
    // The lowercase lookup shows that member names match without regard to case.
    EXPECT_EQ(translate->FindCurve(".Y"), translate->GetCurve(1));
    EXPECT_NE(translate->FindCurve(".y"), nullptr);
    // A translate has no angle, so .ANGLE resolves to -1.
    EXPECT_EQ(translate->FindQualifier(".ANGLE"), -1);
    // Positions stop at 2 for three values, so (3) resolves to -1.
    EXPECT_EQ(translate->FindQualifier("(3)"), -1);
}

// Each target starts at a node id and then walks sids. inner is the sid of node c, so n1/inner/tc
// reaches c's translate through the scoped path.
TEST(DaeAnimationTargets, AScopedAddressFindsItsSidBreadthFirstBelowTheNodeItNames) {
    // n1 holds a (whose child c holds the sid "d" two levels down) and b (whose own transform is
    // "d"): the nearer one, b's, is found although c comes first in the document.
    const std::string text = R"xml(<COLLADA version="1.4.1"><library_animations><animation>
      <source id="i"><float_array id="ia" count="2">0 1</float_array><technique_common><accessor source="#ia" count="2"/></technique_common></source>
      <source id="o"><float_array id="oa" count="2">5 7</float_array><technique_common><accessor source="#oa" count="2"/></technique_common></source>
      <sampler id="s"><input semantic="INPUT" source="#i"/><input semantic="OUTPUT" source="#o"/></sampler>
      <channel source="#s" target="n1/t.X"/>
      <channel source="#s" target="n1/ta.Y"/>
      <channel source="#s" target="n1/inner/tc.Z"/>
      <channel source="#s" target="n1/d.ANGLE"/>
    </animation></library_animations>
    <library_visual_scenes><visual_scene id="vs"><node id="n1">
      <translate sid="t">0 0 0</translate>
      <node id="a"><translate sid="ta">0 0 0</translate>
        <node id="c" sid="inner"><translate sid="tc">0 0 0</translate><rotate sid="d">0 0 1 0</rotate></node>
      </node>
      <node id="b"><rotate sid="d">0 1 0 0</rotate></node>
    </node></visual_scene></library_visual_scenes><scene><instance_visual_scene url="#vs"/></scene></COLLADA>)xml";
    // The capture is opened before loading, so any line about a channel that could not be resolved
    // would show up in Take.
    daetest::ErrorCapture errors;
    auto document = LoadDocumentFromMemory(text.data(), text.size(), "inline");
    ASSERT_TRUE(document);
    EXPECT_EQ(errors.Take(), "");
    SceneNode* n1 = document->GetVisualSceneInstance()->GetChild(0);
    SceneNode* a = n1->GetChild(0);
    SceneNode* c = a->GetChild(0);
    SceneNode* b = n1->GetChild(1);
    EXPECT_THAT(Outputs(daetest::FindCurve(n1, "t", ".X")), ElementsAre(5.0f, 7.0f));
    EXPECT_THAT(Outputs(daetest::FindCurve(a, "ta", ".Y")), ElementsAre(5.0f, 7.0f));
    EXPECT_THAT(Outputs(daetest::FindCurve(c, "tc", ".Z")), ElementsAre(5.0f, 7.0f));
    EXPECT_THAT(Outputs(daetest::FindCurve(b, "d", ".ANGLE")), ElementsAre(5.0f, 7.0f));
    // The d on node c gets no curve: the search stopped at the nearer match instead of animating
    // both.
    EXPECT_EQ(daetest::FindCurve(c, "d", ".ANGLE"), nullptr);
}
