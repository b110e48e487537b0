#pragma once
// Whether a closed surface of outward faces goes round its inside once, read from its outline
// seen from one side. Seen along a direction d, a face either faces the viewer (its normal n has
// n . d > 0) or not; the edges between the two kinds, each taken the way round of its facing
// face, are the outline. The facing faces, laid flat across d, keep their turn, so they cover a
// spot of the plane as often as the outline winds around it, and the faces turned away cover it
// as often again. A surface that goes round its inside once has one outline that goes round once:
// a convex polygon. One wrapped twice round a thin slab, which closes and bends nowhere inward as
// well, has an outline that goes round twice, or two outlines side by side.

#include <utility>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

/// True when the outline goes round once. edges: its edges as (from, to) point indices (each
/// leaving a corner as often as another arrives there, as on a closed surface); they are sorted.
/// d: the unit direction it is seen along. Where the outline passes a corner more than once (a
/// face turned nearly edge-on may touch the facing ones at a corner only), each arrival leaves by
/// the next edge clockwise, which takes it apart into loops. Corners within resolution of each
/// other across d count as one. One loop must turn once to the left, with no more than a quarter
/// turn to the right on the way (so it winds nowhere twice), and the others must enclose no more
/// than its length times tolerance in all.
bool SilhouetteGoesRoundOnce(const Array<Float3>& points, Array<std::pair<int, int>>& edges, const DVec3& d,
                             double resolution, double tolerance);

}  // namespace shapes
