// Outputs of a COLLADA conversion stay below their destination: names taken from the document
// become one path component each, a path that would still leave the destination is refused, two
// outputs taking one name are reported, and the destination document and the animation file are
// durable (data, name, folder) before the document gets its source's times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Globals.h"
#include "collada/ColladaFileProcessor.h"
#include "collada/ColladaMeshImporter.h"
#include "collada/ComponentReader.h"
#include "collada/EarlierOutputs.h"
#include "common/CaptureCout.h"
#include "common/ColladaTestSupport.h"
#include "common/ConverterTree.h"
#include "common/DebugCapture.h"
#include "common/OutputText.h"
#include "common/TempDir.h"
#include "pass/OutputNames.h"
#include "platform/DurableTrace.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

namespace fs = std::filesystem;
using testutil::FilesBelow;

// Every '/' and '\' becomes '_', and a dot becomes '_' only where its component is "." or "..". So
// "..." and "a..b" stay as they are, and "a/./b" gives "a___b". Each "../" becomes "___", so four
// give twelve underscores.
TEST(OutputNames, ANameFromADocumentBecomesOnePathComponent) {
    const struct {
        const char* name;
        const char* component;
    } cases[] = {
        {"Ship-mesh", "Ship-mesh"},
        {"Ship-mesh.lod1", "Ship-mesh.lod1"},
        {"...", "..."},
        {"a..b", "a..b"},
        {"Body/Arm", "Body_Arm"},
        {"Body\\Arm", "Body_Arm"},
        {"/abs", "_abs"},
        {"end/", "end_"},
        {".", "_"},
        {"..", "__"},
        {"a/./b", "a___b"},
        {"../../../../x-mesh", "____________x-mesh"},
        {"..\\..\\x", "______x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameAsPathComponent(c.name), c.component) << c.name;
    }
}

// Base names go through the same replacement before the tokens are cut. Both "x-mesh" and
// "x-mesh.col" behind four "../" give twelve underscores and "x".
TEST(OutputNames, BaseMeshNamesNameNoFolders) {
    EXPECT_EQ(FColladaMeshImporter::GetBaseMeshName("../../../../x-mesh"), "____________x");
    EXPECT_EQ(FColladaMeshImporter::GetBaseMeshName("../../../../x-mesh.col"), "____________x");
    EXPECT_EQ(FColladaMeshImporter::GetBaseMeshName("Body/Arm_LOD1-mesh"), "body_arm");
    EXPECT_EQ(FColladaMeshImporter::GetBaseMeshName("Ship-mesh.lod2"), "ship");
}

// A path is refused once its ".." steps climb above the root. "units\crate" followed by three ".."
// ends one level above, and "d:\src\.." leaves at once. "units\.." stays at the root, so it is
// accepted, and the mapped text keeps the ".." as written.
TEST(OutputNames, AMappedPathMustStayBelowTheDestination) {
    VLib::String mapped = "unchanged";
    EXPECT_FALSE(MapRootedPath("d:\\src\\units\\crate\\..\\..\\..\\x.vmf", "d:\\src", "e:\\dst", mapped));
    EXPECT_FALSE(MapRootedPath("d:\\src\\..\\x.vmf", "d:\\src", "e:\\dst", mapped));
    EXPECT_EQ(mapped, "unchanged");
    EXPECT_TRUE(MapRootedPath("d:\\src\\units\\..\\x.vmf", "d:\\src", "e:\\dst", mapped));
    EXPECT_EQ(mapped, "e:\\dst\\units\\..\\x.vmf");
}

// One triangle geometry (a tetrahedron with `solid`); x of every corner starts at x0, so the file
// it went to can be told.
std::string Geometry(const std::string& id, float x0, bool solid = false) {
    // std::to_string writes six decimals, so x0 = 1 gives "1.000000" and "2.000000".
    const std::string x = std::to_string(x0), x1 = std::to_string(x0 + 1);
    // The corners are (x0,0,0), (x0+1,0,0) and (x0,1,0), plus (x0,0,1) when solid. The smallest x
    // is therefore x0, which the read-back checks compare against.
    const std::string p = x + " 0 0 " + x1 + " 0 0 " + x + " 1 0" + (solid ? " " + x + " 0 1" : "");
    const std::string corners = solid ? "4" : "3";
    // A solid geometry has 12 floats, 4 corners and 4 triangles; otherwise 9 floats, 3 corners and
    // 1 triangle. Both use the material "mat".
    return "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array id=\"" + id +
        "-a\" count=\"" + (solid ? "12" : "9") + "\">" + p + "</float_array><technique_common><accessor source=\"#" +
        id + "-a\" count=\"" + corners + "\" stride=\"3\"/></technique_common></source><vertices id=\"" + id +
        "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-p\"/></vertices><triangles count=\"" +
        (solid ? "4" : "1") + "\" material=\"mat\"><input semantic=\"VERTEX\" source=\"#" + id +
        "-v\" offset=\"0\"/><p>" + (solid ? "0 2 1 0 1 3 0 3 2 1 2 3" : "0 1 2") + "</p></triangles></mesh></geometry>";
}

std::string Document(const std::string& geometries) {
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><asset><contributor><authoring_tool>3ds Max</authoring_tool></contributor>"
           "<unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset><library_geometries>" +
        geometries + "</library_geometries></COLLADA>";
}

// Only the first occurrence is replaced. A missing text fails the test and returns the text
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Keeps the paths that start with the folder text, with that prefix cut off. The prefix is matched
// as plain text, so the folder should end with '/'.
std::vector<std::string> Under(const std::vector<std::string>& files, const std::string& folder) {
    std::vector<std::string> under;
    for (const std::string& file : files) {
        if (file.compare(0, folder.size(), folder) == 0) under.push_back(file.substr(folder.size()));
    }
    return under;
}

class OutputBounds : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tree.Root().empty());
        // The global project code is saved here and restored in TearDown, so later tests see the
        // value they started with.
        saved = g_ProjectCode;
        g_ProjectCode = kProjectKA;  // the document is saved again: the witness is written
    }
    void TearDown() override {
        g_ProjectCode = saved;
        // Injected flush failures are cleared even when a test stops early, so they cannot leak
        // into the next test.
        plat::SetFailingFolderFlushes("");
        ClearComponentState();
    }
    testutil::ConverterTree tree{"vo_bounds", 1};
    testutil::CaptureCout cout;
    testutil::DebugCapture debug;
    ColladaFileProcessor processor{kColladaExtensions, 0};
    int32_t saved = 0;
};

