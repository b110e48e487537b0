// Writes that fail, as on a full or read-only destination: every writer of a conversion that
// cannot write its file fails the conversion with an error line, the conversion is tried again and
// counted as an error, nothing half-written stands under an output's name, and once the writes
// succeed again a restart brings every output back, decoding to its source. A removal whose
// output cannot be deleted says so, and its retry does not write the backup again; temporaries an
// earlier run left behind are removed where the program writes.
//
// A writer is made to fail through the platform layer's test hook (VOCONVERTER_TEST_FAIL_WRITES),
// which fails the writes of one output as a full disk does. The tests on a real full or read-only
// file system mount a small tmpfs and so need root (as in CI); elsewhere they are skipped.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "common/AniFileReader.h"
#include "common/ColladaTestSupport.h"
#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "dds/Texture.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestPixels.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Path.h"
#include "shapes/support/ShapeStreamReader.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::ScopedEnvironment;
using e2e::kMonitoring;
using e2e::GeometryDocument;
using e2e::TriangleGeometry;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;
using testutil::SummedErrors;

constexpr const char* kFailWrites = "VOCONVERTER_TEST_FAIL_WRITES";

// ---- sources --------------------------------------------------------------------------------

struct Box {
    const char* id;
    float cx, cy, cz;  // centre
    float hx, hy, hz;  // half sizes
};

// The eight corners of a box, x fastest.
std::array<std::array<float, 3>, 8> Corners(const Box& b) {
    std::array<std::array<float, 3>, 8> corners{};
    for (int i = 0; i < 8; ++i) {
        corners[i] = {b.cx + ((i & 1) ? b.hx : -b.hx), b.cy + ((i & 2) ? b.hy : -b.hy),
                      b.cz + ((i & 4) ? b.hz : -b.hz)};
    }
    return corners;
}

