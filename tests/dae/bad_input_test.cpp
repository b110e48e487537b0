// Documents the loader refuses: each with one clear line naming the document and the element.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dae/Document.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::FixturePath;
using daetest::ReadFixture;
using testing::HasSubstr;

TEST(DaeBadInput, RefusesBrokenFixturesWithAMessageNamingDocumentAndElement) {
    struct Row {
        const char* file;
        const char* element;  // "" where the fault is the document itself
        const char* message;
    } rows[] = {
        {"bad_malformed.dae", "", "not well-formed XML (line "},
        {"bad_not_collada.dae", "<COLLADA>", "not a COLLADA 1.4 document (root <COLLADA> version \"1.5.0\")"},
        {"bad_missing_source.dae", "<input>", "NORMAL input names a missing source \"#Bad-missing\""},
        {"bad_index_range.dae", "<polylist>", "index 7 at corner 2 is beyond the 3 values of source \"Bad-positions\""},
        {"bad_stride_zero.dae", "<accessor>", "accessor stride 0 is not usable"},
        {"bad_count_mismatch.dae", "<float_array id=\"Bad-positions-array\">",
         "count \"12\" disagrees with the 9 numbers of the array"},
        {"bad_stride_semantic.dae", "<accessor>", "stride 2 is below the 3 the NORMAL semantic needs"},
        {"bad_polylist_face.dae", "<vcount>", "face of 2 corners (a polygon needs at least 3)"},
        {"bad_entities.dae", "", "entity declarations are not accepted"},
        // Its own float_array is there, but it is not what the accessor names.
        {"bad_accessor_array.dae", "<accessor>", "accessor source \"#Bad-positions-gone\" names no array of this document"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        daetest::ErrorCapture errors;
        EXPECT_EQ(LoadDocument(FixturePath(row.file)), nullptr);
        std::string text = errors.Take();
        EXPECT_THAT(text, HasSubstr("[dae::LoadDocument] " + FixturePath(row.file) + ": " + row.element));
        EXPECT_THAT(text, HasSubstr(row.message));
    }
}

TEST(DaeBadInput, ReportsAFileThatCannotBeRead) {
    daetest::ErrorCapture errors;
    EXPECT_EQ(LoadDocument(FixturePath("no_such_file.dae")), nullptr);
    EXPECT_THAT(errors.Take(), HasSubstr("no_such_file.dae: cannot be read (error 2)"));
}

TEST(DaeBadInput, RefusesInconsistentControllersTransformsAndCurves) {
    struct Row {
        const char* what;
        const char* file;
        const char* from;
        const char* to;
        const char* message;
    } rows[] = {
        {"joint index beyond the joints", "skin.dae", "<v>0 0  0 1", "<v>5 0  0 1",
         "joint index 5 of vertex 0 is beyond the 3 joints"},
        {"weight index beyond the weights", "skin.dae", "<v>0 0  0 1", "<v>0 9  0 1",
         "weight index 9 of vertex 0 is beyond the 8 weights"},
        {"influences that do not match the positions", "skin.dae", "<vertex_weights count=\"4\">",
         "<vertex_weights count=\"3\">", "count 3 disagrees with the 4 entries of vcount"},
        {"v shorter than vcount needs", "skin.dae", "2 6 1 7</v>", "2 6 1</v>", "vcount needs 20 entries in v, it has 19"},
        {"matrices that do not match the joints", "skin.dae", "count=\"3\" stride=\"16\"", "count=\"2\" stride=\"16\"",
         "3 joints but 2 inverse bind matrices"},
        {"controllers that name each other", "morph.dae", "<morph source=\"#Face-mesh\"", "<morph source=\"#Face-skin\"",
         "controllers name each other in a cycle"},
        {"transform with too few numbers", "ship_zup_cm.dae", "<scale sid=\"scale\">1 2 3</scale>",
         "<scale sid=\"scale\">1 2</scale>", "scale needs 3 numbers"},
        {"unit of zero metres", "ship_zup_cm.dae", "meter=\"0.01\"", "meter=\"0\"", "meter \"0\" is not a positive number"},
        {"triangle count beyond the indices", "ship_zup_cm.dae", "<triangles material=\"Base-material\" count=\"1\">",
         "<triangles material=\"Base-material\" count=\"4611686018427387904\">", "count 4611686018427387904 is more than the 12 indices of the list"},
        {"output keys that disagree with the inputs", "animated.dae", "#a1-o-a\" count=\"2\"", "#a1-o-a\" count=\"1\"",
         "OUTPUT has 1 entries for 2 keys"},
        {"tangents that disagree with the keys", "animated.dae", "a3-it-a\" count=\"3\" stride=\"2\"",
         "a3-it-a\" count=\"2\" stride=\"3\"", "IN_TANGENT has 2 entries for 3 keys"},
        {"tangents of no usable stride", "animated.dae",
         "count=\"2\">0.5 1.5</float_array><technique_common><accessor source=\"#a5-it-a\" count=\"2\" stride=\"1\"/>",
         "count=\"6\">0 0 0 0 0 0</float_array><technique_common><accessor source=\"#a5-it-a\" count=\"2\" stride=\"3\"/>",
         "tangent stride 3 fits neither 1 nor 2 values"},
        {"target member of no value", "animated.dae", "target=\"Door-node/rotateZ.ANGLE\"",
         "target=\"Door-node/rotateZ.W\"", "target \"Door-node/rotateZ.W\" names no value of its transform"},
        {"an input that reads a source of names", "other_arrays.dae", "source=\"#Tri-normals\" offset=\"1\"",
         "source=\"#Tri-names\" offset=\"1\"", "NORMAL input names source \"#Tri-names\", which holds no float values"},
        {"skin weights read from names", "skin.dae", "<accessor source=\"#Arm-skin-weights-array\"",
         "<accessor source=\"#Arm-skin-joints-array\"", "source reads a <Name_array>, not a float_array"},
        {"a scene in another document", "scene_url_self.dae", "./scene_url_self.dae#Scene", "./other.dae#Scene",
         "url \"./other.dae#Scene\" names no visual scene"},
        {"a node that instantiates itself", "library_nodes.dae", "sid=\"Tip\" type=\"JOINT\">",
         "sid=\"Tip\" type=\"JOINT\"><instance_node url=\"#Skeleton\"/>",
         "node \"Skeleton\" instantiates itself through <instance_node>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string text = ReadFixture(row.file);
        size_t at = text.find(row.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(row.from).size(), row.to);
        daetest::ErrorCapture errors;
        EXPECT_EQ(LoadDocumentFromMemory(text.data(), text.size(), "edited.dae"), nullptr);
        std::string lines = errors.Take();
        EXPECT_THAT(lines, HasSubstr("[dae::LoadDocument] edited.dae: <"));
        EXPECT_THAT(lines, HasSubstr(row.message));
    }
}

TEST(DaeBadInput, EmptyAndNonXmlBytesAreRefused) {
    daetest::ErrorCapture errors;
    EXPECT_EQ(LoadDocumentFromMemory("", 0, "empty.dae"), nullptr);
    const char binary[] = {'\x89', 'P', 'N', 'G', '\0', '\x1a'};
    EXPECT_EQ(LoadDocumentFromMemory(binary, sizeof(binary), "binary.dae"), nullptr);
    std::string lines = errors.Take();
    EXPECT_THAT(lines, HasSubstr("empty.dae: not well-formed XML"));
    EXPECT_THAT(lines, HasSubstr("binary.dae: not well-formed XML"));
}

TEST(DaeBadInput, ControllersOfGeometriesThatAreGoneLoadWithoutThem) {
    // What a document saved after its converted meshes were stripped looks like.
    std::string text = ReadFixture("morph.dae");
    for (const char* id : {"<geometry id=\"Face-mesh\"", "<geometry id=\"Face-smile-mesh\""}) {
        size_t at = text.find(id);
        ASSERT_NE(at, std::string::npos);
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
    EXPECT_EQ(morph->GetBaseTarget(), nullptr);
    ASSERT_EQ(morph->GetTargetCount(), 1u);
    EXPECT_EQ(morph->GetTarget(0)->geometry->GetDaeId(), "Face-frown-mesh");
    EXPECT_FLOAT_EQ(morph->GetTarget(0)->weight, 0.75f);
    EXPECT_EQ(document->GetControllerLibrary()->FindDaeId("Face-skin")->GetBaseGeometry(), nullptr);
}
