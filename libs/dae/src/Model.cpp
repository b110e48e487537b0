// Operations of the document model that need no XML reading or writing.

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "Binding.h"
#include "dae/Asset.h"
#include "dae/Controller.h"
#include "dae/Document.h"
#include "dae/Geometry.h"
#include "dae/Mesh.h"
#include "dae/SceneNode.h"

namespace dae {

namespace {

// Takes an element out of the document. It is kept, detached, until the document goes: other
// parts of the model (an accessor reading a shared array, a curve's output) may still point
// into it, and writing there then changes nothing that is saved.
void RemoveElement(_xmlNode* node) {
    if (!node) {
        return;
    }
    // The node is unlinked first, so a node that is already detached, or already in the holder, is
    // simply moved.
    xmlUnlinkNode(node);
    xmlDoc* doc = node->doc;
    if (!doc) {
        // A node with no document has nothing to keep it, so it is freed at once.
        xmlFreeNode(node);
        return;
    }
    // The holder element lives in the document's _private slot, outside the tree, and is made on
    // first use; ~Document frees it together with everything moved into it.
    auto* removed = static_cast<xmlNode*>(doc->_private);
    if (!removed) {
        removed = xmlNewDocNode(doc, nullptr, BAD_CAST "removed", nullptr);
        doc->_private = removed;
    }
    xmlAddChild(removed, node);
}

// How many floats a transform of each type holds; the reader's transform table gives the same
// counts.
size_t ValueCountOf(TransformType type) {
    switch (type) {
        case TransformType::Translation:
        case TransformType::Scale:
            return 3;
        case TransformType::Rotation:
            return 4;
        case TransformType::Matrix:
            return 16;
        case TransformType::LookAt:
            return 9;
        case TransformType::Skew:
            return 7;
    }
    // A type outside the switch counts 0 values, so SetValues then accepts only an empty vector.
    return 0;
}

}  // namespace

// ---- Asset

Vector3 Asset::GetUpAxisVector() const {
    switch (m_upAxis) {
        case UpAxis::X:
            return {1, 0, 0};
        case UpAxis::Z:
            return {0, 0, 1};
        case UpAxis::Y:
            break;
    }
    // Y is the answer for UpAxis::Y and for any value outside the switch.
    return {0, 1, 0};
}

const AssetContributor* Asset::GetContributor(size_t index) const {
    // Bounds-checked: an index past the end gives null.
    return index < m_contributors.size() ? &m_contributors[index] : nullptr;
}

// ---- Source

const float* Source::GetValue(size_t index) const {
    // Entry index starts at index * stride in the flat data; an index past the last entry gives
    // null.
    return index < GetValueCount() ? m_data.data() + index * m_stride : nullptr;
}

bool Source::SetData(std::vector<float> data, uint32_t stride) {
    if (stride == 0) {
        return false;
    }
    // Drops a trailing part entry: 10 values with stride 3 keep 9.
    data.resize(data.size() / stride * stride);
    m_data = std::move(data);
    m_stride = stride;
    return true;
}

// ---- PolygonsInput

uint32_t PolygonsInput::GetOffset() const { return m_parent->m_lists[m_list].offset; }

// Inputs read their indices through m_list, an index into the set's lists, so several inputs can
// share one list.
const std::vector<uint32_t>& PolygonsInput::GetIndices() const { return m_parent->m_lists[m_list].indices; }

std::vector<uint32_t>& PolygonsInput::OwnIndices() {
    auto& lists = m_parent->m_lists;
    bool shared = false;
    for (const auto& other : m_parent->m_inputs) {
        if (other.get() != this && other->m_list == m_list) {
            shared = true;
            break;
        }
    }
    if (shared) {
        // Inputs at one offset read one list; an input that is given new indices gets its own,
        // so the others keep what they had.
        uint32_t offset = 0;
        // The copy takes an offset past every existing one, so no two lists share an offset: lists
        // at 0 and 2 give the copy offset 3.
        for (const auto& list : lists) {
            offset = std::max(offset, list.offset + 1);
        }
        Polygons::IndexList copy;
        copy.offset = offset;
        copy.indices = lists[m_list].indices;
        lists.push_back(std::move(copy));
        // This input now points at the appended copy; the other inputs keep the old list.
        m_list = lists.size() - 1;
    }
    return lists[m_list].indices;
}

// Setting, clearing and appending all go through OwnIndices, so only this input sees the change.
void PolygonsInput::SetIndices(std::vector<uint32_t> indices) { OwnIndices() = std::move(indices); }

void PolygonsInput::ClearIndices() { OwnIndices().clear(); }

void PolygonsInput::AddIndices(const uint32_t* indices, size_t count) {
    auto& list = OwnIndices();
    list.insert(list.end(), indices, indices + count);
}

// ---- Polygons

Polygons::~Polygons() = default;

// Sum of the face corner counts, which is the number of indices every input's list holds.
size_t Polygons::GetFaceVertexCountTotal() const {
    size_t total = 0;
    for (uint32_t count : m_faceVertexCounts) {
        total += count;
    }
    return total;
}

bool Polygons::IsTriangles() const {
    if (m_type != PrimitiveType::Polygons) {
        return false;
    }
    // Only sets of the Polygons type (triangles, polylist, polygons) count; all_of makes a set
    // with no faces count as triangles.
    return std::all_of(m_faceVertexCounts.begin(), m_faceVertexCounts.end(), [](uint32_t c) { return c == 3; });
}

PolygonsInput* Polygons::GetInput(size_t index) const {
    return index < m_inputs.size() ? m_inputs[index].get() : nullptr;
}

// Returns the first input with that semantic; FindInputs returns them all, in input order.
PolygonsInput* Polygons::FindInput(Semantic semantic) const {
    for (const auto& input : m_inputs) {
        if (input->m_semantic == semantic) {
            return input.get();
        }
    }
    return nullptr;
}

PolygonsInput* Polygons::FindInput(const Source* source) const {
    for (const auto& input : m_inputs) {
        if (input->m_source == source) {
            return input.get();
        }
    }
    return nullptr;
}

std::vector<PolygonsInput*> Polygons::FindInputs(Semantic semantic) const {
    std::vector<PolygonsInput*> out;
    for (const auto& input : m_inputs) {
        if (input->m_semantic == semantic) {
            out.push_back(input.get());
        }
    }
    return out;
}

// Finds a list through the inputs, so a list that no input reads any more is not found.
const std::vector<uint32_t>* Polygons::FindIndices(uint32_t offset) const {
    for (const auto& input : m_inputs) {
        if (m_lists[input->m_list].offset == offset) {
            return &m_lists[input->m_list].indices;
        }
    }
    return nullptr;
}

const std::vector<uint32_t>* Polygons::FindIndices(const PolygonsInput* input) const {
    // Only an input of this set is answered; an input of another set, or null, gives null.
    return input && input->m_parent == this ? &m_lists[input->m_list].indices : nullptr;
}

void Polygons::RemoveInputsOf(const Source* source) {
    // The inputs go, but the lists they read stay in m_lists.
    std::erase_if(m_inputs, [source](const auto& input) { return input->m_source == source; });
}

// ---- Mesh

Mesh::~Mesh() = default;

Source* Mesh::GetSource(size_t index) const { return index < m_sources.size() ? m_sources[index].get() : nullptr; }

Source* Mesh::FindSourceById(std::string_view id) const {
    for (const auto& source : m_sources) {
        if (source->GetDaeId() == id) {
            return source.get();
        }
    }
    return nullptr;
}

Source* Mesh::FindSourceByType(Semantic type) const {
    for (const auto& source : m_sources) {
        if (source->GetType() == type) {
            return source.get();
        }
    }
    return nullptr;
}

// Looks only among the vertices element's sources, not every source of the mesh.
Source* Mesh::GetPositionSource() const {
    for (Source* source : m_vertexSources) {
        if (source->GetType() == Semantic::Position) {
            return source;
        }
    }
    return nullptr;
}

Polygons* Mesh::GetPolygons(size_t index) const {
    return index < m_polygons.size() ? m_polygons[index].get() : nullptr;
}

bool Mesh::IsTriangles() const {
    // A mesh without sets is not triangles, though a set without faces counts as one.
    if (m_polygons.empty()) {
        return false;
    }
    return std::all_of(m_polygons.begin(), m_polygons.end(), [](const auto& p) { return p->IsTriangles(); });
}

// Order matters: every set's inputs drop the source, then its vertices entry and that entry's
// <input> elements go, then its own element, and the erase comes last because it destroys the
// Source the steps before still read. An unknown pointer changes nothing.
void Mesh::ReleaseSource(Source* source) {
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [source](const auto& s) { return s.get() == source; });
    if (it == m_sources.end()) {
        return;
    }
    for (auto& polygons : m_polygons) {
        polygons->RemoveInputsOf(source);
    }
    if (std::erase(m_vertexSources, source) && m_verticesElement) {
        std::string ref = "#" + source->GetDaeId();
        for (xmlNode* c = m_verticesElement->children; c;) {
            // Saved before RemoveElement unlinks c, which clears c's own sibling links.
            xmlNode* next = c->next;
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "input")) {
                xmlChar* value = xmlGetProp(c, BAD_CAST "source");
                // Matches the exact text "#" plus the source id; a missing attribute matches
                // nothing.
                if (value && ref == reinterpret_cast<const char*>(value)) {
                    RemoveElement(c);
                }
                xmlFree(value);
            }
            c = next;
        }
    }
    RemoveElement(source->m_element);
    m_sources.erase(it);
}

