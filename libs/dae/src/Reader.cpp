/*
 * Builds the document model from COLLADA 1.4 text parsed by libxml2, keeping the XML tree alive so
 * model objects can point back at their elements. Load parses, refuses entity declarations and
 * foreign roots, maps every element id, then reads asset, geometries, materials, controllers, the
 * visual scene, library nodes and animations in that order, because later steps look up what
 * earlier ones built. A problem in one geometry, source, polygon set, controller or channel leaves
 * out only that part, and Fail's report names the innermost drop scope; a problem in the scene
 * graph or a controller cycle ends the load with null. FloatSource keeps both the compacted values
 * and where each lay in its array.
 */
#include "Reader.h"

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <set>

#include "Binding.h"
#include "Report.h"
#include "XmlHelpers.h"
#include "dae/Library.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace dae::detail {

namespace {

// Parser options: huge texts are normal in meshes; nothing is ever fetched from the network.
// Entities are not substituted, and documents that declare any are refused (see Load).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Nesting deeper than this is not a scene anyone exported; refusing it keeps recursion bounded.
constexpr int kMaxDepth = 512;

// libxml2 reports some faults (bad encodings) through its generic handler as well; the loader
// reports every refusal itself, in one line that names the document.
void IgnoreGenericError(void*, const char*, ...) {}

// Strips one leading '#': "#hull" gives "hull", while "hull" and an empty string come back
// unchanged.
std::string StripHash(const std::string& url) { return !url.empty() && url[0] == '#' ? url.substr(1) : url; }

// The first element below scope (children, then grandchildren, and so on, each level in document
// order) whose sid is sid; null when there is none.
const xmlNode* FindSidBelow(const xmlNode* scope, std::string_view sid) {
    if (sid.empty()) {
        return nullptr;
    }
    // Walked level by level, so a match nearer to scope wins over a deeper one that comes earlier
    // in document order.
    std::vector<const xmlNode*> level{scope};
    while (!level.empty()) {
        std::vector<const xmlNode*> next;
        for (const xmlNode* parent : level) {
            for (const xmlNode* c = parent->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) {
                    continue;
                }
                if (Attribute(c, "sid") == sid) {
                    return c;
                }
                next.push_back(c);
            }
        }
        level.swap(next);
    }
    return nullptr;
}

// Accepts text holding exactly one integer of zero or more: "12" gives 12, while "-1", "" or "3 4"
// are refused and value is left as it was.
bool ParseUnsigned(const std::string& text, size_t& value) {
    std::vector<int64_t> numbers;
    if (!ParseInts(text, numbers) || numbers.size() != 1 || numbers[0] < 0) {
        return false;
    }
    value = static_cast<size_t>(numbers[0]);
    return true;
}

// Ties each transform element to its type, the number of values it must hold and the values
// ReadNode puts in their place when the element's own numbers are unusable.
struct TransformKind {
    const char* element;
    TransformType type;
    size_t values;
    const float* identity;  // the values of a transform that changes nothing
};
constexpr float kIdentityTranslate[] = {0, 0, 0};
// Rotation about z by an angle of 0.
constexpr float kIdentityRotate[] = {0, 0, 1, 0};
constexpr float kIdentityScale[] = {1, 1, 1};
constexpr float kIdentityMatrix[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kIdentityLookAt[] = {0, 0, 0, 0, 0, -1, 0, 1, 0};  // the eye at the origin, looking down -z
// Skew keeps its angle at index 0, and an angle of 0 moves nothing.
constexpr float kIdentitySkew[] = {0, 1, 0, 0, 0, 1, 0};
constexpr TransformKind kTransformKinds[] = {
    {"translate", TransformType::Translation, 3, kIdentityTranslate},
    {"rotate", TransformType::Rotation, 4, kIdentityRotate},
    {"scale", TransformType::Scale, 3, kIdentityScale},
    {"matrix", TransformType::Matrix, 16, kIdentityMatrix},
    {"lookat", TransformType::LookAt, 9, kIdentityLookAt},
    {"skew", TransformType::Skew, 7, kIdentitySkew},
};

// How many array values one accessor param binds, by its type.
uint32_t ParamWidth(const std::string& type) {
    // Listed vector and matrix types count their floats; any other type, such as float or Name,
    // counts one.
    static const struct {
        const char* type;
        uint32_t width;
    } kWidths[] = {{"float2", 2}, {"float3", 3}, {"float4", 4}, {"float2x2", 4}, {"float3x3", 9}, {"float4x4", 16}};
    for (const auto& entry : kWidths) {
        if (type == entry.type) {
            return entry.width;
        }
    }
    return 1;
}

// Arrays of values that are not floats; a mesh source holding one is left out.
bool IsOtherValueArray(const xmlNode* node) {
    return IsElement(node, "Name_array") || IsElement(node, "IDREF_array") || IsElement(node, "int_array") ||
        IsElement(node, "bool_array") || IsElement(node, "SIDREF_array");
}

// Finds the first child whose name ends in "_array" and is longer than that suffix, whatever its
// value type; callers decide whether the kind fits.
xmlNode* ArrayChild(const xmlNode* source) {
    for (xmlNode* c = source ? source->children : nullptr; c; c = c->next) {
        std::string_view name = Name(c);
        if (name.size() > 6 && name.substr(name.size() - 6) == "_array") {
            return c;
        }
    }
    return nullptr;
}

// A url path as a file name: "%xx" escapes decoded.
std::string DecodeUrlPath(const std::string& path) {
    // Decodes "%xx" only when two hex digits follow: "my%20ship.dae" becomes "my ship.dae", while
    // "100%" and "%zz" keep their '%'.
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    // Compares byte by byte through std::tolower, so only the letters it folds are matched without
    // regard to case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Walks segments from where resolved stands: "." stays, ".." goes up. A ".." above the start
// (or above a ".." kept before) leads somewhere unknown: it is kept when keepUnknown, else the
// result is false.
bool AppendPath(std::vector<std::string>& resolved, const std::vector<std::string>& segments, bool keepUnknown) {
    // Example: resolved {a, b} with segments {"..", "c"} gives {a, c}; resolved {} with {".."}
    // gives false, or {".."} when keepUnknown.
    for (const std::string& segment : segments) {
        if (segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (resolved.empty() || resolved.back() == "..") {
                if (!keepUnknown) {
                    return false;
                }
                resolved.push_back(segment);
            } else {
                resolved.pop_back();
            }
            continue;
        }
        resolved.push_back(segment);
    }
    return true;
}

// The named parts of a path, split at either separator; empty parts ("a//b", a leading '/') are
// dropped.
std::vector<std::string> PathSegments(std::string_view path) {
    // Example: "/a//b\\c.dae" gives {a, b, c.dae}; start runs up to path.size() so the last part,
    // with no separator after it, is taken too.
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            segments.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return segments;
}

// Names are compared exactly, so "linear" is Unknown, not Linear.
Interpolation InterpolationFromName(const std::string& name) {
    if (name == "STEP") {
        return Interpolation::Step;
    }
    if (name == "LINEAR") {
        return Interpolation::Linear;
    }
    if (name == "BEZIER") {
        return Interpolation::Bezier;
    }
    if (name == "TCB") {
        return Interpolation::TCB;
    }
    return Interpolation::Unknown;
}

}  // namespace

// Formats the message into a fixed buffer, so text past 1023 characters is cut; with an element
// the line names the document, the tag, its id when it has one, and the element's source line.
void Reader::ReportV(const xmlNode* element, const char* suffix, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    if (element) {
        std::string id = Attribute(element, "id");
        ReportError("[dae::LoadDocument] %s: <%s%s%s%s> (line %ld): %s%s\n", plat::ShownPath(m_name).c_str(),
                    std::string(Name(element)).c_str(), id.empty() ? "" : " id=\"", id.c_str(), id.empty() ? "" : "\"",
                    Line(element), text, suffix);
    } else {
        ReportError("[dae::LoadDocument] %s: %s%s\n", plat::ShownPath(m_name).c_str(), text, suffix);
    }
}

std::string Reader::DescribeDropped(const DropScope& scope) const {
    // An element is named by its id, or by its name when the id is missing or empty.
    auto identity = [](const xmlNode* element) {
        bool present = false;
        std::string text = Attribute(element, "id", &present);
        if (!present || text.empty()) {
            text = Attribute(element, "name", &present);
        }
        return text;
    };
    std::string text = scope.kind;
    if (text == "polygon set") {
        // Sets have no id: the element and its material tell them apart.
        std::string material = Attribute(scope.element, "material");
        text +=
            " <" + std::string(Name(scope.element)) + (material.empty() ? "" : " material=\"" + material + "\"") + ">";
    } else if (std::string own =
                   IsElement(scope.element, "channel") ? Attribute(scope.element, "target") : identity(scope.element);
               !own.empty()) {
        text += " \"" + own + "\"";
    }
    if (scope.owner) {
        std::string owner = identity(scope.owner);
        // The owners given to drop scopes in this reader are geometry and animation elements, so
        // any owner that is not a geometry is called an animation.
        text += std::string(" of ") + (IsElement(scope.owner, "geometry") ? "geometry" : "animation");
        if (!owner.empty()) {
            text += " \"" + owner + "\"";
        }
    }
    return text + " (line " + std::to_string(Line(scope.element)) + ")";
}

// Returns false in every case, so a reading step can end with return Fail(...); inside a drop
// scope the report adds which part is left out.
bool Reader::Fail(const xmlNode* element, const char* format, ...) {
    std::string suffix;
    if (!m_dropScopes.empty()) {
        suffix = "; the " + DescribeDropped(m_dropScopes.back()) + " is left out";
    }
    va_list args;
    va_start(args, format);
    ReportV(element, suffix.c_str(), format, args);
    va_end(args);
    return false;
}

// Reports without the drop-scope suffix: a note leaves nothing out.
void Reader::Note(const xmlNode* element, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportV(element, "", format, args);
    va_end(args);
}

// Looks up a bare id or "#id" among this document's ids; a path before '#' is not stripped, so
// such a url finds nothing unless some id is exactly that text.
xmlNode* Reader::Resolve(const std::string& url) const {
    auto it = m_ids.find(StripHash(url));
    return it == m_ids.end() ? nullptr : it->second;
}

// Unlike Resolve, accepts a document path before '#' when it names this document: "ship.dae#hull"
// and "#hull" both reach the element with id hull when the reader's name is ship.dae. No '#', or
// nothing after it, gives null.
xmlNode* Reader::ResolveLocal(const std::string& url) const {
    size_t hash = url.find('#');
    if (hash == std::string::npos || hash + 1 == url.size()) {
        return nullptr;
    }
    if (hash > 0 && !NamesThisDocument(DecodeUrlPath(url.substr(0, hash)))) {
        return nullptr;  // another document, which is never read
    }
    auto it = m_ids.find(url.substr(hash + 1));
    return it == m_ids.end() ? nullptr : it->second;
}

bool Reader::NamesThisDocument(const std::string& path) const {
    // A relative path leads from this document's folder ("ship.dae", "./ship.dae",
    // "../units/ship.dae"); an absolute one ("/src/units/ship.dae", "file:///src/units/ship.dae")
    // from the root. Either names this document when it ends at the document itself.
    std::vector<std::string> own;
    // own holds the segments of the reader's own name, keeping a leading ".." it cannot resolve;
    // an empty name leaves own empty and returns false below, so m_name[0] is read only when there
    // is one.
    AppendPath(own, PathSegments(m_name), true);
    // A name with no file at its end, such as "a/..", can be named by nothing.
    if (own.empty() || own.back() == "..") {
        return false;
    }
    std::string_view rest = path;
    if (rest.size() >= 5 && SameNameIgnoringCase(rest.substr(0, 5), "file:")) {
        rest.remove_prefix(5);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);  // an authority, which for a local file is empty
            if (rest.empty() || rest[0] != '/') {
                return false;
            }
        }
    } else if (size_t colon = rest.find(':'); colon != std::string_view::npos && colon < rest.find_first_of("/\\")) {
        return false;  // another scheme (http:) or a drive
    }
    if (rest.empty() || rest.back() == '/' || rest.back() == '\\') {
        return false;  // a folder
    }
    // A leading separator, after any file: prefix, makes the path absolute.
    const bool absolute = rest[0] == '/' || rest[0] == '\\';
    if (absolute && m_name[0] != '/' && m_name[0] != '\\') {
        return false;  // where this document lies is not known
    }
    std::vector<std::string> resolved;
    if (!absolute) {
        // A relative path starts from own without its file name, the folder of the reader's name.
        resolved.assign(own.begin(), own.end() - 1);
    }
    // Example: with the name "models/ship.dae", the path "../models/SHIP.dae" walks {models} to {}
    // to {models, SHIP.dae}, which matches own segment by segment ignoring case; a ".." above the
    // start makes AppendPath give false and this test fail.
    if (AppendPath(resolved, PathSegments(rest), false) && resolved.size() == own.size() &&
        std::equal(resolved.begin(), resolved.end(), own.begin(),
                   [](const std::string& a, const std::string& b) { return SameNameIgnoringCase(a, b); })) {
        return true;
    }
    // Spelt otherwise, the path may still lead to this very file: through a symbolic link on the
    // way to either of them, or another link to the same file. The file's identity decides.
    std::string other(rest);
    // A relative path is joined to the reader's own folder as text, so it is opened from the same
    // place m_name is.
    if (!absolute) {
        const size_t folderEnd = m_name.find_last_of("/\\");
        other = (folderEnd == std::string::npos ? std::string() : m_name.substr(0, folderEnd + 1)) + other;
    }
    plat::CopyAhead::Identity ownFile;
    plat::CopyAhead::Identity otherFile;
    // Both files must be found, and the device numbers and inode the two calls report must be
    // equal.
    return plat::GetFileIdentity(m_name, ownFile) && plat::GetFileIdentity(other, otherFile) &&
        ownFile.devMajor == otherFile.devMajor && ownFile.devMinor == otherFile.devMinor &&
        ownFile.inode == otherFile.inode;
}

