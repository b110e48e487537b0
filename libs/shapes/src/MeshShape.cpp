#include "shapes/MeshShape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>

namespace shapes {

uint16_t HalfFromFloat(float v, bool towardMax) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    int biased = int((bits >> 23) & 255);
    uint32_t mantissa = bits & 0x7fffff;
    if (biased == 255) return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
    // First the half nearest to zero, then one step away from zero when the value lies beyond it in
    // the direction asked for. The half is exact when no set bit was dropped on the way.
    uint16_t magnitude;
    bool exact;
    int e = biased - 127;
    if (e > 15) {
        magnitude = 0x7bff;
        exact = false;
    } else if (e >= -14) {
        magnitude = uint16_t(((e + 15) << 10) | (mantissa >> 13));
        exact = (mantissa & 0x1fff) == 0;
    } else if (biased == 0 || -(e + 1) >= 32) {
        magnitude = 0;
        exact = biased == 0 && mantissa == 0;
    } else {
        const int shift = -(e + 1);
        const uint32_t significand = mantissa | 0x800000;
        magnitude = uint16_t(significand >> shift);
        exact = (significand & ((uint32_t(1) << shift) - 1)) == 0;
    }
    uint16_t h = uint16_t(sign | magnitude);
    if (exact) return h;
    bool awayFromZero = (v > 0.0f) == towardMax;
    return awayFromZero ? uint16_t(h + 1) : h;
}

