// Export of clips into the animation file: windows of keys, clip times, entries and records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collada/animation/AnimationExport.h"
#include "collada/FixedName.h"
#include "common/AniFileReader.h"
#include "common/CaptureCout.h"
#include "common/DebugCapture.h"
#include "dae/Document.h"

namespace {

using testutil::AniFile;

// Builds a key list from bare times: each key's first value is ten times its time (time 1.5 gives
// 15), and all three components interpolate linearly, so a test can tell a key both by its time
// and by its value.
KeyList Keys(const std::vector<float>& times) {
    KeyList list;
    for (float t : times) {
        AnimationKey key;
        key.Time = t;
        key.Value[0] = t * 10;
        key.Interpolation[0] = key.Interpolation[1] = key.Interpolation[2] = kAniInterpolationLinear;
        list.Append(key);
    }
    return list;
}

// Reads back only the key times, in list order, so that a window's output can be compared with a
// plain vector of expected times.
std::vector<float> Times(const KeyList& list) {
    std::vector<float> times;
    for (size_t i = 0; i < list.Count(); ++i) {
        times.push_back(list[i].Time);
    }
    return times;
}

// Makes a clip whose start and end are frame numbers; the name goes through CopyFixedName, so a
// name too long for the field is cut rather than overflowing it.
PartAnimation Clip(const char* name, int start, int end) {
    PartAnimation clip;
    CopyFixedName(clip.Name, name);
    clip.Start = start;
    clip.End = end;
    return clip;
}

// Makes a part with its clips; the clip vector is moved in, so the caller's temporary is left
// empty.
ComponentPart Part(const char* name, std::vector<PartAnimation> clips) {
    ComponentPart part;
    CopyFixedName(part.Name, name);
    part.Animations = std::move(clips);
    return part;
}

// Each case gives key times, a window in seconds and the times GetKeys should return, relative to
// the window start. For the first case, 0.5 is the last key before 0.6 and 1.5 the first after
// 1.0, so the output holds 0.5-0.6=-0.1 and 1.5-0.6=0.9. The key at 0 is dropped.
TEST(AnimExportWindow, CutsKeysToTheWindowWithOneKeyOnEitherSide) {
    const struct {
        const char* what;
        std::vector<float> keys;
        double start, end;
        std::vector<float> expected;  // times relative to the start
    } cases[] = {
        {"a key on either side of the window", {0, 0.5f, 1.5f}, 0.6, 1.0, {-0.1f, 0.9f}},
        {"keys on the edges within the tolerance", {0, 0.9995f, 2.0005f, 3}, 1.0, 2.0, {-0.0005f, 1.0005f}},
        {"keys just outside the tolerance: the one before and the one after",
         {0, 0.998f, 2.002f, 3},
         1.0,
         2.0,
         {-0.002f, 1.002f}},
        {"every key before the window: the last one", {0, 0.5f}, 1.0, 2.0, {-0.5f}},
        {"every key after the window: the first one", {3, 4}, 1.0, 2.0, {2}},
        {"keys inside, the walk stops at the first beyond", {1, 1.5f, 2.5f, 3}, 1.0, 2.0, {0, 0.5f, 1.5f}},
        {"one key", {7}, 0.0, 1.0, {7}},
        {"no key", {}, 0.0, 1.0, {}},
    };
    // A fresh output list per case, so no keys carry over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyList out;
        // GetKeys reports success even for the empty list, which then yields no keys.
        ASSERT_TRUE(Keys(c.keys).GetKeys(out, c.start, c.end));
        const std::vector<float> times = Times(out);
        ASSERT_EQ(times.size(), c.expected.size());
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i], c.expected[i], 1e-6f) << i;
        }
        // In every case the last output key steps and the others stay linear; only the first and
        // third components are checked here.
        for (size_t i = 0; i < out.Count(); ++i) {
            const int32_t kind = i + 1 == out.Count() ? kAniInterpolationStep : kAniInterpolationLinear;
            EXPECT_EQ(out[i].Interpolation[0], kind) << i;
            EXPECT_EQ(out[i].Interpolation[2], kind) << i;
        }
    }
}