// No accessor, or one without a source attribute, gives true with a null array so the caller falls
// back to the source's own array; a source attribute that resolves to nothing in this document is
// refused.
bool Reader::AccessorArray(xmlNode* accessor, xmlNode*& array) {
    bool present = false;
    std::string ref = accessor ? Attribute(accessor, "source", &present) : std::string();
    array = present ? ResolveLocal(ref) : nullptr;
    if (present && !array) {
        return Fail(accessor, "accessor source \"%s\" names no array of this document", ref.c_str());
    }
    return true;
}

bool Reader::ParseNumbers(const xmlNode* element, std::vector<float>& out) {
    size_t saturated = 0;
    std::string storage;
    bool commas = false;
    // Reads numbers written with a decimal point or a decimal comma; the parser also counts the
    // values clamped to the float range.
    if (!ParseFloatsOrDecimalCommas(TextView(element, storage), out, &saturated, &commas)) {
        return false;
    }
    if (commas && !m_decimalCommasNoted) {
        // A localised exporter writes every number so: once per document is enough.
        m_decimalCommasNoted = true;
        Note(element, "numbers written with a decimal comma; read as with a point here and wherever else they are");
    }
    // Noted on every element that has such values, unlike the once-per-document comma note.
    if (saturated) {
        Note(element, "%zu numbers beyond the float range are kept as the largest float of their sign", saturated);
    }
    return true;
}

// Parses each float_array once and keeps its values by element, so accessors that share an array
// read one copy; a failed parse is not kept, so every later accessor of that array parses and
// reports it again.
const std::vector<float>* Reader::FloatArrayValues(xmlNode* array) {
    auto it = m_arrayValues.find(array);
    if (it != m_arrayValues.end()) {
        return &it->second;
    }
    std::vector<float> values;
    if (!ParseNumbers(array, values)) {
        Fail(array, "float_array holds text that is not a number");
        return nullptr;
    }
    bool present = false;
    std::string countText = Attribute(array, "count", &present);
    size_t declared = 0;
    if (present && (!ParseUnsigned(countText, declared) || declared != values.size())) {
        // Exporters get the count wrong now and then; the numbers themselves are what the
        // accessors read, and each accessor checks that the array holds enough of them.
        Note(array, "count \"%s\" disagrees with the %zu numbers of the array; its accessors read the numbers given",
             countText.c_str(), values.size());
    }
    return &m_arrayValues.emplace(array, std::move(values)).first->second;
}

std::unique_ptr<Document> Reader::Load(const void* data, size_t size) {
    // libxml2 takes the length as an int, so larger buffers are refused before the cast below.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
        Fail(nullptr, "document too large (%zu bytes)", size);
        return nullptr;
    }
    // Called on every load; it sets up libxml2's global state when that has not been done yet.
    xmlInitParser();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        Fail(nullptr, "out of memory");
        return nullptr;
    }
    // The handler is per thread in libxml2; the caller's is put back right after the parse.
    xmlGenericErrorFunc previousHandler = xmlGenericError;
    void* previousContext = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlDocPtr xml = xmlCtxtReadMemory(context, static_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                                      kParseOptions);
    xmlSetGenericErrorFunc(previousContext, previousHandler);
    if (!xml) {
        const xmlError* error = xmlCtxtGetLastError(context);
        // libxml2 messages end in a newline; it is trimmed so the report stays on one line.
        std::string message = error && error->message ? error->message : "unknown error";
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        Fail(nullptr, "not well-formed XML (line %d): %s", error ? error->line : 0, message.c_str());
        xmlFreeParserCtxt(context);
        return nullptr;
    }
    // The context is freed on both paths; the parsed tree lives on without it.
    xmlFreeParserCtxt(context);

    // From here the Document owns the tree, so each early return below frees it through ~Document.
    std::unique_ptr<Document> document(new Document());
    document->m_xml = xml;
    document->m_path = m_name;
    // The Read steps below fill the document through this pointer.
    m_document = document.get();

    // COLLADA never needs entity declarations; refusing them closes entity expansion attacks.
    for (xmlDtd* dtd : {xml->intSubset, xml->extSubset}) {
        // Both the internal and the external subset are checked; a declaration table with any
        // entry refuses the whole document.
        if (dtd && dtd->entities && xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities)) > 0) {
            Fail(nullptr, "entity declarations are not accepted");
            return nullptr;
        }
    }

    xmlNode* root = xmlDocGetRootElement(xml);
    std::string version = Attribute(root, "version");
    // The version must start with "1.4.": "1.4.1" passes, while "1.5.0" and a bare "1.4" do not.
    if (!IsElement(root, "COLLADA") || version.rfind("1.4.", 0) != 0) {
        Fail(root, "not a COLLADA 1.4 document (root <%s> version \"%s\")", std::string(Name(root)).c_str(),
             version.c_str());
        return nullptr;
    }

    // Every element id, for url look-ups; the first element with an id wins.
    for (xmlNode* node : ElementsBelow(root)) {
        // An id attribute that is present but empty is not mapped.
        bool present = false;
        std::string id = Attribute(node, "id", &present);
        if (present && !id.empty()) {
            m_ids.emplace(std::move(id), node);
        }
    }

    // The order is needed: controllers look geometries up by id, LinkInstancedNodes needs every
    // node that ReadScene and ReadLibraryNodes registered, and channels find the nodes and
    // transforms read before them. ReadAsset, ReadGeometries and ReadMaterials always return true;
    // their problems only leave parts out.
    if (!ReadAsset(root) || !ReadGeometries(root) || !ReadMaterials(root) || !ReadControllers(root) ||
        !ReadScene(root) || !ReadLibraryNodes(root) || !LinkInstancedNodes()) {
        return nullptr;
    }
    for (xmlNode* library : Children(root, "library_animations")) {
        // Channels directly under a library lie in no animation and get an empty animation name.
        if (!ReadAnimations(library, std::string(), 0)) {
            return nullptr;
        }
    }
    // Runs last, once every length it measures has been read.
    CheckUnitScale();
    return document;
}

bool Reader::ReadAsset(xmlNode* root) {
    // Only the first asset element is read; without one the asset keeps its defaults.
    xmlNode* asset = Child(root, "asset");
    m_document->m_assetElement = asset;
    if (!asset) {
        return true;
    }
    Asset& record = m_document->m_asset;
    // Each contributor element adds one record, in document order.
    for (xmlNode* contributor : Children(asset, "contributor")) {
        AssetContributor entry;
        entry.m_authoringTool = Text(Child(contributor, "authoring_tool"));
        entry.m_author = Text(Child(contributor, "author"));
        record.m_contributors.push_back(std::move(entry));
    }
    if (xmlNode* unit = Child(asset, "unit")) {
        bool present = false;
        std::string meter = Attribute(unit, "meter", &present);
        if (present) {
            std::vector<float> value;
            size_t saturated = 0;
            bool commas = false;
            // A meter beyond the float range is no usable unit either: kept as the largest float,
            // it would turn every length into an infinity.
            if (!ParseFloatsOrDecimalCommas(meter, value, &saturated, &commas) || value.size() != 1 ||
                saturated != 0 || !std::isfinite(value[0]) || !(value[0] > 0.0f)) {
                // The unit only scales the document: its meshes are whole without it.
                Note(unit, "meter \"%s\" is not a positive number; 1, the default, is used", meter.c_str());
                // Falls back to 1 and clears the flags, so no comma note follows for a value that
                // was not used.
                value.assign(1, 1.0f);
                commas = false;
                saturated = 0;
            }
            if (commas) {
                std::string read;
                AppendFloat(read, value[0]);
                Note(unit, "meter \"%s\" has a decimal comma; read as %s", meter.c_str(), read.c_str());
            }
            record.m_unitInMeters = value[0];
            // m_unitElement is set only for a meter that was present; CheckUnitScale does nothing
            // without it.
            m_unitElement = unit;
        }
    }
    if (xmlNode* up = Child(asset, "up_axis")) {
        // Only the first token counts: "Z_UP extra" reads as Z_UP.
        auto tokens = ParseTokens(Text(up));
        std::string axis = tokens.empty() ? "" : tokens[0];
        static const struct {
            const char* name;
            UpAxis axis;
        } kAxes[] = {{"X_UP", UpAxis::X}, {"Y_UP", UpAxis::Y}, {"Z_UP", UpAxis::Z}};
        // Set before matching so an empty or unknown axis leaves Y; the match ignores case, so
        // "z_up" becomes Z with a note.
        record.m_upAxis = UpAxis::Y;
        bool known = false;
        for (const auto& entry : kAxes) {
            if (SameNameIgnoringCase(axis, entry.name)) {
                record.m_upAxis = entry.axis;
                known = true;
                if (axis != entry.name) {
                    Note(up, "up axis \"%s\" read as %s", axis.c_str(), entry.name);
                }
            }
        }
        if (axis.empty()) {
            Note(up, "up_axis is empty; Y_UP, the default, is used");
        } else if (!known) {
            Note(up, "unknown up axis \"%s\"; Y_UP, the default, is used", axis.c_str());
        }
    }
    return true;
}

