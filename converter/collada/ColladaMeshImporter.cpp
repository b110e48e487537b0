#include "collada/ColladaMeshImporter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "pass/OutputNames.h"
#include "pass/ProcessorOutput.h"
#include "collada/OutputPipeline.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/pathutils.h"
#include "platform/Errors.h"
#include "platform/OutputFence.h"
#include "platform/ShownPath.h"

namespace {

constexpr const char* kAssetFolderList = "\\assets\\units\\,\\assets\\structures\\,\\assets\\props\\";
constexpr const char* kSaveFilesError = "ERROR while saving collision meshses!\n";
constexpr const char* kSaveMeshFilesError = "ERROR while saving mesh files!\n";

// The number at the start of text as atoi reads it, held within the int range.
int32_t ReadNumber(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

// Reports a failed argument check of Init once per site.
bool CheckArgument(bool ok, std::atomic<unsigned>& site, const char* expression, int line) {
    if (!ok) {
        VLib::ReportAssertionFailure(site, "", expression, "FColladaMeshImporter::Init", "FColladaMeshImporter", line,
                                     0);
    }
    return ok;
}

}  // namespace

bool MapRootedPath(const VLib::String& path, const VLib::String& from, const VLib::String& to, VLib::String& mapped) {
    if (from.empty() || path.compare(0, from.size(), from) != 0) {
        return false;
    }
    if (path.size() > from.size() && path[from.size()] != '\\' && from.back() != '\\') {
        return false;  // a sibling folder whose name merely starts like the root
    }
    VLib::String joined = to;
    joined.append(path, from.size(), VLib::String::npos);
    // The rest may name folders back up ("..", from a name of the document): what it names must
    // still lie below the destination once made whole.
    if (!plat::LiesBelow(joined, to)) {
        return false;
    }
    mapped = std::move(joined);
    return true;
}

FColladaMeshImporter::FColladaMeshImporter() { SplitString(kAssetFolderList, AssetFolders, ","); }

FColladaMeshImporter::~FColladaMeshImporter() = default;

VLib::String& FColladaMeshImporter::Init(VLib::String& error, dae::Document* document,
                                         const FileUtils::FileTimes& times, const VLib::String& sourceFilePath,
                                         const VLib::String& sourceRoot, const VLib::String& destinationRoot,
                                         bool skip) {
    static std::atomic<unsigned> documentSite{0};
    static std::atomic<unsigned> pathSite{0};
    static std::atomic<unsigned> rootSite{0};
    error.clear();
    const bool documentGiven = CheckArgument(document != nullptr, documentSite, "document != 0", 238);
    const bool pathGiven = CheckArgument(!sourceFilePath.empty(), pathSite, "!sourcefilepath.empty()", 239);
    const bool rootGiven = CheckArgument(!sourceRoot.empty(), rootSite, "!src_rootfolder.empty()", 240);
    if (!documentGiven || !pathGiven || !rootGiven) {
        error = "ERROR: at FColladaMeshImporter::Init";
        return error;
    }

    Document = document;
    SourceFileTimes = times;
    SourceFilePath = sourceFilePath;
    DestinationRootFolder = destinationRoot;
    SourceRootFolder = sourceRoot;

    dae::GeometryLibrary* library = document->GetGeometryLibrary();
    if (!document->GetAsset() || !library) {
        Debug::Error("Info: [FColladaMeshImporter::Init] failed to get asset/geometrylib, skipping file (%s)!\n",
                     plat::ShownPath(sourceFilePath).c_str());
        error = "error";
        return error;
    }
    if (library->IsEmpty()) {
        if (!skip) {
            Debug::Error("Info: [FColladaMeshImporter::Init] geometrylib empty, skipping file (%s)!\n",
                         plat::ShownPath(sourceFilePath).c_str());
            error = "error";
        }
        return error;
    }

    // Geometries named after the document's folders (assets_units_ship_...) are left out.
    VLib::String prefix = sourceFilePath;
    VLib::ReplaceFirst(prefix, sourceRoot + "\\", VLib::String());
    const size_t lastSeparator = prefix.rfind('\\');
    if (lastSeparator != VLib::String::npos) {
        prefix.resize(lastSeparator + 1);
    }
    prefix = VLib::ReplaceAll(prefix, "\\", "_");

    for (size_t i = 0; i < library->GetEntityCount(); ++i) {
        dae::Geometry* geometry = library->GetEntity(i);
        if (!geometry || !geometry->IsMesh()) {
            continue;
        }
        const VLib::String id(geometry->GetDaeId());
        if (id.empty()) {
            Debug::Error("[VoMeshFile::LoadColladaFile] [%s]: skipping mesh, empty dae id!\n",
                         plat::ShownPath(sourceFilePath).c_str());
            continue;
        }
        // The base name names files: an id that would name folders is reported once, here.
        DocumentNameAsPathComponent("Geometry id", id, sourceFilePath);
        const VLib::String base = GetBaseMeshName(id);
        if (base.empty()) {
            Debug::Error("[VoMeshFile::LoadColladaFile] [%s]: skipping mesh, invalid basemeshname!\n",
                         plat::ShownPath(sourceFilePath).c_str());
            continue;
        }
        if (base.size() > prefix.size() && base.compare(0, prefix.size(), prefix) == 0) {
            continue;
        }
        auto found = MeshInfos.find(base);
        if (found == MeshInfos.end()) {
            found = MeshInfos.insert(MeshInfoMap::value_type(base, MeshInfo())).first;
        }
        const SlotFilled slot = ParseMeshTokens(id, found->second);
        // Ids that differ in case, or only until they are made one path component, meet here:
        // the earlier geometry gets no file at all, so both are named.
        if (!slot.displaced.empty() && slot.displaced != id) {
            const VLib::String role =
                slot.collision ? VLib::String("the collision geometry") : VLib::SPrintf("LOD %d", slot.lod);
            PrintNow(VLib::SPrintf(
                "WARNING -> \tgeometry %s and geometry %s of <%s> are both %s of the object <%s>: the latter is "
                "kept\n",
                slot.displaced.c_str(), id.c_str(), plat::ShownPath(sourceFilePath).c_str(), role.c_str(),
                base.c_str()));
        }
    }
    return error;
}

VLib::String& FColladaMeshImporter::SaveFiles(VLib::String& error, bool skipPhysics) {
    error.clear();
    const uint32_t collisionBefore = UnwrittenCollisionFiles;
    const uint32_t meshesBefore = UnwrittenMeshFiles;
    bool physicsSaved = true;
    bool meshesSaved = true;
    {
        OutputPipeline pipeline;
        Pipeline = &pipeline;
        physicsSaved = skipPhysics || SavePhysicMeshFiles();
        // A file that could not be written stops nothing: the others are still written.
        meshesSaved = physicsSaved && SaveMeshFiles();
        // Every output has been written or reported from here on.
        pipeline.Finish();
        Pipeline = nullptr;
    }
    ReportSharedNames();
    std::lock_guard<std::mutex> lock(OutputPathsMutex);
    SaveError = plat::kErrorSuccess;
    if (!physicsSaved || !meshesSaved || UnwrittenCollisionFiles != collisionBefore) {
        error = kSaveFilesError;
        if (physicsSaved && meshesSaved) {
            SaveError = FirstUnwrittenCollisionFile.error;
        }
    } else if (UnwrittenMeshFiles != meshesBefore) {
        error = kSaveMeshFilesError;
        SaveError = FirstUnwrittenMeshFile.error;
    }
    FirstUnwrittenCollisionFile = {};
    FirstUnwrittenMeshFile = {};
    return error;
}

void FColladaMeshImporter::ReportUnwritten(Output output, const VLib::String& path, uint32_t error) {
    static constexpr const char* kNames[] = {"mesh file", "collision mesh file", "collision shape file"};
    static_assert(std::size(kNames) == size_t(Output::Count));
    ++(output == Output::MeshFile ? UnwrittenMeshFiles : UnwrittenCollisionFiles);
    {
        // The first file of its kind in the order of the lines (the order the work was handed out)
        // gives the conversion's line its reason, whichever thread found out first.
        const PipelineJob* job = CurrentPipelineJob();
        const uint64_t order = job != nullptr ? job->Order() : UINT64_MAX;
        std::lock_guard<std::mutex> lock(OutputPathsMutex);
        FirstUnwritten& first = output == Output::MeshFile ? FirstUnwrittenMeshFile : FirstUnwrittenCollisionFile;
        if (first.error == plat::kErrorSuccess || order < first.order) {
            first = {order, error};
        }
    }
    char reason[256];
    PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to write %s <%s>! [%s]\n", error, kNames[size_t(output)],
                                      plat::ShownPath(path).c_str(), plat::ErrorText(error, reason, sizeof reason)));
}

