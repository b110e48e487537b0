#pragma once
// A loaded COLLADA 1.4 document: load, query, save.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dae/Asset.h"
#include "dae/Controller.h"
#include "dae/Geometry.h"
#include "dae/Material.h"
#include "dae/SceneNode.h"

namespace dae {

class Document {
public:
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// The path (or name) the document was loaded from, for messages.
    const std::string& GetFilePath() const { return m_path; }
    /// The asset record; never null (a document without one has the defaults).
    Asset* GetAsset() { return &m_asset; }
    /// Never null; empty when the document has no geometries.
    GeometryLibrary* GetGeometryLibrary() { return &m_geometries; }
    /// Never null.
    ControllerLibrary* GetControllerLibrary() { return &m_controllers; }
    /// Never null.
    MaterialLibrary* GetMaterialLibrary() { return &m_materials; }
    /// Root of the visual scene the document's scene instantiates, or null when there is none.
    SceneNode* GetVisualSceneInstance() const { return m_visualScene.get(); }
    /// The top-level nodes of the <library_nodes> elements, in document order (their parent is
    /// null). Scene nodes reach them through their instantiated nodes.
    size_t GetLibraryNodeCount() const { return m_libraryNodes.size(); }
    /// The library node at index, or null beyond the count.
    SceneNode* GetLibraryNode(size_t index) const {
        return index < m_libraryNodes.size() ? m_libraryNodes[index].get() : nullptr;
    }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    friend class Geometry;
    Document();
    std::string m_path;
    Asset m_asset;
    GeometryLibrary m_geometries;
    ControllerLibrary m_controllers;
    MaterialLibrary m_materials;
    std::unique_ptr<SceneNode> m_visualScene;
    std::vector<std::unique_ptr<SceneNode>> m_libraryNodes;
    _xmlDoc* m_xml = nullptr;
    _xmlNode* m_assetElement = nullptr;
};

/// Loads a document from a path in system form. Null, with an error line naming the file and
/// the cause, when the file cannot be read, is not well-formed XML, has no COLLADA 1.4.x root,
/// declares entities, names a scene that it does not hold (one in another document), nests nodes
/// or animations deeper than 512, or has controllers or nodes that refer to themselves in a cycle. A fault inside a geometry (a source, a polygon set, an input), a
/// controller or an animation channel costs only that element: the model is built without it (the
/// document's own XML keeps it, untouched), and a line names the element, its id and its line. A
/// unit, up axis or transform that cannot be read takes its default (1 metre, Y up, the identity),
/// with such a line. Never reads outside the network or external entities.
std::unique_ptr<Document> LoadDocument(std::string_view path);
/// The same from bytes in memory; name stands for the document in messages.
std::unique_ptr<Document> LoadDocumentFromMemory(const void* data, size_t size, std::string_view name);

/// Writes the document, with its current model data, to a path in system form as UTF-8.
/// False (with an error line) on any failure; the file is then left as it was.
bool SaveDocument(Document* document, std::string_view path);

}  // namespace dae
