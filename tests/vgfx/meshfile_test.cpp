/*
 * Tests MeshFile, which writes and reads .vmf mesh files. A file is a 64-byte header, one 188-byte
 * descriptor per buffer, 136-byte attribute records, optional 132-byte bone records, and then the
 * data of the buffers in key order. The tests check exact bytes of small saved files, round trips
 * through Save and LoadFromMemory in each mode, and the reader's refusal of truncated, damaged and
 * byte-swapped input. Helpers read typed values at byte offsets, load an image from a block of
 * exactly its size, and compare two meshes' buffers by description and by raw bytes.
 */
#include "vgfx/meshfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/CaptureCout.h"
#include "common/DebugCapture.h"
#include "vgfx/support/testmesh.h"

using namespace VGfx;
using namespace vgfxtest;
using testutil::CaptureCout;

namespace {

// Reads through memcpy so that values at unaligned offsets in the file image are read without an
// unaligned access.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Loads a file image into a fresh mesh; the image sits in a block of exactly its size, so a
// read past its end is caught by the address sanitizer.
bool LoadImage(const std::vector<uint8_t>& image, size_t size, MeshFile& into) {
    // Only the first size bytes are copied, so a truncated image is a block of its own size. An
    // empty image is passed as nullptr with size 0.
    std::vector<uint8_t> exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    return into.LoadFromMemory(exact.empty() ? nullptr : exact.data(), exact.size());
}

// Both meshes hold the same buffers: descriptions and raw data byte for byte.
void ExpectSameBuffers(const VoMeshFile& a, const VoMeshFile& b) {
    // Both maps are walked in step in key order; each description is compared byte for byte over
    // DATA_BUFFER_DESC_SIZE bytes, then the raw data.
    ASSERT_EQ(a.GetDataBuffers().size(), b.GetDataBuffers().size());
    auto ib = b.GetDataBuffers().begin();
    for (auto ia = a.GetDataBuffers().begin(); ia != a.GetDataBuffers().end(); ++ia, ++ib) {
        // The normal with the binormal sign is keyed (2, 0) by the writer and by its semantic 3 when read.
        EXPECT_EQ(std::memcmp(&ia->second->Desc(), &ib->second->Desc(), DATA_BUFFER_DESC_SIZE), 0)
            << "semantic " << ia->first.Semantic << " channel " << ia->first.Channel;
        EXPECT_EQ(RawBytes(*ia->second), RawBytes(*ib->second));
    }
}

}  // namespace

TEST(MeshFile, FilePathReplacesOnlyTheLastComponentsExtension) {
    struct Row {
        const char* given;
        const char* filePath;
    };
    const Row rows[] = {
        {"out\\ship-lod0", "out\\ship-lod0.vmf"},
        {"out\\ship.dae", "out\\ship.vmf"},
        {"out\\ship.old-lod0", "out\\ship.vmf"},
        // A dot in a folder name is not an extension: outputs stay in their own folder.
        {"out\\v1.2\\ship-lod0", "out\\v1.2\\ship-lod0.vmf"},
        {"/tmp/tmp.AbC12/units\\ship-lod0", "/tmp/tmp.AbC12/units\\ship-lod0.vmf"},
        {"d:\\src.v2\\ship.dae", "d:\\src.v2\\ship.vmf"},
        {"ship", "ship.vmf"},
    };
    // Only an extension on the last path component is replaced, and a "-lod0" suffix is kept as
    // part of the name.
    for (const Row& r : rows) EXPECT_EQ(MeshFile(r.given).GetFilePath(), r.filePath) << r.given;

    testutil::DebugCapture capture;
    // An empty name gives an empty path and a report.
    MeshFile empty("");
    EXPECT_TRUE(empty.GetFilePath().empty());
    EXPECT_TRUE(capture.Contains("[VoMeshFile::VoMeshFile] empty FilePath!"));
}

