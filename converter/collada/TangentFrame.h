#pragma once
// The weld of the tangent frame recalculation: equal vectors (within 1e-4 per component) are stored
// once.

#include <cstdint>
#include <unordered_map>
#include <vector>

class TangentWeld {
public:
    /// The index of a stored vector within 1e-4 of v (three floats) in every component, appending v
    /// when there is none. Of several such vectors the one with the smallest x is taken (the
    /// earliest stored on equal x), so the first vector of a cluster is what later ones reuse.
    uint32_t FindOrAdd(const float* v);
    /// x, y, z of each stored vector, in the order they were added.
    const std::vector<float>& Values() const { return m_values; }
    std::vector<float> TakeValues() { return std::move(m_values); }

private:
    std::vector<float> m_values;
    // Vectors by cell of 1e-4 on each axis: a match lies in the same or a neighbouring cell. Each
    // cell's vectors are chained through m_next, newest first.
    std::unordered_map<uint64_t, uint32_t> m_cells;
    std::vector<uint32_t> m_next;
};
