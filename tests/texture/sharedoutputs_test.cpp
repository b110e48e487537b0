// Which sources share a texture output: images of one name with either extension, array folders of
// that name, and images larger than 256 pixels with sources named like their reduced copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ConverterTree.h"
#include "pass/SharedOutputs.h"
#include "texture/TextureFileProcessor.h"
#include "texture/support/TgaImage.h"

namespace {

struct Case {
    const char* source;
    std::vector<std::string> rivals;  // below the watch path; " (reduced)" for the reduced copy's
    const char* owner;               // below the watch path
};

TEST(TextureSharedOutputs, RivalsByOutput) {
    testutil::ConverterTree tree("vo_TSO", 1);
    const VLib::String watch = tree.Reported("");
    const std::string small = texturetest::Tga(16, 16), large = texturetest::Tga(300, 20);
    for (const char* name : {"Tex/a.png", "Tex/a.tga", "tex/A.TGA", "Tex/a-array/layer_000.tga", "Tex/x.tga",
                             "Tex/x-small.tga", "Tex/y.tga", "Tex/y-small-array/layer_000.tga", "Tex/b.tga",
                             "Tex/b-small.Tga", "GUI/g.tga", "GUI/g-small.tga", "Tex/q-small.tga"}) {
        const std::string n = name;
        const bool big = n.find("/x.") != std::string::npos || n.find("/y.") != std::string::npos ||
            n.find("/b.") != std::string::npos || n.find("/g.") != std::string::npos;
        tree.WriteSource(name, big ? large : small);
    }
    tree.WriteSource("Tex/empty-array/notes.xml", "no image: no array");
    tree.WriteSource("Tex/empty.tga", small);
    SharedOutputs::ForgetFolders();
    const TextureFileProcessor first(kTextureExtensions, 0, 0);
    const Case cases[] = {
        {"Tex/a.png", {"Tex\\a-array", "Tex\\a.tga", "tex\\A.TGA"}, "Tex\\a.png"},
        {"Tex/a-array/layer_000.tga", {"Tex\\a.png", "Tex\\a.tga", "tex\\A.TGA"}, "Tex\\a-array"},
        {"Tex/x.tga", {"Tex\\x-small.tga (reduced)"}, "Tex\\x.tga"},
        {"Tex/x-small.tga", {"Tex\\x.tga"}, "Tex\\x-small.tga"},
        {"Tex/y.tga", {"Tex\\y-small-array (reduced)"}, "Tex\\y.tga"},
        // A name in mixed case is no source; an interface image gets no reduced copy here.
        {"Tex/b.tga", {}, "Tex\\b.tga"},
        {"GUI/g-small.tga", {}, "GUI\\g-small.tga"},
        {"Tex/empty.tga", {}, "Tex\\empty.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<SharedOutput> shared;
        first.AppendSharedOutputs(tree.Reported(c.source), shared);
        std::vector<std::string> rivals;
        for (const SharedOutput& entry : shared) {
            EXPECT_EQ(std::string(entry.owner.substr(watch.size())), c.owner);
            rivals.push_back(std::string(entry.rival.substr(watch.size())) + (entry.main ? "" : " (reduced)"));
            EXPECT_TRUE(SharedOutputs::IsFile(entry.rivalFile)) << entry.rivalFile;
        }
        std::sort(rivals.begin(), rivals.end());
        EXPECT_EQ(rivals, c.rivals);
    }
    // The second destination makes reduced copies of interface images too.
    const TextureFileProcessor second(kTextureExtensions, 1, 1);
    tree.Configure(2);
    std::vector<SharedOutput> shared;
    second.AppendSharedOutputs(tree.Reported("GUI/g-small.tga"), shared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(std::string(shared[0].rival.substr(watch.size())), "GUI\\g.tga");
    // A source that is gone may have had a reduced copy.
    std::vector<SharedOutput> gone;
    first.AppendSharedOutputs(watch + "Tex\\q.png", gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_FALSE(gone[0].main);
    EXPECT_EQ(std::string(gone[0].rival.substr(watch.size())), "Tex\\q-small.tga");
}

}  // namespace
