/*
 * Builds COLLADA text for tests. TriangleGeometry turns flat xyz positions and triangle indices
 * into one geometry element whose triangles use material "mat". Callers join those strings and
 * pass the result to GeometryDocument, which wraps them in a document with meter units and Y up.
 */
#include "e2e/support/ColladaSources.h"

#include <cstdio>

namespace e2e {

// Counts come from integer division: 9 floats and 6 indices give a float_array count of 9, an
// accessor count of 3 and a triangles count of 2, so a partial triple is left out of both counts.
std::string TriangleGeometry(const std::string& id, const std::vector<float>& positions,
                             const std::vector<uint32_t>& indices) {
    std::string xml = "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh><source id=\"" + id +
        "-positions\"><float_array id=\"" + id + "-positions-array\" count=\"" + std::to_string(positions.size()) +
        "\">";
    for (float v : positions) {
        // Nine significant digits read back as the very float written.
        char text[32];
        std::snprintf(text, sizeof text, "%.9g ", double(v));
        xml += text;
    }
    xml += "</float_array><technique_common><accessor source=\"#" + id + "-positions-array\" count=\"" +
        std::to_string(positions.size() / 3) + "\" stride=\"3\"/></technique_common></source><vertices id=\"" + id +
        "-vertices\"><input semantic=\"POSITION\" source=\"#" + id + "-positions\"/></vertices><triangles count=\"" +
        std::to_string(indices.size() / 3) + "\" material=\"mat\"><input semantic=\"VERTEX\" source=\"#" + id +
        "-vertices\" offset=\"0\"/><p>";
    for (uint32_t i : indices) {
        // Each index is followed by a space, the last one included.
        xml += std::to_string(i) + " ";
    }
    return xml + "</p></triangles></mesh></geometry>";
}

std::string GeometryDocument(const std::string& geometries) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\"><asset><contributor>"
           "<authoring_tool>Autodesk 3ds Max</authoring_tool></contributor><unit name=\"meter\" meter=\"1\"/>"
           "<up_axis>Y_UP</up_axis></asset><library_geometries>" +
        geometries + "</library_geometries></COLLADA>\n";
}

}  // namespace e2e
