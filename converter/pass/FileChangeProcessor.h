#pragma once
// File processors: what the change handler calls for each source file. DefaultFileChangeProcessor
// copies a source unchanged into a destination tree and backs the copy up when the source goes;
// the COLLADA and texture processors derive from it for the extension list, the destination index
// and the path mapping.

#include <cstdint>
#include <memory>
#include <vector>

#include "pass/FileChangeRecord.h"
#include "pass/ProcessorOutput.h"
#include "pass/SharedOutputs.h"
#include "pass/WorkAhead.h"
#include "vlib/vstring.h"

/// What the change handler needs of a processor. A result of true means the record is done for
/// this processor (also when there was nothing to do); false means try again later.
class FileChangeProcessorInterface {
public:
    virtual ~FileChangeProcessorInterface() = default;
    /// Converts the source of an added, modified or renamed record.
    virtual bool ProcessFile(const FileChangeRecord& record) = 0;
    /// Moves the outputs of a removed source to the backup tree.
    virtual bool ProcessRemoved(const FileChangeRecord& record) = 0;
    /// Checks a record without touching any output. Every processor offers it, though nothing in
    /// the program calls it.
    virtual bool CheckFile(const FileChangeRecord& record) = 0;
    /// The comma-separated extensions with their dots, such as ".tga,.png".
    virtual const VLib::String& GetExtensionList() const = 0;
    /// The path of the processor's main output for a source path.
    virtual VLib::String GetDestinationPath(const VLib::String& sourcePath) const = 0;
    /// Appends every output path of a source; the source is up to date when any of them carries
    /// its creation and last-write times.
    virtual void AppendDestinationPath(const VLib::String& sourcePath, std::vector<VLib::String>& outputs) const = 0;
    /// Appends, for each output of a source, the other existing sources whose conversion writes it
    /// too (SharedOutputs), one entry per output and source. Other sources in the source's own
    /// folder whose names differ from its name only in case are not listed: the change handler
    /// deals with them first. A source that no longer exists is taken to have every output it
    /// might have had. None by default.
    virtual void AppendSharedOutputs(const VLib::String& sourcePath, std::vector<SharedOutput>& shared) const;

    /// What this processor can do ahead of the pass for a source (see PrepareAhead).
    virtual AheadKind WorksAhead(const VLib::String& sourcePath) const;
    /// Makes, on a look-ahead worker thread while the pass works on earlier records, what
    /// ProcessFile would write for the source now, without touching any output and without
    /// printing; null when nothing was made. With onlyIfMissing a copy is made only where the
    /// output is not there under its own name. `claim` is asked before any long part of the work.
    /// Thread-safe.
    virtual std::unique_ptr<WorkAhead> PrepareAhead(const VLib::String& sourcePath, bool onlyIfMissing,
                                                    AheadClaim& claim);
    /// ProcessFile for a record whose source `ahead` was made for (by PrepareAhead): uses it where
    /// it is exactly what ProcessFile would write now, else drops it and does the work itself.
    /// `outputFree`: the output was just found under no spelling in its folder as named; then
    /// `namedAsGiven` is set when a copy took exactly the output's name (see
    /// plat::PublishCopyAhead).
    virtual bool ProcessFileAhead(const FileChangeRecord& record, WorkAhead& ahead, bool outputFree,
                                  bool* namedAsGiven);
};

class DefaultFileChangeProcessor : public FileChangeProcessorInterface {
public:
    /// extensionList: comma-separated extensions with dots (never empty); destinationIndex: the
    /// entry of g_DestinationPaths written to (0 or 1).
    DefaultFileChangeProcessor(const VLib::String& extensionList, int32_t destinationIndex);
    ~DefaultFileChangeProcessor() override;

    /// Copies the source over its destination path with the source's three times. A source that
    /// cannot be opened for reading counts as gone: true without copying.
    bool ProcessFile(const FileChangeRecord& record) override;
    /// Moves the main output of a removed source into the backup tree. True when there is nothing
    /// to move (skipped record, source back again, no output).
    bool ProcessRemoved(const FileChangeRecord& record) override;
    /// Always true; touches nothing.
    bool CheckFile(const FileChangeRecord& record) override;
    const VLib::String& GetExtensionList() const override;
    VLib::String GetDestinationPath(const VLib::String& sourcePath) const override;
    void AppendDestinationPath(const VLib::String& sourcePath, std::vector<VLib::String>& outputs) const override;
    /// The files named like the source (after case folding) in the folders whose names differ from
    /// its folder's only in case: their outputs, named alike, go to the same place.
    void AppendSharedOutputs(const VLib::String& sourcePath, std::vector<SharedOutput>& shared) const override;

    /// kCopy when ProcessFile is this class's own copy (not a derived one's), which a copy made
    /// ahead can serve.
    AheadKind WorksAhead(const VLib::String& sourcePath) const override;
    /// The copy made ahead (see plat::PrepareCopyAhead).
    std::unique_ptr<WorkAhead> PrepareAhead(const VLib::String& sourcePath, bool onlyIfMissing,
                                            AheadClaim& claim) override;
    bool ProcessFileAhead(const FileChangeRecord& record, WorkAhead& ahead, bool outputFree,
                          bool* namedAsGiven) override;

    int32_t GetDestinationIndex() const { return m_destinationIndex; }
    /// The destination root of this processor (g_DestinationPaths at its index).
    const VLib::String& GetDestinationRoot() const;
    /// A source path with the watch folder replaced by this processor's destination root.
    VLib::String MapToDestination(const VLib::String& sourcePath) const;
    /// An output path with this processor's destination root replaced by the backup folder.
    VLib::String MapToBackup(const VLib::String& outputPath) const;

protected:
    /// Moves one output into the backup tree, with the messages of a backup. True when it was
    /// moved or there was nothing to move; an output not found while the destination root is
    /// away (see DestinationRootReachable) is a failure, since it cannot be told from no output.
    bool BackupOutput(const VLib::String& outputPath) const;
    /// The result of a conversion whose source did not open for reading, called right after that
    /// test failed (it reads the last error): true when the source is gone and there is nothing to
    /// do; for a source that is there but cannot be read, its error line and false, so that it is
    /// tried again and counted.
    static bool UnreadSourceResult(const VLib::String& source);
    /// True when a source named by a removal is still there, readable or not: its outputs stay.
    static bool SourceStillThere(const VLib::String& source);
    /// True when this processor's destination root is an existing folder. Otherwise (moved away,
    /// or replaced by a file) prints an error naming it and `file`, whose outputs can neither be
    /// written nor backed up now, and returns false: nothing is made in its place.
    bool DestinationRootReachable(const VLib::String& file) const;

private:
    class CopiedAhead;
    bool CopyToDestination(const VLib::String& source, CopiedAhead* ahead, bool outputFree, bool* namedAsGiven);

    VLib::String m_extensionList;
    int32_t m_destinationIndex;
};
