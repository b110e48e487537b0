// Writes the model back into the document's XML tree and saves it.

#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Binding.h"
#include "Report.h"
#include "XmlHelpers.h"
#include "dae/Document.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace dae::detail {

// Rewrites in place the XML elements the model was read from, keeping the rest of the tree and its
// indentation, then serialises the whole tree to the path. Float arrays are edited in m_arrays and
// written back only near the end of Save, so several curves or skins that share one array all
// write into the same copy.
class Writer {
public:
    explicit Writer(Document& document) : m_document(document) {}
    bool Save(std::string_view path);

private:
    // Reports what with the shown path and returns false, so callers can return its result
    // directly.
    bool Fail(const char* what);
    void WriteAsset();
    bool WriteMesh(Mesh& mesh);
    bool WritePolygons(Mesh& mesh, Polygons& set);
    void WriteSource(Source& source);
    void WriteNode(SceneNode& node);
    void WriteCurves(Transform& transform);
    void WriteSkin(SkinController& skin);
    // The editable copy of a float array, parsed on first request and cached; null for a null
    // element.
    std::vector<float>* Array(xmlNode* floatArray);
    /// An id no element of the document has yet, made from base.
    std::string NewId(const std::string& base);
    /// Brings back arrays that went with removed elements but that accessors still read.
    void KeepArraysStillRead();

    Document& m_document;
    std::string m_path;
    // Keyed by element; flushed to text and count in Save after every curve and skin has written
    // into it.
    std::map<xmlNode*, std::vector<float>> m_arrays;  // float arrays being rewritten
    std::set<std::string> m_usedIds;  // filled on the first NewId
};

namespace {

xmlNode* NewChild(xmlNode* parent, const char* name) {
    return xmlNewChild(parent, parent->ns, reinterpret_cast<const xmlChar*>(name), nullptr);
}

// Creates an element in the parent's namespace and places it before before, or last when before is
// null; it adds no indenting text.
xmlNode* NewBefore(xmlNode* parent, xmlNode* before, const char* name) {
    xmlNode* node = xmlNewNode(parent->ns, reinterpret_cast<const xmlChar*>(name));
    if (before) {
        xmlAddPrevSibling(before, node);
    } else {
        xmlAddChild(parent, node);
    }
    return node;
}

// True only for a text node made of spaces, tabs and line ends; a null node or an element is never
// blank.
bool IsBlank(const xmlNode* node) {
    if (!node || node->type != XML_TEXT_NODE || !node->content) {
        return false;
    }
    for (const xmlChar* c = node->content; *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
            return false;
        }
    }
    return true;
}

// Removes the named children, with the blank text that indented each of them.
void RemoveChildren(xmlNode* parent, std::initializer_list<std::string_view> names) {
    // next is taken before c can be freed.
    for (xmlNode* c = parent->children; c;) {
        xmlNode* next = c->next;
        for (std::string_view name : names) {
            if (IsElement(c, name)) {
                // Only the one blank text right before a removed child goes, so each remaining
                // child keeps its own indent.
                if (IsBlank(c->prev)) {
                    xmlNode* blank = c->prev;
                    xmlUnlinkNode(blank);
                    xmlFreeNode(blank);
                }
                xmlUnlinkNode(c);
                xmlFreeNode(c);
                // A child is removed once even when its name is listed twice.
                break;
            }
        }
        c = next;
    }
}

// The indentation of an element: the blanks after the last line end before it.
std::string IndentOf(const xmlNode* node) {
    // Without blank text before it, an element has no indent to copy.
    if (!IsBlank(node->prev)) {
        return {};
    }
    std::string text = reinterpret_cast<const char*>(node->prev->content);
    // For "\n    " before the node the indent is four spaces; blank text with no line end gives
    // none.
    size_t line = text.rfind('\n');
    return line == std::string::npos ? std::string() : text.substr(line + 1);
}