// Fills out with the named values of each entry, compacted: out.data holds count entries of
// out.stride values, and out.layout keeps where they lay in the array. When notFloat is given, a
// source of names or integers, or one with no named value, sets it and returns true instead of
// failing.
bool Reader::ReadFloatSource(xmlNode* source, FloatSource& out, bool* notFloat) {
    xmlNode* accessor = Child(Child(source, "technique_common"), "accessor");
    // The accessor names the array it reads, which may belong to another source; without a
    // "source" attribute it reads the source's own array.
    xmlNode* array = nullptr;
    if (!AccessorArray(accessor, array)) {
        return false;
    }
    // With no accessor array, the source's first *_array child is read.
    if (!array) {
        array = ArrayChild(source);
    }
    // The array kind is checked before the accessor is required, so a source of names is reported
    // through notFloat when the caller passes it.
    if (array && !IsElement(array, "float_array")) {
        if (notFloat && IsOtherValueArray(array)) {
            *notFloat = true;
            return true;
        }
        return Fail(accessor ? accessor : source, "source reads a <%s>, not a float_array",
                    std::string(Name(array)).c_str());
    }
    if (!array) {
        return Fail(source, "source has no float_array");
    }
    // Cached, so an array shared by several sources is parsed once.
    const std::vector<float>* values = FloatArrayValues(array);
    if (!values) {
        return false;
    }
    // Checked only after the array is found and parsed, so a broken array is reported first.
    if (!accessor) {
        return Fail(source, "source has no technique_common accessor");
    }
    size_t count = 0;
    size_t stride = 1;
    size_t offset = 0;
    // count is required, while stride defaults to 1 and offset to 0.
    if (!ParseUnsigned(Attribute(accessor, "count"), count)) {
        return Fail(accessor, "accessor has no valid count");
    }
    bool present = false;
    std::string strideText = Attribute(accessor, "stride", &present);
    if (present && !ParseUnsigned(strideText, stride)) {
        return Fail(accessor, "accessor stride \"%s\" is not a number", strideText.c_str());
    }
    // An empty source may give a stride of 0: with no entry to read, any stride reads the same.
    const bool emptyWithoutStride = count == 0 && stride == 0;
    // Example: stride 0 with count 5 is refused, stride 0 with count 0 passes, and any stride
    // above 1024 is refused.
    if ((stride == 0 && !emptyWithoutStride) || stride > 1024) {
        return Fail(accessor, "accessor stride %zu is not usable", stride);
    }
    std::string offsetText = Attribute(accessor, "offset", &present);
    if (present && !ParseUnsigned(offsetText, offset)) {
        return Fail(accessor, "accessor offset \"%s\" is not a number", offsetText.c_str());
    }

    // The named params bind values at their places within each entry; an unnamed param skips
    // its values, and so do the values beyond the last param. Without params (or with params
    // that do not fit the stride) every value of an entry is read.
    std::vector<uint32_t> positions;
    std::vector<xmlNode*> params = Children(accessor, "param");
    if (emptyWithoutStride) {
        // The params tell how wide an entry would be.
        stride = 0;
        // Example: params of type float and float3 give a stride of 4; with no params the sum is 0
        // and the clamp raises it to 1.
        for (xmlNode* param : params) {
            stride += ParamWidth(Attribute(param, "type"));
        }
        stride = std::clamp<size_t>(stride, 1, 1024);
    }
    size_t at = 0;
    // Example: stride 4 with params X, Y and an unnamed third, all float, gives positions {0, 1},
    // and at ends at 3.
    for (xmlNode* param : params) {
        uint32_t width = ParamWidth(Attribute(param, "type"));
        if (!Attribute(param, "name").empty()) {
            // Positions that would fall past the stride are not taken, but at still grows by the
            // param's full width.
            for (uint32_t i = 0; i < width && at + i < stride; ++i) {
                positions.push_back(static_cast<uint32_t>(at + i));
            }
        }
        at += width;
    }
    // Example: a single unnamed float over stride 1, or a float4x4 over stride 16, reads every
    // value of the entry.
    if (positions.empty() && params.size() == 1 && at == stride) {
        // One unnamed param whose type spans the whole entry (a float4x4 over a stride of 16, a
        // float for weights or times) is how several exporters write the one value of an entry.
        for (size_t i = 0; i < stride; ++i) {
            positions.push_back(static_cast<uint32_t>(i));
        }
    }
    // Example: no params over stride 3 read {0, 1, 2}; params whose widths add up to 5 over stride
    // 4 are set aside and every value is read.
    if (params.empty() || at > stride) {
        positions.resize(stride);
        for (size_t i = 0; i < stride; ++i) {
            positions[i] = static_cast<uint32_t>(i);
        }
    }
    // Reached with several params that are all unnamed, or one unnamed param narrower than the
    // stride.
    if (positions.empty()) {
        if (notFloat) {
            *notFloat = true;
            return true;
        }
        return Fail(accessor, "accessor binds none of its values (every param is unnamed)");
    }

    // Every named value of the last entry must lie in the array.
    size_t span = positions.back() + 1;
    // Checked without multiplying count by stride: with 10 values, offset 1, stride 3 and span 3,
    // available is 9 and (9 - 3) / 3 = 2 allows 3 entries; a count of 4 would need values past the
    // end.
    size_t available = offset <= values->size() ? values->size() - offset : 0;
    if (offset > values->size() || (count > 0 && (available < span || (count - 1) > (available - span) / stride))) {
        return Fail(accessor, "accessor count %zu with stride %zu needs more than the %zu numbers of its array", count,
                    stride, values->size());
    }
    // Cleared so a second read into the same FloatSource does not append to the first.
    out.data.clear();
    // The positions rise and lie within the stride: as many as the stride are every value.
    const bool everyValue = positions.size() == stride;
    if (everyValue) {
        // Every value of each entry, in order: one run of the array.
        out.data.assign(values->begin() + static_cast<std::ptrdiff_t>(offset),
                        values->begin() + static_cast<std::ptrdiff_t>(offset + count * stride));
    } else {
        // Otherwise only the named positions are copied: stride 4 with positions {0, 1} keeps two
        // of every four values, and out.stride becomes 2.
        out.data.reserve(count * positions.size());
        for (size_t k = 0; k < count; ++k) {
            for (uint32_t position : positions) {
                out.data.push_back((*values)[offset + k * stride + position]);
            }
        }
    }
    // out.stride is the compacted width; layout.stride stays the array's own step between entries.
    out.stride = static_cast<uint32_t>(positions.size());
    out.count = count;
    out.layout.array = array;
    out.layout.offset = offset;
    out.layout.stride = static_cast<uint32_t>(stride);
    out.layout.positions = positions;
    out.floatArray = array;
    out.accessor = accessor;
    // True when the array is this source's own child rather than one reached through the accessor
    // of another source.
    out.ownArray = array->parent == source;
    // Plain means the values are the whole own array in order, with nothing before, between or
    // after them.
    out.plain = out.ownArray && offset == 0 && everyValue && values->size() == count * stride;
    return true;
}

// Finds its array as ReadFloatSource does; names have a stride of 1, and the accessor's offset and
// count pick a slice of the array. Without an accessor every name is kept.
bool Reader::ReadNameSource(xmlNode* source, std::vector<std::string>& out) {
    xmlNode* accessor = Child(Child(source, "technique_common"), "accessor");
    bool present = false;
    xmlNode* array = nullptr;
    if (!AccessorArray(accessor, array)) {
        return false;
    }
    if (array) {
        // As for floats, the accessor's array may lie in another source.
        if (!IsElement(array, "Name_array") && !IsElement(array, "IDREF_array")) {
            return Fail(accessor, "source reads a <%s>, not a Name_array or IDREF_array",
                        std::string(Name(array)).c_str());
        }
    } else {
        // With no accessor array, the source's own Name_array is taken before an IDREF_array.
        array = Child(source, "Name_array");
        if (!array) {
            array = Child(source, "IDREF_array");
        }
    }
    if (!array) {
        return Fail(source, "source has no Name_array or IDREF_array");
    }
    out = ParseTokens(Text(array));
    std::string countText = Attribute(array, "count", &present);
    size_t declared = 0;
    if (present && (!ParseUnsigned(countText, declared) || declared != out.size())) {
        // As for numbers: the accessor checks below that the names it reads are there.
        Note(array, "count \"%s\" disagrees with the %zu names of the array; its accessor reads the names given",
             countText.c_str(), out.size());
    }
    if (accessor) {
        size_t count = 0;
        size_t stride = 1;
        size_t offset = 0;
        if (!ParseUnsigned(Attribute(accessor, "count"), count)) {
            return Fail(accessor, "accessor has no valid count");
        }
        std::string strideText = Attribute(accessor, "stride", &present);
        // An absent stride is 1; any other stride is refused.
        if (present && (!ParseUnsigned(strideText, stride) || stride != 1)) {
            return Fail(accessor, "name accessor stride \"%s\" is not 1", strideText.c_str());
        }
        std::string offsetText = Attribute(accessor, "offset", &present);
        if (present && !ParseUnsigned(offsetText, offset)) {
            return Fail(accessor, "accessor offset \"%s\" is not a number", offsetText.c_str());
        }
        // offset is bounded first, so count > size - offset cannot wrap around.
        if (offset > out.size() || count > out.size() - offset) {
            return Fail(accessor, "accessor count %zu exceeds the %zu names of its array", count, out.size());
        }
        // Example: names {a, b, c, d} with offset 1 and count 2 give {b, c}.
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(offset));
        out.resize(count);
    }
    return true;
}

// ---- Geometries

