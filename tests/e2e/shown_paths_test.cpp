// The paths in the lines a user reads are ones a shell takes: slash separated, the folders as the
// user typed them, every name below them spelt as on disk, so each line's path names a file that
// exists just as printed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/ConverterProcess.h"

namespace {

using e2e::ConverterProcess;
using e2e::TempDir;
namespace fs = std::filesystem;

// The paths of one kind of line: the text between `open` and `close` on every line that begins
// with `begin` (the first pair of markers only unless `each`).
std::vector<std::string> PathsOf(const std::string& out, const std::string& begin, const std::string& open,
                                 const std::string& close, bool each = false) {
    std::vector<std::string> paths;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind(begin, 0) != 0) continue;
        for (size_t from = begin.size();;) {
            const size_t first = line.find(open, from);
            if (first == std::string::npos) break;
            const size_t last = close.empty() ? line.size() : line.find(close, first + open.size());
            if (last == std::string::npos) break;
            paths.push_back(line.substr(first + open.size(), last - first - open.size()));
            if (!each) break;
            from = last + close.size();
        }
    }
    return paths;
}

TEST(ShownPaths, LinesNameTheFoldersAsTypedAndTheFilesAsWritten) {
    TempDir tree;
    const std::string ship = e2e::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
    const std::string texture = e2e::ReadFile(std::string(VO_FIXTURES_DIR) + "/texture/rgba32.tga");
    ASSERT_FALSE(ship.empty());
    ASSERT_FALSE(texture.empty());
    tree.WriteFile("Game/Src/Units/Ship.dae", ship);
    tree.WriteFile("Game/Src/Textures/Wall_Diffuse.tga", texture);
    tree.WriteFile("Game/Src/Data/Menu.xml", "<menu/>");
    tree.MakeDir("Game/Out");
    tree.MakeDir("Work");
    const std::string src = (tree / "Game/Src").string();
    const std::string out = (tree / "Game/Out").string();

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src, out + "/"}, tree / "Work"));
    ASSERT_TRUE(run.WaitForLog("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(run.Stop());
    const std::string text = run.Stdout();
    EXPECT_NE(text.find("INFO: beginning to monitor [" + src + "] Destinations are [" + out + "]"), std::string::npos)
        << text;

    struct Kind {
        const char* what;
        std::vector<std::string> paths;
        size_t atLeast;
        std::string root;
        const char* written;  // the extension of the file written under the name printed, if another
    };
    const Kind kinds[] = {
        {"copied: source and destination", PathsOf(text, "COPY: ", "< ", " >", true), 2, "", nullptr},
        // The line names the DDS image, which goes to disk gzip-wrapped beside that name.
        {"converted texture", PathsOf(text, "CONVERTED -> ", "\t ", " ", true), 2, out, ".gz"},
        {"texture source", PathsOf(text, "File :  ", "<", ">"), 1, src, nullptr},
        {"document started", PathsOf(text, "START -> ", "\t", ""), 1, src, nullptr},
        {"mesh file created", PathsOf(text, "INFO:\t created file: ", "\t", ""), 2, out, nullptr},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        EXPECT_GE(kind.paths.size(), kind.atLeast) << text;
        for (const std::string& path : kind.paths) {
            if (path.front() == '<') continue;  // the size field of a CONVERTED line
            EXPECT_EQ(path.find('\\'), std::string::npos) << path;
            fs::path file = path;
            if (kind.written != nullptr) file.replace_extension(kind.written);
            EXPECT_TRUE(fs::is_regular_file(file)) << "exists as printed: " << file;
            if (!kind.root.empty()) {
                EXPECT_EQ(path.rfind(kind.root + "/", 0), 0u) << path;
            }
        }
    }
    EXPECT_NE(text.find("COPY: < " + src + "/Data/Menu.xml >   ->   < " + out + "/"), std::string::npos) << text;
    EXPECT_EQ(run.Log().find('\\'), std::string::npos) << "the log holds the same paths:\n" << run.Log();
}

}  // namespace
