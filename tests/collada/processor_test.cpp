// The ".dae" processor: outputs in the folder named after the document, the destination document
// by exporter and project, removal with backups, and its error paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "pass/FileChangeProcessor.h"
#include "Globals.h"
#include "collada/ColladaFileProcessor.h"
#include "common/ColladaTestSupport.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/DebugCapture.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::DebugCapture;
using testutil::Record;

class ColladaProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tree.Root().empty());
        m_savedProject = g_ProjectCode;
    }
    void TearDown() override { g_ProjectCode = m_savedProject; }

    VLib::String WriteDocument(const std::string& relative, const std::string& text) {
        return m_tree.WriteSource(relative, text, testutil::Times(130000000000000000ull));
    }
    fs::path Dst(const std::string& relative) const { return m_tree.Root() / "Dst0" / relative; }
    std::vector<std::string> Files(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testutil::ConverterTree m_tree{"vo_colladaproc"};
    ColladaFileProcessor m_processor{kColladaExtensions, 0};
    int32_t m_savedProject = 0;
};

TEST_F(ColladaProcessorTest, DestinationDocumentFollowsTheProjectCode) {
    const std::string ship = colladatest::ReadFixture("ship.dae");
    for (int32_t code = 0; code <= 4; ++code) {
        SCOPED_TRACE(code);
        g_ProjectCode = code;
        const std::string folder = "P" + std::to_string(code) + "/v1.2/";
        const VLib::String source = WriteDocument(folder + "Ship.dae", ship);
        CaptureCout out;
        ASSERT_TRUE(m_processor.ProcessFile(Record(source)));
        // The output folder is named from the file name, not from the dotted folder.
        EXPECT_EQ(Files(Dst(folder + "Ship")),
                  (std::vector<std::string>{"ship-collision.vmf", "ship-hull.jcs", "ship-lod0.vmf", "ship-lod2.vmf",
                                            "ship-mesh.jcs"}));
        const std::string shown = (m_tree.Root() / "Src" / folder / "Ship.dae").string();
        EXPECT_NE(out.str().find("START -> \t" + shown + "\n"), std::string::npos);
        EXPECT_NE(out.str().find(std::string(71, '*') + "\nEND -> \t" + shown + "\n"), std::string::npos);
        const fs::path document = Dst(folder + "ship.dae");
        if (code == kProjectKD || code == kProjectKA) {
            ASSERT_TRUE(fs::exists(document));
            auto saved = dae::LoadDocument(document.string());
            ASSERT_TRUE(saved);
            // The render geometries are gone; the collision geometry stays.
            ASSERT_EQ(saved->GetGeometryLibrary()->GetEntityCount(), 1u);
            EXPECT_EQ(saved->GetGeometryLibrary()->GetEntity(0)->GetDaeId(), "Ship-mesh.col");
            plat::FileTimes src, dst;
            ASSERT_TRUE(plat::GetFileTimes((m_tree.Root() / "Src" / folder / "Ship.dae").string(), src));
            ASSERT_TRUE(plat::GetFileTimes(document.string(), dst));
            EXPECT_EQ(src.lastWrite, dst.lastWrite);
        } else {
            EXPECT_FALSE(fs::exists(document));
        }
    }
}

TEST_F(ColladaProcessorTest, AnarkPresentationsAreCopiedUnchanged) {
    g_ProjectCode = kProjectUnknown;
    std::string text = colladatest::ReadFixture("ship.dae");
    const std::string tool = "Autodesk 3ds Max";
    text.replace(text.find(tool), tool.size(), "Anark Collada Exporter");
    const VLib::String source = WriteDocument("Show/Intro.dae", text);
    CaptureCout out;
    ASSERT_TRUE(m_processor.ProcessFile(Record(source)));
    EXPECT_EQ(testutil::ReadFile(Dst("Show/intro.dae")), text);
    EXPECT_NE(out.str().find("COPY: < " + (m_tree.Root() / "Src/Show/Intro.dae").string() + " >   ->   < "),
              std::string::npos);
    EXPECT_EQ(Files(Dst("Show/Intro")).size(), 5u);
}

