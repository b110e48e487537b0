// Engine mesh files from the importer's table.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pass/OutputNames.h"
#include "pass/ProcessorOutput.h"
#include "collada/ColladaMeshImporter.h"
#include "collada/OutputPipeline.h"
#include "dae/PolygonsTools.h"
#include "platform/Errors.h"
#include "platform/ShownPath.h"
#include "vgfx/databuffer.h"
#include "vgfx/meshfile.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/pathutils.h"

namespace {

// Turns the importer's mesh table into engine mesh files, and holds the free COLLADA helpers that
// the collision code also calls (primitive type, index counts, triangle check, morph-target test).
// SaveMeshFiles walks each entry's LOD ids and calls SaveMeshFile per slot. SaveMeshFile rewrites
// the document's mesh in place (tangent frame, unique indices), checks it and picks the file
// names: the LOD name, a morph-target name or both. SaveMeshFileAs gathers sources, skin blend
// data, morph target names, the index buffer and material ranges into a MeshFile. SaveMesh then
// writes it at once, or hands it to the pipeline when one is set.
constexpr const char* kImporterFile = "FColladaMeshImporter";
// The range name of a polygon set that names no material.
constexpr const char* kUnnamedMaterialRange = "default";

// Reports under the fixed file name with the caller's line number; site is the caller's own static
// counter, so each call site keeps its own.
void ReportAssertion(std::atomic<unsigned>& site, const char* expression, const char* function, int line) {
    VLib::ReportAssertionFailure(site, "", expression, function, kImporterFile, line, 0);
}

// The scene node, below node (children and instantiated nodes, each node before its children),
// whose sid is sid; null when there is none.
const dae::SceneNode* FindNodeBySubId(const dae::SceneNode* node, const std::string& sid) {
    // A null root, as when the document has no visual scene instance, simply finds nothing.
    if (!node) {
        return nullptr;
    }
    if (node->GetSubId() == sid) {
        return node;
    }
    // Depth first, children before instanced nodes: when two nodes share a sid, the first met in
    // that order wins.
    for (size_t i = 0; i < node->GetChildrenCount(); ++i) {
        if (const dae::SceneNode* found = FindNodeBySubId(node->GetChild(i), sid)) {
            return found;
        }
    }
    for (size_t i = 0; i < node->GetInstancedNodeCount(); ++i) {
        if (const dae::SceneNode* found = FindNodeBySubId(node->GetInstancedNode(i), sid)) {
            return found;
        }
    }
    return nullptr;
}

// The range name of a polygon set's material: the library material's name with its first '_'
// made a '.' (when no '.' comes before it and it is not the last character), or the symbol as it
// stands; lower-cased and cut at the first "-lib".
VLib::String MaterialRangeName(dae::Document* document, const std::string& symbol) {
    VLib::String name;
    if (const dae::Material* material = document->GetMaterialLibrary()->FindDaeId(symbol)) {
        name = material->GetName();
        const size_t underscore = name.find('_');
        // The '.' test relies on find returning npos when there is no '.', which is larger than
        // any position. Example: "Brick_Red-lib" becomes "Brick.Red-lib", then "brick.red-lib",
        // then "brick.red"; "a.b_c" and "wood_" keep their '_'.
        if (underscore != VLib::String::npos && underscore + 1 < name.size() && name.find('.') > underscore) {
            name[underscore] = '.';
        }
    } else {
        name = symbol;
    }
    VLib::ToLower(name);
    // A name that begins with "-lib" comes out empty, and SaveMeshFileAs then uses the
    // unnamed-material range name.
    const size_t lib = name.find("-lib");
    if (lib != VLib::String::npos) {
        name.resize(lib);
    }
    return name;
}

bool HasBlenderContributor(dae::Document* document) {
    // Only the first contributor is looked at, and any capital 'B' in its tool string counts; no
    // contributor means false.
    const dae::AssetContributor* contributor = document->GetAsset()->GetContributor(0);
    return contributor && contributor->GetAuthoringTool().find('B') != std::string::npos;
}

}  // namespace

