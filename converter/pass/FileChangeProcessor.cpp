/*
 * Copies source files from the watch tree into one destination tree, and moves outputs into the
 * backup tree when their source is removed, reporting failures through PrintProcessorError.
 * ProcessFile and ProcessFileAhead both end in CopyToDestination. It first uses a copy prepared
 * ahead on a worker thread where there is one, then falls back to a direct copy, creating missing
 * destination folders only while the destination root itself exists. The interface's default
 * members describe a processor that does no work ahead and shares no outputs. Paths map by putting
 * the destination root in place of the watch folder, and the backup folder in place of that root.
 */
#include "pass/FileChangeProcessor.h"

#include <atomic>
#include <typeinfo>

#include "pass/FileUtils.h"
#include "pass/OutputNames.h"
#include "Globals.h"
#include "pass/ProcessorOutput.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"
#include "vlib/pathutils.h"
#include "vlib/error.h"

DefaultFileChangeProcessor::DefaultFileChangeProcessor(const VLib::String& extensionList, int32_t destinationIndex)
    : m_extensionList(extensionList), m_destinationIndex(destinationIndex) {
    // An empty list is reported as an assertion failure, but the processor is still built with it.
    if (m_extensionList.empty()) {
        static std::atomic<unsigned> site{0};
        VLib::ReportAssertionFailure(site, "", "!ExtensionList.empty()",
                                     "DefaultFileChangeProcessor::DefaultFileChangeProcessor", "FileChangeProcessor",
                                     23, 0);
    }
}

DefaultFileChangeProcessor::~DefaultFileChangeProcessor() = default;

bool DefaultFileChangeProcessor::ProcessFile(const FileChangeRecord& record) {
    // Passes no copy made ahead, no claim that the output is free, and asks for no naming result.
    return CopyToDestination(record.ReportedPath, nullptr, false, nullptr);
}

void FileChangeProcessorInterface::AppendSharedOutputs(const VLib::String&, std::vector<SharedOutput>&) const {}

AheadKind FileChangeProcessorInterface::WorksAhead(const VLib::String&) const { return AheadKind::kNone; }

std::unique_ptr<WorkAhead> FileChangeProcessorInterface::PrepareAhead(const VLib::String&, bool, AheadClaim&) {
    return nullptr;
}

// A processor that cannot use work made ahead ignores it and converts as usual.
bool FileChangeProcessorInterface::ProcessFileAhead(const FileChangeRecord& record, WorkAhead&, bool, bool*) {
    return ProcessFile(record);
}

// A copy of the source made ahead, for CopyToDestination.
class DefaultFileChangeProcessor::CopiedAhead : public WorkAhead {
public:
    bool Ready() const override { return copy.Ready(); }
    plat::CopyAhead copy;
};

AheadKind DefaultFileChangeProcessor::WorksAhead(const VLib::String&) const {
    // Compares the dynamic type, so a derived processor, whose ProcessFile may write something
    // other than a plain copy, gets kNone even without overriding this.
    return typeid(*this) == typeid(DefaultFileChangeProcessor) ? AheadKind::kCopy : AheadKind::kNone;
}

std::unique_ptr<WorkAhead> DefaultFileChangeProcessor::PrepareAhead(const VLib::String& sourcePath, bool onlyIfMissing,
                                                                    AheadClaim&) {
    if (WorksAhead(sourcePath) != AheadKind::kCopy) {
        return nullptr;
    }
    auto made = std::make_unique<CopiedAhead>();
    // A failed preparation yields null, and the record is then copied directly when it is
    // processed.
    if (!plat::PrepareCopyAhead(sourcePath, GetDestinationPath(sourcePath), made->copy, onlyIfMissing)) {
        return nullptr;
    }
    return made;
}

bool DefaultFileChangeProcessor::ProcessFileAhead(const FileChangeRecord& record, WorkAhead& ahead, bool outputFree,
                                                  bool* namedAsGiven) {
    // Work made for another kind of processor casts to null, which CopyToDestination treats as
    // having no copy ahead.
    auto* copied = dynamic_cast<CopiedAhead*>(&ahead);
    return CopyToDestination(record.ReportedPath, copied, outputFree, namedAsGiven);
}

