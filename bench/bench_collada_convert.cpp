// Generates a COLLADA document of about 200,000 triangles (positions, normals, two texture-
// coordinate sets, texture tangents and binormals, three materials) and times its whole conversion
// into a compressed mesh file (load, standardise, tangent frames, unique indices, mesh file
// written) against Debian's assimp command line importing the same file ("assimp info"). Prints
// the ratio of the best of three runs of each; the goal is at most 1.0.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "pass/FileUtils.h"
#include "ColladaText.h"
#include "RunQuietly.h"
#include "collada/ColladaMeshImporter.h"
#include "dae/DocumentTools.h"
#include "dae/Library.h"
#include "platform/FileSystem.h"
#include "vlib/vstring.h"

namespace {

using benchtext::AppendSource;
using Clock = std::chrono::steady_clock;

// The vertex grid has kGrid + 1 = 318 points per side, so 101,124 vertices, each with all six
// attributes.
constexpr int kGrid = 317;  // 317 x 317 quads: 200,978 triangles

// Builds the whole document as one string. Every attribute array holds one entry per grid vertex
// in the same order, so each input of a triangle list can share offset 0 and a single index per
// corner.
std::string MakeDocument() {
    const int n = kGrid + 1;
    std::vector<float> positions, normals, uv0, uv1, tangents, binormals;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float fx = float(x) / kGrid, fy = float(y) / kGrid;
            // The height is a small wave of at most 0.05 on a 10 by 10 field; the normal below is
            // built from its own sine and cosine terms, not from this height.
            const float h = 0.05f * std::sin(fx * 20.0f) * std::cos(fy * 17.0f);
            positions.insert(positions.end(), {fx * 10.0f, h, fy * 10.0f});
            const float nx = -std::cos(fx * 20.0f) * 0.1f, nz = std::sin(fy * 17.0f) * 0.1f;
            // Normalises (nx, 1, nz) to unit length. nx and nz are at most 0.1 in size, so len
            // stays between 1 and about 1.01.
            const float len = std::sqrt(nx * nx + 1.0f + nz * nz);
            normals.insert(normals.end(), {nx / len, 1.0f / len, nz / len});
            uv0.insert(uv0.end(), {fx, fy});
            // The second texture set repeats four times across the field.
            uv1.insert(uv1.end(), {fx * 4.0f, fy * 4.0f});
            tangents.insert(tangents.end(), {1, 0, 0});
            binormals.insert(binormals.end(), {0, 0, 1});
        }
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
        "version=\"1.4.1\">\n<asset><contributor><authoring_tool>Autodesk 3ds Max</authoring_tool></contributor>"
        "<unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n<library_materials>"
        "<material id=\"m0\" name=\"mat_ground\"/><material id=\"m1\" name=\"mat_rock\"/><material id=\"m2\" "
        "name=\"mat_grass\"/></library_materials>\n<library_geometries><geometry id=\"Terrain-mesh\" "
        "name=\"Terrain\"><mesh>\n";
    AppendSource(text, "T-pos", positions, 3);
    AppendSource(text, "T-nrm", normals, 3);
    AppendSource(text, "T-map-channel1", uv0, 2);
    AppendSource(text, "T-map-channel2", uv1, 2);
    AppendSource(text, "T-tan", tangents, 3);
    AppendSource(text, "T-bin", binormals, 3);
    text += "<vertices id=\"T-v\"><input semantic=\"POSITION\" source=\"#T-pos\"/></vertices>\n";
    // The quad rows are split among the three materials: (317 + 2) / 3 = 106 rows each. The last
    // set is clamped to row 317, so it gets 105 rows. That gives 67,204 + 67,204 + 66,570 =
    // 200,978 triangles.
    const int rowsPerSet = (kGrid + 2) / 3;
    for (int set = 0; set < 3; ++set) {
        const int y0 = set * rowsPerSet, y1 = std::min(kGrid, y0 + rowsPerSet);
        // The count is in triangles, two per quad of each row.
        text += "<triangles count=\"" + std::to_string((y1 - y0) * kGrid * 2) + "\" material=\"m" +
            std::to_string(set) +
            "\"><input semantic=\"VERTEX\" source=\"#T-v\" offset=\"0\"/><input semantic=\"NORMAL\" "
            "source=\"#T-nrm\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#T-map-channel1\" offset=\"0\" "
            "set=\"0\"/><input semantic=\"TEXCOORD\" source=\"#T-map-channel2\" offset=\"0\" set=\"1\"/><input "
            "semantic=\"TEXTANGENT\" source=\"#T-tan\" offset=\"0\" set=\"0\"/><input semantic=\"TEXBINORMAL\" "
            "source=\"#T-bin\" offset=\"0\" set=\"0\"/><p>";
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < kGrid; ++x) {
                // a is the quad's corner, b the next along x, c the next along y and d the
                // diagonal. The quad becomes the triangles a c b and b c d.
                const int a = y * n + x, b = a + 1, c = a + n, d = c + 1;
                text += std::to_string(a) + ' ' + std::to_string(c) + ' ' + std::to_string(b) + ' ' +
                    std::to_string(b) + ' ' + std::to_string(c) + ' ' + std::to_string(d) + ' ';
            }
        }
        text += "</p></triangles>\n";
    }
    text +=
        "</mesh></geometry></library_geometries>\n<library_visual_scenes><visual_scene id=\"S\"><node "
        "id=\"Terrain-node\"><instance_geometry url=\"#Terrain-mesh\"/></node></visual_scene>"
        "</library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
    return text;
}

