// Feeds arbitrary bytes to the COLLADA loader and runs what the conversion runs on a document
// that loads: standardisation, unique indices, and a walk over controllers, scene, node library
// and curves.

#include <cstddef>
#include <cstdint>

#include "dae/Document.h"
#include "dae/DocumentTools.h"
#include "dae/PolygonsTools.h"

namespace {

// Loads a COLLADA document from the fuzz input and, when it loads, standardises it to a Y-up axis
// with unit length. It then reads every mesh index before and after unique-index generation, every
// skin weight, and every transform and animation key reachable from the visual scene and the node
// library. All reads add into this one float so the work is kept. Geometries are then released and
// the controllers read again.
float g_sink = 0.0f;  // keeps the reads below from being optimised away

void WalkNode(const dae::SceneNode* node, int depth) {
    // Null children and the scene root return here, and the depth cap bounds recursion so a deeply
    // nested child chain cannot exhaust the stack.
    if (!node || depth > 1000) {
        return;
    }
    for (size_t t = 0; t < node->GetTransformCount(); ++t) {
        const dae::Transform* transform = node->GetTransform(t);
        for (float value : transform->GetValues()) {
            g_sink += value;
        }
        const dae::AnimatedValue* animated = transform->GetAnimated();
        for (size_t v = 0; v < animated->GetValueCount(); ++v) {
            if (const dae::AnimationCurve* curve = animated->GetCurve(v)) {
                for (const dae::AnimationKey& key : curve->GetKeys()) {
                    g_sink += key.input + key.output + key.inTangent.y + key.outTangent.x + key.tension;
                }
            }
        }
    }
    for (size_t c = 0; c < node->GetChildrenCount(); ++c) {
        WalkNode(node->GetChild(c), depth + 1);
    }
    // Instanced nodes are walked where they are defined; here only their identity is read.
    for (size_t i = 0; i < node->GetInstancedNodeCount(); ++i) {
        g_sink += static_cast<float>(node->GetInstancedNode(i)->GetTransformCount());
    }
}

void WalkMesh(const dae::Mesh* mesh) {
    for (size_t p = 0; p < mesh->GetPolygonsCount(); ++p) {
        const dae::Polygons* set = mesh->GetPolygons(p);
        for (size_t i = 0; i < set->GetInputCount(); ++i) {
            const dae::PolygonsInput* input = set->GetInput(i);
            for (uint32_t index : input->GetIndices()) {
                // Only the first component is read; an index for which GetValue returns null adds
                // zero instead.
                const float* value = input->GetSource()->GetValue(index);
                g_sink += value ? value[0] : 0.0f;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto document = dae::LoadDocumentFromMemory(data, size, "fuzz.dae");
    if (!document) {
        return 0;
    }
    // Standardisation runs before any walk, as in conversion, so later reads see the rewritten
    // values.
    dae::StandardizeUpAxisAndLength(document.get(), dae::Vector3{0, 1, 0}, 1.0f);
    dae::GeometryLibrary& geometries = *document->GetGeometryLibrary();
    for (size_t g = 0; g < geometries.GetEntityCount(); ++g) {
        if (dae::Mesh* mesh = geometries.GetEntity(g)->GetMesh()) {
            WalkMesh(mesh);
            // The mesh is walked on both sides of this call so indices are read in the loaded
            // layout and in the regenerated one.
            dae::GenerateUniqueIndices(mesh);
            WalkMesh(mesh);
        }
    }
    dae::ControllerLibrary& controllers = *document->GetControllerLibrary();
    for (size_t c = 0; c < controllers.GetEntityCount(); ++c) {
        const dae::Controller* controller = controllers.GetEntity(c);
        g_sink += controller->GetBaseGeometry() ? 1.0f : 0.0f;
        if (const dae::SkinController* skin = controller->GetSkinController()) {
            for (size_t v = 0; v < skin->GetInfluenceCount(); ++v) {
                for (const auto& pair : skin->GetVertexInfluence(v)->pairs) {
                    g_sink += pair.weight + static_cast<float>(pair.jointIndex);
                }
            }
        }
    }
    // WalkNode's null check covers a document without a visual scene.
    WalkNode(document->GetVisualSceneInstance(), 0);
    for (size_t n = 0; n < document->GetLibraryNodeCount(); ++n) {
        WalkNode(document->GetLibraryNode(n), 0);
    }
    // Releasing everything must leave a consistent document behind.
    while (geometries.GetEntityCount()) {
        // Index 0 is taken each pass, and the loop ends only once the library count reaches zero.
        geometries.GetEntity(0)->Release();
    }
    // Base geometry is queried again after every geometry is gone.
    for (size_t c = 0; c < controllers.GetEntityCount(); ++c) {
        g_sink += controllers.GetEntity(c)->GetBaseGeometry() ? 1.0f : 0.0f;
    }
    return 0;
}