TEST_F(ColladaProcessorTest, RemovedDocumentIsBackedUpWithItsAnimationAndItsFolderDeleted) {
    g_ProjectCode = kProjectKA;
    const VLib::String source = WriteDocument("Units/Ship.dae", colladatest::ReadFixture("ship.dae"));
    {
        CaptureCout quiet;
        ASSERT_TRUE(m_processor.ProcessFile(Record(source)));
    }
    std::ofstream(Dst("Units/ship.ani")) << "ani";
    fs::remove(m_tree.Root() / "Src/Units/Ship.dae");
    CaptureCout out;
    ASSERT_TRUE(m_processor.ProcessRemoved(Record(source, kFileRemoved)));
    EXPECT_TRUE(plat::FileOpensForReading(g_BackupPath + "\\units\\ship.dae"));
    EXPECT_TRUE(plat::FileOpensForReading(g_BackupPath + "\\units\\ship.ani"));
    EXPECT_FALSE(fs::exists(Dst("Units/ship.dae")));
    EXPECT_FALSE(fs::exists(Dst("Units/ship.ani")));
    EXPECT_FALSE(fs::exists(Dst("Units/Ship")));
    EXPECT_NE(out.str().find("BACKUP: < "), std::string::npos);
}

TEST_F(ColladaProcessorTest, RemovalWithoutDestinationDocumentStillHandlesAnimationAndFolder) {
    g_ProjectCode = kProjectKB;
    const VLib::String source = WriteDocument("Props/Crate.dae", colladatest::ReadFixture("ship.dae"));
    {
        CaptureCout quiet;
        ASSERT_TRUE(m_processor.ProcessFile(Record(source)));
    }
    ASSERT_FALSE(fs::exists(Dst("Props/crate.dae")));
    std::ofstream(Dst("Props/Crate.ani")) << "ani";
    fs::remove(m_tree.Root() / "Src/Props/Crate.dae");
    CaptureCout out;
    ASSERT_TRUE(m_processor.ProcessRemoved(Record(source, kFileRemoved)));
    EXPECT_TRUE(plat::FileOpensForReading(g_BackupPath + "\\props\\crate.ani"));
    EXPECT_FALSE(fs::exists(Dst("Props/Crate")));
    // A source that is back, or a skipped record, leaves everything in place.
    const VLib::String back = WriteDocument("Props/Box.dae", "x");
    fs::create_directories(Dst("Props/Box"));
    EXPECT_TRUE(m_processor.ProcessRemoved(Record(back, kFileRemoved)));
    EXPECT_TRUE(fs::exists(Dst("Props/Box")));
}

TEST_F(ColladaProcessorTest, FailuresAreReportedAndAskForARetry) {
    g_ProjectCode = kProjectKA;
    DebugCapture debug;
    CaptureCout out;
    const VLib::String broken = WriteDocument("Bad/Broken.dae", "<COLLADA><unclosed>");
    EXPECT_FALSE(m_processor.ProcessFile(Record(broken)));
    EXPECT_TRUE(debug.Contains("error: [FCollada::LoadDocument] failed for file:" +
                               (m_tree.Root() / "Src/Bad/Broken.dae").string()));

    const VLib::String empty = WriteDocument(
        "Bad/Empty.dae",
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset/></COLLADA>");
    EXPECT_FALSE(m_processor.ProcessFile(Record(empty)));
    EXPECT_NE(out.str().find(std::string(70, '-') + "\nERROR -> \t< error > on file < " +
                             (m_tree.Root() / "Src/Bad/Empty.dae").string() + " >\n" + std::string(70, '-') + "\n"),
              std::string::npos)
        << out.str();
    // The re-save still ran before the failure was returned: under the document's lower-cased name,
    // in a folder that takes the source's spelling.
    EXPECT_EQ(Files(Dst("")), std::vector<std::string>{"Bad"});
    EXPECT_TRUE(fs::exists(Dst("Bad/empty.dae")));

    // A source that is gone is nothing to do.
    EXPECT_TRUE(m_processor.ProcessFile(Record(m_tree.Reported("Bad/Gone.dae"))));
}

// The lines of a conversion from its START line to its END line.
std::string StartToEnd(const std::string& text) {
    const size_t start = text.find("START -> \t");
    const size_t end = text.find("END -> \t", start);
    return start == std::string::npos || end == std::string::npos
        ? std::string()
        : text.substr(start, text.find('\n', end) + 1 - start);
}

// The whole line of text that holds `part`, or empty.
std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return {};
    const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
    return text.substr(begin, text.find('\n', at) + 1 - begin);
}

