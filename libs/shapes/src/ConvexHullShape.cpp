#include "shapes/ConvexHullShape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace shapes {
namespace {

uint64_t EdgeKey(int a, int b) { return uint64_t(uint32_t(a)) << 32 | uint32_t(b); }

struct HullFace {
  int v[3];
  DVec3 normal;     // unit, outward
  double offset;    // normal . p == offset on the plane
  Array<int> outside;
  int farthest = -1;
  double farthestDistance = 0.0;
  bool alive = true;
  double Distance(const DVec3& p) const { return normal.Dot(p) - offset; }
};

// Incremental hull with outside sets: each round adds the point farthest outside any face,
// replaces the faces it sees and hands their outside points to the new faces. Points within the
// tolerance of the hull are left inside.
class HullBuilder {
 public:
  HullBuilder(const Array<Float3>& points, double tolerance) : input_(points) {
    pts_.reserve(points.size());
    for (const Float3& p : points) pts_.emplace_back(p);
    DVec3 maxAbs;
    for (const DVec3& p : pts_) {
      maxAbs.x = std::max(maxAbs.x, std::abs(p.x));
      maxAbs.y = std::max(maxAbs.y, std::abs(p.y));
      maxAbs.z = std::max(maxAbs.z, std::abs(p.z));
    }
    // Float rounding alone puts points this far off a plane; no tolerance can be finer.
    roundoff_ = 3.0 * FLT_EPSILON * (maxAbs.x + maxAbs.y + maxAbs.z);
    tolerance_ = std::max(tolerance, roundoff_);
  }

  // Empty on success; polygons_ then holds the faces as input indices, counter-clockwise.
  String Build() {
    int n = int(pts_.size());
    if (n < 4) return FormatError("Too few points for a hull: %d given, at least 4 needed", n);
    for (int i = 0; i < n; ++i)
      if (!IsFinite(input_[i])) return FormatError("Point %d has a coordinate that is not a finite number", i);
    String error = MakeTetrahedron();
    if (!error.empty()) return error;
    error = Grow();
    if (!error.empty()) return error;
    MergeCoplanar();
    return String();
  }

  double Tolerance() const { return tolerance_; }
  double Roundoff() const { return roundoff_; }
  bool Capped() const { return capped_; }
  const Array<Array<int>>& Polygons() const { return polygons_; }
  const DVec3& P(int i) const { return pts_[i]; }

 private:
  String MakeTetrahedron() {
    int n = int(pts_.size());
    DVec3 centre;
    for (const DVec3& p : pts_) centre += p;
    centre = centre * (1.0 / n);
    int a = 0;
    for (int i = 1; i < n; ++i)
      if ((pts_[i] - centre).LengthSq() > (pts_[a] - centre).LengthSq()) a = i;
    int b = a == 0 ? 1 : 0;
    for (int i = 0; i < n; ++i)
      if (i != a && (pts_[i] - pts_[a]).LengthSq() > (pts_[b] - pts_[a]).LengthSq()) b = i;
    if ((pts_[b] - pts_[a]).Length() <= tolerance_)
      return FormatError("All points coincide within the hull tolerance %g", tolerance_);
    DVec3 axis = (pts_[b] - pts_[a]).Normalized();
    int c = -1;
    double best = -1.0;
    for (int i = 0; i < n; ++i) {
      double d = axis.Cross(pts_[i] - pts_[a]).Length();
      if (i != a && i != b && d > best) best = d, c = i;
    }
    if (best <= tolerance_) return FormatError("All points lie on one line within the hull tolerance %g", tolerance_);
    DVec3 normal = (pts_[b] - pts_[a]).Cross(pts_[c] - pts_[a]).Normalized();
    int d = -1;
    best = -1.0;
    for (int i = 0; i < n; ++i) {
      double dist = std::abs(normal.Dot(pts_[i] - pts_[a]));
      if (i != a && i != b && i != c && dist > best) best = dist, d = i;
    }
    if (best <= tolerance_) return FormatError("All points lie in one plane within the hull tolerance %g", tolerance_);

    int corners[4] = {a, b, c, d};
    for (int f = 0; f < 4; ++f) {
      int x = corners[f], y = corners[(f + 1) % 4], z = corners[(f + 2) % 4], w = corners[(f + 3) % 4];
      DVec3 nrm = (pts_[y] - pts_[x]).Cross(pts_[z] - pts_[x]);
      if (nrm.Dot(pts_[w] - pts_[x]) > 0) std::swap(y, z);
      AddFace(x, y, z);
    }
    vertexCount_ = 4;
    for (int i = 0; i < n; ++i)
      if (i != a && i != b && i != c && i != d) AssignOutside(i, 0);
    return String();
  }