// Inserts a line end plus indent before before, or at the end of parent when before is null, so
// the next new element starts its own line.
void AddBlankBefore(xmlNode* parent, xmlNode* before, const std::string& indent) {
    xmlNode* blank = xmlNewText(reinterpret_cast<const xmlChar*>(("\n" + indent).c_str()));
    if (before) {
        xmlAddPrevSibling(before, blank);
    } else {
        xmlAddChild(parent, blank);
    }
}

std::string Number(size_t value) { return std::to_string(value); }

}  // namespace

bool Writer::Fail(const char* what) {
    ReportError("[dae::SaveDocument] %s: %s\n", plat::ShownPath(m_path).c_str(), what);
    return false;
}

std::vector<float>* Writer::Array(xmlNode* floatArray) {
    if (!floatArray) {
        return nullptr;
    }
    auto it = m_arrays.find(floatArray);
    if (it == m_arrays.end()) {
        std::vector<float> values;
        // Every array the model points to was read at load, and read the same way here.
        ParseFloatsOrDecimalCommas(Text(floatArray), values);
        it = m_arrays.emplace(floatArray, std::move(values)).first;
    }
    return &it->second;
}

// Makes sure the asset has a unit and an up axis, then writes the model's values into them. A
// missing asset is created as the root's first child and recorded in the document, so a later save
// reuses it.
void Writer::WriteAsset() {
    xmlNode* root = xmlDocGetRootElement(m_document.m_xml);
    xmlNode* asset = m_document.m_assetElement;
    if (!asset) {
        asset = xmlNewNode(root->ns, reinterpret_cast<const xmlChar*>("asset"));
        if (root->children) {
            xmlAddPrevSibling(root->children, asset);
        } else {
            xmlAddChild(root, asset);
        }
        m_document.m_assetElement = asset;
    }
    const Asset& record = m_document.m_asset;
    xmlNode* upAxis = Child(asset, "up_axis");
    xmlNode* unit = Child(asset, "unit");
    // A new unit goes before up_axis when there is one, keeping the unit ahead of the up axis.
    if (!unit) {
        unit = NewBefore(asset, upAxis, "unit");
        SetAttribute(unit, "name", "meter");
    }
    std::string meter;
    AppendFloat(meter, record.GetUnitInMeters());
    SetAttribute(unit, "meter", meter);
    // Only a unit of exactly one meter renames it to meter; other values keep the name that was
    // already there.
    if (record.GetUnitInMeters() == 1.0f) {
        SetAttribute(unit, "name", "meter");
    }
    if (!upAxis) {
        upAxis = NewChild(asset, "up_axis");
    }
    // Any axis other than X and Z is written as Y_UP.
    SetText(upAxis, record.GetUpAxis() == UpAxis::X ? "X_UP" : record.GetUpAxis() == UpAxis::Z ? "Z_UP" : "Y_UP");
}

// The ids are gathered from the whole tree on the first call, and the set then grows with each id
// handed out, so ids made during one save never collide with each other.
std::string Writer::NewId(const std::string& base) {
    if (m_usedIds.empty()) {
        for (xmlNode* node : ElementsBelow(xmlDocGetRootElement(m_document.m_xml))) {
            bool present = false;
            std::string id = Attribute(node, "id", &present);
            if (present) {
                m_usedIds.insert(std::move(id));
            }
        }
    }
    std::string id = base;
    // Tries base, then base-2, base-3 and so on; with "box" and "box-2" taken, "box-3" is
    // returned.
    for (size_t n = 2; m_usedIds.count(id); ++n) {
        id = base + "-" + Number(n);
    }
    m_usedIds.insert(id);
    return id;
}

