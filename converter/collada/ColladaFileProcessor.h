#pragma once
// The processor of ".dae" sources (COLLADA 1.4 documents). A document becomes its mesh files and
// collision files in a folder named after it, an animation file when its name ends in
// "_data.dae", and, depending on the exporter and the project, a copy or a re-save without its
// meshes at its own destination path. A removed document's outputs go to the backup tree and its
// mesh and shape files are deleted.

#include <cstdint>
#include <vector>

#include "pass/FileChangeProcessor.h"
#include "collada/ColladaMeshImporter.h"
#include "dae/Document.h"

struct ComponentPart;

/// The extension the COLLADA processors handle.
inline constexpr const char* kColladaExtensions = ".dae";

class ColladaFileProcessor : public DefaultFileChangeProcessor {
public:
    /// Also takes a reference on the COLLADA layer; the first processor sets it up.
    ColladaFileProcessor(const VLib::String& extensionList, int32_t destinationIndex);
    /// Drops the reference; the last processor tears the layer down.
    ~ColladaFileProcessor() override;

    ColladaFileProcessor(const ColladaFileProcessor&) = delete;
    ColladaFileProcessor& operator=(const ColladaFileProcessor&) = delete;

    /// Converts an added or changed document. True when done or when there is nothing to do; false
    /// after an error line, to be tried again.
    bool ProcessFile(const FileChangeRecord& record) override;
    /// Backs up the destination document and its animation file and deletes the mesh and shape
    /// files of the output folder (the folder too, once empty). Outputs another document shares
    /// (SharedOutputs) stay.
    bool ProcessRemoved(const FileChangeRecord& record) override;
    /// The source path with the watch path replaced by this destination's root; case kept.
    VLib::String GetDestinationPath(const VLib::String& sourcePath) const override;
    /// Only the destination document: the mesh, collision and animation files are not listed.
    void AppendDestinationPath(const VLib::String& sourcePath, std::vector<VLib::String>& outputs) const override;

    /// Removes the importer's render geometries (every LOD slot, "_hull_" pieces included) with all
    /// their data from the document; collision geometries stay.
    static void StripMeshes(dae::Document* document, const FColladaMeshImporter::MeshInfoMap& meshInfos);

    /// Writes the animation file of an animated document from the component parts. False when
    /// nothing was written; `writeError` (when given) is set to the system's error when that is
    /// because the file could not be written (not because the document's animation could not be
    /// exported), and to 0 otherwise; `refusedNode`
    /// (when given) names the scene node whose animation could not be exported. Missing folders are
    /// made as `spelledPath` spells them (the same path in the source's case), else as `aniPath`
    /// does.
    static bool ProcessAnimatedData(dae::Document* document, std::vector<ComponentPart>& parts,
                                    const VLib::String& aniPath, uint32_t* writeError = nullptr,
                                    const VLib::String& spelledPath = VLib::String(),
                                    VLib::String* refusedNode = nullptr);

private:
    /// mapped = path in this destination. False, with an error line, when path does not start with
    /// the watch path.
    bool MapBelowWatchPath(const VLib::String& path, VLib::String& mapped) const;
    /// Empties the component reader's process-wide state before a document (AnimationExport.cpp).
    static void ResetComponentState();
    /// For an animated document (lower-cased path holding "_data.dae"): reads its component
    /// description and writes the animation file (AnimationExport.cpp). False only when the
    /// description cannot be read. A file that cannot be written sets `writeError` (the system's
    /// error; 0 when the file was written or none was to be); a scene node
    /// whose animation cannot be converted is named in `refusedNode`: both fail the conversion.
    /// A document without a visual scene has no animation to lose and sets neither.
    bool ExportAnimation(dae::Document* document, const VLib::String& path, uint32_t& writeError,
                         VLib::String& refusedNode) const;
};
