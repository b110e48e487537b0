// The log file as a user reads it after a run: every line the console showed, on either stream,
// once the start-up checks have passed; and a second converter started in the same folder does
// not destroy the log of one that is running.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;

const char* const kMonitorLine = "INFO: beginning to monitor [";
const std::string kStamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}: )";

// A document whose only mesh is a quadrilateral: it is refused, not triangulated.
const char* const kQuadDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_materials><material id="panel-material" name="panel"/></library_materials>
  <library_geometries>
    <geometry id="Panel-mesh" name="Panel">
      <mesh>
        <source id="Panel-positions">
          <float_array id="Panel-positions-array" count="12">0 0 0 1 0 0 1 1 0 0 1 0</float_array>
          <technique_common><accessor source="#Panel-positions-array" count="4" stride="3"/></technique_common>
        </source>
        <vertices id="Panel-vertices"><input semantic="POSITION" source="#Panel-positions"/></vertices>
        <polylist count="1" material="panel-material">
          <input semantic="VERTEX" source="#Panel-vertices" offset="0"/>
          <vcount>4</vcount>
          <p>0 1 2 3</p>
        </polylist>
      </mesh>
    </geometry>
  </library_geometries>
</COLLADA>
)";

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The stamped log files of a folder ("VoConverterLog_" + time + maybe "_N" + ".txt"), by name.
std::vector<fs::path> StampedLogs(const fs::path& folder) {
    std::vector<fs::path> found;
    const std::regex name(R"(VoConverterLog_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d(_\d+)?\.txt)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Log, HoldsWhatEitherStreamShowedOnceTheChecksPassed) {
    TempDir tree;
    const std::string src = tree.MakeDir("src").string(), out = tree.MakeDir("out").string();
    tree.WriteFile("src/Props/Panel.dae", kQuadDocument);
    const fs::path cwd = tree.MakeDir("cwd");

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src, out}, cwd, tree.Path()));
    ASSERT_TRUE(run.WaitForLog(kMonitorLine)) << run.Stdout() << run.Stderr();
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << "status " << *status;

    const std::string log = run.Log(), err = run.Stderr();
    // What a user needs to understand the run: the project fall-back, printed before the log
    // opened, and the refusal of the mesh, which the error stream shows; and the debug chatter
    // too: the log shows every line the console showed, on either stream.
    const std::string shown = (tree / "src/Props/Panel.dae").string();
    std::vector<std::string> wanted = {
        "WARNING - unable to determine current project, falling back to KA mode!",
        "[FColladaMeshImporter::SaveMeshFiles] unsupported primitvetype for mesh, for file [" + shown +
            "], geometry [Panel-mesh], skipping!",
        "defaulted to 3DS Max as exporting App!"};
    EXPECT_NE(err.find(wanted[1]), std::string::npos) << err;
    for (const std::string& line : Lines(err)) {
        if (!line.empty()) wanted.push_back(line);
    }
    std::string missing;
    for (const std::string& line : wanted) {
        if (log.find(": " + line + "\n") == std::string::npos) missing += line + "\n";
    }
    EXPECT_EQ(missing, "") << "the log:\n" << log;
}

TEST(Log, ASecondConverterInTheSameFolderLeavesTheRunningOnesLogAlone) {
    TempDir tree;
    const fs::path cwd = tree.MakeDir("cwd");
    tree.WriteFile("cwd/VoConverterLog.txt", "earlier run\n");
    const std::string src1 = tree.MakeDir("one/src").string(), out1 = tree.MakeDir("one/out").string();
    const std::string src2 = tree.MakeDir("two/src").string(), out2 = tree.MakeDir("two/out").string();

    ConverterProcess first;
    ASSERT_TRUE(first.Start({src1, out1}, cwd, tree.MakeDir("one")));
    ASSERT_TRUE(first.WaitForLog(kMonitorLine)) << first.Stdout() << first.Stderr();
    const std::string firstLog = first.Log();

    ConverterProcess second;
    ASSERT_TRUE(second.Start({src2, out2}, cwd, tree.MakeDir("two")));
    ASSERT_TRUE(second.WaitForStdout(kMonitorLine)) << second.Stdout() << second.Stderr();

    // The first converter's log is whole and stays its own.
    EXPECT_EQ(first.Log().substr(0, firstLog.size()), firstLog) << first.Log();
    tree.WriteFile("one/src/a.xml", "<a/>");
    ASSERT_TRUE(first.WaitForLog("COPY: < ")) << first.Log();
    const std::string later = first.Log();
    EXPECT_EQ(later.substr(0, firstLog.size()), firstLog) << later;
    EXPECT_EQ(later.find(src2), std::string::npos) << later;

    const std::regex warning(R"(\nWARNING - log file 'VoConverterLog\.txt' is in use by another converter, )"
                             R"(logging to '(VoConverterLog_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d(_\d+)?\.txt)'\n)");
    std::smatch named;
    const std::string secondOut = second.Stdout();
    ASSERT_TRUE(std::regex_search(secondOut, named, warning)) << secondOut;
    const fs::path secondLog = cwd / named[1].str();

    // The second's lines, its warning among them, are in a log of its own.
    const std::string own = e2e::ReadFile(secondLog);
    EXPECT_TRUE(std::regex_search(own, std::regex("^" + kStamp + "--VoConverter 0\\.7\\.700--"))) << own;
    EXPECT_NE(own.find(": WARNING - log file 'VoConverterLog.txt' is in use by another converter"), std::string::npos)
        << own;
    EXPECT_NE(own.find(kMonitorLine + std::string(src2)), std::string::npos) << own;

    // The earlier run's log was moved aside once, by the first converter.
    int earlier = 0;
    for (const fs::path& log : StampedLogs(cwd)) earlier += e2e::ReadFile(log) == "earlier run\n";
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(StampedLogs(cwd).size(), 2u);

    for (ConverterProcess* run : {&second, &first}) {
        const auto status = run->Stop();
        ASSERT_TRUE(status);
        EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << "status " << *status;
    }
    EXPECT_EQ(first.Log().substr(0, later.size()), later);
}

}  // namespace