namespace {

// Two-dimensional positions lie in the plane z = 0: the mesh works with three values each.
void WidenFlatPositions(Source& source, Semantic semantic) {
    // Example: {1, 2, 3, 4} with stride 2 become {1, 2, 0, 3, 4, 0} with stride 3. Once widened
    // the stride is 3, so another input reading the same source leaves it as it is.
    if (semantic != Semantic::Position || source.GetStride() != 2) {
        return;
    }
    const std::vector<float>& flat = source.GetDataVector();
    std::vector<float> widened;
    widened.reserve(flat.size() / 2 * 3);
    for (size_t k = 0; k + 1 < flat.size(); k += 2) {
        widened.insert(widened.end(), {flat[k], flat[k + 1], 0.0f});
    }
    source.SetData(std::move(widened), 3);
}

}  // namespace

// Undoes a unit larger than a metre when converting lengths to metres would overflow a float: with
// a unit of 1000 and a largest length of 1e36 the product 1e39 is past the float maximum of about
// 3.4e38, so the unit is reset to 1 with a note.
void Reader::CheckUnitScale() {
    const float unit = m_document->m_asset.m_unitInMeters;
    if (!m_unitElement || !(unit > 1.0f)) {
        return;  // a unit below a metre leaves the coordinates as they are
    }
    // The lengths a change to metres multiplies by the unit: positions, translations (with their
    // curves), the translations of matrices and skin matrices, a look-at's eye and interest.
    float largest = 0.0f;
    const auto take = [&largest](float v) { largest = std::max(largest, std::fabs(v)); };
    // Indices 3, 7 and 11 are the last value of each of the first three rows of a matrix stored
    // row by row, where its translation lies.
    const auto takeMatrix = [&take](const Matrix44& m) {
        for (size_t i : {3, 7, 11}) {
            take(m.m[i]);
        }
    };
    GeometryLibrary& geometries = m_document->m_geometries;
    for (size_t g = 0; g < geometries.GetEntityCount(); ++g) {
        const Mesh* mesh = geometries.GetEntity(g)->GetMesh();
        for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s) {
            const Source& source = *mesh->GetSource(s);
            // Only position sources with at least three values per entry are measured, and only
            // their first three values.
            if (source.GetType() != Semantic::Position || source.GetStride() < 3) {
                continue;
            }
            for (size_t k = 0; k < source.GetValueCount(); ++k) {
                for (size_t c = 0; c < 3; ++c) {
                    take(source.GetData()[k * source.GetStride() + c]);
                }
            }
        }
    }
    ControllerLibrary& controllers = m_document->m_controllers;
    for (size_t i = 0; i < controllers.GetEntityCount(); ++i) {
        if (const SkinController* skin = controllers.GetEntity(i)->GetSkinController()) {
            takeMatrix(skin->GetBindShapeTransform());
            for (size_t j = 0; j < skin->GetJointCount(); ++j) {
                takeMatrix(skin->GetJoint(j)->bindPoseInverse);
            }
        }
    }
    // Holds every transform ReadNode read, in the scene and in library nodes alike.
    for (const auto& [element, transform] : m_transformElements) {
        std::vector<size_t> lengths;
        switch (transform->GetType()) {
            case TransformType::Translation:
                lengths = {0, 1, 2};
                break;
            case TransformType::Matrix:
                lengths = {3, 7, 11};
                break;
            case TransformType::LookAt:
                // The eye and the point looked at, but not the up direction at values 6 to 8.
                lengths = {0, 1, 2, 3, 4, 5};
                break;
            default:
                break;
        }
        const AnimatedValue& animated = *transform->GetAnimated();
        for (size_t index : lengths) {
            if (index < transform->GetValues().size()) {
                take(transform->GetValues()[index]);
            }
            // The curves at the same indices animate these lengths, so their outputs and tangent
            // heights are measured too.
            if (const AnimationCurve* curve = animated.GetCurve(index)) {
                for (const AnimationKey& key : curve->GetKeys()) {
                    take(key.output);
                    take(key.inTangent.y);
                    take(key.outTangent.y);
                }
            }
        }
    }
    // The product is taken in double, where it cannot overflow, before it is compared with the
    // float maximum.
    if (static_cast<double>(largest) * unit <= static_cast<double>(std::numeric_limits<float>::max())) {
        return;
    }
    Note(m_unitElement, "meter \"%s\" is not a positive number; 1, the default, is used",
         Attribute(m_unitElement, "meter").c_str());
    m_document->m_asset.m_unitInMeters = 1.0f;
}

// A geometry without a mesh element is kept with no mesh. One whose mesh fails to read is not
// added, and its id goes into m_droppedGeometries so controllers and morph targets that name it
// can say so.
bool Reader::ReadGeometries(xmlNode* root) {
    for (xmlNode* library : Children(root, "library_geometries")) {
        for (xmlNode* element : Children(library, "geometry")) {
            auto geometry = std::make_unique<Geometry>();
            geometry->m_element = element;
            geometry->m_daeId = Attribute(element, "id");
            bool hasName = false;
            geometry->m_name = Attribute(element, "name", &hasName);
            // Without a name attribute the name falls back to the id; an empty name attribute
            // stays empty.
            if (!hasName) {
                geometry->m_name = geometry->m_daeId;
            }
            geometry->m_document = m_document;
            geometry->m_library = &m_document->m_geometries;
            if (xmlNode* meshElement = Child(element, "mesh")) {
                // The scope names this geometry in any report made while its mesh is read.
                Dropping scope(*this, "geometry", element);
                if (!ReadMesh(*geometry, meshElement)) {
                    // It stays in the document as it was; the model goes on without it.
                    m_droppedGeometries.insert(geometry->m_daeId);
                    continue;
                }
            }
            m_document->m_geometries.m_entities.push_back(std::move(geometry));
        }
    }
    return true;
}

// Finds the mesh source an input names by "#id"; on failure why tells whether the source holds
// other values, was left out, or does not exist. A found source may be widened from two to three
// positions, and an empty one is given the semantic's minimum stride.
Source* Reader::InputSource(Mesh& mesh, const std::string& ref, Semantic semantic, const std::string& semanticName,
                            std::string& why) {
    // A ref without a leading '#', or with nothing after it, gives an empty id, which finds no
    // source.
    std::string id = ref.size() > 1 && ref[0] == '#' ? ref.substr(1) : std::string();
    Source* source = id.empty() ? nullptr : mesh.FindSourceById(id);
    if (!source) {
        why = m_otherSources.count(id)   ? "names source \"" + ref + "\", which holds no float values"
            : m_droppedSources.count(id) ? "names source \"" + ref + "\", which was left out"
                                         : "names a missing source \"" + ref + "\"";
        return nullptr;
    }
    WidenFlatPositions(*source, semantic);
    uint32_t minimum = MinimumStride(semantic);
    if (source->m_stride < minimum) {
        if (source->GetValueCount() == 0) {
            // An empty source fits any semantic.
            source->SetData({}, minimum);
        } else {
            why = "reads source \"" + ref + "\", whose stride " + std::to_string(source->m_stride) + " is below the " +
                std::to_string(minimum) + " the " + semanticName + " semantic needs";
            return nullptr;
        }
    }
    return source;
}

// Reads sources first, then vertices, then every polygon set. The sets of left-out and non-float
// source ids are cleared per mesh, since InputSource's messages concern only this mesh's sources.
bool Reader::ReadMesh(Geometry& geometry, xmlNode* meshElement) {
    auto mesh = std::make_unique<Mesh>();
    mesh->m_parent = &geometry;
    mesh->m_element = meshElement;
    m_otherSources.clear();
    m_droppedSources.clear();
    for (xmlNode* element : Children(meshElement, "source")) {
        FloatSource data;
        bool notFloat = false;
        {
            // The scope ends before the source is added, so later reports are not blamed on this
            // source.
            Dropping scope(*this, "source", element, geometry.m_element);
            if (!ReadFloatSource(element, data, &notFloat)) {
                m_droppedSources.insert(Attribute(element, "id"));
                continue;
            }
        }
        if (notFloat) {
            // Names, integers or nothing at all: no vertex data, so nothing the mesh can use. It
            // stays in the document; an input that reads it is ignored.
            m_otherSources.insert(Attribute(element, "id"));
            continue;
        }
        // Only float sources become model Sources; their ids are what InputSource looks up.
        auto source = std::make_unique<Source>();
        source->m_element = element;
        source->m_daeId = Attribute(element, "id");
        bool hasName = false;
        source->m_name = Attribute(element, "name", &hasName);
        if (!hasName) {
            source->m_name = source->m_daeId;
        }
        source->m_parent = mesh.get();
        source->m_data = std::move(data.data);
        source->m_stride = data.stride;
        // Keeps links back to the array and accessor the values were read from.
        source->m_floatArray = data.floatArray;
        source->m_accessor = data.accessor;
        source->m_ownArray = data.ownArray;
        source->m_plainLayout = data.plain;
        mesh->m_sources.push_back(std::move(source));
    }

    xmlNode* vertices = Child(meshElement, "vertices");
    if (!vertices) {
        return Fail(meshElement, "mesh of geometry \"%s\" has no vertices element", geometry.GetDaeId().c_str());
    }
    mesh->m_verticesElement = vertices;
    for (xmlNode* input : Children(vertices, "input")) {
        std::string semanticName = Attribute(input, "semantic");
        Semantic semantic = SemanticFromName(semanticName);
        std::string why;
        Source* source = InputSource(*mesh, Attribute(input, "source"), semantic, semanticName, why);
        if (!source) {
            // Without its positions nothing of the mesh is usable; without another stream it is.
            if (semantic == Semantic::Position) {
                return Fail(input, "vertices input %s", why.c_str());
            }
            Note(input, "vertices %s input %s; the input is ignored", semanticName.c_str(), why.c_str());
            continue;
        }
        // The vertices semantic gives the source its type for now; a polygon set that reads the
        // source later may change it.
        source->m_type = semantic;
        mesh->m_vertexSources.push_back(source);
    }

    static const char* const kSetElements[] = {"triangles",  "polylist", "polygons", "lines",
                                               "linestrips", "trifans",  "tristrips"};
    size_t sets = 0;
    // Children are walked in document order, so the sets keep that order; any other child is
    // skipped.
    for (xmlNode* c = meshElement->children; c; c = c->next) {
        for (const char* name : kSetElements) {
            if (IsElement(c, name)) {
                ++sets;
                Dropping scope(*this, "polygon set", c, geometry.m_element);
                ReadPolygons(*mesh, c, Attribute(vertices, "id"));  // a set that cannot be read is left out
                break;
            }
        }
    }
    // A mesh with no sets at all is kept; it fails only when it had sets and none could be read.
    if (sets > 0 && mesh->m_polygons.empty()) {
        return Fail(meshElement, "none of the %zu polygon sets of the mesh could be read", sets);
    }
    geometry.m_mesh = std::move(mesh);
    return true;
}