  int AddFace(int a, int b, int c) {
    HullFace f;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    f.normal = (pts_[b] - pts_[a]).Cross(pts_[c] - pts_[a]).Normalized();
    f.offset = f.normal.Dot((pts_[a] + pts_[b] + pts_[c]) * (1.0 / 3.0));
    int index = int(faces_.size());
    faces_.push_back(std::move(f));
    for (int e = 0; e < 3; ++e) edges_[EdgeKey(faces_[index].v[e], faces_[index].v[(e + 1) % 3])] = index;
    return index;
  }

  // Gives point i to the first face from firstFace on that it lies outside of, if any.
  void AssignOutside(int i, std::size_t firstFace) {
    for (std::size_t f = firstFace; f < faces_.size(); ++f) {
      HullFace& face = faces_[f];
      if (!face.alive) continue;
      double dist = face.Distance(pts_[i]);
      if (dist > tolerance_) {
        face.outside.push_back(i);
        if (dist > face.farthestDistance) face.farthestDistance = dist, face.farthest = i;
        return;
      }
    }
  }

  String Grow() {
    Array<int> visible, stack, orphans;
    Array<std::pair<int, int>> horizon;
    while (true) {
      int from = -1;
      for (std::size_t f = 0; f < faces_.size(); ++f)
        if (faces_[f].alive && faces_[f].farthest >= 0 &&
            (from < 0 || faces_[f].farthestDistance > faces_[from].farthestDistance))
          from = int(f);
      if (from < 0) return String();
      if (vertexCount_ >= ConvexHullShape::kMaxPoints) {
        capped_ = true;
        return String();
      }
      int p = faces_[from].farthest;
      const DVec3& point = pts_[p];

      // Faces that see the point form one connected cap around the face it was found outside.
      visible.clear();
      stack.assign(1, from);
      Array<char> seen(faces_.size(), 0);
      seen[from] = 1;
      while (!stack.empty()) {
        int f = stack.back();
        stack.pop_back();
        visible.push_back(f);
        for (int e = 0; e < 3; ++e) {
          auto it = edges_.find(EdgeKey(faces_[f].v[(e + 1) % 3], faces_[f].v[e]));
          if (it == edges_.end()) return String("Hull building failed: open edge");
          int g = it->second;
          if (!seen[g] && faces_[g].Distance(point) > roundoff_) {
            seen[g] = 1;
            stack.push_back(g);
          }
        }
      }
      horizon.clear();
      for (int f : visible)
        for (int e = 0; e < 3; ++e) {
          int a = faces_[f].v[e], b = faces_[f].v[(e + 1) % 3];
          if (!seen[edges_[EdgeKey(b, a)]]) horizon.emplace_back(a, b);
        }
      orphans.clear();
      for (int f : visible) {
        HullFace& face = faces_[f];
        face.alive = false;
        for (int i : face.outside)
          if (i != p) orphans.push_back(i);
        face.outside = Array<int>();
        face.farthest = -1;
        for (int e = 0; e < 3; ++e) edges_.erase(EdgeKey(face.v[e], face.v[(e + 1) % 3]));
      }
      std::size_t firstNew = faces_.size();
      for (auto [a, b] : horizon) {
        if (edges_.count(EdgeKey(a, b)) || edges_.count(EdgeKey(b, p)) || edges_.count(EdgeKey(p, a)))
          return String("Hull building failed: the surface folded onto itself");
        AddFace(a, b, p);
      }
      for (int i : orphans) AssignOutside(i, firstNew);
      ++vertexCount_;
    }
  }