// The set's element moves to the holder, then the erase destroys the set; an unknown pointer
// changes nothing.
void Mesh::ReleasePolygons(Polygons* polygons) {
    auto it =
        std::find_if(m_polygons.begin(), m_polygons.end(), [polygons](const auto& p) { return p.get() == polygons; });
    if (it == m_polygons.end()) {
        return;
    }
    RemoveElement(polygons->m_element);
    m_polygons.erase(it);
}

// ---- Geometry

Geometry::~Geometry() = default;

void Geometry::ReleaseMesh() {
    if (m_mesh) {
        RemoveElement(m_mesh->m_element);
        m_mesh.reset();
    }
}

void Geometry::Release() {
    // Controllers keep plain pointers to geometries: forget this one before it goes.
    if (m_document) {
        ControllerLibrary* controllers = m_document->GetControllerLibrary();
        for (size_t i = 0; i < controllers->GetEntityCount(); ++i) {
            Controller* controller = controllers->GetEntity(i);
            if (SkinController* skin = controller->GetSkinController(); skin && skin->m_targetGeometry == this) {
                skin->m_targetGeometry = nullptr;
            }
            if (MorphController* morph = controller->GetMorphController()) {
                if (morph->m_baseTarget == this) {
                    morph->m_baseTarget = nullptr;
                }
                std::erase_if(morph->m_targets, [this](const MorphTarget& target) { return target.geometry == this; });
            }
        }
    }
    // The mesh model goes before the elements it points into are taken out.
    m_mesh.reset();
    RemoveElement(m_element);
    m_element = nullptr;
    // Without a library the object is not destroyed here; with one, nothing after the erase may
    // touch its members.
    if (m_library) {
        auto& entities = m_library->m_entities;
        auto it = std::find_if(entities.begin(), entities.end(), [this](const auto& g) { return g.get() == this; });
        if (it != entities.end()) {
            entities.erase(it);  // destroys this object
        }
    }
}