TEST(MeshFile, HeaderAndDescriptorBytesOfASmallMesh) {
    TempDir dir;
    MeshFile mesh(dir.Join("out\\small-lod0"));
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3, 4, 5, 6});
    AddIndices(mesh, {0, 1, 1});
    ASSERT_TRUE(mesh.AddAttributeRange(0, 3, "steel"));
    {
        CaptureCout out;
        // The third argument of Save turns compression on and the fourth quantisation, as the mode
        // loop in the partial-entry test shows; here both are off.
        ASSERT_TRUE(mesh.Save("", "", false, false, false, 0));
        // The printed path uses forward slashes where the given name had backslashes.
        EXPECT_EQ(out.str(), "INFO:\t created file: \t" + std::string(dir.Path().c_str()) + "/out/small-lod0.vmf\n");
    }
    const std::vector<uint8_t> file = ReadBytes(dir.Join("out\\small-lod0.vmf"));
    // 64 header bytes, two 188-byte descriptors, one 136-byte attribute record, 24 bytes of
    // positions and 12 bytes of indices: 612 bytes.
    ASSERT_EQ(file.size(), 64u + 2 * 188 + 136 + 24 + 12);

    const uint8_t expectedHeader[64] = {
        'V', 'O', 'M', 'F', 3, 0, 64, 0,  // magic, version, swap, header size
        2,   188, 1,   136, 0, 1,  // buffers, desc size, attributes, attr size, param byte, right-handed
        2,   0,   0,   0,  // vertices
        3,   0,   0,   0,  // indices
        4,   0,   0,   0,  // parameter value
        0,   0,   0,   0,  // reserved
        0,   0,   0,   0,   0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // two vectors
        0,   0,   132, 128, 0, 0, 0,  0, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), expectedHeader, 64), 0);

    // Positions first (key (0, 0)), then the index list (key (30, 0)).
    struct Desc {
        int32_t semantic, declType;
        uint32_t offset, size, entries, entrySize;
        double minValue, maxValue;
    };
    // Positions: semantic 0, type 2 (12 bytes a entry in the size table), offset 0, 24 bytes, 2
    // entries, min 1, max 6. Indices: semantic 30, type 31, offset 24, 12 bytes, 3 entries of 4,
    // min 0, max 1.
    const Desc expected[2] = {{0, 2, 0, 24, 2, 12, 1.0, 6.0}, {30, 31, 24, 12, 3, 4, 0.0, 1.0}};
    for (size_t i = 0; i < 2; ++i) {
        // Each descriptor is 60 bytes of fields followed by 16 vertex element slots of 8 bytes: 60
        // + 128 = 188.
        const size_t d = 64 + i * 188;
        EXPECT_EQ(At<int32_t>(file, d + 0), expected[i].semantic);
        EXPECT_EQ(At<uint32_t>(file, d + 4), 0u);
        EXPECT_EQ(At<uint32_t>(file, d + 8), expected[i].offset);
        EXPECT_EQ(At<uint32_t>(file, d + 12), 0u);
        EXPECT_EQ(At<float>(file, d + 16), 0.0f);
        EXPECT_EQ(At<int32_t>(file, d + 20), expected[i].declType);
        EXPECT_EQ(At<uint32_t>(file, d + 24), expected[i].size);
        EXPECT_EQ(At<uint32_t>(file, d + 28), expected[i].entries);
        EXPECT_EQ(At<uint32_t>(file, d + 32), expected[i].entrySize);
        EXPECT_EQ(At<uint32_t>(file, d + 36), 1u);
        EXPECT_EQ(At<double>(file, d + 40), expected[i].minValue);
        EXPECT_EQ(At<double>(file, d + 48), expected[i].maxValue);
        EXPECT_EQ(At<uint32_t>(file, d + 56), 0u);
        for (size_t slot = 0; slot < 16; ++slot) {
            const size_t e = d + 60 + slot * 8;
            // Unused vertex element slots hold a type of -1 and zero in their other four bytes.
            EXPECT_EQ(At<int32_t>(file, e), -1);
            EXPECT_EQ(At<uint32_t>(file, e + 4), 0u);
        }
    }
    // The attribute record is a 4-byte first, a 4-byte count and a 128-byte name, 136 bytes, with
    // the bytes after "steel" zeroed.
    const size_t attr = 64 + 2 * 188;
    EXPECT_EQ(At<int32_t>(file, attr), 0);
    EXPECT_EQ(At<uint32_t>(file, attr + 4), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + attr + 8)), "steel");
    for (size_t i = attr + 8 + 5; i < attr + 136; ++i) EXPECT_EQ(file[i], 0) << i;
    const size_t data = attr + 136;
    EXPECT_EQ(At<float>(file, data), 1.0f);
    EXPECT_EQ(At<float>(file, data + 20), 6.0f);
    // The index list starts 24 bytes into the data; its third index, at +8, is 1.
    EXPECT_EQ(At<uint32_t>(file, data + 24 + 8), 1u);
}