TEST_F(OutputBounds, NamesFromTheDocumentStayInTheDocumentsFolder) {
    // The twelve underscores are what the four "../" of the escaping geometry id become.
    const std::string x = std::string(12, '_') + "x";
    // The fixture's face and morph target names are changed to climb folders, so the morph outputs
    // are checked too.
    std::string morph = testutil::ReadFile(fs::path(VO_FIXTURES_DIR) / "dae/morph.dae");
    morph = Replaced(morph, "name=\"Face\"", "name=\"../Face\"");
    morph = Replaced(morph, "name=\"Smile\"", "name=\"../../../Smile\"");
    const VLib::String crate =
        tree.WriteSource("units/crate.dae",
                         Document(Geometry("../../../../x-mesh", 1) + Geometry("Body/Arm-mesh", 3) +
                                  Geometry("Dup.a.lod1", 5) + Geometry("Dup.b.lod1", 7) + Geometry("Ship-mesh", 9) +
                                  Geometry("Ship_hull_01", 11, true) + Geometry("Ship_hull_02", 13, true)));
    const VLib::String face = tree.WriteSource("units/face.dae", morph);
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(crate))) << cout.str() << debug.Text();
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(face))) << cout.str() << debug.Text();

    const std::vector<std::string> files = FilesBelow(tree.Root());
    // Every file written lies under Src/ or Dst0/, so nothing escaped the tree.
    EXPECT_EQ(files.size(), Under(files, "Src/").size() + Under(files, "Dst0/").size())
        << testing::PrintToString(files);
    // Dup.a.lod1 and Dup.b.lod1 share the one "dup.vmf". Ship_hull_01 and _02 leave no files of
    // their own beside ship's.
    EXPECT_EQ(Under(files, "Dst0/units/crate/"),
              (std::vector<std::string>{x + "-collision.vmf", x + "-hull.jcs", x + "-lod0.vmf", x + "-mesh.jcs",
                                        "body_arm-collision.vmf", "body_arm-hull.jcs", "body_arm-lod0.vmf",
                                        "body_arm-mesh.jcs", "dup.vmf", "ship-collision.vmf", "ship-hull.jcs",
                                        "ship-lod0.vmf", "ship-mesh.jcs"}));
    // "../Face" becomes "___face" and "../../../Smile" becomes nine underscores and "Smile", all
    // in one file name.
    EXPECT_TRUE(fs::exists(tree.Root() / "Dst0/units/face/___face-morphtarget-_________Smile-lod0.vmf"))
        << testing::PrintToString(files);
    EXPECT_TRUE(cout.Has("WARNING -> \tGeometry id <../../../../x-mesh> in <")) << cout.str();
    EXPECT_TRUE(cout.Has("would name folders: its outputs are named <" + x + "-mesh>\n")) << cout.str();
    EXPECT_TRUE(cout.Has("WARNING -> \tMorph target name <../../../Smile>")) << cout.str();

    // What was written is what the geometry held: the file of the escaping id is read back.
    const colladatest::DecodedMesh escaped =
        colladatest::ReadMesh(tree.Root() / "Dst0/units/crate" / (x + "-lod0.vmf"));
    // The file comes from the geometry with x0 = 1, so a smallest x near 1 shows it holds that
    // geometry's triangle.
    ASSERT_TRUE(escaped.loaded);
    ASSERT_EQ(escaped.positions.size(), 3u);
    EXPECT_NEAR(std::min({escaped.positions[0][0], escaped.positions[1][0], escaped.positions[2][0]}), 1.0f, 0.01f);

    // The objects dup.a and dup.b both write dup.vmf (a mesh file's name ends at its last '.'):
    // reported with both, and the later one is what stands. The compound of Ship's pieces takes
    // the place of ship's own hull, as it is meant to: no warning.
    EXPECT_EQ(testutil::Count(cout.str(),
                              "WARNING -> \tmesh file of geometry Dup.a.lod1 and mesh file of geometry "
                              "Dup.b.lod1 of <"),
              1u)
        << cout.str();
    EXPECT_TRUE(cout.Has("dup.vmf>: the latter is kept\n")) << cout.str();
    EXPECT_EQ(testutil::Count(cout.str(), "take one file name"), 1u) << cout.str();
    // Dup.a.lod1 starts at x0 = 5 and Dup.b.lod1 at x0 = 7, so a smallest x near 7 shows the later
    // one stands.
    const colladatest::DecodedMesh dup = colladatest::ReadMesh(tree.Root() / "Dst0/units/crate/dup.vmf");
    ASSERT_TRUE(dup.loaded);
    ASSERT_EQ(dup.positions.size(), 3u);
    EXPECT_NEAR(std::min({dup.positions[0][0], dup.positions[1][0], dup.positions[2][0]}), 7.0f, 0.01f);
}

