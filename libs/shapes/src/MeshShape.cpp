#include "shapes/MeshShape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

namespace shapes {

float FloatFromHalf(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exponent = (h >> 10) & 31, mantissa = h & 0x3ff;
  uint32_t bits;
  if (exponent == 31) {
    bits = mantissa ? 0x7fc00000u : 0x7f800000u;
  } else if (exponent == 0) {
    if (mantissa == 0) {
      bits = 0;
    } else {
      // A subnormal half is a normal float: shift the leading one up into the hidden bit.
      int e = -14;
      while (!(mantissa & 0x400)) mantissa <<= 1, --e;
      bits = uint32_t(e + 127) << 23 | (mantissa & 0x3ff) << 13;
    }
  } else {
    bits = (exponent + 112) << 23 | mantissa << 13;
  }
  bits |= sign;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

uint16_t HalfFromFloat(float v, bool towardMax) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  int biased = int((bits >> 23) & 255);
  uint32_t mantissa = bits & 0x7fffff;
  if (biased == 255) return uint16_t(sign | 0x7c00 | (mantissa ? 0x200 : 0));
  // First the half nearest to zero, then one step away from zero when the value lies beyond it in
  // the direction asked for.
  uint16_t magnitude;
  int e = biased - 127;
  if (e > 15)
    magnitude = 0x7bff;
  else if (e >= -14)
    magnitude = uint16_t(((e + 15) << 10) | (mantissa >> 13));
  else if (biased == 0 || -(e + 1) >= 32)
    magnitude = 0;
  else
    magnitude = uint16_t((mantissa | 0x800000) >> (-(e + 1)));
  uint16_t h = uint16_t(sign | magnitude);
  if (FloatFromHalf(h) == v) return h;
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

// Edge flags: an edge is active (takes part in collisions with its own normal) when it is open,
// shared by three or more triangles, or convex by more than the threshold angle.
Array<uint8_t> ActiveEdges(const Array<Float3>& v, const Array<IndexedTriangle>& tris, float cosThreshold) {
  // Every triangle edge filed under its lower vertex (counting sort), so the uses of one edge
  // meet in a short list.
  struct Use {
    uint32_t high;
    uint32_t tri;
    uint32_t edge;
  };
  Array<uint32_t> start(v.size() + 1, 0);
  for (const IndexedTriangle& t : tris)
    for (uint32_t e = 0; e < 3; ++e) ++start[std::min(t.idx[e], t.idx[(e + 1) % 3]) + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  Array<Use> uses(tris.size() * 3);
  {
    Array<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t t = 0; t < tris.size(); ++t)
      for (uint32_t e = 0; e < 3; ++e) {
        uint32_t a = tris[t].idx[e], b = tris[t].idx[(e + 1) % 3];
        uses[fill[std::min(a, b)]++] = {std::max(a, b), t, e};
      }
  }
  Array<DVec3> normals(tris.size());
  for (uint32_t t = 0; t < tris.size(); ++t) normals[t] = Normal(v, tris[t]).Normalized();
  Array<uint8_t> flags(tris.size(), 0);
  for (std::size_t low = 0; low + 1 < start.size(); ++low) {
    Use* first = uses.data() + start[low];
    Use* last = uses.data() + start[low + 1];
    // Uses of one vertex in order of the other end (then triangle and edge); usually a handful.
    auto before = [](const Use& l, const Use& r) { return std::tie(l.high, l.tri, l.edge) < std::tie(r.high, r.tri, r.edge); };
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
        const IndexedTriangle& one = tris[run->tri];
        const DVec3 &n1 = normals[run->tri], &n2 = normals[run[1].tri];
        DVec3 edge = DVec3(v[one.idx[(run->edge + 1) % 3]]) - DVec3(v[one.idx[run->edge]]);
        double cosAngle = n1.Dot(n2);
        if (cosAngle < -0.999848)
          active = true;  // back to back
        else if (n1.Cross(n2).Dot(edge) < 0.0)
          active = false;  // concave
        else
          active = cosAngle < cosThreshold;
      }
      if (active)
        for (Use* u = run; u < end; ++u) flags[u->tri] |= uint8_t(1u << (5 + u->edge));
      run = end;
    }
  }
  return flags;
}