TEST(MeshFile, DataOffsetsRunOverTheBuffersInKeyOrder) {
    TempDir dir;
    MeshFile mesh(dir.Join("m"));
    // The indices are added first, yet the positions, keyed (0, 0), sort before the index list,
    // keyed (30, 0), and take offset 0.
    AddIndices(mesh, std::vector<uint32_t>(125, 7));  // 500 bytes, key (30, 0)
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 1, std::vector<float>(250, 1.0f));  // 1000 bytes, key (0, 0)
    CaptureCout quiet;
    ASSERT_TRUE(mesh.Save("", "", false, false, false, 0));
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0)->DataOffset, 0u);
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_INDEX, 0)->DataOffset, 1000u);
    const std::vector<uint8_t> file = ReadBytes(dir.Join("m.vmf"));
    EXPECT_EQ(file.size(), 64u + 2 * 188 + 1500);
    // The second descriptor, at 64 + 188, holds the index list's data offset 1000 at its byte 8.
    EXPECT_EQ(At<uint32_t>(file, 64 + 188 + 8), 1000u);
}

TEST(MeshFile, BoneNamesMakeVersion4AndMoveTheDataSection) {
    TempDir dir;
    auto build = [&](const char* name, int bones) {
        MeshFile mesh(dir.Join(name));
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        AddIndices(mesh, {0, 0, 0});
        for (int b = 0; b < bones; ++b) EXPECT_TRUE(mesh.AddBoneName(b, ("bone" + std::to_string(b)).c_str()));
        CaptureCout quiet;
        EXPECT_TRUE(mesh.Save("", "", true, true, true, 0));
        return ReadBytes(dir.Join(VLib::String(name) + ".vmf"));
    };
    const std::vector<uint8_t> plain = build("plain", 0);
    const std::vector<uint8_t> skinned = build("skinned", 30);
    EXPECT_EQ(plain[4], 3);
    EXPECT_EQ(skinned[4], 4);
    // The 16-bit field at 54 counts the 30 bone names, and the one at 58 stays 0.
    EXPECT_EQ(At<uint16_t>(skinned, 54), 30);
    EXPECT_EQ(At<uint16_t>(skinned, 58), 0);
    // Each bone name adds a 132-byte record placed after the descriptors, so the data section
    // moves by 30 * 132 = 3960 bytes. The name sits 4 bytes into its record.
    EXPECT_EQ(skinned.size(), plain.size() + 30 * 132);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(skinned.data() + 64 + 2 * 188 + 4)), "bone0");

    // The version-4 file reads back with the same buffers as its version-3 counterpart.
    MeshFile a("a"), b("b");
    ASSERT_TRUE(a.LoadFromMemory(plain.data(), plain.size()));
    ASSERT_TRUE(b.LoadFromMemory(skinned.data(), skinned.size()));
    ExpectSameBuffers(a, b);
}

TEST(MeshFile, RecordNamesOfUpTo125Characters) {
    testutil::DebugCapture capture;
    MeshFile mesh("out\\names");
    const VLib::String longest(125, 'n');
    EXPECT_TRUE(mesh.AddBoneName(1, longest));
    // 125 characters is the limit for bone names, morph targets and attribute names; 126 is
    // refused, as are an empty bone name and an attribute range with count 0.
    EXPECT_FALSE(mesh.AddBoneName(2, VLib::String(126, 'n')));
    EXPECT_TRUE(capture.Contains("[VoMeshFile::AddBoneName] missing bone name or name too long!"));
    EXPECT_FALSE(mesh.AddBoneName(3, ""));
    EXPECT_TRUE(mesh.AddMorphTarget(longest));
    EXPECT_FALSE(mesh.AddMorphTarget(VLib::String(126, 'm')));
    EXPECT_TRUE(mesh.AddAttributeRange(0, 1, longest));
    EXPECT_FALSE(mesh.AddAttributeRange(0, 0, "mat"));
    EXPECT_TRUE(capture.Contains("[VoMeshFile::AddAttributeRange] invalid Attribute data or name to long!"));
    ASSERT_EQ(mesh.GetBoneNames().size(), 1u);
    ASSERT_EQ(mesh.GetAttributes().size(), 1u);
    // Bytes 8 to 132 hold the name and its zero; the last three bytes stay zero.
    const auto& record = mesh.GetAttributes()[0];
    EXPECT_EQ(VLib::String(record.Name), longest);
    // The 128-byte name holds 125 characters and their terminating zero at index 125, and the
    // bytes up to index 127 stay zero.
    EXPECT_EQ(record.Name[125], 0);
    EXPECT_EQ(record.Name[127], 0);
}

