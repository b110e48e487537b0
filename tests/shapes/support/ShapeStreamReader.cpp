/*
 * Decodes a saved shape stream byte by byte, without the shape classes, into DecodedShape records,
 * and walks a packed mesh tree into triangles. ReadShapeStream drives ReadShape, which reads one
 * shape's id, header and sub-type fields through a bounds-checked Reader, then recurses into its
 * sub-shapes and reads its material list; all shapes in one stream share a single running id
 * counter. DecodeMeshTree works apart from the stream reader, on the tree bytes a mesh shape
 * carried, following node and leaf words down from the root and checking every vertex against the
 * boxes of all nodes above it. Each failure returns false with a short reason in error.
 */
#include "shapes/support/ShapeStreamReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vgfx/half.h"

namespace shapestest {
namespace {

using VGfx::HalfToFloat;

class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    template <class T>
    bool Get(T& value) {
        // pos_ never passes size_, so size_ - pos_ cannot wrap; a failed read copies nothing and
        // leaves the position where it was.
        if (size_ - pos_ < sizeof(T)) return false;
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool GetVec(Vec& v) { return Get(v.x) && Get(v.y) && Get(v.z); }
    bool GetBytes(void* to, std::size_t n) {
        if (size_ - pos_ < n) return false;
        if (n) std::memcpy(to, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // A length-prefixed array of fixed-size records.
    bool GetCount(uint32_t& n, std::size_t recordSize) {
        // Refuses a count whose records could not fit in the bytes left, before the caller resizes
        // a vector to it; with 100 bytes left and 32-byte records at most 3 pass, so a corrupt
        // count cannot trigger a huge allocation.
        return Get(n) && (recordSize == 0 || std::size_t(n) <= (size_ - pos_) / recordSize);
    }
    bool AtEnd() const { return pos_ == size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

// Shapes are numbered from 0, depth first, in the order they are first written; nextId is the next
// new id expected.
bool ReadShape(Reader& in, DecodedShape& s, uint32_t& nextId, std::string& error) {
    if (!in.Get(s.id)) return Fail(error, "short stream: shape id");
    // ~0 or an id already seen stands for a reference written in place of a shape, and nothing
    // follows it.
    if (s.id == ~0u || s.id < nextId) {
        s.reference = true;
        return true;
    }
    // A new shape must take exactly the next id; a higher id is refused.
    if (s.id != nextId) return Fail(error, "shape id out of sequence");
    ++nextId;
    if (!in.Get(s.subType) || !in.Get(s.userData)) return Fail(error, "short stream: shape header");
    uint32_t n = 0;
    switch (s.subType) {
        case 1:  // box
            if (!in.Get(s.density) || !in.GetVec(s.halfExtent) || !in.Get(s.convexRadius))
                return Fail(error, "short box");
            break;
        case 6:  // convex hull
            if (!in.Get(s.density) || !in.GetVec(s.centerOfMass) || !in.GetBytes(s.inertia, 64) ||
                !in.GetVec(s.boundsMin) || !in.GetVec(s.boundsMax))
                return Fail(error, "short hull header");
            // Each hull point takes 32 bytes: a 12-byte position, a 4-byte value that is read and
            // dropped, a 4-byte face count and three 4-byte face indices.
            if (!in.GetCount(n, 32)) return Fail(error, "short hull points");
            s.points.resize(n);
            for (HullPoint& p : s.points) {
                float w;
                if (!in.GetVec(p.position) || !in.Get(w) || !in.Get(p.numFaces) || !in.GetBytes(p.faces, 12))
                    return Fail(error, "short hull point");
            }
            // Each face is two 16-bit values, 4 bytes in all.
            if (!in.GetCount(n, 4)) return Fail(error, "short hull faces");
            s.faces.resize(n);
            for (auto& f : s.faces)
                if (!in.Get(f.first) || !in.Get(f.second)) return Fail(error, "short hull face");
            if (!in.GetCount(n, 16)) return Fail(error, "short hull planes");
            s.planes.resize(n);
            for (auto& p : s.planes)
                if (!in.GetBytes(p.data(), 16)) return Fail(error, "short hull plane");
            if (!in.GetCount(n, 1)) return Fail(error, "short hull vertex indices");
            s.vertexIndices.resize(n);
            if (!in.GetBytes(s.vertexIndices.data(), n)) return Fail(error, "short hull vertex indices");
            if (!in.Get(s.convexRadius) || !in.Get(s.volume) || !in.Get(s.innerRadius))
                return Fail(error, "short hull tail");
            break;
        case 7:  // static compound
            if (!in.GetVec(s.centerOfMass) || !in.GetVec(s.boundsMin) || !in.GetVec(s.boundsMax) ||
                !in.Get(s.innerRadius))
                return Fail(error, "short compound header");
            // Each part is 28 bytes, 4 of user data and two 12-byte vectors; nodes are kept as raw
            // 64-byte blocks for the tests to read.
            if (!in.GetCount(n, 28)) return Fail(error, "short compound parts");
            s.parts.resize(n);
            for (CompoundPart& p : s.parts)
                if (!in.Get(p.userData) || !in.GetVec(p.positionCom) || !in.GetVec(p.rotation))
                    return Fail(error, "short part");
            if (!in.GetCount(n, 64)) return Fail(error, "short compound nodes");
            s.nodes.resize(n);
            for (auto& node : s.nodes)
                if (!in.GetBytes(node.data(), 64)) return Fail(error, "short compound node");
            break;
        case 12:  // mesh
            // The mesh tree is a length-prefixed block of bytes that is kept whole here and
            // unpacked by DecodeMeshTree.
            if (!in.GetCount(n, 1)) return Fail(error, "short mesh tree size");
            s.tree.resize(n);
            if (!in.GetBytes(s.tree.data(), n)) return Fail(error, "short mesh tree");
            break;
        default:
            return Fail(error, "unknown sub-type " + std::to_string(s.subType));
    }
    // Every shape, whatever its sub-type, ends with its sub-shape list and then its material list;
    // each child takes at least its 4-byte id, hence the record size of 4.
    if (!in.GetCount(n, 4)) return Fail(error, "short sub-shape list");
    s.children.resize(n);
    for (DecodedShape& child : s.children)
        if (!ReadShape(in, child, nextId, error)) return false;
    if (!in.GetCount(n, 4)) return Fail(error, "short material list");
    s.materials.resize(n);
    for (uint32_t& m : s.materials)
        if (!in.Get(m)) return Fail(error, "short material");
    return true;
}

// These loads do no bounds check; DecodeMeshTree checks each range against the tree size before
// calling them.
uint32_t Load32(const std::vector<uint8_t>& b, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t Load16(const std::vector<uint8_t>& b, std::size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
float LoadF(const std::vector<uint8_t>& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Box {
    Vec min, max;
    // Widens the box by slack on every side, so rounding in the dequantised vertices and the
    // half-float bounds does not fail a point that lies on a face.
    bool Holds(const Vec& p, float slack) const {
        return p.x >= min.x - slack && p.y >= min.y - slack && p.z >= min.z - slack && p.x <= max.x + slack &&
            p.y <= max.y + slack && p.z <= max.z + slack;
    }
};

}  // namespace

bool ReadShapeStream(const unsigned char* data, std::size_t size, DecodedShape& out, std::string& error) {
    Reader in(data, size);
    uint32_t nextId = 0;
    if (!ReadShape(in, out, nextId, error)) return false;
    // Trailing bytes after the top shape count as a fault.
    if (!in.AtEnd()) return Fail(error, "bytes after the shape");
    return true;
}

bool DecodeMeshTree(const std::vector<uint8_t>& tree, MeshTreeInfo& out, std::string& error) {
    // The first 56 bytes hold the root bounds as six floats at byte 0, the root's node word at 24,
    // and the dequantising offset at 32 and scale at 44 as three floats each.
    const std::size_t header = 32 + 24;
    if (tree.size() < header) return Fail(error, "tree shorter than its headers");
    out.rootMin = {LoadF(tree, 0), LoadF(tree, 4), LoadF(tree, 8)};
    out.rootMax = {LoadF(tree, 12), LoadF(tree, 16), LoadF(tree, 20)};
    Vec offset{LoadF(tree, 32), LoadF(tree, 36), LoadF(tree, 40)},
        scale{LoadF(tree, 44), LoadF(tree, 48), LoadF(tree, 52)};
    // The slack is 1e-5 times the largest coordinate magnitude of the root bounds, at least 1e-5;
    // root bounds reaching x = 200 give 0.002.
    float slack = 1e-5f *
        std::max({std::abs(out.rootMin.x), std::abs(out.rootMax.x), std::abs(out.rootMin.y), std::abs(out.rootMax.y),
                  std::abs(out.rootMin.z), std::abs(out.rootMax.z), 1.0f});
    struct Item {
        uint32_t props;
        std::vector<Box> above;
    };
    // Each pending item carries a copy of every box above it, starting with the root bounds, so
    // each vertex can be checked against all its ancestors.
    std::vector<Item> stack{{Load32(tree, 24), {Box{out.rootMin, out.rootMax}}}};
    int visited = 0;
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        // The visit cap ends the walk if node words lead back into the tree in a loop.
        if (++visited > 10000000) return Fail(error, "tree walk does not end");
        // A node word holds a triangle count in its top 4 bits and a byte offset divided by four
        // in the low 28; 0x20000010 is a leaf of 2 triangles at byte 64, count 0 marks an inner
        // node and 15 an empty child slot.
        uint32_t count = item.props >> 28;
        std::size_t at = std::size_t(item.props & ((1u << 28) - 1)) << 2;
        if (count == 0) {
            if (at < header || at + 64 > tree.size()) return Fail(error, "node outside the tree");
            ++out.innerNodes;
            for (int c = 0; c < 4; ++c) {
                uint32_t props = Load32(tree, at + 48 + c * 4);
                if ((props >> 28) == 15) continue;  // unused slot
                // An inner node stores six rows of four half floats, min x, min y, min z, max x,
                // max y, max z, with one column per child, followed by the four child words from
                // byte 48.
                Box b{{HalfToFloat(Load16(tree, at + c * 2)), HalfToFloat(Load16(tree, at + 8 + c * 2)),
                       HalfToFloat(Load16(tree, at + 16 + c * 2))},
                      {HalfToFloat(Load16(tree, at + 24 + c * 2)), HalfToFloat(Load16(tree, at + 32 + c * 2)),
                       HalfToFloat(Load16(tree, at + 40 + c * 2))}};
                Item child{props, item.above};
                child.above.push_back(b);
                stack.push_back(std::move(child));
            }
            continue;
        }
        ++out.leaves;
        out.maxLeafTriangles = std::max(out.maxLeafTriangles, int(count));
        // A leaf is a 4-byte flags word followed by one 16-byte group for every four triangles, so
        // 5 triangles need 4 + 2·16 = 40 bytes.
        if (at < header || at + 4 + 16 * ((count + 3) / 4) > tree.size())
            return Fail(error, "triangle block outside the tree");
        uint32_t blockFlags = Load32(tree, at);
        if ((blockFlags >> 29) != 0) return Fail(error, "unexpected per-triangle user data");
        // The low 29 bits of the flags word give the vertex table's distance from the leaf in
        // 4-byte units.
        std::size_t vertices = at + (std::size_t(blockFlags & ((1u << 29) - 1)) << 2);
        for (uint32_t t = 0; t < count; ++t) {
            std::size_t block = at + 4 + 16 * (t / 4);
            MeshTriangle tri;
            // In a group, bytes 0–3, 4–7 and 8–11 hold the first, second and third vertex index of
            // its four triangles and bytes 12–15 their flags; triangle t uses column t % 4.
            tri.flags = tree[block + 12 + t % 4];
            for (int k = 0; k < 3; ++k) {
                std::size_t v = vertices + 8 * std::size_t(tree[block + k * 4 + t % 4]);
                if (v + 8 > tree.size()) return Fail(error, "vertex outside the tree");
                uint32_t xy = Load32(tree, v), zy = Load32(tree, v + 4);
                // Each vertex is 8 bytes: x and z are the low 21 bits of the first and second
                // word, and y joins their top 11 bits, the first word's as the low part; each
                // value is then scaled and offset.
                uint32_t x = xy & 0x1fffff, y = (xy >> 21) | ((zy >> 21) << 11), z = zy & 0x1fffff;
                tri.v[k] = {float(x) * scale.x + offset.x, float(y) * scale.y + offset.y,
                            float(z) * scale.z + offset.z};
                // A vertex outside any ancestor box clears boundsHold without stopping the walk.
                for (const Box& b : item.above)
                    if (!b.Holds(tri.v[k], slack)) out.boundsHold = false;
            }
            out.triangles.push_back(tri);
        }
    }
    return true;
}

}  // namespace shapestest
