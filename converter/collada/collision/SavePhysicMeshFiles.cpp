// The collision files of the importer's table: triangle-mesh and convex-hull shape files (".jcs")
// and the collision mesh files.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "pass/OutputNames.h"
#include "pass/ProcessorOutput.h"
#include "collada/ColladaMeshImporter.h"
#include "collada/collision/JoltFileStream.h"
#include "collada/OutputPipeline.h"
#include "platform/Errors.h"
#include "platform/ShownPath.h"
#include "shapes/BoxShape.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/MeshShape.h"
#include "shapes/StaticCompoundShape.h"
#include "vgfx/databuffer.h"
#include "vgfx/meshfile.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/pathutils.h"
#include "vlib/sys/memory.h"

namespace {

using GeometryListMap = VTL::fixedmap<VTL::fixedmap_traits<VLib::String, std::vector<dae::Geometry*>>>;

constexpr float kHullDensity = 1000.0f;
constexpr float kHullMaxConvexRadius = 0.05f;
constexpr float kHullMaxErrorConvexRadius = 0.05f;
constexpr float kBoxMaxConvexRadius = 0.05f;
constexpr uint32_t kMeshTrianglesPerLeaf = 4;

void Append(GeometryListMap& map, const VLib::String& key, dae::Geometry* geometry) {
    auto found = map.find(key);
    if (found == map.end()) {
        found = map.insert(GeometryListMap::value_type(key, std::vector<dae::Geometry*>())).first;
    }
    found->second.push_back(geometry);
}

// The position source of a mesh that passed the shape checks, or null after printing why not.
// function names the caller in the messages.
const dae::Source* ShapeSource(const dae::Mesh* mesh, const char* function, const char* file, bool needIndices) {
    if (mesh->GetPolygonsCount() == 0 || !mesh->GetPolygons(0)) {
        Debug::Error("[FColladaMeshImporter::%s] could not get polygon pointer is NULL, for file [%s], skipping!\n",
                     function, plat::ShownPath(file).c_str());
        return nullptr;
    }
    // Every set must be three-cornered: the index lists are read as triangles, and a list of
    // quads read that way would give wrong ones.
    bool triangles = true;
    for (size_t p = 0; p < mesh->GetPolygonsCount() && triangles; ++p) {
        const dae::Polygons* polygons = mesh->GetPolygons(p);
        triangles = !polygons || (ConvertPrimitiveType(polygons->GetPrimitiveType()) == 4 && polygons->IsTriangles());
    }
    if (!triangles) {
        Debug::Error(
            "[FColladaMeshImporter::%s] unsupported primitvetype for collision mesh, for file [%s], "
            "skipping!\n",
            function, plat::ShownPath(file).c_str());
        return nullptr;
    }
    const dae::Source* positions = mesh->GetPositionSource();
    if (!positions) {
        Debug::Error("[FColladaMeshImporter::%s] no position source found, for file [%s], skipping!\n", function,
                     plat::ShownPath(file).c_str());
        return nullptr;
    }
    if (!positions->GetData() || positions->GetStride() == 0 || positions->GetDataCount() == 0 ||
        (needIndices && CountPolygonInputIndices(mesh, dae::Semantic::Position) == 0)) {
        Debug::Error("[FColladaMeshImporter::%s] invalid/missing source data/pointer, for file [%s], skipping!\n",
                     function, plat::ShownPath(file).c_str());
        return nullptr;
    }
    return positions;
}

// Position entry k in the engine's left-handed frame; components a short stride lacks are 0.
shapes::Float3 EnginePoint(const dae::Source* source, size_t k) {
    const float* entry = source->GetData() + k * source->GetStride();
    const size_t stride = source->GetStride();
    return {entry[0], stride > 1 ? entry[1] : 0.0f, stride > 2 ? -entry[2] : -0.0f};
}

shapes::ShapeResult BuildHull(const shapes::Array<shapes::Float3>& points, float tolerance) {
    shapes::ConvexHullShapeSettings settings;
    settings.mPoints = points;
    settings.mDensity = kHullDensity;
    settings.mMaxConvexRadius = kHullMaxConvexRadius;
    settings.mMaxErrorConvexRadius = kHullMaxErrorConvexRadius;
    settings.mHullTolerance = tolerance;
    return settings.Create();
}

// What a convex hull is built from: read from a geometry where the document is at hand, built
// wherever (the document may change meanwhile).
struct HullInput {
    shapes::Array<shapes::Float3> points;
    float tolerance = 0.0f;
    shapes::Float3 halfExtent;
    VLib::String geometryName;
};

// The hull input of a geometry; false (reported) when it has no usable positions.
bool ReadHullInput(dae::Geometry* geometry, const char* file, HullInput& input) {
    if (!geometry || !geometry->IsMesh()) {
        return false;
    }
    const dae::Source* positions = ShapeSource(geometry->GetMesh(), "CreateJoltHull", file, false);
    if (!positions) {
        return false;
    }
    const size_t count = positions->GetDataCount() / positions->GetStride();
    input.points.reserve(count);
    float largest = 0.0f;
    for (size_t k = 0; k < count; ++k) {
        const shapes::Float3 p = EnginePoint(positions, k);
        input.points.push_back(p);
        for (int i = 0; i < 3; ++i) {
            // Coordinates that are not numbers make the hull fail with its own text; the
            // fallback box is measured over the finite ones.
            if (std::isfinite(p[i])) {
                largest = std::max(largest, std::abs(p[i]));
                input.halfExtent[i] = std::max(input.halfExtent[i], std::abs(p[i]));
            }
        }
    }
    input.tolerance = std::max(largest * 1.0e-5f, 0.001f);
    input.geometryName = geometry->GetName();
    return true;
}

// The hull of the points, once more with ten times the tolerance when that fails, and a box when
// both fail.
shapes::Ref<shapes::Shape> BuildHullShape(const HullInput& input, const VLib::String& sourceFilePath) {
    shapes::ShapeResult hull = BuildHull(input.points, input.tolerance);
    if (hull.IsValid()) {
        return hull.Get();
    }
    hull = BuildHull(input.points, input.tolerance * 10.0f);
    if (hull.IsValid()) {
        return hull.Get();
    }
    PrintNow(
        VLib::SPrintf("ERROR:\twhile creating collision hull shape for %s (geometry %s):\n\t %s\n\tFalling back "
                      "to box shape\n",
                      plat::ShownPath(sourceFilePath).c_str(), input.geometryName.c_str(), hull.GetError().c_str()));
    const shapes::Float3& halfExtent = input.halfExtent;
    const float radius = std::min({kBoxMaxConvexRadius, halfExtent.x, halfExtent.y, halfExtent.z});
    shapes::ShapeResult box = shapes::BoxShape::Create(halfExtent, radius, kHullDensity);
    return box.IsValid() ? box.Get() : shapes::Ref<shapes::Shape>();
}

// The triangle-mesh settings of a geometry; false (reported) when it cannot give them.
bool ReadMeshShapeInput(dae::Geometry* geometry, const char* file, shapes::MeshShapeSettings& settings) {
    if (!geometry || !geometry->IsMesh()) {
        return false;
    }
    const dae::Mesh* mesh = geometry->GetMesh();
    const dae::Source* positions = ShapeSource(mesh, "CreateJoltMesh", file, true);
    if (!positions) {
        return false;
    }
    settings.mMaxTrianglesPerLeaf = kMeshTrianglesPerLeaf;
    const size_t count = positions->GetDataCount() / positions->GetStride();
    settings.mTriangleVertices.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        settings.mTriangleVertices.push_back(EnginePoint(positions, k));
    }