  // Neighbouring triangles within the tolerance of one plane become one polygon.
  void MergeCoplanar() {
    Array<int> alive;
    for (std::size_t f = 0; f < faces_.size(); ++f)
      if (faces_[f].alive) alive.push_back(int(f));
    auto area = [&](int f) {
      const HullFace& t = faces_[f];
      return (pts_[t.v[1]] - pts_[t.v[0]]).Cross(pts_[t.v[2]] - pts_[t.v[0]]).LengthSq();
    };
    std::stable_sort(alive.begin(), alive.end(), [&](int l, int r) { return area(l) > area(r); });
    Array<int> group(faces_.size(), -1);
    Array<int> members, stack;
    for (int seed : alive) {
      if (group[seed] >= 0) continue;
      const HullFace& s = faces_[seed];
      members.assign(1, seed);
      group[seed] = seed;
      stack.assign(1, seed);
      while (!stack.empty()) {
        int f = stack.back();
        stack.pop_back();
        for (int e = 0; e < 3; ++e) {
          int g = edges_[EdgeKey(faces_[f].v[(e + 1) % 3], faces_[f].v[e])];
          if (group[g] >= 0 || faces_[g].normal.Dot(s.normal) < 0.999) continue;
          bool flat = true;
          for (int k = 0; k < 3; ++k) flat = flat && std::abs(s.Distance(pts_[faces_[g].v[k]])) <= tolerance_;
          if (!flat) continue;
          group[g] = seed;
          members.push_back(g);
          stack.push_back(g);
        }
      }
      EmitPolygon(members, group);
    }
  }

  void EmitPolygon(const Array<int>& members, const Array<int>& group) {
    if (members.size() > 1) {
      HashMap<int, int> next;
      std::size_t boundary = 0;
      bool simple = true;
      for (int f : members)
        for (int e = 0; e < 3; ++e) {
          int a = faces_[f].v[e], b = faces_[f].v[(e + 1) % 3];
          if (group[edges_[EdgeKey(b, a)]] == group[f]) continue;
          simple = simple && next.emplace(a, b).second;
          ++boundary;
        }
      if (simple && boundary >= 3) {
        Array<int> loop;
        int start = next.begin()->first, v = start;
        do {
          loop.push_back(v);
          v = next[v];
        } while (v != start && loop.size() <= boundary);
        if (v == start && loop.size() == boundary && IsConvex(loop)) {
          polygons_.push_back(std::move(loop));
          return;
        }
      }
    }
    for (int f : members) polygons_.push_back(Array<int>{faces_[f].v[0], faces_[f].v[1], faces_[f].v[2]});
  }

  // Near-flat triangles merged around a slight bend can leave a notch; such a group stays triangles.
  bool IsConvex(const Array<int>& loop) const {
    DVec3 normal;
    for (std::size_t k = 0; k < loop.size(); ++k) normal += pts_[loop[k]].Cross(pts_[loop[(k + 1) % loop.size()]]);
    normal = normal.Normalized();
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const DVec3 &p = pts_[loop[k]], &q = pts_[loop[(k + 1) % loop.size()]];
      DVec3 edge = q - p;
      double length = edge.Length();
      if (!(length > 0.0)) return false;
      for (int r : loop)
        if (edge.Cross(pts_[r] - p).Dot(normal) / length < -tolerance_) return false;
    }
    return true;
  }

  const Array<Float3>& input_;
  Array<DVec3> pts_;
  double tolerance_ = 0.0;
  double roundoff_ = 0.0;
  Array<HullFace> faces_;
  HashMap<uint64_t, int> edges_;
  int vertexCount_ = 0;
  bool capped_ = false;
  Array<Array<int>> polygons_;
};

