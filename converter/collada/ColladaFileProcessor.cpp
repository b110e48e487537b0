#include "collada/ColladaFileProcessor.h"

#include <memory>

#include "collada/EarlierOutputs.h"
#include "pass/FileUtils.h"
#include "Globals.h"
#include "pass/ProcessorOutput.h"
#include "dae/DocumentTools.h"
#include "dae/Library.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"
#include "vlib/debug.h"
#include "vlib/pathutils.h"

namespace {

const VLib::String kStarLine70(70, '*');
const VLib::String kStarLine71(71, '*');
constexpr const char* kAnimationFileError = "ERROR while saving animation file!\n";
constexpr const char* kEarlierOutputsError = "ERROR while removing earlier mesh files!\n";

// The line of a conversion that failed: "ERROR -> < text > on file < path >", with the system's
// number and reason as every "ERROR N" line gives them when a system call made it fail.
void PrintConversionError(const VLib::String& text, const VLib::String& path, uint32_t systemError) {
    if (systemError == plat::kErrorSuccess) {
        PrintProcessorError(
            VLib::SPrintf("ERROR -> \t< %s > on file < %s >\n", text.c_str(), plat::ShownPath(path).c_str()));
        return;
    }
    char reason[256];
    PrintProcessorError(VLib::SPrintf("ERROR %u -> \t< %s > on file < %s > [%s]\n", systemError, text.c_str(),
                                      plat::ShownPath(path).c_str(),
                                      plat::ErrorText(systemError, reason, sizeof reason)));
}

// The first contributor's authoring tool; empty without a contributor.
VLib::String AuthoringTool(dae::Document* document) {
    const dae::AssetContributor* contributor = document->GetAsset()->GetContributor(0);
    return contributor ? VLib::String(contributor->GetAuthoringTool()) : VLib::String();
}

}  // namespace

ColladaFileProcessor::ColladaFileProcessor(const VLib::String& extensionList, int32_t destinationIndex)
    : DefaultFileChangeProcessor(extensionList, destinationIndex) {
    dae::Initialize();
}

ColladaFileProcessor::~ColladaFileProcessor() { dae::Release(); }

VLib::String ColladaFileProcessor::GetDestinationPath(const VLib::String& sourcePath) const {
    return MapToDestination(sourcePath);
}

void ColladaFileProcessor::AppendDestinationPath(const VLib::String& sourcePath,
                                                 std::vector<VLib::String>& outputs) const {
    outputs.push_back(GetDestinationPath(sourcePath));
}

bool ColladaFileProcessor::MapBelowWatchPath(const VLib::String& path, VLib::String& mapped) const {
    // Every output is named by replacing the source root; for a source whose path does not start
    // with it the outputs would be written into (or deleted from) the source tree itself.
    if (MapRootedPath(path, g_WatchPath, GetDestinationRoot(), mapped)) {
        return true;
    }
    PrintConversionError("path is not below the source root", path, plat::kErrorSuccess);
    return false;
}

