// Texture-space tangents and binormals recomputed from positions, normals and texture coordinates.
// Corners that share a position and the same normal and texture-coordinate entries share one
// averaged frame; results within 1e-4 per component are stored once.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pass/ProcessorOutput.h"
#include "collada/ColladaMeshImporter.h"
#include "collada/mesh/TangentFrame.h"
#include "vlib/debug.h"
#include "vlib/vector3.h"

namespace {

constexpr float kWeldTolerance = 1e-4f;
constexpr uint32_t kNoRecord = UINT32_MAX;

using Float3 = VLib::Vector3;

// v minus its part along n, at unit length; a vector of length 0 becomes (0, 0, 1).
Float3 Orthonormalise(const Float3& v, const Float3& n) {
    const Float3 w = v - n * Dot(n, v);
    const float length = std::sqrt(Dot(w, w));
    if (length == 0.0f) {
        return {0.0f, 0.0f, 1.0f};
    }
    return {w.x / length, w.y / length, w.z / length};
}

Float3 Entry3(const dae::Source* source, uint32_t index) {
    const float* value = source->GetData() + static_cast<size_t>(index) * source->GetStride();
    return {value[0], value[1], value[2]};
}

// One averaged frame of a position: the corners with this normal entry and texture-coordinate
// entry (entries, not values: equal values in two entries stay apart).
struct TangentAccumulator {
    uint32_t NormalEntry = 0;
    uint32_t TexCoordEntry = 0;
    Float3 TangentSum;
    Float3 BinormalSum;
    uint32_t Count = 0;
    int32_t TangentIndex = -1;
    int32_t BinormalIndex = -1;
};

// The inputs of a polygon set that take part.
struct SetInputs {
    dae::PolygonsInput* position = nullptr;
    dae::PolygonsInput* normal = nullptr;
    dae::PolygonsInput* texCoord = nullptr;
    dae::PolygonsInput* tangent = nullptr;
    dae::PolygonsInput* binormal = nullptr;
    // Accumulated and, with a tangent input, rewritten.
    bool used = false;
};

bool IndicesWithin(const dae::PolygonsInput* input, const dae::Source* source, size_t corners) {
    const std::vector<uint32_t>& indices = input->GetIndices();
    if (indices.size() != corners) {
        return false;
    }
    const size_t count = source->GetValueCount();
    for (uint32_t index : indices) {
        if (index >= count) return false;
    }
    return true;
}

}  // namespace

namespace {

constexpr uint32_t kNoVector = UINT32_MAX;
constexpr int64_t kCellLimit = (int64_t(1) << 20) - 1;
// Cells twice the tolerance wide: a vector within the tolerance of v lies, on each axis, in v's
// cell or in the neighbour on the side of v's nearer edge, so 8 cells are looked at, not 27.
constexpr double kCellSize = 2.0 * double(kWeldTolerance);
constexpr uint64_t kNoCell = ~uint64_t(0);

// The cells of a coordinate on one axis that can hold a vector within the tolerance of it: its
// own and the nearer neighbour, or both neighbours where that is too close to call or the value
// lies beyond the cells (far values share the edge cells, which keeps neighbours neighbours).
// Returns how many were written to cells.
int CellsOf(float value, int64_t (&cells)[3]) {
    const double scaled = double(value) / kCellSize;
    const double cell = std::floor(scaled);
    if (cell >= double(kCellLimit) || cell <= double(-kCellLimit)) {
        const int64_t edge = cell > 0 ? kCellLimit : -kCellLimit;
        cells[0] = edge - 1;
        cells[1] = edge;
        cells[2] = edge + 1;
        return 3;
    }
    const int64_t c = int64_t(cell);
    const double within = scaled - cell;
    if (within < 0.499) {
        cells[0] = c - 1;
        cells[1] = c;
        return 2;
    }
    if (within > 0.501) {
        cells[0] = c;
        cells[1] = c + 1;
        return 2;
    }
    cells[0] = c - 1;
    cells[1] = c;
    cells[2] = c + 1;
    return 3;
}

int64_t OwnCell(float value) {
    const double cell = std::floor(double(value) / kCellSize);
    if (cell > double(kCellLimit)) return kCellLimit;
    if (cell < double(-kCellLimit)) return -kCellLimit;
    return int64_t(cell);
}

uint64_t CellKey(int64_t x, int64_t y, int64_t z) {
    const auto bits = [](int64_t c) { return uint64_t(c + kCellLimit + 1) & 0x1FFFFF; };
    return bits(x) << 42 | bits(y) << 21 | bits(z);
}

size_t HashCell(uint64_t key) {
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(key ^ (key >> 31));
}

bool Close(float a, float b) { return a - b < kWeldTolerance && b - a < kWeldTolerance; }

}  // namespace