// Reads one primitive element into a Polygons set: its inputs, then the index text by the
// element's kind, then one index list per offset in use. On any refusal the set is not added to
// the mesh.
bool Reader::ReadPolygons(Mesh& mesh, xmlNode* element, const std::string& verticesId) {
    auto polygons = std::make_unique<Polygons>();
    Polygons& set = *polygons;
    set.m_parent = &mesh;
    set.m_element = element;
    set.m_elementName = std::string(Name(element));
    set.m_material = Attribute(element, "material");
    const std::string& kind = set.m_elementName;
    if (kind == "lines") {
        set.m_type = PrimitiveType::Lines;
    } else if (kind == "linestrips") {
        set.m_type = PrimitiveType::LineStrips;
    } else if (kind == "trifans") {
        set.m_type = PrimitiveType::TriangleFans;
    } else if (kind == "tristrips") {
        set.m_type = PrimitiveType::TriangleStrips;
    } else {
        // triangles, polylist and polygons all become the Polygons type; their corner counts tell
        // them apart.
        set.m_type = PrimitiveType::Polygons;
    }

    // Inputs: VERTEX stands for the inputs of the vertices element, at its offset.
    struct RawInput {
        Semantic semantic;
        std::string semanticName;
        Source* source;
        uint32_t offset;
        int32_t set;
        bool fromVertices;
    };
    std::vector<RawInput> inputs;
    uint32_t stride = 0;
    bool anyInput = false;
    for (xmlNode* input : Children(element, "input")) {
        std::string semanticName = Attribute(input, "semantic");
        std::string ref = Attribute(input, "source");
        size_t offset = 0;
        bool present = false;
        std::string offsetText = Attribute(input, "offset", &present);
        // An absent offset is 0; offsets above 1024 are refused. The stride grows to the highest
        // offset plus one, gaps included: offsets 0 and 3 give 4 indices per corner.
        if (present && (!ParseUnsigned(offsetText, offset) || offset > 1024)) {
            return Fail(input, "offset \"%s\" is not usable", offsetText.c_str());
        }
        // -1 marks an input without a set attribute.
        int32_t setNumber = -1;
        std::string setText = Attribute(input, "set", &present);
        if (present) {
            size_t value = 0;
            if (!ParseUnsigned(setText, value) || value > 0x7fffffff) {
                return Fail(input, "set \"%s\" is not a number", setText.c_str());
            }
            setNumber = static_cast<int32_t>(value);
        }
        // An input that is ignored still takes its place in every corner.
        stride = std::max(stride, static_cast<uint32_t>(offset) + 1);
        anyInput = true;
        if (semanticName == "VERTEX") {
            // The ref must be "#" followed by the id of this mesh's vertices element.
            if (StripHash(ref) != verticesId || ref.empty() || ref[0] != '#') {
                return Fail(input, "VERTEX input names \"%s\", not the mesh's vertices", ref.c_str());
            }
            // VERTEX becomes one input per vertices source, all at the VERTEX offset, so they
            // share one index list below.
            for (Source* source : mesh.m_vertexSources) {
                inputs.push_back({source->m_type, std::string(SemanticName(source->m_type)), source,
                                  static_cast<uint32_t>(offset), setNumber, true});
            }
            continue;
        }
        Semantic semantic = SemanticFromName(semanticName);
        std::string why;
        Source* source = InputSource(mesh, ref, semantic, semanticName, why);
        if (!source) {
            Note(input, "%s input %s; the input is ignored", semanticName.c_str(), why.c_str());
            continue;
        }
        inputs.push_back({semantic, semanticName, source, static_cast<uint32_t>(offset), setNumber, false});
    }
    // Tells an element with no input apart from one whose every input was ignored.
    if (!anyInput || stride == 0) {
        return Fail(element, "polygon set has no inputs");
    }
    if (inputs.empty()) {
        return Fail(element, "polygon set has no input left to read");
    }

    size_t count = 0;
    if (!ParseUnsigned(Attribute(element, "count"), count)) {
        return Fail(element, "polygon set has no valid count");
    }
    std::vector<int64_t> indices;
    std::string text;  // an index list's text, where it comes in several pieces
    std::vector<uint32_t>& faces = set.m_faceVertexCounts;
    // Appends one p element's indices and records its corner count: with stride 2, "0 0 1 1 2 2"
    // adds 6 indices and a face of 3 corners.
    auto readP = [&](xmlNode* p, uint32_t minimumCorners) {
        size_t before = indices.size();
        if (!ParseInts(TextView(p, text), indices)) {
            return Fail(p, "index list holds text that is not a number");
        }
        size_t added = indices.size() - before;
        // Every corner needs one index per offset, so the count must divide evenly by the stride.
        if (added % stride != 0) {
            return Fail(p, "%zu indices do not make whole corners of %u inputs", added, stride);
        }
        if (added / stride < minimumCorners) {
            return Fail(p, "primitive of %zu corners, fewer than %u", added / stride, minimumCorners);
        }
        faces.push_back(static_cast<uint32_t>(added / stride));
        return true;
    };

    if (kind == "triangles" || kind == "lines") {
        uint32_t corners = kind == "triangles" ? 3 : 2;
        xmlNode* p = Child(element, "p");
        if (p && !ParseInts(TextView(p, text), indices)) {
            return Fail(p, "index list holds text that is not a number");
        }
        // Bounding count by the list's size first keeps count * corners * stride below from
        // overflowing.
        if (count > indices.size()) {
            return Fail(p ? p : element, "count %zu is more than the %zu indices of the list", count, indices.size());
        }
        // Example: 2 triangles with stride 3 need 18 indices.
        if (indices.size() != count * corners * stride) {
            return Fail(p ? p : element, "count %zu needs %zu indices, the list has %zu", count,
                        count * corners * stride, indices.size());
        }
        // Every face of triangles or lines has the same corner count.
        faces.assign(count, corners);
    } else if (kind == "polylist") {
        xmlNode* vcount = Child(element, "vcount");
        std::vector<int64_t> counts;
        if (vcount && !ParseInts(TextView(vcount, text), counts)) {
            return Fail(vcount, "vcount holds text that is not a number");
        }
        // A missing vcount counts as zero entries, so it passes only when count is 0.
        if (counts.size() != count) {
            return Fail(vcount ? vcount : element, "count %zu disagrees with the %zu entries of vcount", count,
                        counts.size());
        }
        size_t total = 0;
        for (int64_t corners : counts) {
            // Each polylist face needs 3 to 65535 corners.
            if (corners < 3 || corners > 0xffff) {
                return Fail(vcount, "face of %lld corners (a polygon needs at least 3)",
                            static_cast<long long>(corners));
            }
            faces.push_back(static_cast<uint32_t>(corners));
            total += static_cast<size_t>(corners);
        }
        xmlNode* p = Child(element, "p");
        if (p && !ParseInts(TextView(p, text), indices)) {
            return Fail(p, "index list holds text that is not a number");
        }
        // The indices must cover exactly the corners vcount gives, times the stride.
        if (indices.size() != total * stride) {
            return Fail(p ? p : element, "vcount needs %zu indices, the list has %zu", total * stride, indices.size());
        }
    } else {
        // polygons (each p one face; a ph's outer p counts, its holes are not read), strips, fans.
        uint32_t minimum = kind == "linestrips" ? 2 : 3;
        // linestrips need 2 corners per strip; polygons, trifans and tristrips need 3.
        size_t primitives = 0;
        for (xmlNode* c = element->children; c; c = c->next) {
            // A p is one primitive of any kind; a ph counts only inside polygons, through its
            // first p, the outer boundary.
            xmlNode* p = IsElement(c, "p") ? c : (kind == "polygons" && IsElement(c, "ph")) ? Child(c, "p") : nullptr;
            if (IsElement(c, "ph") && !p) {
                return Fail(c, "ph without an outer p");
            }
            if (p) {
                if (!readP(p, minimum)) {
                    return false;
                }
                ++primitives;
            }
        }
        if (primitives != count) {
            return Fail(element, "count %zu disagrees with the %zu primitives given", count, primitives);
        }
    }

    // One list per offset in use; every index checked against its source.
    size_t corners = indices.size() / stride;
    // Maps each offset to its index in m_lists, -1 until an input uses it, so inputs at one offset
    // share one list.
    std::vector<int> listOfOffset(stride, -1);
    for (const RawInput& raw : inputs) {
        if (listOfOffset[raw.offset] < 0) {
            Polygons::IndexList list;
            list.offset = raw.offset;
            list.indices.resize(corners);
            for (size_t k = 0; k < corners; ++k) {
                // The index a corner gives for an offset: with stride 2, offset 1 and corner 3 it
                // is indices[7].
                int64_t value = indices[k * stride + raw.offset];
                // Indices must fit uint32_t and not be negative.
                if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
                    return Fail(element, "index %lld at corner %zu is not usable", static_cast<long long>(value), k);
                }
                list.indices[k] = static_cast<uint32_t>(value);
            }
            listOfOffset[raw.offset] = static_cast<int>(set.m_lists.size());
            set.m_lists.push_back(std::move(list));
        }
        const auto& list = set.m_lists[static_cast<size_t>(listOfOffset[raw.offset])].indices;
        size_t values = raw.source->GetValueCount();
        // Each input checks the list against its own source, since sources sharing an offset may
        // hold different counts.
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k] >= values) {
                return Fail(element, "index %u at corner %zu is beyond the %zu values of source \"%s\"", list[k], k,
                            values, raw.source->GetDaeId().c_str());
            }
        }
        auto input = std::make_unique<PolygonsInput>();
        input->m_parent = &set;
        input->m_semantic = raw.semantic;
        input->m_semanticName = raw.semanticName;
        input->m_source = raw.source;
        input->m_set = raw.set;
        input->m_list = static_cast<size_t>(listOfOffset[raw.offset]);
        input->m_fromVertices = raw.fromVertices;
        set.m_inputs.push_back(std::move(input));
    }
    // The input read last decides what a source holds; a set that is left out decides nothing.
    for (const RawInput& raw : inputs) {
        // Example: a source read as NORMAL by one set and as TEXCOORD by a later one ends as
        // TEXCOORD.
        raw.source->m_type = raw.semantic;
    }
    mesh.m_polygons.push_back(std::move(polygons));
    return true;
}

// ---- Materials

bool Reader::ReadMaterials(xmlNode* root) {
    // Materials keep only their element, id and name.
    for (xmlNode* library : Children(root, "library_materials")) {
        for (xmlNode* element : Children(library, "material")) {
            auto material = std::make_unique<Material>();
            material->m_element = element;
            material->m_daeId = Attribute(element, "id");
            bool hasName = false;
            material->m_name = Attribute(element, "name", &hasName);
            if (!hasName) {
                material->m_name = material->m_daeId;
            }
            m_document->m_materials.m_entities.push_back(std::move(material));
        }
    }
    return true;
}

// ---- Controllers