bool DefaultFileChangeProcessor::CopyToDestination(const VLib::String& source, CopiedAhead* made, bool outputFree,
                                                   bool* namedAsGiven) {
    plat::CopyAhead* ahead = made != nullptr ? &made->copy : nullptr;
    const VLib::String destination = GetDestinationPath(source);
    // A destination outside the root is refused before anything is written, and any copy made
    // ahead is dropped first.
    if (!OutputBelowRoot(destination, GetDestinationRoot())) {
        if (ahead != nullptr) {
            ahead->Drop();
        }
        return false;
    }
    // Prints the folder error naming source and destination, and yields false so the record is
    // tried again.
    const auto folderFailed = [&](uint32_t folderResult) {
        char reason[256];
        PrintProcessorError(VLib::SPrintf(
            "ERROR %u -> \tFailed to create destination directory structure for file <%s> -> <%s>! [%s]\n",
            folderResult, plat::ShownPath(source).c_str(), plat::ShownPath(destination).c_str(),
            plat::ErrorText(folderResult, reason, sizeof reason)));
        return false;
    };
    bool copied = false;
    if (ahead != nullptr) {
        copied = plat::PublishCopyAhead(*ahead, source, destination, outputFree, namedAsGiven);
        // A failed publication that leaves the copy Ready means only folders were missing, so it
        // is retried once after they are made. Any other failure goes on to the direct copy below.
        if (!copied && ahead->Ready()) {
            // Kept because only the destination's folders are missing: made here as below.
            if (!DestinationRootReachable(source)) {
                ahead->Drop();
                return false;
            }
            const uint32_t folderResult = FileUtils::CreateFolderOf(destination);
            if (folderResult != plat::kErrorSuccess) {
                ahead->Drop();
                return folderFailed(folderResult);
            }
            // This second publication passes no outputFree or namedAsGiven. The copy is dropped
            // whatever the result, so if this fails too, the direct copy below runs.
            copied = plat::PublishCopyAhead(*ahead, source, destination);
            ahead->Drop();
        }
    }
    if (!copied) {
        // The source is tested for readability on the file the copy reads. The destination's
        // folders are made when the copy finds them missing, which for most files they are not.
        bool readable = false;
        // readable tells whether the source opened; copied tells whether the destination was
        // written.
        copied = plat::CopyReadableFile(source, destination, readable);
        if (!readable) {
            // A source that is gone or still being written is no failure: the next change brings
            // it back. One that is there but refused is.
            return UnreadSourceResult(source);
        }
        // Only a missing path leads to folder creation; any other copy error falls through to the
        // message below.
        if (!copied && plat::GetLastError() == plat::kErrorPathNotFound) {
            // A destination root that is away is not made again: only the folders below it are.
            if (!DestinationRootReachable(source)) {
                return false;
            }
            const uint32_t folderResult = FileUtils::CreateFolderOf(destination);
            if (folderResult != plat::kErrorSuccess) {
                return folderFailed(folderResult);
            }
            // A second failure of any kind is reported by the block that follows.
            copied = plat::CopyReadableFile(source, destination, readable);
            if (!readable) {
                return UnreadSourceResult(source);
            }
        }
    }
    if (!copied) {
        // Read first, while it still holds the copy's error, before any message is built.
        const uint32_t error = plat::GetLastError();
        char reason[256];
        PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to copy file <%s> -> <%s>! [%s]\n", error,
                                          plat::ShownPath(source).c_str(), plat::ShownPath(destination).c_str(),
                                          plat::ErrorText(error, reason, sizeof reason)));
        return false;
    }
    // The copy already carries the source's three times, exactly as CopyFileTimes would set them.
    PrintNow(VLib::SPrintf("COPY: < %s >   ->   < %s >\n", plat::ShownPath(source).c_str(),
                           plat::ShownPath(destination).c_str()));
    return true;
}