namespace {

struct Quantizer {
    Float3 offset, scale, compress;
    explicit Quantizer(const Bounds& b) {
        offset = b.min;
        for (int i = 0; i < 3; ++i) {
            float size = b.max[i] - b.min[i];
            compress[i] = float(MeshShape::kComponentMask) / std::max(size, 1.0e-20f);
            scale[i] = size / float(MeshShape::kComponentMask);
        }
    }
    uint32_t Quantize(const Float3& v, int i) const {
        float q = (v[i] - offset[i]) * compress[i] + 0.5f;
        return q <= 0.0f ? 0u : std::min(uint32_t(q), MeshShape::kComponentMask);
    }
    Float3 Decode(const Float3& v) const {
        Float3 d;
        for (int i = 0; i < 3; ++i) d[i] = float(Quantize(v, i)) * scale[i] + offset[i];
        return d;
    }
};

DVec3 Normal(const Array<Float3>& v, const IndexedTriangle& t) {
    DVec3 a(v[t.idx[0]]), b(v[t.idx[1]]), c(v[t.idx[2]]);
    return (b - a).Cross(c - a);
}

bool IsDegenerate(const Array<Float3>& v, const IndexedTriangle& t) {
    // In single precision, as the engine tests it: a cross product of squared length up to 1e-12.
    const Float3 &a = v[t.idx[0]], &b = v[t.idx[1]], &c = v[t.idx[2]];
    float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, wx = c.x - a.x, wy = c.y - a.y, wz = c.z - a.z;
    float cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
    return cx * cx + cy * cy + cz * cz <= 1.0e-12f;
}

// One block for all the working arrays of a build, handed out like a stack: a pass's arrays are
// released when it ends and the next pass reuses the room. A build then makes few, large blocks
// and touches far less fresh memory than with an array of its own for each pass.
class Arena {
public:
    explicit Arena(std::size_t bytes) : block_(static_cast<unsigned char*>(Allocate(bytes))), size_(bytes) {
        if (block_ == nullptr) throw std::bad_alloc();
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { Free(block_); }

    /// The room count objects of type T take (each array starts on 16 bytes).
    template <class T>
    static std::size_t Bytes(std::size_t count) {
        return (count * sizeof(T) + 15) & ~std::size_t(15);
    }
    /// The next array, of count objects of type T with undefined values. The arena is made big
    /// enough for every pass up front; running out is a fault of that sum.
    template <class T>
    T* Take(std::size_t count) {
        static_assert(std::is_trivially_default_constructible_v<T> && alignof(T) <= 16);
        if (used_ + Bytes<T>(count) > size_) throw std::bad_alloc();
        T* array = reinterpret_cast<T*>(block_ + used_);
        std::uninitialized_default_construct_n(array, count);
        used_ += Bytes<T>(count);
        return array;
    }
    /// Room for count objects of type T that the caller then makes one by one (placement new).
    template <class T>
    T* Room(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= 16);
        if (used_ + Bytes<T>(count) > size_) throw std::bad_alloc();
        T* room = reinterpret_cast<T*>(block_ + used_);
        used_ += Bytes<T>(count);
        return room;
    }
    std::size_t Mark() const { return used_; }
    /// Gives back every array taken since the mark.
    void Release(std::size_t mark) { used_ = mark; }

private:
    unsigned char* block_;
    std::size_t size_, used_ = 0;
};

// Filing under a vertex (a counting sort) in start[0..nv]: with the count of vertex i's entries in
// start[i + 1], makes start[i] where its file begins; each entry then goes to start[i]++.
void FileStarts(uint32_t* start, std::size_t nv) {
    for (std::size_t i = 1; i <= nv; ++i) start[i] += start[i - 1];
}

// Once filed, each file's start has run on to the next one's: puts the starts back.
void RewindStarts(uint32_t* start, std::size_t nv) {
    for (std::size_t i = nv; i > 0; --i) start[i] = start[i - 1];
    start[0] = 0;
}

// Triangles named by their place in the caller's list, so that no copy of them is made.
struct TriangleList {
    const Array<IndexedTriangle>& all;
    const uint32_t* kept;
    std::size_t count;
    const IndexedTriangle& operator[](std::size_t k) const { return all[kept[k]]; }
    std::size_t size() const { return count; }
};

// Triangles keyed by their corners rotated to start at the lowest index (same winding), filed
// by that lowest index in source order: the first of equal keys in a file is kept.
struct TriangleKey {
    uint32_t second, third;
    uint32_t source;
};

std::size_t KeptTrianglesRoom(std::size_t nv, std::size_t nt) {
    return Arena::Bytes<uint32_t>(nt) + Arena::Bytes<uint8_t>(nv) + Arena::Bytes<uint32_t>(3 * nv) +
        Arena::Bytes<uint32_t>(nv + 1) + Arena::Bytes<uint32_t>(nt) + Arena::Bytes<TriangleKey>(nt);
}

// The places of the triangles with area, that keep it once quantised and that repeat no earlier
// one, in source order; the places stay in the arena, the working arrays are given back.
TriangleList KeptTriangles(const Array<Float3>& v, const Array<IndexedTriangle>& input, Arena& arena) {
    using Key = TriangleKey;
    const std::size_t nv = v.size(), nt = input.size();
    uint32_t* places = arena.Take<uint32_t>(nt);
    const std::size_t mark = arena.Mark();
    uint8_t* referenced = arena.Take<uint8_t>(nv);
    uint32_t* quantized = arena.Take<uint32_t>(3 * nv);
    uint32_t* start = arena.Take<uint32_t>(nv + 1);
    uint32_t* lowest = arena.Take<uint32_t>(nt);
    Key* keys = arena.Take<Key>(nt);
    std::fill(referenced, referenced + nv, uint8_t(0));
    std::fill(start, start + nv + 1, 0u);
    std::fill(lowest, lowest + nt, ~0u);
    Bounds all;
    for (const IndexedTriangle& t : input)
        for (uint32_t idx : t.idx)
            if (!referenced[idx]) referenced[idx] = 1, all.Encapsulate(v[idx]);
    Quantizer check(all);
    for (std::size_t i = 0; i < nv; ++i)
        if (referenced[i])
            for (int k = 0; k < 3; ++k) quantized[3 * i + k] = check.Quantize(v[i], k);
    for (uint32_t n = 0; n < nt; ++n) {
        const IndexedTriangle& t = input[n];
        if (IsDegenerate(v, t)) continue;
        const uint32_t *q0 = &quantized[3 * t.idx[0]], *q1 = &quantized[3 * t.idx[1]], *q2 = &quantized[3 * t.idx[2]];
        auto same = [](const uint32_t* a, const uint32_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
        if (same(q0, q1) || same(q1, q2) || same(q0, q2)) continue;
        lowest[n] = std::min({t.idx[0], t.idx[1], t.idx[2]});
        ++start[lowest[n] + 1];
    }
    FileStarts(start, nv);
    for (uint32_t n = 0; n < nt; ++n) {
        if (lowest[n] == ~0u) continue;
        const IndexedTriangle& t = input[n];
        const int low = t.idx[0] == lowest[n] ? 0 : t.idx[1] == lowest[n] ? 1 : 2;
        keys[start[lowest[n]]++] = {t.idx[(low + 1) % 3], t.idx[(low + 2) % 3], n};
    }
    RewindStarts(start, nv);

    for (std::size_t low = 0; low < nv; ++low) {
        Key* first = keys + start[low];
        Key* last = keys + start[low + 1];
        if (last - first > 16) {
            std::sort(first, last, [](const Key& l, const Key& r) {
                return std::tie(l.second, l.third, l.source) < std::tie(r.second, r.third, r.source);
            });
            for (Key* k = first + 1; k < last; ++k)
                if (k->second == k[-1].second && k->third == k[-1].third) lowest[k->source] = ~0u;
        } else {
            for (Key* k = first + 1; k < last; ++k)
                for (Key* e = first; e < k; ++e)
                    if (e->second == k->second && e->third == k->third) {
                        lowest[k->source] = ~0u;
                        break;
                    }
        }
    }
    // Source order is kept, so the output does not depend on how the files were sorted.
    std::size_t kept = 0;
    for (uint32_t n = 0; n < nt; ++n)
        if (lowest[n] != ~0u) places[kept++] = n;
    arena.Release(mark);
    return {input, places, kept};
}

// Edge flags: an edge is active (takes part in collisions with its own normal) when it is open,
// shared by three or more triangles, or convex by more than the threshold angle.
struct EdgeUse {
    uint32_t high;
    uint32_t slot;  // triangle * 3 + edge
};

std::size_t ActiveEdgesRoom(std::size_t nv, std::size_t nt) {
    return Arena::Bytes<uint8_t>(nt) + Arena::Bytes<uint32_t>(nv + 1) + Arena::Bytes<EdgeUse>(3 * nt);
}

// The flags of the kept triangles; they stay in the arena, the working arrays are given back.
uint8_t* ActiveEdges(const Array<Float3>& v, const TriangleList& tris, float cosThreshold, Arena& arena) {
    // Every triangle edge filed under its lower vertex (counting sort), so the uses of one edge
    // meet in a short list.
    using Use = EdgeUse;
    const std::size_t nv = v.size();
    uint8_t* flags = arena.Take<uint8_t>(tris.size());
    std::fill(flags, flags + tris.size(), uint8_t(0));
    const std::size_t mark = arena.Mark();
    uint32_t* start = arena.Take<uint32_t>(nv + 1);
    Use* uses = arena.Take<Use>(3 * tris.size());
    std::fill(start, start + nv + 1, 0u);
    for (std::size_t k = 0; k < tris.size(); ++k)
        for (uint32_t e = 0; e < 3; ++e) ++start[std::min(tris[k].idx[e], tris[k].idx[(e + 1) % 3]) + 1];
    FileStarts(start, nv);
    for (uint32_t t = 0; t < tris.size(); ++t)
        for (uint32_t e = 0; e < 3; ++e) {
            uint32_t a = tris[t].idx[e], b = tris[t].idx[(e + 1) % 3];
            uses[start[std::min(a, b)]++] = {std::max(a, b), 3 * t + e};
        }
    RewindStarts(start, nv);
    for (std::size_t low = 0; low < nv; ++low) {
        Use* first = uses + start[low];
        Use* last = uses + start[low + 1];
        // Uses of one vertex in order of the other end (then triangle and edge); usually a handful.
        auto before = [](const Use& l, const Use& r) { return l.high != r.high ? l.high < r.high : l.slot < r.slot; };
        if (last - first > 16) {
            std::sort(first, last, before);
        } else {
            for (Use* u = first + 1; u < last; ++u)
                for (Use* w = u; w > first && before(*w, w[-1]); --w) std::swap(w[-1], *w);
        }
        for (Use* run = first; run < last;) {
            Use* end = run + 1;
            while (end < last && end->high == run->high) ++end;
            bool active = true;
            if (end - run == 2) {
                const uint32_t edgeOne = run->slot % 3;
                const IndexedTriangle &one = tris[run->slot / 3], &two = tris[run[1].slot / 3];
                const DVec3 n1 = Normal(v, one).Normalized(), n2 = Normal(v, two).Normalized();
                DVec3 edge = DVec3(v[one.idx[(edgeOne + 1) % 3]]) - DVec3(v[one.idx[edgeOne]]);
                double cosAngle = n1.Dot(n2);
                if (cosAngle < -0.999848)
                    active = true;  // back to back
                else if (n1.Cross(n2).Dot(edge) < 0.0)
                    active = false;  // concave
                else
                    active = cosAngle < cosThreshold;
            }
            if (active)
                for (Use* u = run; u < end; ++u) flags[u->slot / 3] |= uint8_t(1u << (5 + u->slot % 3));
            run = end;
        }
    }
    arena.Release(mark);
    return flags;
}

struct TreeNode {
    Bounds bounds;
    uint32_t first = 0;  // a leaf's first triangle in the order, an inner node's first child
    uint32_t count = 0;  // a leaf's triangles
    uint32_t children = 0;  // an inner node's children, which follow each other; 0 for a leaf
    bool IsLeaf() const { return children == 0; }
};

// The room a tree of up to nt triangles takes: its triangle order and nodes, and the centres while
// it is built. Leaves hold at least half the limit (rounded up) unless the mesh is smaller, and a
// tree has fewer inner nodes than leaves.
std::size_t MaxNodes(std::size_t nt, uint32_t maxPerLeaf) { return 2 * (nt / ((maxPerLeaf + 1) / 2) + 1); }
std::size_t TreeRoom(std::size_t nt, uint32_t maxPerLeaf) {
    return Arena::Bytes<uint32_t>(nt) + Arena::Bytes<TreeNode>(MaxNodes(nt, maxPerLeaf)) + Arena::Bytes<float>(3 * nt);
}

class TreeBuilder {
public:
    TreeBuilder(const Quantizer& quant, const Array<Float3>& vertices, const TriangleList& tris, uint32_t maxPerLeaf,
                Arena& arena)
        : quant_(quant), vertices_(vertices), tris_(tris), maxPerLeaf_(maxPerLeaf), arena_(arena) {
        order_ = arena.Take<uint32_t>(tris.size());
        maxNodes_ = MaxNodes(tris.size(), maxPerLeaf);
        nodes_ = arena.Room<TreeNode>(maxNodes_);
    }

    /// Builds the whole tree; the root is node 0.
    void Build() {
        const std::size_t mark = arena_.Mark();
        centres_ = arena_.Take<float>(3 * tris_.size());
        for (uint32_t t = 0; t < tris_.size(); ++t) {
            order_[t] = t;
            Float3 c;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i) c[i] += vertices_[tris_[t].idx[k]][i] / 3.0f;
            centres_[3 * t] = c.x, centres_[3 * t + 1] = c.y, centres_[3 * t + 2] = c.z;
        }
        nodeCount_ = 1;
        new (&nodes_[0]) TreeNode();
        Build(0, 0, uint32_t(tris_.size()));
        centres_ = nullptr;
        arena_.Release(mark);
    }

    const TreeNode* Nodes() const { return nodes_; }
    std::size_t NodeCount() const { return nodeCount_; }
    const uint32_t* Order() const { return order_; }

private:
    void Build(uint32_t index, uint32_t first, uint32_t count) {
        if (count <= maxPerLeaf_) {
            Bounds b;
            for (uint32_t i = first; i < first + count; ++i)
                for (uint32_t v : tris_[order_[i]].idx) {
                    // The engine sees the quantised vertices; the bounds hold both forms.
                    b.Encapsulate(vertices_[v]);
                    b.Encapsulate(quant_.Decode(vertices_[v]));
                }
            TreeNode& leaf = nodes_[index];
            leaf.bounds = b, leaf.first = first, leaf.count = count;
            return;
        }
        // Two median cuts along the widest spread of triangle centres give up to four children.
        uint32_t ranges[4][2];
        uint32_t numRanges = 0;
        uint32_t mid = Split(first, count);
        for (auto [f, c] : {std::pair{first, mid - first}, std::pair{mid, first + count - mid}}) {
            if (c <= maxPerLeaf_) {
                ranges[numRanges][0] = f, ranges[numRanges][1] = c, ++numRanges;
            } else {
                uint32_t m = Split(f, c);
                ranges[numRanges][0] = f, ranges[numRanges][1] = m - f, ++numRanges;
                ranges[numRanges][0] = m, ranges[numRanges][1] = f + c - m, ++numRanges;
            }
        }
        // An inner node's box is the union of its children's.
        const uint32_t firstChild = uint32_t(nodeCount_);
        if (nodeCount_ + numRanges > maxNodes_) throw std::bad_alloc();  // beyond the proven bound
        for (uint32_t r = 0; r < numRanges; ++r) new (&nodes_[nodeCount_ + r]) TreeNode();
        nodeCount_ += numRanges;
        Bounds b;
        for (uint32_t r = 0; r < numRanges; ++r) {
            Build(firstChild + r, ranges[r][0], ranges[r][1]);
            b.Encapsulate(nodes_[firstChild + r].bounds);
        }
        TreeNode& node = nodes_[index];
        node.bounds = b, node.first = firstChild, node.children = numRanges;
    }

    uint32_t Split(uint32_t first, uint32_t count) {
        Bounds cb;
        for (uint32_t i = first; i < first + count; ++i) {
            const float* c = &centres_[3 * order_[i]];
            cb.Encapsulate(Float3{c[0], c[1], c[2]});
        }
        int axis = 0;
        for (int i = 1; i < 3; ++i)
            if (cb.max[i] - cb.min[i] > cb.max[axis] - cb.min[axis]) axis = i;
        uint32_t mid = first + count / 2;
        const float* c = centres_ + axis;
        std::nth_element(order_ + first, order_ + mid, order_ + first + count,
                         [c](uint32_t l, uint32_t r) { return c[3 * l] < c[3 * r]; });
        return mid;
    }

    const Quantizer& quant_;
    const Array<Float3>& vertices_;
    const TriangleList& tris_;
    uint32_t maxPerLeaf_;
    Arena& arena_;
    uint32_t* order_ = nullptr;
    TreeNode* nodes_ = nullptr;  // made one by one in room taken for the most there can be
    std::size_t nodeCount_ = 0, maxNodes_ = 0;
    float* centres_ = nullptr;  // x, y, z of each triangle's centre, while the tree is built
};

template <class T>
void Put(Array<uint8_t>& buf, std::size_t at, const T& value) {
    std::memcpy(buf.data() + at, &value, sizeof(T));
}

// The next float after v towards +infinity (up) or -infinity, as std::nextafter gives it: by bit
// arithmetic, like the half floats, as a library call for every bound of every node costs more.
float Outward(float v, bool up) {
    if (std::isnan(v) || v == (up ? INFINITY : -INFINITY)) return v;
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    if (v == 0.0f)
        bits = up ? 1u : 0x80000001u;
    else if ((v > 0.0f) == up)
        ++bits;
    else
        --bits;
    std::memcpy(&v, &bits, 4);
    return v;
}

}  // namespace