// ---- Controllers

Geometry* SkinController::GetBaseGeometry() const {
    if (m_targetGeometry) {
        return m_targetGeometry;
    }
    // Without its own geometry a skin asks the controller beneath it.
    return m_targetController ? m_targetController->GetBaseGeometry() : nullptr;
}

Geometry* Controller::GetBaseGeometry() const {
    // Controllers may nest (a skin over a morph); the reader refuses cycles, and the depth
    // limit keeps a damaged chain from recursing without end.
    const Controller* current = this;
    // Example: a skin with no geometry over a morph whose base is G moves to the morph on step 0
    // and returns G on step 1.
    for (int depth = 0; current && depth < 64; ++depth) {
        if (current->m_morph) {
            return current->m_morph->GetBaseTarget();
        }
        // A controller with neither a skin nor a morph has no base.
        if (!current->m_skin) {
            return nullptr;
        }
        if (current->m_skin->GetTargetGeometry()) {
            return current->m_skin->GetTargetGeometry();
        }
        current = current->m_skin->GetTargetController();
    }
    return nullptr;
}

// ---- Animation

AnimationCurve::~AnimationCurve() = default;

// Scales values and tangent heights, never times (key input and tangent x).
void AnimationCurve::ScaleValues(float factor) {
    for (auto& key : m_keys) {
        key.output *= factor;
        key.inTangent.y *= factor;
        key.outTangent.y *= factor;
    }
}