bool Reader::ReadControllers(xmlNode* root) {
    // Create every controller first, so a controller may name one that comes later.
    std::vector<std::pair<Controller*, xmlNode*>> pending;
    for (xmlNode* library : Children(root, "library_controllers")) {
        for (xmlNode* element : Children(library, "controller")) {
            auto controller = std::make_unique<Controller>();
            controller->m_element = element;
            controller->m_daeId = Attribute(element, "id");
            bool hasName = false;
            controller->m_name = Attribute(element, "name", &hasName);
            if (!hasName) {
                controller->m_name = controller->m_daeId;
            }
            // A controller holding both a skin and a morph is read as a skin.
            if (Child(element, "skin")) {
                controller->m_skin = std::make_unique<SkinController>();
                controller->m_skin->m_parent = controller.get();
            } else if (Child(element, "morph")) {
                controller->m_morph = std::make_unique<MorphController>();
                controller->m_morph->m_parent = controller.get();
            } else {
                Dropping scope(*this, "controller", element);
                Fail(element, "controller holds neither skin nor morph");
                continue;
            }
            pending.emplace_back(controller.get(), element);
            m_document->m_controllers.m_entities.push_back(std::move(controller));
        }
    }
    // Targets and bases. A controller whose geometry is gone (documents saved after their
    // converted meshes were stripped) is kept without a base, so the document still loads.
    auto findController = [this](const std::string& id) -> Controller* {
        return m_document->m_controllers.FindDaeId(id);
    };
    for (auto& [controller, element] : pending) {
        xmlNode* body = controller->m_skin ? Child(element, "skin") : Child(element, "morph");
        std::string ref = Attribute(body, "source");
        std::string id = StripHash(ref);
        // A geometry with the id wins over a controller with the same id.
        Geometry* geometry = m_document->m_geometries.FindDaeId(id);
        Controller* nested = geometry ? nullptr : findController(id);
        // A ref without a leading '#' is refused even when its id would resolve.
        if ((!geometry && !nested) || ref.empty() || ref[0] != '#') {
            if (!ref.empty() && ref[0] == '#' && m_droppedGeometries.count(id)) {
                Note(body, "source \"%s\" names a geometry that was left out; the controller has no base", ref.c_str());
            } else {
                Note(body, "source \"%s\" names no geometry or controller; the controller has no base", ref.c_str());
            }
            geometry = nullptr;
            nested = nullptr;
        }
        if (controller->m_skin) {
            controller->m_skin->m_targetGeometry = geometry;
            controller->m_skin->m_targetController = nested;
        } else {
            controller->m_morph->m_baseTarget = geometry;
            // A morph over a controller gets its base only after the cycle check below, since
            // finding it follows the chain.
            m_pendingMorphBases.emplace_back(controller, nested);
        }
    }
    // Refuse cycles before anything follows a chain.
    for (auto& [controller, element] : pending) {
        // Example: a skin A over a morph B whose source is A meets A again and fails the whole
        // load.
        std::set<const Controller*> seen;
        const Controller* current = controller;
        while (current) {
            if (!seen.insert(current).second) {
                return Fail(element, "controllers name each other in a cycle");
            }
            const Controller* next = nullptr;
            if (current->m_skin) {
                next = current->m_skin->m_targetController;
            } else {
                // Each morph controller has one entry here, so at most one match sets next.
                for (auto& [morphController, nestedBase] : m_pendingMorphBases) {
                    if (morphController == current) {
                        next = nestedBase;
                    }
                }
            }
            current = next;
        }
    }
    // A morph over a controller takes that controller's geometry.
    for (auto& [controller, nested] : m_pendingMorphBases) {
        if (nested) {
            // Safe to follow now that no chain loops.
            controller->m_morph->m_baseTarget = nested->GetBaseGeometry();
        }
    }
    m_pendingMorphBases.clear();
    std::vector<Controller*> unread;
    // Read after every base is linked, since ReadSkin checks its influences against the base
    // mesh's positions.
    for (auto& [controller, element] : pending) {
        Dropping scope(*this, "controller", element);
        bool ok = controller->m_skin ? ReadSkin(*controller, Child(element, "skin"))
                                     : ReadMorph(*controller, Child(element, "morph"));
        if (!ok) {
            unread.push_back(controller);
        }
    }
    // Dropped after the loop, so no controller is removed while others are still read, and each
    // skin over a dropped controller is repointed.
    for (Controller* controller : unread) {
        DropController(controller);
    }
    return true;
}

// Removes a controller that could not be read. Skins built on it are pointed at its base geometry
// directly, found before the removal; the erase then destroys the controller.
void Reader::DropController(Controller* gone) {
    // A skin over the controller reached its geometry through it; it keeps that geometry.
    Geometry* base = gone->GetBaseGeometry();
    auto& entities = m_document->m_controllers.m_entities;
    for (auto& controller : entities) {
        SkinController* skin = controller->m_skin.get();
        if (controller.get() == gone || !skin || skin->m_targetController != gone) {
            continue;
        }
        skin->m_targetController = nullptr;
        skin->m_targetGeometry = base;
        if (!base) {
            Note(skin->m_element, "source \"#%s\" names a controller that was left out; the controller has no base",
                 gone->m_daeId.c_str());
        }
    }
    std::erase_if(entities, [gone](const auto& controller) { return controller.get() == gone; });
}

bool Reader::ReadSkin(Controller& controller, xmlNode* skinElement) {
    SkinController& skin = *controller.m_skin;
    skin.m_element = skinElement;
    // Without bind_shape_matrix the skin keeps its default bind shape.
    if (xmlNode* bindShape = Child(skinElement, "bind_shape_matrix")) {
        std::vector<float> values;
        if (!ParseNumbers(bindShape, values) || values.size() != 16) {
            return Fail(bindShape, "bind_shape_matrix does not hold 16 numbers");
        }
        std::copy(values.begin(), values.end(), skin.m_bindShape.m.begin());
    }

    xmlNode* joints = Child(skinElement, "joints");
    if (!joints) {
        return Fail(skinElement, "skin has no joints element");
    }
    std::vector<std::string> names;
    FloatSource matrices;
    bool haveNames = false;
    bool haveMatrices = false;
    for (xmlNode* input : Children(joints, "input")) {
        std::string semantic = Attribute(input, "semantic");
        std::string ref = Attribute(input, "source");
        xmlNode* source = Resolve(ref);
        // Inputs of other semantics are skipped.
        if (semantic != "JOINT" && semantic != "INV_BIND_MATRIX") {
            continue;
        }
        // The ref must start with '#' and name a source element.
        if (!source || !IsElement(source, "source") || ref.empty() || ref[0] != '#') {
            return Fail(input, "%s input names a missing source \"%s\"", semantic.c_str(), ref.c_str());
        }
        if (semantic == "JOINT") {
            if (!ReadNameSource(source, names)) {
                return false;
            }
            haveNames = true;
        } else {
            if (!ReadFloatSource(source, matrices)) {
                return false;
            }
            // An entry may carry more than 16 values; only the first 16 of each are copied below.
            if (matrices.stride < 16) {
                return Fail(matrices.accessor, "stride %u is below the 16 a matrix needs", matrices.stride);
            }
            haveMatrices = true;
        }
    }
    if (!haveNames) {
        return Fail(joints, "joints element has no JOINT input");
    }
    // Inverse bind matrices are optional; when present there must be one per joint.
    if (haveMatrices && matrices.count != names.size()) {
        return Fail(joints, "%zu joints but %zu inverse bind matrices", names.size(), matrices.count);
    }
    skin.m_joints.resize(names.size());
    for (size_t j = 0; j < names.size(); ++j) {
        skin.m_joints[j].id = names[j];
        if (haveMatrices) {
            std::copy_n(matrices.data.begin() + static_cast<std::ptrdiff_t>(j * matrices.stride), 16,
                        skin.m_joints[j].bindPoseInverse.m.begin());
        }
    }
    if (haveMatrices) {
        skin.m_inverseBindArray = matrices.floatArray;
        skin.m_inverseBindOffset = matrices.layout.offset;
        skin.m_inverseBindStride = matrices.layout.stride;
        // Keeps where the first 16 values of each matrix lie in the array.
        skin.m_inverseBindPositions.assign(matrices.layout.positions.begin(), matrices.layout.positions.begin() + 16);
    }

    xmlNode* weightsElement = Child(skinElement, "vertex_weights");
    if (!weightsElement) {
        return Fail(skinElement, "skin has no vertex_weights element");
    }
    size_t vertexCount = 0;
    if (!ParseUnsigned(Attribute(weightsElement, "count"), vertexCount)) {
        return Fail(weightsElement, "vertex_weights has no valid count");
    }
    uint32_t stride = 0;
    int jointOffset = -1;
    int weightOffset = -1;
    FloatSource weights;
    for (xmlNode* input : Children(weightsElement, "input")) {
        std::string semantic = Attribute(input, "semantic");
        size_t offset = 0;
        // offset is required here, unlike on mesh inputs, and may not pass 64.
        if (!ParseUnsigned(Attribute(input, "offset"), offset) || offset > 64) {
            return Fail(input, "input has no usable offset");
        }
        // Every input, known or not, widens the v stride.
        stride = std::max(stride, static_cast<uint32_t>(offset) + 1);
        if (semantic == "JOINT") {
            jointOffset = static_cast<int>(offset);
        } else if (semantic == "WEIGHT") {
            std::string ref = Attribute(input, "source");
            xmlNode* source = Resolve(ref);
            if (!source || !IsElement(source, "source") || ref.empty() || ref[0] != '#') {
                return Fail(input, "WEIGHT input names a missing source \"%s\"", ref.c_str());
            }
            if (!ReadFloatSource(source, weights)) {
                return false;
            }
            weightOffset = static_cast<int>(offset);
        }
    }
    if (jointOffset < 0 || weightOffset < 0) {
        return Fail(weightsElement, "vertex_weights needs a JOINT and a WEIGHT input");
    }
    std::vector<int64_t> vcount;
    std::vector<int64_t> v;
    if (xmlNode* element = Child(weightsElement, "vcount"); element && !ParseInts(Text(element), vcount)) {
        return Fail(element, "vcount holds text that is not a number");
    }
    if (xmlNode* element = Child(weightsElement, "v"); element && !ParseInts(Text(element), v)) {
        return Fail(element, "v holds text that is not a number");
    }
    if (vcount.size() != vertexCount) {
        return Fail(weightsElement, "count %zu disagrees with the %zu entries of vcount", vertexCount, vcount.size());
    }
    size_t total = 0;
    for (int64_t pairs : vcount) {
        // Each vertex may have 0 to 65535 joint and weight pairs.
        if (pairs < 0 || pairs > 0xffff) {
            return Fail(weightsElement, "vcount entry %lld is not usable", static_cast<long long>(pairs));
        }
        total += static_cast<size_t>(pairs);
    }
    // v must hold exactly stride entries per pair.
    if (v.size() != total * stride) {
        return Fail(weightsElement, "vcount needs %zu entries in v, it has %zu", total * stride, v.size());
    }
    skin.m_influences.resize(vertexCount);
    size_t cursor = 0;
    for (size_t k = 0; k < vertexCount; ++k) {
        auto& pairs = skin.m_influences[k].pairs;
        // Example: vcount {2, 1} with stride 2 needs 6 entries in v; vertex 0 reads its pairs at 0
        // and 2, vertex 1 at 4.
        for (int64_t i = 0; i < vcount[k]; ++i, cursor += stride) {
            int64_t joint = v[cursor + static_cast<size_t>(jointOffset)];
            int64_t weight = v[cursor + static_cast<size_t>(weightOffset)];
            // A joint index of -1 is accepted, along with every index of a listed joint.
            if (joint < -1 || joint >= static_cast<int64_t>(names.size())) {
                return Fail(weightsElement, "joint index %lld of vertex %zu is beyond the %zu joints",
                            static_cast<long long>(joint), k, names.size());
            }
            if (weight < 0 || weight >= static_cast<int64_t>(weights.count)) {
                return Fail(weightsElement, "weight index %lld of vertex %zu is beyond the %zu weights",
                            static_cast<long long>(weight), k, weights.count);
            }
            // Keeps the first value of the weight entry and the entry's index.
            pairs.push_back({static_cast<int32_t>(joint), weights.data[static_cast<size_t>(weight) * weights.stride],
                             static_cast<uint32_t>(weight)});
        }
    }
    // Influences are per position of the base mesh; anything else cannot be applied.
    if (Geometry* base = skin.GetBaseGeometry(); base && base->GetMesh()) {
        // Checked only when the base geometry and its position source exist; a skin without a base
        // keeps any count.
        Source* positions = base->GetMesh()->GetPositionSource();
        if (positions && positions->GetValueCount() != vertexCount) {
            return Fail(weightsElement, "%zu influence records for the %zu positions of geometry \"%s\"", vertexCount,
                        positions->GetValueCount(), base->GetDaeId().c_str());
        }
    }
    return true;
}