// Two triangles per face of Corners' order.
constexpr uint32_t kBoxIndices[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

std::string BoxGeometry(const Box& b) {
    std::vector<float> positions;
    for (const auto& c : Corners(b)) {
        positions.insert(positions.end(), c.begin(), c.end());
    }
    return TriangleGeometry(b.id, positions, std::vector<uint32_t>(std::begin(kBoxIndices), std::end(kBoxIndices)));
}

const Box kCrate = {"Crate-mesh", 0, 0, 0, 1, 1, 1};
const Box kCrateCollision = {"Crate-mesh.col", 0, 1, 5, 3, 2, 1};

// Pixels with some structure, in RGBA order.
std::vector<uint8_t> Pixels(int width, int height, int seed) { return e2e::Pixels(width, height, 4, seed); }

constexpr int kWallWidth = 512, kWallHeight = 256, kLayerSize = 16;
const plat::FileTimes kLayerTimes = {plat::FileTime{133000000001234567ull}, plat::FileTime{133100000007654321ull},
                                     plat::FileTime{133200000000000100ull}};

const fs::path kDoorExample = fs::path(VO_SOURCE_DIR) / "examples/GameSource/Assets/Props/Door";

// One of every kind of source, with names in lower case so that every output is named exactly as
// its source: a COLLADA document with render, collision and shape outputs (saved again, as in
// project KA), an animated document with its description, a presentation document (copied), a
// texture large enough for a reduced copy, a texture array, and a copied file.
struct Sources {
    fs::path src, out, backup;

    void Write(TempDir& tree) const {
        tree.WriteFile("src/units/crate.dae", GeometryDocument(BoxGeometry(kCrate) + BoxGeometry(kCrateCollision)));
        tree.WriteFile("src/doors/door.xml", e2e::ReadFile(kDoorExample / "Door.xml"));
        tree.WriteFile("src/doors/door_data.dae", e2e::ReadFile(kDoorExample / "Door_data.dae"));
        tree.WriteFile("src/ui/anark.dae", e2e::ReadFile(fs::path(VO_FIXTURES_DIR) / "dae/anark.dae"));
        fs::create_directories(src / "tex/rock_diffhq-array");
        const std::vector<uint8_t> wall = Pixels(kWallWidth, kWallHeight, 0);
        ASSERT_TRUE(stbi_write_tga((src / "tex/wall-diffhq.tga").c_str(), kWallWidth, kWallHeight, 4, wall.data()));
        for (int layer = 1; layer <= 2; ++layer) {
            const fs::path name = src / ("tex/rock_diffhq-array/udim_diffhq.100" + std::to_string(layer) + ".png");
            const std::vector<uint8_t> p = Pixels(kLayerSize, kLayerSize, layer);
            ASSERT_TRUE(stbi_write_png(name.c_str(), kLayerSize, kLayerSize, 4, p.data(), kLayerSize * 4)) << name;
            // Both layers carry the times the array gives its layers, so that building it changes
            // neither and each layer's change makes exactly one record.
            ASSERT_TRUE(plat::SetFileTimes(plat::ToSystemPath(name.string()), kLayerTimes)) << name;
        }
        tree.WriteFile("src/data/units.xml", "<units><unit name=\"crate\"/></units>\n");
    }
};

// ---- reading the outputs back ---------------------------------------------------------------

// Every corner of the decoded mesh is the source corner at the same place of the index list, in
// the engine's frame (z mirrored).
void ExpectCorners(const colladatest::DecodedMesh& mesh, const std::vector<std::array<float, 3>>& positions,
                   const std::vector<uint32_t>& indices) {
    ASSERT_TRUE(mesh.loaded);
    ASSERT_EQ(mesh.indices.size(), indices.size());
    for (size_t c = 0; c < indices.size(); ++c) {
        ASSERT_LT(mesh.indices[c], mesh.positions.size()) << c;
        const auto& got = mesh.positions[mesh.indices[c]];
        const auto& want = positions[indices[c]];
        ASSERT_EQ(got[0], want[0]) << "corner " << c;
        ASSERT_EQ(got[1], want[1]) << "corner " << c;
        ASSERT_EQ(got[2], -want[2]) << "corner " << c;
    }
}

std::vector<std::array<float, 3>> BoxPositions(const Box& b) {
    const auto corners = Corners(b);
    return {corners.begin(), corners.end()};
}

std::vector<uint32_t> BoxIndices() { return {std::begin(kBoxIndices), std::end(kBoxIndices)}; }

shapestest::DecodedShape ReadShape(const fs::path& file) {
    const std::string bytes = e2e::ReadFile(file);
    shapestest::DecodedShape shape;
    std::string error;
    EXPECT_TRUE(
        shapestest::ReadShapeStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), shape, error))
        << file << ": " << error;
    return shape;
}

// Level 0 of a layer of an uncompressed BGRA texture, in RGBA order.
std::vector<uint8_t> Rgba(const testutil::GzippedDds& dds, uint32_t layer) {
    if (!dds.ok || dds.texture.format() != dds::Format::BGRA8_UNORM_PACK8) {
        ADD_FAILURE() << "not an uncompressed BGRA texture";
        return {};
    }
    const uint8_t* data = dds.texture.data(layer, 0);
    std::vector<uint8_t> rgba(data, data + dds.texture.levelSize(0));
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
    }
    return rgba;
}

// The animation file of the example door: four clips, the door's swing ending at 90 degrees.
void ExpectDoorAnimation(const fs::path& file) {
    testutil::AniFile ani;
    std::string error;
    ASSERT_TRUE(testutil::ReadAniFile(e2e::ReadFile(file), ani, error)) << file << ": " << error;
    ASSERT_EQ(ani.entries.size(), 4u);
    EXPECT_EQ(ani.entries[1].node, "Door");
    EXPECT_EQ(ani.entries[1].clip, "open");
    ASSERT_FALSE(ani.entries[1].keys[1].empty());
    EXPECT_NEAR(ani.entries[1].keys[1].back().value[1], 1.5707963f, 1e-5f);
    EXPECT_FLOAT_EQ(ani.entries[1].duration, 2.0f);
}

