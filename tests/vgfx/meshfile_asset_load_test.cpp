// A mesh file loaded the way the engine's asset system loads it: found by its name without
// extension, read through the file service and handed to OnLoadCompleted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TempDir.h"
#include "vgfx/meshfile.h"
#include "vlib/support/file_service_host.h"
#include "vlib/sys/memory.h"

namespace {

// Reads a mesh fixture from the vmf folder under VO_FIXTURES_DIR.
std::string FixtureBytes(const char* name) {
    return testutil::ReadFile(std::filesystem::path(VO_FIXTURES_DIR) / "vmf" / name);
}

TEST(MeshFileAsset, LoadsThroughTheFileServiceLikeFromMemory) {
    testutil::FileServiceHost host;
    const std::string bytes = FixtureBytes("typical.vmf");
    ASSERT_FALSE(bytes.empty());
    // The file goes under the host's base folder, where the file service looks for it.
    std::filesystem::create_directories(host.Base() / "meshes");
    {
        std::ofstream out(host.Base() / "meshes" / "ship.vmf", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The asset name has no extension and uses a backslash separator; Load finds ship.vmf from it.
    VGfx::MeshFile viaService("meshes\\ship");
    void* data = nullptr;
    std::size_t size = 0;
    // Load hands back the file's bytes and their size; the caller frees them with SMem::Free.
    ASSERT_TRUE(viaService.Load("meshes\\ship", false, data, size));
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), bytes);
    SMem::Free(data);
    EXPECT_TRUE(viaService.Init(nullptr, 0, 0)) << "OnLoadCompleted filled the mesh";

    // The same bytes loaded directly must give the same buffer and attribute counts as the service
    // path.
    VGfx::MeshFile direct("ship");
    std::string copy = bytes;
    ASSERT_TRUE(direct.LoadFromMemory(copy.data(), copy.size()));
    ASSERT_EQ(viaService.GetDataBuffers().size(), direct.GetDataBuffers().size());
    EXPECT_EQ(viaService.GetAttributes().size(), direct.GetAttributes().size());
    // The unary plus copies the header field into a temporary before the comparison.
    EXPECT_EQ(+viaService.GetHeader().NumVertices, +direct.GetHeader().NumVertices);
}

TEST(MeshFileAsset, AMissingMeshIsNoLoad) {
    testutil::FileServiceHost host;
    VGfx::MeshFile mesh("meshes\\none");
    void* data = nullptr;
    std::size_t size = 0;
    // A mesh with no file returns false and leaves the data pointer null.
    EXPECT_FALSE(mesh.Load("meshes\\none", false, data, size));
    EXPECT_EQ(data, nullptr);
}

}  // namespace