VGfx::DataSemantics ConvertDataSemanticQuiet(dae::Semantic semantic) {
    // Each listed semantic maps one to one; any other value is reported and gives NONE.
    switch (semantic) {
        case dae::Semantic::Position:
            return VGfx::DATASEMANTICS_POSITION;
        case dae::Semantic::Vertex:
            return VGfx::DATASEMANTICS_VERTEX;
        case dae::Semantic::Normal:
            return VGfx::DATASEMANTICS_NORMAL;
        case dae::Semantic::Tangent:
            return VGfx::DATASEMANTICS_GEOTANGENT;
        case dae::Semantic::Binormal:
            return VGfx::DATASEMANTICS_GEOBINORMAL;
        case dae::Semantic::TexCoord:
            return VGfx::DATASEMANTICS_TEXCOORD;
        case dae::Semantic::TexTangent:
            return VGfx::DATASEMANTICS_TANGENT;
        case dae::Semantic::TexBinormal:
            return VGfx::DATASEMANTICS_BINORMAL;
        case dae::Semantic::UV:
            return VGfx::DATASEMANTICS_UV;
        case dae::Semantic::Color:
            return VGfx::DATASEMANTICS_COLOR;
        case dae::Semantic::Extra:
            return VGfx::DATASEMANTICS_EXTRA;
        case dae::Semantic::PointSize:
            return VGfx::DATASEMANTICS_POINTSIZE;
        case dae::Semantic::PointRotation:
            return VGfx::DATASEMANTICS_POINTROTATION;
        default:
            break;
    }
    Debug::Error("[ConvertDataSemantic] unsupported semantic!\n");
    return VGfx::DATASEMANTICS_NONE;
}

VGfx::DataSemantics ConvertDataSemantic(dae::Semantic semantic, std::string_view name) {
    // For colour sources only the name is logged (recognised or reported); the result is COLOR in
    // every case.
    if (semantic == dae::Semantic::Color) {
        // The name tells which colour set the source is; it does not choose the channel.
        const std::string text(name);
        if (name == "col" || name == "vdata0") {
            Debug::Output(0, 0, "[ConvertDataSemantic] found Color/vdata0 semantic!\n");
        } else if (name == "vdata1" || name == "Illum") {
            Debug::Output(0, 0, "[ConvertDataSemantic] found Illum/vdata1 semantic!\n");
        } else if (name == "vdata2" || name == "vdata0a" || name == "vdata1a" || name == "vdata2a") {
            Debug::Output(0, 0, "[ConvertDataSemantic] found %s semantic!\n", text.c_str());
        } else {
            Debug::Error("[ConvertDataSemantic] unsupported COLOR semantic! %s\n", text.c_str());
        }
        return VGfx::DATASEMANTICS_COLOR;
    }
    // The range test depends on the enum order from Position to PointRotation; values inside it
    // that the quiet switch does not list are still reported there and give NONE.
    if (semantic >= dae::Semantic::Position && semantic <= dae::Semantic::PointRotation) {
        return ConvertDataSemanticQuiet(semantic);
    }
    Debug::Error("[ConvertDataSemantic] unsupported semantic! %s\n", std::string(name).c_str());
    return VGfx::DATASEMANTICS_NONE;
}

// Polygons gives 4, the value that AllTriangleLists and the collision shape checks require, so
// strips, fans, lines and points are all rejected there; an unlisted value logs and gives -1.
int32_t ConvertPrimitiveType(dae::PrimitiveType type) {
    switch (type) {
        case dae::PrimitiveType::Lines:
            return 2;
        case dae::PrimitiveType::LineStrips:
            return 3;
        case dae::PrimitiveType::Polygons:
            return 4;
        case dae::PrimitiveType::TriangleFans:
            return 6;
        case dae::PrimitiveType::TriangleStrips:
            return 5;
        case dae::PrimitiveType::Points:
            return 1;
    }
    Debug::Error("[ConvertPrimitiveType] could not convert PrimitiveType!\n");
    return -1;
}

// Channels are counted from 1 in the id and returned from 0. Example: "uv-channel2" gives 1,
// "uv-channel1" gives 0, and an id with no "-channel", or "-channel" with no number or with 0,
// gives 0.
int32_t GetChannelFromSourceId(std::string_view id) {
    const size_t at = id.find("-channel");
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string rest(id.substr(at + 8));
    // strtol stops at the first non-digit, so "-channel3-map" reads 3 and returns 2.
    const int32_t n = static_cast<int32_t>(std::strtol(rest.c_str(), nullptr, 10));
    return n != 0 ? n - 1 : 0;
}

