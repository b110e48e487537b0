#pragma once
// Base of the collision shapes: reference counting, the sub-type byte the stream starts a shape
// with, and saving a shape tree with its sub-shapes.

#include <atomic>
#include <cstdint>
#include <utility>

#include "shapes/Math.h"
#include "shapes/Memory.h"
#include "shapes/StreamOut.h"

namespace shapes {

/// Sub-type numbers as the stream stores them (one byte).
enum class ShapeSubType : uint8_t {
    Sphere = 0,
    Box = 1,
    ConvexHull = 6,
    StaticCompound = 7,
    Mesh = 12,
};

class Shape;

/// Intrusive shared reference to a shape.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }  // NOLINT: implicit like a pointer
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) : Ref(o.Get()) {}
    ~Ref() {
        if (p_) p_->Release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

/// A created shape or the text of why none could be made.
class ShapeResult {
public:
    bool IsValid() const { return shape_ && error_.empty(); }
    bool HasError() const { return !error_.empty(); }
    const Ref<Shape>& Get() const { return shape_; }
    const String& GetError() const { return error_; }
    void Set(Ref<Shape> shape) {
        shape_ = std::move(shape);
        error_.clear();
    }
    void SetError(String error) {
        shape_ = Ref<Shape>();
        error_ = std::move(error);
    }

private:
    Ref<Shape> shape_;
    String error_;
};

/// Ids given to shapes and materials already written; pass empty maps for a self-contained stream.
using ShapeToIdMap = HashMap<const Shape*, uint32_t>;
using MaterialToIdMap = HashMap<const void*, uint32_t>;

class Shape {
public:
    virtual ~Shape() = default;
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    void AddRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() const {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    ShapeSubType GetSubType() const { return subType_; }
    uint64_t GetUserData() const { return userData_; }
    void SetUserData(uint64_t userData) { userData_ = userData; }

    /// Centre of mass in the space the shape was built in; the shape's own data is relative to it.
    virtual Float3 GetCenterOfMass() const { return {}; }
    /// Bounds relative to the centre of mass.
    virtual Bounds GetLocalBounds() const = 0;
    /// Radius of the largest sphere around the centre of mass inside the shape.
    virtual float GetInnerRadius() const = 0;
    /// Mass for the shape's density (0 for shapes without volume).
    virtual float GetMass() const { return 0.0f; }

    /// Writes this shape and, depth first, its sub-shapes: shape id, own state, sub-shape list,
    /// material list. A shape already in shapeMap is written as its id alone.
    void SaveWithChildren(StreamOut& out, ShapeToIdMap& shapeMap, MaterialToIdMap& materialMap) const;

protected:
    explicit Shape(ShapeSubType subType) : subType_(subType) {}
    /// Sub-type byte and user data; shapes append their fields.
    virtual void SaveBinaryState(StreamOut& out) const;
    /// Sub-shapes in stream order.
    virtual void GetSubShapes(Array<const Shape*>& out) const { out.clear(); }
    /// Number of material references the shape keeps (all of them empty here).
    virtual uint32_t GetMaterialCount() const { return 0; }

private:
    mutable std::atomic<uint32_t> refs_{0};
    ShapeSubType subType_;
    uint64_t userData_ = 0;
};

/// Formats an error text into the hooks' string type.
String FormatError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace shapes
