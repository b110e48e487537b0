#pragma once
// The component description that accompanies an animated COLLADA document ("x_data.dae" beside
// "x.xml"): the parts and cameras of the component, which are scene nodes of the document, and
// the animation clips each of them plays, each a named frame range.
//
// The table is process-wide and has no lock: conversions never overlap, and the COLLADA
// processor empties it before each document.

#include <cstdint>
#include <string_view>
#include <vector>

#include "vlib/vstring.h"

struct _xmlNode;

/// Room of a part's or clip's name, terminator included.
inline constexpr size_t kComponentNameSize = 256;
/// Room of the source geometry text, terminator included.
inline constexpr size_t kComponentSourceGeometrySize = 512;

/// One animation clip: a named frame range.
struct PartAnimation {
    char Name[kComponentNameSize] = {};
    int32_t Start = 0;
    int32_t End = 0;
};

/// One part or camera with the clips it plays, in the order read.
struct ComponentPart {
    char Name[kComponentNameSize] = {};
    std::vector<PartAnimation> Animations;
};

/// The parts and cameras of the current document's description, in the order read.
extern std::vector<ComponentPart> g_ComponentParts;
/// The "geometry" attribute of the last `source` element read; nothing reads it.
extern char g_ComponentSourceGeometry[kComponentSourceGeometrySize];

/// Empties the part table and the source geometry text before the next document.
void ClearComponentState();

/// Reads a description file and fills the table from the children of its root element. The file
/// is parsed without network access, without loading a DTD and without substituting entities; a
/// document that declares entities is refused. False, with the cause in `error`, when the file
/// cannot be read or parsed (the table is then left as it was).
bool ReadComponentFile(std::string_view path, VLib::String& error);

/// The top-level walk over node and its following siblings: `component` elements are walked in
/// turn, `source` sets g_ComponentSourceGeometry, and the walk ends after `connections`.
void ReadComponentXml(_xmlNode* node);
/// Reads the `connection` elements among node and its following siblings.
void ReadConnectionElements(_xmlNode* node);
/// Appends the clip of every `animation` element at or below node and its following siblings,
/// in document order. Elements that lack "name", "start" or "end" are skipped.
void ReadAnimationElements(_xmlNode* node, std::vector<PartAnimation>& clips);
/// Appends a part with a copy of clips for every `part` element at or below node and its
/// following siblings (not below a `part`). Elements without "name" are skipped.
void ReadPartElements(_xmlNode* node, const std::vector<PartAnimation>& clips);
/// The same for `camera` elements.
void ReadCameraElements(_xmlNode* node, const std::vector<PartAnimation>& clips);
/// Index of the first part whose name equals name byte for byte, or -1.
int FindPartIndex(std::string_view name);