// Only the bezier component of a key gets its tangent times moved by the window start (1.3-1=0.3,
// 0.7-1=-0.3); the non-bezier tangent time of 9 is kept. The paired key moves with it (1 becomes
// 0), while the source list keeps its own times.
TEST(AnimExportWindow, ShiftsBezierTangentTimesAndPairedKeysButNotTheNodesKeys) {
    KeyList node = Keys({0, 1, 2});
    node[1].Interpolation[1] = kAniInterpolationBezier;
    node[1].Tangent(1, kOutTangentTime) = 1.3f;
    node[1].Tangent(1, kInTangentTime) = 0.7f;
    node[1].Tangent(0, kOutTangentTime) = 9;  // not bezier: stays
    AnimationKey paired;
    paired.Time = 1;
    node[1].SetPaired(paired);
    KeyList out;
    // The window 1..2 keeps the keys at 1 and 2, which become 0 and 1 after the shift.
    ASSERT_TRUE(node.GetKeys(out, 1.0, 2.0));
    ASSERT_EQ(out.Count(), 2u);
    EXPECT_FLOAT_EQ(out[0].Tangent(1, kOutTangentTime), 0.3f);
    EXPECT_NEAR(out[0].Tangent(1, kInTangentTime), -0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(out[0].Tangent(0, kOutTangentTime), 9);
    ASSERT_TRUE(out[0].Paired);
    EXPECT_FLOAT_EQ(out[0].Paired->Time, 0);
    // GetKeys works on copies: the node's key and its paired key keep their time of 1.
    EXPECT_FLOAT_EQ(node[1].Time, 1);
    EXPECT_FLOAT_EQ(node[1].Paired->Time, 1);

    // The last key and its paired key step.
    ASSERT_TRUE(node.GetKeys(out, 0.0, 1.0));
    // With the window 0..1 the key at 1 is last, so its bezier component becomes a step, and so
    // does the first component of its paired key.
    ASSERT_EQ(out.Count(), 2u);
    EXPECT_EQ(out[1].Interpolation[1], kAniInterpolationStep);
    EXPECT_EQ(out[1].Paired->Interpolation[0], kAniInterpolationStep);
}

// The list is filled to kCapacity keys and one of them gets a paired key. The pre-scale and
// post-scale lists are the same, so the count check between them passes and the failure comes from
// the size.
TEST(AnimExportWindow, TooManyKeysFailWithTheirLine) {
    std::vector<float> times(KeyList::kCapacity);
    for (size_t i = 0; i < times.size(); ++i) times[i] = float(i);
    KeyList node = Keys(times);
    node[10].SetPaired(AnimationKey());
    ChannelLists lists;
    lists[kAniPreScaleRotation] = node;
    lists[kAniPostScaleRotation] = node;
    ChannelLists out;
    float duration = 0;
    testutil::CaptureCout cout;
    // The failure is reported through its cout line, which names the channel that overflowed.
    EXPECT_FALSE(ConstructAnimationPaths(Clip("all", 0, 3000000), lists, out, duration));
    EXPECT_TRUE(cout.Has("ConstructAnimationPaths Too many prescalerotkeys!\n")) << cout.str();
}

// The cases show that a clip from frame 0 or from frame 1 to frame 30 lasts one second, that a
// clip whose start equals its end lasts one frame (1/30 s), and that 30..90 lasts 60/30 = 2 s.
TEST(AnimExportClip, FramesBecomeSecondsWithFrameOneAtZero) {
    const struct {
        int start, end;
        float duration;
    } cases[] = {{1, 30, 1.0f}, {0, 30, 1.0f}, {2, 2, 0.033333335f}, {1, 1, 0.033333335f}, {30, 90, 2.0f}};
    for (const auto& c : cases) {
        ChannelLists node;
        node[kAniPosition] = Keys({0, 1, 2, 3});
        ChannelLists out;
        float duration = 0;
        ASSERT_TRUE(ConstructAnimationPaths(Clip("c", c.start, c.end), node, out, duration));
        EXPECT_FLOAT_EQ(duration, c.duration) << c.start << ".." << c.end;
        EXPECT_LE(out[kAniPosition][0].Time, 1e-6f) << c.start;  // the clip starts at or after its first key
    }
    // Frame 1 maps to 0 s and frame 45 to 45/30 = 1.5 s.
    EXPECT_EQ(FrameToSeconds(1), 0.0);
    EXPECT_EQ(FrameToSeconds(45), 1.5);
}

// Two pre-scale rotation keys against no post-scale keys make the counts differ, so the whole clip
// is refused.
TEST(AnimExportClip, PreAndPostScaleCountsMustAgree) {
    ChannelLists node;
    node[kAniPreScaleRotation] = Keys({0, 1});
    ChannelLists out;
    float duration = 0;
    testutil::CaptureCout cout;
    EXPECT_FALSE(ConstructAnimationPaths(Clip("c", 0, 30), node, out, duration));
    EXPECT_TRUE(cout.Has("Pre-scale and post-scale rotation key counts differ")) << cout.str();
}

// Every test gets a freshly loaded fixture document, so exports cannot change what a later test
// reads.
class AnimExportFile : public testing::Test {
protected:
    void SetUp() override {
        document = dae::LoadDocument(std::string(VO_FIXTURES_DIR) + "/anim/export.dae");
        ASSERT_TRUE(document);
    }
    // Builds the file for parts and reads it back.
    AniFile Build(const std::vector<ComponentPart>& parts) {
        std::vector<uint8_t> bytes;
        // The output path holds backslashes; the messages checked further down show it with
        // forward slashes.
        EXPECT_TRUE(BuildAnimationFile(*document, parts, "d:\\out\\door_data.ani", bytes));
        // The raw bytes are kept for tests that compare the file byte for byte.
        raw.assign(bytes.begin(), bytes.end());
        AniFile file;
        std::string error;
        // EXPECT rather than ASSERT, so a failed read still returns the partly filled file and the
        // test goes on to report what differs.
        EXPECT_TRUE(testutil::ReadAniFile(raw, file, error)) << error;
        return file;
    }
    // Owned by the fixture and passed to every build by reference.
    std::unique_ptr<dae::Document> document;
    // The bytes of the last build; empty until Build runs.
    std::string raw;
};

// No node of the document matches the part, so only the 16-byte header is written.
TEST_F(AnimExportFile, ADescriptionMatchingNoNodeGivesTheBareHeader) {
    Build({Part("nothing", {Clip("idle", 1, 30)})});
    EXPECT_EQ(raw, std::string("\0\0\0\0\x10\0\0\0\x01\0\0\0\0\0\0\0", 16));
}

// Little-endian bytes in the order the layout lists the fields.
struct Bytes {
    std::string text;
    // Writes the low byte first: 0x12345678 becomes 78 56 34 12.
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) text += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    // Copies the float's bits unchanged, so -0.0 and 0.0 give different bytes.
    Bytes& F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    // Pads the name with zeros to a 64-byte field.
    Bytes& Name(const std::string& name) {
        text += name + std::string(64 - name.size(), '\0');
        return *this;
    }
    Bytes& Zeros(size_t count) {
        text += std::string(count, '\0');
        return *this;
    }
};