bool FColladaMeshImporter::MapOutput(Output output, const VLib::String& path, VLib::String& mapped) {
    if (MapToDestination(path, mapped)) {
        return true;
    }
    ++(output == Output::MeshFile ? UnwrittenMeshFiles : UnwrittenCollisionFiles);
    return false;
}

bool FColladaMeshImporter::NoteOutput(Output output, const VLib::String& path, const VLib::String& what) {
    // The name as written (a mesh file's name is cut at its extension) must still lie below the
    // destination root.
    if (!OutputBelowRoot(path, DestinationRootFolder)) {
        ++(output == Output::MeshFile ? UnwrittenMeshFiles : UnwrittenCollisionFiles);
        return false;
    }
    const PipelineJob* job = CurrentPipelineJob();
    std::lock_guard<std::mutex> lock(OutputPathsMutex);
    // Files are put in place in the order their work was handed out, whichever thread did it.
    const uint64_t order = job != nullptr ? job->Order() : uint64_t(OutputPaths.size());
    OutputNotes.push_back({VLib::ToLowerCopy(path), path, what, order});
    OutputPaths.emplace_back(order, path);
    return true;
}

void FColladaMeshImporter::ReportSharedNames() {
    std::vector<OutputNote> notes;
    {
        std::lock_guard<std::mutex> lock(OutputPathsMutex);
        notes.swap(OutputNotes);
    }
    // Names are looked up whatever their ASCII case: outputs whose names fold alike take one
    // file, and the one put in place last is what stays.
    std::stable_sort(notes.begin(), notes.end(), [](const OutputNote& a, const OutputNote& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.order < b.order;
    });
    for (size_t i = 1; i < notes.size(); ++i) {
        if (notes[i].folded == notes[i - 1].folded) {
            PrintNow(VLib::SPrintf("WARNING -> \t%s and %s of <%s> take one file name <%s>: the latter is kept\n",
                                   notes[i - 1].what.c_str(), notes[i].what.c_str(),
                                   plat::ShownPath(SourceFilePath).c_str(), plat::ShownPath(notes[i].path).c_str()));
        }
    }
}