TEST(MeshFile, SaveCreatesMissingFoldersAndRefusesWhatItCannotWrite) {
    TempDir dir;
    testutil::DebugCapture capture;
    CaptureCout quiet;
    {
        // Backslash folders in the name are created on Save.
        MeshFile mesh(dir.Join("a\\b\\c\\deep"));
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        EXPECT_TRUE(mesh.Save("", "", true, true, true, 0));
        EXPECT_TRUE(Exists(dir.Join("a\\b\\c\\deep.vmf")));
    }
    {
        MeshFile mesh(dir.Join("a\\again"));  // the folder exists now
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        // A non-empty first argument is the exact output path; the name-derived path is not
        // written.
        EXPECT_TRUE(mesh.Save(dir.Join("exact.name"), "", true, true, true, 0));
        EXPECT_TRUE(Exists(dir.Join("exact.name")));
        EXPECT_FALSE(Exists(dir.Join("a\\again.vmf")));
    }
    {
        MeshFile mesh("nofolder");
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        // A name with no folder fails with a report of the path it could not create.
        EXPECT_FALSE(mesh.Save("", "", true, true, true, 0));
        EXPECT_TRUE(
            capture.Contains("[VoMeshFile::Save] could not create directory structure for path: (nofolder.vmf) !"));
    }
    {
        MeshFile mesh(dir.Join("empty"));
        // A mesh with no buffers is refused.
        EXPECT_FALSE(mesh.Save("", "", true, true, true, 0));
        EXPECT_TRUE(capture.Contains("[VoMeshFile::Save] empty VoMeshFile!"));
    }
    {
        // 256 material ranges do not fit the one-byte count: nothing is written.
        MeshFile mesh(dir.Join("toomany"));
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(mesh.AddAttributeRange(i, 1, "m"));
        EXPECT_FALSE(mesh.Save("", "", true, true, true, 0));
        EXPECT_FALSE(Exists(dir.Join("toomany.vmf")));
    }
    {
        MeshFile mesh(dir.Join("morphs"));
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        // 256 morph targets are refused at Save as well, and no file is left.
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(mesh.AddMorphTarget("t"));
        EXPECT_FALSE(mesh.Save("", "", true, true, true, 0));
        EXPECT_FALSE(Exists(dir.Join("morphs.vmf")));
    }
}

TEST(MeshFile, PreparedBuffersRoundTripQuantisedAndNot) {
    TempDir dir;
    CaptureCout quiet;
    for (bool quantize : {true, false}) {
        for (bool withIndices : {true, false}) {
            // Without an index list nothing is interleaved, so every kind of stream is stored alone.
            MeshFile mesh(dir.Join(VLib::String("rt") + (quantize ? "q" : "f") + (withIndices ? "i" : "n")));
            AddTypicalRenderMesh(mesh);
            AddFloats(mesh, DATASEMANTICS_TEXCOORD, 1, 2, {0.5f, 0.5f, 1, 1, 0, 1, 1, 0});
            AddFloats(mesh, DATASEMANTICS_BLENDWEIGHTS, 0, 4, std::vector<float>(16, 0.25f));
            AddFloats(mesh, DATASEMANTICS_BLENDINDICES, 0, 4, std::vector<float>(16, 2.0f));
            // Without an index list nothing is interleaved, so each stream is stored alone.
            if (!withIndices) mesh.RemoveDataBuffer(DATASEMANTICS_INDEX, 0);
            ASSERT_TRUE(mesh.Save("", "", true, quantize, true, 0));
            const std::vector<uint8_t> file = ReadBytes(mesh.GetFilePath());
            MeshFile loaded("loaded");
            ASSERT_TRUE(loaded.LoadFromMemory(file.data(), file.size()));
            // The comparison is with the saved mesh itself, whose buffers after Save match what
            // was read back.
            ExpectSameBuffers(mesh, loaded);
            EXPECT_EQ(+loaded.GetHeader().NumVertices, +mesh.GetHeader().NumVertices);
            EXPECT_EQ(+loaded.GetHeader().NumIndices, +mesh.GetHeader().NumIndices);
            EXPECT_EQ(loaded.GetHeader().RightHanded, 0);
            EXPECT_EQ(+loaded.GetHeader().ParamValue, 4);
            // With indices the vertex streams share one interleaved buffer next to the index list,
            // 2 buffers in all; without, there are 8 separate streams.
            EXPECT_EQ(loaded.GetDataBuffers().size(), withIndices ? 2u : 8u);
        }
    }
}

