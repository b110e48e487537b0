#pragma once
// Output paths made from what a source says: a name taken from a document becomes one path
// component, and an output is written only below its destination root.

#include <string_view>

#include "vlib/vstring.h"

/// The name as one path component: each '/' and '\' becomes '_', and a segment that is "." or
/// ".." (between separators, or the whole name) becomes as many '_'. Anything else is kept, so
/// a name that names no folder comes back as it was.
VLib::String NameAsPathComponent(std::string_view name);

/// NameAsPathComponent, with a warning naming `what` (such as "Geometry id"), the name and what it
/// became when it had to change, for the source `source`.
VLib::String DocumentNameAsPathComponent(const char* what, std::string_view name, const VLib::String& source);

/// True when `output`, made whole and normalised (a ".." takes the folder before it away), lies
/// below `root` (made whole and normalised as well; ASCII case ignored, as names are looked up).
/// Otherwise prints an error naming both and returns false: nothing may be written there.
bool OutputBelowRoot(const VLib::String& output, const VLib::String& root);
