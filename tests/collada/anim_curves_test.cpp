// Curve conversion of scene nodes into engine keys.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collada/animation/SlaveAnimatedValue.h"
#include "common/CaptureCout.h"
#include "common/DebugCapture.h"
#include "dae/Document.h"

namespace {

// Builds small COLLADA documents in memory, each holding one node "n" whose transforms are
// animated by per-component channels, and checks the key lists that ParseSceneNode fills for them.
// Document turns a list of Channel records into animation sources, samplers and channels with
// Floats, then loads the text through dae::LoadDocumentFromMemory. The AnimCurves fixture parses
// that document into its five KeyLists while capturing debug output and cout, so tests can check
// both the keys and the refusal messages. The checks cover z mirroring, signed radians, bezier
// tangents, TCB parameters, paired pre- and post-scale keys, refusals, and KeyList capacity.
constexpr float kHalfPi = 1.5707963f;

// One animated value of the node "n": target is the transform's sid and qualifier ("t.X").
struct Channel {
    std::string target;
    std::vector<float> times;
    std::vector<float> values;
    // The names are written as a Name_array whose count comes from times.size(), not from the
    // number of tokens.
    std::string kinds;  // one token per key
    // Pairs of (time, value), written with stride 2; when non-empty, outTangents is written
    // alongside it, so both must be given together.
    std::vector<float> inTangents = {};  // (time, value) per key
    std::vector<float> outTangents = {};
    // Empty leaves the TCB input out of the sampler entirely.
    std::vector<float> tcb = {};  // (tension, continuity, bias) per key
};

// The accessor count is values.size() / stride, so strided sources hold one entry per key; e.g.
// four tangent floats at stride 2 give count 2. std::to_string prints each float with six
// decimals.
std::string Floats(const std::string& id, const std::vector<float>& values, int stride) {
    std::string text =
        "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(values.size()) + "\">";
    for (float v : values) {
        text += std::to_string(v) + " ";
    }
    return text + "</float_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
        std::to_string(values.size() / static_cast<size_t>(stride)) + "\" stride=\"" + std::to_string(stride) +
        "\"/></technique_common></source>";
}

// A document whose scene holds the node "n" with the given transforms and animated values.
std::unique_ptr<dae::Document> Document(const std::string& transforms, const std::vector<Channel>& channels) {
    std::string text = R"(<COLLADA version="1.4.1"><asset><up_axis>Y_UP</up_axis></asset><library_animations>)";
    int n = 0;
    for (const Channel& c : channels) {
        // Each channel gets its own prefix (c0, c1, ...) so the ids of its sources, accessors and
        // sampler stay unique within the document.
        const std::string p = "c" + std::to_string(n++);
        // Used for the interpolation array as well, so a channel whose kinds differ in length from
        // its times still claims count entries.
        size_t count = c.times.size();
        text += "<animation id=\"" + p + "\" name=\"anim_" + p + "\">" + Floats(p + "i", c.times, 1) +
            Floats(p + "o", c.values, 1) + "<source id=\"" + p + "k\"><Name_array id=\"" + p + "k-a\" count=\"" +
            std::to_string(count) + "\">" + c.kinds + "</Name_array><technique_common><accessor source=\"#" + p +
            "k-a\" count=\"" + std::to_string(count) + "\"/></technique_common></source>";
        std::string inputs = "<input semantic=\"INPUT\" source=\"#" + p + "i\"/><input semantic=\"OUTPUT\" source=\"#" +
            p + "o\"/><input semantic=\"INTERPOLATION\" source=\"#" + p + "k\"/>";
        // Only inTangents is tested; outTangents is written under the same condition and is
        // assumed present.
        if (!c.inTangents.empty()) {
            text += Floats(p + "it", c.inTangents, 2) + Floats(p + "ot", c.outTangents, 2);
            inputs += "<input semantic=\"IN_TANGENT\" source=\"#" + p +
                "it\"/><input semantic=\"OUT_TANGENT\" source=\"#" + p + "ot\"/>";
        }
        if (!c.tcb.empty()) {
            text += Floats(p + "tcb", c.tcb, 3);
            inputs += "<input semantic=\"TCB\" source=\"#" + p + "tcb\"/>";
        }
        // The target "n/" + target addresses a transform of node n by its sid and qualifier, e.g.
        // "n/t.X".
        text += "<sampler id=\"" + p + "s\">" + inputs + "</sampler><channel source=\"#" + p + "s\" target=\"n/" +
            c.target + "\"/></animation>";
    }
    text += "</library_animations><library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\" name=\"n\">" +
        transforms +
        "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene></COLLADA>";
    auto document = dae::LoadDocumentFromMemory(text.data(), text.size(), "curves");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function; callers check
    // the pointer themselves.
    EXPECT_NE(document, nullptr);
    return document;
}

struct Channels {
    KeyList position, rotation, scale, preScale, postScale;
};

class AnimCurves : public testing::Test {
protected:
    // Converts the node; the result of ParseSceneNode.
    bool Parse(const std::string& transforms, const std::vector<Channel>& channels) {
        document = Document(transforms, channels);
        if (!document) {
            return false;
        }
        // The node "n" is the only child of the visual scene instance.
        const dae::SceneNode* node = document->GetVisualSceneInstance()->GetChild(0);
        return ParseSceneNode(node, out.position, out.rotation, out.scale, out.preScale, out.postScale);
    }

