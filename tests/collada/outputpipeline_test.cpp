// The outputs of a conversion made side by side: the lines come out in the order the work was
// handed out whatever order it finishes in, each file is in place (and said so) by the end, and
// more files than one batch holds are committed batch after batch.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ProcessorOutput.h"
#include "collada/OutputPipeline.h"
#include "common/CaptureCout.h"
#include "common/TempDir.h"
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
            EXPECT_EQ(testutil::ReadFile(dir.Path() / ("f" + std::to_string(i) + ".bin")), "content f" + std::to_string(i));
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

}  // namespace
