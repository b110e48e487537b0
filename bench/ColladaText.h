#pragma once
// Pieces of COLLADA text for the benchmarks' generated documents.

#include <cstdio>
#include <string>
#include <vector>

namespace benchtext {

/// The values, blank separated, with five significant digits.
inline void AppendFloats(std::string& text, const std::vector<float>& values) {
    char number[32];
    for (size_t i = 0; i < values.size(); ++i) {
        std::snprintf(number, sizeof(number), i ? " %.5g" : "%.5g", double(values[i]));
        text += number;
    }
}

/// A <source> of the values with its float_array ("<id>-array") and an accessor of `stride`.
inline void AppendSource(std::string& text, const std::string& id, const std::vector<float>& values, int stride) {
    text += "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"" + std::to_string(values.size()) +
        "\">";
    AppendFloats(text, values);
    text += "</float_array><technique_common><accessor source=\"#" + id + "-array\" count=\"" +
        std::to_string(values.size() / size_t(stride)) + "\" stride=\"" + std::to_string(stride) +
        "\"/></technique_common></source>\n";
}

}  // namespace benchtext
