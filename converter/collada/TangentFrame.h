#pragma once
// The weld of the tangent frame recalculation, shared with its tests.

#include <cstdint>
#include <vector>

/// The index of the stored vector within 1e-4 of v (three floats) in every component, appending v
/// when there is none. values holds x, y, z of each stored vector; order holds the vector indices
/// sorted by x.
uint32_t FindOrAddVector(const float* v, std::vector<float>& values, std::vector<uint32_t>& order);