bool DefaultFileChangeProcessor::ProcessRemoved(const FileChangeRecord& record) {
    // Skipped records need no backup and count as done.
    if (record.Skip) {
        return true;
    }
    if (SourceStillThere(record.ReportedPath)) {
        return true;  // the source is back
    }
    // A file of the same name in a folder spelt otherwise has this output too: it stays for it (the
    // change handler copies that file when this one had the output).
    std::vector<SharedOutput> shared;
    // When another source still writes this output, the output stays where it is.
    AppendSharedOutputs(record.ReportedPath, shared);
    if (!shared.empty()) {
        return true;
    }
    // Only the main output, the one GetDestinationPath gives, is moved.
    return BackupOutput(GetDestinationPath(record.ReportedPath));
}

bool DefaultFileChangeProcessor::UnreadSourceResult(const VLib::String& source) {
    // Taken first and passed on, so the source is classified by the open's own error and not by
    // one left by a later call.
    const uint32_t error = plat::GetLastError();
    // A source classed as gone counts as done. Any other state is an error that keeps the record
    // for another try.
    if (FileUtils::ReadStateAfterFailedOpen(source, error) == FileUtils::ReadState::kGone) {
        return true;
    }
    char reason[256];
    PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to read file <%s>! [%s]\n", error,
                                      plat::ShownPath(source).c_str(), plat::ErrorText(error, reason, sizeof reason)));
    return false;
}

bool DefaultFileChangeProcessor::SourceStillThere(const VLib::String& source) {
    // Any state but kGone, including a source that exists but cannot be read, keeps the outputs.
    return FileUtils::GetReadState(source) != FileUtils::ReadState::kGone;
}

bool DefaultFileChangeProcessor::DestinationRootReachable(const VLib::String& file) const {
    const VLib::String& root = GetDestinationRoot();
    const uint32_t attributes = plat::GetFileAttributes(root);
    // The root counts only when it exists and is a folder.
    if (attributes != plat::kInvalidFileAttributes && (attributes & plat::kFileAttributeDirectory) != 0) {
        return true;
    }
    // A root that exists as a file has no error of its own, so the directory error code is
    // reported for it.
    const uint32_t error = attributes == plat::kInvalidFileAttributes ? plat::GetLastError() : plat::kErrorDirectory;
    char reason[256];
    PrintProcessorError(
        VLib::SPrintf("ERROR %u -> \tDestination folder <%s> is missing or not a folder (needed for file <%s>)! [%s]\n",
                      error, plat::ShownPath(root).c_str(), plat::ShownPath(file).c_str(),
                      plat::ErrorText(error, reason, sizeof reason)));
    return false;
}

bool DefaultFileChangeProcessor::BackupOutput(const VLib::String& output) const {
    // Finding no output counts as success only when the root is reachable; otherwise its absence
    // proves nothing.
    if (FileUtils::GetReadState(output) == FileUtils::ReadState::kGone) {
        // No output, unless the destination root is away and so the output cannot be looked for.
        return DestinationRootReachable(output);
    }
    const VLib::String backup = MapToBackup(output);
    // The backup's folders are made before the move is tried.
    const uint32_t folderResult = FileUtils::CreateFolderOf(backup);
    char reason[256];
    if (folderResult != plat::kErrorSuccess) {
        PrintProcessorError(VLib::SPrintf(
            "ERROR %u -> \tFailed to create backup destination directory structure for file <%s> -> <%s>! [%s]\n",
            folderResult, plat::ShownPath(output).c_str(), plat::ShownPath(backup).c_str(),
            plat::ErrorText(folderResult, reason, sizeof reason)));
        return false;
    }
    // Moved across file systems, the output is copied and then deleted. When only the deletion
    // fails (a read-only destination), the backup is in place: the next attempt only deletes.
    bool outputKept = false;
    // outputKept separates a failed deletion after a good copy from a failed backup, and the
    // message is chosen by it.
    if (!plat::MoveFile(output, backup,
                        plat::kMoveFileReplaceExisting | plat::kMoveFileCopyAllowed | plat::kMoveFileWriteThrough,
                        &outputKept)) {
        const uint32_t error = plat::GetLastError();
        plat::ErrorText(error, reason, sizeof reason);
        PrintProcessorError(
            outputKept ? VLib::SPrintf("ERROR %u -> \tFailed to delete <%s> after backing it up to <%s>! [%s]\n", error,
                                       plat::ShownPath(output).c_str(), plat::ShownPath(backup).c_str(), reason)
                       : VLib::SPrintf("ERROR %u -> \tFailed to back up file <%s> -> <%s>! [%s]\n", error,
                                       plat::ShownPath(output).c_str(), plat::ShownPath(backup).c_str(), reason));
        return false;
    }
    PrintNow(VLib::SPrintf("BACKUP: < %s >   ->   < %s >\n", plat::ShownPath(output).c_str(),
                           plat::ShownPath(backup).c_str()));
    // A move that reported success but left the output is only warned about; the backup is in
    // place, so the result stays true.
    if (FileUtils::FileExists(output)) {
        PrintProcessorError(VLib::SPrintf("WARNING -> \tFailed to delete <%s>!\n", plat::ShownPath(output).c_str()));
    }
    return true;
}

