// A COLLADA document of many small geometries (a cube each, as exporters of level pieces write
// them) converted by the whole process: 300 geometries and 3,000 (four outputs each: mesh and
// collision mesh files, mesh and hull shape files, 12,000 in one folder for the larger one).
// Timed from the start to the "Processed:" line, with the folders given as absolute paths and
// as relative ones (started in the folder that holds them). Prints for each:
//   - the time per output, and its ratio 3,000 / 300 (goal: at most 1.3, the same per output);
//   - the ratio to the floor, `cp -a` of the outputs plus `assimp info` of the document, both
//     measured in the same run (goal: at most 3);
//   - the ratio relative / absolute (goal: at most 1.1);
//   - the time with 2 GB of another program's unwritten data on the same file system (written just
//     before the start, as `dd` leaves it), and its ratio to the time without (goal: at most 2).
// Best of a few runs of each, in alternation; the load is printed beside the figures.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ConverterRun.h"

namespace {

using namespace benchrun;

constexpr int kRounds = 3;

std::string CubeDocument(int geometries) {
    static const float kCorners[24] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                       -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
    static const int kTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
        "version=\"1.4.1\">\n<asset><contributor><authoring_tool>Autodesk 3ds Max</authoring_tool></contributor>"
        "<unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n<library_materials><material id=\"m0\" "
        "name=\"mat_box\"/></library_materials>\n<library_geometries>\n";
    char number[32];
    for (int g = 0; g < geometries; ++g) {
        const std::string id = "Box" + std::to_string(g);
        const float scale = 0.5f + float(g % 7) * 0.1f;
        text += "<geometry id=\"" + id + "-mesh\" name=\"" + id + "\"><mesh><source id=\"" + id +
            "-pos\"><float_array id=\"" + id + "-pos-a\" count=\"24\">";
        for (int k = 0; k < 24; ++k) {
            std::snprintf(number, sizeof number, k ? " %g" : "%g", double(kCorners[k] * scale + (k % 3 == 0 ? g : 0)));
            text += number;
        }
        text += "</float_array><technique_common><accessor source=\"#" + id +
            "-pos-a\" count=\"8\" stride=\"3\"/></technique_common></source><vertices id=\"" + id +
            "-v\"><input semantic=\"POSITION\" source=\"#" + id +
            "-pos\"/></vertices><triangles count=\"12\" "
            "material=\"m0\"><input semantic=\"VERTEX\" source=\"#" +
            id + "-v\" offset=\"0\"/><p>";
        for (int k = 0; k < 36; ++k) {
            text += (k ? " " : "") + std::to_string(kTriangles[k]);
        }
        text += "</p></triangles></mesh></geometry>\n";
    }
    text += "</library_geometries>\n<library_visual_scenes><visual_scene id=\"S\">";
    for (int g = 0; g < geometries; ++g) {
        const std::string id = "Box" + std::to_string(g);
        text += "<node id=\"" + id + "-node\"><instance_geometry url=\"#" + id + "-mesh\"/></node>";
    }
    text += "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#S\"/></scene></COLLADA>\n";
    return text;
}

size_t CountFiles(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

struct Result {
    Clock::duration converter[2] = {Clock::duration::max(), Clock::duration::max()};
    Clock::duration loaded = Clock::duration::max();  // absolute folders
    Clock::duration floor = Clock::duration::max();
    size_t outputs = 0;
};

Result RunSize(const fs::path& root, int geometries) {
    const fs::path src = root / "src", dst = root / "dst", ref = root / "ref", work = root / "work";
    fs::create_directories(src);
    fs::create_directories(work);
    const fs::path document = src / "boxes.dae";
    std::ofstream(document) << CubeDocument(geometries);
    Result result;
    bool errors = false;
    const Form forms[] = {Form::Absolute, Form::Relative};
    for (int round = 0; round < kRounds; ++round) {
        // Absolute, relative and loaded in turn, each round starting with another.
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            fs::remove_all(dst);
            fs::create_directories(dst);
            if (which == 2) {
                result.loaded =
                    std::min(result.loaded, LoadedConverterStart(src, dst, work, Form::Absolute, errors, root));
            } else {
                result.converter[which] =
                    std::min(result.converter[which], ConverterStart(src, dst, work, forms[which], errors));
            }
        }
        fs::remove_all(ref);
        const Clock::duration cp = TimeToEnd({"cp", "-a", dst.string(), ref.string()}, work);
        const Clock::duration assimp = TimeToEnd({"/usr/bin/assimp", "info", document.string()}, work);
        result.floor = std::min(result.floor, cp + assimp);
    }
    result.outputs = CountFiles(dst);
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::remove_all(ref);
    std::printf("%d geometries, %zu outputs%s (%s)\n", geometries, result.outputs,
                errors ? " (the converter reported errors)" : "", Load().c_str());
    for (int f = 0; f < 2; ++f) {
        const double seconds = Seconds(result.converter[f]);
        std::printf("  %-8s %.3f s, %.1f us per output, floor (cp -a + assimp info) %.3f s, ratio %.2f (goal <= 3)\n",
                    FormName(forms[f]), seconds, seconds * 1e6 / double(result.outputs), Seconds(result.floor),
                    seconds / Seconds(result.floor));
    }
    std::printf("  relative / absolute: %.2f (goal <= 1.1)\n",
                Seconds(result.converter[1]) / Seconds(result.converter[0]));
    std::printf("  absolute with 2 GB of another program's unwritten data: %.3f s, loaded / idle %.2f (goal <= 2)\n",
                Seconds(result.loaded), Seconds(result.loaded) / Seconds(result.converter[0]));
    std::fflush(stdout);
    return result;
}

}  // namespace

int main() {
    if (access("/usr/bin/assimp", X_OK) != 0) {
        std::printf("assimp not available (package assimp-utils)\n");
        return 1;
    }
    const fs::path root = MakeRoot("vo_bench_collada_folder");
    const Result small = RunSize(root, 300);
    const Result large = RunSize(root, 3000);
    for (int f = 0; f < 2; ++f) {
        const double perSmall = Seconds(small.converter[f]) / double(small.outputs);
        const double perLarge = Seconds(large.converter[f]) / double(large.outputs);
        std::printf("time per output 3,000 / 300 geometries, %s folders: %.2f (goal <= 1.3)\n",
                    FormName(f == 0 ? Form::Absolute : Form::Relative), perLarge / perSmall);
    }
    fs::remove_all(root);
    return 0;
}
