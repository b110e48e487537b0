// The component description reader: parts, cameras and their clips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collada/ComponentReader.h"
#include "collada/FixedName.h"
#include "common/TempDir.h"

namespace {

// A clip as plain text, with defaulted equality so that whole tables compare with EXPECT_EQ.
struct ClipText {
    std::string name;
    int start;
    int end;
    bool operator==(const ClipText&) const = default;
};

// A part and its clips in order; equality covers the name and every clip.
struct PartText {
    std::string name;
    std::vector<ClipText> clips;
    bool operator==(const PartText&) const = default;
};

// Lets gtest print a part as "name { clip start..end }" when a table comparison fails.
void PrintTo(const PartText& part, std::ostream* os) {
    *os << part.name << " {";
    for (const ClipText& clip : part.clips) {
        *os << " " << clip.name << " " << clip.start << ".." << clip.end;
    }
    *os << " }";
}

// Copies the global part list into plain strings; FixedNameView reads each fixed field up to its
// terminator.
std::vector<PartText> Table() {
    std::vector<PartText> parts;
    for (const ComponentPart& part : g_ComponentParts) {
        PartText text{std::string(FixedNameView(part.Name)), {}};
        for (const PartAnimation& clip : part.Animations) {
            text.clips.push_back({std::string(FixedNameView(clip.Name)), clip.Start, clip.End});
        }
        parts.push_back(text);
    }
    return parts;
}

// The reader fills globals, so they are cleared before and after each test and no test sees what
// another has read.
class ComponentReader : public testing::Test {
protected:
    void SetUp() override { ClearComponentState(); }
    void TearDown() override { ClearComponentState(); }

    // Reads the text as a description file; the test fails when it is refused.
    std::vector<PartText> Read(const std::string& xml) {
        VLib::String error;
        // Each read overwrites the same file in the fixture's temporary folder.
        const auto path = dir.WriteFile("door.xml", xml);
        EXPECT_TRUE(ReadComponentFile(path.string(), error)) << error;
        return Table();
    }

