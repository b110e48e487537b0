// The asset manager's statistics report file in a personal folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/TempDir.h"
#include "vlib/assetmanager.h"
#include "vlib/support/file_service_host.h"

namespace {

// An asset whose Init always succeeds is all the manager needs to create and count an entry.
class ReportAsset : public VLib::Asset {
public:
    explicit ReportAsset(const VLib::String& name) : VLib::Asset(name) {}
    bool Init(const void*, std::size_t, unsigned) override { return true; }
};

// The factory the manager calls with the registered name.
VLib::Asset* MakeReportAsset(const VLib::String* name) { return new ReportAsset(*name); }

TEST(AssetManagerReport, IsWrittenUnderDebugInThePersonalFolderNumberedFromZero) {
    testutil::FileServiceHost host;
    // The debug folder must exist before the report is written into it.
    std::filesystem::create_directories(host.Personal() / "debug");
    auto manager = std::make_unique<VLib::AssetManager>();
    const VLib::AssetHandle h = manager->RegisterAsset(4, "texture\\a.dds", &MakeReportAsset);
    // Create-only makes the asset active without loading it, which is why the report shows
    // active=1 with one handle.
    manager->GetAssetIntern(h, false, VLib::ASSET_CREATE_ONLY);
    manager->DumpStatistics();
    // A second dump goes to the next number, so assetmgr-0.log and assetmgr-1.log both exist. The
    // first one must match the statistics text exactly.
    manager->DumpStatistics();
    const std::string first = testutil::ReadFile(host.Personal() / "debug" / "assetmgr-0.log");
    EXPECT_EQ(first, std::string(manager->StatisticsText().c_str()));
    EXPECT_NE(first.find("TYPE=4 active=   1 handles=   1"), std::string::npos) << first;
    EXPECT_TRUE(std::filesystem::exists(host.Personal() / "debug" / "assetmgr-1.log"));
}

}  // namespace