TEST_F(ColladaProcessorTest, AnOutputThatCannotBeWrittenFailsTheConversionBeforeTheDocumentIsWritten) {
    g_ProjectCode = kProjectKA;
    struct Case {
        const char* output;
        const char* line;
        const char* error;
    } cases[] = {
        {"ship-lod0.vmf", "ERROR 112 -> \tFailed to write mesh file <", "ERROR while saving mesh files!\n"},
        {"ship-lod2.vmf", "ERROR 112 -> \tFailed to write mesh file <", "ERROR while saving mesh files!\n"},
        {"ship-collision.vmf", "ERROR 112 -> \tFailed to write collision mesh file <",
         "ERROR while saving collision meshses!\n"},
        {"ship-mesh.jcs", "ERROR 112 -> \tFailed to write collision shape file <",
         "ERROR while saving collision meshses!\n"},
        {"ship-hull.jcs", "ERROR 112 -> \tFailed to write collision shape file <",
         "ERROR while saving collision meshses!\n"},
    };
    // The outputs are written side by side into a batch that names them together: a file fails
    // either while it is written or when its batch is to give it its name (a disk that fills up
    // while the batch is made durable).
    struct Stage {
        const char* name;
        void (*fail)(std::string_view);
    } stages[] = {{"write", plat::SetFailingWrites}, {"commit", plat::SetFailingCommits}};
    struct Reset {
        ~Reset() {
            plat::SetFailingWrites("");
            plat::SetFailingCommits("");
        }
    } reset;
    const std::string ship = colladatest::ReadFixture("ship.dae");
    int n = 0;
    for (const Stage& stage : stages) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(stage.name) + " " + c.output);
            const std::string folder = "Fail/" + std::to_string(++n) + "/";
            const VLib::String source = WriteDocument(folder + "Ship.dae", ship);
            CaptureCout out;
            stage.fail(c.output);
            EXPECT_FALSE(m_processor.ProcessFile(Record(source)));
            stage.fail("");
            EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
            // The conversion's line gives the reason of the file that could not be written.
            char diskFull[256];
            plat::ErrorText(plat::kErrorDiskFull, diskFull, sizeof diskFull);
            EXPECT_NE(
                out.str().find(std::string("ERROR 112 -> \t< ") + c.error + " > on file < " +
                               (m_tree.Root() / "Src" / folder / "Ship.dae").string() + " > [" + diskFull + "]\n"),
                std::string::npos)
                << out.str();
            // Every other output is written; the failed one is not there at all, and the document
            // that would make the source up to date is not written.
            std::vector<std::string> expected = {"ship-collision.vmf", "ship-hull.jcs", "ship-lod0.vmf",
                                                 "ship-lod2.vmf", "ship-mesh.jcs"};
            expected.erase(std::find(expected.begin(), expected.end(), c.output));
            EXPECT_EQ(Files(Dst(folder + "Ship")), expected);
            EXPECT_FALSE(fs::exists(Dst(folder + "ship.dae")));

            // Written on the next attempt, document last.
            CaptureCout again;
            EXPECT_TRUE(m_processor.ProcessFile(Record(source))) << again.str();
            EXPECT_EQ(Files(Dst(folder + "Ship")).size(), 5u);
            EXPECT_TRUE(fs::exists(Dst(folder + "ship.dae")));

            // The error line stands where the line saying the file was saved stands when it is:
            // every other line is the same, in the same order.
            const std::string written = StartToEnd(again.str());
            // A shape file is announced before it is written and said saved after; a mesh file is
            // said created. The line names the file by its path.
            const bool shape = std::string_view(c.output).ends_with(".jcs");
            const std::string named = LineWith(written, std::string("/") + c.output + "\n");
            ASSERT_FALSE(named.empty()) << written;
            const std::string path = named.substr(named.rfind('\t') + 1, named.size() - named.rfind('\t') - 2);
            const std::string savedLine = shape ? "INFO:\t file saved\n" : named;
            const size_t at = written.find(savedLine, written.find(named));
            ASSERT_NE(at, std::string::npos) << written;
            // The error line ends with the system's text for the error.
            char reason[256];
            plat::ErrorText(plat::kErrorDiskFull, reason, sizeof reason);
            std::string failed =
                std::string(kProcessorDashLine) + c.line + path + ">! [" + reason + "]\n" + kProcessorDashLine;
            if (!shape && std::string_view(stage.name) == "commit") {
                failed = "INFO:\t failed to create file: \t" + path + "\n" + failed;
            }
            EXPECT_EQ(StartToEnd(out.str()), written.substr(0, at) + failed + written.substr(at + savedLine.size()));
        }
    }
}