    // Both captures last for the whole test, so refusal cases can look up messages printed during
    // Parse.
    testutil::DebugCapture debug;
    testutil::CaptureCout cout;
    std::unique_ptr<dae::Document> document;
    Channels out;
};

// A tolerance of 1e-5 absorbs the six-decimal text written by Floats and the degree-to-radian
// conversion.
void ExpectValue(const AnimationKey& key, float x, float y, float z) {
    EXPECT_NEAR(key.Value[0], x, 1e-5f);
    EXPECT_NEAR(key.Value[1], y, 1e-5f);
    EXPECT_NEAR(key.Value[2], z, 1e-5f);
}

void ExpectKinds(const AnimationKey& key, int32_t x, int32_t y, int32_t z) {
    EXPECT_EQ(key.Interpolation[0], x);
    EXPECT_EQ(key.Interpolation[1], y);
    EXPECT_EQ(key.Interpolation[2], z);
}

// Three linear channels of two keys give two position keys; z is negated, so the last key (1, 2,
// 3) becomes (1, 2, -3).
TEST_F(AnimCurves, TranslationKeysMirrorZ) {
    ASSERT_TRUE(Parse(R"(<translate sid="t">0 0 0</translate>)",
                      {{"t.X", {0, 1}, {0, 1}, "LINEAR LINEAR"},
                       {"t.Y", {0, 1}, {0, 2}, "LINEAR LINEAR"},
                       {"t.Z", {0, 1}, {0, 3}, "LINEAR LINEAR"}}));
    ASSERT_EQ(out.position.Count(), 2u);
    ExpectValue(out.position[1], 1, 2, -3);
    EXPECT_FLOAT_EQ(out.position[1].Time, 1.0f);
    ExpectKinds(out.position[1], kAniInterpolationLinear, kAniInterpolationLinear, kAniInterpolationLinear);
    EXPECT_EQ(out.rotation.Count(), 0u);
    EXPECT_EQ(out.scale.Count(), 0u);
    EXPECT_EQ(out.preScale.Count(), 0u);
}

// Only x of the translation is animated, at times 0, 0.5 and 1; y and z take their static values 5
// and 7 (z mirrored to -7) with step kind. The scale keys take y from s.Y and x, z from the static
// scale 1 2 3.
TEST_F(AnimCurves, AMissingComponentStepsAtItsStaticValue) {
    ASSERT_TRUE(Parse(R"(<translate sid="t">0 5 7</translate><scale sid="s">1 2 3</scale>)",
                      {{"t.X", {0, 0.5f, 1}, {1, 2, 3}, "LINEAR STEP LINEAR"}, {"s.Y", {0, 2}, {4, 6}, "STEP STEP"}}));
    ASSERT_EQ(out.position.Count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ExpectValue(out.position[i], float(i + 1), 5, -7);
        EXPECT_EQ(out.position[i].Interpolation[1], kAniInterpolationStep);
        EXPECT_EQ(out.position[i].Interpolation[2], kAniInterpolationStep);
    }
    EXPECT_EQ(out.position[1].Interpolation[0], kAniInterpolationStep);
    EXPECT_EQ(out.position[2].Interpolation[0], kAniInterpolationLinear);
    EXPECT_FLOAT_EQ(out.position[1].Time, 0.5f);
    ASSERT_EQ(out.scale.Count(), 2u);
    ExpectValue(out.scale[1], 1, 6, 3);  // scales are not mirrored
    EXPECT_FLOAT_EQ(out.scale[1].Time, 2.0f);
}

// 90 degrees becomes kHalfPi; a turn about x keeps its sign, one about y or z is negated, and the
// axis 0 0 -1 flips the sign again, giving +kHalfPi.
TEST_F(AnimCurves, LinearRotationsBecomeSignedRadians) {
    const struct {
        const char* axis;
        float x, y, z;
    } cases[] = {
        {"1 0 0", kHalfPi, 0, 0},
        {"0 1 0", 0, -kHalfPi, 0},
        {"0 0 1", 0, 0, -kHalfPi},
        {"0 0 -1", 0, 0, kHalfPi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis);
        ASSERT_TRUE(Parse(std::string("<rotate sid=\"r\">") + c.axis + " 0</rotate>",
                          {{"r.ANGLE", {0, 1}, {0, 90}, "LINEAR LINEAR"}}));
        ASSERT_EQ(out.rotation.Count(), 2u);
        ExpectValue(out.rotation[0], 0, 0, 0);
        ExpectValue(out.rotation[1], c.x, c.y, c.z);
        // The axes that are not animated take the reference key's kind.
        ExpectKinds(out.rotation[1], kAniInterpolationLinear, kAniInterpolationLinear, kAniInterpolationLinear);
    }
}

// The components not animated (x and y) get the step kind.
TEST_F(AnimCurves, BezierTangentsFollowTheirComponent) {
    ASSERT_TRUE(Parse(R"(<translate sid="t">0 0 0</translate><rotate sid="r">0 0 1 0</rotate>)",
                      {{"t.Z", {0, 1}, {0, 4}, "BEZIER BEZIER", {-0.3f, 0, 0.7f, 4}, {0.3f, 1, 1.3f, 4}},
                       {"r.ANGLE", {0, 1}, {0, 90}, "BEZIER BEZIER", {-0.3f, 0, 0.7f, 90}, {0.3f, 45, 1.3f, 90}}}));
    ASSERT_EQ(out.position.Count(), 2u);
    const AnimationKey& p = out.position[0];
    ExpectKinds(p, kAniInterpolationStep, kAniInterpolationStep, kAniInterpolationBezier);
    EXPECT_FLOAT_EQ(p.Tangent(2, kOutTangentTime), 0.3f);
    // The out tangent (0.3, 1) of t.Z's first key keeps its time and has its value negated, like
    // z.
    EXPECT_FLOAT_EQ(p.Tangent(2, kOutTangentValue), -1.0f);
    EXPECT_FLOAT_EQ(p.Tangent(2, kInTangentTime), -0.3f);
    // Only bezier components carry tangents; the x tangent stays zero.
    EXPECT_FLOAT_EQ(p.Tangent(0, kOutTangentTime), 0.0f);  // only bezier components carry tangents
    ASSERT_EQ(out.rotation.Count(), 2u);
    const AnimationKey& r = out.rotation[0];
    EXPECT_EQ(r.Interpolation[2], kAniInterpolationBezier);
    EXPECT_FLOAT_EQ(r.Tangent(2, kOutTangentTime), 0.3f);
    // The rotation's out tangent value 45 degrees becomes kHalfPi / 2 and is negated for z.
    EXPECT_NEAR(r.Tangent(2, kOutTangentValue), -kHalfPi / 2, 1e-6f);  // radians, z mirrored
    // The in tangent of key 1 is (0.7, 90), giving -kHalfPi.
    EXPECT_NEAR(out.rotation[1].Tangent(2, kInTangentValue), -kHalfPi, 1e-6f);
}

TEST_F(AnimCurves, TcbKeysCarryTheirParametersAndARotationVector) {
    // All three translation axes are TCB, since a TCB x alone is refused (see the refusal cases);
    // t.X's six tcb floats are two keys of (tension, continuity, bias), only key 0 non-zero.
    ASSERT_TRUE(Parse(R"(<translate sid="t">0 0 0</translate><rotate sid="r">1 0 0 0</rotate>)",
                      {{"t.X", {0, 1}, {2, 4}, "TCB TCB", {}, {}, {0.5f, 0.25f, -0.5f, 0, 0, 0}},
                       {"t.Y", {0, 1}, {2, 4}, "TCB TCB"},
                       {"t.Z", {0, 1}, {2, 4}, "TCB TCB"},
                       {"r.ANGLE", {0, 1}, {90, 180}, "TCB TCB", {}, {}, {0.1f, 0.2f, 0.3f, 0, 0, 0}}}));
    ASSERT_EQ(out.position.Count(), 2u);
    // The TCB kind is checked by its raw value on every component.
    ExpectKinds(out.position[0], 7, 7, 7);
    EXPECT_FLOAT_EQ(out.position[0].Tcb[0], 0.5f);
    EXPECT_FLOAT_EQ(out.position[0].Tcb[1], 0.25f);
    EXPECT_FLOAT_EQ(out.position[0].Tcb[2], -0.5f);
    ASSERT_EQ(out.rotation.Count(), 2u);
    // Through the engine's matrix and quaternion a turn about x comes out with the sign opposite
    // to a linear key's.
    ExpectValue(out.rotation[0], -kHalfPi, 0, 0);
    ExpectKinds(out.rotation[0], 7, 7, 7);
    EXPECT_FLOAT_EQ(out.rotation[0].Tcb[2], 0.3f);
    // A later TCB key is composed with the first key's signed angles: 180 degrees about x (as a
    // quaternion with w near 0) times +90 degrees gives 270 degrees, not folded into -90.
    ExpectValue(out.rotation[1], 3 * kHalfPi, 0, 0);
}

// A rotation with sid "scaleaxis" before the scale fills preScale and one with "scaleaxisr" after
// it fills postScale. Each key holds the fixed axis and carries the angle as a paired key.
TEST_F(AnimCurves, PreAndPostScaleRotationsPairAxisAndAngleKeys) {
    ASSERT_TRUE(Parse(R"(<rotate sid="scaleaxis">0 0 1 30</rotate><scale sid="s">1 1 1</scale>
                         <rotate sid="scaleaxisr">0 0 1 -30</rotate>)",
                      {{"scaleaxis.ANGLE", {0, 1, 2}, {30, 60, 90}, "LINEAR LINEAR LINEAR"},
                       {"scaleaxisr.ANGLE", {0, 1, 2}, {-30, -60, -90}, "LINEAR LINEAR LINEAR"}}));
    ASSERT_EQ(out.preScale.Count(), 3u);
    ASSERT_EQ(out.postScale.Count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const AnimationKey& key = out.preScale[i];
        ExpectValue(key, 0, 0, -1);  // the fixed axis steps, mirrored
        ExpectKinds(key, kAniInterpolationStep, kAniInterpolationStep, kAniInterpolationStep);
        ASSERT_TRUE(key.Paired);
        // Key i holds (i + 1) * 30 degrees, and 30 degrees is 0.5235988 radians.
        EXPECT_NEAR(key.Paired->Value[0], 0.5235988f * float(i + 1), 1e-6f);
        EXPECT_EQ(key.Paired->Interpolation[0], kAniInterpolationLinear);
        EXPECT_FLOAT_EQ(key.Paired->Time, float(i));
        // The post-scale angles are negative, matching the -30, -60 and -90 degree values.
        EXPECT_NEAR(out.postScale[i].Paired->Value[0], -0.5235988f * float(i + 1), 1e-6f);
    }
}

