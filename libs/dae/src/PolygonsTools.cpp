/*
 * Rebuilds a mesh so every input of a polygon set reads one shared index list: each distinct
 * combination of source entries that a corner reads becomes one new vertex, numbered by first
 * appearance, and every source is rewritten to hold one entry per new vertex. Skins whose base is
 * the mesh's geometry get their influences reordered the same way. All index lists are checked
 * before anything changes, so a refusal leaves the mesh as it was.
 */
#include "dae/PolygonsTools.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <vector>

#include "Report.h"
#include "dae/Document.h"
#include "platform/ShownPath.h"

namespace dae {

namespace {

// Marks an empty table slot and, in a vertex key, a column the corner's set does not read.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The document's path as printed.
std::string DocumentName(const Mesh& mesh) {
    // Empty when the mesh has no geometry or the geometry no document.
    const Geometry* geometry = mesh.GetParent();
    return geometry && geometry->GetDocument() ? plat::ShownPath(geometry->GetDocument()->GetFilePath()) : "";
}

}  // namespace

bool GenerateUniqueIndices(Mesh* mesh) {
    if (!mesh) {
        return false;
    }
    const char* geometryId = mesh->GetParent() ? mesh->GetParent()->GetDaeId().c_str() : "";

    // One column per source that some input reads, in order of first use.
    std::vector<Source*> columns;
    std::unordered_map<const Source*, size_t> columnOf;
    for (const auto& set : mesh->m_polygons) {
        for (const auto& input : set->m_inputs) {
            // emplace succeeds only for a source not seen before, so each source gets one column,
            // numbered by first use across all sets.
            if (columnOf.emplace(input->m_source, columns.size()).second) {
                columns.push_back(input->m_source);
            }
        }
    }

    // Check everything before changing anything.
    for (const auto& set : mesh->m_polygons) {
        size_t corners = set->GetFaceVertexCountTotal();
        for (const auto& input : set->m_inputs) {
            const auto& list = input->GetIndices();
            // Every list needs exactly one index per corner of its set.
            if (list.size() != corners) {
                detail::ReportError(
                    "[dae::GenerateUniqueIndices] %s: geometry \"%s\": %s input has %zu indices for %zu corners\n",
                    DocumentName(*mesh).c_str(), geometryId, input->m_semanticName.c_str(), list.size(), corners);
                return false;
            }
            // Indices past a source's values are refused here, so the copies below read only
            // existing entries.
            size_t values = input->m_source->GetValueCount();
            for (uint32_t index : list) {
                if (index >= values) {
                    detail::ReportError(
                        "[dae::GenerateUniqueIndices] %s: geometry \"%s\": index %u is beyond the %zu values of source "
                        "\"%s\"\n",
                        DocumentName(*mesh).c_str(), geometryId, index, values, input->m_source->GetDaeId().c_str());
                    return false;
                }
            }
        }
    }

    // A vertex is the combination of source entries a corner reads; numbered by first appearance.
    // Vertices are found again through an open-addressed table of their numbers.
    const size_t width = columns.size();
    size_t totalCorners = 0;
    for (const auto& set : mesh->m_polygons) {
        totalCorners += set->GetFaceVertexCountTotal();
    }
    std::vector<uint32_t> vertexKeys;  // width entries per new vertex
    // The reservation is capped at 2^22 vertices' worth, so a huge mesh does not reserve for every
    // corner at once; the vector still grows past it as needed.
    vertexKeys.reserve(std::min<size_t>(totalCorners, size_t(1) << 22) * width);
    size_t vertexCount = 0;
    // At least twice the corners and a power of two, so the mask picks a slot: 100 corners give
    // bit_ceil(200) = 256 slots and a mask of 255; the smallest table has 64.
    std::vector<uint32_t> table(std::bit_ceil(std::max<size_t>(64, totalCorners * 2)), kNone);
    size_t mask = table.size() - 1;
    // Mixes each column's index in column order with a fixed seed and multiplier; the final shift
    // folds high bits into the low bits the mask keeps.
    const auto hashOf = [width](const uint32_t* key) {
        uint64_t h = 0x243F6A8885A308D3ull;
        for (size_t c = 0; c < width; ++c) {
            h = (h ^ key[c]) * 0x9E3779B97F4A7C15ull;
        }
        return static_cast<size_t>(h ^ (h >> 29));
    };
    std::vector<std::vector<uint32_t>> newLists;
    std::vector<uint32_t> key(width);
    for (const auto& set : mesh->m_polygons) {
        size_t corners = set->GetFaceVertexCountTotal();
        // The lists each column reads in this set: a source read twice in one set takes its
        // first input.
        std::vector<std::pair<size_t, const std::vector<uint32_t>*>> reads;
        // A column read twice in one set takes the list of its first input; the second input's
        // indices are not part of the key.
        std::vector<char> taken(width, 0);
        for (const auto& input : set->m_inputs) {
            const size_t column = columnOf[input->m_source];
            if (!taken[column]) {
                taken[column] = 1;
                reads.emplace_back(column, &input->GetIndices());
            }
        }
        std::vector<uint32_t> list(corners);
        for (size_t k = 0; k < corners; ++k) {
            // Width 0 means no set has any input: every corner becomes vertex 0 and there is one
            // vertex.
            if (width == 0) {
                vertexCount = 1;  // every corner is the one vertex that reads nothing
                list[k] = 0;
                continue;
            }
            // Unread columns hold kNone, so a corner of one set never matches a corner of a set
            // that reads other columns.
            std::fill(key.begin(), key.end(), kNone);
            for (const auto& [column, indices] : reads) {
                key[column] = (*indices)[k];
            }
            size_t slot = hashOf(key.data()) & mask;
            uint32_t vertex = kNone;
            // Linear probing: the table is kept no more than half full, so an empty slot always
            // ends the search.
            for (; table[slot] != kNone; slot = (slot + 1) & mask) {
                const uint32_t* stored = &vertexKeys[size_t(table[slot]) * width];
                if (std::equal(key.begin(), key.end(), stored)) {
                    vertex = table[slot];
                    break;
                }
            }
            if (vertex == kNone) {
                vertex = static_cast<uint32_t>(vertexCount++);
                vertexKeys.insert(vertexKeys.end(), key.begin(), key.end());
                table[slot] = vertex;
                // Example: a 64-slot table grows to 128 when the 33rd vertex is added, and every
                // stored key is hashed again into the new table.
                if (vertexCount * 2 > table.size()) {
                    std::vector<uint32_t>(table.size() * 2, kNone).swap(table);
                    mask = table.size() - 1;
                    for (size_t v = 0; v < vertexCount; ++v) {
                        size_t at = hashOf(&vertexKeys[v * width]) & mask;
                        while (table[at] != kNone) {
                            at = (at + 1) & mask;
                        }
                        table[at] = static_cast<uint32_t>(v);
                    }
                }
            }
            list[k] = vertex;
        }
        // One new list per set, in set order, applied only at the end.
        newLists.push_back(std::move(list));
    }

    // Skins over this geometry follow their base positions to the new vertices.
    Source* positions = mesh->GetPositionSource();
    Geometry* geometry = mesh->GetParent();
    // Skins are remapped only when the mesh has a position source that some input reads.
    if (positions && geometry && geometry->GetDocument() && columnOf.count(positions)) {
        size_t column = columnOf[positions];
        ControllerLibrary& controllers = *geometry->GetDocument()->GetControllerLibrary();
        for (size_t i = 0; i < controllers.GetEntityCount(); ++i) {
            SkinController* skin = controllers.GetEntity(i)->GetSkinController();
            if (!skin || skin->GetBaseGeometry() != geometry) {
                continue;
            }
            // Influences were one per old position; now one per new vertex, copied from the
            // position the vertex reads. A vertex that reads no position, or whose lookup gives
            // null, keeps a default record.
            std::vector<SkinInfluence> influences(vertexCount);
            for (size_t v = 0; v < vertexCount; ++v) {
                uint32_t old = vertexKeys[v * width + column];
                if (const SkinInfluence* source = old == kNone ? nullptr : skin->GetVertexInfluence(old)) {
                    influences[v] = *source;
                }
            }
            skin->SetInfluences(std::move(influences));
        }
    }

    // Every source gets one entry per vertex (zeros where a vertex's set does not read it).
    for (const auto& source : mesh->m_sources) {
        uint32_t stride = source->GetStride();
        // Example: a source no input reads still becomes vertexCount entries of zeros.
        std::vector<float> data(vertexCount * stride, 0.0f);
        auto found = columnOf.find(source.get());
        if (found != columnOf.end()) {
            for (size_t v = 0; v < vertexCount; ++v) {
                uint32_t old = vertexKeys[v * width + found->second];
                if (old != kNone) {
                    const float* entry = source->GetValue(old);
                    std::copy(entry, entry + stride, data.begin() + static_cast<std::ptrdiff_t>(v * stride));
                }
            }
        }
        source->SetData(std::move(data), stride);
    }

    // Each set now has a single list that all its inputs read.
    for (size_t s = 0; s < mesh->m_polygons.size(); ++s) {
        Polygons& set = *mesh->m_polygons[s];
        set.m_lists.clear();
        // Offset 0 for the single list; the loop below points every input of the set at it.
        set.m_lists.push_back({0, std::move(newLists[s])});
        for (auto& input : set.m_inputs) {
            input->m_list = 0;
        }
    }
    return true;
}

}  // namespace dae
