#pragma once
// Forward declarations of the document model, for headers that only pass pointers around.

struct _xmlNode;
struct _xmlDoc;

namespace dae {

class Document;
class Asset;
class Geometry;
class Mesh;
class Source;
class Polygons;
class PolygonsInput;
class Controller;
class SkinController;
class MorphController;
class Material;
class SceneNode;
class Transform;
class AnimatedValue;
class AnimationCurve;

namespace detail {
class Reader;
class Writer;
struct CurveBinding;
}  // namespace detail

}  // namespace dae
