#pragma once
// The mesh importer of the COLLADA conversion: files every mesh geometry of a loaded document under
// a base mesh name with its level of detail (LOD) or its collision role, both read from the
// geometry's DAE id, and writes the engine mesh files, collision mesh files and collision shape
// files of that table into a folder named after the document.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "pass/FileUtils.h"
#include "dae/Document.h"
#include "shapes/Shape.h"
#include "vgfx/datasemantics.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

class OutputPipeline;
namespace VGfx {
class MeshFile;
}

/// What the COLLADA processor needs of an importer.
class FColladaImportInterface {
public:
    virtual ~FColladaImportInterface() = default;
    /// Reads the document's geometries into the importer's table. Returns error: empty on success.
    virtual VLib::String& Init(VLib::String& error, dae::Document* document, const FileUtils::FileTimes& times,
                               const VLib::String& sourceFilePath, const VLib::String& sourceRoot,
                               const VLib::String& destinationRoot, bool skip) = 0;
    /// Writes the files of the table. Returns error: empty on success.
    virtual VLib::String& SaveFiles(VLib::String& error, bool skipPhysics) = 0;
};

/// LOD slots of a base name; only the first kMaxLod + 1 are ever filled.
inline constexpr size_t kLodSlotCount = 10;
inline constexpr int32_t kMaxLod = 4;

class FColladaMeshImporter : public FColladaImportInterface {
public:
    /// One base mesh name: its LOD geometries and its collision geometry, by DAE id.
    struct MeshInfo {
        /// Highest LOD recorded; -1 while none is.
        int32_t HighestLod = -1;
        /// Slot n: the DAE id of the geometry of LOD n; empty when there is none.
        std::vector<VLib::String> LodGeometryIds = std::vector<VLib::String>(kLodSlotCount);
        /// DAE id of the ".col" geometry; empty when there is none.
        VLib::String CollisionGeometryId;
    };
    /// Base mesh names in byte order.
    using MeshInfoMap = VTL::fixedmap<VTL::fixedmap_traits<VLib::String, MeshInfo>>;

    FColladaMeshImporter();
    ~FColladaMeshImporter() override;
    FColladaMeshImporter(const FColladaMeshImporter&) = delete;
    FColladaMeshImporter& operator=(const FColladaMeshImporter&) = delete;

    /// Stores the arguments and files every mesh geometry of the document. error becomes
    /// "ERROR: at FColladaMeshImporter::Init" for missing arguments, "error" for a document without
    /// a usable geometry library (an empty one is fine with skip), else empty.
    VLib::String& Init(VLib::String& error, dae::Document* document, const FileUtils::FileTimes& times,
                       const VLib::String& sourceFilePath, const VLib::String& sourceRoot,
                       const VLib::String& destinationRoot, bool skip) override;
    /// Collision files first (unless skipPhysics), then the mesh files. The outputs' work runs on
    /// several threads; the files appear, and the lines about them are printed in order, before
    /// this returns.
    VLib::String& SaveFiles(VLib::String& error, bool skipPhysics) override;

    /// The base mesh name of a geometry id: made one path component (see NameAsPathComponent),
    /// lower-cased, cut at its last '.', then at its last "_lod", then without its last "-mesh".
    static VLib::String GetBaseMeshName(std::string_view id);
    /// The slot of a MeshInfo that ParseMeshTokens filled.
    struct SlotFilled {
        /// The collision geometry's slot, else LOD `lod`.
        bool collision = false;
        int32_t lod = 0;
        /// The id the slot held before (empty when it was free): it gets no files now.
        VLib::String displaced;
    };
    /// Records a geometry id in info as its LOD (".lodN" or "_lodN") or as its collision geometry
    /// (".col"), else as LOD 0, in place of what that slot held.
    static SlotFilled ParseMeshTokens(const VLib::String& id, MeshInfo& info);