    const uint32_t total = CountPolygonInputIndices(mesh, dae::Semantic::Position);
    uint32_t* indices =
        static_cast<uint32_t*>(SMem::Allocate(size_t(total) * sizeof(uint32_t), SMem::Meshes, "uint32_t", total, 16));
    if (!indices) {
        static std::atomic<unsigned> site{0};
        VLib::ReportAssertionFailure(site, "", "indexbuffer != 0", "FColladaMeshImporter::CreateJoltMesh", __FILE__,
                                     __LINE__);
        return false;
    }
    uint32_t filled = 0;
    for (size_t p = 0; p < mesh->GetPolygonsCount(); ++p) {
        const dae::Polygons* polygons = mesh->GetPolygons(p);
        if (!polygons) {
            Debug::Error(
                "[FColladaMeshImporter::CreateJoltMesh] material poly pointer = NULL!, for file [%s], "
                "geometry [%s], skipping!\n",
                plat::ShownPath(file).c_str(), geometry->GetDaeId().c_str());
            continue;
        }
        const std::vector<dae::PolygonsInput*> inputs = polygons->FindInputs(dae::Semantic::Position);
        if (inputs.empty()) {
            continue;
        }
        const std::vector<uint32_t>& list = inputs.front()->GetIndices();
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(list.size(), total - filled));
        std::copy(list.begin(), list.begin() + take, indices + filled);
        filled += take;
    }
    if (filled != total) {
        static std::atomic<unsigned> site{0};
        VLib::ReportAssertionFailure(site, "", "totalindexcount_control == totalindexcount",
                                     "FColladaMeshImporter::CreateJoltMesh", __FILE__, __LINE__);
    }
    // The frame change mirrors z, so each triangle's first two corners swap to keep it facing out.
    settings.mIndexedTriangles.reserve(filled / 3);
    for (uint32_t t = 0; t + 2 < filled; t += 3) {
        shapes::IndexedTriangle triangle;
        triangle.idx[0] = indices[t + 1];
        triangle.idx[1] = indices[t];
        triangle.idx[2] = indices[t + 2];
        settings.mIndexedTriangles.push_back(triangle);
    }
    SMem::Free(indices);
    return true;
}

