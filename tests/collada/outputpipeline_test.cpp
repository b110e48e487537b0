// The outputs of a conversion made side by side: the lines come out in the order the work was
// handed out whatever order it finishes in, each file is in place (and said so) by the end, and
// more files than one batch holds are committed batch after batch. A file that cannot be written,
// or that its batch cannot name, is told at its own place among the lines and leaves nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pass/ProcessorOutput.h"
#include "collada/OutputPipeline.h"
#include "common/CaptureCout.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;

VLib::String Text(const std::string& text) { return VLib::String(text.data(), text.size()); }

TEST(OutputPipeline, LinesKeepTheOrderOfTheWorkAndFilesAreInPlaceAtTheEnd) {
    testutil::TempDir dir("vo_pipeline");
    ASSERT_FALSE(dir.Path().empty());
    // More files than one batch holds, so that several are committed one after another.
    const size_t files = plat::WriteBatch::Capacity() + plat::WriteBatch::Capacity() / 2 + 3;
    std::string expected = "before\n";
    testutil::CaptureCout capture;
    {
        OutputPipeline pipeline;
        PrintNow("before\n");
        for (size_t i = 0; i < files; ++i) {
            const std::string name = "f" + std::to_string(i);
            const std::string path = (dir.Path() / (name + ".bin")).string();
            pipeline.Submit([i, name, path] {
                // The later work often finishes first.
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                PrintNow(Text("work " + name + "\n"));
                PipelineJob* job = CurrentPipelineJob();
                auto named = std::make_shared<bool>(false);
                const std::string content = "content " + name;
                if (plat::WriteFile(path, content.data(), content.size(), job->Batch(), job->Order(),
                                    [named](bool ok) { *named = ok; })) {
                    job->Defer([named, name] { PrintNow(Text((*named ? "saved " : "lost ") + name + "\n")); });
                }
            });
            expected += "work " + name + "\nsaved " + name + "\n";
            if (i % 100 == 50) {
                PrintNow(Text("between " + std::to_string(i) + "\n"));
                expected += "between " + std::to_string(i) + "\n";
            }
        }
        PrintNow("after\n");
        expected += "after\n";
        pipeline.Finish();
        for (size_t i = 0; i < files; ++i) {
            EXPECT_EQ(testutil::ReadFile(dir.Path() / ("f" + std::to_string(i) + ".bin")),
                      "content f" + std::to_string(i));
        }
        PrintNow("finished\n");
        expected += "finished\n";
    }
    EXPECT_TRUE(capture.str() == expected) << "the lines differ from the order the work was handed out";
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        entries += 1;
        EXPECT_EQ(entry.path().extension(), ".bin") << "nothing else is left beside the files";
    }
    EXPECT_EQ(entries, files);
}

TEST(OutputPipeline, FilesThatFailAreToldAtTheirPlaceAndLeaveNothing) {
    testutil::TempDir dir("vo_pipeline");
    ASSERT_FALSE(dir.Path().empty());
    struct Reset {
        ~Reset() {
            plat::SetFailingWrites("");
            plat::SetFailingCommits("");
        }
    } reset;
    // Names holding "unwritable" fail while written, those holding "unnamable" when their batch
    // gives the names; the batch of the failing files is not the last one.
    plat::SetFailingWrites("unwritable");
    plat::SetFailingCommits("unnamable");
    const size_t files = plat::WriteBatch::Capacity() + 5;
    std::vector<std::string> names;
    for (size_t i = 0; i < files; ++i) {
        names.push_back((i % 5 == 1 ? "unwritable" : i % 5 == 3 ? "unnamable" : "plain") + std::to_string(i));
    }
    std::string expected;
    testutil::CaptureCout capture;
    {
        OutputPipeline pipeline;
        for (size_t i = 0; i < files; ++i) {
            const std::string name = names[i];
            const std::string path = (dir.Path() / (name + ".bin")).string();
            pipeline.Submit([i, name, path] {
                if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                PrintNow(Text("work " + name + "\n"));
                const std::string content = "content " + name;
                const bool handed = CurrentPipelineJob()->WriteFile(
                    [&](plat::WriteBatch& batch, uint64_t order, std::function<void(bool)> named) {
                        return plat::WriteFile(path, content.data(), content.size(), batch, order, std::move(named));
                    },
                    [name](bool named, uint32_t error) {
                        PrintNow(Text((named ? "saved " : "not named " + std::to_string(error) + " ") + name + "\n"));
                    });
                if (!handed) PrintNow(Text("not written " + std::to_string(plat::GetLastError()) + " " + name + "\n"));
            });
            expected += "work " + name + "\n";
            expected += i % 5 == 1 ? "not written 112 " + name + "\n"
                : i % 5 == 3       ? "not named 112 " + name + "\n"
                                   : "saved " + name + "\n";
        }
        pipeline.Finish();
    }
    EXPECT_EQ(capture.str(), expected);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path())) left.push_back(entry.path().stem().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> plain;
    for (const std::string& name : names) {
        if (name.starts_with("plain")) plain.push_back(name);
    }
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(left, plain) << "only the files that could be written and named are there, nothing beside them";
}

}  // namespace
