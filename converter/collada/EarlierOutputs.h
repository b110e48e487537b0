#pragma once
// The mesh and shape files an earlier conversion of a document left in its output folder. They
// stay while the new conversion writes, so that the game finds every file it had, whole, until
// the new ones are in place; then those that the new conversion did not write again go, and each
// file written takes the spelling it was written under.

#include <cstddef>
#include <vector>

#include "vlib/vstring.h"

/// Removes from `folder` every regular file named "*.vmf" or "*.jcs" that is not one of `written`
/// (full paths, in the order they were put in place; a name counts as written whatever its ASCII
/// case, as a written file takes the name of the file it replaces). A written file that stands
/// under another spelling is given its own, and other spellings of it beside it go: the folder
/// then holds each output once, spelt as written (of two written names that differ only in case,
/// as the later). Nothing else is touched: files of other kinds, links and sub-folders are not
/// this document's outputs (a sub-folder holds those of the sources in the source folder of that
/// name). The removals and renames are made durable before it returns. `removed`, when given, gets
/// how many files went. False, with the last error set, when the folder's flush failed: the files
/// may come back after a power loss, so the conversion is not complete.
bool RemoveEarlierOutputs(const VLib::String& folder, const std::vector<VLib::String>& written,
                          size_t* removed = nullptr);