// A float count that is not a multiple of the stride (7 floats, stride 3) is reported by the
// buffer but still saved; the file must load again, with the whole entries, in every mode.
TEST(MeshFile, AFileWithAPartialTrailingEntryLoadsBackInEveryMode) {
    TempDir dir;
    CaptureCout quiet;
    testutil::DebugCapture capture;
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7};
    for (bool compress : {false, true}) {
        for (bool quantize : {false, true}) {
            for (bool withIndices : {false, true}) {
                MeshFile mesh(dir.Join("partial"));
                AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, positions);
                if (withIndices) AddIndices(mesh, {0, 1, 1});
                ASSERT_TRUE(mesh.Save("", "", compress, quantize, false, 0));
                const std::vector<uint8_t> file = ReadBytes(mesh.GetFilePath());
                const std::string mode = std::string(compress ? "compressed" : "raw") + (quantize ? " quantised" : "") +
                    (withIndices ? " with indices" : "");
                MeshFile loaded("partial");
                // On a failure the captured debug text is printed with the mode.
                ASSERT_TRUE(LoadImage(file, file.size(), loaded)) << mode << "\n" << capture.Text();
                const DataBuffer* buffer = loaded.GetDataBuffer(DATASEMANTICS_POSITION, 0);
                ASSERT_NE(buffer, nullptr) << mode;
                EXPECT_EQ(buffer->NumEntrys, 2u) << mode;
                // The described entries decompress to exactly the two whole positions.
                DataBuffer raw(*buffer);
                ASSERT_TRUE(raw.Decompress());
                ASSERT_EQ(raw.DataBufferSize, 24u) << mode;
                std::vector<float> values(6);
                std::memcpy(values.data(), raw.DataPtr, 24);
                EXPECT_EQ(values, std::vector<float>(positions.begin(), positions.begin() + 6)) << mode;
                // The max of 7 comes from the trailing partial entry: min and max are taken over
                // all seven floats when the buffer is built.
                EXPECT_EQ(buffer->MaxValue, 7.0) << mode;
                // Clears the capture so the next mode's failure message shows only its own output.
                capture.Reset();
            }
        }
    }
}

// The mesh files under tests/fixtures/vmf (also the seeds of the reader's fuzz target) load,
// in both byte orders, and hold what the writer makes of the same mesh today.
TEST(MeshFile, FixtureFilesLoadWithTheirContent) {
    auto fixture = [](const char* name) {
        const std::string bytes = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/vmf/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    // Both fixtures must give the same content: one is native, the other in the other byte order.
    for (const char* name : {"raw.vmf", "swapped.vmf"}) {
        MeshFile loaded(name);
        ASSERT_TRUE(LoadImage(fixture(name), fixture(name).size(), loaded)) << name;
        std::vector<float> positions(9);
        ASSERT_TRUE(loaded.CopyDataToBuffer(positions.data(), 36, DATASEMANTICS_POSITION, 0)) << name;
        EXPECT_EQ(positions, (std::vector<float>{1, 2, 3, 4, 5, 6, -7, 8.5f, 9})) << name;
        std::vector<uint32_t> indices(6);
        ASSERT_TRUE(loaded.CopyDataToBuffer(indices.data(), 24, DATASEMANTICS_INDEX, 0)) << name;
        // 70000 needs more than 16 bits, so the index list stays 32-bit.
        EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 70000})) << name;
        ASSERT_EQ(loaded.GetAttributes().size(), 1u) << name;
        EXPECT_STREQ(loaded.GetAttributes()[0].Name, "mat") << name;
        EXPECT_EQ(loaded.GetAttributes()[0].Count, 6u) << name;
    }

    TempDir dir;
    CaptureCout quiet;
    struct Row {
        const char* name;
        bool indices;
        bool quantize;
        size_t buffers;
    } rows[] = {{"typical.vmf", true, true, 2}, {"streams.vmf", false, false, 5}};
    for (const Row& row : rows) {
        MeshFile fresh(dir.Join(row.name));
        AddTypicalRenderMesh(fresh);
        if (!row.indices) fresh.RemoveDataBuffer(DATASEMANTICS_INDEX, 0);
        // Save puts fresh into its written form, so its buffers can be compared byte for byte with
        // those read from the fixture.
        ASSERT_TRUE(fresh.Save("", "", true, row.quantize, true, 0));
        MeshFile loaded(row.name);
        ASSERT_TRUE(LoadImage(fixture(row.name), fixture(row.name).size(), loaded)) << row.name;
        EXPECT_EQ(loaded.GetDataBuffers().size(), row.buffers) << row.name;
        EXPECT_EQ(+loaded.GetHeader().NumVertices, kTypicalVertices) << row.name;  // a packed field: copied
        ExpectSameBuffers(fresh, loaded);
    }
}