// Writes the source's values, count and stride into its float array and accessor; a source that
// lacks either an array or an accessor is left as it is.
void Writer::WriteSource(Source& source) {
    if (!source.m_floatArray || !source.m_accessor) {
        return;
    }
    xmlNode* accessor = source.m_accessor;
    if (!source.m_ownArray) {
        // The values came from another source's array, which others may still read: the source
        // gets an array of its own (the one it holds, when it holds a float array it does not read).
        xmlNode* element = source.m_element;
        // An existing float_array child is reused; otherwise a new one goes before the first
        // element child, taking that child's indent.
        xmlNode* array = Child(element, "float_array");
        if (!array) {
            xmlNode* first = element->children;
            while (first && first->type != XML_ELEMENT_NODE) {
                first = first->next;
            }
            const std::string indent = first ? IndentOf(first) : std::string();
            array = NewBefore(element, first, "float_array");
            // The blank goes between the new array and the first child, so the first child keeps
            // its own line.
            if (first) {
                AddBlankBefore(element, first, indent);
            }
        }
        bool present = false;
        std::string id = Attribute(array, "id", &present);
        // An array without an id, or with an empty one, gets a fresh id derived from the source's
        // id, so the accessor's reference can name it.
        if (!present || id.empty()) {
            id = NewId((source.GetDaeId().empty() ? std::string("source") : source.GetDaeId()) + "-array");
            SetAttribute(array, "id", id);
        }
        SetAttribute(accessor, "source", "#" + id);
        source.m_floatArray = array;
        source.m_ownArray = true;
        // Marked not plain, so the params below are always rebuilt for the new array.
        source.m_plainLayout = false;
    }
    SetText(source.m_floatArray, FormatFloats(source.GetData(), source.GetDataCount(), source.GetStride()));
    SetAttribute(source.m_floatArray, "count", Number(source.GetDataCount()));
    SetAttribute(accessor, "count", Number(source.GetValueCount()));
    SetAttribute(accessor, "stride", Number(source.GetStride()));
    // The rewritten values start at the array's beginning, so any offset is dropped.
    xmlUnsetProp(accessor, reinterpret_cast<const xmlChar*>("offset"));
    if (!source.m_plainLayout || Children(accessor, "param").size() != source.GetStride()) {
        // The stride changed (tangents rebuilt, for instance): name the new components.
        static const char* const kXyz[] = {"X", "Y", "Z", "W"};
        static const char* const kStp[] = {"S", "T", "P", "Q"};
        static const char* const kRgb[] = {"R", "G", "B", "A"};
        // Texture coordinates are named S T P Q, colors R G B A, everything else X Y Z W.
        const char* const* names = source.GetType() == Semantic::TexCoord ? kStp
            : source.GetType() == Semantic::Color                         ? kRgb
                                                                          : kXyz;
        RemoveChildren(accessor, {"param"});
        for (uint32_t i = 0; i < source.GetStride(); ++i) {
            xmlNode* param = NewChild(accessor, "param");
            // Components past the fourth get a param with a type but no name.
            if (i < 4) {
                SetAttribute(param, "name", names[i]);
            }
            SetAttribute(param, "type", "float");
        }
    }
}