// Sums the index count of the first input with this semantic in each polygon set; sets without
// such an input add nothing, and a null mesh gives 0.
uint32_t CountPolygonInputIndices(const dae::Mesh* mesh, dae::Semantic semantic) {
    uint32_t total = 0;
    if (!mesh) {
        return 0;
    }
    for (size_t i = 0; i < mesh->GetPolygonsCount(); ++i) {
        if (const dae::PolygonsInput* input = mesh->GetPolygons(i)->FindInput(semantic)) {
            total += static_cast<uint32_t>(input->GetIndexCount());
        }
    }
    return total;
}

// A mesh with no polygon sets passes, so callers check the set count first; each set must be of
// type 4 and made of triangles.
bool AllTriangleLists(const dae::Mesh* mesh) {
    for (size_t i = 0; i < mesh->GetPolygonsCount(); ++i) {
        const dae::Polygons* polygons = mesh->GetPolygons(i);
        if (ConvertPrimitiveType(polygons->GetPrimitiveType()) != 4 || !polygons->IsTriangles()) {
            return false;
        }
    }
    return true;
}

// True only when the geometry is some morph's target and no morph that lists it as a target has it
// as its base; a geometry in no morph gives false.
bool IsOnlyMorphTarget(dae::Document* document, const dae::Geometry* geometry) {
    bool target = false;
    dae::ControllerLibrary* controllers = document->GetControllerLibrary();
    for (size_t c = 0; c < controllers->GetEntityCount(); ++c) {
        const dae::MorphController* morph = controllers->GetEntity(c)->GetMorphController();
        for (size_t t = 0; morph && t < morph->GetTargetCount(); ++t) {
            if (morph->GetTarget(t)->geometry == geometry) {
                if (morph->GetBaseTarget() == geometry) {
                    return false;
                }
                target = true;
            }
        }
    }
    return target;
}

bool FColladaMeshImporter::SaveMeshFiles() {
    if (!Document || MeshInfos.empty()) {
        Debug::Error("error: [FColladaMeshImporter::SaveMeshFiles] no Document/MeshNames available!");
        return false;
    }
    dae::GeometryLibrary* library = Document->GetGeometryLibrary();
    // The result of each SaveMeshFile is not gathered: true only says the document and table were
    // there. Ids holding "_hull_" are hull pieces and become collision shapes instead.
    for (const auto& entry : MeshInfos) {
        for (size_t slot = 0; slot < entry.second.LodGeometryIds.size(); ++slot) {
            const VLib::String& id = entry.second.LodGeometryIds[slot];
            if (id.empty() || id.find("_hull_") != VLib::String::npos) {
                continue;
            }
            SaveMeshFile(entry.first, static_cast<int32_t>(slot), id, library->FindDaeId(id));
        }
    }
    return true;
}