// Every output of Sources is there and decodes to its source.
void ExpectEveryOutput(const Sources& s) {
    // The COLLADA document: render mesh, collision mesh, both shapes and the document saved again
    // without its render mesh, with the source's times.
    const fs::path crate = s.out / "units/crate";
    ExpectCorners(colladatest::ReadMesh(crate / "crate-lod0.vmf"), BoxPositions(kCrate), BoxIndices());
    const colladatest::DecodedMesh collision = colladatest::ReadMesh(crate / "crate-collision.vmf");
    ExpectCorners(collision, BoxPositions(kCrateCollision), BoxIndices());
    EXPECT_EQ(collision.indices, BoxIndices()) << "positions as stored, with their own indices";
    const shapestest::DecodedShape hull = ReadShape(crate / "crate-hull.jcs");
    EXPECT_EQ(hull.subType, 6) << "a convex hull";
    EXPECT_NEAR(hull.volume, 48.0f, 1e-3f);
    EXPECT_NEAR(hull.centerOfMass.x, 0.0f, 1e-4f);
    EXPECT_NEAR(hull.centerOfMass.y, 1.0f, 1e-4f);
    EXPECT_NEAR(hull.centerOfMass.z, -5.0f, 1e-4f);
    const shapestest::DecodedShape mesh = ReadShape(crate / "crate-mesh.jcs");
    shapestest::MeshTreeInfo tree;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(mesh.tree, tree, error)) << error;
    EXPECT_EQ(tree.triangles.size(), 12u);
    EXPECT_NEAR(tree.rootMin.x, -3.0f, 1e-4f);
    EXPECT_NEAR(tree.rootMin.y, -1.0f, 1e-4f);
    EXPECT_NEAR(tree.rootMin.z, -6.0f, 1e-4f);
    EXPECT_NEAR(tree.rootMax.x, 3.0f, 1e-4f);
    EXPECT_NEAR(tree.rootMax.y, 3.0f, 1e-4f);
    EXPECT_NEAR(tree.rootMax.z, -4.0f, 1e-4f);
    const std::string document = e2e::ReadFile(s.out / "units/crate.dae");
    EXPECT_EQ(document.find("id=\"Crate-mesh\""), std::string::npos) << "the render mesh is stripped";
    EXPECT_NE(document.find("id=\"Crate-mesh.col\""), std::string::npos);
    EXPECT_TRUE(SameLastWrite(s.src / "units/crate.dae", s.out / "units/crate.dae"));

    // The animated document and its description.
    ExpectDoorAnimation(s.out / "doors/door_data.ani");
    EXPECT_TRUE(SameLastWrite(s.src / "doors/door_data.dae", s.out / "doors/door_data.dae"));
    EXPECT_EQ(e2e::ReadFile(s.out / "doors/door.xml"), e2e::ReadFile(s.src / "doors/door.xml"));

    // The presentation document, copied unchanged.
    EXPECT_EQ(e2e::ReadFile(s.out / "ui/anark.dae"), e2e::ReadFile(s.src / "ui/anark.dae"));
    EXPECT_TRUE(SameLastWrite(s.src / "ui/anark.dae", s.out / "ui/anark.dae"));

    // The texture, uncompressed: its pixels as in the source; its reduced copy within 256.
    const testutil::GzippedDds wall = testutil::ReadGzippedDds(s.out / "tex/wall-diffhq.gz");
    ASSERT_TRUE(wall.ok);
    EXPECT_EQ(wall.header.width, uint32_t(kWallWidth));
    EXPECT_EQ(wall.header.height, uint32_t(kWallHeight));
    EXPECT_TRUE(Rgba(wall, 0) == Pixels(kWallWidth, kWallHeight, 0)) << "pixels differ from the source";
    EXPECT_TRUE(SameLastWrite(s.src / "tex/wall-diffhq.tga", s.out / "tex/wall-diffhq.gz"));
    const testutil::GzippedDds small = testutil::ReadGzippedDds(s.out / "tex/wall-diffhq-small.gz");
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.header.width, 256u);
    EXPECT_EQ(small.header.height, 128u);

    // The texture array: one layer per source layer, pixel for pixel.
    const testutil::GzippedDds rock = testutil::ReadGzippedDds(s.out / "tex/rock_diffhq.gz");
    ASSERT_TRUE(rock.ok);
    ASSERT_EQ(rock.texture.layers(), 2u);
    EXPECT_TRUE(Rgba(rock, 0) == Pixels(kLayerSize, kLayerSize, 1));
    EXPECT_TRUE(Rgba(rock, 1) == Pixels(kLayerSize, kLayerSize, 2));

    // The copied file.
    EXPECT_EQ(e2e::ReadFile(s.out / "data/units.xml"), e2e::ReadFile(s.src / "data/units.xml"));
    EXPECT_TRUE(SameLastWrite(s.src / "data/units.xml", s.out / "data/units.xml"));
}