// Replaces a polygon set's inputs and index elements with ones built from the model, interleaving
// each corner's indices from every list in use. It fails when a list's length differs from the
// corner total that the face counts add up to.
bool Writer::WritePolygons(Mesh& mesh, Polygons& set) {
    // New offsets: one per distinct list, in the order the inputs first use them.
    std::vector<size_t> lists;
    for (const auto& input : set.m_inputs) {
        if (std::find(lists.begin(), lists.end(), input->m_list) == lists.end()) {
            lists.push_back(input->m_list);
        }
    }
    size_t corners = set.GetFaceVertexCountTotal();
    for (size_t list : lists) {
        // Checked before any child is removed, so a failure leaves this element untouched.
        if (set.m_lists[list].indices.size() != corners) {
            return Fail("the index lists of a polygon set differ in length from its faces");
        }
    }
    // The offset of a list is its position in lists; inputs on lists 0, 2, 0 give lists {0, 2}, so
    // list 0 gets offset 0 and list 2 gets offset 1.
    auto offsetOf = [&](size_t list) {
        return static_cast<size_t>(std::find(lists.begin(), lists.end(), list) - lists.begin());
    };

    xmlNode* element = set.m_element;
    // Other children stay, and the new ones are placed before the first of them.
    RemoveChildren(element, {"input", "vcount", "p", "ph", "h"});
    xmlNode* first = element->children;
    while (first && first->type != XML_ELEMENT_NODE) {
        first = first->next;
    }
    // The set's own indent; its new children are written two spaces deeper.
    const std::string indent = IndentOf(element);
    xmlNode* anchor = nullptr;  // new children go before it (at the end when null)
    if (first) {
        // New children go before the blank that indents the first kept child, so that child keeps
        // its line.
        anchor = IsBlank(first->prev) ? first->prev : first;
    } else {
        // With no other element left, leftover blank text is cleared; the closing tag's line is
        // added back at the end.
        for (xmlNode* c = element->children; c;) {
            xmlNode* next = c->next;
            if (IsBlank(c)) {
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
            c = next;
        }
    }
    auto newChild = [&](const char* name) {
        AddBlankBefore(element, anchor, indent + "  ");
        return NewBefore(element, anchor, name);
    };
    auto addInput = [&](const std::string& semantic, const std::string& source, size_t offset, int32_t setNumber) {
        xmlNode* node = newChild("input");
        SetAttribute(node, "semantic", semantic);
        SetAttribute(node, "source", "#" + source);
        SetAttribute(node, "offset", Number(offset));
        // A negative set number means the input had none, and no set attribute is written.
        if (setNumber >= 0) {
            SetAttribute(node, "set", Number(static_cast<size_t>(setNumber)));
        }
    };
    // The inputs that came from the vertices element go back to one VERTEX input, where they
    // still share a list; one that was given its own list is written on its own.
    const PolygonsInput* vertexInput = nullptr;
    // The first input that came from the vertices element stands for all of them.
    for (const auto& input : set.m_inputs) {
        if (input->m_fromVertices) {
            vertexInput = input.get();
            break;
        }
    }
    for (const auto& input : set.m_inputs) {
        // Other vertex inputs on the same list are skipped; one on another list falls through and
        // is written with its own semantic and source.
        if (input->m_fromVertices && vertexInput && input->m_list == vertexInput->m_list) {
            if (input.get() == vertexInput) {
                addInput("VERTEX", Attribute(mesh.m_verticesElement, "id"), offsetOf(input->m_list), input->m_set);
            }
            continue;
        }
        addInput(input->m_semanticName, input->m_source->GetDaeId(), offsetOf(input->m_list), input->m_set);
    }

    // Covers corners from through to minus one, each giving one index per list in offset order;
    // with lists {0, 2}, corner k gives list 0's index k, then list 2's.
    auto cornerText = [&](size_t from, size_t to) {
        std::vector<uint32_t> values;
        values.reserve((to - from) * lists.size());
        for (size_t k = from; k < to; ++k) {
            for (size_t list : lists) {
                values.push_back(set.m_lists[list].indices[k]);
            }
        }
        return FormatInts(values.data(), values.size());
    };
    const std::string& kind = set.m_elementName;
    // The count attribute is the number of faces, not of corners.
    SetAttribute(element, "count", Number(set.GetFaceCount()));
    // Triangles, lines and polylist carry all corners in one p, polylist with its vcount first.
    // Any other kind gets one p per face; face counts 4 and 3 give one p for corners 0 to 3 and
    // another for 4 to 6.
    if (kind == "triangles" || kind == "lines" || kind == "polylist") {
        if (kind == "polylist") {
            SetText(newChild("vcount"), FormatInts(set.m_faceVertexCounts.data(), set.m_faceVertexCounts.size()));
        }
        SetText(newChild("p"), cornerText(0, corners));
    } else {
        size_t at = 0;
        for (uint32_t count : set.m_faceVertexCounts) {
            SetText(newChild("p"), cornerText(at, at + count));
            at += count;
        }
    }
    if (!first) {
        AddBlankBefore(element, nullptr, indent);  // the closing tag on its own line
    }
    return true;
}

// Sources are written before polygon sets; the first set that fails stops the mesh and the save.
bool Writer::WriteMesh(Mesh& mesh) {
    for (auto& source : mesh.m_sources) {
        WriteSource(*source);
    }
    for (auto& set : mesh.m_polygons) {
        if (!WritePolygons(mesh, *set)) {
            return false;
        }
    }
    return true;
}

// Writes each bound curve's keys back into the output and tangent arrays it was read from, and
// retargets its channel when the binding names a member.
void Writer::WriteCurves(Transform& transform) {
    AnimatedValue& animated = *transform.m_animated;
    for (size_t slot = 0; slot < animated.m_curves.size(); ++slot) {
        AnimationCurve* curve = animated.m_curves[slot].get();
        if (!curve || !curve->m_binding) {
            continue;
        }
        CurveBinding& binding = *curve->m_binding;
        size_t component = binding.component;
        // With a member target the binding holds the component to write; otherwise the curve's
        // slot is the component within the array entry.
        if (binding.memberTarget) {
            // The curve may now animate another value: point its channel there.
            std::string target = Attribute(binding.channel, "target");
            size_t slash = target.find('/');
            // The member part starts at the first "." or "(" after the slash; for
            // "node/rotateX.ANGLE" the kept part is "node/rotateX".
            size_t member = target.find_first_of(".(", slash == std::string::npos ? 0 : slash);
            std::string qualifier(animated.GetQualifier(slot));
            // A dot qualifier is kept only for a dot member; otherwise the slot is indexed, and
            // for a matrix it is split into row and column, so slot 6 gives "(1)(2)".
            if (!binding.dotMember || qualifier.empty() || qualifier[0] != '.') {
                qualifier = "(" + Number(slot) + ")";
                if (transform.GetType() == TransformType::Matrix) {
                    qualifier = "(" + Number(slot / 4) + ")(" + Number(slot % 4) + ")";
                }
            }
            // A target without a member part is left unchanged.
            if (member != std::string::npos) {
                SetAttribute(binding.channel, "target", target.substr(0, member) + qualifier);
            }
        } else {
            component = slot;
        }
        std::vector<float>* output = Array(binding.output.array);
        std::vector<float>* inTangent = Array(binding.inTangent.array);
        std::vector<float>* outTangent = Array(binding.outTangent.array);
        // A write happens only inside the array, so a null array or an index past its end is
        // skipped.
        auto put = [](std::vector<float>* array, size_t index, float value) {
            if (array && index < array->size()) {
                (*array)[index] = value;
            }
        };
        for (size_t k = 0; k < curve->m_keys.size(); ++k) {
            const AnimationKey& key = curve->m_keys[k];
            put(output, binding.output.At(k, component), key.output);
            // 2D tangents hold x and y per component, at 2c and 2c+1; otherwise only y is stored,
            // at c.
            if (binding.tangents2D) {
                put(inTangent, binding.inTangent.At(k, 2 * component), key.inTangent.x);
                put(inTangent, binding.inTangent.At(k, 2 * component + 1), key.inTangent.y);
                put(outTangent, binding.outTangent.At(k, 2 * component), key.outTangent.x);
                put(outTangent, binding.outTangent.At(k, 2 * component + 1), key.outTangent.y);
            } else {
                put(inTangent, binding.inTangent.At(k, component), key.inTangent.y);
                put(outTangent, binding.outTangent.At(k, component), key.outTangent.y);
            }
        }
    }
}

// Rewrites every transform's text from its values and its curves, then does the same for each
// child, depth first.
void Writer::WriteNode(SceneNode& node) {
    for (auto& transform : node.m_transforms) {
        SetText(transform->m_element, FormatFloats(transform->m_values.data(), transform->m_values.size()));
        WriteCurves(*transform);
    }
    for (auto& child : node.m_children) {
        WriteNode(*child);
    }
}

// Writes the bind shape matrix, the inverse bind matrices inside their array, and a rebuilt
// vertex_weights count, vcount and v.
void Writer::WriteSkin(SkinController& skin) {
    xmlNode* bindShape = Child(skin.m_element, "bind_shape_matrix");
    // A missing bind_shape_matrix is added only when the matrix differs from a default-constructed
    // one, and it becomes the skin's first child.
    if (!bindShape && !(skin.m_bindShape == Matrix44())) {
        bindShape = NewBefore(skin.m_element, skin.m_element->children, "bind_shape_matrix");
    }
    if (bindShape) {
        SetText(bindShape, FormatFloats(skin.m_bindShape.m.data(), 16, 4));
    }
    if (std::vector<float>* matrices = Array(skin.m_inverseBindArray)) {
        for (size_t j = 0; j < skin.m_joints.size(); ++j) {
            // Each of up to 16 matrix values goes to offset + j * stride + its position; with
            // offset 0, stride 16, joint 2 and position 5 that is index 37.
            for (size_t i = 0; i < 16 && i < skin.m_inverseBindPositions.size(); ++i) {
                size_t at = skin.m_inverseBindOffset + j * skin.m_inverseBindStride + skin.m_inverseBindPositions[i];
                if (at < matrices->size()) {
                    (*matrices)[at] = skin.m_joints[j].bindPoseInverse.m[i];
                }
            }
        }
    }
    xmlNode* weights = Child(skin.m_element, "vertex_weights");
    if (!weights) {
        return;
    }
    size_t stride = 0;
    size_t jointOffset = 0;
    size_t weightOffset = 0;
    // The stride is one past the largest input offset; an input whose offset yields no number
    // counts as offset 0.
    for (xmlNode* input : Children(weights, "input")) {
        std::vector<int64_t> offset;
        ParseInts(Attribute(input, "offset"), offset);
        size_t value = offset.empty() ? 0 : static_cast<size_t>(offset[0]);
        stride = std::max(stride, value + 1);
        if (Attribute(input, "semantic") == "JOINT") {
            jointOffset = value;
        } else if (Attribute(input, "semantic") == "WEIGHT") {
            weightOffset = value;
        }
    }
    std::vector<uint32_t> vcount;
    std::vector<int64_t> v;
    for (const SkinInfluence& influence : skin.m_influences) {
        // Each influence adds its pair count to vcount and one stride-wide group per pair, with
        // the joint and weight indices at their offsets and 0 elsewhere; with JOINT at 0 and
        // WEIGHT at 1, the pair (3, 7) adds "3 7".
        vcount.push_back(static_cast<uint32_t>(influence.pairs.size()));
        for (const JointWeightPair& pair : influence.pairs) {
            size_t at = v.size();
            v.resize(at + stride, 0);
            v[at + jointOffset] = pair.jointIndex;
            v[at + weightOffset] = pair.weightIndex;
        }
    }
    SetAttribute(weights, "count", Number(skin.m_influences.size()));
    xmlNode* vcountElement = Child(weights, "vcount");
    if (!vcountElement) {
        vcountElement = NewChild(weights, "vcount");
    }
    SetText(vcountElement, FormatInts(vcount.data(), vcount.size()));
    xmlNode* vElement = Child(weights, "v");
    if (!vElement) {
        vElement = NewChild(weights, "v");
    }
    std::string text;
    // The v values are joined by single spaces.
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) {
            text += ' ';
        }
        text += std::to_string(v[i]);
    }
    SetText(vElement, text);
}