struct TreeNode {
  Bounds bounds;
  uint32_t first = 0, count = 0;  // triangle range of a leaf
  int children[4] = {-1, -1, -1, -1};
  int numChildren = 0;
  bool IsLeaf() const { return numChildren == 0; }
};

class TreeBuilder {
 public:
  TreeBuilder(const Array<Float3>& decoded, const Array<Float3>& vertices, const Array<IndexedTriangle>& tris,
              uint32_t maxPerLeaf)
      : decoded_(decoded), vertices_(vertices), tris_(tris), maxPerLeaf_(maxPerLeaf) {
    order_.resize(tris.size());
    centres_.resize(3 * tris.size());
    for (uint32_t t = 0; t < tris.size(); ++t) {
      order_[t] = t;
      Float3 c;
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) c[i] += vertices[tris[t].idx[k]][i] / 3.0f;
      centres_[3 * t] = c.x, centres_[3 * t + 1] = c.y, centres_[3 * t + 2] = c.z;
    }
  }

  int Build(uint32_t first, uint32_t count) {
    int index = int(nodes_.size());
    nodes_.emplace_back();
    if (count <= maxPerLeaf_) {
      Bounds b;
      for (uint32_t i = first; i < first + count; ++i)
        for (uint32_t v : tris_[order_[i]].idx) {
          // The engine sees the quantised vertices; the bounds hold both forms.
          b.Encapsulate(vertices_[v]);
          b.Encapsulate(decoded_[v]);
        }
      nodes_[index].bounds = b;
      nodes_[index].first = first;
      nodes_[index].count = count;
      return index;
    }
    // Two median cuts along the widest spread of triangle centres give up to four children.
    uint32_t ranges[4][2];
    int numRanges = 0;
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
    Bounds b;
    for (int r = 0; r < numRanges; ++r) {
      int child = Build(ranges[r][0], ranges[r][1]);
      nodes_[index].children[nodes_[index].numChildren++] = child;
      b.Encapsulate(nodes_[child].bounds);
    }
    nodes_[index].bounds = b;
    return index;
  }

  const Array<TreeNode>& Nodes() const { return nodes_; }
  const Array<uint32_t>& Order() const { return order_; }

 private:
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
    const float* c = centres_.data() + axis;
    std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + first + count,
                     [c](uint32_t l, uint32_t r) { return c[3 * l] < c[3 * r]; });
    return mid;
  }

  const Array<Float3>& decoded_;
  const Array<Float3>& vertices_;
  const Array<IndexedTriangle>& tris_;
  uint32_t maxPerLeaf_;
  Array<uint32_t> order_;
  Array<float> centres_;  // x, y, z of each triangle's centre
  Array<TreeNode> nodes_;
};

template <class T>
void Put(Array<uint8_t>& buf, std::size_t at, const T& value) {
  std::memcpy(buf.data() + at, &value, sizeof(T));
}