TEST(MeshFile, ReaderRefusesEveryTruncationOfAValidFile) {
    TempDir dir;
    MeshFile mesh(dir.Join("whole"));
    AddTypicalRenderMesh(mesh);
    ASSERT_TRUE(mesh.AddAttributeRange(0, 6, "mat.steel"));
    ASSERT_TRUE(mesh.AddBoneName(0, "root"));
    ASSERT_TRUE(mesh.AddMorphTarget("smile"));
    {
        CaptureCout quiet;
        ASSERT_TRUE(mesh.Save("", "", true, true, true, 0));
    }
    const std::vector<uint8_t> file = ReadBytes(dir.Join("whole.vmf"));
    {
        MeshFile whole("whole");
        ASSERT_TRUE(LoadImage(file, file.size(), whole));
        EXPECT_EQ(whole.GetAttributes().size(), 1u);
    }
    testutil::DebugCapture capture;
    // Every prefix shorter than the whole file is refused and leaves neither buffers nor
    // attributes.
    for (size_t size = 0; size < file.size(); ++size) {
        MeshFile cut("cut");
        EXPECT_FALSE(LoadImage(file, size, cut)) << size;
        EXPECT_TRUE(cut.GetDataBuffers().empty()) << size;
        EXPECT_TRUE(cut.GetAttributes().empty()) << size;
    }
    // The short prefixes fail the minimum-size check, and longer ones fail where a size or offset
    // points past the block.
    EXPECT_TRUE(capture.Contains("too small input file size"));
    EXPECT_TRUE(capture.Contains("beyond the"));
}

TEST(MeshFile, ReaderSurvivesDamagedFiles) {
    TempDir dir;
    MeshFile mesh(dir.Join("fuzz"));
    AddTypicalRenderMesh(mesh);
    ASSERT_TRUE(mesh.AddAttributeRange(0, 6, "mat"));
    {
        CaptureCout quiet;
        ASSERT_TRUE(mesh.Save("", "", false, true, true, 0));  // raw data: damage reaches the passes too
    }
    const std::vector<uint8_t> file = ReadBytes(dir.Join("fuzz.vmf"));
    testutil::DebugCapture capture;
    // A fixed seed makes the 2000 rounds the same on each run.
    std::mt19937 random(1234);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> damaged = file;
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) {
            // Mostly the header and descriptors, where sizes and offsets live.
            const size_t limit = round % 3 == 0 ? damaged.size() : 64 + 2 * 188;
            damaged[random() % limit] = static_cast<uint8_t>(random());
        }
        MeshFile loaded("damaged");
        if (!loaded.LoadFromMemory(damaged.data(), damaged.size())) {
            ++refused;
        } else {
            ++accepted;
            // Whatever was accepted can be prepared and packed without reading past a block.
            loaded.RemoveEmptyBuffers();
            loaded.ConvertToLeftHand();
            loaded.QuantizeAll();
            loaded.InterleaveVertexBuffers();
            loaded.CompressAll();
            for (auto& entry : loaded.GetDataBuffers()) entry.second->ConvertToDefaultFormat();
        }
    }
    // Both ways are taken, so the checks and the passes over accepted data both ran.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