uint32_t TangentWeld::HeadOf(uint64_t key) const {
    if (m_keys.empty()) return kNoVector;
    const size_t hash = HashCell(key);
    // Most cells looked at are empty: a small bit table, kept in the cache, says so first.
    const size_t bit = (hash >> 20) & (m_occupied.size() * 64 - 1);
    if ((m_occupied[bit / 64] & (uint64_t(1) << (bit % 64))) == 0) return kNoVector;
    const size_t mask = m_keys.size() - 1;
    for (size_t slot = hash & mask; m_keys[slot] != kNoCell; slot = (slot + 1) & mask) {
        if (m_keys[slot] == key) return m_heads[slot];
    }
    return kNoVector;
}

uint32_t& TangentWeld::HeadSlot(uint64_t key) {
    if ((m_cellCount + 1) * 2 > m_keys.size()) {
        std::vector<uint64_t> keys(std::max<size_t>(64, m_keys.size() * 2), kNoCell);
        std::vector<uint32_t> heads(keys.size(), kNoVector);
        const size_t mask = keys.size() - 1;
        for (size_t i = 0; i < m_keys.size(); ++i) {
            if (m_keys[i] == kNoCell) continue;
            size_t slot = HashCell(m_keys[i]) & mask;
            while (keys[slot] != kNoCell) slot = (slot + 1) & mask;
            keys[slot] = m_keys[i];
            heads[slot] = m_heads[i];
        }
        m_keys.swap(keys);
        m_heads.swap(heads);
        // Eight bits per slot of the table.
        m_occupied.assign(m_keys.size() / 8, 0);
        for (uint64_t stored : m_keys) {
            if (stored != kNoCell) Occupy(HashCell(stored));
        }
    }
    const size_t hash = HashCell(key);
    const size_t mask = m_keys.size() - 1;
    size_t slot = hash & mask;
    for (; m_keys[slot] != kNoCell; slot = (slot + 1) & mask) {
        if (m_keys[slot] == key) return m_heads[slot];
    }
    m_keys[slot] = key;
    ++m_cellCount;
    Occupy(hash);
    return m_heads[slot];
}

void TangentWeld::Occupy(size_t hash) {
    const size_t bit = (hash >> 20) & (m_occupied.size() * 64 - 1);
    m_occupied[bit / 64] |= uint64_t(1) << (bit % 64);
}

uint32_t TangentWeld::FindOrAdd(const float* v) {
    const uint32_t index = static_cast<uint32_t>(m_values.size() / 3);
    const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    if (finite) {
        int64_t xs[3], ys[3], zs[3];
        const int nx = CellsOf(v[0], xs), ny = CellsOf(v[1], ys), nz = CellsOf(v[2], zs);
        uint32_t best = kNoVector;
        for (int ix = 0; ix < nx; ++ix) {
            for (int iy = 0; iy < ny; ++iy) {
                for (int iz = 0; iz < nz; ++iz) {
                    for (uint32_t i = HeadOf(CellKey(xs[ix], ys[iy], zs[iz])); i != kNoVector; i = m_next[i]) {
                        const float* stored = &m_values[3 * size_t(i)];
                        if (!Close(stored[0], v[0]) || !Close(stored[1], v[1]) || !Close(stored[2], v[2])) continue;
                        if (best == kNoVector || stored[0] < m_values[3 * size_t(best)] ||
                            (stored[0] == m_values[3 * size_t(best)] && i < best)) {
                            best = i;
                        }
                    }
                }
            }
        }
        if (best != kNoVector) return best;
        // Chained newest first in its cell.
        uint32_t& head = HeadSlot(CellKey(OwnCell(v[0]), OwnCell(v[1]), OwnCell(v[2])));
        m_next.push_back(head);
        head = index;
    } else {
        m_next.push_back(kNoVector);  // matches nothing, is matched by nothing
    }
    m_values.insert(m_values.end(), v, v + 3);
    return index;
}