shapes::Ref<shapes::Shape> BuildMeshShape(const shapes::MeshShapeSettings& settings, const char* file) {
    shapes::ShapeResult result = settings.Create();
    if (result.IsValid()) {
        return result.Get();
    }
    Debug::Error("[FColladaMeshImporter::CreateJoltMesh] error creating collision mesh shape for %s:\n%s",
                 plat::ShownPath(file).c_str(), result.GetError().c_str());
    return {};
}

}  // namespace

bool FColladaMeshImporter::SaveJoltShape(const shapes::Shape& shape, const VLib::String& name, const char* tag,
                                         const VLib::String& label) {
    const VLib::String path = VLib::SPrintf("%s\\%s-%s.%s", GetOutputStem().c_str(), name.c_str(), tag, "jcs");
    VLib::String mapped;
    if (!MapOutput(Output::CollisionShapeFile, path, mapped) ||
        !NoteOutput(Output::CollisionShapeFile, mapped,
                    VLib::SPrintf("collision shape file of %s (%s)", (label.empty() ? name : label).c_str(), tag))) {
        return false;
    }
    JoltFileStream stream(mapped);
    shapes::ShapeToIdMap shapeMap;
    shapes::MaterialToIdMap materialMap;
    shape.SaveWithChildren(stream, shapeMap, materialMap);
    // In the pipeline the batch may still fail to put the file in place: that is reported at the
    // file's place among the lines.
    if (!stream.Close([this, mapped](uint32_t error) { ReportUnwritten(Output::CollisionShapeFile, mapped, error); })) {
        ReportUnwritten(Output::CollisionShapeFile, mapped, plat::GetLastError());
        return false;
    }
    return true;
}

bool FColladaMeshImporter::SavePhysicMeshFile(const VLib::String& baseName, int32_t index, const VLib::String& id,
                                              dae::Geometry* geometry) {
    if (!geometry || !geometry->IsMesh()) {
        return false;
    }
    const dae::Mesh* mesh = geometry->GetMesh();
    const char* file = SourceFilePath.c_str();
    if (mesh->GetPolygonsCount() == 0 || !mesh->GetPolygons(0)) {
        Debug::Error(
            "[FColladaMeshImporter::SavePhysicMeshFiles] could not get polygon pointer is NULL, for file "
            "[%s], geometry [%s], skipping!\n",
            plat::ShownPath(file).c_str(), id.c_str());
        return false;
    }
    if (!AllTriangleLists(mesh)) {
        Debug::Error(
            "[FColladaMeshImporter::SavePhysicMeshFiles] unsupported primitvetype for collision mesh, for "
            "file [%s], geometry [%s], skipping!\n",
            plat::ShownPath(file).c_str(), id.c_str());
        return false;
    }
    const dae::Source* positions = mesh->GetPositionSource();
    if (!positions) {
        Debug::Error(
            "[FColladaMeshImporter::SavePhysicMeshFiles] no position source found, for file [%s], geometry "
            "[%s], skipping!\n",
            plat::ShownPath(file).c_str(), id.c_str());
        return false;
    }
    const uint32_t total = CountPolygonInputIndices(mesh, dae::Semantic::Position);
    if (positions->GetDataCount() == 0 || positions->GetStride() == 0 || total == 0) {
        Debug::Error(
            "[FColladaMeshImporter::SavePhysicMeshFiles] invalid/missing source data/pointer, for file "
            "[%s], geometry [%s], skipping!\n",
            plat::ShownPath(file).c_str(), id.c_str());
        return false;
    }

    const VLib::String stem = GetOutputStem();
    const VLib::String name = index < 0
        ? VLib::SPrintf("%s\\%s%s", stem.c_str(), baseName.c_str(), "-collision")
        : VLib::SPrintf("%s\\%s%s%d", stem.c_str(), baseName.c_str(), "-collision", index);
    VLib::String mapped;
    if (!MapOutput(Output::CollisionMeshFile, name, mapped)) {
        return false;
    }
    auto meshFile = std::make_unique<VGfx::MeshFile>(mapped);
    VGfx::DataBuffer positionBuffer(positions->GetData(), static_cast<uint32_t>(positions->GetDataCount()),
                                    positions->GetStride(), VGfx::DATASEMANTICS_POSITION, 0, 0);
    meshFile->AddDataBuffer(positionBuffer);

    // Positions as stored, indexed by their own index lists: no tangent or unique-index step.
    std::vector<uint32_t> indices;
    indices.reserve(total);
    for (size_t p = 0; p < mesh->GetPolygonsCount(); ++p) {
        const std::vector<dae::PolygonsInput*> inputs = mesh->GetPolygons(p)->FindInputs(dae::Semantic::Position);
        if (inputs.size() > 1) {
            Debug::Error("[polys->FindInputs] Debug Info, found > 1 indicies, for file [%s], geometry [%s]!\n",
                         plat::ShownPath(file).c_str(), id.c_str());
        }
        if (!inputs.empty()) {
            const std::vector<uint32_t>& list = inputs.front()->GetIndices();
            indices.insert(indices.end(), list.begin(), list.end());
        }
    }
    if (indices.size() != total) {
        static std::atomic<unsigned> site{0};
        VLib::ReportAssertionFailure(site, "", "totalindexcount_control == totalindexcount",
                                     "FColladaMeshImporter::SavePhysicMeshFile", "FColladaMeshImporter", 927, 0);
    }
    VGfx::DataBuffer indexBuffer(indices.data(), static_cast<uint32_t>(indices.size()), 1, VGfx::DATASEMANTICS_INDEX, 0,
                                 0);
    meshFile->AddDataBuffer(indexBuffer);
    return SaveMesh(std::move(meshFile), false, VLib::SPrintf("collision mesh file of geometry %s", id.c_str()));
}