TEST_F(ColladaProcessorTest, ConvertedAgainKeepsTheEarlierFilesUntilAllNewOnesAreInPlace) {
    // The folder as an earlier conversion left it: outputs spelt in another case (one of them
    // twice), outputs of objects the document no longer holds; beside them a user's file, a link,
    // and the folder of the documents in the source folder "Again/Ship/".
    g_ProjectCode = kProjectKA;
    const VLib::String source = WriteDocument("Again/Ship.dae", colladatest::ReadFixture("ship.dae"));
    const fs::path folder = Dst("Again/Ship");
    fs::create_directories(folder / "Lamp");
    for (const char* name : {"SHIP-LOD0.vmf", "SHIP-HULL.jcs", "Ship-hull.jcs", "SHIP-MESH.jcs", "ship-mesh.jcs",
                             "gone-lod0.vmf", "gone-hull.jcs", "notes.txt", "Lamp/lamp-lod0.vmf"}) {
        std::ofstream(folder / name) << "earlier " << name;
    }
    fs::create_symlink("notes.txt", folder / "link.vmf");
    const std::vector<std::string> earlier = Files(folder);

    struct Reset {
        ~Reset() { plat::SetFailingWrites(""); }
    } reset;
    {
        // A file that cannot be written: the conversion fails, and every earlier file stays.
        CaptureCout out;
        plat::SetFailingWrites("ship-hull.jcs");
        EXPECT_FALSE(m_processor.ProcessFile(Record(source)));
        plat::SetFailingWrites("");
        std::vector<std::string> expected = earlier;
        for (const char* written : {"ship-collision.vmf", "ship-lod2.vmf"}) {
            expected.push_back(written);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(folder), expected);
        EXPECT_EQ(testutil::ReadFile(folder / "gone-hull.jcs"), "earlier gone-hull.jcs");
        EXPECT_EQ(testutil::ReadFile(folder / "Ship-hull.jcs"), "earlier Ship-hull.jcs");
        EXPECT_NE(testutil::ReadFile(folder / "SHIP-LOD0.vmf"), "earlier SHIP-LOD0.vmf") << "written in its place";
        EXPECT_NE(testutil::ReadFile(folder / "ship-mesh.jcs"), "earlier ship-mesh.jcs") << "written as named";
        EXPECT_EQ(testutil::ReadFile(folder / "SHIP-MESH.jcs"), "earlier SHIP-MESH.jcs");
    }
    {
        // All written: the outputs the document no longer makes go, nothing else does, and each
        // output is spelt as the conversion names it, without a second spelling beside it.
        CaptureCout out;
        EXPECT_TRUE(m_processor.ProcessFile(Record(source))) << out.str();
        EXPECT_EQ(Files(folder),
                  (std::vector<std::string>{"Lamp", "link.vmf", "notes.txt", "ship-collision.vmf", "ship-hull.jcs",
                                            "ship-lod0.vmf", "ship-lod2.vmf", "ship-mesh.jcs"}));
        EXPECT_EQ(testutil::ReadFile(folder / "notes.txt"), "earlier notes.txt");
        EXPECT_EQ(Files(folder / "Lamp"), std::vector<std::string>{"lamp-lod0.vmf"});
        EXPECT_TRUE(colladatest::ReadMesh(folder / "ship-lod0.vmf").loaded);
        EXPECT_TRUE(colladatest::ReadMesh(folder / "ship-lod2.vmf").loaded);
    }
}

