// A start with nothing to do in a tree of sources that share outputs (names in one folder that
// differ only in case, folders whose names differ only in case, an image as ".png" and ".tga"),
// images and copied types alike: once the first start has converted each pair's first source, a
// second start writes nothing in the destination, not even a file without a name that is dropped
// again, and says what the first said of each pair.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::Pixels;
using e2e::Rgba;
using e2e::TempDir;
using testutil::Count;
using testutil::ReadGzippedDds;
namespace fs = std::filesystem;

constexpr const char* kShared = "WARNING: two sources have one output <";
// Render targets stay uncompressed: an output's pixels tell its source.
constexpr int kSide = 8;

// What the system reports of the files below a folder while it lives: files made (a file without
// a name included), written, closed after writing, given times or names, removed. Folders made
// later are not watched; a start with nothing to do makes none.
class FolderWrites {
public:
    explicit FolderWrites(const fs::path& root) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(m_fd, 0) << "inotify_init1: errno " << errno;
        Watch(root);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) Watch(entry.path());
        }
    }
    ~FolderWrites() {
        if (m_fd >= 0) close(m_fd);
    }
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    /// The events reported so far, each as its folder, name and event mask.
    std::vector<std::string> Take() {
        std::vector<std::string> events;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0) break;
            for (const char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                events.push_back(m_folders[event->wd] + "/" + name + " mask " + std::to_string(event->mask));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

private:
    void Watch(const fs::path& folder) {
        const int wd = inotify_add_watch(
            m_fd, folder.c_str(),
            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
        ASSERT_GE(wd, 0) << folder << ": errno " << errno;
        m_folders[wd] = folder.string();
    }

    int m_fd;
    std::map<int, std::string> m_folders;
};

// The lines of text holding what, sorted.
std::vector<std::string> SortedLinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> lines = testutil::LinesWith(text, what);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each output with the bytes and last-write time it has.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Outputs(const fs::path& dest) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> outputs;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.is_regular_file()) {
            outputs[fs::relative(entry.path(), dest).string()] = {testutil::ReadFile(entry.path()),
                                                                  fs::last_write_time(entry.path())};
        }
    }
    return outputs;
}

// A pair of sources with one output: the first (byte-smallest path) is converted, the second left
// out. `firstWrittenFirst` says which of them is the older file.
struct Pair {
    std::string first;
    std::string second;
    std::string output;
    bool firstWrittenFirst;
};

TEST(SharedOutputsQuietStart, ASecondStartWritesNothingForSourcesLeftOutAndNamesEachPairAsTheFirst) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game"), work = tree.MakeDir("Work");
    // Enough images that their conversions are made ahead of the pass, on worker threads, and
    // enough files that copies are too.
    std::vector<Pair> images, copies;
    for (int i = 0; i < 6; ++i) {
        const std::string n = "0" + std::to_string(i);
        images.push_back({"RenderTarget/Tex/T" + n + ".png", "RenderTarget/Tex/t" + n + ".png",
                          "RenderTarget/Tex/T" + n + ".gz", i % 2 == 0});
        copies.push_back({"Data/Cfg" + n + ".xml", "Data/cfg" + n + ".xml", "Data/Cfg" + n + ".xml", i % 2 == 1});
    }
    images.push_back({"RenderTarget/Tex/ROCK.png", "RenderTarget/Tex/Rock.png", "RenderTarget/Tex/ROCK.gz", false});
    images.push_back({"RenderTarget/Dir/r.png", "RenderTarget/dir/R.png", "RenderTarget/Dir/r.gz", true});
    images.push_back({"RenderTarget/Other/s.png", "RenderTarget/Other/s.tga", "RenderTarget/Other/s.gz", false});
    copies.push_back({"Data/Sub/y.xml", "Data/sub/Y.xml", "Data/Sub/y.xml", false});
    for (int i = 0; i < 300; ++i) {
        tree.WriteFile("Src/Data/Plain/item" + std::to_string(i) + ".xml", "<item/>\n");
    }

    // Every source a last-write time of its own, whole seconds apart: rivals with one time would
    // leave the maker of their output unknown, and the first converted again at every start.
    const fs::file_time_type now = fs::file_time_type::clock::now();
    int age = 1000;
    std::map<std::string, int> seeds;
    const auto write = [&](const std::string& path, bool image) {
        if (image) {
            const int seed = static_cast<int>(seeds.size()) + 1;
            seeds[path] = seed;
            ASSERT_TRUE(e2e::WriteImage(src / path, kSide, kSide, 4, seed)) << path;
        } else {
            tree.WriteFile("Src/" + path, "<" + path + "/>\n");
        }
        fs::last_write_time(src / path, now - std::chrono::seconds(age--));
    };
    for (const std::vector<Pair>* kind : {&images, &copies}) {
        for (const Pair& pair : *kind) {
            write(pair.firstWrittenFirst ? pair.first : pair.second, kind == &images);
            write(pair.firstWrittenFirst ? pair.second : pair.first, kind == &images);
        }
    }
    const size_t pairs = images.size() + copies.size();
    const size_t files = 2 * pairs + 300;
    const std::string summary =
        "Processed: " + std::to_string(files) + " - Errors: 0 / " + std::to_string(files) + " files.";

    std::string firstOut;
    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dest.string()}, work));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
        firstOut = run.Stdout();
        run.Stop();
        e2e::ExpectNoSanitizerReport(run);
    }
    ASSERT_NE(firstOut.find(summary), std::string::npos) << firstOut;
    EXPECT_EQ(Count(firstOut, "CONVERTED -> "), images.size()) << firstOut;
    EXPECT_EQ(Count(firstOut, kShared), pairs) << firstOut;
    for (const Pair& pair : images) {
        EXPECT_EQ(Rgba(ReadGzippedDds(dest / pair.output), 0), Pixels(kSide, kSide, 4, seeds[pair.first]))
            << pair.output << " is made from " << pair.first;
    }
    for (const Pair& pair : copies) {
        EXPECT_EQ(testutil::ReadFile(dest / pair.output), "<" + pair.first + "/>\n") << pair.output;
    }
    const auto outputs = Outputs(dest);

    // A second start and a third: neither finds anything to do.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 2));
        FolderWrites writes(dest);
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dest.string()}, work));
        ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
        const std::string out = run.Stdout();
        const std::vector<std::string> events = writes.Take();
        EXPECT_TRUE(events.empty()) << "written in the destination:\n" << testing::PrintToString(events) << "\n" << out;
        EXPECT_NE(out.find(summary), std::string::npos) << out;
        EXPECT_EQ(Count(out, "CONVERTED -> "), 0u) << out;
        EXPECT_EQ(Count(out, "COPY: "), 0u) << out;
        EXPECT_EQ(SortedLinesWith(out, kShared), SortedLinesWith(firstOut, kShared)) << out;
        EXPECT_TRUE(Outputs(dest) == outputs) << out;
        run.Stop();
        e2e::ExpectNoSanitizerReport(run);
    }
}

}  // namespace