// The program's form of a path: backslash separators.
VLib::String SystemForm(const std::string& path) {
    // Replaces every forward slash with a backslash and changes nothing else.
    VLib::String result(path);
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
    return result;
}

// One whole conversion of the document into its mesh file; false when anything failed.
bool ConvertOnce(const std::string& root, const std::string& document) {
    auto loaded = dae::LoadDocument(SystemForm(document));
    if (!loaded) return false;
    // Brings the loaded document to the Y axis up and a length scale of 1.0, the same values its
    // asset block already declares.
    dae::StandardizeUpAxisAndLength(loaded.get(), dae::Vector3{0.0f, 1.0f, 0.0f}, 1.0f, false);
    FColladaMeshImporter importer;
    VLib::String error;
    importer.Init(error, loaded.get(), {}, SystemForm(document), SystemForm(root + "/src"), SystemForm(root + "/dst"),
                  false);
    if (!error.empty()) return false;
    importer.SaveFiles(error, true);
    // Success also needs the expected mesh file on disk, so a conversion that reports no error but
    // writes nothing still counts as a failure.
    return error.empty() && plat::PathExists(root + "/dst/terrain/terrain-lod0.vmf");
}

// Wall time since `from`, in seconds.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Wall time of "assimp info document"; negative when it cannot run or fails.
double RunAssimp(const std::string& document) {
    // The timing includes starting the assimp process, just as the converter's timing includes
    // loading the document.
    const auto start = Clock::now();
    const int rc = RunQuietly({"/usr/bin/assimp", "info", document});
    const double elapsed = Seconds(start);
    return rc == 0 ? elapsed : -1.0;
}

}  // namespace

int main() {
    dae::Initialize();
    // mkdtemp replaces the XXXXXX in place, which is why the name is a writable array and not a
    // string literal.
    char dir[] = "/tmp/vo_bench_collada_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string root = dir;
    const std::string document = root + "/src/terrain.dae";
    // The document is generated once, before any timing. Every run of both programs then reads the
    // same file.
    const std::string text = MakeDocument();
    plat::CreateDirectoryRecursive(root + "/src");
    if (!plat::WriteFile(document, text.data(), text.size())) {
        std::printf("could not write %s\n", document.c_str());
        return 1;
    }
    std::printf("document: %.1f MB, %d triangles, 3 materials\n", double(text.size()) / 1e6, kGrid * kGrid * 2);

    // Flushed so the size line shows before the long runs when standard output is a file or a
    // pipe.
    std::fflush(stdout);
    // Starts above any real time so that the first run sets the minimum; the best of three runs is
    // kept.
    double ours = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const bool ok = ConvertOnce(root, document);
        const double elapsed = Seconds(start);
        if (!ok) {
            std::printf("conversion failed\n");
            return 1;
        }
        ours = std::min(ours, elapsed);
    }
    std::printf("voconverter (load, standardise, tangent frames, unique indices, compressed mesh file): %.3f s\n",
                ours);

    // The reference is skipped, not failed, when the assimp binary is missing or not executable.
    if (access("/usr/bin/assimp", X_OK) != 0) {
        std::printf("assimp not available (package assimp-utils)\n");
    } else {
        double reference = 1e30;
        for (int run = 0; run < 3; ++run) {
            const double elapsed = RunAssimp(document);
            if (elapsed < 0) {
                std::printf("assimp info failed\n");
                // A negative value makes the check below skip both the reference time and the
                // ratio.
                reference = -1;
                break;
            }
            reference = std::min(reference, elapsed);
        }
        if (reference > 0) {
            std::printf("assimp info (reference import): %.3f s\n", reference);
            std::printf("ratio voconverter / assimp: %.2f (goal: at most 1.00)\n", ours / reference);
        }
    }
    // The folder's contents are removed first, then the folder itself. The earlier failure returns
    // leave the folder in place.
    FileUtils::DeleteDirectoryContents(root);
    plat::RemoveDirectory(root);
    // Pairs with dae::Initialize at the start of main.
    dae::Release();
    return 0;
}