// Each case must make ParseSceneNode fail, leave its own message in the debug capture and print
// the generic failure line.
TEST_F(AnimCurves, RefusesWhatTheEngineCannotPlay) {
    const struct {
        const char* what;
        const char* transforms;
        std::vector<Channel> channels;
        const char* message;
    } cases[] = {
        {"a matrix",
         R"(<matrix sid="m">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>)",
         {},
         "SlaveAnimatedValue::GetAnimationCurves(): Unsupported animated transformation in collada node: n - type = 3"},
        {"an oblique axis",
         R"(<rotate sid="r">0.6 0.8 0 0</rotate>)",
         {{"r.ANGLE", {0, 1}, {0, 90}, "LINEAR LINEAR"}},
         "SlaveAnimatedValue::GetAnimationCurves() - Unsupported rotation axis in collada node: n"},
        {"an animated axis",
         R"(<rotate sid="r">1 0 0 0</rotate>)",
         {{"r.Y", {0, 1}, {0, 1}, "LINEAR LINEAR"}},
         "The rotation axis itself is animated."},
        {"two rotations about x",
         R"(<rotate sid="a">1 0 0 0</rotate><rotate sid="b">-1 0 0 0</rotate>)",
         {{"a.ANGLE", {0, 1}, {0, 9}, "LINEAR LINEAR"}, {"b.ANGLE", {0, 1}, {0, 9}, "LINEAR LINEAR"}},
         "Duplicated x-axis rotation animation data in node 'n'."},
        {"two pre-scale rotations",
         R"(<rotate sid="scaleaxis">1 0 0 0</rotate><rotate sid="scaleaxis">1 0 0 0</rotate>)",
         {},
         "Duplicated prescale rotation animation data in node 'n'."},
        {"key counts that differ",
         R"(<translate sid="t">0 0 0</translate>)",
         {{"t.X", {0, 1}, {0, 1}, "LINEAR LINEAR"}, {"t.Y", {0, 1, 2}, {0, 1, 2}, "LINEAR LINEAR LINEAR"}},
         "[CheckCurves] Unsupported animated transformation. Number of key frames for translation curves x and y "
         "differs."},
        {"TCB mixed with linear in one key",
         R"(<translate sid="t">0 0 0</translate>)",
         {{"t.X", {0, 1}, {0, 1}, "LINEAR TCB"}, {"t.Z", {0, 1}, {0, 1}, "LINEAR LINEAR"}},
         "Translation curve interpolation type is not consistent for key 1."},
        {"a TCB translation on x alone (missing components count as unknown)",
         R"(<translate sid="t">0 0 0</translate>)",
         {{"t.X", {0, 1}, {0, 1}, "TCB TCB"}},
         "Translation curve interpolation type is not consistent for key 0."},
        {"TCB mixed with bezier between rotation axes",
         R"(<rotate sid="x">1 0 0 0</rotate><rotate sid="y">0 1 0 0</rotate>)",
         {{"x.ANGLE", {0, 1}, {0, 1}, "TCB TCB"}, {"y.ANGLE", {0, 1}, {0, 1}, "TCB BEZIER"}},
         "Rotation curve interpolation type is not constant for key 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset so that a message from an earlier case cannot satisfy this case's check; cout is
        // not reset, so its check only needs the line printed once.
        debug.Reset();
        EXPECT_FALSE(Parse(c.transforms, c.channels));
        EXPECT_TRUE(debug.Contains(c.message)) << debug.Text();
        EXPECT_TRUE(cout.Has("ParseSceneNode - GetAnimationCurves() failed!\n"));
    }
}

// A static z rotation of 45 degrees plus one y key of 180 degrees gives a single rotation key; y
// is negated to -pi, and all three kinds are step.
TEST_F(AnimCurves, AStaticRotationAndASingleAnimatedAxisPass) {
    ASSERT_TRUE(Parse(R"(<rotate sid="z">0 0 1 45</rotate><rotate sid="y">0 1 0 0</rotate>)",
                      {{"y.ANGLE", {0}, {180}, "STEP"}}));
    ASSERT_EQ(out.rotation.Count(), 1u);
    ExpectValue(out.rotation[0], 0, -2 * kHalfPi, 0);
    ExpectKinds(out.rotation[0], kAniInterpolationStep, kAniInterpolationStep, kAniInterpolationStep);
}

// Appending past kCapacity fails and sets Overflowed while the count stays at kCapacity.
TEST(KeyListTest, HoldsAtMostItsCapacity) {
    KeyList list;
    AnimationKey key;
    for (size_t i = 0; i < KeyList::kCapacity; ++i) {
        ASSERT_TRUE(list.Append(key));
    }
    EXPECT_FALSE(list.Overflowed());
    EXPECT_FALSE(list.Append(key));
    EXPECT_TRUE(list.Overflowed());
    EXPECT_EQ(list.Count(), KeyList::kCapacity);
    list.Clear();
    key.SetPaired(AnimationKey());
    for (size_t i = 0; i < KeyList::kCapacity / 2; ++i) {
        // AppendWithPaired takes two slots per key, so kCapacity / 2 calls fill the list.
        ASSERT_TRUE(list.AppendWithPaired(key));
    }
    EXPECT_FALSE(list.AppendWithPaired(key));
    EXPECT_EQ(list.Count(), KeyList::kCapacity);
    // The paired key is stored as the slot after its owner and has no pair of its own.
    EXPECT_FALSE(list[1].Paired);  // the paired key's copy stands on its own
    EXPECT_TRUE(list[0].Paired);
}

TEST(KeyListTest, TooManyKeysInAChannelFailWithItsLine) {
    std::vector<Channel> channels{{"t.X", {}, {}, ""}};
    // Times 0 to 2048 give 2049 keys, which the test expects to be more than the list can take.
    for (int i = 0; i <= 2048; ++i) {
        channels[0].times.push_back(float(i));
        channels[0].values.push_back(float(i));
        channels[0].kinds += "LINEAR ";
    }
    auto document = Document(R"(<translate sid="t">0 0 0</translate>)", channels);
    ASSERT_TRUE(document);
    // A plain TEST has no fixture, so it needs its own capture of cout.
    testutil::CaptureCout cout;
    Channels out;
    EXPECT_FALSE(ParseSceneNode(document->GetVisualSceneInstance()->GetChild(0), out.position, out.rotation, out.scale,
                                out.preScale, out.postScale));
    EXPECT_TRUE(cout.Has("ProcessTranslationAndScaling Too many keys!\n"));
    EXPECT_TRUE(cout.Has("ParseSceneNode - Processing translation curves failed!\n"));
}

}  // namespace