bool FColladaMeshImporter::SaveMeshFile(const VLib::String& baseName, int32_t lod, const VLib::String& id,
                                        dae::Geometry* geometry) {
    if (!Document) {
        return false;
    }
    // The exporter guess only decides which semantic conversion SaveMeshFileAs uses, the one that
    // logs colour-set names or the quiet one.
    const bool blender = HasBlenderContributor(Document);
    Debug::Output(0, 0,
                  blender ? "identified Blender as exporting App!\n" : "defaulted to 3DS Max as exporting App!\n");
    if (!geometry || !geometry->IsMesh()) {
        return false;
    }
    dae::Mesh* mesh = geometry->GetMesh();
    // These steps change the document's mesh before any check, so the checks, the index total and
    // the skin's per-vertex records below all see the mesh as they leave it.
    RecalculateTangentFrame(mesh);
    dae::GenerateUniqueIndices(mesh);

    if (mesh->GetPolygonsCount() == 0 || !mesh->GetPolygons(0)) {
        Debug::Error(
            "[FColladaMeshImporter::SaveMeshFiles] could not get polygon pointer is NULL, for file [%s], "
            "geometry [%s], skipping!\n",
            plat::ShownPath(SourceFilePath).c_str(), id.c_str());
        return false;
    }
    if (!AllTriangleLists(mesh)) {
        Debug::Error(
            "[FColladaMeshImporter::SaveMeshFiles] unsupported primitvetype for mesh, for file [%s], "
            "geometry [%s], skipping!\n",
            plat::ShownPath(SourceFilePath).c_str(), id.c_str());
        return false;
    }
    // The position index total after the unique-index step sizes the index buffer in
    // SaveMeshFileAs.
    const uint32_t total = CountPolygonInputIndices(mesh, dae::Semantic::Position);
    if (total == 0) {
        Debug::Error(
            "[FColladaMeshImporter::SaveMeshFiles] indexcount == 0, for file [%s], geometry [%s], "
            "skipping!\n",
            plat::ShownPath(SourceFilePath).c_str(), id.c_str());
        return false;
    }

    const VLib::String stem = GetOutputStem();
    VLib::String targetName;
    dae::ControllerLibrary* controllers = Document->GetControllerLibrary();
    // Every morph controller with a base is scanned; when several list this geometry as a target,
    // the last one met sets the name, e.g. "stem\\face-morphtarget-smile-lod0".
    for (size_t c = 0; c < controllers->GetEntityCount(); ++c) {
        const dae::MorphController* morph = controllers->GetEntity(c)->GetMorphController();
        if (!morph || !morph->GetBaseTarget()) {
            continue;
        }
        for (size_t t = 0; t < morph->GetTargetCount(); ++t) {
            if (morph->GetTarget(t)->geometry == geometry) {
                // Both names name the file: neither may name folders.
                const VLib::String baseTarget = DocumentNameAsPathComponent(
                    "Morph base name", VLib::ToLowerCopy(VLib::String(morph->GetBaseTarget()->GetName())),
                    SourceFilePath);
                const VLib::String target =
                    DocumentNameAsPathComponent("Morph target name", geometry->GetName(), SourceFilePath);
                targetName = VLib::SPrintf("%s\\%s-morphtarget-%s%s%d", stem.c_str(), baseTarget.c_str(),
                                           target.c_str(), "-lod", lod);
            }
        }
    }
    // A morph target is written under its target name only; a base that its own morph also lists
    // as a target is a base all the same, and gets its own file beside the target's.
    std::vector<VLib::String> names;
    // Example: a geometry that is only a target gets one file under the target name; a plain base
    // gets the LOD name; a base that its own morph also lists as a target gets both.
    if (targetName.empty() || !IsOnlyMorphTarget(Document, geometry)) {
        names.push_back(VLib::SPrintf("%s\\%s%s%d", stem.c_str(), baseName.c_str(), "-lod", lod));
    }
    if (!targetName.empty()) {
        names.push_back(targetName);
    }
    bool written = true;
    for (const VLib::String& name : names) {
        // The save comes first in the expression so every name is written even after a failure;
        // the result is false when any failed.
        written = SaveMeshFileAs(name, id, geometry, blender, total) && written;
    }
    return written;
}