std::vector<VLib::String> FColladaMeshImporter::GetOutputPaths() const {
    std::vector<std::pair<uint64_t, VLib::String>> ranked;
    {
        std::lock_guard<std::mutex> lock(OutputPathsMutex);
        ranked = OutputPaths;
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VLib::String> paths;
    paths.reserve(ranked.size());
    for (auto& entry : ranked) {
        paths.push_back(std::move(entry.second));
    }
    return paths;
}

uint32_t FColladaMeshImporter::SaveFilesSystemError() const {
    std::lock_guard<std::mutex> lock(OutputPathsMutex);
    return SaveError;
}

VLib::String FColladaMeshImporter::GetBaseMeshName(std::string_view id) {
    VLib::String name = VLib::ToLowerCopy(NameAsPathComponent(id));
    const size_t dot = name.rfind('.');
    if (dot != VLib::String::npos) {
        name.resize(dot);
    }
    const size_t lod = name.rfind("_lod");
    if (lod != VLib::String::npos) {
        name.resize(lod);
    }
    const size_t mesh = name.rfind("-mesh");
    if (mesh != VLib::String::npos) {
        name.erase(mesh, 5);
    }
    return name;
}

FColladaMeshImporter::SlotFilled FColladaMeshImporter::ParseMeshTokens(const VLib::String& id, MeshInfo& info) {
    const VLib::String lower = VLib::ToLowerCopy(id);
    size_t pos = lower.rfind(".lod");
    if (pos == VLib::String::npos) {
        pos = lower.rfind("_lod");
    }
    if (pos != VLib::String::npos) {
        // A token without digits ("ship.lod") reads as LOD 0, as the number reader gives it.
        const int32_t lod = ReadNumber(lower.c_str() + pos + 4);
        if (lod < 0 || lod > kMaxLod) {
            Debug::Error("[VoMeshFile::ParseMeshTokens] LOD token for mesh (%s) out of range skipping!", id.c_str());
            return {};
        }
        info.HighestLod = std::max(info.HighestLod, lod);
        return {false, lod, std::exchange(info.LodGeometryIds[static_cast<size_t>(lod)], id)};
    }
    if (lower.rfind(".col") != VLib::String::npos) {
        return {true, 0, std::exchange(info.CollisionGeometryId, id)};
    }
    info.HighestLod = std::max(info.HighestLod, 0);
    return {false, 0, std::exchange(info.LodGeometryIds[0], id)};
}

bool FColladaMeshImporter::MapToDestination(const VLib::String& path, VLib::String& mapped) const {
    if (MapRootedPath(path, SourceRootFolder, DestinationRootFolder, mapped)) {
        return true;
    }
    PrintProcessorError(VLib::SPrintf(
        "ERROR -> \tOutput <%s> does not lie below the source root <%s> or would leave the destination folder <%s>: "
        "not written!\n",
        plat::ShownPath(path).c_str(), plat::ShownPath(SourceRootFolder).c_str(),
        plat::ShownPath(DestinationRootFolder).c_str()));
    return false;
}

VLib::String FColladaMeshImporter::GetOutputStem() const { return VLib::RemoveExtension(SourceFilePath); }
