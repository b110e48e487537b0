#pragma once
// Sources that would write one output. A destination cannot hold two files of one name, so two
// sources that map to one output cannot both have it: an image as ".png" and as ".tga", an image
// larger than 256 pixels and a source named like its reduced copy, an image and an array folder of
// its name, sources in folders whose names differ only in case (their outputs go into one folder).
// The byte-smallest source is converted every time and the other is named in the log, once a run,
// as for two names in one folder that differ only in case. The processors list who else claims
// their outputs (AppendSharedOutputs); the change handler decides with these helpers.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vlib/vstring.h"

/// One output of a source that another existing source writes as well.
struct SharedOutput {
    /// The output, named as the source names it.
    VLib::String output;
    /// The source as it competes: its path, or the folder of the array it is a layer of.
    VLib::String owner;
    /// The other source as it competes, spelt as on disk.
    VLib::String rival;
    /// A file of the other source whose conversion writes the output (a layer for an array).
    VLib::String rivalFile;
    /// True for the output that makes the source up to date: without it nothing of the source is
    /// converted. False for an output the source is converted without (a reduced copy).
    bool main = true;
};

namespace SharedOutputs {

/// Every existing folder whose path differs from `folder` only in the case of its components
/// below the watch folder, `folder` itself included when it exists; byte-sorted. A folder not
/// below the watch folder has only itself. Remembered until ForgetFolders.
std::vector<VLib::String> FolderSpellings(const VLib::String& folder);
/// Forgets the folder spellings found so far: called as a pass begins, since the source tree may
/// have changed since the last one.
void ForgetFolders();

/// The names in `folder` that equal `name` after ASCII case folding, byte-sorted.
std::vector<VLib::String> NamesFolding(const VLib::String& folder, const VLib::String& name);

/// True when `name` ends with one of the extensions of the comma-separated list in all-lower or
/// all-upper case: the names that the scan and the watch hand to the processors.
bool HasSourceExtension(const VLib::String& name, const VLib::String& extensionList);

/// True when a name's extension (from its last '.') is in all-lower or all-upper case, as the
/// scan and the watch take a source's; a name in mixed case, such as "a.Png", is none.
bool HasSourceCase(const VLib::String& name);

/// True when the path names an existing file (not a folder).
bool IsFile(const VLib::String& path);

/// The sources in one folder that compete with the file named `own` for its outputs by their
/// names alone: of `names` (the folder's names that equal `own` after ASCII case folding, as
/// plat::NamesDifferingInCase gives them, byte-sorted), those the scan and the watch take
/// (HasSourceCase) that are files (`isFile`; `own` counts as one), byte-sorted. Empty unless `own`
/// and another are among them. The byte-smallest is converted, the others are left out.
std::vector<std::string> CaseTwinSources(std::string_view own, const std::vector<std::string>& names,
                                         const std::function<bool(const std::string&)>& isFile);
/// CaseTwinSources of the file at `path`, its folder looked up now.
std::vector<std::string> CaseTwinSources(const VLib::String& path);

/// Of the entries of `shared` for `output`, the rival that comes first byte-wise; empty when there
/// is none.
VLib::String FirstRival(const std::vector<SharedOutput>& shared, const VLib::String& output);

/// The existing sources whose path differs from `path` only in case, in its name or in the names
/// of its folders below the watch folder (their extensions in all-lower or all-upper case, as
/// the scan and the watch take them), byte-sorted; `path` itself is never among them. They share
/// every output with it.
std::vector<VLib::String> CaseTwins(const VLib::String& path);

/// What one output is, whichever destination and whichever source names it: its path below its
/// destination root (the whole path when it is below none), lower-cased, since a destination
/// holds one file for every spelling of a name.
VLib::String OutputKey(const VLib::String& output);

}  // namespace SharedOutputs
