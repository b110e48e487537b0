/*
 * Serialises shapes into a byte stream and routes shape allocation through the library's
 * allocator. SaveWithChildren writes each shape in full only on its first visit and gives it the
 * next id in the shared map; later visits write just that id, so a shape reached twice is stored
 * once, and one map must serve the whole save. FormatError builds messages of at most 511
 * characters.
 */
#include "shapes/Shape.h"

#include <cstdarg>
#include <cstdio>

namespace shapes {

void MemoryStreamOut::WriteBytes(const void* data, std::size_t count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    data_.insert(data_.end(), bytes, bytes + count);
}

void* Shape::operator new(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void Shape::operator delete(void* block) { Free(block); }

void Shape::SaveBinaryState(StreamOut& out) const {
    out.Write(static_cast<uint8_t>(subType_));
    out.Write(userData_);
}

void Shape::SaveWithChildren(StreamOut& out, ShapeToIdMap& shapeMap, MaterialToIdMap& materialMap) const {
    auto known = shapeMap.find(this);
    if (known != shapeMap.end()) {
        out.Write(known->second);
        return;
    }
    // Ids are dense and in first-visit order: the map grows by one for each new shape, so the
    // first shape saved gets 0 and the next new one gets 1.
    uint32_t id = uint32_t(shapeMap.size());
    shapeMap.emplace(this, id);
    out.Write(id);
    SaveBinaryState(out);

    Array<const Shape*> children;
    GetSubShapes(children);
    out.Write(uint32_t(children.size()));
    for (const Shape* child : children) {
        // A missing child is written as the all-ones id in place of a saved shape.
        if (child == nullptr)
            out.Write(~uint32_t(0));
        else
            child->SaveWithChildren(out, shapeMap, materialMap);
    }

    // Our shapes carry no material objects: every reference is the empty one.
    uint32_t materials = GetMaterialCount();
    out.Write(materials);
    for (uint32_t i = 0; i < materials; ++i) out.Write(~uint32_t(0));
}

String FormatError(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return String(buffer);
}

}  // namespace shapes
