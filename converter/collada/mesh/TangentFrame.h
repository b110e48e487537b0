#pragma once
// The weld of the tangent frame recalculation: equal vectors (within 1e-4 per component) are stored
// once.

#include <cstddef>
#include <cstdint>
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
    /// The newest vector of a cell, or none.
    uint32_t HeadOf(uint64_t key) const;
    /// The head entry of a cell, made (empty) when the cell has none yet.
    uint32_t& HeadSlot(uint64_t key);
    /// Marks the bit of a cell's hash in m_occupied.
    void Occupy(size_t hash);

    std::vector<float> m_values;
    // Vectors by cell of twice the tolerance on each axis: a match lies in the same or a
    // neighbouring cell. Each cell's vectors are chained through m_next, newest first. The cells
    // are an open-addressed table of keys and chain heads (no allocation per vector).
    std::vector<uint64_t> m_keys;
    std::vector<uint32_t> m_heads;
    // One bit per hash value range: clear when no cell of that hash is in use.
    std::vector<uint64_t> m_occupied;
    size_t m_cellCount = 0;
    std::vector<uint32_t> m_next;
};