bool FColladaMeshImporter::SaveMeshFileAs(const VLib::String& name, const VLib::String& id, dae::Geometry* geometry,
                                          bool blender, uint32_t total) {
    VLib::String mapped;
    // When the output cannot be mapped nothing is built or written for this name.
    if (!MapOutput(Output::MeshFile, name, mapped)) {
        return false;
    }
    dae::Mesh* mesh = geometry->GetMesh();
    dae::ControllerLibrary* controllers = Document->GetControllerLibrary();
    auto meshFile = std::make_unique<VGfx::MeshFile>(mapped);

    for (size_t s = 0; s < mesh->GetSourceCount(); ++s) {
        const dae::Source* source = mesh->GetSource(s);
        const VGfx::DataSemantics semantic = blender ? ConvertDataSemantic(source->GetType(), source->GetName())
                                                     : ConvertDataSemanticQuiet(source->GetType());
        const int32_t channel = GetChannelFromSourceId(source->GetDaeId());
        // Sources with no data or a zero stride add no buffer; the channel comes from the source
        // id.
        if (source->GetDataCount() != 0 && source->GetStride() != 0) {
            VGfx::DataBuffer buffer(source->GetData(), static_cast<uint32_t>(source->GetDataCount()),
                                    source->GetStride(), semantic, static_cast<uint32_t>(channel), 0);
            meshFile->AddDataBuffer(buffer);
        }
    }

    for (size_t c = 0; c < controllers->GetEntityCount(); ++c) {
        dae::Controller* controller = controllers->GetEntity(c);
        const dae::SkinController* skin = controller->GetSkinController();
        // The first skin whose base is this geometry is used, and the break ends the controller
        // scan, so morph controllers later in the library are not looked at for this file.
        if (skin && skin->GetBaseGeometry() == geometry) {
            Debug::Print(0, "[%s] found skin controller for base geometry %s", "FColladaMeshImporter::SaveMeshFile",
                         geometry->GetName().c_str());
            // The unique-index step gave the skin one influence record per written vertex.
            const size_t count = skin->GetInfluenceCount();
            // Four slots per vertex: unused ones keep index -1 and weight 0, and pairs past the
            // fourth are dropped with the kept weights left as they are. Example: two pairs give
            // indices [j0, j1, -1, -1] and weights [w0, w1, 0, 0].
            std::vector<float> boneIndices(4 * count, -1.0f);
            std::vector<float> boneWeights(4 * count, 0.0f);
            for (size_t k = 0; k < count; ++k) {
                const dae::SkinInfluence* influence = skin->GetVertexInfluence(k);
                const size_t pairs = std::min<size_t>(4, influence->pairs.size());
                for (size_t i = 0; i < pairs; ++i) {
                    boneIndices[4 * k + i] = static_cast<float>(influence->pairs[i].jointIndex);
                    boneWeights[4 * k + i] = influence->pairs[i].weight;
                }
            }
            VGfx::DataBuffer indexBuffer(boneIndices.data(), static_cast<uint32_t>(boneIndices.size()), 4,
                                         VGfx::DATASEMANTICS_BLENDINDICES, 0, 0);
            meshFile->AddDataBuffer(indexBuffer);
            VGfx::DataBuffer weightBuffer(boneWeights.data(), static_cast<uint32_t>(boneWeights.size()), 4,
                                          VGfx::DATASEMANTICS_BLENDWEIGHTS, 0, 0);
            meshFile->AddDataBuffer(weightBuffer);
            const dae::SceneNode* root = Document->GetVisualSceneInstance();
            for (size_t b = 0; b < skin->GetJointCount(); ++b) {
                // Bone number b is the joint's position in the skin; a joint whose sid matches no
                // scene node gets no bone name.
                if (const dae::SceneNode* node = FindNodeBySubId(root, skin->GetJoint(b)->id)) {
                    meshFile->AddBoneName(static_cast<int32_t>(b), VLib::String(node->GetName()));
                }
            }
            break;
        }
        const dae::MorphController* morph = controller->GetMorphController();
        if (morph && morph->GetBaseTarget() == geometry) {
            Debug::Print(0, "[%s] Found morph controller with base target name %s  and %zu targets",
                         "FColladaMeshImporter::SaveMeshFile", morph->GetBaseTarget()->GetName().c_str(),
                         morph->GetTargetCount());
            // Target names are added in the controller's target order.
            for (size_t t = 0; t < morph->GetTargetCount(); ++t) {
                const std::string& targetName = morph->GetTarget(t)->geometry->GetName();
                meshFile->AddMorphTarget(VLib::String(targetName));
                Debug::Print(0, "[%s]   morphtarget %zu: geometry name %s", "FColladaMeshImporter::SaveMeshFile", t,
                             targetName.c_str());
            }
        }
    }

    // Each set copies at most the room left, so the buffer never grows past total.
    std::vector<uint32_t> indices(total);
    uint32_t offset = 0;
    for (size_t p = 0; p < mesh->GetPolygonsCount(); ++p) {
        const dae::Polygons* polygons = mesh->GetPolygons(p);
        if (polygons->GetInputCount() == 0) {
            continue;
        }
        // The indices are read from the set's first input, whatever its semantic; sets with no
        // inputs or an empty list add neither indices nor a range.
        const std::vector<uint32_t>& list = polygons->GetInput(0)->GetIndices();
        if (list.empty()) {
            continue;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(list.size(), total - offset));
        std::copy_n(list.begin(), count, indices.begin() + offset);
        VLib::String material = MaterialRangeName(Document, polygons->GetMaterialSemantic());
        if (material.empty()) {
            Debug::Error("[FColladaFile::GetMeshData] material name empty or invalid for mesh (%s)!\n", id.c_str());
            // Every index needs a range, and a range needs a name: a set without a material
            // (which COLLADA allows) draws with the engine's default one.
            material = kUnnamedMaterialRange;
        }
        if (material.size() >= VGfx::MAX_ATTRIBUTE_NAME_SIZE) {
            material.resize(VGfx::MAX_ATTRIBUTE_NAME_SIZE - 1);  // the longest name the file holds
        }
        // The range starts at the copied offset and covers the set's whole list length, while
        // offset moves on by the copied count.
        meshFile->AddAttributeRange(static_cast<int32_t>(offset), static_cast<uint32_t>(list.size()), material);
        offset += count;
    }
    // A short total is reported, and the file is still written with the indices that were copied.
    if (offset != total) {
        static std::atomic<unsigned> site{0};
        ReportAssertion(site, "index_offset == totalindexcount", "FColladaMeshImporter::SaveMeshFile", 1703);
    }
    // The buffer length is offset, the count actually copied.
    VGfx::DataBuffer indexBuffer(indices.data(), offset, 1, VGfx::DATASEMANTICS_INDEX, 0, 0);
    meshFile->AddDataBuffer(indexBuffer);
    return SaveMesh(std::move(meshFile), true, VLib::SPrintf("mesh file of geometry %s", id.c_str()));
}