// Reads targets and optional weights; a target naming no geometry is left out with a note, and
// targets get weight 0 when there are no weights.
bool Reader::ReadMorph(Controller& controller, xmlNode* morphElement) {
    MorphController& morph = *controller.m_morph;
    xmlNode* targets = Child(morphElement, "targets");
    if (!targets) {
        return Fail(morphElement, "morph has no targets element");
    }
    std::vector<std::string> ids;
    FloatSource weights;
    bool haveWeights = false;
    for (xmlNode* input : Children(targets, "input")) {
        std::string semantic = Attribute(input, "semantic");
        if (semantic != "MORPH_TARGET" && semantic != "MORPH_WEIGHT") {
            continue;
        }
        std::string ref = Attribute(input, "source");
        xmlNode* source = Resolve(ref);
        if (!source || !IsElement(source, "source") || ref.empty() || ref[0] != '#') {
            return Fail(input, "%s input names a missing source \"%s\"", semantic.c_str(), ref.c_str());
        }
        if (semantic == "MORPH_TARGET") {
            if (!ReadNameSource(source, ids)) {
                return false;
            }
        } else {
            if (!ReadFloatSource(source, weights)) {
                return false;
            }
            haveWeights = true;
        }
    }
    // Checked before targets are left out, so weight i still belongs to id i in the loop below.
    if (haveWeights && weights.count != ids.size()) {
        return Fail(targets, "%zu targets but %zu weights", ids.size(), weights.count);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        Geometry* geometry = m_document->m_geometries.FindDaeId(ids[i]);
        if (!geometry) {
            // As for bases: a target that is gone is left out, so every listed target has a geometry.
            Note(targets,
                 m_droppedGeometries.count(ids[i])
                     ? "morph target \"%s\" names a geometry that was left out; it is left out"
                     : "morph target \"%s\" names no geometry; it is left out",
                 ids[i].c_str());
            continue;
        }
        float weight = haveWeights ? weights.data[i * weights.stride] : 0.0f;
        morph.m_targets.push_back({geometry, weight});
    }
    return true;
}

// ---- Visual scene

bool Reader::ReadScene(xmlNode* root) {
    // Only the first scene's first instance_visual_scene is read; with none the document has no
    // visual scene.
    xmlNode* instance = Child(Child(root, "scene"), "instance_visual_scene");
    if (!instance) {
        return true;
    }
    std::string ref = Attribute(instance, "url");
    // The url may carry this document's path before '#'.
    xmlNode* scene = ResolveLocal(ref);
    if (!scene || !IsElement(scene, "visual_scene")) {
        return Fail(instance, "url \"%s\" names no visual scene", ref.c_str());
    }
    auto node = std::make_unique<SceneNode>();
    node->m_element = scene;
    node->m_daeId = Attribute(scene, "id");
    bool hasName = false;
    node->m_name = Attribute(scene, "name", &hasName);
    if (!hasName) {
        node->m_name = node->m_daeId;
    }
    SceneNode& sceneRoot = *node;
    m_document->m_visualScene = std::move(node);
    // Only node children of the scene are read, each at depth 1.
    for (xmlNode* child : Children(scene, "node")) {
        auto childNode = std::make_unique<SceneNode>();
        childNode->m_parent = &sceneRoot;
        if (!ReadNode(*childNode, child, 1)) {
            return false;
        }
        sceneRoot.m_children.push_back(std::move(childNode));
    }
    return true;
}

// Each top node of each library_nodes element becomes a root of its own; its ids join the same map
// as scene nodes.
bool Reader::ReadLibraryNodes(xmlNode* root) {
    for (xmlNode* library : Children(root, "library_nodes")) {
        for (xmlNode* element : Children(library, "node")) {
            auto node = std::make_unique<SceneNode>();
            if (!ReadNode(*node, element, 1)) {
                return false;
            }
            m_document->m_libraryNodes.push_back(std::move(node));
        }
    }
    return true;
}

// Links each instance_node to the node its url names, then refuses any cycle through children and
// instances.
bool Reader::LinkInstancedNodes() {
    for (auto& [node, instance] : m_instanceNodes) {
        std::string url = Attribute(instance, "url");
        xmlNode* target = ResolveLocal(url);
        auto it = target ? m_nodes.find(Attribute(target, "id")) : m_nodes.end();
        // The node under that id must be the very element the url reached, since m_nodes keeps
        // only the first node with an id.
        if (it == m_nodes.end() || it->second->m_element != target) {
            // Another document, or a node that is not there: the instance is left out.
            Note(instance, "url \"%s\" names no node of this document; the instance is left out", url.c_str());
            continue;
        }
        node->m_instances.push_back(it->second);
    }
    // A node that instantiates itself, directly or further down, would make the scene endless.
    std::unordered_map<const SceneNode*, int> state;  // 1 being walked, 2 done
    // Every scene root and library node is a starting point; state is shared, so a node reached
    // before is not walked again.
    std::vector<SceneNode*> roots;
    if (m_document->m_visualScene) {
        roots.push_back(m_document->m_visualScene.get());
    }
    for (auto& node : m_document->m_libraryNodes) {
        roots.push_back(node.get());
    }
    for (SceneNode* root : roots) {
        std::vector<std::pair<SceneNode*, size_t>> stack{{root, 0}};
        // Roots already walked, such as a library node reached through an instance, are skipped.
        if (state[root] != 0) {
            continue;
        }
        state[root] = 1;
        while (!stack.empty()) {
            // node and next refer into the stack's last element; next is advanced before
            // emplace_back can move the stack.
            auto& [node, next] = stack.back();
            size_t links = node->m_children.size() + node->m_instances.size();
            if (next == links) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            // next counts the children first, then the instances.
            SceneNode* child = next < node->m_children.size() ? node->m_children[next].get()
                                                              : node->m_instances[next - node->m_children.size()];
            ++next;
            int& seen = state[child];
            // A node still on the path (1) means a cycle; a finished node (2) is shared, not a
            // cycle.
            if (seen == 1) {
                return Fail(child->m_element, "node \"%s\" instantiates itself through <instance_node>",
                            child->GetDaeId().c_str());
            }
            if (seen == 0) {
                seen = 1;
                stack.emplace_back(child, 0);
            }
        }
    }
    return true;
}

// Reads one node: its transforms in document order, its instance_node links and its child nodes,
// down to kMaxDepth.
bool Reader::ReadNode(SceneNode& node, xmlNode* element, int depth) {
    if (depth > kMaxDepth) {
        return Fail(element, "nodes nested deeper than %d", kMaxDepth);
    }
    node.m_element = element;
    node.m_daeId = Attribute(element, "id");
    bool hasName = false;
    node.m_name = Attribute(element, "name", &hasName);
    if (!hasName) {
        node.m_name = node.m_daeId;
    }
    node.m_sid = Attribute(element, "sid");
    if (!node.m_daeId.empty()) {
        // The first node with an id is kept; a later duplicate is not registered.
        m_nodes.emplace(node.m_daeId, &node);
    }
    for (xmlNode* c = element->children; c; c = c->next) {
        for (const TransformKind& kind : kTransformKinds) {
            if (!IsElement(c, kind.element)) {
                continue;
            }
            auto transform = std::make_unique<Transform>();
            transform->m_parent = &node;
            transform->m_type = kind.type;
            transform->m_sid = Attribute(c, "sid");
            transform->m_element = c;
            // Registered even when its numbers are replaced by the identity below, so a channel
            // can still reach it by sid.
            m_transformElements.emplace(c, transform.get());
            if (!ParseNumbers(c, transform->m_values) || transform->m_values.size() != kind.values) {
                // A transform that moves nothing keeps the node, its children and the curves aimed
                // at it; the meshes never depend on it.
                transform->m_values.assign(kind.identity, kind.identity + kind.values);
                Note(c, "%s needs %zu numbers; the identity transform is used", kind.element, kind.values);
            }
            transform->m_animated = std::make_unique<AnimatedValue>();
            transform->m_animated->m_parent = transform.get();
            // One curve slot per value, empty until a channel fills it.
            transform->m_animated->m_curves.resize(kind.values);
            node.m_transforms.push_back(std::move(transform));
        }
        // Recorded now and linked once every node is known.
        if (IsElement(c, "instance_node")) {
            m_instanceNodes.emplace_back(&node, c);
        }
        if (IsElement(c, "node")) {
            auto child = std::make_unique<SceneNode>();
            child->m_parent = &node;
            if (!ReadNode(*child, c, depth + 1)) {
                return false;
            }
            node.m_children.push_back(std::move(child));
        }
    }
    return true;
}

// ---- Animations

bool Reader::ReadAnimations(xmlNode* parent, const std::string& animationName, int depth) {
    // Walks nested animation elements; each channel takes the name of the animation it lies
    // directly in, from its name attribute or else its id.
    if (depth > kMaxDepth) {
        return Fail(parent, "animations nested deeper than %d", kMaxDepth);
    }
    for (xmlNode* c = parent->children; c; c = c->next) {
        if (IsElement(c, "animation")) {
            bool hasName = false;
            std::string name = Attribute(c, "name", &hasName);
            if (!hasName) {
                name = Attribute(c, "id");
            }
            if (!ReadAnimations(c, name, depth + 1)) {
                return false;
            }
        } else if (IsElement(c, "channel")) {
            // The owner is given only when the channel lies in an animation, not directly in a
            // library.
            Dropping scope(*this, "channel", c, IsElement(parent, "animation") ? parent : nullptr);
            ReadChannel(c, animationName);  // a channel that cannot be read is left out
        }
    }
    return true;
}