AnimatedValue::AnimatedValue() = default;
AnimatedValue::~AnimatedValue() = default;

std::string_view AnimatedValue::GetQualifier(size_t index) const {
    static const char* const kVector[] = {".X", ".Y", ".Z", ".ANGLE"};
    static const char* const kIndexed[] = {"(0)", "(1)", "(2)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)"};
    static const char* const kMatrix[] = {"(0)(0)", "(0)(1)", "(0)(2)", "(0)(3)", "(1)(0)", "(1)(1)",
                                          "(1)(2)", "(1)(3)", "(2)(0)", "(2)(1)", "(2)(2)", "(2)(3)",
                                          "(3)(0)", "(3)(1)", "(3)(2)", "(3)(3)"};
    // Indices past the curves, or an animated value without its transform, have no qualifier.
    if (index >= m_curves.size() || !m_parent) {
        return {};
    }
    // Example: Rotation index 3 gives ".ANGLE", Matrix index 6 gives "(1)(2)", Skew index 5 gives
    // "(5)".
    switch (m_parent->GetType()) {
        case TransformType::Translation:
        case TransformType::Scale:
        case TransformType::Rotation:
            return kVector[index];
        case TransformType::Matrix:
            return kMatrix[index];
        case TransformType::LookAt:
        case TransformType::Skew:
            return kIndexed[index];
    }
    return {};
}

int AnimatedValue::FindQualifier(std::string_view qualifier) const {
    // Upper-cased first, so ".x" finds ".X".
    std::string upper(qualifier);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (size_t i = 0; i < m_curves.size(); ++i) {
        if (GetQualifier(i) == upper) {
            return static_cast<int>(i);
        }
    }
    // "(i)" addresses any value by its position; "(r)(c)" a matrix cell.
    std::vector<size_t> numbers;
    // Each group is '(' with one to three digits and ')': close < 2 refuses "()", close > 4
    // refuses four digits or more.
    std::string_view rest = upper;
    while (!rest.empty()) {
        size_t close = rest.find(')');
        size_t value = 0;
        if (rest[0] != '(' || close == std::string_view::npos || close < 2 || close > 4) {
            return -1;
        }
        auto [ptr, ec] = std::from_chars(rest.data() + 1, rest.data() + close, value);
        // The whole group must be digits, so "(1A)" is refused.
        if (ec != std::errc() || ptr != rest.data() + close) {
            return -1;
        }
        numbers.push_back(value);
        rest.remove_prefix(close + 1);
    }
    // Starts past the end, so three or more groups give -1.
    size_t index = m_curves.size();
    if (numbers.size() == 1) {
        index = numbers[0];
    } else if (numbers.size() == 2 && numbers[0] < 4 && numbers[1] < 4 && m_parent &&
               m_parent->GetType() == TransformType::Matrix) {
        // Example: "(1)(2)" on a matrix gives 1 * 4 + 2 = 6; a row or column of 4 or more gives
        // -1.
        index = numbers[0] * 4 + numbers[1];
    }
    return index < m_curves.size() ? static_cast<int>(index) : -1;
}