// Names below a folder that a writer leaves while it writes: none may stay.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().find(".votmp.") != std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// The lines of a text that hold both `name` and a backslash: a path printed in the program's own
// form rather than as the user reads it.
std::string LinesWithBackslashNaming(const std::string& text, const std::string& name) {
    std::string found;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(name) != std::string::npos && line.find('\\') != std::string::npos) {
            found += line + "\n";
        }
        start = end + 1;
    }
    return found;
}

// ---- every writer of a conversion -----------------------------------------------------------

struct Writer {
    const char* name;
    const char* failing;  // what the test hook matches in the output's path
    const char* errorLine;  // the writer's error line
    const char* output;  // below the destination: never half-written, absent after the failure
    const char* document;  // the source document whose witness must not pass for up to date, if any
    int errors;  // records given up
};

const Writer kWriters[] = {
    {"MeshFile", "crate-lod0.vmf", "ERROR 112 -> \tFailed to write mesh file <", "units/crate/crate-lod0.vmf",
     "units/crate.dae", 1},
    {"CollisionMeshFile", "crate-collision.vmf", "ERROR 112 -> \tFailed to write collision mesh file <",
     "units/crate/crate-collision.vmf", "units/crate.dae", 1},
    {"HullShapeFile", "crate-hull.jcs", "ERROR 112 -> \tFailed to write collision shape file <",
     "units/crate/crate-hull.jcs", "units/crate.dae", 1},
    {"MeshShapeFile", "crate-mesh.jcs", "ERROR 112 -> \tFailed to write collision shape file <",
     "units/crate/crate-mesh.jcs", "units/crate.dae", 1},
    {"AnimationFile", "door_data.ani", "ERROR 112 -> \tFailed to write animation file <", "doors/door_data.ani",
     "doors/door_data.dae", 1},
    {"SavedDocument", "units/crate.dae", "ERROR 112 -> \tFailed to save destination FColladaDocument < ",
     "units/crate.dae", "units/crate.dae", 1},
    {"CopiedDocument", "ui/anark.dae", "ERROR 112 -> \tFailed to copy file <", "ui/anark.dae", "ui/anark.dae", 1},
    {"Texture", "wall-diffhq.gz", "ERROR 112: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (",
     "tex/wall-diffhq.gz", nullptr, 1},
    {"ReducedTexture", "wall-diffhq-small.gz",
     "ERROR 112: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (", "tex/wall-diffhq-small.gz",
     nullptr, 1},
    // Each layer's change rebuilds the array: both records fail.
    {"TextureArray", "rock_diffhq.gz", "ERROR 112: [TextureFileProcessor::WriteDDSFile] error while write DDS file: (",
     "tex/rock_diffhq.gz", nullptr, 2},
    {"Copy", "data/units.xml", "ERROR 112 -> \tFailed to copy file <", "data/units.xml", nullptr, 1},
};

void PrintTo(const Writer& writer, std::ostream* os) { *os << writer.name; }

class FailingWriter : public testing::TestWithParam<Writer> {};