bool ColladaFileProcessor::ProcessFile(const FileChangeRecord& record) {
    const VLib::String& path = record.ReportedPath;
    if (!FileUtils::FileExists(path)) {
        return UnreadSourceResult(path);
    }
    VLib::String mapped;
    if (!MapBelowWatchPath(path, mapped) || !DestinationRootReachable(path)) {
        return false;
    }

    // The times are those of the content about to be read: taken after reading, they could be
    // those of a save that came meanwhile, and its outputs would then pass for up to date with it.
    FileUtils::FileTimes times;
    const bool timesRead = FileUtils::GetFileTimes(path, times);
    if (!timesRead) {
        times = FileUtils::FileTimes();
    }

    std::unique_ptr<dae::Document> document = dae::LoadDocument(path);
    if (!document) {
        Debug::Error("error: [FCollada::LoadDocument] failed for file:%s\n", plat::ShownPath(path).c_str());
        return false;
    }
    if (!document->GetAsset()) {
        Debug::Error("Info: [VoMeshFile::LoadColladaFile] failed to get asset pointer, skipping file (%s)!\n",
                     plat::ShownPath(path).c_str());
        return false;
    }
    // Documents in metres or larger units are brought to metres; smaller units keep their
    // coordinates (a unit of 0 keeps the document's own).
    const float unit = document->GetAsset()->GetUnitInMeters() >= 1.0f ? 1.0f : 0.0f;
    dae::StandardizeUpAxisAndLength(document.get(), dae::Vector3{0.0f, 1.0f, 0.0f}, unit, false);

    ResetComponentState();

    VLib::String error;
    // The system's error behind the error text, when a system call failed.
    uint32_t systemError = plat::kErrorSuccess;
    bool earlierOutputsLinger = false;
    FColladaMeshImporter importer;
    importer.Init(error, document.get(), times, path, g_WatchPath, GetDestinationRoot(), record.Skip);
    if (error.empty()) {
        PrintNow(kStarLine70 + "\n" + VLib::SPrintf("START -> \t%s\n", plat::ShownPath(path).c_str()) + kStarLine70 +
                 "\n");
        const VLib::String folder = VLib::RemoveExtension(GetDestinationPath(path));
        // The earlier outputs stay while the new ones are written, each replaced only once its
        // successor is whole and durable: a conversion that is killed or cannot write leaves the
        // game every file it had. Once all new files are in place, the earlier ones that were not
        // written again (objects removed from the document or renamed) go.
        if (!record.Skip || !importer.GetMeshInfos().empty()) {
            importer.SaveFiles(error, record.Skip);
            systemError = importer.SaveFilesSystemError();
        }
        if (importer.OutputsWritten() && !RemoveEarlierOutputs(folder, importer.GetOutputPaths())) {
            const uint32_t flushError = plat::GetLastError();
            char reason[256];
            PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to flush folder <%s>! [%s]\n", flushError,
                                              plat::ShownPath(folder).c_str(),
                                              plat::ErrorText(flushError, reason, sizeof reason)));
            earlierOutputsLinger = true;
            if (error.empty()) {
                systemError = flushError;
            }
        }
        PrintNow(kStarLine71 + "\n" + VLib::SPrintf("END -> \t%s\n", plat::ShownPath(path).c_str()) + kStarLine71 +
                 "\n");
    }

    uint32_t animationError = plat::kErrorSuccess;
    VLib::String refusedNode;
    if (!ExportAnimation(document.get(), path, animationError, refusedNode)) {
        return false;
    }
    // The destination document witnesses a complete conversion: once it carries the source's
    // times, nothing converts the source again. So it is written last, and only when every other
    // output was; until then the next attempt, change or start redoes the conversion. An animation
    // that cannot be converted is such an output too: the document holds it, the game would lack it.
    if (!refusedNode.empty()) {
        const VLib::String refusal = VLib::SPrintf(
            "the animation of node '%s' cannot be converted; no animation file is written", refusedNode.c_str());
        PrintConversionError(refusal, path, plat::kErrorSuccess);
    }
    if (!importer.OutputsWritten() || animationError != plat::kErrorSuccess || earlierOutputsLinger) {
        if (error.empty()) {
            error = earlierOutputsLinger ? kEarlierOutputsError : kAnimationFileError;
            systemError = earlierOutputsLinger ? systemError : animationError;
        }
        PrintConversionError(error, path, systemError);
        return false;
    }
    if (!refusedNode.empty()) {
        if (!error.empty()) {
            PrintConversionError(error, path, systemError);
        }
        return false;
    }

    // The document goes to its lower-cased path, but a folder made for it takes the source's
    // spelling: made in lower case, it would give every later output below it (the mesh folders
    // of the documents beside this one) another spelling than the source tree's.
    const VLib::String spelled = GetDestinationPath(path);
    const VLib::String dest = VLib::ToLowerCopy(spelled);
    if (AuthoringTool(document.get()).find("Anark Collada") != VLib::String::npos) {
        const uint32_t folderResult = FileUtils::CreateFolderOf(spelled);
        char reason[256];
        if (folderResult != plat::kErrorSuccess) {
            PrintProcessorError(VLib::SPrintf(
                "ERROR %u -> \tFailed to create destination directory structure for file <%s> -> <%s>! [%s]\n",
                folderResult, plat::ShownPath(path).c_str(), plat::ShownPath(dest).c_str(),
                plat::ErrorText(folderResult, reason, sizeof reason)));
            return false;
        }
        if (!plat::CopyFile(path, dest, false)) {
            const uint32_t error = plat::GetLastError();
            PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to copy file <%s> -> <%s>! [%s]\n", error,
                                              plat::ShownPath(path).c_str(), plat::ShownPath(dest).c_str(),
                                              plat::ErrorText(error, reason, sizeof reason)));
            return false;
        }
        PrintNow(VLib::SPrintf("COPY: < %s >   ->   < %s >\n", plat::ShownPath(path).c_str(),
                               plat::ShownPath(dest).c_str()));
    } else if (g_ProjectCode == kProjectKD || g_ProjectCode == kProjectKA) {
        StripMeshes(document.get(), importer.GetMeshInfos());
        // A document without meshes has no output folder that would have made this one.
        FileUtils::CreateFolderOf(spelled);
        plat::SetLastError(plat::kErrorSuccess);
        if (!dae::SaveDocument(document.get(), dest)) {
            // A write that failed says why; a document that could not be serialised has no
            // system error.
            const uint32_t saveError = plat::GetLastError();
            char reason[256];
            PrintProcessorError(
                saveError == plat::kErrorSuccess
                    ? VLib::SPrintf("ERROR -> \tFailed to save destination FColladaDocument < %s >\n",
                                    plat::ShownPath(dest).c_str())
                    : VLib::SPrintf("ERROR %u -> \tFailed to save destination FColladaDocument < %s > [%s]\n",
                                    saveError, plat::ShownPath(dest).c_str(),
                                    plat::ErrorText(saveError, reason, sizeof reason)));
            return false;
        }
    }

    if (FileUtils::FileExists(dest)) {
        if (timesRead) {
            FileUtils::SetFileTimes(dest, times);
        } else {
            FileUtils::CopyFileTimes(path, dest);
        }
    }
    if (error.empty()) {
        return true;
    }
    PrintConversionError(error, path, systemError);
    return false;
}

