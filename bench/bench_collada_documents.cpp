// Many generated COLLADA documents of mixed size and content, as a game project holds them: props
// with levels of detail and a collision geometry, crates with convex hull pieces, a skinned
// character, a face with morph targets, level pieces of many small objects; most small, a few
// large (up to about 50,000 triangles). The converter converts the whole tree in its first pass
// (a new process, timed to its "Processed:" line, folders given as absolute and as relative
// paths) against `assimp info` run on each document in turn, in the same run. assimp reads the
// documents with morph controllers through and then refuses them; the time it took counts.
// Prints both ratios (goal: at most 1.5) with the load; best of a few runs of each.
// The loaded case: the first pass again with 2 GB of another program's unwritten data on the same
// file system (written just before the start, as `dd` leaves it), for the whole tree and for one
// document of a few hundred KB of outputs alone; each prints the time without and with that data
// and their ratio (goal: at most 2).
// Arguments: the number of documents (default 300).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ColladaText.h"
#include "ConverterRun.h"

namespace {

using namespace benchrun;
using benchtext::AppendSource;

constexpr int kRounds = 3;

// A wavy grid of n x n quads (2 n^2 triangles) with normals, two texture-coordinate sets and
// texture tangents and binormals, at an offset; one material per half.
std::string Grid(const std::string& id, int n, float offset, float wave) {
    std::vector<float> positions, normals, uv0, uv1, tangents, binormals;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            const float fx = float(x) / float(n), fy = float(y) / float(n);
            positions.insert(positions.end(),
                             {fx * 4.0f + offset, wave * std::sin(fx * 9.0f) * std::cos(fy * 7.0f), fy * 4.0f});
            const float nx = -std::cos(fx * 9.0f) * wave, nz = std::sin(fy * 7.0f) * wave;
            const float length = std::sqrt(nx * nx + 1.0f + nz * nz);
            normals.insert(normals.end(), {nx / length, 1.0f / length, nz / length});
            uv0.insert(uv0.end(), {fx, fy});
            uv1.insert(uv1.end(), {fx * 3.0f, fy * 3.0f});
            tangents.insert(tangents.end(), {1, 0, 0});
            binormals.insert(binormals.end(), {0, 0, 1});
        }
    }
    std::string text = "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>\n";
    AppendSource(text, id + "-pos", positions, 3);
    AppendSource(text, id + "-nrm", normals, 3);
    AppendSource(text, id + "-map-channel1", uv0, 2);
    AppendSource(text, id + "-map-channel2", uv1, 2);
    AppendSource(text, id + "-tan", tangents, 3);
    AppendSource(text, id + "-bin", binormals, 3);
    text += "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-pos\"/></vertices>\n";
    const int half = std::max(1, n / 2);
    for (int set = 0; set < 2; ++set) {
        const int y0 = set == 0 ? 0 : half, y1 = set == 0 ? half : n;
        if (y1 <= y0) continue;
        text += "<triangles count=\"" + std::to_string((y1 - y0) * n * 2) + "\" material=\"m" + std::to_string(set) +
            "\"><input semantic=\"VERTEX\" source=\"#" + id +
            "-v\" offset=\"0\"/><input semantic=\"NORMAL\" "
            "source=\"#" +
            id + "-nrm\" offset=\"0\"/><input semantic=\"TEXCOORD\" source=\"#" + id +
            "-map-channel1\" offset=\"0\" set=\"0\"/><input semantic=\"TEXCOORD\" source=\"#" + id +
            "-map-channel2\" offset=\"0\" set=\"1\"/><input semantic=\"TEXTANGENT\" source=\"#" + id +
            "-tan\" offset=\"0\" set=\"0\"/><input semantic=\"TEXBINORMAL\" source=\"#" + id +
            "-bin\" offset=\"0\" set=\"0\"/><p>";
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < n; ++x) {
                const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                text += std::to_string(a) + ' ' + std::to_string(c) + ' ' + std::to_string(b) + ' ' +
                    std::to_string(b) + ' ' + std::to_string(c) + ' ' + std::to_string(d) + ' ';
            }
        }
        text += "</p></triangles>\n";
    }
    text += "</mesh></geometry>\n";
    return text;
}