// The part is named in lower case and the file holds the node's spelling, "Wheel".
TEST_F(AnimExportFile, WritesTheExactBytesOfASmallFile) {
    Build({Part("wheel", {Clip("spin", 0, 30)})});
    Bytes expected;
    // The second header word is 16 plus 160, the size of one entry as written below: 64+64+20+4+8
    // bytes.
    expected.U32(1).U32(16 + 160).U32(1).U32(0);
    // Node name, clip name, five key counts with two keys in the second channel, a one-second
    // duration, then eight zero bytes.
    expected.Name("Wheel").Name("spin").U32(0).U32(2).U32(0).U32(0).U32(0).F32(1.0f).Zeros(8);
    // Two step keys of the rotation about z: 0 and 90 degrees, z mirrored (0 becomes -0).
    const float angles[2] = {-0.0f, -90 * 0.017453292f};
    for (int k = 0; k < 2; ++k) {
        // Each key record is three value floats, three kinds and the time, followed by zero fields
        // that add up to 128 bytes in all.
        expected.F32(0).F32(0).F32(angles[k]).U32(1).U32(1).U32(1).F32(float(k));
        expected.Zeros(48 + 20).U32(0).Zeros(24).U32(0);
    }
    ASSERT_EQ(raw.size(), expected.text.size());
    // Compared byte by byte, so a failure names the first byte that differs.
    for (size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], expected.text[i]) << "byte " << i;
    }
}