double Det3(const DVec3& a, const DVec3& b, const DVec3& c) { return a.Dot(b.Cross(c)); }

}  // namespace

ShapeResult ConvexHullShapeSettings::Create() const {
  ShapeResult result;
  if (!(mMaxConvexRadius >= 0.0f) || !std::isfinite(mMaxConvexRadius)) {
    result.SetError("Invalid convex radius");
    return result;
  }
  HullBuilder builder(mPoints, std::isfinite(mHullTolerance) ? std::max(0.0f, mHullTolerance) : 0.0);
  String error = builder.Build();
  if (!error.empty()) {
    result.SetError(std::move(error));
    return result;
  }
  const Array<Array<int>>& polygons = builder.Polygons();

  // Hull points in the order the faces first use them.
  HashMap<int, int> remap;
  Array<int> used;
  for (const Array<int>& poly : polygons)
    for (int v : poly)
      if (remap.emplace(v, int(used.size())).second) used.push_back(v);
  if (used.size() > std::size_t(ConvexHullShape::kMaxPoints)) {
    result.SetError(FormatError("Too many points on the hull (%zu), at most %d", used.size(), ConvexHullShape::kMaxPoints));
    return result;
  }

  // Volume and centre of mass from tetrahedra between a point inside and each face triangle.
  DVec3 inside;
  for (int v : used) inside += builder.P(v);
  inside = inside * (1.0 / double(used.size()));
  double volume = 0.0;
  DVec3 weighted;
  for (const Array<int>& poly : polygons)
    for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
      const DVec3 &a = builder.P(poly[0]), &b = builder.P(poly[k]), &c = builder.P(poly[k + 1]);
      double v = Det3(a - inside, b - inside, c - inside) / 6.0;
      volume += v;
      weighted += (inside + a + b + c) * (0.25 * v);
    }
  if (!(volume > 0.0)) {
    result.SetError("Hull building failed: the hull encloses no volume");
    return result;
  }
  DVec3 com = weighted * (1.0 / volume);

  // Second moments of each tetrahedron (centre of mass, three face corners) from the moments of
  // the unit tetrahedron, mapped through the matrix of its edge vectors.
  double cov[3][3] = {};
  const double unit[3][3] = {{1.0 / 60, 1.0 / 120, 1.0 / 120}, {1.0 / 120, 1.0 / 60, 1.0 / 120}, {1.0 / 120, 1.0 / 120, 1.0 / 60}};
  for (const Array<int>& poly : polygons)
    for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
      DVec3 col[3] = {builder.P(poly[0]) - com, builder.P(poly[k]) - com, builder.P(poly[k + 1]) - com};
      double det = Det3(col[0], col[1], col[2]);
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
          double sum = 0.0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sum += col[i][r] * unit[i][j] * col[j][s];
          cov[r][s] += det * sum;
        }
    }

  Ref<ConvexHullShape> shape(new ConvexHullShape());
  ConvexHullShape& h = *shape;
  h.density_ = mDensity;
  h.volume_ = float(volume);
  h.centerOfMass_ = com.ToFloat3();
  double trace = cov[0][0] + cov[1][1] + cov[2][2];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) h.inertia_[c * 4 + r] = float((r == c ? trace : 0.0) - cov[r][c]);
  h.inertia_[15] = 1.0f;

  for (int v : used) {
    Float3 p = (builder.P(v) - com).ToFloat3();
    h.localBounds_.Encapsulate(p);
    h.points_.push_back({{p.x, p.y, p.z, p.z}, 0, {-1, -1, -1}});
  }
  Array<DVec3> normals;
  for (const Array<int>& poly : polygons) {
    h.faces_.push_back({uint16_t(h.vertexIdx_.size()), uint16_t(poly.size())});
    DVec3 normal, centroid;
    for (std::size_t k = 0; k < poly.size(); ++k) {
      const DVec3 &a = builder.P(poly[k]), &b = builder.P(poly[(k + 1) % poly.size()]);
      normal += DVec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
      centroid += a - com;
      h.vertexIdx_.push_back(uint8_t(remap[poly[k]]));
    }
    // A sliver face has no direction to give its plane; better no hull than a plane of zeros.
    if (!(normal.Length() > 1e-20)) {
      result.SetError("Hull building failed: a face has no area");
      return result;
    }
    normal = normal.Normalized();
    centroid = centroid * (1.0 / double(poly.size()));
    normals.push_back(normal);
    h.planes_.push_back({{float(normal.x), float(normal.y), float(normal.z)}, float(-normal.Dot(centroid))});
  }
  auto planeDistance = [&](std::size_t f, const DVec3& p) { return normals[f].Dot(p) + h.planes_[f].constant; };

  // The input must lie inside the hull within the tolerance unless the point cap stopped it early.
  // Points within the largest sphere inside the hull pass without a plane test.
  if (!builder.Capped()) {
    const float allowed = float(4.0 * builder.Tolerance());
    float inner = FLT_MAX;
    for (const ConvexHullShape::Plane& plane : h.planes_) inner = std::min(inner, -plane.constant);
    const float innerSq = inner > 0.0f ? inner * inner : 0.0f;
    const std::size_t planes = h.planes_.size();
    Array<float> nx(planes), ny(planes), nz(planes), nc(planes);
    for (std::size_t f = 0; f < planes; ++f) {
      nx[f] = h.planes_[f].normal[0], ny[f] = h.planes_[f].normal[1], nz[f] = h.planes_[f].normal[2];
      nc[f] = h.planes_[f].constant - allowed;
    }
    for (std::size_t i = 0; i < mPoints.size(); ++i) {
      const float x = mPoints[i].x - h.centerOfMass_.x, y = mPoints[i].y - h.centerOfMass_.y,
                  z = mPoints[i].z - h.centerOfMass_.z;
      if (x * x + y * y + z * z <= innerSq) continue;
      float worst = -FLT_MAX;
      for (std::size_t f = 0; f < planes; ++f) worst = std::max(worst, nx[f] * x + ny[f] * y + nz[f] * z + nc[f]);
      if (worst > 0.0f) {
        result.SetError(FormatError("Hull building failed, point %zu lies %g outside the hull (tolerance %g)", i,
                                    double(worst + allowed), builder.Tolerance()));
        return result;
      }
    }
  }

  // Per point the (up to) three faces whose normals differ most: the convex radius pulls a
  // point in along them.
  const double cosOneDegree = std::cos(M_PI / 180.0);
  for (std::size_t p = 0; p < h.points_.size(); ++p) {
    Array<int> around;
    for (std::size_t f = 0; f < h.faces_.size(); ++f)
      for (int k = 0; k < h.faces_[f].numVertices; ++k)
        if (h.vertexIdx_[h.faces_[f].firstVertex + k] == p) {
          around.push_back(int(f));
          break;
        }
    if (around.size() < 2) {
      result.SetError("Hull building failed: a hull point touches fewer than 2 faces");
      return result;
    }
    double bestVolume = 0.05, bestDot = cosOneDegree;
    int best3[3] = {-1, -1, -1}, best2[2] = {-1, -1};
    for (std::size_t i = 0; i < around.size(); ++i)
      for (std::size_t j = i + 1; j < around.size(); ++j) {
        const DVec3 &n1 = normals[around[i]], &n2 = normals[around[j]];
        double dot = n1.Dot(n2);
        if (dot < bestDot) bestDot = dot, best2[0] = around[i], best2[1] = around[j];
        DVec3 cross = n1.Cross(n2);
        for (std::size_t k = j + 1; k < around.size(); ++k) {
          double v = std::abs(cross.Dot(normals[around[k]]));
          if (v > bestVolume) bestVolume = v, best3[0] = around[i], best3[1] = around[j], best3[2] = around[k];
        }
      }
    ConvexHullShape::Point& point = h.points_[p];
    if (best3[0] >= 0)
      point.numFaces = 3, point.faces[0] = best3[0], point.faces[1] = best3[1], point.faces[2] = best3[2];
    else if (best2[0] >= 0)
      point.numFaces = 2, point.faces[0] = best2[0], point.faces[1] = best2[1];
    else
      point.numFaces = 1, point.faces[0] = around[0];
  }

  // A hull no thicker than the tolerance is a flat sheet: its planes could not even hold its
  // own centre of mass.
  double thinnest = DBL_MAX;
  for (std::size_t f = 0; f < normals.size(); ++f) {
    double deepest = 0.0;
    for (const ConvexHullShape::Point& pt : h.points_)
      deepest = std::max(deepest, -planeDistance(f, DVec3(pt.position[0], pt.position[1], pt.position[2])));
    thinnest = std::min(thinnest, deepest);
  }
  if (thinnest <= builder.Tolerance()) {
    result.SetError(FormatError("All points lie in one plane within the hull tolerance %g", builder.Tolerance()));
    return result;
  }
  // The radius fits twice into the thinnest direction and moves no corner further than allowed.
  double radius = std::min(double(mMaxConvexRadius), 0.5 * thinnest);
  for (std::size_t p = 0; radius > 0.0 && p < h.points_.size(); ++p) {
    const ConvexHullShape::Point& pt = h.points_[p];
    if (pt.numFaces == 1) continue;
    DVec3 n1 = normals[pt.faces[0]], n2 = normals[pt.faces[1]];
    DVec3 n3 = pt.numFaces == 3 ? normals[pt.faces[2]] : n1.Cross(n2);
    DVec3 shift(1.0, 1.0, pt.numFaces == 3 ? 1.0 : 0.0);
    double det = Det3(n1, n2, n3);
    if (det == 0.0) {
      radius = 0.0;
      break;
    }
    // Solve [n1; n2; n3] x = shift by Cramer's rule: the corner's displacement per unit radius.
    DVec3 x(Det3(shift, DVec3(n1.y, n2.y, n3.y), DVec3(n1.z, n2.z, n3.z)),
            Det3(DVec3(n1.x, n2.x, n3.x), shift, DVec3(n1.z, n2.z, n3.z)),
            Det3(DVec3(n1.x, n2.x, n3.x), DVec3(n1.y, n2.y, n3.y), shift));
    double stretch = x.Length() / std::abs(det);
    if (stretch > 1.0) radius = std::min(radius, double(mMaxErrorConvexRadius) / (stretch - 1.0));
  }
  h.convexRadius_ = float(radius);

  double inner = DBL_MAX;
  for (const ConvexHullShape::Plane& plane : h.planes_) inner = std::min(inner, double(-plane.constant));
  h.innerRadius_ = float(std::max(0.0, inner));

  result.Set(shape);
  return result;
}

void ConvexHullShape::SaveBinaryState(StreamOut& out) const {
  Shape::SaveBinaryState(out);
  out.Write(density_);
  out.Write(centerOfMass_);
  out.Write(inertia_);
  out.Write(localBounds_.min);
  out.Write(localBounds_.max);
  out.Write(uint32_t(points_.size()));
  out.WriteBytes(points_.data(), points_.size() * sizeof(Point));
  out.Write(uint32_t(faces_.size()));
  out.WriteBytes(faces_.data(), faces_.size() * sizeof(Face));
  out.Write(uint32_t(planes_.size()));
  out.WriteBytes(planes_.data(), planes_.size() * sizeof(Plane));
  out.Write(uint32_t(vertexIdx_.size()));
  out.WriteBytes(vertexIdx_.data(), vertexIdx_.size());
  out.Write(convexRadius_);
  out.Write(volume_);
  out.Write(innerRadius_);
}

}  // namespace shapes