    /// The mesh files of every base name and LOD.
    bool SaveMeshFiles();
    /// Writes one render mesh file; false when the geometry was refused or the file could not be
    /// written (then reported and counted, see OutputsWritten). Inside SaveFiles the file is
    /// written on the pipeline: a failure to write it is reported and counted there.
    bool SaveMeshFile(const VLib::String& baseName, int32_t lod, const VLib::String& id, dae::Geometry* geometry);
    /// Writes one collision mesh file (positions and indices only); index -1 puts no number in the
    /// name. False when the geometry was refused or the file could not be written.
    bool SavePhysicMeshFile(const VLib::String& baseName, int32_t index, const VLib::String& id,
                            dae::Geometry* geometry);
    /// The collision shape files and collision mesh files of every base name.
    bool SavePhysicMeshFiles();
    /// Writes "<stem>\<name>-<tag>.jcs" in the destination tree; false when the stream failed or
    /// the file could not be written (reported and counted, as when the pipeline's batch cannot
    /// put it in place). label names the shape in warnings (name when empty).
    bool SaveJoltShape(const shapes::Shape& shape, const VLib::String& name, const char* tag,
                       const VLib::String& label = {});
    /// Recomputes the texture tangents and binormals of a mesh from its positions, normals and
    /// texture coordinates, welding equal corners.
    void RecalculateTangentFrame(dae::Mesh* mesh);

    /// False once a file of this importer (mesh file, collision mesh file, shape file) could not
    /// be written: the conversion is then incomplete.
    bool OutputsWritten() const { return UnwrittenMeshFiles == 0 && UnwrittenCollisionFiles == 0; }
    /// The full paths of the files this importer has handed over for writing (mesh files,
    /// collision mesh files, shape files), in the order they are put in place: of two whose names
    /// differ only in case, the later is what stands.
    std::vector<VLib::String> GetOutputPaths() const;
    /// The system's error behind the error text of the last SaveFiles: that of the first file (in
    /// the order of the lines) of the kind the text names that could not be written; 0 when the
    /// text is empty or no system call made it.
    uint32_t SaveFilesSystemError() const;

    const MeshInfoMap& GetMeshInfos() const { return MeshInfos; }
    dae::Document* GetDocument() const { return Document; }
    const VLib::String& GetSourceFilePath() const { return SourceFilePath; }
    const std::vector<VLib::String>& GetAssetFolders() const { return AssetFolders; }

    /// A path below the source root mapped into the destination tree. False, with the reason
    /// printed, when the path does not lie below the source root: writing it would write into
    /// the source tree.
    bool MapToDestination(const VLib::String& path, VLib::String& mapped) const;
    /// The output name prefix of this document: its path without the extension of its file name.
    VLib::String GetOutputStem() const;

private:
    /// The outputs whose writes are reported and counted: a failure of a collision output and
    /// one of a mesh file give SaveFiles different error texts.
    enum class Output { MeshFile, CollisionMeshFile, CollisionShapeFile, Count };

    /// Fills and saves one render mesh file of a geometry whose unique indices are made, under
    /// name (a source-tree path without extension); false when it cannot be written.
    bool SaveMeshFileAs(const VLib::String& name, const VLib::String& id, dae::Geometry* geometry, bool blender,
                        uint32_t total);
    /// Saves a filled mesh file (compressed, left-handed; packed when quantize, a render mesh
    /// file, else a collision mesh file): inside SaveFiles its remaining work goes to the
    /// pipeline (and a failure is reported there, at its place), elsewhere it is saved at once.
    /// False when it was saved at once and could not be (reported).
    bool SaveMesh(std::unique_ptr<VGfx::MeshFile> meshFile, bool quantize, const VLib::String& what);
    /// Runs work that writes one output: on the pipeline inside SaveFiles, else at once. The work
    /// may read the importer's fields but not the document, which changes meanwhile.
    void OutputWork(std::function<void()> work);
    /// Reports a file that could not be written, with the platform's error, and counts it. May be
    /// called from the pipeline's threads.
    void ReportUnwritten(Output output, const VLib::String& path, uint32_t error);
    /// MapToDestination for an output of the kind given; a path it refuses is counted as a file
    /// not written.
    bool MapOutput(Output output, const VLib::String& path, VLib::String& mapped);
    /// Notes a file about to be written (see GetOutputPaths), described by `what` ("mesh file of
    /// geometry <id>"), with its rank among the outputs. False, with an error line, and counted as
    /// not written, when its name as written does not lie below the destination root. May be
    /// called from the pipeline's threads.
    bool NoteOutput(Output output, const VLib::String& path, const VLib::String& what);
    /// Warns of every two outputs noted since the last call that took one file name, naming both:
    /// the one handed out later is what stays.
    void ReportSharedNames();