TEST_P(FailingWriter, FailsItsConversionWhichIsRetriedCountedAndRedoneOnceWritesSucceed) {
    const Writer& w = GetParam();
    TempDir tree("vo_writefail");
    tree.WriteFile("src/[PROJECT_KA]", "");
    Sources s{tree / "src", tree.MakeDir("out"), tree / "src_converter_backup"};
    const fs::path cwd = tree.MakeDir("cwd");

    {
        ConverterProcess run;
        {
            const ScopedEnvironment failing(kFailWrites, w.failing);
            ASSERT_TRUE(run.Start({s.src.string(), s.out.string()}, cwd));
        }
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        s.Write(tree);
        // The failure, then the same record's next attempt (after the retry wait).
        ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), w.errorLine) >= 2; }))
            << "no retry of the failed write\n"
            << run.Stdout();
        // A stop gives the failing record up at once, with its skip line, and counts it.
        const auto status = run.Stop();
        ASSERT_TRUE(status);
        EXPECT_TRUE(e2e::ExitedWith(*status, 0)) << *status;
        const std::string out = run.Stdout();
        EXPECT_GE(Count(run.Log(), w.errorLine), 2u) << "the error line reaches the log";
        EXPECT_EQ(Count(out, "INFO: skipping event (File_AddedModified) for File: "), size_t(w.errors)) << out;
        EXPECT_EQ(SummedErrors(out), w.errors) << out;
        EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();
        // The lines about the failing output print its path as every other line does, with slashes.
        const std::string leaf = fs::path(w.output).filename().string();
        EXPECT_EQ(LinesWithBackslashNaming(out, leaf), "") << out;
        EXPECT_EQ(LinesWithBackslashNaming(run.Stderr(), leaf), "") << run.Stderr();

        EXPECT_FALSE(fs::exists(s.out / w.output)) << "written although its write failed";
        EXPECT_EQ(Temporaries(s.out), std::vector<std::string>{});
        if (w.document != nullptr) {
            // The document that witnesses the conversion never passes for up to date.
            const fs::path witness = s.out / w.document;
            EXPECT_TRUE(!fs::exists(witness) || !SameLastWrite(s.src / w.document, witness));
        }
    }

    // Writes succeed again: the next start redoes what failed, and every output is there.
    ConverterProcess again;
    ASSERT_TRUE(again.Start({s.src.string(), s.out.string()}, cwd));
    ASSERT_TRUE(again.WaitForStdout(kMonitoring)) << again.Stdout() << again.Stderr();
    const std::string out = again.Stdout();
    EXPECT_EQ(SummedErrors(out), 0) << out;
    EXPECT_EQ(Count(out, w.errorLine), 0u) << out;
    again.Stop();
    SCOPED_TRACE(out);
    ExpectEveryOutput(s);
    EXPECT_EQ(Temporaries(s.out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, FailingWriter, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// ---- full and read-only file systems --------------------------------------------------------

// A tmpfs of a given size mounted on a folder for the life of the object. The mount is made in a
// mount namespace of this test process where that can be had, so that nothing stays mounted
// should the test die; else in the shared one. Needs root.
class Tmpfs {
public:
    Tmpfs(const fs::path& at, size_t bytes) : m_at(at) {
        if (geteuid() != 0) {
            m_why = "needs root to mount a tmpfs";
            return;
        }
        static const bool isolated =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)isolated;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~Tmpfs() {
        if (m_mounted) {
            umount2(m_at.c_str(), MNT_DETACH);
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& WhyNot() const { return m_why; }
    /// Bytes that can still be written.
    uint64_t Free() const {
        struct statvfs st {};
        return statvfs(m_at.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
    }
    bool MakeReadOnly() const {
        return mount(nullptr, m_at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_why;
};

// A terrain of n x n vertices with uneven heights: its mesh file does not compress to little.
void Terrain(int n, std::vector<std::array<float, 3>>& positions, std::vector<uint32_t>& indices) {
    uint32_t seed = 12345;
    for (int z = 0; z < n; ++z) {
        for (int x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            positions.push_back({float(x), float(seed >> 8) / float(1 << 24), float(z)});
        }
    }
    for (int z = 0; z + 1 < n; ++z) {
        for (int x = 0; x + 1 < n; ++x) {
            const uint32_t a = uint32_t(z * n + x), b = a + 1, c = a + uint32_t(n), d = c + 1;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
}

TEST(FullDestination, AMeshThatDoesNotFitFailsItsConversionAndIsWrittenOnceThereIsRoom) {
    TempDir tree("vo_fulldisk");
    tree.WriteFile("src/[PROJECT_KA]", "");
    std::vector<std::array<float, 3>> positions;
    std::vector<uint32_t> indices;
    Terrain(160, positions, indices);
    std::vector<float> flat;
    for (const auto& p : positions) {
        flat.insert(flat.end(), p.begin(), p.end());
    }
    const Box collision = {"Terrain-mesh.col", 80, 0, 80, 80, 1, 80};
    tree.WriteFile("src/units/terrain.dae", GeometryDocument(TriangleGeometry("Terrain-mesh", flat, indices) + BoxGeometry(collision)));
    tree.WriteFile("src/data/units.xml", "<units/>\n");
    const fs::path src = tree / "src", out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    const char* const mesh = "units/terrain/terrain-lod0.vmf";

    // A run into a roomy destination tells how large the outputs are.
    const fs::path roomy = tree.MakeDir("roomy");
    {
        ConverterProcess reference;
        ASSERT_TRUE(reference.Start({src.string(), roomy.string()}, tree.MakeDir("cwd0")));
        ASSERT_TRUE(reference.WaitForStdout(kMonitoring)) << reference.Stdout() << reference.Stderr();
        reference.Stop();
    }
    const uint64_t meshSize = fs::file_size(roomy / mesh);
    ASSERT_GT(meshSize, 256u * 1024u);

    Tmpfs disk(out, 4u << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no full destination to test on: " << disk.WhyNot();
    }
    // Filled up so that half of the mesh file fits, and the small outputs beside it.
    {
        const uint64_t keep = meshSize / 2 + 96u * 1024u;
        ASSERT_GT(disk.Free(), keep);
        std::ofstream filler(out / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (uint64_t left = disk.Free() - keep; left >= block.size(); left -= block.size()) {
            filler.write(block.data(), std::streamsize(block.size()));
        }
    }
    ASSERT_LT(disk.Free(), meshSize);

    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), out.string()}, cwd));
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        const std::string text = run.Stdout();
        constexpr const char* kError = "ERROR 112 -> \tFailed to write mesh file <";
        EXPECT_EQ(Count(text, kError), 4u) << "four attempts\n" << text;
        EXPECT_EQ(Count(run.Log(), kError), 4u);
        EXPECT_EQ(Count(text, "INFO: skipping event (File_AddedModified) for File: "), 1u) << text;
        EXPECT_NE(text.find("Processed: 1 - Errors: 1 / 2 files."), std::string::npos) << text;
        // The mesh file writer's own line names the file as the other lines do, with slashes.
        const std::string errors = run.Stderr();
        EXPECT_NE(errors.find("[VoMeshFile::Save] error while write"), std::string::npos) << errors;
        EXPECT_EQ(LinesWithBackslashNaming(errors, "terrain-lod0.vmf"), "") << errors;
        run.Stop();
    }
    EXPECT_FALSE(fs::exists(out / mesh));
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(out / "units/terrain.dae")) << "the document is written after all its outputs";

    // Room again: the next start writes what was missing.
    fs::remove(out / "filler");
    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), out.string()}, cwd));
    ASSERT_TRUE(again.WaitForStdout(kMonitoring)) << again.Stdout() << again.Stderr();
    EXPECT_NE(again.Stdout().find("Processed: 2 - Errors: 0 / 2 files."), std::string::npos) << again.Stdout();
    again.Stop();
    ExpectCorners(colladatest::ReadMesh(out / mesh), positions, indices);
    EXPECT_EQ(e2e::ReadFile(out / mesh), e2e::ReadFile(roomy / mesh));
    EXPECT_TRUE(SameLastWrite(src / "units/terrain.dae", out / "units/terrain.dae"));
    EXPECT_EQ(e2e::ReadFile(out / "data/units.xml"), "<units/>\n");
}