// The next float after v towards +infinity (up) or -infinity.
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

  // Drop triangles without area, also those that collapse once quantised, and repeats.
  Bounds all;
  Array<uint8_t> referenced(v.size(), 0);
  for (const IndexedTriangle& t : mIndexedTriangles)
    for (uint32_t idx : t.idx)
      if (!referenced[idx]) referenced[idx] = 1, all.Encapsulate(v[idx]);
  Quantizer check(all);
  Array<uint32_t> quantized(3 * v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (referenced[i])
      for (int k = 0; k < 3; ++k) quantized[3 * i + k] = check.Quantize(v[i], k);
  // Triangles keyed by their corners rotated to start at the lowest index (same winding), filed
  // by that lowest index in source order: the first of equal keys in a file is kept.
  struct Key {
    uint32_t second, third;
    uint32_t source;
  };
  Array<uint32_t> start(v.size() + 1, 0);
  Array<uint32_t> lowest(mIndexedTriangles.size(), ~0u);
  for (uint32_t n = 0; n < mIndexedTriangles.size(); ++n) {
    const IndexedTriangle& t = mIndexedTriangles[n];
    if (IsDegenerate(v, t)) continue;
    const uint32_t *q0 = &quantized[3 * t.idx[0]], *q1 = &quantized[3 * t.idx[1]], *q2 = &quantized[3 * t.idx[2]];
    auto same = [](const uint32_t* a, const uint32_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    if (same(q0, q1) || same(q1, q2) || same(q0, q2)) continue;
    lowest[n] = std::min({t.idx[0], t.idx[1], t.idx[2]});
    ++start[lowest[n] + 1];
  }
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  Array<Key> keys(start.back());
  {
    Array<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t n = 0; n < mIndexedTriangles.size(); ++n) {
      if (lowest[n] == ~0u) continue;
      const IndexedTriangle& t = mIndexedTriangles[n];
      const int low = t.idx[0] == lowest[n] ? 0 : t.idx[1] == lowest[n] ? 1 : 2;
      keys[fill[lowest[n]]++] = {t.idx[(low + 1) % 3], t.idx[(low + 2) % 3], n};
    }
  }
  Array<uint8_t> repeat(mIndexedTriangles.size(), 0);
  for (std::size_t low = 0; low + 1 < start.size(); ++low) {
    Key* first = keys.data() + start[low];
    Key* last = keys.data() + start[low + 1];
    if (last - first > 16) {
      std::sort(first, last, [](const Key& l, const Key& r) {
        return std::tie(l.second, l.third, l.source) < std::tie(r.second, r.third, r.source);
      });
      for (Key* k = first + 1; k < last; ++k)
        if (k->second == k[-1].second && k->third == k[-1].third) repeat[k->source] = 1;
    } else {
      for (Key* k = first + 1; k < last; ++k)
        for (Key* e = first; e < k; ++e)
          if (e->second == k->second && e->third == k->third) {
            repeat[k->source] = 1;
            break;
          }
    }
  }
  // Source order is kept, so the output does not depend on how the files were sorted.
  Array<IndexedTriangle> tris;
  tris.reserve(keys.size());
  for (uint32_t n = 0; n < mIndexedTriangles.size(); ++n)
    if (lowest[n] != ~0u && !repeat[n]) tris.push_back(mIndexedTriangles[n]);
  if (tris.empty()) {
    result.SetError("No triangles left for the mesh shape (none given, or all degenerate)");
    return result;
  }

  Array<uint8_t> flags = ActiveEdges(v, tris, mActiveEdgeCosThresholdAngle);

  Bounds used;
  for (const IndexedTriangle& t : tris)
    for (uint32_t idx : t.idx) used.Encapsulate(v[idx]);
  Quantizer quant(used);
  Array<Float3> decoded(v.size());
  std::fill(referenced.begin(), referenced.end(), uint8_t(0));
  for (const IndexedTriangle& t : tris)
    for (uint32_t idx : t.idx)
      if (!referenced[idx]) referenced[idx] = 1, decoded[idx] = quant.Decode(v[idx]);

  TreeBuilder builder(decoded, v, tris, mMaxTrianglesPerLeaf);
  builder.Build(0, uint32_t(tris.size()));
  const Array<TreeNode>& nodes = builder.Nodes();
  const Array<uint32_t>& order = builder.Order();

  // Breadth-first order: inner nodes first, then the triangle blocks of the leaves, then vertices.
  Array<int> inner, leaves;
  {
    Array<int> queue{0};
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const TreeNode& n = nodes[queue[q]];
      if (n.IsLeaf()) {
        leaves.push_back(queue[q]);
      } else {
        inner.push_back(queue[q]);
        for (int c = 0; c < n.numChildren; ++c) queue.push_back(n.children[c]);
      }
    }
  }
  const std::size_t base = MeshShape::kNodeHeaderSize + MeshShape::kTriangleHeaderSize;
  Array<std::size_t> offset(nodes.size(), 0);
  std::size_t size = base;
  for (int n : inner) offset[n] = size, size += MeshShape::kNodeSize;
  for (int n : leaves) offset[n] = size, size += 4 + 16 * ((nodes[n].count + 3) / 4);
  const std::size_t verticesStart = size;
  std::size_t highestBlock = offset[leaves.back()];
  if ((size >> 2) > ((1u << 28) - 1)) {
    result.SetError("Mesh is too big: the packed tree exceeds its offset range");
    return result;
  }

  Ref<MeshShape> shape(new MeshShape());
  MeshShape& m = *shape;
  Array<uint8_t>& buf = m.tree_;
  buf.assign(size, 0);

  // Triangle blocks: four triangles per 16 bytes, indices relative to a window of 256 vertices
  // that ends at the newest vertex, so earlier vertices are shared while they are in reach.
  Array<uint32_t> outIndex(v.size(), ~0u);
  Array<uint32_t> outVertices;
  for (int n : leaves) {
    const TreeNode& leaf = nodes[n];
    uint32_t start = uint32_t(std::max<int64_t>(0, int64_t(outVertices.size()) + 3 * int64_t(leaf.count) - 256));
    std::size_t blockStart = offset[n];
    uint32_t padded = (leaf.count + 3) / 4 * 4;
    for (uint32_t t = 0; t < padded; t += 4) {
      std::size_t block = blockStart + 4 + 16 * (t / 4);
      for (int k = 0; k < 3; ++k)
        for (uint32_t s = 0; s < 4; ++s) {
          bool real = t + s < leaf.count;
          // Empty slots repeat one corner three times: a triangle without area.
          const IndexedTriangle& tri = tris[order[leaf.first + (real ? t + s : leaf.count - 1)]];
          uint32_t src = real ? tri.idx[k] : tri.idx[0];
          uint32_t& out = outIndex[src];
          if (out == ~0u || out < start) {
            out = uint32_t(outVertices.size());
            outVertices.push_back(src);
          }
          buf[block + k * 4 + s] = uint8_t(out - start);
          if (k == 0) buf[block + 12 + s] = real ? uint8_t(tri.materialIndex | flags[order[leaf.first + t + s]]) : 0;
        }
    }
    std::size_t toVertices = verticesStart + std::size_t(start) * 8 - blockStart;
    Put(buf, blockStart, uint32_t(toVertices >> 2));
  }
  if (((verticesStart + outVertices.size() * 8 - offset[leaves.front()]) >> 2) >= (1u << 29)) {
    result.SetError("Mesh is too big: vertices are out of reach of the triangle blocks");
    return result;
  }
  buf.resize(verticesStart + outVertices.size() * 8);
  for (std::size_t i = 0; i < outVertices.size(); ++i) {
    const Float3& p = v[outVertices[i]];
    uint32_t x = quant.Quantize(p, 0), y = quant.Quantize(p, 1), z = quant.Quantize(p, 2);
    Put(buf, verticesStart + i * 8, uint32_t(x | (y << 21)));
    Put(buf, verticesStart + i * 8 + 4, uint32_t(z | ((y >> 11) << 21)));
  }

  // Inner nodes: half-float child bounds rounded outward, then per child either a node offset or a
  // triangle count with a block offset (offsets in 4-byte units).
  for (int n : inner) {
    const TreeNode& node = nodes[n];
    std::size_t at = offset[n];
    for (int c = 0; c < 4; ++c) {
      uint16_t h[6];
      uint32_t props;
      if (c < node.numChildren) {
        const TreeNode& child = nodes[node.children[c]];
        for (int i = 0; i < 3; ++i) {
          h[i] = HalfFromFloat(Outward(child.bounds.min[i], false), false);
          h[3 + i] = HalfFromFloat(Outward(child.bounds.max[i], true), true);
        }
        props = uint32_t(offset[node.children[c]] >> 2);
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