bool FColladaMeshImporter::SavePhysicMeshFiles() {
    PrintNow(VLib::SPrintf("INFO:\t saving physics mesh files for %s\n", plat::ShownPath(SourceFilePath).c_str()));
    if (!Document || MeshInfos.empty()) {
        Debug::Error("error: [FColladaMeshImporter::SavePhysicMeshFiles] no Document/MeshNames available!");
        return false;
    }
    // Every shape below is made after this, so all of its memory is accounted as physics memory.
    InstallJoltMemoryHooks();
    dae::GeometryLibrary* library = Document->GetGeometryLibrary();
    // Objects by base name, and hull pieces by their prefix in lower case: the pieces of one
    // object make one compound whatever the case of their names.
    GeometryListMap SingleHullGeometries;
    GeometryListMap CompoundHullGeometries;
    // Each compound's prefix as first met (it names the compound in warnings) and its file name:
    // the prefix made one path component, in lower case as the object's own outputs are named.
    struct CompoundName {
        VLib::String label, file;
    };
    std::map<VLib::String, CompoundName> compoundNames;
    for (const auto& entry : MeshInfos) {
        const VLib::String& key = entry.first;
        const MeshInfo& info = entry.second;
        const VLib::String& id = info.CollisionGeometryId.empty() ? info.LodGeometryIds[0] : info.CollisionGeometryId;
        dae::Geometry* geometry = library->FindDaeId(id);
        if (!geometry) {
            Debug::Error(
                "[FColladaMeshImporter::SavePhysicMeshFiles] could not retrieve geometry pointer out of DAE "
                "id [%s] for file [%s], skipping!\n",
                id.c_str(), plat::ShownPath(SourceFilePath).c_str());
        } else if (IsOnlyMorphTarget(Document, geometry)) {
            continue;
        } else if (const size_t hull = id.find("_hull_"); hull != VLib::String::npos) {
            // Prefixes that meet only once made one path component make compounds of their own,
            // which then take one file name (reported).
            const VLib::String prefix = id.substr(0, hull);
            const VLib::String group = VLib::ToLowerCopy(prefix);
            if (compoundNames.find(group) == compoundNames.end()) {
                compoundNames.emplace(
                    group,
                    CompoundName{
                        prefix, VLib::ToLowerCopy(DocumentNameAsPathComponent("Hull prefix", prefix, SourceFilePath))});
            }
            Append(CompoundHullGeometries, group, geometry);
            continue;
        } else {
            const bool fromLod1 = info.CollisionGeometryId.empty() && info.HighestLod > 0;
            dae::Geometry* meshSource = library->FindDaeId(fromLod1 ? info.LodGeometryIds[1] : id);
            auto settings = std::make_shared<shapes::MeshShapeSettings>();
            if (ReadMeshShapeInput(meshSource ? meshSource : geometry, SourceFilePath.c_str(), *settings)) {
                OutputWork([this, settings, key] {
                    const shapes::Ref<shapes::Shape> shape = BuildMeshShape(*settings, SourceFilePath.c_str());
                    if (shape) {
                        SaveJoltShape(*shape, key, "mesh");
                    }
                });
            }
            Append(SingleHullGeometries, key, geometry);
        }

        if (!info.CollisionGeometryId.empty()) {
            SavePhysicMeshFile(key, -1, info.CollisionGeometryId, library->FindDaeId(info.CollisionGeometryId));
            continue;
        }
        SavePhysicMeshFile(key, -1, info.LodGeometryIds[0], library->FindDaeId(info.LodGeometryIds[0]));
        if (info.HighestLod > 0) {
            for (const VLib::String& folder : AssetFolders) {
                if (SourceFilePath.find(folder) != VLib::String::npos) {
                    SavePhysicMeshFile(key, 1, info.LodGeometryIds[1], library->FindDaeId(info.LodGeometryIds[1]));
                    break;
                }
            }
        }
    }

    // The hull files that compounds take, by file name: the compounds of that name in the order of
    // their prefixes (the later stands), and the hull of the object of that name, written only
    // when none of them can be made.
    struct CompoundHullFile {
        std::vector<std::pair<VLib::String, std::vector<HullInput>>> compounds;
        std::shared_ptr<HullInput> own;
    };
    std::map<VLib::String, std::shared_ptr<CompoundHullFile>> compoundFiles;
    for (const auto& entry : CompoundHullGeometries) {
        const CompoundName& name = compoundNames.at(entry.first);
        std::shared_ptr<CompoundHullFile>& file = compoundFiles[name.file];
        if (!file) {
            file = std::make_shared<CompoundHullFile>();
        }
        std::vector<HullInput> pieces;
        for (dae::Geometry* piece : entry.second) {
            HullInput input;
            if (ReadHullInput(piece, SourceFilePath.c_str(), input)) {
                pieces.push_back(std::move(input));
            }
        }
        file->compounds.emplace_back(name.label, std::move(pieces));
    }

    for (const auto& entry : SingleHullGeometries) {
        auto input = std::make_shared<HullInput>();
        if (!ReadHullInput(entry.second.front(), SourceFilePath.c_str(), *input)) {
            continue;
        }
        // The pieces named after the object stand in for the hull of its own geometry.
        if (const auto file = compoundFiles.find(entry.first); file != compoundFiles.end()) {
            file->second->own = std::move(input);
            continue;
        }
        OutputWork([this, input, key = entry.first] {
            const shapes::Ref<shapes::Shape> hull = BuildHullShape(*input, SourceFilePath);
            if (hull) {
                SaveJoltShape(*hull, key, "hull");
            }
        });
    }
    if (!CompoundHullGeometries.empty()) {
        PrintNow(VLib::SPrintf("INFO:\t creating and saving %zu compound hulls\n", CompoundHullGeometries.size()));
        for (const auto& entry : compoundFiles) {
            OutputWork([this, name = entry.first, file = entry.second] {
                bool made = false;
                for (const auto& [label, pieces] : file->compounds) {
                    shapes::StaticCompoundShapeSettings settings;
                    for (const HullInput& piece : pieces) {
                        const shapes::Ref<shapes::Shape> hull = BuildHullShape(piece, SourceFilePath);
                        if (hull) {
                            settings.AddShape({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, hull);
                        }
                    }
                    const shapes::ShapeResult compound = settings.Create();
                    if (compound.IsValid()) {
                        SaveJoltShape(*compound.Get(), name, "hull", label);
                        made = true;
                    }
                }
                // Pieces that make no compound leave the object the hull of its own geometry.
                if (!made && file->own) {
                    const shapes::Ref<shapes::Shape> hull = BuildHullShape(*file->own, SourceFilePath);
                    if (hull) {
                        SaveJoltShape(*hull, name, "hull");
                    }
                }
            });
        }
    }
    PrintNow(
        VLib::SPrintf("INFO:\t finished saving physics mesh files for %s\n", plat::ShownPath(SourceFilePath).c_str()));
    return true;
}

void FColladaMeshImporter::OutputWork(std::function<void()> work) {
    if (Pipeline) {
        Pipeline->Submit(std::move(work));
    } else {
        work();
    }
}