// A box of 8 corners, 12 triangles, positions only (a hull piece or a collision geometry).
std::string Box(const std::string& id, float x, float size) {
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<float> positions;
    for (const auto& corner : c) {
        positions.insert(positions.end(), {x + corner[0] * size, corner[1] * size, corner[2] * size});
    }
    std::string text = "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>\n";
    AppendSource(text, id + "-pos", positions, 3);
    text += "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id +
        "-pos\"/></vertices><triangles count=\"12\" material=\"m0\"><input semantic=\"VERTEX\" source=\"#" + id +
        "-v\" offset=\"0\"/><p>0 2 1 0 3 2 4 5 6 4 6 7 0 1 5 0 5 4 2 3 7 2 7 6 1 2 6 1 6 5 0 4 7 0 7 3</p>"
        "</triangles></mesh></geometry>\n";
    return text;
}

std::string Document(const std::string& tool, const std::string& geometries, const std::string& controllers,
                     const std::string& nodes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
           "COLLADASchema\" version=\"1.4.1\">\n<asset><contributor><authoring_tool>" +
        tool +
        "</authoring_tool></contributor><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n"
        "<library_materials><material id=\"m0\" name=\"mat_base\"/><material id=\"m1\" name=\"mat_trim\"/>"
        "</library_materials>\n<library_geometries>\n" +
        geometries + "</library_geometries>\n" +
        (controllers.empty() ? "" : "<library_controllers>\n" + controllers + "</library_controllers>\n") +
        "<library_visual_scenes><visual_scene id=\"S\">" + nodes +
        "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
}

std::string Node(const std::string& geometry) {
    return "<node id=\"" + geometry + "-node\"><instance_geometry url=\"#" + geometry + "\"/></node>";
}

// A skin of three bones over a grid of n x n quads: each position leans on one or two bones.
std::string Skin(const std::string& base, int n) {
    const std::string kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    const int count = (n + 1) * (n + 1);
    std::string vcount, v;
    for (int k = 0; k < count; ++k) {
        const int bone = k % 3;
        if (k % 2 == 0) {
            vcount += "1 ";
            v += std::to_string(bone) + " 0 ";
        } else {
            vcount += "2 ";
            v += std::to_string(bone) + " 1 " + std::to_string((bone + 1) % 3) + " 1 ";
        }
    }
    return "<controller id=\"" + base + "-skin\"><skin source=\"#" + base +
        "\"><bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix><source id=\"" + base +
        "-joints\"><Name_array id=\"" + base +
        "-joints-a\" count=\"3\">Hip Spine Head</Name_array><technique_common><accessor source=\"#" + base +
        "-joints-a\" count=\"3\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common>"
        "</source><source id=\"" +
        base + "-w\"><float_array id=\"" + base +
        "-w-a\" count=\"2\">1 0.5</float_array><technique_common><accessor source=\"#" + base +
        "-w-a\" count=\"2\" stride=\"1\"><param name=\"WEIGHT\" type=\"float\"/></accessor></technique_common>"
        "</source><source id=\"" +
        base + "-ibm\"><float_array id=\"" + base + "-ibm-a\" count=\"48\">" + kIdentity + " " + kIdentity + " " +
        kIdentity + "</float_array><technique_common><accessor source=\"#" + base +
        "-ibm-a\" count=\"3\" stride=\"16\"><param name=\"TRANSFORM\" type=\"float4x4\"/></accessor>"
        "</technique_common></source><joints><input semantic=\"JOINT\" source=\"#" +
        base + "-joints\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + base +
        "-ibm\"/></joints><vertex_weights count=\"" + std::to_string(count) +
        "\"><input semantic=\"JOINT\" source=\"#" + base +
        "-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" "
        "source=\"#" +
        base + "-w\" offset=\"1\"/><vcount>" + vcount + "</vcount><v>" + v +
        "</v></vertex_weights></skin></controller>\n";
}

