/*
 * Holds one mesh's data buffers in a map keyed by semantic and channel, plus material ranges, bone
 * names and morph-target names, and writes them out as one mesh file. Callers fill the object with
 * the Add and Insert methods. The map owns its heap buffers and deletes them when they are
 * replaced, erased or the object is destroyed. Saving runs in two halves: Prepare checks the
 * counts and reshapes the buffers through a fixed sequence of passes. Write then refreshes the
 * header, lays out the header, buffer descriptors and tables as one block, gives each buffer its
 * data offset and appends the raw buffer data in map order. Write can create the file directly or
 * through a write batch that names the file later.
 */
#include "vgfx/vomeshfile.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Errors.h"
#include "platform/ShownPath.h"
#include "vgfx/diagnostics.h"
#include "vlib/pathutils.h"

namespace VGfx {

namespace {

// Copies a name of 1 to 125 characters with its terminating zero into a zero-filled field.
void CopyName(char (&field)[TABLE_NAME_FIELD_SIZE], const VLib::String& name) {
    // The zero fill leaves every byte after the name at zero, which supplies the terminator, since
    // memcpy copies only name.size() bytes.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), name.size());
}

}  // namespace

VLib::String MeshFilePathFor(const VLib::String& path) {
    // Only a dot in the last path component counts; without one the whole path is kept and ".vmf"
    // is appended. For example, "meshes/rock.fbx" gives "meshes/rock.vmf" and "meshes.v2/rock"
    // gives "meshes.v2/rock.vmf".
    const size_t dot = VLib::FindNameExtensionDot(path);
    VLib::String result = dot != VLib::String::npos ? path.substr(0, dot) : path;
    result += ".vmf";
    return result;
}

// The trailing int32_t is ignored. An empty path leaves FilePath empty, which is asserted and
// reported, but the object is still built, so a path must come later through Save or
// BuildFilePath.
VoMeshFile::VoMeshFile(const VLib::String& path, int32_t paramValue, uint8_t paramByte, bool swapEndian, int32_t)
    : MeshSource(path) {
    header.SwapEndian = swapEndian ? 1 : 0;
    header.ParamByte = paramByte;
    header.ParamValue = paramValue;
    if (!path.empty()) FilePath = MeshFilePathFor(path);
    VGFX_ASSERT(!FilePath.empty(), "!FilePath.empty()", "VGfx::VoMeshFile::VoMeshFile", "%s", "");
    if (FilePath.empty()) VGFX_ERROR("[VoMeshFile::VoMeshFile] empty FilePath!");
}

// Buffers are owned through raw pointers, so they are deleted here; copying is deleted in the
// header so that each pointer has a single owner.
VoMeshFile::~VoMeshFile() { ReleaseAllBuffers(); }

void VoMeshFile::ReleaseAllBuffers() {
    // Each buffer is deleted before the map is cleared, because clearing alone would only drop the
    // pointers.
    for (auto& entry : DataBuffers) delete entry.second;
    DataBuffers.clear();
}

void VoMeshFile::EraseCollected(const std::vector<DataBufferKey>& keys) {
    // Erasing by key after a walk, rather than during it, keeps the walk's iterators valid; a key
    // that is already gone is skipped by EraseDataBuffer.
    for (const DataBufferKey& key : keys) EraseDataBuffer(key);
}

void VoMeshFile::ReportEmpty(MeshSourceReport& record) {
    // Only the empty case writes to the record; a mesh with buffers leaves Empty as the caller set
    // it.
    if (DataBuffers.empty()) record.Empty = 1;
}

// ---- filling ------------------------------------------------------------------------------

bool VoMeshFile::AddDataBuffer(DataBuffer& buffer) {
    // An invalid buffer is refused before any allocation, so the caller's object is left
    // untouched.
    if (!buffer.IsValid()) return false;
    // The contents move into a new heap object, which the map then owns and deletes.
    auto* owned = new DataBuffer();
    *owned = std::move(buffer);
    InsertDataBuffer(owned);
    return true;
}

void VoMeshFile::InsertDataBuffer(DataBuffer* buffer) {
    if (buffer == nullptr) return;
    const DataBufferKey key{buffer->Semantic, buffer->Channel};
    auto it = DataBuffers.find(key);
    if (it != DataBuffers.end()) {
        // Inserting the pointer that is already stored must not delete it, or the map would keep a
        // dangling pointer.
        if (it->second == buffer) return;
        // A different buffer under the same semantic and channel is destroyed and replaced, so the
        // newest insert wins.
        delete it->second;
        DataBuffers.erase(it);
    }
    DataBuffers.insert({key, buffer});
}

bool VoMeshFile::AddAttributeRange(int32_t first, uint32_t count, const VLib::String& name) {
    VGFX_ASSERT(!name.empty(), "!name.empty()", "VGfx::VoMeshFile::AddAttributeRange", "%s", "");
    VGFX_ASSERT(name.size() < MAX_ATTRIBUTE_NAME_SIZE, "name.size() < MAX_ATTRIBUTE_NAME_SIZE",
                "VGfx::VoMeshFile::AddAttributeRange", "%s", "");
    // The asserts are backed by the same checks, so a bad name is reported and refused rather than
    // copied. The size must stay below MAX_ATTRIBUTE_NAME_SIZE to leave room for the zero that
    // CopyName relies on.
    if (name.empty() || name.size() >= MAX_ATTRIBUTE_NAME_SIZE || count == 0) {
        VGFX_ERROR("[VoMeshFile::AddAttributeRange] invalid Attribute data or name to long!");
        VGFX_ERROR("%s", name.c_str());
        return false;
    }
    ATTRIBUTE_TABLE_DESC record;
    record.First = first;
    record.Count = count;
    CopyName(record.Name, name);
    Attributes.push_back(record);
    return true;
}

bool VoMeshFile::AddBoneName(int32_t boneIndex, const VLib::String& name) {
    VGFX_ASSERT(!name.empty(), "!name.empty()", "VGfx::VoMeshFile::AddBoneName", "%s", "");
    VGFX_ASSERT(name.size() < VO_MESH_FILE_MAXBONENAMESIZE, "name.size() < VO_MESH_FILE_MAXBONENAMESIZE",
                "VGfx::VoMeshFile::AddBoneName", "%s", "");
    // Unlike an attribute range, the bone index is not checked, so any value is stored.
    if (name.empty() || name.size() >= VO_MESH_FILE_MAXBONENAMESIZE) {
        VGFX_ERROR("[VoMeshFile::AddBoneName] missing bone name or name too long!");
        VGFX_ERROR("%s", name.c_str());
        return false;
    }
    BONENAME_TABLE_DESC record;
    record.BoneIndex = boneIndex;
    CopyName(record.Name, name);
    BoneNames.push_back(record);
    return true;
}

bool VoMeshFile::AddMorphTarget(const VLib::String& name) {
    VGFX_ASSERT(!name.empty(), "!name.empty()", "VGfx::VoMeshFile::AddMorphTarget", "%s", "");
    VGFX_ASSERT(name.size() < VO_MESH_FILE_MAXMORPHTARGETSIZE, "name.size() < VO_MESH_FILE_MAXMORPHTARGETSIZE",
                "VGfx::VoMeshFile::AddMorphTarget", "%s", "");
    // A refused morph-target name is reported by itself, with no leading message.
    if (name.empty() || name.size() >= VO_MESH_FILE_MAXMORPHTARGETSIZE) {
        VGFX_ERROR("%s", name.c_str());
        return false;
    }
    MORPHTARGET_TABLE_DESC record;
    CopyName(record.Name, name);
    MorphTargets.push_back(record);
    return true;
}

// ---- access -------------------------------------------------------------------------------

DataBuffer* VoMeshFile::GetDataBuffer(DataSemantics semantic, uint32_t channel) {
    if (DataBuffers.empty()) return nullptr;
    // The key must match both semantic and channel exactly; there is no fallback to another
    // channel.
    auto it = DataBuffers.find(DataBufferKey{semantic, channel});
    return it == DataBuffers.end() ? nullptr : it->second;
}

void VoMeshFile::EraseDataBuffer(const DataBufferKey& key) {
    auto it = DataBuffers.find(key);
    if (it == DataBuffers.end()) return;
    delete it->second;
    DataBuffers.erase(it);
}

DataBufferMap::iterator VoMeshFile::RemoveDataBuffer(DataSemantics semantic, uint32_t channel) {
    auto it = DataBuffers.find(DataBufferKey{semantic, channel});
    // When nothing matches, the end iterator is returned, so a caller walking the map stops
    // cleanly.
    if (it == DataBuffers.end()) return it;
    delete it->second;
    // erase returns the next position, which lets a walk delete entries as it goes.
    return DataBuffers.erase(it);
}

bool VoMeshFile::CopyDataToBuffer(void* dest, uint32_t destSize, DataSemantics semantic, uint32_t channel) {
    if (dest == nullptr || destSize == 0 || DataBuffers.empty()) {
        VGFX_ERROR("[VoMeshFile::CopyDataToBuffer] (file: %s), failed to copy data, empty file or invalid dest buffer!",
                   plat::ShownPath(FilePath).c_str());
        return false;
    }
    DataBuffer* buffer = GetDataBuffer(semantic, channel);
    if (buffer == nullptr) {
        VGFX_ERROR(
            "[VoMeshFile::CopyDataToBuffer] (file: %s), failed to find requested databuffer by semantic + channel!",
            plat::ShownPath(FilePath).c_str());
        return false;
    }
    // Anything but exactly the described size leaves part of dest unfilled or the data unusable.
    const uint32_t produced = buffer->DecompressToBuffer(dest, destSize);
    // For example, a buffer describing 1200 bytes fails here unless DecompressToBuffer returns
    // exactly 1200, however large dest is.
    if (produced == 0 || produced != buffer->GetUncompressedSize64()) {
        VGFX_ERROR("[VoMeshFile::CopyDataToBuffer] (file: %s), DecompressToBuffer failed, something is wrong...!",
                   plat::ShownPath(FilePath).c_str());
        return false;
    }
    return true;
}

bool VoMeshFile::DecompressDataBuffer(DataSemantics semantic, uint32_t channel) {
    DataBuffer* buffer = GetDataBuffer(semantic, channel);
    // The result is false both when no buffer matches and when decompression fails; the caller
    // cannot tell which.
    return buffer != nullptr && buffer->Decompress();
}

bool VoMeshFile::CompressAll() {
    bool ok = true;
    // Compress is evaluated before && so that every buffer is attempted after a failure; with ok
    // first, short-circuiting would skip the rest.
    for (auto& entry : DataBuffers) ok = entry.second->Compress(COMPRESSIONTYPE_ZLIB) && ok;
    return ok;
}

void VoMeshFile::QuantizeAll() {
    for (auto& entry : DataBuffers) entry.second->Quantize();
}

bool VoMeshFile::BuildFilePath(const VLib::String& folder, const VLib::String& meshName, LodLevel lod) {
    // The LOD suffix comes only from GetLodLevelName(lod), so a name that already holds ".lod" or
    // "-lod" is refused rather than given a second suffix.
    if (meshName.find(".lod") != VLib::String::npos || meshName.find("-lod") != VLib::String::npos) {
        VGFX_ERROR("[VoMeshFile::BuildFilePath] LOD token found in meshname, this is invalid, remove it!");
        return false;
    }
    FilePath = folder;
    // The separator is always a backslash. For example, folder "out" and meshName "rock" give
    // "out\rock", then the LOD suffix and ".vmf".
    FilePath += '\\';
    FilePath += meshName;
    FilePath += GetLodLevelName(lod);
    FilePath += ".vmf";
    return true;
}

// ---- writing ------------------------------------------------------------------------------

void VoMeshFile::UpdateHeader() {
    // During a save, Prepare has already refused tables above MAX_ATTRIBUTES, MAX_BONE_NAMES and
    // MAX_MORPH_TARGETS with a report before this runs.
    VGFX_ASSERT(MorphTargets.size() <= std::numeric_limits<uint8_t>::max(),
                "MorphTargets.size() <= numeric_limits<BYTE>::max()", "VGfx::VoMeshFile::UpdateHeader",
                "Invalid state. Too many morphtargets in the list. This should not occur. [ Dalm ]");
    VGFX_ASSERT(BoneNames.size() <= std::numeric_limits<uint16_t>::max(),
                "BoneNames.size() <= numeric_limits<UWORD>::max()", "VGfx::VoMeshFile::UpdateHeader",
                "Invalid state. Too many bonenames in the list. This should not occur. [ Dalm ]");
    VGFX_ASSERT(Attributes.size() <= std::numeric_limits<uint8_t>::max(),
                "Attributes.size() <= numeric_limits<BYTE>::max()", "VGfx::VoMeshFile::UpdateHeader",
                "Invalid state. Too many attributes in the list. This should not occur. [ Dalm ]");
    VGFX_ASSERT(DataBuffers.size() <= std::numeric_limits<uint8_t>::max(),
                "DataBuffers.size() <= numeric_limits<BYTE>::max()", "VGfx::VoMeshFile::UpdateHeader", "%s", "");

    header.NumMorphTargets = static_cast<uint16_t>(MorphTargets.size() & 0xFF);
    header.NumBoneNames = static_cast<uint16_t>(BoneNames.size());
    header.NumAttributes = static_cast<uint8_t>(Attributes.size());
    header.NumDataBuffers = static_cast<uint8_t>(DataBuffers.size());
    // The version is raised to 4 only when bone names or morph targets are present; otherwise the
    // header keeps the version it already had.
    if (header.NumBoneNames != 0 || header.NumMorphTargets != 0) header.Version = 4;

    // Vertex and index counts come from channel 0 of the position and index buffers; when either
    // buffer is missing, the header keeps its earlier value.
    if (const DataBuffer* indices = GetDataBuffer(DATASEMANTICS_INDEX, 0)) header.NumIndices = indices->NumEntrys;
    if (const DataBuffer* vertices = GetDataBuffer(DATASEMANTICS_POSITION, 0)) header.NumVertices = vertices->NumEntrys;
}

bool VoMeshFile::Save(const VLib::String& path, const VLib::String&, bool compress, bool quantize, bool leftHand,
                      int32_t) {
    // An empty path keeps the current FilePath, such as the one derived in the constructor or set
    // by BuildFilePath.
    if (!path.empty()) FilePath = path;
    if (!Prepare(compress, quantize, leftHand)) return false;
    // A null batch makes Write create the file directly, so the order and the empty callback go
    // unused.
    if (!Write(nullptr, 0, {})) return false;
    // placed is passed as true, so the printed line still depends on the file opening for reading.
    std::cout << SavedLine(FilePath, true) << std::flush;
    return true;
}

bool VoMeshFile::Prepare(bool compress, bool quantize, bool leftHand) {
    VGFX_ASSERT(!FilePath.empty(), "!FilePath.empty()", "VGfx::VoMeshFile::Save", "%s", "");
    VGFX_ASSERT(!DataBuffers.empty(), "!DataBuffers.empty()", "VGfx::VoMeshFile::Save", "%s", "");
    // An empty mesh is refused here with a report; an empty FilePath is only asserted at this
    // point.
    if (DataBuffers.empty()) {
        VGFX_ERROR("[VoMeshFile::Save] empty VoMeshFile!\n");
        return false;
    }
    // Counts beyond the header's fields would give a file whose tables cannot be found again.
    if (Attributes.size() > MAX_ATTRIBUTES || BoneNames.size() > MAX_BONE_NAMES ||
        MorphTargets.size() > MAX_MORPH_TARGETS) {
        VGFX_ERROR(
            "[VoMeshFile::Save] too many records for a mesh file (%zu attribute ranges, %zu bone names, %zu morph "
            "targets), not writing: (%s) !\n",
            Attributes.size(), BoneNames.size(), MorphTargets.size(), plat::ShownPath(FilePath).c_str());
        return false;
    }

    // A file describes each buffer by whole entries, and readers expect exactly those bytes: a
    // float count that is not a multiple of the stride (reported when the buffer was built)
    // leaves a partial entry at the end that no index can reach, so it is not written.
    for (auto& entry : DataBuffers) {
        DataBuffer& buffer = *entry.second;
        // Only uncompressed buffers are trimmed to whole entries. For example, 40 bytes holding 10
        // floats with three-float entries become 36 bytes, which is three entries.
        if (buffer.CompressionType == COMPRESSIONTYPE_NONE && buffer.GetUncompressedSize64() < buffer.DataBufferSize)
            buffer.DataBufferSize = buffer.GetUncompressedSize();
    }

    // Buffers are dropped and merged before the left-hand conversion and binormal packing, so
    // those passes touch only buffers that will be written. Quantizing comes before interleaving,
    // and compression comes last, on the interleaved data.
    RemoveUnsupportedBuffers();
    CombineColorData();
    RemoveUnusedTexCoord_W();
    if (leftHand) ConvertToLeftHand();
    PackBinormalSign();
    RemoveEmptyBuffers();
    if (quantize) QuantizeAll();
    InterleaveVertexBuffers();
    if (compress) CompressAll();

    uint64_t dataSectionSize = 0;
    // The sum is taken after compression, so the bound checks the bytes that will actually be
    // written. Write keeps offsets in a uint32_t, so two 3 GB buffers would exceed the limit and
    // be refused.
    for (const auto& entry : DataBuffers) dataSectionSize += entry.second->DataBufferSize;
    if (DataBuffers.size() > MAX_DATA_BUFFERS || dataSectionSize > std::numeric_limits<uint32_t>::max()) {
        VGFX_ERROR("[VoMeshFile::Save] %zu data buffers with %llu bytes do not fit a mesh file, not writing: (%s) !\n",
                   DataBuffers.size(), static_cast<unsigned long long>(dataSectionSize),
                   plat::ShownPath(FilePath).c_str());
        return false;
    }
    return true;
}

bool VoMeshFile::Write(plat::WriteBatch* batch, uint64_t order, std::function<void(bool)> named) {
    const VLib::String folder = VLib::GetDirectory(FilePath);
    // When FilePath yields no folder, the result is set to path-not-found and the write is
    // refused; a folder that already exists counts as success.
    const uint32_t folderResult = folder.empty() ? plat::kErrorPathNotFound : plat::CreateDirectoryRecursive(folder);
    if (folderResult != 0 && folderResult != plat::kErrorAlreadyExists) {
        VGFX_ERROR("[VoMeshFile::Save] could not create directory structure for path: (%s) !\n",
                   plat::ShownPath(FilePath).c_str());
        return false;
    }

    plat::File file;
    const bool created =
        batch != nullptr ? file.Create(FilePath, *batch, order, std::move(named)) : file.Create(FilePath, true);
    if (!created) {
        VGFX_ERROR("[VoMeshFile::Save] could not create file at: (%s) !\n", plat::ShownPath(FilePath).c_str());
        return false;
    }

    // The header is refreshed after the file is created and before it is appended below, so its
    // counts match the tables written with it.
    UpdateHeader();

    // A failed write leaves no partial file: the file is only put in place by a complete write.
    auto write = [&](const void* data, size_t size, const char* failure) {
        size_t written = 0;
        if (!file.Write(data, size, &written)) {
            VGFX_ERROR(failure, plat::ShownPath(FilePath).c_str());
            // Discard is called on every write failure, so the caller only has to act on the false
            // result.
            file.Discard();
            return false;
        }
        return true;
    };

    // The header and the tables go out in one piece: they are small, and every write is a call.
    // A failure is reported for the part in which the write stopped.
    struct Part {
        size_t end;
        const char* failure;
    };
    std::vector<uint8_t> tables;
    std::vector<Part> parts;
    // The reservation equals the final size of the block, so the appends below never reallocate.
    tables.reserve(sizeof header + DataBuffers.size() * DATA_BUFFER_DESC_SIZE +
                   Attributes.size() * sizeof(ATTRIBUTE_TABLE_DESC) + BoneNames.size() * sizeof(BONENAME_TABLE_DESC) +
                   MorphTargets.size() * sizeof(MORPHTARGET_TABLE_DESC));
    auto append = [&](const void* data, size_t size, const char* failure) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        tables.insert(tables.end(), bytes, bytes + size);
        // Each part records the block's size after its bytes, so a write that stops at byte n is
        // matched to the first part ending after n. For example, a write that stops between the
        // header's end and the first descriptor's end is reported as a descriptor failure.
        parts.push_back(Part{tables.size(), failure});
    };
    append(&header, sizeof header, "[VoMeshFile::Save] error while write fileheader to file: (%s) !\n");
    // Offsets are relative to the data section that follows all tables and are assigned in map
    // order, the same order the data loop below writes. For example, buffers of 120 and 48 bytes
    // get offsets 0 and 120.
    uint32_t offset = 0;
    for (auto& entry : DataBuffers) {
        DataBuffer& buffer = *entry.second;
        // DataOffset is set before Desc() is appended, so the copied descriptor carries the new
        // offset.
        buffer.DataOffset = offset;
        offset += buffer.DataBufferSize;
        append(&buffer.Desc(), DATA_BUFFER_DESC_SIZE,
               "[VoMeshFile::Save] error while write DATA_BUFFER_DESC to file: (%s) !\n");
    }
    for (const ATTRIBUTE_TABLE_DESC& record : Attributes)
        append(&record, sizeof record, "[VoMeshFile::Save] error while write ATTRIBUTE_TABLE_DESC to file: (%s) !\n");
    for (const BONENAME_TABLE_DESC& record : BoneNames)
        append(&record, sizeof record, "[VoMeshFile::Save] error while write BONENAME_TABLE_DESC to file: (%s) !\n");
    for (const MORPHTARGET_TABLE_DESC& record : MorphTargets)
        append(&record, sizeof record, "[VoMeshFile::Save] error while write MORPHTARGET_TABLE_DESC to file: (%s) !\n");
    size_t written = 0;
    if (!file.Write(tables.data(), tables.size(), &written)) {
        const auto stopped =
            std::find_if(parts.begin(), parts.end(), [&](const Part& part) { return written < part.end; });
        // If written reached every part's end despite the failure, the last part's message is
        // used.
        VGFX_ERROR(stopped != parts.end() ? stopped->failure : parts.back().failure, plat::ShownPath(FilePath).c_str());
        file.Discard();
        return false;
    }
    for (auto& entry : DataBuffers) {
        const DataBuffer& buffer = *entry.second;
        // An empty buffer keeps its descriptor and an offset equal to the next buffer's, but
        // contributes no bytes.
        if (buffer.DataBufferSize == 0) continue;
        if (!write(buffer.DataPtr, buffer.DataBufferSize,
                   "[VoMeshFile::Save] error while write DATA_BUFFER to file: (%s) !\n"))
            return false;
    }

    // Close decides whether the file is put in place. Only a failed close prints the failure line
    // here; on success Save prints the line instead.
    if (file.Close()) return true;
    std::cout << SavedLine(FilePath, false) << std::flush;
    return false;
}

VLib::String VoMeshFile::SavedLine(const VLib::String& filePath, bool placed) {
    // A file that was placed but cannot be opened for reading is still reported as failed to
    // create.
    if (placed && plat::FileOpensForReading(filePath))
        return VLib::SPrintf("INFO:\t created file: \t%s\n", plat::ShownPath(filePath).c_str());
    return VLib::SPrintf("INFO:\t failed to create file: \t%s\n", plat::ShownPath(filePath).c_str());
}

}  // namespace VGfx
