// The collision files of the importer's table. For now only the collision mesh files are written;
// the collision shape files (".jcs") are not built yet.

#include "ProcessorOutput.h"
#include "collada/ColladaMeshImporter.h"
#include "vlib/debug.h"

namespace {

// True when a morph controller of the document lists the geometry as a target.
bool IsMorphTarget(dae::Document* document, const dae::Geometry* geometry) {
    // Each controller is checked in turn. Where GetMorphController gives null, the inner loop runs
    // no times, so the first matching target in any controller returns true.
    dae::ControllerLibrary* controllers = document->GetControllerLibrary();
    for (size_t c = 0; c < controllers->GetEntityCount(); ++c) {
        const dae::MorphController* morph = controllers->GetEntity(c)->GetMorphController();
        for (size_t t = 0; morph && t < morph->GetTargetCount(); ++t) {
            if (morph->GetTarget(t)->geometry == geometry) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool FColladaMeshImporter::SavePhysicMeshFiles() {
    PrintNow(VLib::SPrintf("INFO:\t saving physics mesh files for %s\n", SourceFilePath.c_str()));
    // Both the parsed document and at least one mesh entry are needed. If either is missing,
    // nothing is written and false is returned.
    if (!Document || MeshInfos.empty()) {
        Debug::Error("error: [FColladaMeshImporter::SavePhysicMeshFiles] no Document/MeshNames available!");
        return false;
    }
    dae::GeometryLibrary* library = Document->GetGeometryLibrary();
    for (const auto& entry : MeshInfos) {
        const VLib::String& key = entry.first;
        const MeshInfo& info = entry.second;
        // The collision geometry is preferred, and without one the LOD 0 geometry serves as the
        // collision mesh. For example, an empty CollisionGeometryId with LodGeometryIds {"a", "b"}
        // gives "a".
        const VLib::String& id = info.CollisionGeometryId.empty() ? info.LodGeometryIds[0] : info.CollisionGeometryId;
        dae::Geometry* geometry = library->FindDaeId(id);
        if (!geometry) {
            Debug::Error("[FColladaMeshImporter::SavePhysicMeshFiles] could not retrieve geometry pointer out of DAE "
                         "id [%s] for file [%s], skipping!\n",
                         id.c_str(), SourceFilePath.c_str());
        } else if (IsMorphTarget(Document, geometry) || id.find("_hull_") != VLib::String::npos) {
            // Geometries that a morph controller targets, and ids containing "_hull_", get no
            // collision mesh file.
            continue;
        }
        // An entry with its own collision geometry gets exactly that one file, with -1 as the
        // second argument.
        if (!info.CollisionGeometryId.empty()) {
            SavePhysicMeshFile(key, -1, info.CollisionGeometryId, library->FindDaeId(info.CollisionGeometryId));
            continue;
        }
        SavePhysicMeshFile(key, -1, info.LodGeometryIds[0], library->FindDaeId(info.LodGeometryIds[0]));
        // A second file from LOD 1 is written only when the entry has more than LOD 0 and the
        // source path contains one of AssetFolders. The break keeps it to one such file even if
        // several folders match.
        if (info.HighestLod > 0) {
            for (const VLib::String& folder : AssetFolders) {
                if (SourceFilePath.find(folder) != VLib::String::npos) {
                    SavePhysicMeshFile(key, 1, info.LodGeometryIds[1], library->FindDaeId(info.LodGeometryIds[1]));
                    break;
                }
            }
        }
    }
    PrintNow(VLib::SPrintf("INFO:\t finished saving physics mesh files for %s\n", SourceFilePath.c_str()));
    return true;
}