TEST(ReadOnlyDestination, ARemovalWhoseOutputCannotBeDeletedSaysSoAndKeepsItsBackup) {
    TempDir tree("vo_readonly");
    tree.WriteFile("src/data/units.xml", "<units/>\n");
    const fs::path src = tree / "src", out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    const fs::path backup = tree / "src_converter_backup/data/units.xml";
    Tmpfs disk(out, 1u << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no read-only destination to test on: " << disk.WhyNot();
    }
    {
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), out.string()}, cwd));
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        run.Stop();
    }
    ASSERT_TRUE(fs::exists(out / "data/units.xml"));
    ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), out.string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    fs::remove(src / "data/units.xml");
    // The backup is written beside the source (another file system), then the output cannot be
    // deleted: that is what the message names.
    constexpr const char* kError = "ERROR 19 -> \tFailed to delete <";
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), kError) >= 1; })) << run.Stdout();
    struct stat first {};
    ASSERT_EQ(stat(backup.c_str(), &first), 0);
    // Its retry deletes again, without writing the backup again.
    ASSERT_TRUE(e2e::WaitUntil([&] { return Count(run.Stdout(), kError) >= 2; })) << run.Stdout();
    struct stat second {};
    ASSERT_EQ(stat(backup.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_ctim.tv_sec, first.st_ctim.tv_sec);
    EXPECT_EQ(second.st_ctim.tv_nsec, first.st_ctim.tv_nsec);
    run.Stop();

    const std::string text = run.Stdout();
    EXPECT_NE(text.find("/out/data/units.xml> after backing it up to <"), std::string::npos) << text;
    EXPECT_NE(text.find("/src_converter_backup/data/units.xml>! [" + std::string(std::strerror(EROFS)) + "]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Failed to back up file"), std::string::npos) << text;
    EXPECT_GE(Count(run.Log(), kError), 2u);
    EXPECT_EQ(Count(text, "INFO: skipping event (File_Removed) for File: "), 1u) << text;
    EXPECT_EQ(e2e::ReadFile(backup), "<units/>\n");
    EXPECT_EQ(e2e::ReadFile(out / "data/units.xml"), "<units/>\n") << "the output stays where it could not go";
}

