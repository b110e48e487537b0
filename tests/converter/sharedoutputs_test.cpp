#include "pass/SharedOutputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ConverterTree.h"
#include "pass/FileChangeProcessor.h"

namespace {

namespace fs = std::filesystem;

// Rivals of a source, as "rival|main" texts below the watch path.
std::vector<std::string> Rivals(const FileChangeProcessorInterface& processor, const VLib::String& source,
                                const VLib::String& watch) {
    std::vector<SharedOutput> shared;
    processor.AppendSharedOutputs(source, shared);
    std::vector<std::string> rivals;
    for (const SharedOutput& entry : shared) {
        EXPECT_EQ(entry.owner, source);
        rivals.push_back(std::string(entry.rival.substr(watch.size())) + (entry.main ? "" : " (reduced)"));
    }
    return rivals;
}

TEST(SharedOutputs, FolderSpellingsAreEveryFolderDifferingOnlyInCaseAtAnyDepth) {
    testutil::ConverterTree tree("vo_SO");
    const VLib::String watch = tree.Reported("");
    tree.WriteSource("Art/Tex/a.xml", "1");
    tree.WriteSource("art/TEX/a.xml", "2");
    tree.WriteSource("art/Tex/b.xml", "3");
    tree.WriteSource("ART", "a file, not a folder");
    SharedOutputs::ForgetFolders();
    std::vector<std::string> found;
    for (const VLib::String& folder : SharedOutputs::FolderSpellings(tree.Reported("Art/Tex"))) {
        found.push_back(std::string(folder.substr(watch.size())));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Art\\Tex", "art\\TEX", "art\\Tex"}));
    // Asked for a spelling that is not on disk, the ones that are.
    SharedOutputs::ForgetFolders();
    EXPECT_EQ(SharedOutputs::FolderSpellings(tree.Reported("aRT/tex")).size(), 3u);
    EXPECT_EQ(SharedOutputs::FolderSpellings("\\elsewhere\\Art"), std::vector<VLib::String>{"\\elsewhere\\Art"});
}

TEST(SharedOutputs, CopiedFilesShareTheirOutputWithSourcesOfTheirNameInFoldersSpeltOtherwise) {
    testutil::ConverterTree tree("vo_SO");
    const VLib::String watch = tree.Reported("");
    const VLib::String source = tree.WriteSource("Art/Tex/a.xml", "1");
    tree.WriteSource("Art/Tex/A.xml", "its own folder: the case-twin rule");
    tree.WriteSource("art/TEX/A.XML", "an extension in upper case is a source");
    tree.WriteSource("art/Tex/a.Xml", "one in mixed case is none");
    tree.WriteSource("ART/tex/b.xml", "another name");
    fs::create_directories(tree.Root() / "Src/aRt/TeX/a.xml");  // a folder
    SharedOutputs::ForgetFolders();
    const DefaultFileChangeProcessor copy(".xml,.bsg", 0);
    EXPECT_EQ(Rivals(copy, source, watch), (std::vector<std::string>{"art\\TEX\\A.XML"}));
    std::vector<SharedOutput> shared;
    copy.AppendSharedOutputs(source, shared);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].output, copy.GetDestinationPath(source));
    EXPECT_EQ(shared[0].rivalFile, shared[0].rival);
}

}  // namespace
