/*
 * Tests the asset base class through a subclass whose Init always succeeds, so only the base
 * behaviour shows. It covers a new asset's handle, name and count, and the defaults of its virtual
 * operations. It also covers handle equality and the interlocked reference count, and the link set
 * with its growing buffers. A file-backed subclass checks Load's lookup by extension and its
 * reports through a debug capture.
 */
#include "vlib/asset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/support/file_service_host.h"
#include "vlib/sys/memory.h"

namespace {

// The smallest concrete asset: it accepts any data, so nothing here depends on what a loaded file
// holds.
class TestAsset : public VLib::Asset {
public:
    explicit TestAsset(const VLib::String& name) : VLib::Asset(name) {}
    bool Init(const void*, std::size_t, unsigned) override { return true; }
};

TEST(Asset, NewAssetHasNoneHandleNoLinksAndItsName) {
    TestAsset asset("meshes\\ship");
    EXPECT_TRUE(asset.GetHandle().IsNone());
    // The none handle has all 24 index bits and all 8 type bits set.
    EXPECT_EQ(asset.GetHandle().Index, 0xFFFFFFu);
    EXPECT_EQ(asset.GetHandle().Type, 255u);
    EXPECT_TRUE(asset.GetLinks().empty());
    EXPECT_EQ(std::string(asset.GetName().c_str()), "meshes\\ship");
    EXPECT_EQ(asset.GetRefCount(), 0u);
}

TEST(Asset, BaseOperationsAnswerTheirDefaults) {
    TestAsset asset("a");
    VLib::Asset& base = asset;
    EXPECT_FALSE(base.Update());
    EXPECT_TRUE(base.IsCollectable());
    EXPECT_TRUE(base.canBeGC());
    EXPECT_EQ(base.GetFileExtension(), nullptr);
    EXPECT_FLOAT_EQ(base.GetExpireTime(), 30.0f);
    EXPECT_TRUE(base.Query(false));
    EXPECT_FALSE(base.RequiresSignature());
}

TEST(Asset, HandlesCompareByIndexAndType) {
    VLib::AssetHandle a(5, 2);
    VLib::AssetHandle b(5, 2);
    b.Spare = 0x7F;  // the top byte of the first word carries nothing
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == VLib::AssetHandle(5, 3));
    // Only the low 24 bits of 0x1234567 survive, giving 0x234567.
    EXPECT_EQ(VLib::AssetHandle(0x1234567, 1).Index, 0x234567u) << "24 bits of index";
    EXPECT_TRUE(VLib::kNoneAssetHandle.IsNone());
}

TEST(Asset, ReferenceCountIsInterlocked) {
    TestAsset asset("counted");
    EXPECT_EQ(asset.IncRef(), 1u);
    EXPECT_EQ(asset.IncRef(), 2u);
    EXPECT_EQ(asset.DecRef(), 1u);
    EXPECT_EQ(asset.GetRefCount(), 1u);
}

TEST(Asset, LinkSetGrowsInBuffersAndIsFreedWithTheAsset) {
    auto* asset = new TestAsset("linked");
    // Nine distinct links of type 4, with indices 0 to 8.
    for (unsigned i = 0; i < 9; ++i) EXPECT_TRUE(asset->AddLink(VLib::AssetHandle(i, 4)));
    EXPECT_FALSE(asset->AddLink(VLib::AssetHandle(3, 4))) << "a link is kept once";
    EXPECT_EQ(asset->GetLinks().size(), 9u);
    // Nine links do not fit in 4 + 4 = 8 nodes, so a third buffer of 8 is added, giving 16 places
    // in all.
    EXPECT_EQ(asset->GetLinks().BufferCount(), 3u) << "buffers of 4, 4 and 8 nodes";
    EXPECT_TRUE(asset->RemoveLink(VLib::AssetHandle(3, 4)));
    EXPECT_FALSE(asset->RemoveLink(VLib::AssetHandle(3, 4)));
    VLib::Asset* base = asset;
    // The delete goes through the base pointer, so the link buffers must be released by the base
    // class's destructor.
    delete base;  // the sanitizer build checks that every buffer is freed
}

class FileAsset : public TestAsset {
public:
    using TestAsset::TestAsset;
    // The extension string holds two names separated by a space. The test below finds box.dat
    // through the second one.
    const char* GetFileExtension() const override { return "tst dat"; }
    // Records each status before passing it to the base, so the tests can see whether a load
    // completed and with what status.
    void OnLoadCompleted(int status, void* data, std::size_t size) override {
        statuses.push_back(status);
        TestAsset::OnLoadCompleted(status, data, size);
    }
    std::vector<int> statuses;
};

TEST(Asset, LoadWithoutAFileReportsAndAnswersFalse) {
    testutil::FileServiceHost host;
    testutil::DebugCapture capture;
    FileAsset asset("x");
    // Data and size start out non-null and non-zero, so the test can see Load reset them to
    // nullptr and 0.
    void* data = reinterpret_cast<void*>(1);
    std::size_t size = 7;
    EXPECT_FALSE(asset.Load("missing\\file", true, data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // The report shows the path with slashes instead of backslashes and the personal flag printed
    // as 1.
    EXPECT_EQ(capture.Count("Asset::Load('missing/file', personal=1) file does not exist. This may "
                            "cause other errors."),
              1);
    capture.Reset();
    Debug::DebugBase* debug = VLib::Singleton<Debug::DebugBase>::GetInstance();
    // With the general channel off, the second failed load prints nothing. The channel is switched
    // back on before the checks, so later tests still get output.
    debug->SetChannelEnabled(Debug::CH_General, false);
    EXPECT_FALSE(asset.Load("missing\\file", false, data, size));
    debug->SetChannelEnabled(Debug::CH_General, true);
    EXPECT_TRUE(capture.lines.empty()) << "channel 0 off: nothing printed";
    // A missing file never reaches OnLoadCompleted.
    EXPECT_TRUE(asset.statuses.empty()) << "no load was made";
}

TEST(Asset, LoadFindsTheFileByItsExtensionsAndHandsOverTheBytes) {
    testutil::FileServiceHost host;
    std::filesystem::create_directories(host.Base() / "things");
    {
        std::ofstream out(host.Base() / "things" / "box.dat", std::ios::binary);
        out << "box bytes";
    }
    FileAsset asset("things\\box");
    void* data = nullptr;
    std::size_t size = 0;
    // The requested name differs in case from the folder and file on disk, yet the load finds
    // things/box.dat.
    ASSERT_TRUE(asset.Load("Things\\Box", false, data, size));
    ASSERT_EQ(asset.statuses.size(), 1u);
    EXPECT_EQ(asset.statuses[0], 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "box bytes");
    // Load's buffer belongs to the caller and is released with SMem::Free.
    SMem::Free(data);
}

TEST(Asset, LoadCompletionReportsOnlyErrorStatuses) {
    testutil::DebugCapture capture;
    TestAsset asset("ship");
    // Statuses 0 and 1 print nothing. Only status 3 below produces the error line that names the
    // asset.
    asset.OnLoadCompleted(0, nullptr, 0);
    asset.OnLoadCompleted(1, nullptr, 0);
    EXPECT_TRUE(capture.lines.empty());
    asset.OnLoadCompleted(3, nullptr, 0);
    EXPECT_EQ(capture.Count("[Asset::OnLoadCompleted(error=3)] cannot process data for Asset 'ship'!"), 1);
}

}  // namespace