// The document's _private holds a node that keeps removed elements. Ids are gathered from the live
// tree, and each accessor whose "#id" reference names no live element gets the matching array
// moved from there into its source.
void Writer::KeepArraysStillRead() {
    auto* removed = static_cast<xmlNode*>(m_document.m_xml->_private);
    if (!removed || !removed->children) {
        return;
    }
    std::map<std::string, xmlNode*> live;
    std::vector<xmlNode*> accessors;
    for (xmlNode* node : ElementsBelow(xmlDocGetRootElement(m_document.m_xml))) {
        bool present = false;
        std::string id = Attribute(node, "id", &present);
        if (present) {
            live.emplace(std::move(id), node);
        }
        if (IsElement(node, "accessor")) {
            accessors.push_back(node);
        }
    }
    for (xmlNode* accessor : accessors) {
        std::string ref = Attribute(accessor, "source");
        // Only local "#id" references are checked, and one that already resolves in the live tree
        // is left alone.
        if (ref.size() < 2 || ref[0] != '#' || live.count(ref.substr(1))) {
            continue;
        }
        // An array of a removed element (another geometry's, say) is read here too: it moves
        // into the source that reads it, under its own id, so the reference holds again.
        xmlNode* array = nullptr;
        for (xmlNode* node : ElementsBelow(removed)) {
            // The holding node itself is never taken.
            if (node != removed && Attribute(node, "id") == ref.substr(1)) {
                array = node;
                break;
            }
        }
        // The accessor must sit two levels below a source element; otherwise nothing moves.
        xmlNode* source = accessor->parent ? accessor->parent->parent : nullptr;
        if (!array || !IsElement(source, "source")) {
            continue;
        }
        xmlUnlinkNode(array);
        xmlNode* first = source->children;
        while (first && first->type != XML_ELEMENT_NODE) {
            first = first->next;
        }
        if (first) {
            // The array goes before the source's first element child.
            xmlAddPrevSibling(first, array);
        } else {
            xmlAddChild(source, array);
        }
        // Recorded as live, so a later accessor reading the same id finds it and does not move
        // anything again.
        live.emplace(ref.substr(1), array);
    }
}