TEST_F(ColladaProcessorTest, SkippedRecordWithoutMeshesEmptiesTheFolderAndWritesNoMeshFiles) {
    g_ProjectCode = kProjectUnknown;
    const VLib::String source = WriteDocument(
        "Show/Menu.dae",
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset/></COLLADA>");
    fs::create_directories(Dst("Show/Menu"));
    std::ofstream(Dst("Show/Menu/old.vmf")) << "old";
    FileChangeRecord record = Record(source);
    record.Skip = true;
    CaptureCout out;
    EXPECT_TRUE(m_processor.ProcessFile(record));
    EXPECT_TRUE(fs::exists(Dst("Show/Menu")));
    EXPECT_TRUE(Files(Dst("Show/Menu")).empty());
    EXPECT_EQ(out.str().find("saving physics mesh files"), std::string::npos);
}

TEST_F(ColladaProcessorTest, SourceWhoseRootIsSpelledDifferentlyIsNeverMapped) {
    g_ProjectCode = kProjectKA;
    const VLib::String source = WriteDocument("Units/Ship.dae", colladatest::ReadFixture("ship.dae"));
    VLib::String upper = source;
    for (size_t i = 0; i < g_WatchPath.size(); ++i) upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    CaptureCout out;
    EXPECT_FALSE(m_processor.ProcessFile(Record(upper)));
    EXPECT_NE(out.str().find("path is not below the source root"), std::string::npos);
    EXPECT_TRUE(Files(m_tree.Root() / "Dst0").empty());
    EXPECT_EQ(Files(m_tree.Root() / "Src/Units"), (std::vector<std::string>{"Ship.dae"}));
    fs::remove(m_tree.Root() / "Src/Units/Ship.dae");
    EXPECT_FALSE(m_processor.ProcessRemoved(Record(upper, kFileRemoved)));
    EXPECT_TRUE(Files(m_tree.Root() / "Src/Units").empty());
}

TEST_F(ColladaProcessorTest, DocumentsInMetresOrLargerUnitsAreBroughtToMetres) {
    g_ProjectCode = kProjectUnknown;
    const struct {
        const char* meter;
        float scale;
    } cases[] = {{"1000", 1000.0f}, {"1", 1.0f}, {"0.01", 1.0f}, {"0.0254", 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meter);
        std::string text = colladatest::ReadFixture("ship.dae");
        const std::string unit = "meter=\"1\"";
        text.replace(text.find(unit), unit.size(), std::string("meter=\"") + c.meter + "\"");
        const std::string name = std::string("Units/U") + std::to_string(int(c.scale)) + "_" + c.meter + ".dae";
        const VLib::String source = WriteDocument(name, text);
        CaptureCout quiet;
        ASSERT_TRUE(m_processor.ProcessFile(Record(source)));
        const colladatest::DecodedMesh mesh =
            colladatest::ReadMesh(Dst(name.substr(0, name.size() - 4) + "/ship-collision.vmf"));
        ASSERT_TRUE(mesh.loaded);
        ASSERT_EQ(mesh.positions.size(), 4u);
        EXPECT_FLOAT_EQ(mesh.positions[1][0], 3.0f * c.scale);
        EXPECT_FLOAT_EQ(mesh.positions[2][1], 2.0f * c.scale);
    }
}

TEST_F(ColladaProcessorTest, AUnitThatWouldScaleLengthsBeyondTheFloatRangeIsTheDefault) {
    // "1e50" is no float at all; "2e38" is one, but the ship's positions of 2 and 3 units would be
    // beyond the float range in metres. Either way the unit is 1 and the meshes keep their values.
    g_ProjectCode = kProjectUnknown;
    for (const char* meter : {"1e50", "2e38"}) {
        SCOPED_TRACE(meter);
        std::string text = colladatest::ReadFixture("ship.dae");
        const std::string unit = "meter=\"1\"";
        text.replace(text.find(unit), unit.size(), std::string("meter=\"") + meter + "\"");
        const std::string name = std::string("Units/Big_") + meter + ".dae";
        const VLib::String source = WriteDocument(name, text);
        CaptureCout quiet;
        DebugCapture debug;
        ASSERT_TRUE(m_processor.ProcessFile(Record(source))) << quiet.str() << debug.Text();
        EXPECT_TRUE(debug.Contains(std::string("meter \"") + meter + "\" is not a positive number; 1, the default, is used"))
            << debug.Text();
        const fs::path folder = Dst(name.substr(0, name.size() - 4));
        size_t meshes = 0;
        for (const std::string& file : Files(folder)) {
            if (fs::path(file).extension() != ".vmf") continue;
            SCOPED_TRACE(file);
            const colladatest::DecodedMesh mesh = colladatest::ReadMesh(folder / file);
            ASSERT_TRUE(mesh.loaded);
            ++meshes;
            for (const auto& p : mesh.positions) {
                for (float v : p) EXPECT_TRUE(std::isfinite(v)) << v;
            }
        }
        EXPECT_GT(meshes, 0u);
        const colladatest::DecodedMesh collision = colladatest::ReadMesh(folder / "ship-collision.vmf");
        ASSERT_TRUE(collision.loaded);
        EXPECT_FLOAT_EQ(collision.positions[1][0], 3.0f);
        EXPECT_FLOAT_EQ(collision.positions[2][1], 2.0f);
    }
}

// Every file and folder below a folder, relative to it, sorted.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ColladaProcessorTest, FoldersTakeTheSourcesSpellingWhicheverDocumentMakesThemFirst) {
    g_ProjectCode = kProjectKA;
    // A document without geometry, converted first, makes the folders for its re-saved self.
    const std::string noGeometry =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset></COLLADA>";
    const std::string ship = colladatest::ReadFixture("ship.dae");
    // The mesh files are named after the geometries, the folder after the document.
    const std::vector<std::string> beta = {"Beta",
                                           "Beta/ship-collision.vmf",
                                           "Beta/ship-hull.jcs",
                                           "Beta/ship-lod0.vmf",
                                           "Beta/ship-lod2.vmf",
                                           "Beta/ship-mesh.jcs",
                                           "beta.dae"};
    struct Row {
        const char* folder;
        bool alphaFirst;
    } rows[] = {{"One/Models/Ships", false}, {"Two/Models/Ships", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string folder = row.folder;
        CaptureCout out;
        DebugCapture debug;
        if (row.alphaFirst) {
            const VLib::String alpha = WriteDocument(folder + "/Alpha.dae", noGeometry);
            EXPECT_FALSE(m_processor.ProcessFile(Record(alpha))) << "a document without geometry fails";
        }
        const VLib::String source = WriteDocument(folder + "/Beta.dae", ship);
        ASSERT_TRUE(m_processor.ProcessFile(Record(source))) << out.str() << debug.Text();
        const fs::path top = Dst(fs::path(folder).begin()->string());
        std::vector<std::string> expected = {"Models", "Models/Ships"};
        for (const std::string& name : beta) expected.push_back("Models/Ships/" + name);
        if (row.alphaFirst) expected.push_back("Models/Ships/alpha.dae");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Tree(top), expected);
    }

    // A folder that exists in another spelling takes the outputs, whatever made it.
    fs::create_directories(Dst("Three/models/ships"));
    const VLib::String source = WriteDocument("Three/Models/Ships/Ship.dae", ship);
    CaptureCout out;
    ASSERT_TRUE(m_processor.ProcessFile(Record(source))) << out.str();
    EXPECT_EQ(Files(Dst("Three/models/ships")), (std::vector<std::string>{"Ship", "ship.dae"}));
    EXPECT_EQ(Files(Dst("Three")), std::vector<std::string>{"models"});
}

TEST_F(ColladaProcessorTest, OnlyTheDestinationDocumentIsListed) {
    std::vector<VLib::String> outputs;
    m_processor.AppendDestinationPath(g_WatchPath + "\\Units\\Ship.dae", outputs);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0], g_DestinationPaths[0] + "\\Units\\Ship.dae");
}

}  // namespace