bool FColladaMeshImporter::SaveMesh(std::unique_ptr<VGfx::MeshFile> meshFile, bool quantize, const VLib::String& what) {
    // quantize also tells the output kind: render meshes pass true, the collision mesh files of
    // SavePhysicMeshFile pass false.
    const Output output = quantize ? Output::MeshFile : Output::CollisionMeshFile;
    if (!Pipeline) {
        if (!NoteOutput(output, meshFile->GetFilePath(), what)) {
            return false;
        }
        // The last error is cleared first, so a failure report carries only what Save set.
        plat::SetLastError(plat::kErrorSuccess);
        if (!meshFile->Save(VLib::String(), VLib::String(), true, quantize, true, 0)) {
            ReportUnwritten(output, meshFile->GetFilePath(), plat::GetLastError());
            return false;
        }
        return true;
    }
    // The passes, the compression and the writing need nothing of the document: done beside the
    // reading of the next geometry, with the lines Save prints at this mesh's place.
    std::shared_ptr<VGfx::MeshFile> file(std::move(meshFile));
    // The file moves into a shared pointer so the work can hold a copy; the work uses this, so the
    // importer must outlive the pipeline's work. True here only says the mesh was handed over, and
    // failures are reported later by the work.
    Pipeline->Submit([this, file, quantize, output, what] {
        if (!NoteOutput(output, file->GetFilePath(), what)) {
            return;
        }
        plat::SetLastError(plat::kErrorSuccess);
        // Prepare runs the passes and compression; WriteFile then has the first callback write the
        // bytes into the batch at this job's order, and calls the second once the batch has put
        // the file in place or failed, printing the saved line either way.
        const bool handed = file->Prepare(true, quantize, true) &&
            CurrentPipelineJob()->WriteFile(
                [&file](plat::WriteBatch& batch, uint64_t order, std::function<void(bool)> named) {
                    return file->Write(&batch, order, std::move(named));
                },
                [this, path = file->GetFilePath(), output](bool named, uint32_t error) {
                    PrintNow(VGfx::VoMeshFile::SavedLine(path, named));
                    if (!named) {
                        ReportUnwritten(output, path, error);
                    }
                });
        // Not handed over when Prepare fails or WriteFile refuses the file; the report takes the
        // platform's last error from that step.
        if (!handed) {
            ReportUnwritten(output, file->GetFilePath(), plat::GetLastError());
        }
    });
    return true;
}