TEST(MeshFile, ReaderEdgeCases) {
    testutil::DebugCapture capture;
    // 116 bytes with the magic and no buffers is a mesh; 115 bytes is not.
    std::vector<uint8_t> tiny(116, 0);
    VO_MESH_FILE_HEADER header;
    header.ParamValue = 9;
    // A default header carries the magic; ParamValue 9 shows the header fields are taken from the
    // image.
    std::memcpy(tiny.data(), &header, sizeof header);
    MeshFile ok("tiny");
    EXPECT_TRUE(LoadImage(tiny, 116, ok));
    EXPECT_EQ(+ok.GetHeader().ParamValue, 9);
    MeshFile small("small");
    EXPECT_FALSE(LoadImage(tiny, 115, small));
    EXPECT_TRUE(capture.Contains(
        "VoMeshFile::LoadFromMemory() too small input file size, can't be a meshfile or bad data, skipping 'small'!"));
    // Changing the first magic byte makes the header mismatch.
    tiny[0] = 'X';
    MeshFile wrongMagic("magic");
    EXPECT_FALSE(LoadImage(tiny, 116, wrongMagic));
    EXPECT_TRUE(capture.Contains("VoMeshFile::LoadFromMemory() header-mismatch"));

    TempDir dir;
    MeshFile mesh(dir.Join("edge"));
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3, 4, 5, 6});
    AddIndices(mesh, {0, 1, 0});
    {
        CaptureCout quiet;
        ASSERT_TRUE(mesh.Save("", "", true, false, false, 0));
    }
    const std::vector<uint8_t> file = ReadBytes(dir.Join("edge.vmf"));

    // A descriptor with semantic -1 is skipped; the other buffer loads.
    std::vector<uint8_t> skipped = file;
    const int32_t none = -1;
    // Writes semantic -1 into the first descriptor, the positions at offset 64.
    std::memcpy(skipped.data() + 64, &none, 4);
    MeshFile partial("partial");
    EXPECT_TRUE(LoadImage(skipped, skipped.size(), partial));
    EXPECT_EQ(partial.GetDataBuffers().size(), 1u);
    EXPECT_NE(partial.GetDataBuffer(DATASEMANTICS_INDEX, 0), nullptr);
    EXPECT_TRUE(capture.Contains("invalid/missing databuffer description for 'partial', skipping buffer!"));

    // Loading over an existing buffer replaces it.
    MeshFile over("over");
    AddFloats(over, DATASEMANTICS_POSITION, 0, 1, {42.0f});
    ASSERT_TRUE(LoadImage(file, file.size(), over));
    EXPECT_EQ(over.GetDataBuffer(DATASEMANTICS_POSITION, 0)->NumEntrys, 2u);

    // A header size other than 64: buffers from that position, the object's own header fields kept.
    std::vector<uint8_t> shifted(file.begin(), file.begin() + 64);
    shifted.resize(72, 0);
    shifted.insert(shifted.end(), file.begin() + 64, file.end());
    // Eight zero bytes are inserted after the header and byte 6, the header size, is set to 72.
    shifted[6] = 72;
    shifted[13] = 0;  // right-handed 0 in the file
    MeshFile moved("moved");
    EXPECT_TRUE(LoadImage(shifted, shifted.size(), moved));
    EXPECT_EQ(moved.GetDataBuffers().size(), 2u);
    // RightHanded stays 1 though the file now says 0: the header copy is skipped and reported.
    EXPECT_EQ(moved.GetHeader().RightHanded, 1);
    EXPECT_EQ(+moved.GetHeader().ParamValue, 4);
    EXPECT_TRUE(capture.Contains("can't import fileheader size don't match or NULL pointer!"));

    // A description that promises more data than it stores, or data past the end, refuses the file.
    struct Damage {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Each change is to the first descriptor: data offset (+8), size (+24), entry count (+28),
    // entry size (+32, 4 where the 3-float type needs 12), compression (+12) and declaration type
    // (+20, 17 being unsupported in the size table).
    const Damage damages[] = {
        {"offset beyond the end", 64 + 8, 0x7FFFFFFF}, {"size beyond the end", 64 + 24, 0xFFFFFFF0},
        {"inflated entry count", 64 + 28, 0x40000000}, {"entry size against its type", 64 + 32, 4},
        {"unknown compression", 64 + 12, 7},           {"unknown declaration type", 64 + 20, 17},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = file;
        std::memcpy(bad.data() + d.offset, &d.value, 4);
        MeshFile refused("refused");
        EXPECT_FALSE(LoadImage(bad, bad.size(), refused)) << d.what;
        EXPECT_TRUE(refused.GetDataBuffers().empty()) << d.what;
    }
}