// The Door example is copied into the source tree. The trace records each durable step with its
// folded path and requires every step to succeed.
TEST_F(OutputBounds, TheWitnessAndTheAnimationFileAreDurableBeforeTheTimes) {
    const fs::path example = fs::path(VO_SOURCE_DIR) / "examples/GameSource/Assets/Props/Door";
    tree.WriteSource("doors/Door.xml", testutil::ReadFile(example / "Door.xml"));
    const VLib::String door = tree.WriteSource("doors/Door_data.dae", testutil::ReadFile(example / "Door_data.dae"));
    struct Step {
        plat::DurableStep step;
        std::string path;
    };
    std::vector<Step> steps;
    plat::SetDurableTrace([&steps](plat::DurableStep step, const std::string& path, int error) {
        EXPECT_EQ(error, 0) << path;
        // Paths are stored folded and looked up folded, so find compares them in one form.
        steps.push_back({step, plat::Folded(path)});
    });
    const bool converted = processor.ProcessFile(testutil::Record(door));
    // The trace is cleared before any ASSERT, so a failed assertion cannot leave the callback
    // writing to the local vector after it is gone.
    plat::SetDurableTrace({});
    ASSERT_TRUE(converted) << cout.str() << debug.Text();

    // Returns the index of the first recorded step of that kind for that path, or -1 if there is
    // none.
    const auto find = [&steps](plat::DurableStep step, const fs::path& path) {
        const std::string folded = plat::Folded(path.string());
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].step == step && steps[i].path == folded) return static_cast<int>(i);
        }
        return -1;
    };
    const fs::path folder = tree.Root() / "Dst0/doors";
    const fs::path ani = folder / "door_data.ani";
    const fs::path dae = folder / "door_data.dae";
    // For each file, its data is made durable before it is given its name, and its folder is
    // flushed at the very next step.
    for (const fs::path& file : {ani, dae}) {
        SCOPED_TRACE(file.string());
        const int data = find(plat::DurableStep::FileData, file);
        const int name = find(plat::DurableStep::Name, file);
        ASSERT_GE(data, 0);
        EXPECT_LT(data, name);
        // The folder is flushed after the name is given, and before anything else is done.
        ASSERT_LT(name + 1, static_cast<int>(steps.size()));
        EXPECT_EQ(steps[name + 1].step, plat::DurableStep::Folder);
        EXPECT_EQ(steps[name + 1].path, plat::Folded(folder.string()));
    }
    // Everything the conversion wrote is durable before the document is written; the document
    // gets its source's times last.
    const int witness = find(plat::DurableStep::FileData, dae);
    // Times must come after the folder flush that follows the document's naming, not merely after
    // the naming itself.
    const int times = find(plat::DurableStep::Times, dae);
    EXPECT_GT(times, find(plat::DurableStep::Name, dae) + 1);
    // No step before the document's data may touch the document.
    for (int i = 0; i < witness; ++i) {
        EXPECT_NE(steps[i].path, plat::Folded(dae.string()));
    }
    // The mesh files' folder "door_data" is flushed, and the animation file named, before the
    // document is written.
    EXPECT_LT(find(plat::DurableStep::Folder, folder / "door_data"), witness) << "the mesh files' folder";
    EXPECT_LT(find(plat::DurableStep::Name, ani), witness);
    EXPECT_EQ(steps.back().step, plat::DurableStep::Times);
}

