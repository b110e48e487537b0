// The mesh file object: one mesh's data buffers keyed by semantic and channel, its material
// ranges, bone names and morph-target names, written as a ".vmf" file and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vgfx/databuffer.h"
#include "vgfx/enumtables.h"
#include "vgfx/meshformat.h"
#include "vgfx/meshsource.h"
#include "vlib/vstring.h"
#include "vlib/vtl/fixedtree.h"

namespace plat {
class WriteBatch;
}

namespace VGfx {

/// Identifies a buffer in a mesh: semantic (ordered as a signed number), then channel.
struct DataBufferKey {
    int32_t Semantic = DATASEMANTICS_NONE;
    uint32_t Channel = 0;

    friend bool operator<(const DataBufferKey& a, const DataBufferKey& b) {
        return a.Semantic != b.Semantic ? a.Semantic < b.Semantic : a.Channel < b.Channel;
    }
    friend bool operator==(const DataBufferKey&, const DataBufferKey&) = default;
};

/// Owned heap buffers by key; node storage grows in the Meshes category.
using DataBufferMap = VTL::fixedmap<VTL::fixedmap_traits<DataBufferKey, DataBuffer*, 0, 0, MEMCATEGORY_MESHES>>;

class VoMeshFile : public MeshSource {
public:
    /// `path` names the mesh; the file path is the path with the extension of its last component
    /// replaced by ".vmf". paramValue and paramByte are kept in the header; swapEndian marks data
    /// of the other byte order.
    VoMeshFile(const VLib::String& path, int32_t paramValue, uint8_t paramByte, bool swapEndian, int32_t unused);
    ~VoMeshFile() override;
    VoMeshFile(const VoMeshFile&) = delete;
    VoMeshFile& operator=(const VoMeshFile&) = delete;

    // ---- filling --------------------------------------------------------------------------

    /// Takes over a valid buffer (the caller's object is left empty); false for an invalid one,
    /// which the caller keeps.
    bool AddDataBuffer(DataBuffer& buffer);
    /// Inserts an owned heap buffer under its semantic and channel, destroying one already there.
    void InsertDataBuffer(DataBuffer* buffer);
    /// Appends a material range; false (and a report) for an empty or too long name or count 0.
    bool AddAttributeRange(int32_t first, uint32_t count, const VLib::String& name);
    /// Appends a bone name; false (and a report) for an empty or too long name.
    bool AddBoneName(int32_t boneIndex, const VLib::String& name);
    /// Appends a morph-target name; false (and a report) for an empty or too long name.
    bool AddMorphTarget(const VLib::String& name);

    // ---- writing --------------------------------------------------------------------------

    /// Runs the preparation passes, packs (quantize) and compresses when asked, and writes the file
    /// to `path` (when not empty) or the file path. False for an empty mesh, counts the format cannot
    /// hold, a folder or file that cannot be created, or a failed write (no partial file is left).
    bool Save(const VLib::String& path, const VLib::String& unused, bool compress, bool quantize, bool leftHand,
              int32_t unused2);
    /// Save's first half: the preparation passes, packing and compression, and the checks that
    /// refuse a mesh (false, reported). Touches no file, so meshes can be prepared side by side.
    bool Prepare(bool compress, bool quantize, bool leftHand);
    /// Save's second half: creates the folders and writes the prepared mesh to the file path.
    /// Without a batch the file is in place (durably) when this returns true; with one it is held
    /// by the batch, which names it when committed and then calls `named` with the outcome.
    /// False, reported, when the file cannot be created or written.
    bool Write(plat::WriteBatch* batch, uint64_t order, std::function<void(bool)> named);
    /// The line Save prints for a file written to filePath: "created" when it was put in place and
    /// opens for reading, else "failed to create".
    static VLib::String SavedLine(const VLib::String& filePath, bool placed);
    /// Fills the header's counts, version, vertex and index counts from the tables.
    void UpdateHeader();
    /// Sets the file path to folder\meshName<lod suffix>.vmf; false when meshName carries a LOD token.
    bool BuildFilePath(const VLib::String& folder, const VLib::String& meshName, LodLevel lod);

    // ---- access ---------------------------------------------------------------------------

    /// The buffer under the exact key, or null.
    DataBuffer* GetDataBuffer(DataSemantics semantic, uint32_t channel);
    const DataBufferMap& GetDataBuffers() const { return DataBuffers; }
    const std::vector<ATTRIBUTE_TABLE_DESC>& GetAttributes() const { return Attributes; }
    const std::vector<BONENAME_TABLE_DESC>& GetBoneNames() const { return BoneNames; }
    const std::vector<MORPHTARGET_TABLE_DESC>& GetMorphTargets() const { return MorphTargets; }
    const VLib::String& GetFilePath() const { return FilePath; }
    const VO_MESH_FILE_HEADER& GetHeader() const { return header; }

    /// Destroys the buffer under the exact key; nothing when there is none.
    void EraseDataBuffer(const DataBufferKey& key);
    /// The same; returns the position after the erased entry.
    DataBufferMap::iterator RemoveDataBuffer(DataSemantics semantic, uint32_t channel);
    /// Writes the raw data of one buffer to dest; false (and a report) on any failure.
    bool CopyDataToBuffer(void* dest, uint32_t destSize, DataSemantics semantic, uint32_t channel);
    bool DecompressDataBuffer(DataSemantics semantic, uint32_t channel);
    /// Compresses every buffer; false when any failed.
    bool CompressAll();
    void QuantizeAll();

    // ---- preparation passes, in the order Save runs them -------------------------------------

    /// Drops buffers of semantics and channels the engine does not use.
    void RemoveUnsupportedBuffers();
    /// Merges colour sets with their alpha sets into float4 colours on channels 0, 1 and 2.
    void CombineColorData();
    /// Cuts texture coordinates to (u, v).
    void RemoveUnusedTexCoord_W();
    /// Negates z of positions and vectors and flips v of texture coordinates (once).
    void ConvertToLeftHand();
    /// Folds the binormal into the sign of the normal's w; true when it was packed.
    bool PackBinormalSign();
    /// Drops colour sets that pack to zero, all-zero texture coordinates and channels above 5.
    void RemoveEmptyBuffers();
    /// Interleaves all vertex buffers into one beside the index list.
    void InterleaveVertexBuffers();

    // ---- reading --------------------------------------------------------------------------

    using MeshSource::Load;
    /// Reads the file named by the file path and parses it.
    bool Load();
    /// Parses a complete file image; false (and a report) for anything that is not a sound mesh file.
    /// The image is only read.
    bool LoadFromMemory(const void* data, size_t size);

    void ReportEmpty(MeshSourceReport& record) override;

protected:
    /// Destroys every buffer and empties the map.
    void ReleaseAllBuffers();
    /// Destroys the buffers under `keys` (collected during a walk) and erases their entries.
    void EraseCollected(const std::vector<DataBufferKey>& keys);

    VO_MESH_FILE_HEADER header;
    VLib::String FilePath;
    DataBufferMap DataBuffers;
    std::vector<ATTRIBUTE_TABLE_DESC> Attributes;
    std::vector<BONENAME_TABLE_DESC> BoneNames;
    std::vector<MORPHTARGET_TABLE_DESC> MorphTargets;
};

/// The path of the mesh file for `path`: the extension of the last path component (from its last
/// '.') replaced by ".vmf"; a '.' in a folder name never counts.
VLib::String MeshFilePathFor(const VLib::String& path);

}  // namespace VGfx