// ---- temporaries left by an earlier run -----------------------------------------------------

TEST(StaleTemporaries, AnEarlierRunsTemporariesGoWhereTheProgramWritesAndNothingElseDoes) {
    TempDir tree("vo_staletmp");
    tree.WriteFile("src/data/units.xml", "<units/>\n");
    const fs::path src = tree / "src", out = tree.MakeDir("out"), cwd = tree.MakeDir("cwd");
    const char* const stale[] = {"data/.units.xml.votmp.4242.0", "data/.mesh.vmf.votmp.17.3"};
    const char* const kept[] = {
        "data/.units.xml.votmp.x.0",  // not a number where the process id goes
        "data/units.xml.votmp.4242.1",  // no leading dot
        "data/.votmp.4242.2",  // no name before the pattern
        "untouched/.a.xml.votmp.4242.3"  // nothing is written into that folder
    };
    for (const char* name : stale) {
        tree.WriteFile(fs::path("out") / name, "half a file");
    }
    for (const char* name : kept) {
        tree.WriteFile(fs::path("out") / name, "someone else's");
    }
    tree.MakeDir("out/data/.folder.votmp.4242.4");  // not a file
    // Older than the program's start by more than file stamps can be off.
    const auto written = std::chrono::system_clock::now();
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return std::chrono::system_clock::now() - written > std::chrono::milliseconds(200); }));

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), out.string()}, cwd));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_EQ(e2e::ReadFile(out / "data/units.xml"), "<units/>\n");
    for (const char* name : stale) {
        EXPECT_FALSE(fs::exists(out / name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(out / "data/.folder.votmp.4242.4"));

    // A temporary made after the start may be another program's, still being written: it stays.
    tree.WriteFile("out/later/.b.xml.votmp.4242.5", "being written");
    tree.WriteFile("src/later/b.xml", "<b/>\n");
    EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(out / "later/b.xml") == "<b/>\n"; })) << run.Stdout();
    EXPECT_TRUE(fs::exists(out / "later/.b.xml.votmp.4242.5"));
    run.Stop();
}

}  // namespace