TEST_F(OutputBounds, EarlierOutputsWhoseRemovalIsNotDurableFailTheConversion) {
    const fs::path folder = tree.Root() / "Dst0/units/ship";
    fs::create_directories(folder);
    // A stale output is created so that RemoveEarlierOutputs has something to remove in a folder
    // whose flush fails.
    std::FILE* stale = std::fopen((folder / "gone-lod0.vmf").c_str(), "w");
    ASSERT_NE(stale, nullptr);
    std::fclose(stale);
    // The path is given in the lowercase, forward-slash form that the injection matches.
    plat::SetFailingFolderFlushes("/dst0/units/ship");
    size_t removed = 0;
    plat::SetLastError(plat::kErrorSuccess);
    // The file is removed (the count is 1), but the call fails and sets the last error from EIO,
    // because the folder flush did not succeed.
    EXPECT_FALSE(RemoveEarlierOutputs(testutil::SystemPath(folder), {}, &removed));
    EXPECT_EQ(plat::GetLastError(), plat::ErrorFromErrno(EIO));
    EXPECT_EQ(removed, 1u);

    // In a conversion: the mesh files' folder cannot be flushed, so no destination document.
    const VLib::String ship = tree.WriteSource("units/ship.dae", Document(Geometry("Ship-mesh", 1)));
    // The conversion fails as a whole, prints the error text, and no destination document appears.
    EXPECT_FALSE(processor.ProcessFile(testutil::Record(ship)));
    EXPECT_TRUE(cout.Has("Input/output error")) << cout.str();
    EXPECT_FALSE(fs::exists(tree.Root() / "Dst0/units/ship.dae"));

    plat::SetFailingFolderFlushes("");
    // Once the injection is cleared, the same source converts and both the document and its mesh
    // file exist.
    EXPECT_TRUE(processor.ProcessFile(testutil::Record(ship))) << cout.str();
    EXPECT_TRUE(fs::exists(tree.Root() / "Dst0/units/ship.dae"));
    EXPECT_TRUE(fs::exists(folder / "ship-lod0.vmf"));
}

}  // namespace