    testutil::TempDir dir{"vo_component"};
};

// The clip most cases expect, frames 1 to 30.
const ClipText kIdle{"idle", 1, 30};

TEST_F(ComponentReader, ReadsTheDescriptionsOfItsCases) {
    struct Case {
        const char* what;
        const char* body;
        std::vector<PartText> expected;
    };
    const Case cases[] = {
        {"one animated connection with one part",
         R"(<source geometry="door_geo"/><connections><connection tags="animation">
              <animation name="idle" start="1" end="30"/><part name="door"/></connection></connections>)",
         {{"door", {kIdle}}}},
        {"a later connection inherits its parent's clips",
         R"(<connections><connection tags="animation"><animation name="idle" start="1" end="30"/>
              <part name="door"/></connection>
            <connection parent="door"><group><part name="handle"/></group></connection></connections>)",
         {{"door", {kIdle}}, {"handle", {kIdle}}}},
        {"inherited clips come before the connection's own",
         R"(<connections><connection tags="animation"><animation name="idle" start="1" end="30"/>
              <part name="door"/></connection>
            <connection parent="door" tags="animation"><animation name="turn" start="5" end="9"/>
              <part name="handle"/></connection></connections>)",
         {{"door", {kIdle}}, {"handle", {kIdle, {"turn", 5, 9}}}}},
        {"a parent not read yet without animation tags adds nothing",
         R"(<connections><connection parent="door"><part name="handle"/></connection>
            <connection tags="animation"><animation name="idle" start="1" end="30"/><part name="door"/>
            </connection></connections>)",
         {{"door", {kIdle}}}},
        {"tags count as animated by substring",
         R"(<connections><connection tags="uv textureanimation"><animation name="scroll" start="0" end="10"/>
              <part name="belt"/></connection></connections>)",
         {{"belt", {{"scroll", 0, 10}}}}},
        {"a connection without parent and tags adds nothing",
         R"(<connections><connection><part name="door"/></connection></connections>)",
         {}},
        {"a nested component is walked; nothing after connections in its walk is read, the outer walk goes on",
         R"(<component><source geometry="g"/><connections><connection tags="animation">
              <animation name="idle" start="1" end="30"/><part name="door"/></connection></connections>
              <connections><connection tags="animation"><part name="inner"/></connection></connections></component>
            <connections><connection tags="animation"><part name="outer"/></connection></connections>
            <connections><connection tags="animation"><part name="late"/></connection></connections>)",
         {{"door", {kIdle}}, {"outer", {}}}},
        {"parts come before cameras; a part's children are not read",
         R"(<connections><connection tags="animation"><camera name="cam"/><animation name="idle" start="1" end="30"/>
              <part name="door"><part name="inner"/></part></connection></connections>)",
         {{"door", {kIdle}}, {"cam", {kIdle}}}},
        {"unknown elements are passed over at the top level and searched below a connection",
         R"(<light name="sun"><connections><connection tags="animation"><part name="hidden"/></connection>
            </connections></light>
            <connections><connection tags="animation"><x><y><animation name="idle" start="1" end="30"/></y></x>
              <z><part name="door"/></z></connection></connections>)",
         {{"door", {kIdle}}}},
        {"a clip without name, start or end is skipped; a frame that is not a number reads as 0",
         R"(<connections><connection tags="animation"><animation start="1" end="2"/><animation name="a" end="2"/>
              <animation name="b" start="3"/><animation name="open" start="x" end="12"/><part/><camera/>
              <part name="door"/></connection></connections>)",
         {{"door", {{"open", 0, 12}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty globals, so a table holds only what that case's body adds.
        ClearComponentState();
        EXPECT_EQ(Read(std::string("<root>") + c.body + "</root>"), c.expected);
    }
}

// Of three sources, the empty middle one does not replace the name, so the last named geometry
// stays. Two connections name "door", giving parts 0 and 1.
TEST_F(ComponentReader, KeepsTheLastSourceGeometryAndFindsTheFirstOfEqualNames) {
    Read(R"(<root><source geometry="first"/><source/><source geometry="second"/><connections>
              <connection tags="animation"><animation name="a" start="1" end="2"/><part name="door"/></connection>
              <connection tags="animation"><animation name="b" start="3" end="4"/><part name="door"/></connection>
              <connection parent="door"><part name="handle"/></connection></connections></root>)");
    EXPECT_STREQ(g_ComponentSourceGeometry, "second");
    // The lookup is case-sensitive and returns the first of equal names, so "Door" finds nothing.
    EXPECT_EQ(FindPartIndex("door"), 0);
    EXPECT_EQ(FindPartIndex("Door"), -1);
    // The handle takes its clips from the first door (index 0), so it gets only clip "a" and not
    // "b".
    EXPECT_EQ(FindPartIndex("handle"), 2);
    ASSERT_EQ(g_ComponentParts[2].Animations.size(), 1u);
    EXPECT_STREQ(g_ComponentParts[2].Animations[0].Name, "a");

    // Clearing empties the parts and leaves the geometry name empty.
    ClearComponentState();
    EXPECT_TRUE(g_ComponentParts.empty());
    EXPECT_EQ(g_ComponentSourceGeometry[0], 0);
}

// The part and clip fields hold 255 characters plus a terminator; the 300-character names are cut
// to that.
TEST_F(ComponentReader, CutsLongNamesToTheirFieldsAndStillMatchesThem) {
    const std::string longName(300, 'n');
    Read("<root><connections><connection tags=\"animation\"><animation name=\"" + longName +
         "\" start=\"1\" end=\"2\"/><part name=\"" + longName + "\"/></connection><connection parent=\"" + longName +
         "\"><part name=\"child\"/></connection></connections></root>");
    ASSERT_EQ(g_ComponentParts.size(), 2u);
    EXPECT_EQ(FixedNameView(g_ComponentParts[0].Name), longName.substr(0, 255));
    EXPECT_EQ(g_ComponentParts[0].Name[255], 0);
    EXPECT_EQ(FixedNameView(g_ComponentParts[0].Animations[0].Name).size(), 255u);
    // The child's parent is given with all 300 characters, yet it still finds the cut part and
    // inherits its one clip.
    EXPECT_EQ(g_ComponentParts[1].Animations.size(), 1u);  // the cut parent name still matches
}

// Malformed text, internal or external entity declarations, and an empty file are all refused with
// an error text. The globals stay empty in each case.
TEST_F(ComponentReader, RefusesUnreadableMalformedAndEntityDeclaringFiles) {
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"not well-formed", "<root><connections></root>"},
        {"declares an entity",
         "<!DOCTYPE root [<!ENTITY e \"door\">]><root><connections><connection tags=\"animation\">"
         "<part name=\"&e;\"/></connection></connections></root>"},
        {"names an external entity",
         "<!DOCTYPE root [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><root><source geometry=\"&e;\"/></root>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.WriteFile("bad.xml", c.text);
        VLib::String error;
        EXPECT_FALSE(ReadComponentFile(path.string(), error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(g_ComponentParts.empty());
        EXPECT_EQ(g_ComponentSourceGeometry[0], 0);
    }
    // A missing file is refused too, with its own message.
    VLib::String error;
    EXPECT_FALSE(ReadComponentFile((dir / "missing.xml").string(), error));
    EXPECT_NE(error.find("cannot be read"), VLib::String::npos);
}

// The eight-byte field is first filled with 'x', so the checks show that every byte after the name
// is set to zero.
TEST(FixedName, CutsAtACharacterBoundaryAndZeroFills) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_TRUE(CopyFixedName(field, "door"));
    EXPECT_EQ(std::string(field, 8), std::string("door\0\0\0\0", 8));
    // Ten characters do not fit: seven are kept with a terminator, and the call reports the cut by
    // returning false.
    EXPECT_FALSE(CopyFixedName(field, "abcdefghij"));
    EXPECT_EQ(std::string(field, 8), std::string("abcdefg\0", 8));
    // Six letters plus a two-byte character need 9 bytes with the terminator, but only 7 bytes are
    // free for characters, so the cut falls before the character and leaves "abcdef".
    EXPECT_FALSE(CopyFixedName(field, "abcdef\xC3\xA9"));  // the two-byte character would not fit whole
    EXPECT_EQ(std::string(field, 8), std::string("abcdef\0\0", 8));
    EXPECT_EQ(FixedNameView(field), "abcdef");
}

}  // namespace