bool DefaultFileChangeProcessor::CheckFile(const FileChangeRecord& record) {
    FileUtils::FileExists(record.ReportedPath);
    return true;
}

const VLib::String& DefaultFileChangeProcessor::GetExtensionList() const { return m_extensionList; }

VLib::String DefaultFileChangeProcessor::GetDestinationPath(const VLib::String& sourcePath) const {
    return MapToDestination(sourcePath);
}

void DefaultFileChangeProcessor::AppendDestinationPath(const VLib::String& sourcePath,
                                                       std::vector<VLib::String>& outputs) const {
    outputs.push_back(GetDestinationPath(sourcePath));
}

void DefaultFileChangeProcessor::AppendSharedOutputs(const VLib::String& sourcePath,
                                                     std::vector<SharedOutput>& shared) const {
    const VLib::String folder = VLib::GetDirectory(sourcePath);
    const VLib::String name = VLib::GetFileName(sourcePath);
    VLib::String output;
    for (const VLib::String& spelling : SharedOutputs::FolderSpellings(folder)) {
        if (spelling == folder) {
            continue;  // names in its own folder that differ only in case: the change handler's rule
        }
        for (const VLib::String& other : SharedOutputs::NamesFolding(spelling, name)) {
            const VLib::String path = FileUtils::JoinPath(spelling, other);
            // Only files carrying one of this processor's extensions count as sources sharing the
            // output.
            if (!SharedOutputs::HasSourceExtension(other, m_extensionList) || !SharedOutputs::IsFile(path)) {
                continue;
            }
            // Computed once, for the first sharing source found; every entry names this same
            // output of the source.
            if (output.empty()) {
                output = GetDestinationPath(sourcePath);
            }
            shared.push_back(SharedOutput{output, sourcePath, path, path, true});
        }
    }
}

const VLib::String& DefaultFileChangeProcessor::GetDestinationRoot() const {
    static const VLib::String kNone;
    // An index outside 0 to kMaxDestinations - 1 gives an empty root instead of reading past the
    // table.
    if (m_destinationIndex < 0 || m_destinationIndex >= kMaxDestinations) {
        return kNone;
    }
    return g_DestinationPaths[static_cast<size_t>(m_destinationIndex)];
}

VLib::String DefaultFileChangeProcessor::MapToDestination(const VLib::String& sourcePath) const {
    VLib::String destination = sourcePath;
    // With watch folder W and destination root R, W\a\b.tga becomes R\a\b.tga.
    VLib::ReplaceFirst(destination, g_WatchPath, GetDestinationRoot());
    return destination;
}

VLib::String DefaultFileChangeProcessor::MapToBackup(const VLib::String& outputPath) const {
    VLib::String backup = outputPath;
    // The step for backups: with backup folder B, R\a\b.tga becomes B\a\b.tga.
    VLib::ReplaceFirst(backup, GetDestinationRoot(), g_BackupPath);
    return backup;
}
