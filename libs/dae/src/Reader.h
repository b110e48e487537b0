#pragma once
// Builds the document model from a parsed COLLADA tree, refusing what cannot be read safely.

#include <libxml/tree.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Binding.h"
#include "dae/Document.h"

namespace dae::detail {

class Reader {
public:
    explicit Reader(std::string name) : m_name(std::move(name)) {}
    /// Parses bytes and builds the model; null (with an error line) on any refusal.
    std::unique_ptr<Document> Load(const void* data, size_t size);

private:
    /// A float source as an accessor describes it: the values its named params bind.
    struct FloatSource {
        std::vector<float> data;  // count x stride floats
        uint32_t stride = 1;  // named values per entry
        size_t count = 0;
        ArrayLayout layout;  // where they lie in their array
        xmlNode* floatArray = nullptr;
        xmlNode* accessor = nullptr;
        bool ownArray = true;  // the array lies inside the source element
        bool plain = true;  // all of its own array, every value of every entry, in order
    };

    /// An element that a fault inside it costs, rather than the whole document: a geometry, a
    /// source or polygon set of a mesh, a controller, an animation channel. While one is open, a
    /// fault's line says that it is left out, and the reader that opened it drops it.
    struct DropScope {
        const char* kind;
        const xmlNode* element;
        const xmlNode* owner;  // the geometry of a source or polygon set, the animation of a channel
    };
    class Dropping {
    public:
        Dropping(Reader& reader, const char* kind, const xmlNode* element, const xmlNode* owner = nullptr)
            : m_reader(reader) {
            m_reader.m_dropScopes.push_back({kind, element, owner});
        }
        ~Dropping() { m_reader.m_dropScopes.pop_back(); }
        Dropping(const Dropping&) = delete;
        Dropping& operator=(const Dropping&) = delete;

    private:
        Reader& m_reader;
    };
    /// "geometry \"Box-mesh\" (line 12)" and the like, for the line that drops it.
    std::string DescribeDropped(const DropScope& scope) const;

    /// Reports a fault naming the document and the element; returns false. Inside a drop scope
    /// the line also names the element that is left out; elsewhere the document is refused.
    bool Fail(const xmlNode* element, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// Reports something left out while the load goes on.
    void Note(const xmlNode* element, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReportV(const xmlNode* element, const char* suffix, const char* format, va_list args);
    xmlNode* Resolve(const std::string& url) const;
    /// The element a url names in this document ("#id", or "path#id" whose path, relative or
    /// absolute, leads to this document); null for another document or a missing id.
    xmlNode* ResolveLocal(const std::string& url) const;
    /// True when a url's path (decoded) leads to this document: the same path compared without
    /// case, or another path to the same file (device and inode), links followed.
    bool NamesThisDocument(const std::string& path) const;
    /// The array an accessor names with its "source" attribute; null without the attribute (the
    /// source's own array is read then). False, with an error line, when it names nothing here.
    bool AccessorArray(xmlNode* accessor, xmlNode*& array);
    /// Parses an element's numbers; a number beyond the float range is noted as it is cut.
    bool ParseNumbers(const xmlNode* element, std::vector<float>& out);
    /// The checked values of a float_array, parsed once; null (with an error line) on a refusal.
    const std::vector<float>* FloatArrayValues(xmlNode* array);

    bool ReadAsset(xmlNode* root);
    /// Once everything is read: a unit that would scale a length of the document beyond the float
    /// range is replaced by the default, 1, with the line a unit that is no positive number gets.
    void CheckUnitScale();
    bool ReadGeometries(xmlNode* root);
    bool ReadMesh(Geometry& geometry, xmlNode* meshElement);
    bool ReadPolygons(Mesh& mesh, xmlNode* element, const std::string& verticesId);
    /// The float source of the mesh that an input names, fitted to the input's semantic; null
    /// with the reason in why when the input cannot be read.
    Source* InputSource(Mesh& mesh, const std::string& ref, Semantic semantic, const std::string& semanticName,
                        std::string& why);
    /// Takes a controller that could not be read out of the library; controllers over it reach
    /// its base geometry directly.
    void DropController(Controller* controller);
    bool ReadMaterials(xmlNode* root);
    bool ReadControllers(xmlNode* root);
    bool ReadSkin(Controller& controller, xmlNode* skin);
    bool ReadMorph(Controller& controller, xmlNode* morph);
    bool ReadScene(xmlNode* root);
    bool ReadLibraryNodes(xmlNode* root);
    bool ReadNode(SceneNode& node, xmlNode* element, int depth);
    bool LinkInstancedNodes();
    bool ReadAnimations(xmlNode* parent, const std::string& animationName, int depth);
    bool ReadChannel(xmlNode* channel, const std::string& animationName);

    /// Reads a float source. With notFloat given, a source whose accessor reads another kind of
    /// array (names, integers) or binds no value is not refused: *notFloat is set instead.
    bool ReadFloatSource(xmlNode* source, FloatSource& out, bool* notFloat = nullptr);
    bool ReadNameSource(xmlNode* source, std::vector<std::string>& out);

    std::string m_name;
    Document* m_document = nullptr;
    std::unordered_map<std::string, xmlNode*> m_ids;
    std::unordered_map<std::string, SceneNode*> m_nodes;
    xmlNode* m_unitElement = nullptr;  ///< the asset's <unit> with a usable meter attribute
    std::unordered_map<const xmlNode*, Transform*> m_transformElements;  // each transform by its element
    std::vector<std::pair<SceneNode*, xmlNode*>> m_instanceNodes;  // node, its <instance_node>
    std::unordered_map<const xmlNode*, std::vector<float>> m_arrayValues;
    bool m_decimalCommasNoted = false;  ///< the note on numbers with decimal commas is given once
    std::set<std::string> m_otherSources;  // ids of the current mesh's sources without float values
    std::set<std::string> m_droppedSources;  // ids of the current mesh's sources that were left out
    std::set<std::string> m_droppedGeometries;
    std::vector<DropScope> m_dropScopes;
    std::vector<std::pair<Controller*, Controller*>> m_pendingMorphBases;  // morph, controller it names
};

}  // namespace dae::detail