    /// Set while SaveFiles runs: the outputs' work is done side by side through it.
    OutputPipeline* Pipeline = nullptr;
    dae::Document* Document = nullptr;
    FileUtils::FileTimes SourceFileTimes;
    VLib::String SourceFilePath;
    VLib::String DestinationRootFolder;
    VLib::String SourceRootFolder;
    MeshInfoMap MeshInfos;
    std::vector<VLib::String> AssetFolders;
    std::atomic<uint32_t> UnwrittenMeshFiles{0};
    std::atomic<uint32_t> UnwrittenCollisionFiles{0};
    mutable std::mutex OutputPathsMutex;
    /// The outputs handed over, each with its rank.
    std::vector<std::pair<uint64_t, VLib::String>> OutputPaths;
    /// An output noted: its name lower-cased and as written, what it is, its rank.
    struct OutputNote {
        VLib::String folded, path, what;
        uint64_t order = 0;
    };
    std::vector<OutputNote> OutputNotes;
    /// The first file of a kind that could not be written, by rank, and the system's error.
    struct FirstUnwritten {
        uint64_t order = 0;
        uint32_t error = 0;
    };
    FirstUnwritten FirstUnwrittenMeshFile;
    FirstUnwritten FirstUnwrittenCollisionFile;
    /// See SaveFilesSystemError.
    uint32_t SaveError = 0;
};

/// The mesh-file semantic of a source's semantic; a COLOR source's name is reported as the colour
/// set it denotes. DATASEMANTICS_NONE, with an error line, for anything unknown.
VGfx::DataSemantics ConvertDataSemantic(dae::Semantic semantic, std::string_view name);
/// The same table without the colour-set lines.
VGfx::DataSemantics ConvertDataSemanticQuiet(dae::Semantic semantic);
/// True when a morph controller lists the geometry as a target and none whose base it is does: such
/// a geometry is written as a morph target only, without files of its own base name.
bool IsOnlyMorphTarget(dae::Document* document, const dae::Geometry* geometry);
/// The Direct3D 9 primitive type number of a polygon set type; -1, with an error line, for others.
int32_t ConvertPrimitiveType(dae::PrimitiveType type);
/// The buffer channel a source id names with "-channelN" (N - 1; 0 without one or for N = 0).
int32_t GetChannelFromSourceId(std::string_view id);
/// Sum over the mesh's polygon sets of the index count of each set's first input of a semantic.
uint32_t CountPolygonInputIndices(const dae::Mesh* mesh, dae::Semantic semantic);
/// True when every polygon set that holds inputs is a list of three-cornered faces: a "polygons"
/// or "polylist" set of quads is no triangle list, whatever its element kind.
bool AllTriangleLists(const dae::Mesh* mesh);
/// mapped = path with the root from at its start replaced by to. False (mapped untouched) when
/// path does not start with from followed by a backslash or its end, or from is empty.
bool MapRootedPath(const VLib::String& path, const VLib::String& from, const VLib::String& to, VLib::String& mapped);