std::string Morph(const std::string& base, const std::vector<std::string>& targets) {
    std::string ids;
    for (const std::string& t : targets) ids += (ids.empty() ? "" : " ") + t;
    std::string weights;
    for (size_t i = 0; i < targets.size(); ++i) weights += i ? " 0" : "0";
    const std::string count = std::to_string(targets.size());
    return "<controller id=\"" + base + "-morph\"><morph source=\"#" + base + "\" method=\"NORMALIZED\"><source id=\"" +
        base + "-targets\"><IDREF_array id=\"" + base + "-targets-a\" count=\"" + count + "\">" + ids +
        "</IDREF_array><technique_common><accessor source=\"#" + base + "-targets-a\" count=\"" + count +
        "\" stride=\"1\"><param name=\"IDREF\" type=\"IDREF\"/></accessor></technique_common></source><source "
        "id=\"" +
        base + "-mw\"><float_array id=\"" + base + "-mw-a\" count=\"" + count + "\">" + weights +
        "</float_array><technique_common><accessor source=\"#" + base + "-mw-a\" count=\"" + count +
        "\" stride=\"1\"><param name=\"MORPH_WEIGHT\" type=\"float\"/></accessor></technique_common></source>"
        "<targets><input semantic=\"MORPH_TARGET\" source=\"#" +
        base +
        "-targets\"/><input "
        "semantic=\"MORPH_WEIGHT\" source=\"#" +
        base + "-mw\"/></targets></morph></controller>\n";
}

// Document number i: its kind and size follow from i, so every run makes the same tree.
std::string MakeDocument(int i, std::string& folder) {
    static const int kSizes[] = {2, 4, 6, 8, 3, 12, 16, 5, 1, 10, 4, 24};
    int n = kSizes[i % 12];
    if (i % 50 == 17) n = 64;  // now and then a larger one
    if (i % 200 == 43) n = 160;  // and a large one
    const std::string tool = i % 4 == 3 ? "Blender 2.79" : "Autodesk 3ds Max 2019";
    const float wave = 0.05f + 0.01f * float(i % 5);
    switch (i % 5) {
        case 0: {  // a prop with levels of detail and a collision geometry
            folder = "assets/props/rocks";
            const std::string g = Grid("Rock-mesh", n, 0, wave) + Grid("Rock-mesh.lod1", std::max(2, n / 2), 0, wave) +
                Grid("Rock-mesh.lod2", std::max(2, n / 4), 0, wave) + Box("Rock-mesh.col", 0, 4);
            return Document(tool, g, "", Node("Rock-mesh"));
        }
        case 1: {  // a crate of convex pieces
            folder = "assets/structures/crates";
            std::string g = Grid("Crate-mesh", n, 0, wave);
            for (int h = 1; h <= 4; ++h) g += Box("Crate_hull_0" + std::to_string(h) + "-mesh", float(h), 1.0f);
            return Document(tool, g, "", Node("Crate-mesh"));
        }
        case 2: {  // a skinned character with levels of detail
            folder = "assets/units/people";
            const std::string g = Grid("Body-mesh", n, 0, wave) + Grid("Body-mesh.lod1", std::max(2, n / 2), 0, wave);
            const std::string nodes =
                "<node id=\"Hip\" name=\"Hip\" sid=\"Hip\" type=\"JOINT\"><node id=\"Spine\" name=\"Spine\" "
                "sid=\"Spine\" type=\"JOINT\"><node id=\"Head\" name=\"Head\" sid=\"Head\" type=\"JOINT\"/></node>"
                "</node><node id=\"Body-node\"><instance_controller url=\"#Body-mesh-skin\"><skeleton>#Hip</skeleton>"
                "</instance_controller></node>";
            return Document(tool, g, Skin("Body-mesh", n), nodes);
        }
        case 3: {  // a face with morph targets
            folder = "assets/units/faces";
            const std::string g = Grid("Face-mesh", n, 0, wave) + Grid("Face_smile-mesh", n, 0, wave * 2) +
                Grid("Face_frown-mesh", n, 0, wave * 3);
            return Document(
                tool, g, Morph("Face-mesh", {"Face_smile-mesh", "Face_frown-mesh"}),
                "<node id=\"Face-node\"><instance_controller url=\"#Face-mesh-morph\"/></node>" + Node("Face-mesh"));
        }
        default: {  // a level piece of many small objects
            folder = "levels/pieces";
            std::string g, nodes;
            for (int o = 0; o < 8; ++o) {
                const std::string id = "Piece" + std::to_string(o);
                g += Grid(id + "-mesh", std::max(2, n / 2), float(o) * 5.0f, wave) +
                    Grid(id + "-mesh.lod1", std::max(1, n / 4), float(o) * 5.0f, wave);
                nodes += Node(id + "-mesh");
            }
            return Document(tool, g, "", nodes);
        }
    }
}