// Three parts, one of them with two clips called "open", give four entries: idle, the later open,
// wave and spin.
TEST_F(AnimExportFile, WritesEntriesAndKeysAsTheLayoutSays) {
    const AniFile file = Build({Part("door", {Clip("open", 1, 30), Clip("idle", 2, 2), Clip("open", 16, 46)}),
                                Part("arm\\left", {Clip("wave", 0, 30)}), Part("WHEEL", {Clip("spin", 0, 30)})});
    EXPECT_EQ(file.word2, 1u);
    EXPECT_EQ(file.word3, 0u);
    // Four entries, not five: of the two clips named "open", only the later one is written.
    ASSERT_EQ(file.entries.size(), 4u);

    // The earlier "open" gives way to the later one of the same name.
    const auto& idle = file.entries[0];
    EXPECT_EQ(idle.node, "Door");
    EXPECT_EQ(idle.clip, "idle");
    EXPECT_FLOAT_EQ(idle.duration, 1.0f / 30);
    const auto& open = file.entries[1];
    EXPECT_EQ(open.clip, "open");
    EXPECT_FLOAT_EQ(open.duration, 1.0f);
    EXPECT_TRUE(open.namesTerminated && open.namesZeroPadded);
    EXPECT_EQ(open.reserved, (std::array<uint8_t, 8>{}));

    // open runs from 16/30 to 46/30 s: keys at 0.5 (inside) and 1.5 (the end).
    EXPECT_EQ(open.counts, (std::array<uint32_t, 5>{2, 0, 0, 4, 4}));
    // The clip starts at 16/30 s, so a key at 0.5 s sits about 0.033 s before the start.
    const auto& position = open.keys[kAniPosition];
    EXPECT_NEAR(position[0].time, 0.5f - 16.0f / 30, 1e-6f);
    EXPECT_FLOAT_EQ(position[0].value[0], 5);
    EXPECT_FLOAT_EQ(position[0].value[1], 2);
    EXPECT_FLOAT_EQ(position[0].value[2], -3);
    EXPECT_EQ(position[0].kinds, (std::array<int32_t, 3>{2, 1, 1}));
    EXPECT_EQ(position[1].kinds, (std::array<int32_t, 3>{1, 1, 1}));
    EXPECT_FLOAT_EQ(position[1].value[0], 15);
    EXPECT_EQ(position[0].nextIsPaired, 0u);

    // Pre-scale rotation: axis record, then its angle record.
    const auto& pre = open.keys[kAniPreScaleRotation];
    // Each rotation key is written as two records, an axis record flagged as followed by its
    // paired record and then the angle record. That is why two keys give the counts of 4.
    EXPECT_EQ(pre[0].nextIsPaired, 1u);
    EXPECT_EQ(pre[1].nextIsPaired, 0u);
    EXPECT_EQ(pre[2].nextIsPaired, 1u);
    EXPECT_FLOAT_EQ(pre[0].value[1], 1);  // the axis (0, 1, 0)
    EXPECT_NEAR(pre[1].value[0], 10 * 0.017453292f, 1e-6f);
    EXPECT_NEAR(pre[3].value[0], 30 * 0.017453292f, 1e-6f);
    // The post-scale angle is the pre-scale one negated: -30 degrees against 30, in radians.
    EXPECT_NEAR(open.keys[kAniPostScaleRotation][3].value[0], -30 * 0.017453292f, 1e-6f);

    // arm\left is looked up as arm_left; the wheel is reached through an instantiated node.
    EXPECT_EQ(file.entries[2].node, "arm_left");
    const auto& wave = file.entries[2].keys[kAniPosition];
    ASSERT_EQ(wave.size(), 2u);
    EXPECT_EQ(wave[0].kinds[1], 5);
    EXPECT_NEAR(wave[0].tangents[4], 0.3f, 1e-6f);  // y out-tangent time
    EXPECT_EQ(file.entries[3].node, "Wheel");
    ASSERT_EQ(file.entries[3].keys[kAniRotation].size(), 2u);
    EXPECT_NEAR(file.entries[3].keys[kAniRotation][1].value[2], -1.5707963f, 1e-6f);

    // No key of any entry or channel sets the flag or the two extra float triples.
    for (const auto& entry : file.entries) {
        for (const auto& channel : entry.keys) {
            for (const auto& key : channel) {
                EXPECT_EQ(key.flag, 0u);
                EXPECT_EQ(key.extra0, (std::array<float, 3>{}));
                EXPECT_EQ(key.extra1, (std::array<float, 3>{}));
            }
        }
    }
}

