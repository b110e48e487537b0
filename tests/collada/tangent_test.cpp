// Tangent frames recomputed on a mesh before its unique-index step, and their weld.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "collada/ColladaMeshImporter.h"
#include "collada/mesh/TangentFrame.h"
#include "common/ColladaTestSupport.h"
#include "common/CaptureCout.h"
#include "common/DebugCapture.h"

namespace {

using testutil::DebugCapture;

TEST(TangentWeld, VectorsWithinTheToleranceShareOneEntry) {
    TangentWeld weld;
    const float a[3] = {1, 0, 0}, nearA[3] = {1.00005f, 0.00005f, 0}, apartInY[3] = {1, 0.0005f, 0},
                b[3] = {0.5f, 1, 0}, c[3] = {-2, 0, 1}, nearB[3] = {0.50004f, 1, -0.00003f};
    EXPECT_EQ(weld.FindOrAdd(a), 0u);
    EXPECT_EQ(weld.FindOrAdd(nearA), 0u);
    EXPECT_EQ(weld.FindOrAdd(apartInY), 1u);
    EXPECT_EQ(weld.FindOrAdd(b), 2u);
    EXPECT_EQ(weld.FindOrAdd(c), 3u);
    EXPECT_EQ(weld.FindOrAdd(nearB), 2u);
    EXPECT_EQ(weld.FindOrAdd(apartInY), 1u);
    // The first vector of a cluster is what is stored.
    EXPECT_EQ(weld.Values(), (std::vector<float>{1, 0, 0, 1, 0.0005f, 0, 0.5f, 1, 0, -2, 0, 1}));
}

TEST(TangentWeld, OfTwoMatchesTheSmallerXIsTaken) {
    TangentWeld weld;
    // Two stored vectors 1.5e-4 apart in x; a vector between them matches both.
    const float right[3] = {0.30015f, 0, 0}, left[3] = {0.3f, 0, 0}, between[3] = {0.30008f, 0, 0};
    EXPECT_EQ(weld.FindOrAdd(right), 0u);
    EXPECT_EQ(weld.FindOrAdd(left), 1u);
    EXPECT_EQ(weld.FindOrAdd(between), 1u);
    // Values beyond the cell range and values that are not numbers still weld or stay apart.
    const float far[3] = {1e30f, -1e30f, 0}, nan[3] = {std::nanf(""), 0, 0};
    EXPECT_EQ(weld.FindOrAdd(far), 2u);
    EXPECT_EQ(weld.FindOrAdd(far), 2u);
    EXPECT_EQ(weld.FindOrAdd(nan), 3u);
    EXPECT_EQ(weld.FindOrAdd(nan), 4u);
}

TEST(TangentWeld, AgreesWithComparingEveryStoredVector) {
    // Clusters of vectors spread around the tolerance, many right at the edges of the cells the
    // weld sorts them into, and some far out: each answer must be what a search through every
    // stored vector gives (the smallest x within the tolerance in all components, the earliest on
    // equal x, else a new entry).
    std::vector<std::array<float, 3>> vectors;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    const float edges[] = {0.0f, 1e-4f, 2e-4f, 3e-4f, -1e-4f, -2e-4f, 0.5f, 0.5002f, 1.0f, -1.0f};
    for (int cluster = 0; cluster < 300; ++cluster) {
        const float cx = edges[cluster % 10] + (cluster % 3 == 0 ? 0.0f : next() * 2 - 1);
        const float cy = edges[(cluster / 10) % 10], cz = next() * 0.001f;
        for (int k = 0; k < 12; ++k) {
            vectors.push_back(
                {cx + (next() - 0.5f) * 4e-4f, cy + (next() - 0.5f) * 2.4e-4f, cz + (next() - 0.5f) * 1e-4f});
        }
    }
    vectors.push_back({300.0f, 0, 0});
    vectors.push_back({300.00005f, 0, 0});
    vectors.push_back({-1e6f, 1e6f, 0});
    TangentWeld weld;
    std::vector<std::array<float, 3>> stored;
    const auto close = [](float a, float b) { return a - b < 1e-4f && b - a < 1e-4f; };
    for (size_t i = 0; i < vectors.size(); ++i) {
        const auto& v = vectors[i];
        uint32_t expected = uint32_t(stored.size());
        for (uint32_t s = 0; s < stored.size(); ++s) {
            if (!close(stored[s][0], v[0]) || !close(stored[s][1], v[1]) || !close(stored[s][2], v[2])) continue;
            if (expected == stored.size() || stored[s][0] < stored[expected][0]) expected = s;
        }
        if (expected == stored.size()) stored.push_back(v);
        ASSERT_EQ(weld.FindOrAdd(v.data()), expected) << "vector " << i;
    }
    EXPECT_GT(stored.size(), 300u);
    EXPECT_LT(stored.size(), vectors.size() / 2);
}

// A quad at z = 0 (positions 0..3), four normal entries all (0, 0, 1), texture coordinates given,
// and four stored tangents and binormals (0, 0, 1) that the recalculation replaces.
std::string QuadDocument(const std::string& uvs, const std::string& inputs, const std::string& p,
                         const std::string& element = "triangles count=\"2\"", bool tangents = true) {
    std::string text =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset/><library_geometries><geometry id=\"Quad-mesh\"><mesh>"
        "<source id=\"pos\"><float_array id=\"pos-a\" count=\"12\">0 0 0 2 0 0 2 1 0 0 1 0</float_array>"
        "<technique_common><accessor source=\"#pos-a\" count=\"4\" stride=\"3\"/></technique_common></source>"
        "<source id=\"nrm\"><float_array id=\"nrm-a\" count=\"12\">0 0 1 0 0 1 0 0 1 0 0 1</float_array>"
        "<technique_common><accessor source=\"#nrm-a\" count=\"4\" stride=\"3\"/></technique_common></source>"
        "<source id=\"uv\"><float_array id=\"uv-a\" count=\"" +
        std::to_string(std::count(uvs.begin(), uvs.end(), ' ') + 1) + "\">" + uvs +
        "</float_array><technique_common><accessor source=\"#uv-a\" count=\"" +
        std::to_string((std::count(uvs.begin(), uvs.end(), ' ') + 1) / 2) +
        "\" stride=\"2\"/></technique_common></source>";
    if (tangents) {
        text +=
            "<source id=\"tan\"><float_array id=\"tan-a\" count=\"12\">0 0 1 0 0 1 0 0 1 0 0 1</float_array>"
            "<technique_common><accessor source=\"#tan-a\" count=\"4\" stride=\"3\"/></technique_common></source>"
            "<source id=\"bin\"><float_array id=\"bin-a\" count=\"12\">0 0 1 0 0 1 0 0 1 0 0 1</float_array>"
            "<technique_common><accessor source=\"#bin-a\" count=\"4\" stride=\"3\"/></technique_common></source>";
    }
    const std::string closing = element.substr(0, element.find(' '));
    return text + "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><" + element + ">" +
        inputs + "<p>" + p + "</p></" + closing + "></mesh></geometry></library_geometries></COLLADA>";
}

// Inputs with separate offsets: position 0, normal 1, texture coordinates 2, tangent 3, binormal 4.
const std::string kSeparateInputs =
    "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
    "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/><input semantic=\"TEXTANGENT\" source=\"#tan\" "
    "offset=\"3\"/><input semantic=\"TEXBINORMAL\" source=\"#bin\" offset=\"4\"/>";

struct Frame {
    std::unique_ptr<dae::Document> document;
    dae::Mesh* mesh = nullptr;
    dae::Polygons* set = nullptr;
    const std::vector<uint32_t>& Indices(dae::Semantic semantic) const {
        return set->FindInput(semantic)->GetIndices();
    }
    std::vector<float> Values(dae::Semantic semantic) const {
        return mesh->FindSourceByType(semantic)->GetDataVector();
    }
};

Frame Recalculate(const std::string& text) {
    Frame frame;
    frame.document = colladatest::LoadText(text);
    if (!frame.document) return frame;
    frame.mesh = frame.document->GetGeometryLibrary()->GetEntity(0)->GetMesh();
    frame.set = frame.mesh->GetPolygons(0);
    FColladaMeshImporter importer;
    importer.RecalculateTangentFrame(frame.mesh);
    return frame;
}

TEST(TangentFrame, KnownQuadGetsOneWeldedFrame) {
    DebugCapture debug;
    const Frame f = Recalculate(QuadDocument("0 0 1 0 1 1 0 1", kSeparateInputs,
                                             "0 0 0 0 0  1 1 1 0 0  2 2 2 0 0  0 0 0 0 0  2 2 2 0 0  3 3 3 0 0"));
    ASSERT_TRUE(f.mesh);
    // With this mapping's sign convention (d = dv1 du2 - dv2 du1) the quad's frame is (-1, 0, 0)
    // and (0, -1, 0); all four positions weld to one stored vector each.
    EXPECT_EQ(f.Values(dae::Semantic::TexTangent), (std::vector<float>{-1, 0, 0}));
    EXPECT_EQ(f.Values(dae::Semantic::TexBinormal), (std::vector<float>{0, -1, 0}));
    EXPECT_EQ(f.Indices(dae::Semantic::TexTangent), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(f.Indices(dae::Semantic::TexBinormal), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(f.Indices(dae::Semantic::Position), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(debug.lines.empty()) << debug.Text();
}

TEST(TangentFrame, RewriteLeavesInputsThatSharedTheIndexListAlone) {
    // Normals and tangents share offset 1; the normal indices must survive the rewrite.
    const std::string inputs =
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" "
        "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"0\"/><input semantic=\"TEXTANGENT\" "
        "source=\"#tan\" offset=\"1\"/><input semantic=\"TEXBINORMAL\" source=\"#bin\" offset=\"1\"/>";
    std::string text = QuadDocument("0 0 1 0 1 1 0 1", inputs, "0 3 1 2 2 1 0 0 2 1 3 0");
    const Frame f = Recalculate(text);
    ASSERT_TRUE(f.mesh);
    EXPECT_EQ(f.Indices(dae::Semantic::Normal), (std::vector<uint32_t>{3, 2, 1, 0, 1, 0}));
    EXPECT_EQ(f.Indices(dae::Semantic::TexCoord), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(f.Indices(dae::Semantic::TexTangent), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(f.Values(dae::Semantic::TexTangent), (std::vector<float>{-1, 0, 0}));
}

TEST(TangentFrame, CornersShareAFrameOnlyWithTheSameEntries) {
    // Triangle 1 maps u along +x, triangle 2 (mirrored) along -x, and position 0 uses texture
    // entry 0 in the first and entry 4 (the same values) in the second: two frames at position 0.
    const std::string p = "0 0 0 0 0  1 0 1 0 0  2 0 2 0 0  0 0 4 0 0  2 0 5 0 0  3 0 6 0 0";
    const Frame apart = Recalculate(QuadDocument("0 0 1 0 1 1 0 1 0 0 -1 1 0 1", kSeparateInputs, p));
    ASSERT_TRUE(apart.mesh);
    const std::vector<uint32_t>& tangents = apart.Indices(dae::Semantic::TexTangent);
    EXPECT_NE(tangents[0], tangents[3]) << "position 0 with two texture entries keeps two frames";
    EXPECT_EQ(apart.Values(dae::Semantic::TexTangent).size(), 6u);

    // With the same entries at position 0 the two opposite frames are averaged there; position 2
    // uses two entries and keeps two frames.
    const std::string shared = "0 0 0 0 0  1 0 1 0 0  2 0 2 0 0  0 0 0 0 0  2 0 5 0 0  3 0 6 0 0";
    const Frame averaged = Recalculate(QuadDocument("0 0 1 0 1 1 0 1 0 0 -1 1 0 1", kSeparateInputs, shared));
    ASSERT_TRUE(averaged.mesh);
    const std::vector<uint32_t>& indices = averaged.Indices(dae::Semantic::TexTangent);
    EXPECT_EQ(indices[0], indices[3]);
    EXPECT_NE(indices[2], indices[4]);
    EXPECT_NE(indices[1], indices[0]);
    const std::vector<float> values = averaged.Values(dae::Semantic::TexTangent);
    const float* mean = &values[3 * indices[0]];
    // The average is not normalised again.
    const float length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    EXPECT_LT(length, 0.999f);
}

TEST(TangentFrame, DegenerateMappingStillYieldsAFrame) {
    const Frame f = Recalculate(
        QuadDocument("0.5 0.5", kSeparateInputs, "0 0 0 0 0  1 1 0 0 0  2 2 0 0 0  0 0 0 0 0  2 2 0 0 0  3 3 0 0 0"));
    ASSERT_TRUE(f.mesh);
    const std::vector<float> values = f.Values(dae::Semantic::TexTangent);
    ASSERT_EQ(values.size(), 3u);
    // Both edge terms vanish with d = 0 (r = 1): the tangent has no length and becomes (0, 0, 1).
    EXPECT_EQ(values, (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(f.Indices(dae::Semantic::TexTangent).size(), 6u);
}

TEST(TangentFrame, MeshesItCannotHandleAreLeftUntouched) {
    DebugCapture debug;
    const std::string p = "0 0 0 0 0  1 1 1 0 0  2 2 2 0 0  0 0 0 0 0  2 2 2 0 0  3 3 3 0 0";
    // No tangent sources: silently nothing.
    const std::string noTangentInputs =
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" "
        "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/>";
    const Frame none = Recalculate(QuadDocument("0 0 1 0 1 1 0 1", noTangentInputs,
                                                "0 0 0 1 1 1 2 2 2 0 0 0 2 2 2 3 3 3", "triangles count=\"2\"", false));
    ASSERT_TRUE(none.mesh);
    EXPECT_TRUE(debug.lines.empty()) << debug.Text();
    // A set of quads.
    const Frame quads =
        Recalculate(QuadDocument("0 0 1 0 1 1 0 1", kSeparateInputs, "0 0 0 0 0  1 1 1 0 0  2 2 2 0 0  3 3 3 0 0",
                                 "polylist count=\"1\"><vcount>4</vcount"));
    ASSERT_TRUE(quads.mesh);
    EXPECT_EQ(quads.Values(dae::Semantic::TexTangent), (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(quads.Indices(dae::Semantic::TexTangent), std::vector<uint32_t>(4, 0));
    EXPECT_TRUE(debug.lines.empty()) << debug.Text();
}

TEST(TangentFrame, MissingNormalsAreReported) {
    const std::string inputs =
        "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#uv\" "
        "offset=\"1\"/><input semantic=\"TEXTANGENT\" source=\"#tan\" offset=\"2\"/><input semantic=\"TEXBINORMAL\" "
        "source=\"#bin\" offset=\"2\"/>";
    DebugCapture debug;
    testutil::CaptureCout out;
    const Frame f = Recalculate(QuadDocument("0 0 1 0 1 1 0 1", inputs, "0 0 0 1 1 0 2 2 0 0 0 0 2 2 0 3 3 0"));
    ASSERT_TRUE(f.mesh);
    EXPECT_EQ(out.str(),
              "INFO:\t Mesh Quad-mesh is missing pos, normal, texcoord, tanget or binormal data, skipping!\n");
    EXPECT_TRUE(debug.Contains("[FColladaMeshImporter::RecalculateTangentFrame] Mesh [Quad-mesh]is missing pos"));
    EXPECT_EQ(f.Values(dae::Semantic::TexTangent), (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(TangentFrame, SetWithoutBinormalInputGetsTangentIndicesOnly) {
    // The first set reads both; a second set has a tangent input but no binormal input.
    const std::string second =
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" "
        "source=\"#nrm\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/><input "
        "semantic=\"TEXTANGENT\" source=\"#tan\" offset=\"3\"/><p>0 0 0 0  2 2 2 0  3 3 3 0</p></triangles>";
    std::string text =
        QuadDocument("0 0 1 0 1 1 0 1", kSeparateInputs, "0 0 0 0 0  1 1 1 0 0  2 2 2 0 0", "triangles count=\"1\"");
    text.insert(text.find("</mesh>"), second);
    const Frame f = Recalculate(text);
    ASSERT_TRUE(f.mesh);
    ASSERT_EQ(f.mesh->GetPolygonsCount(), 2u);
    const dae::Polygons* other = f.mesh->GetPolygons(1);
    EXPECT_EQ(other->FindInput(dae::Semantic::TexBinormal), nullptr);
    EXPECT_EQ(other->FindInput(dae::Semantic::TexTangent)->GetIndices(), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(f.Indices(dae::Semantic::TexBinormal), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(f.Values(dae::Semantic::TexTangent), (std::vector<float>{-1, 0, 0}));
    EXPECT_EQ(f.Values(dae::Semantic::TexBinormal), (std::vector<float>{0, -1, 0}));
}

}  // namespace