// The character document (skinned, with levels of detail) alone in a tree: its first pass with
// and without another program's unwritten data, best of a few runs of each in alternation.
void OneDocumentLoaded(const fs::path& root) {
    const fs::path src = root / "one_src", dst = root / "one_dst", work = root / "work";
    std::string folder;
    const std::string text = MakeDocument(17, folder);
    const fs::path path = src / folder / "Doc17.dae";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    Clock::duration idle = Clock::duration::max(), loaded = Clock::duration::max();
    bool errors = false;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            fs::remove_all(dst);
            fs::create_directories(dst);
            if ((round + k) % 2 == 0) {
                idle = std::min(idle, ConverterStart(src, dst, work, Form::Absolute, errors));
            } else {
                loaded = std::min(loaded, LoadedConverterStart(src, dst, work, Form::Absolute, errors, root));
            }
        }
    }
    std::string sizes;
    for (const auto& entry : fs::recursive_directory_iterator(dst)) {
        if (entry.is_regular_file())
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(entry.file_size() / 1024) + " KB";
    }
    std::printf("one document (outputs %s)%s (%s)\n", sizes.c_str(), errors ? " (the converter reported errors)" : "",
                Load().c_str());
    std::printf(
        "  first pass %.3f s, with 2 GB of another program's unwritten data %.3f s, loaded / idle %.2f "
        "(goal <= 2)\n",
        Seconds(idle), Seconds(loaded), Seconds(loaded) / Seconds(idle));
    fs::remove_all(src);
    fs::remove_all(dst);
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    if (access("/usr/bin/assimp", X_OK) != 0) {
        std::printf("assimp not available (package assimp-utils)\n");
        return 1;
    }
    const fs::path root = MakeRoot("vo_bench_collada_documents");
    const fs::path src = root / "src", dst = root / "dst", work = root / "work";
    fs::create_directories(work);
    std::vector<fs::path> paths;
    size_t bytes = 0;
    for (int i = 0; i < documents; ++i) {
        std::string folder;
        const std::string text = MakeDocument(i, folder);
        const fs::path path = src / folder / ("Doc" + std::to_string(i) + ".dae");
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        paths.push_back(path);
        bytes += text.size();
    }
    std::printf("%d documents, %.1f MB\n", documents, double(bytes) / 1e6);

    const Form forms[] = {Form::Absolute, Form::Relative};
    Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
    Clock::duration loaded = Clock::duration::max();  // absolute folders
    Clock::duration reference = Clock::duration::max();
    int refused = 0;  // documents assimp reads through but cannot build a scene of (morph targets)
    bool errors = false;
    for (int round = 0; round < kRounds; ++round) {
        // Absolute, relative and loaded in turn, each round starting with another.
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            fs::remove_all(dst);
            fs::create_directories(dst);
            if (which == 2) {
                loaded = std::min(loaded, LoadedConverterStart(src, dst, work, Form::Absolute, errors, root));
            } else {
                best[which] = std::min(best[which], ConverterStart(src, dst, work, forms[which], errors));
            }
        }
        Clock::duration all{};
        refused = 0;
        for (const fs::path& path : paths) {
            bool failed = false;
            all += TimeToEnd({"/usr/bin/assimp", "info", path.string()}, work, &failed);
            refused += failed ? 1 : 0;
        }
        reference = std::min(reference, all);
    }
    size_t outputs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dst)) outputs += entry.is_regular_file() ? 1 : 0;
    std::printf("outputs: %zu%s (%s)\n", outputs, errors ? " (the converter reported errors)" : "", Load().c_str());
    std::printf("assimp info, each document in turn: %.3f s", Seconds(reference));
    if (refused != 0)
        std::printf(" (%d documents refused after reading them: assimp builds no scene of a morph controller)",
                    refused);
    std::printf("\n");
    for (int f = 0; f < 2; ++f) {
        std::printf("  %-8s voconverter first pass %.3f s, ratio %.2f (goal <= 1.5)\n", FormName(forms[f]),
                    Seconds(best[f]), Seconds(best[f]) / Seconds(reference));
    }
    std::printf("  absolute with 2 GB of another program's unwritten data: %.3f s, loaded / idle %.2f (goal <= 2)\n",
                Seconds(loaded), Seconds(loaded) / Seconds(best[0]));
    std::fflush(stdout);
    OneDocumentLoaded(root);
    fs::remove_all(root);
    return 0;
}