// A 100-character clip name keeps 63 characters, so the terminator still fits in the 64-byte
// field.
TEST_F(AnimExportFile, CutsLongNamesToSixtyThreeCharacters) {
    const std::string clip(100, 'c');
    const AniFile file = Build({Part("door", {Clip(clip.c_str(), 1, 30)})});
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].clip, clip.substr(0, 63));
    EXPECT_TRUE(file.entries[0].namesTerminated);
}

// One part that cannot be converted fails the whole file, even though the door part alone could be
// written.
TEST_F(AnimExportFile, ANodeThatCannotBeConvertedWritesNothing) {
    testutil::DebugCapture debug;
    testutil::CaptureCout cout;
    std::vector<uint8_t> bytes;
    // The path in both messages has its backslashes turned into forward slashes.
    EXPECT_FALSE(BuildAnimationFile(*document, {Part("door", {Clip("a", 1, 30)}), Part("broken", {Clip("a", 1, 30)})},
                                    "d:\\out\\door_data.ani", bytes));
    EXPECT_TRUE(
        cout.Has("------------------------ ANI EXPORT ERROR --------------------------\n"
                 "Failed to write 'd:/out/door_data.ani' due to anim named: broken\n"))
        << cout.str();
    EXPECT_TRUE(
        debug.Contains("[ColladaFileProcessor::ProcessAnimatedData] ParseSceneNode failed, filename "
                       "d:/out/door_data.ani"))
        << debug.Text();
}

// kAniMaxEntries + 1 clips with distinct names, so none gives way to another and there is one
// entry more than the limit.
TEST_F(AnimExportFile, MoreEntriesThanTheFileHoldsWriteNothing) {
    std::vector<PartAnimation> clips;
    for (uint32_t i = 0; i <= kAniMaxEntries; ++i) {
        clips.push_back(Clip(std::to_string(i).c_str(), 1, 30));
    }
    testutil::CaptureCout cout;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(BuildAnimationFile(*document, {Part("wheel", clips)}, "x.ani", bytes));
    EXPECT_TRUE(cout.Has("Too many animations")) << cout.str();
}

}  // namespace
