#include "collada/ComponentReader.h"

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "collada/FixedName.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

std::vector<ComponentPart> g_ComponentParts;
char g_ComponentSourceGeometry[kComponentSourceGeometrySize] = {};

namespace {

// Nothing is fetched from the network and no DTD is loaded; entities stay unexpanded, and
// documents declaring any are refused below. Faults are reported once, by the caller.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

bool IsElement(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->name &&
        std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An attribute value owned for the scope; null when the attribute is absent.
struct XmlText {
    explicit XmlText(const xmlNode* node, const char* name)
        : value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name))) {}
    ~XmlText() { xmlFree(value); }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    explicit operator bool() const { return value != nullptr; }
    const char* c_str() const { return reinterpret_cast<const char*>(value); }
    xmlChar* value;
};

void ReadNamedElements(xmlNode* node, const char* element, const std::vector<PartAnimation>& clips) {
    for (; node; node = node->next) {
        if (!IsElement(node, element)) {
            ReadNamedElements(node->children, element, clips);
            continue;
        }
        XmlText name(node, "name");
        if (!name) {
            continue;
        }
        ComponentPart part;
        CopyFixedName(part.Name, name.c_str());
        part.Animations = clips;
        g_ComponentParts.push_back(std::move(part));
    }
}

// Index of the part a connection names as its parent, or -1 when there is none (yet).
int FindParentIndex(const XmlText& parent) {
    if (!parent) {
        return -1;
    }
    // Stored names are cut to their field; a long parent name is cut alike so it still matches.
    char name[kComponentNameSize];
    CopyFixedName(name, parent.c_str());
    return FindPartIndex(name);
}

// A frame number as atoi reads it (text that is not a number gives 0), held to the int32 range
// instead of overflowing.
int32_t ReadFrame(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

}  // namespace

void ClearComponentState() {
    g_ComponentSourceGeometry[0] = 0;
    g_ComponentParts.clear();
}

bool ReadComponentFile(std::string_view path, VLib::String& error) {
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes)) {
        error = VLib::SPrintf("cannot be read (error %u)", plat::GetLastError());
        return false;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        error = "too large";
        return false;
    }
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr, nullptr,
                      kParseOptions),
        &xmlFreeDoc);
    if (!document) {
        const xmlError* last = xmlGetLastError();
        VLib::String message = last && last->message ? last->message : "not well-formed XML";
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        error = VLib::SPrintf("%s (line %d)", message.c_str(), last ? last->line : 0);
        return false;
    }
    for (xmlDtd* dtd : {document->intSubset, document->extSubset}) {
        if (dtd && dtd->entities && xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities)) > 0) {
            error = "entity declarations are not accepted";
            return false;
        }
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root) {
        error = "no root element";
        return false;
    }
    ReadComponentXml(root->children);
    return true;
}

void ReadComponentXml(xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (IsElement(node, "component")) {
            ReadComponentXml(node->children);
        } else if (IsElement(node, "source")) {
            XmlText geometry(node, "geometry");
            if (geometry) {
                CopyFixedName(g_ComponentSourceGeometry, geometry.c_str());
            }
        } else if (IsElement(node, "connections")) {
            ReadConnectionElements(node->children);
            return;
        }
    }
}

void ReadConnectionElements(xmlNode* node) {
    for (; node; node = node->next) {
        if (!IsElement(node, "connection")) {
            continue;
        }
        XmlText parent(node, "parent");
        XmlText tags(node, "tags");
        const int index = FindParentIndex(parent);
        // A copy: appending parts may move the table the inherited list lives in.
        std::vector<PartAnimation> clips;
        if (index >= 0) {
            clips = g_ComponentParts[static_cast<size_t>(index)].Animations;
        }
        // "textureanimation" contains "animation"; any tag text naming an animation counts.
        if (tags && std::strstr(tags.c_str(), "animation") != nullptr) {
            ReadAnimationElements(node->children, clips);
        } else if (index < 0) {
            continue;  // nothing to inherit and nothing of its own: the connection adds no part
        }
        ReadPartElements(node->children, clips);
        ReadCameraElements(node->children, clips);
    }
}

void ReadAnimationElements(xmlNode* node, std::vector<PartAnimation>& clips) {
    for (; node; node = node->next) {
        if (IsElement(node, "animation")) {
            XmlText name(node, "name");
            XmlText start(node, "start");
            XmlText end(node, "end");
            if (name && start && end) {
                PartAnimation clip;
                CopyFixedName(clip.Name, name.c_str());
                clip.Start = ReadFrame(start.c_str());
                clip.End = ReadFrame(end.c_str());
                clips.push_back(clip);
            }
        }
        ReadAnimationElements(node->children, clips);
    }
}

void ReadPartElements(xmlNode* node, const std::vector<PartAnimation>& clips) {
    ReadNamedElements(node, "part", clips);
}

void ReadCameraElements(xmlNode* node, const std::vector<PartAnimation>& clips) {
    ReadNamedElements(node, "camera", clips);
}

int FindPartIndex(std::string_view name) {
    for (size_t i = 0; i < g_ComponentParts.size(); ++i) {
        if (FixedNameView(g_ComponentParts[i].Name) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
