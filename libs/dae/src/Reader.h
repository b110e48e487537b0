#pragma once
// Builds the document model from a parsed COLLADA tree, refusing what cannot be read safely.

#include <libxml/tree.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dae/Document.h"

namespace dae::detail {

class Reader {
public:
    explicit Reader(std::string name) : m_name(std::move(name)) {}
    /// Parses bytes and builds the model; null (with an error line) on any refusal.
    std::unique_ptr<Document> Load(const void* data, size_t size);

private:
    /// A float source as an accessor describes it.
    struct FloatSource {
        std::vector<float> data;  // count x stride floats
        uint32_t stride = 1;
        size_t count = 0;
        size_t offset = 0;        // first float of the accessor in its array
        xmlNode* floatArray = nullptr;
        xmlNode* accessor = nullptr;
    };

    /// Reports a refusal naming the document and the element; returns false.
    bool Fail(const xmlNode* element, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// Reports something left out while the load goes on.
    void Note(const xmlNode* element, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReportV(const xmlNode* element, const char* format, va_list args);
    xmlNode* Resolve(const std::string& url) const;

    bool ReadAsset(xmlNode* root);
    bool ReadGeometries(xmlNode* root);
    bool ReadMesh(Geometry& geometry, xmlNode* meshElement);
    bool ReadPolygons(Mesh& mesh, xmlNode* element, const std::string& verticesId);
    bool ReadMaterials(xmlNode* root);
    bool ReadControllers(xmlNode* root);
    bool ReadSkin(Controller& controller, xmlNode* skin);
    bool ReadMorph(Controller& controller, xmlNode* morph);
    bool ReadScene(xmlNode* root);
    bool ReadNode(SceneNode& node, xmlNode* element, int depth);
    bool ReadAnimations(xmlNode* parent, const std::string& animationName, int depth);
    bool ReadChannel(xmlNode* channel, const std::string& animationName);

    bool ReadFloatSource(xmlNode* source, FloatSource& out);
    bool ReadNameSource(xmlNode* source, std::vector<std::string>& out);

    std::string m_name;
    Document* m_document = nullptr;
    std::unordered_map<std::string, xmlNode*> m_ids;
    std::unordered_map<std::string, SceneNode*> m_nodes;
    std::vector<std::pair<Controller*, Controller*>> m_pendingMorphBases;  // morph, controller it names
};

}  // namespace dae::detail
