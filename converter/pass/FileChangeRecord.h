#pragma once
// One pending change to a source file, as the change handler and the initial scan build it and
// the file processors receive it.

#include <cstdint>
#include <string>
#include <vector>

#include "vlib/vstring.h"

/// The kind of change a record carries.
enum FileAction : int32_t {
    kFileActionNone = -1,  ///< while the record is being built
    kFileAdded = 1,
    kFileRemoved = 2,
    kFileModified = 3,
    kFileRenamed = 4,  ///< given a new name; the record carries the old and the new name
};

struct FileChangeRecord {
    int32_t Action = kFileActionNone;
    /// Raised by the change handler for failed attempts.
    uint32_t RetryCount = 0;
    /// The full path lower-cased; for a new name, the new full path.
    VLib::String Path;
    /// For a new name, the old full path lower-cased; else empty.
    VLib::String OldPath;
    /// The full path in the case in which it was reported or found.
    VLib::String ReportedPath;
    /// For a new name, the old full path as reported; else empty.
    VLib::String ReportedOldPath;
    /// The lower-cased extension with its dot; empty when the name has no '.'.
    VLib::String Extension;
    /// Set for presentation-tool folders whose outputs are never backed up.
    bool Skip = false;
    /// Set by the initial scan when the folder's listing held no other name that differs from
    /// this one only in case: the first attempt needs no case lookup of the source.
    bool ListedWithoutCaseTwin = false;
    /// Filled by the initial scan when the folder's listing held other names that differ from this
    /// one only in case and told what each of them is: the names of the sources among them that
    /// compete for this one's outputs (SharedOutputs::CaseTwinSources), this one's own included,
    /// byte-sorted; just its own name when none of the others is one. The first attempt then
    /// needs no case lookup of the source either. Empty when the listing did not tell (a symbolic
    /// link among them) or held no such name.
    std::vector<std::string> ListedCaseTwins;
    /// Set by the initial scan when the listings it walked leave no room for another source that
    /// writes an output of this one (see SharedOutputs): the outputs' times alone tell whether it
    /// is up to date.
    bool ListedWithoutRival = false;
    /// Set for a source that takes over an output of a removed source which it shared with it:
    /// its own outputs may carry its times while that one does not, so it is converted whatever
    /// the up-to-date test finds.
    bool ConvertEvenIfUpToDate = false;
};