void ColladaFileProcessor::StripMeshes(dae::Document* document, const FColladaMeshImporter::MeshInfoMap& meshInfos) {
    if (!document) {
        return;
    }
    dae::GeometryLibrary* library = document->GetGeometryLibrary();
    for (const auto& entry : meshInfos) {
        for (const VLib::String& id : entry.second.LodGeometryIds) {
            if (id.empty()) {
                continue;
            }
            dae::Geometry* geometry = library->FindDaeId(id);
            if (geometry && geometry->IsMesh()) {
                geometry->Release();
            }
        }
    }
}

bool ColladaFileProcessor::ProcessRemoved(const FileChangeRecord& record) {
    const VLib::String& path = record.ReportedPath;
    if (record.Skip || SourceStillThere(path)) {
        return true;
    }
    VLib::String out;
    if (!MapBelowWatchPath(path, out)) {
        return false;
    }
    // A document of the same name in a folder spelt otherwise has these outputs too: they stay for
    // it (the change handler converts it when this document had them).
    std::vector<SharedOutput> shared;
    AppendSharedOutputs(path, shared);
    if (!shared.empty()) {
        return true;
    }
    if (!BackupOutput(out)) {
        return false;
    }
    VLib::ReplaceExtension(out, "ani");
    if (!BackupOutput(out)) {
        return false;
    }
    // The folder is shared: the outputs of the sources in the source folder of the same name
    // (name/ beside name.dae) go there too. Only this document's mesh and shape files go, and the
    // folder with them when nothing else is left in it.
    const VLib::String folder = VLib::RemoveExtension(out);
    if (plat::IsDirectory(folder)) {
        RemoveEarlierOutputs(folder, {});
        plat::RemoveDirectory(folder);
    }
    return true;
}