ShapeResult MeshShapeSettings::Create() const {
    ShapeResult result;
    const Array<Float3>& v = mTriangleVertices;
    if (mMaxTrianglesPerLeaf < 1 || mMaxTrianglesPerLeaf > kMaxTrianglesPerLeafLimit) {
        result.SetError("Invalid max triangles per leaf");
        return result;
    }
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!IsFinite(v[i])) {
            result.SetError(FormatError("Vertex %zu has a coordinate that is not a finite number", i));
            return result;
        }
    for (std::size_t t = 0; t < mIndexedTriangles.size(); ++t) {
        for (uint32_t idx : mIndexedTriangles[t].idx)
            if (idx >= v.size()) {
                result.SetError(FormatError("Vertex index %u is beyond the vertex list (size %zu)", idx, v.size()));
                return result;
            }
        if (mIndexedTriangles[t].materialIndex != 0) {
            result.SetError("No materials present, every triangle needs material index 0");
            return result;
        }
    }

    // One arena for the build: the places of the kept triangles, their edge flags, the tree's order
    // and nodes, and above them the working arrays of one pass at a time.
    const std::size_t nv = v.size(), nt = mIndexedTriangles.size();
    const std::size_t layout =
        2 * Arena::Bytes<uint32_t>(MaxNodes(nt, mMaxTrianglesPerLeaf)) + Arena::Bytes<uint32_t>(nv);
    Arena arena(std::max(KeptTrianglesRoom(nv, nt), Arena::Bytes<uint32_t>(nt) + ActiveEdgesRoom(nv, nt)) +
                TreeRoom(nt, mMaxTrianglesPerLeaf) + layout);
    const TriangleList tris = KeptTriangles(v, mIndexedTriangles, arena);
    if (tris.size() == 0) {
        result.SetError("No triangles left for the mesh shape (none given, or all degenerate)");
        return result;
    }

    const uint8_t* flags = ActiveEdges(v, tris, mActiveEdgeCosThresholdAngle, arena);

    Bounds used;
    for (std::size_t k = 0; k < tris.size(); ++k)
        for (uint32_t idx : tris[k].idx) used.Encapsulate(v[idx]);
    Quantizer quant(used);

    TreeBuilder builder(quant, v, tris, mMaxTrianglesPerLeaf, arena);
    builder.Build();
    const TreeNode* nodes = builder.Nodes();
    const std::size_t nodeCount = builder.NodeCount();
    const uint32_t* order = builder.Order();

    // Breadth-first order: inner nodes first, then the triangle blocks of the leaves, then vertices.
    uint32_t* queue = arena.Take<uint32_t>(nodeCount);
    uint32_t* offset = arena.Take<uint32_t>(nodeCount);
    uint32_t* outIndex = arena.Take<uint32_t>(nv);
    std::size_t queued = 1;
    queue[0] = 0;
    for (std::size_t q = 0; q < queued; ++q) {
        const TreeNode& n = nodes[queue[q]];
        for (uint32_t c = 0; c < n.children; ++c) queue[queued++] = n.first + c;
    }
    const uint32_t* const queueEnd = queue + queued;
    const std::size_t base = MeshShape::kNodeHeaderSize + MeshShape::kTriangleHeaderSize;
    std::size_t size = base;
    uint32_t lastLeaf = 0;
    for (const uint32_t* q = queue; q < queueEnd; ++q)
        if (!nodes[*q].IsLeaf()) offset[*q] = uint32_t(size), size += MeshShape::kNodeSize;
    const std::size_t firstBlock = size;  // the first leaf's block follows the inner nodes
    for (const uint32_t* q = queue; q < queueEnd; ++q)
        if (nodes[*q].IsLeaf())
            offset[*q] = uint32_t(size), size += 4 + 16 * ((nodes[*q].count + 3) / 4), lastLeaf = *q;
    const std::size_t verticesStart = size;
    std::size_t highestBlock = offset[lastLeaf];
    if ((size >> 2) > ((1u << 28) - 1)) {
        result.SetError("Mesh is too big: the packed tree exceeds its offset range");
        return result;
    }

    // Triangle blocks: four triangles per 16 bytes, indices relative to a window of 256 vertices
    // that ends at the newest vertex, so earlier vertices are shared while they are in reach. A first
    // walk only counts the vertices, so the buffer is made once at its size; the second writes the
    // blocks and each vertex as it is first named.
    std::size_t vertexCount = 0;
    auto walkLeaves = [&](uint8_t* out) {
        std::fill(outIndex, outIndex + nv, ~0u);
        vertexCount = 0;
        for (const uint32_t* q = queue; q < queueEnd; ++q) {
            const TreeNode& leaf = nodes[*q];
            if (!leaf.IsLeaf()) continue;
            uint32_t start = uint32_t(std::max<int64_t>(0, int64_t(vertexCount) + 3 * int64_t(leaf.count) - 256));
            std::size_t blockStart = offset[*q];
            uint32_t padded = (leaf.count + 3) / 4 * 4;
            for (uint32_t t = 0; t < padded; t += 4) {
                std::size_t block = blockStart + 4 + 16 * (t / 4);
                for (int k = 0; k < 3; ++k)
                    for (uint32_t s = 0; s < 4; ++s) {
                        bool real = t + s < leaf.count;
                        // Empty slots repeat one corner three times: a triangle without area.
                        const IndexedTriangle& tri = tris[order[leaf.first + (real ? t + s : leaf.count - 1)]];
                        uint32_t src = real ? tri.idx[k] : tri.idx[0];
                        uint32_t& index = outIndex[src];
                        if (index == ~0u || index < start) {
                            index = uint32_t(vertexCount++);
                            if (out) {
                                const Float3& p = v[src];
                                const uint32_t x = quant.Quantize(p, 0), y = quant.Quantize(p, 1),
                                               z = quant.Quantize(p, 2);
                                const uint32_t packed[2] = {x | (y << 21), z | ((y >> 11) << 21)};
                                std::memcpy(out + verticesStart + std::size_t(index) * 8, packed, 8);
                            }
                        }
                        if (!out) continue;
                        out[block + k * 4 + s] = uint8_t(index - start);
                        if (k == 0)
                            out[block + 12 + s] =
                                real ? uint8_t(tri.materialIndex | flags[order[leaf.first + t + s]]) : 0;
                    }
            }
            if (out) {
                const uint32_t toVertices = uint32_t((verticesStart + std::size_t(start) * 8 - blockStart) >> 2);
                std::memcpy(out + blockStart, &toVertices, 4);
            }
        }
    };
    walkLeaves(nullptr);
    if (((verticesStart + vertexCount * 8 - firstBlock) >> 2) >= (1u << 29)) {
        result.SetError("Mesh is too big: vertices are out of reach of the triangle blocks");
        return result;
    }
    Ref<MeshShape> shape(new MeshShape());
    MeshShape& m = *shape;
    Array<uint8_t>& buf = m.tree_;
    buf.assign(verticesStart + vertexCount * 8, 0);
    walkLeaves(buf.data());

    // Inner nodes: half-float child bounds rounded outward, then per child either a node offset or a
    // triangle count with a block offset (offsets in 4-byte units).
    for (const uint32_t* q = queue; q < queueEnd; ++q) {
        const TreeNode& node = nodes[*q];
        if (node.IsLeaf()) continue;
        std::size_t at = offset[*q];
        for (int c = 0; c < 4; ++c) {
            uint16_t h[6];
            uint32_t props;
            if (uint32_t(c) < node.children) {
                const TreeNode& child = nodes[node.first + c];
                for (int i = 0; i < 3; ++i) {
                    h[i] = HalfFromFloat(Outward(child.bounds.min[i], false), false);
                    h[3 + i] = HalfFromFloat(Outward(child.bounds.max[i], true), true);
                }
                props = offset[node.first + c] >> 2;
                if (child.IsLeaf()) props |= child.count << MeshShape::kTriangleCountShift;
            } else {
                for (uint16_t& x : h) x = 0x7bff;
                props = MeshShape::kNoChild << MeshShape::kTriangleCountShift;
            }
            for (int i = 0; i < 6; ++i) Put(buf, at + i * 8 + c * 2, h[i]);
            Put(buf, at + 48 + c * 4, props);
        }
    }

    const TreeNode& root = nodes[0];
    Put(buf, 0, root.bounds.min);
    Put(buf, 12, root.bounds.max);
    Put(buf, 24, uint32_t(offset[0] >> 2) | (root.IsLeaf() ? root.count << MeshShape::kTriangleCountShift : 0));
    uint8_t blockBits = uint8_t(32 - std::countl_zero(uint32_t(highestBlock >> 2)));
    Put(buf, 28, blockBits);
    if (blockBits + MeshShape::kTriangleIndexBits > 32) {
        result.SetError("Mesh is too big: triangle ids need more than 32 bits");
        return result;
    }
    Put(buf, 32, quant.offset);
    Put(buf, 44, quant.scale);

    m.bounds_ = root.bounds;
    m.triangleCount_ = uint32_t(tris.size());
    result.Set(shape);
    return result;
}

void MeshShape::SaveBinaryState(StreamOut& out) const {
    Shape::SaveBinaryState(out);
    out.Write(uint32_t(tree_.size()));
    out.WriteBytes(tree_.data(), tree_.size());
}

}  // namespace shapes