TEST(MeshFile, ReaderRepairsTheByteOrderOfASwappedFile) {
    TempDir dir;
    MeshFile mesh(dir.Join("native"));
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3, 4, 5, 6});
    AddIndices(mesh, {0, 1, 70000});
    ASSERT_TRUE(mesh.AddAttributeRange(3, 6, "mat"));
    {
        CaptureCout quiet;
        ASSERT_TRUE(mesh.Save("", "", false, false, false, 0));
    }
    std::vector<uint8_t> file = ReadBytes(dir.Join("native.vmf"));
    // Turn it into the other byte order as a big-endian writer would have made it.
    auto swap4 = [&](size_t at) { std::swap(file[at], file[at + 3]), std::swap(file[at + 1], file[at + 2]); };
    auto swap8 = [&](size_t at) {
        for (int i = 0; i < 4; ++i) std::swap(file[at + i], file[at + 7 - i]);
    };
    // Byte 5 is the swap flag in the header.
    file[5] = 1;
    // The header's 4-byte fields run from byte 14 to 54: the counts, the parameter value, the
    // reserved word and the two vectors.
    for (size_t at = 14; at < 54; at += 4) swap4(at);
    for (size_t d = 64; d < 64 + 2 * 188; d += 188) {
        // The first 40 bytes of a descriptor are 4-byte fields; min and max are 8-byte doubles,
        // and byte 56 is one more 4-byte field.
        for (size_t at = d; at < d + 40; at += 4) swap4(at);
        swap8(d + 40), swap8(d + 48), swap4(d + 56);
        // Only the first 4 bytes of each vertex element slot form a 4-byte field; the single bytes
        // after it keep their order.
        for (size_t slot = 0; slot < 16; ++slot) swap4(d + 60 + slot * 8);
    }
    const size_t attr = 64 + 2 * 188;
    swap4(attr), swap4(attr + 4);
    // All data here is floats and 32-bit indices, so the whole data section swaps in 4-byte words.
    for (size_t at = attr + 136; at < file.size(); at += 4) swap4(at);

    MeshFile loaded("swapped");
    ASSERT_TRUE(loaded.LoadFromMemory(file.data(), file.size()));
    // After loading, the buffers are in native order and the header no longer reports a swap.
    EXPECT_EQ(loaded.GetHeader().SwapEndian, 0);
    ExpectSameBuffers(mesh, loaded);
    ASSERT_EQ(loaded.GetAttributes().size(), 1u);
    EXPECT_EQ(loaded.GetAttributes()[0].First, 3);
    EXPECT_EQ(loaded.GetAttributes()[0].Count, 6u);
}

TEST(MeshFile, AssetSideOfTheMeshFile) {
    testutil::DebugCapture capture;
    MeshFile mesh("units\\ship-lod0");
    EXPECT_STREQ(mesh.GetFileExtension(), "vmf");
    // Init fails while the mesh has no buffers, and ReportEmpty counts the mesh as empty.
    EXPECT_FALSE(mesh.Init(nullptr, 0, 0));
    MeshSourceReport report;
    mesh.ReportEmpty(report);
    EXPECT_EQ(report.Empty, 1);

    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
    EXPECT_TRUE(mesh.Init(nullptr, 0, 0));
    MeshSourceReport filled;
    mesh.ReportEmpty(filled);
    EXPECT_EQ(filled.Empty, 0);

    ASSERT_TRUE(mesh.AddBoneName(0, "root"));
    ASSERT_TRUE(mesh.AddAttributeRange(0, 1, "m"));
    // Unload clears buffers and attributes but keeps the bone names, and sets ParamValue to -1.
    mesh.Unload();
    EXPECT_TRUE(mesh.GetDataBuffers().empty());
    EXPECT_TRUE(mesh.GetAttributes().empty());
    EXPECT_EQ(mesh.GetBoneNames().size(), 1u);
    EXPECT_EQ(+mesh.GetHeader().ParamValue, -1);

    // A non-zero error code is only reported; 200 zero bytes have no magic and fail to load.
    mesh.OnLoadCompleted(3, nullptr, 0);
    EXPECT_TRUE(
        capture.Contains("[MeshFile::OnLoadCompleted(error=3)] cannot process data for Asset 'units\\ship-lod0'!"));
    uint8_t garbage[200] = {};
    mesh.OnLoadCompleted(0, garbage, sizeof garbage);
    EXPECT_TRUE(capture.Contains("[MeshFile::OnLoadCompleted] Unable to load Bin Mesh file (units\\ship-lod0)!"));
}

TEST(MeshFile, LoadReadsTheFileAtItsPath) {
    TempDir dir;
    {
        MeshFile mesh(dir.Join("disk"));
        AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        CaptureCout quiet;
        ASSERT_TRUE(mesh.Save("", "", true, true, true, 0));
    }
    MeshFile again(dir.Join("disk"));
    // Load with no arguments reads the file at the mesh's own path, the ".vmf" that Save wrote.
    EXPECT_TRUE(again.Load());
    EXPECT_EQ(again.GetDataBuffers().size(), 1u);

    testutil::DebugCapture capture;
    MeshFile missing(dir.Join("missing"));
    EXPECT_FALSE(missing.Load());
    // A path with no file gives false and a report.
    EXPECT_TRUE(capture.Contains("[VoMeshFile::Load] could not create/open file:"));
}