void FColladaMeshImporter::RecalculateTangentFrame(dae::Mesh* mesh) {
    if (!mesh || !mesh->IsTriangles()) {
        return;
    }
    dae::Source* tangentSource = mesh->FindSourceByType(dae::Semantic::TexTangent);
    dae::Source* binormalSource = mesh->FindSourceByType(dae::Semantic::TexBinormal);
    if (!tangentSource || !binormalSource) {
        return;
    }
    const dae::Source* positionSource = mesh->FindSourceByType(dae::Semantic::Position);
    const dae::Source* normalSource = mesh->FindSourceByType(dae::Semantic::Normal);
    const dae::Source* texCoordSource = mesh->FindSourceByType(dae::Semantic::TexCoord);
    if (!positionSource || positionSource->GetDataCount() == 0 || !normalSource || normalSource->GetDataCount() == 0 ||
        !texCoordSource || texCoordSource->GetDataCount() == 0 || tangentSource->GetDataCount() == 0 ||
        binormalSource->GetDataCount() == 0) {
        const std::string& id = mesh->GetParent() ? mesh->GetParent()->GetDaeId() : std::string();
        PrintNow(VLib::SPrintf("INFO:\t Mesh %s is missing pos, normal, texcoord, tanget or binormal data, skipping!\n",
                               id.c_str()));
        Debug::Error(
            "[FColladaMeshImporter::RecalculateTangentFrame] Mesh [%s]is missing pos, normal, texcoord, "
            "tanget or binormal data, skipping!\n",
            id.c_str());
        return;
    }
    if (positionSource->GetStride() < 3 || normalSource->GetStride() < 3 || texCoordSource->GetStride() < 2) {
        return;
    }

    // Every set is checked before anything changes. A set whose tangent or binormal indices would
    // be rewritten must have all the inputs the frame is computed from, reading the sources found
    // above; otherwise the mesh keeps the frame it has, since replacing the tangent data under a
    // set that is not rewritten would leave that set's indices pointing at other values.
    std::vector<SetInputs> sets(mesh->GetPolygonsCount());
    for (size_t p = 0; p < sets.size(); ++p) {
        const dae::Polygons* polygons = mesh->GetPolygons(p);
        if (polygons->GetPrimitiveType() != dae::PrimitiveType::Polygons) {
            continue;
        }
        SetInputs& in = sets[p];
        in.position = polygons->FindInput(dae::Semantic::Position);
        in.normal = polygons->FindInput(dae::Semantic::Normal);
        in.texCoord = polygons->FindInput(dae::Semantic::TexCoord);
        in.tangent = polygons->FindInput(dae::Semantic::TexTangent);
        in.binormal = polygons->FindInput(dae::Semantic::TexBinormal);
        const bool complete = in.position && in.normal && in.texCoord && in.position->GetSource() == positionSource &&
            in.normal->GetSource() == normalSource && in.texCoord->GetSource() == texCoordSource;
        const size_t corners = in.position ? in.position->GetIndexCount() : 0;
        const bool readable = complete && IndicesWithin(in.position, positionSource, corners) &&
            IndicesWithin(in.normal, normalSource, corners) && IndicesWithin(in.texCoord, texCoordSource, corners);
        const bool rewritten = in.tangent || in.binormal;
        if (rewritten &&
            (!readable || !in.tangent || in.tangent->GetSource() != tangentSource ||
             (in.binormal && in.binormal->GetSource() != binormalSource))) {
            return;
        }
        in.used = readable;
    }
    // Any other input reading the tangent or binormal source belongs to a set checked above.
    for (size_t p = 0; p < sets.size(); ++p) {
        const dae::Polygons* polygons = mesh->GetPolygons(p);
        const bool reads = polygons->FindInput(tangentSource) || polygons->FindInput(binormalSource);
        if (reads && !(sets[p].used && sets[p].tangent)) {
            return;
        }
    }

    // The records of each position, chained newest first from its head (one array for all, so a
    // large mesh costs no allocation per position).
    std::vector<TangentAccumulator> records;
    std::vector<uint32_t> next;
    std::vector<uint32_t> head(positionSource->GetValueCount(), kNoRecord);
    const auto findRecord = [&](uint32_t position, uint32_t normal, uint32_t texCoord) -> TangentAccumulator* {
        for (uint32_t r = head[position]; r != kNoRecord; r = next[r]) {
            if (records[r].NormalEntry == normal && records[r].TexCoordEntry == texCoord) return &records[r];
        }
        return nullptr;
    };

    for (const SetInputs& in : sets) {
        if (!in.used) continue;
        const std::vector<uint32_t>& positions = in.position->GetIndices();
        const std::vector<uint32_t>& normals = in.normal->GetIndices();
        const std::vector<uint32_t>& texCoords = in.texCoord->GetIndices();
        for (size_t corner = 0; corner + 2 < positions.size(); corner += 3) {
            const Float3 p0 = Entry3(positionSource, positions[corner]);
            const Float3 p1 = Entry3(positionSource, positions[corner + 1]);
            const Float3 p2 = Entry3(positionSource, positions[corner + 2]);
            const float* uv0 = texCoordSource->GetValue(texCoords[corner]);
            const float* uv1 = texCoordSource->GetValue(texCoords[corner + 1]);
            const float* uv2 = texCoordSource->GetValue(texCoords[corner + 2]);
            const Float3 e1 = p1 - p0;
            const Float3 e2 = p2 - p0;
            const float du1 = uv1[0] - uv0[0];
            const float dv1 = uv1[1] - uv0[1];
            const float du2 = uv2[0] - uv0[0];
            const float dv2 = uv2[1] - uv0[1];
            const float d = dv1 * du2 - dv2 * du1;
            // A degenerate mapping still gives a frame from the edges.
            const float r = d == 0.0f ? 1.0f : 1.0f / d;
            const Float3 tangent = (e1 * dv2 - e2 * dv1) * r;
            const Float3 binormal = (e2 * du1 - e1 * du2) * r;
            for (size_t k = corner; k < corner + 3; ++k) {
                const Float3 n = Entry3(normalSource, normals[k]);
                const Float3 t = Orthonormalise(tangent, n);
                const Float3 b = Orthonormalise(binormal, n);
                if (TangentAccumulator* record = findRecord(positions[k], normals[k], texCoords[k])) {
                    record->TangentSum = record->TangentSum + t;
                    record->BinormalSum = record->BinormalSum + b;
                    ++record->Count;
                } else {
                    records.push_back({normals[k], texCoords[k], t, b, 1, -1, -1});
                    next.push_back(head[positions[k]]);
                    head[positions[k]] = static_cast<uint32_t>(records.size() - 1);
                }
            }
        }
    }

    TangentWeld tangentWeld;
    TangentWeld binormalWeld;
    for (const SetInputs& in : sets) {
        if (!in.used || !in.tangent) continue;
        const std::vector<uint32_t>& positions = in.position->GetIndices();
        const std::vector<uint32_t>& normals = in.normal->GetIndices();
        const std::vector<uint32_t>& texCoords = in.texCoord->GetIndices();
        std::vector<uint32_t> tangentIndices;
        std::vector<uint32_t> binormalIndices;
        tangentIndices.reserve(positions.size());
        for (size_t corner = 0; corner < positions.size(); ++corner) {
            TangentAccumulator* record = findRecord(positions[corner], normals[corner], texCoords[corner]);
            if (!record) continue;  // a corner past the last whole triangle
            if (record->TangentIndex < 0) {
                const float count = static_cast<float>(record->Count);
                const float average[3] = {record->TangentSum.x / count, record->TangentSum.y / count,
                                          record->TangentSum.z / count};
                record->TangentIndex = static_cast<int32_t>(tangentWeld.FindOrAdd(average));
            }
            tangentIndices.push_back(static_cast<uint32_t>(record->TangentIndex));
            if (in.binormal) {
                if (record->BinormalIndex < 0) {
                    const float count = static_cast<float>(record->Count);
                    const float average[3] = {record->BinormalSum.x / count, record->BinormalSum.y / count,
                                              record->BinormalSum.z / count};
                    record->BinormalIndex = static_cast<int32_t>(binormalWeld.FindOrAdd(average));
                }
                binormalIndices.push_back(static_cast<uint32_t>(record->BinormalIndex));
            }
        }
        // Each input gets a list of its own: inputs that shared the old list keep theirs.
        in.tangent->SetIndices(std::move(tangentIndices));
        if (in.binormal) in.binormal->SetIndices(std::move(binormalIndices));
    }
    tangentSource->SetData(tangentWeld.TakeValues(), 3);
    binormalSource->SetData(binormalWeld.TakeValues(), 3);
}
