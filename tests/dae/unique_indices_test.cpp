// One index list per polygon set: vertices, rebuilt sources and skins after the rewrite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dae/Document.h"
#include "dae/PolygonsTools.h"
#include "dae/support/DaeTestSupport.h"

using namespace dae;
using daetest::Entry;
using daetest::LoadFixture;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

Mesh* ShipMesh(Document& document) { return document.GetGeometryLibrary()->FindDaeId("Ship-mesh")->GetMesh(); }

}  // namespace

// The ship has two triangle sets, six corners and four positions. After the call, every input of a
// set has offset 0 and the same list: set 0 reads 0, 1, 2 and set 1 reads 3, 2, 4. Each distinct
// corner gets one value per source, in order of first appearance. Entry 3 repeats position 0,
// (100, 200, 300), paired with another normal.
TEST(DaeUniqueIndices, NumbersVerticesByFirstAppearanceAcrossSets) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Mesh* mesh = ShipMesh(*ship);
    ASSERT_TRUE(GenerateUniqueIndices(mesh));

    // Corners (position, normal, texcoord/colour, tangent): the second set's first corner
    // reuses position 0 with another normal, so it is a new vertex; its second corner is
    // vertex 2 again.
    for (size_t s = 0; s < mesh->GetPolygonsCount(); ++s) {
        Polygons* set = mesh->GetPolygons(s);
        for (size_t i = 0; i < set->GetInputCount(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(set->GetInput(i)->GetOffset(), 0u);
            EXPECT_THAT(set->GetInput(i)->GetIndices(), s == 0 ? ElementsAre(0u, 1u, 2u) : ElementsAre(3u, 2u, 4u));
        }
        EXPECT_TRUE(set->IsTriangles());
    }
    // Every source, not only the positions, must be rebuilt to the same five values.
    for (size_t i = 0; i < mesh->GetSourceCount(); ++i) {
        EXPECT_EQ(mesh->GetSource(i)->GetValueCount(), 5u) << mesh->GetSource(i)->GetDaeId();
    }
    Source* positions = mesh->GetPositionSource();
    EXPECT_THAT(Entry(positions, 3), ElementsAre(100, 200, 300));
    EXPECT_THAT(Entry(positions, 4), ElementsAre(100, -200, 0));
    Source* normals = mesh->FindSourceById("Ship-mesh-normals");
    EXPECT_THAT(Entry(normals, 3), ElementsAre(0, 1, 0));
    EXPECT_THAT(Entry(normals, 4), ElementsAre(0, 0, 1));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-colors"), 4), ElementsAre(1, 1, 1, 1));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-map-channel1-textangents"), 4), ElementsAre(1, 0, 0));

    // A mesh that already has one list per set keeps its numbering.
    Mesh* lod1 = ship->GetGeometryLibrary()->FindDaeId("Ship-mesh.lod1")->GetMesh();
    // The call still succeeds, with no renumbering and no added values.
    ASSERT_TRUE(GenerateUniqueIndices(lod1));
    EXPECT_THAT(lod1->GetPolygons(0)->GetInput(0)->GetIndices(), ElementsAre(0, 1, 2));
    EXPECT_EQ(lod1->GetPositionSource()->GetValueCount(), 3u);
}

// Setting the texture coordinates' list while the colours keep theirs checks that each input is
// read through its own indices. Vertex 0 takes texture entry 3, (0, 1, 0), while the colours keep
// their first two entries.
TEST(DaeUniqueIndices, InputsThatSharedAnOffsetKeepTheirOwnValues) {
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Mesh* mesh = ShipMesh(*ship);
    // Texture coordinates and colours share offset 2; give the coordinates other indices.
    mesh->GetPolygons(0)->FindInput(Semantic::TexCoord)->SetIndices({3, 3, 3});
    ASSERT_TRUE(GenerateUniqueIndices(mesh));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-map-channel1"), 0), ElementsAre(0, 1, 0));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-colors"), 0), ElementsAre(1, 0, 0, 1));
    EXPECT_THAT(Entry(mesh->FindSourceById("Ship-mesh-colors"), 1), ElementsAre(0, 1, 0, 1));
}

// Influences are indexed like positions, so every copied position needs a copied influence. Vertex
// 3, a copy of position 0, gets joint 0 again, and vertex 4 gets the pairs of position 3, with
// weight 0.7 first. The five pairs of vertex 2, repeats included, show that pairs are neither
// merged nor sorted.
TEST(DaeUniqueIndices, SkinInfluencesFollowTheirPositions) {
    auto document = LoadFixture("skin.dae");
    ASSERT_TRUE(document);
    Mesh* mesh = document->GetGeometryLibrary()->FindDaeId("Arm-mesh")->GetMesh();
    ASSERT_TRUE(GenerateUniqueIndices(mesh));
    // Positions of the new vertices: 0, 1, 2, 0 (other normal), 3.
    SkinController* skin = document->GetControllerLibrary()->GetEntity(0)->GetSkinController();
    ASSERT_EQ(skin->GetInfluenceCount(), mesh->GetPositionSource()->GetValueCount());
    ASSERT_EQ(skin->GetInfluenceCount(), 5u);
    auto joints = [&](size_t vertex) {
        std::vector<int> out;
        for (const auto& pair : skin->GetVertexInfluence(vertex)->pairs) {
            out.push_back(pair.jointIndex);
        }
        return out;
    };
    EXPECT_THAT(joints(0), ElementsAre(0));
    EXPECT_THAT(joints(2), ElementsAre(2, 0, 1, 2, 0));  // five, still in stored order
    EXPECT_THAT(joints(3), ElementsAre(0));
    EXPECT_THAT(joints(4), ElementsAre(2, 1));
    EXPECT_FLOAT_EQ(skin->GetVertexInfluence(4)->pairs[0].weight, 0.7f);
}

TEST(DaeUniqueIndices, RefusesIndicesOutsideTheirSourceAndChangesNothing) {
    // Capturing starts before loading, so the messages from both failing calls are collected.
    daetest::ErrorCapture errors;
    auto ship = LoadFixture("ship_zup_cm.dae");
    ASSERT_TRUE(ship);
    Mesh* mesh = ShipMesh(*ship);
    mesh->GetPolygons(1)->FindInput(Semantic::Normal)->SetIndices({0, 0, 99});
    // After the failure the mesh must be as loaded, with four positions and set 0 reading 0, 1, 2,
    // so no partial rewrite may remain.
    EXPECT_FALSE(GenerateUniqueIndices(mesh));
    EXPECT_THAT(errors.Take(), HasSubstr("index 99 is beyond the 2 values of source \"Ship-mesh-normals\""));
    EXPECT_EQ(mesh->GetPositionSource()->GetValueCount(), 4u);
    EXPECT_THAT(mesh->GetPolygons(0)->GetInput(0)->GetIndices(), ElementsAre(0, 1, 2));

    mesh->GetPolygons(1)->FindInput(Semantic::Normal)->SetIndices({0, 0});
    // Here the failure is a count: two indices where the triangle set has three corners.
    EXPECT_FALSE(GenerateUniqueIndices(mesh));
    EXPECT_THAT(errors.Take(), HasSubstr("has 2 indices for 3 corners"));
}
