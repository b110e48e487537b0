// Earlier logs moved aside at start never replace one another: runs started within one second,
// one after another or at the same moment, each keep their log, and so does any file already
// named like a rotated log.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::TempDir;

constexpr const char* kMonitorLine = "INFO: beginning to monitor [";

// The rotated log's name for a time, in local time as the converter names it.
std::string RotatedName(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char name[64];
    std::strftime(name, sizeof name, "VoConverterLog_%Y_%m_%d_%H_%M_%S.txt", &local);
    return name;
}

// Files named like a rotated log for each second from a little before now to well after it: every
// start in this test finds its first rotated name taken.
std::map<fs::path, std::string> TakeRotatedNames(const TempDir& tree, const fs::path& cwd) {
    std::map<fs::path, std::string> taken;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 2; t <= now + 60; ++t) {
        const fs::path file = cwd / RotatedName(t);
        const std::string content = "taken " + std::to_string(t) + "\n";
        tree.WriteFile(fs::relative(file, tree.Path()), content);
        taken[file] = content;
    }
    return taken;
}

// How many files in folder hold text.
int FilesHolding(const fs::path& folder, const std::string& text) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found += e2e::ReadFile(entry.path()).find(text) != std::string::npos;
    }
    return found;
}

void ExpectKept(const std::map<fs::path, std::string>& taken) {
    for (const auto& [file, content] : taken) EXPECT_EQ(e2e::ReadFile(file), content) << file;
}

TEST(LogRotation, RunsStartedOneAfterAnotherEachKeepTheirLog) {
    TempDir tree;
    const fs::path cwd = tree.MakeDir("cwd");
    tree.WriteFile("cwd/VoConverterLog.txt", "earlier run\n");
    const auto taken = TakeRotatedNames(tree, cwd);
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        const std::string run = "run" + std::to_string(i);
        sources.push_back(tree.MakeDir(run + "/src").string());
        ConverterProcess converter;
        ASSERT_TRUE(converter.Start({sources.back(), tree.MakeDir(run + "/out").string()}, cwd, tree / run));
        ASSERT_TRUE(converter.WaitForLog(kMonitorLine + sources.back())) << converter.Stdout() << converter.Stderr();
        ASSERT_TRUE(converter.Stop());
    }

    ExpectKept(taken);
    EXPECT_EQ(FilesHolding(cwd, "earlier run\n"), 1);
    for (const std::string& source : sources) EXPECT_EQ(FilesHolding(cwd, kMonitorLine + source), 1) << source;
    EXPECT_NE(e2e::ReadFile(cwd / "VoConverterLog.txt").find(kMonitorLine + sources.back()), std::string::npos);
    // Each taken second's next free name: "_2" and on before ".txt".
    int second = 0;
    for (const auto& entry : fs::directory_iterator(cwd)) {
        const std::string name = entry.path().filename().string();
        second += name.size() > 6 && name.compare(name.size() - 6, 6, "_2.txt") == 0;
    }
    EXPECT_GE(second, 1);
}

TEST(LogRotation, RunsStartedAtTheSameMomentLoseNoLog) {
    TempDir tree;
    const fs::path cwd = tree.MakeDir("cwd");
    tree.WriteFile("cwd/VoConverterLog.txt", "earlier run\n");
    const auto taken = TakeRotatedNames(tree, cwd);
    constexpr int kRuns = 3;
    std::vector<std::string> sources;
    ConverterProcess converters[kRuns];
    for (int i = 0; i < kRuns; ++i) {
        const std::string run = "run" + std::to_string(i);
        sources.push_back(tree.MakeDir(run + "/src").string());
        ASSERT_TRUE(converters[i].Start({sources.back(), tree.MakeDir(run + "/out").string()}, cwd, tree / run));
    }
    for (int i = 0; i < kRuns; ++i) {
        ASSERT_TRUE(converters[i].WaitForStdout(kMonitorLine + sources[i])) << converters[i].Stdout();
    }
    for (ConverterProcess& converter : converters) ASSERT_TRUE(converter.Stop());

    ExpectKept(taken);
    EXPECT_EQ(FilesHolding(cwd, "earlier run\n"), 1);
    for (const std::string& source : sources) EXPECT_EQ(FilesHolding(cwd, kMonitorLine + source), 1) << source;
}

}  // namespace