bool Reader::ReadChannel(xmlNode* channel, const std::string& animationName) {
    // Targets: "node/sid", "node/sid.MEMBER", "node/sid(i)" or "node/sid(r)(c)".
    std::string target = Attribute(channel, "target");
    size_t slash = target.find('/');
    if (slash == std::string::npos) {
        return true;  // not a node transform (materials, lights, ...): not this layer's business
    }
    const std::string nodeId = target.substr(0, slash);
    auto nodeIt = m_nodes.find(nodeId);
    if (nodeIt == m_nodes.end()) {
        // Lights, cameras, effects and nodes of scenes that are not shown are animated as well;
        // only a target that names nothing at all is a fault.
        if (!Resolve(nodeId)) {
            return Fail(channel, "target \"%s\" names no element of this document", target.c_str());
        }
        return true;
    }
    std::string path = target.substr(slash + 1);
    // Example: "box/rotX.ANGLE" gives sid "rotX" and member ".ANGLE", "box/m(1)(2)" gives "m" and
    // "(1)(2)"; the sid may hold further '/' steps.
    size_t memberStart = path.find_first_of(".(");
    std::string sid = path.substr(0, memberStart);
    std::string member = memberStart == std::string::npos ? std::string() : path.substr(memberStart);
    Transform* transform = nullptr;
    // First a transform of the node itself whose sid matches the whole sid.
    for (auto& candidate : nodeIt->second->m_transforms) {
        if (!sid.empty() && candidate->m_sid == sid) {
            transform = candidate.get();
            break;
        }
    }
    if (!transform) {
        // A scoped address: each sid of the path is looked for below the element found before it,
        // the first below the node the id names. So "Door-node/rotateZ" reaches the transform
        // "rotateZ" of a node inside Door-node.
        const std::string first = sid.substr(0, sid.find('/'));
        const xmlNode* found = first.empty() ? nullptr : nodeIt->second->m_element;
        // Each '/'-separated part is looked for below the element the previous part found; a part
        // that finds nothing ends the walk.
        for (size_t from = 0; found && from <= sid.size();) {
            const size_t end = std::min(sid.find('/', from), sid.size());
            found = FindSidBelow(found, std::string_view(sid).substr(from, end - from));
            from = end + 1;
        }
        if (found) {
            // The element found must be a transform ReadNode read.
            auto element = m_transformElements.find(found);
            if (element != m_transformElements.end()) {
                transform = element->second;
            }
        }
    }
    if (!transform) {
        // The sid may name something of the node that is not a transform (an instanced light's
        // colour); a sid that nothing below the node carries is a fault.
        const std::string first = sid.substr(0, sid.find('/'));
        if (first.empty() || !FindSidBelow(nodeIt->second->m_element, first)) {
            return Fail(channel, "target \"%s\" names no sid of node \"%s\"", target.c_str(), nodeId.c_str());
        }
        return true;
    }
    AnimatedValue& animated = *transform->m_animated;
    int memberIndex = -1;
    if (!member.empty()) {
        // An empty member addresses every value of the transform.
        memberIndex = animated.FindQualifier(member);
        if (memberIndex < 0) {
            return Fail(channel, "target \"%s\" names no value of its transform", target.c_str());
        }
    }

    std::string samplerRef = Attribute(channel, "source");
    xmlNode* sampler = Resolve(samplerRef);
    if (!sampler || !IsElement(sampler, "sampler") || samplerRef.empty() || samplerRef[0] != '#') {
        return Fail(channel, "source \"%s\" names no sampler", samplerRef.c_str());
    }
    FloatSource input;
    FloatSource output;
    FloatSource inTangent;
    FloatSource outTangent;
    FloatSource tcb;
    FloatSource ease;
    std::vector<std::string> interpolations;
    bool haveInput = false;
    bool haveOutput = false;
    bool haveInterpolation = false;
    for (xmlNode* samplerInput : Children(sampler, "input")) {
        std::string semantic = Attribute(samplerInput, "semantic");
        FloatSource* slot = semantic == "INPUT" ? &input
            : semantic == "OUTPUT"              ? &output
            : semantic == "IN_TANGENT"          ? &inTangent
            : semantic == "OUT_TANGENT"         ? &outTangent
            : semantic == "TCB"                 ? &tcb
            : semantic == "EASE_IN_OUT"         ? &ease
                                                : nullptr;
        // Other semantics are skipped; INTERPOLATION has no float slot and is read as names.
        if (!slot && semantic != "INTERPOLATION") {
            continue;
        }
        std::string ref = Attribute(samplerInput, "source");
        xmlNode* source = Resolve(ref);
        if (!source || !IsElement(source, "source") || ref.empty() || ref[0] != '#') {
            return Fail(samplerInput, "%s input names a missing source \"%s\"", semantic.c_str(), ref.c_str());
        }
        if (semantic == "INTERPOLATION") {
            if (!ReadNameSource(source, interpolations)) {
                return false;
            }
            haveInterpolation = true;
        } else if (!ReadFloatSource(source, *slot)) {
            return false;
        }
        // INTERPOLATION leaves slot null and so sets neither flag.
        haveInput |= slot == &input;
        haveOutput |= slot == &output;
    }
    if (!haveInput || !haveOutput) {
        return Fail(sampler, "sampler needs an INPUT and an OUTPUT");
    }
    // Keys come from the INPUT count; values is how many named values each OUTPUT entry carries.
    size_t keys = input.count;
    uint32_t values = output.stride;
    auto checkCount = [&](const FloatSource& source, const char* what, size_t count) {
        if (count != keys) {
            return Fail(source.accessor ? source.accessor : sampler, "%s has %zu entries for %zu keys", what, count,
                        keys);
        }
        return true;
    };
    // Every source present needs one entry per key; without INTERPOLATION every key is bezier
    // below.
    if (!checkCount(output, "OUTPUT", output.count) ||
        (haveInterpolation && !checkCount(input, "INTERPOLATION", interpolations.size())) ||
        (inTangent.floatArray && !checkCount(inTangent, "IN_TANGENT", inTangent.count)) ||
        (outTangent.floatArray && !checkCount(outTangent, "OUT_TANGENT", outTangent.count)) ||
        (tcb.floatArray && !checkCount(tcb, "TCB", tcb.count)) ||
        (ease.floatArray && !checkCount(ease, "EASE_IN_OUT", ease.count))) {
        return false;
    }
    size_t valueCount = animated.m_curves.size();
    // A member target takes one value per key; a whole transform takes one per value, such as 3
    // for translate or 16 for matrix.
    if (memberIndex >= 0 ? values != 1 : values != valueCount) {
        return Fail(output.accessor, "OUTPUT stride %u does not fit target \"%s\"", values, target.c_str());
    }
    for (FloatSource* tangent : {&inTangent, &outTangent}) {
        // A tangent entry holds either heights, one per value, or time and height pairs, two per
        // value.
        if (tangent->floatArray && tangent->stride != values && tangent->stride != 2 * values) {
            return Fail(tangent->accessor, "tangent stride %u fits neither %u nor %u values", tangent->stride, values,
                        2 * values);
        }
    }
    // TCB gives three values shared by all components, or three per component.
    if (tcb.floatArray && tcb.stride != 3 && tcb.stride != 3 * values) {
        return Fail(tcb.accessor, "TCB stride %u is not usable", tcb.stride);
    }
    if (ease.floatArray && ease.stride != 2 && ease.stride != 2 * values) {
        return Fail(ease.accessor, "EASE_IN_OUT stride %u is not usable", ease.stride);
    }

    // One curve per output value; a member target makes exactly one.
    for (uint32_t component = 0; component < values; ++component) {
        auto curve = std::make_unique<AnimationCurve>();
        curve->m_animationName = animationName;
        curve->m_keys.resize(keys);
        for (size_t k = 0; k < keys; ++k) {
            AnimationKey& key = curve->m_keys[k];
            key.input = input.data[k * input.stride];
            key.output = output.data[k * values + component];
            // Without an INTERPOLATION input every key is a bezier key.
            key.interpolation = haveInterpolation ? InterpolationFromName(interpolations[k]) : Interpolation::Bezier;
        }
        for (size_t k = 0; k < keys; ++k) {
            AnimationKey& key = curve->m_keys[k];
            // Control points default to a third of the neighbouring span, flat.
            float before = k > 0 ? key.input - curve->m_keys[k - 1].input
                                 : (k + 1 < keys ? curve->m_keys[k + 1].input - key.input : 0.0f);
            // Example: keys at times 0, 1 and 3: key 1 has before 1 and after 2, so its tangents
            // lie at times 2/3 and 5/3; the last key uses its before span for after, and a lone
            // key gets zero spans.
            float after = k + 1 < keys ? curve->m_keys[k + 1].input - key.input : before;
            key.inTangent = {key.input - before / 3.0f, key.output};
            key.outTangent = {key.input + after / 3.0f, key.output};
            if (inTangent.floatArray) {
                // Pairs give both the time and the height of the control point.
                if (inTangent.stride == 2 * values) {
                    key.inTangent = {inTangent.data[k * inTangent.stride + 2 * component],
                                     inTangent.data[k * inTangent.stride + 2 * component + 1]};
                } else {
                    // Heights only: the time keeps its default third of the span.
                    key.inTangent.y = inTangent.data[k * inTangent.stride + component];
                }
            }
            if (outTangent.floatArray) {
                if (outTangent.stride == 2 * values) {
                    key.outTangent = {outTangent.data[k * outTangent.stride + 2 * component],
                                      outTangent.data[k * outTangent.stride + 2 * component + 1]};
                } else {
                    key.outTangent.y = outTangent.data[k * outTangent.stride + component];
                }
            }
            if (tcb.floatArray) {
                // Example: stride 9 with 3 values, component 2 of key k starts at k * 9 + 6.
                size_t base = k * tcb.stride + (tcb.stride == 3 ? 0 : 3 * component);
                key.tension = tcb.data[base];
                key.continuity = tcb.data[base + 1];
                key.bias = tcb.data[base + 2];
            }
            if (ease.floatArray) {
                size_t base = k * ease.stride + (ease.stride == 2 ? 0 : 2 * component);
                key.easeIn = ease.data[base];
                key.easeOut = ease.data[base + 1];
            }
        }
        auto binding = std::make_unique<CurveBinding>();
        binding->channel = channel;
        binding->output = output.layout;
        binding->inTangent = inTangent.layout;
        binding->outTangent = outTangent.layout;
        binding->component = component;
        // Tangents count as two-dimensional unless a present tangent source gives one value per
        // component; with none present it is true.
        binding->tangents2D = !(inTangent.floatArray && inTangent.stride == values) &&
            !(outTangent.floatArray && outTangent.stride == values);
        binding->memberTarget = memberIndex >= 0;
        binding->dotMember = !member.empty() && member[0] == '.';
        curve->m_binding = std::move(binding);
        // A later channel on the same slot replaces the curve an earlier one put there.
        size_t slot = memberIndex >= 0 ? static_cast<size_t>(memberIndex) : component;
        animated.m_curves[slot] = std::move(curve);
    }
    return true;
}

}  // namespace dae::detail