AnimationCurve* AnimatedValue::GetCurve(size_t index) const {
    return index < m_curves.size() ? m_curves[index].get() : nullptr;
}

AnimationCurve* AnimatedValue::FindCurve(std::string_view qualifier) const {
    int index = FindQualifier(qualifier);
    // A qualifier found for a slot without a curve gives null.
    return index < 0 ? nullptr : m_curves[static_cast<size_t>(index)].get();
}

bool AnimatedValue::HasCurves() const {
    return std::any_of(m_curves.begin(), m_curves.end(), [](const auto& c) { return c != nullptr; });
}

void AnimatedValue::Remap(const std::vector<int>& from, const std::vector<float>& factor) {
    // old starts all null with the curves' size; the swap leaves m_curves that many empty slots
    // and old holding the curves.
    std::vector<std::unique_ptr<AnimationCurve>> old(m_curves.size());
    old.swap(m_curves);
    for (size_t i = 0; i < m_curves.size() && i < from.size(); ++i) {
        // A negative entry turns into a huge index and leaves the slot empty.
        auto source = static_cast<size_t>(from[i]);
        if (source < old.size() && old[source]) {
            m_curves[i] = std::move(old[source]);
            // factor is read at every index the loop reaches, so it needs at least that many
            // entries.
            if (factor[i] != 1.0f) {
                m_curves[i]->ScaleValues(factor[i]);
            }
        }
    }
    // Values not named in the map keep their curves.
    for (size_t i = 0; i < old.size(); ++i) {
        // Example: from {1, 0} over three curves swaps the first two and returns the third to its
        // own slot. A curve whose own slot was already filled stays in old and is destroyed with
        // it.
        if (old[i] && !m_curves[i]) {
            m_curves[i] = std::move(old[i]);
        }
    }
}

// ---- Transform

bool Transform::SetValues(std::vector<float> values) {
    // The count must match the type exactly: a translate takes 3, a matrix 16.
    if (values.size() != ValueCountOf(m_type)) {
        return false;
    }
    m_values = std::move(values);
    return true;
}

Vector3 Transform::GetVector() const {
    if (m_values.size() < 3 || m_type == TransformType::Matrix) {
        return {};
    }
    // Skew keeps its angle first, so its vector lies at values 1 to 3; look-at gives its first
    // three values.
    if (m_type == TransformType::Skew) {
        return {m_values[1], m_values[2], m_values[3]};
    }
    return {m_values[0], m_values[1], m_values[2]};
}

float Transform::GetAngle() const {
    if (m_type == TransformType::Rotation && m_values.size() == 4) {
        return m_values[3];
    }
    if (m_type == TransformType::Skew && !m_values.empty()) {
        return m_values[0];
    }
    return 0.0f;
}

Matrix44 Transform::GetMatrix() const {
    Matrix44 matrix;
    // Values are copied in stored order; any other type, or a wrong count, returns the matrix as
    // Matrix44 builds it.
    if (m_type == TransformType::Matrix && m_values.size() == 16) {
        std::copy(m_values.begin(), m_values.end(), matrix.m.begin());
    }
    return matrix;
}

// ---- Document

Document::Document() = default;

Document::~Document() {
    // The model points into the XML tree: drop the model first.
    m_visualScene.reset();
    m_libraryNodes.clear();
    m_geometries.m_entities.clear();
    m_controllers.m_entities.clear();
    m_materials.m_entities.clear();
    if (m_xml) {
        // The holder hangs outside the tree, so xmlFreeDoc does not reach it; it is freed first,
        // while its document still exists.
        xmlFreeNode(static_cast<xmlNode*>(m_xml->_private));  // the elements taken out
        xmlFreeDoc(m_xml);
    }
}

}  // namespace dae