// Every step that edits float arrays runs before the arrays are flushed, and removed arrays are
// brought back after that, so the serialised tree holds both the edits and the references.
bool Writer::Save(std::string_view path) {
    m_path = std::string(path);
    if (!m_document.m_xml) {
        return Fail("no document");
    }
    WriteAsset();
    for (size_t i = 0; i < m_document.m_geometries.GetEntityCount(); ++i) {
        // A geometry without a mesh is skipped; a failing mesh ends the save before the file is
        // written.
        if (Mesh* mesh = m_document.m_geometries.GetEntity(i)->GetMesh(); mesh && !WriteMesh(*mesh)) {
            return false;
        }
    }
    for (size_t i = 0; i < m_document.m_controllers.GetEntityCount(); ++i) {
        if (SkinController* skin = m_document.m_controllers.GetEntity(i)->GetSkinController()) {
            WriteSkin(*skin);
        }
    }
    if (m_document.m_visualScene) {
        WriteNode(*m_document.m_visualScene);
    }
    for (auto& node : m_document.m_libraryNodes) {
        WriteNode(*node);
    }
    // Each cached array gets its text and count from its edited values, once.
    for (auto& [array, values] : m_arrays) {
        SetText(array, FormatFloats(values.data(), values.size()));
        SetAttribute(array, "count", Number(values.size()));
    }
    KeepArraysStillRead();

    xmlChar* bytes = nullptr;
    int size = 0;
    // Serialised as UTF-8 with no added formatting, so the kept blank text alone sets the layout.
    xmlDocDumpFormatMemoryEnc(m_document.m_xml, &bytes, &size, "UTF-8", 0);
    if (!bytes || size <= 0) {
        xmlFree(bytes);
        return Fail("the document could not be serialised");
    }
    // Durable before it returns (its data before its name, its folder after): a saved document
    // may witness that everything written before it is complete.
    bool written = plat::WriteFile(path, bytes, static_cast<size_t>(size), true);
    xmlFree(bytes);
    if (!written) {
        // The error is read before the report and set again after it, so the caller sees the
        // write's own error.
        const uint32_t error = plat::GetLastError();
        char reason[256];
        ReportError("[dae::SaveDocument] %s: write failed (error %u: %s)\n", plat::ShownPath(m_path).c_str(), error,
                    plat::ErrorText(error, reason, sizeof reason));
        plat::SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace dae::detail

namespace dae {

// A null document is refused without an error line; otherwise a fresh Writer performs one save.
bool SaveDocument(Document* document, std::string_view path) {
    if (!document) {
        return false;
    }
    return detail::Writer(*document).Save(path);
}

}  // namespace dae
