/*
 * Checks VLib::Lookup, a name and value table for one type, built from a type name, a default
 * value, a default name and name/value pairs ended by nullptr. A table keeps N entries in three
 * orders: given, by name and by value. Pairs past N are dropped, and entries left without a pair
 * keep a null name. GetName and GetValue answer from the entries and fall back to the defaults;
 * each table registers itself as its type's instance until it is destroyed.
 */
#include "vlib/lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum LodLevel { LOD0, LOD1, LOD2, LOD3, LOD_MAX, LOD_UNDEFINED, LOD_CMD_LQ, LOD_CMD_HQ, LOD_ENUM_SIZE };

// The engine's level-of-detail table: nine pairs for eight entries, the closing one left out.
const VLib::Lookup<LodLevel, 8> kLodLevels("LodLevel", LOD_UNDEFINED, "undefined", "-lod0", LOD0, "-lod1", LOD1,
                                           "-lod2", LOD2, "-lod3", LOD3, "lod_max", LOD_MAX, "lod_undefined",
                                           LOD_UNDEFINED, "lod_cmd_lq", LOD_CMD_LQ, "lod_cmd_hq", LOD_CMD_HQ,
                                           "lod_enum_size", LOD_ENUM_SIZE, nullptr);

template <class Entries>
std::vector<std::string> Names(const Entries& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name ? e.name : "<none>");
    return names;
}

// 8 and 9 have no entry, since the LOD_ENUM_SIZE pair was dropped, so they get the default name; 5
// is listed and keeps its own name over the default one.
TEST(Lookup, NamesByValue) {
    struct Row {
        int value;
        const char* name;
    };
    const Row rows[] = {{0, "-lod0"},      {2, "-lod2"},     {5, "lod_undefined"},
                        {7, "lod_cmd_hq"}, {8, "undefined"}, {9, "undefined"}};
    for (const Row& row : rows)
        EXPECT_STREQ(kLodLevels.GetName(static_cast<LodLevel>(row.value)), row.name) << row.value;
}

TEST(Lookup, ExtraPairIsLeftOutOfAllThreeOrders) {
    for (const auto* entries : {&kLodLevels.GivenOrder(), &kLodLevels.SortedByName(), &kLodLevels.SortedByValue()}) {
        EXPECT_EQ(entries->size(), 8u);
        for (const auto& e : *entries) EXPECT_STRNE(e.name, "lod_enum_size");
    }
    // The dropped name is unknown to the table, so the default value comes back.
    EXPECT_EQ(kLodLevels.GetValue("lod_enum_size"), LOD_UNDEFINED);
    EXPECT_EQ(&kLodLevels, (VLib::Lookup<LodLevel, 8>::GetInstance()));
}

// Byte order: '-' sorts before every letter, and equal prefixes fall to the first differing byte,
// so lod_cmd_hq precedes lod_cmd_lq.
TEST(Lookup, NamesSortBytewise) {
    EXPECT_EQ(Names(kLodLevels.SortedByName()),
              (std::vector<std::string>{"-lod0", "-lod1", "-lod2", "-lod3", "lod_cmd_hq", "lod_cmd_lq", "lod_max",
                                        "lod_undefined"}));
    EXPECT_EQ(kLodLevels.GetValue("lod_cmd_lq"), LOD_CMD_LQ);
    EXPECT_EQ(kLodLevels.GetValue("-lod3"), LOD3);
    EXPECT_EQ(kLodLevels.GetValue("LOD_MAX"), LOD_UNDEFINED) << "names are case-sensitive";
    EXPECT_EQ(kLodLevels.GetValue(nullptr), LOD_UNDEFINED);
}

enum ZPassTextureFormat { ZP_UNKNOWN, ZP_RAWZ, ZP_INTZ, ZP_DF24, ZP_COUNT };
// The "" to ZP_COUNT pair is the fifth for four entries and is dropped, so GetName(ZP_COUNT) gives
// the default name, which is also "".
const VLib::Lookup<ZPassTextureFormat, 4> kZPass("ZPassTextureFormat", ZP_UNKNOWN, "", "unknown", ZP_UNKNOWN, "RAWZ",
                                                 ZP_RAWZ, "INTZ", ZP_INTZ, "DF24", ZP_DF24, "", ZP_COUNT, nullptr);

TEST(Lookup, UpperCaseSortsBeforeLowerCase) {
    EXPECT_EQ(Names(kZPass.SortedByName()), (std::vector<std::string>{"DF24", "INTZ", "RAWZ", "unknown"}));
    EXPECT_STREQ(kZPass.GetName(ZP_COUNT), "");
}

// A 64-bit flag table: 1 << 63 must sort last (unsigned order).
const VLib::Lookup<std::uint64_t, 4> kFlags("RenderFlags", 0, "invalid", "none", std::uint64_t(0), "debug_tmp1",
                                            std::uint64_t(1) << 63, "default", std::uint64_t(1), "wireframe",
                                            std::uint64_t(2), nullptr);

// Under a signed compare, 1 << 63 would be negative and sort first; 4 is unlisted and gets the
// default name.
TEST(Lookup, SixtyFourBitValuesSortUnsigned) {
    std::vector<std::uint64_t> values;
    for (const auto& e : kFlags.SortedByValue()) values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{0, 1, 2, std::uint64_t(1) << 63}));
    EXPECT_STREQ(kFlags.GetName(std::uint64_t(1) << 63), "debug_tmp1");
    EXPECT_STREQ(kFlags.GetName(4), "invalid");
}

// Fewer pairs than entries: the unfilled entries have no name and are never handed out.
enum Sparse { SP_A = 0, SP_B = 3, SP_C = -2 };
// Six entries and three pairs: the last three entries stay unnamed and sort after every name.
const VLib::Lookup<Sparse, 6> kSparse("Sparse", SP_B, "fallback", "b", SP_B, "a", SP_A, "c", SP_C, nullptr);

TEST(Lookup, FewerPairsNeverGiveANullName) {
    EXPECT_EQ(Names(kSparse.GivenOrder()), (std::vector<std::string>{"b", "a", "c", "<none>", "<none>", "<none>"}));
    EXPECT_EQ(Names(kSparse.SortedByName()), (std::vector<std::string>{"a", "b", "c", "<none>", "<none>", "<none>"}));
    EXPECT_STREQ(kSparse.GetName(SP_A), "a") << "a named 0 wins over the unnamed zeros";
    EXPECT_STREQ(kSparse.GetName(SP_C), "c") << "enumerations order signed";
    EXPECT_EQ(kSparse.SortedByValue()[0].value, SP_C);
    EXPECT_EQ(kSparse.GetValue("c"), SP_C);
    // No entry is named "", the unnamed ones included, so GetValue("") gives the default SP_B.
    EXPECT_EQ(kSparse.GetValue(""), SP_B);
}

enum OnlyNonZero { ONZ_ONE = 1 };
// Two entries stay unfilled; GetName(0) must give the default name, not their null one.
const VLib::Lookup<OnlyNonZero, 3> kOnlyNonZero("OnlyNonZero", ONZ_ONE, "dflt", "one", ONZ_ONE, nullptr);

TEST(Lookup, UnfilledZeroEntriesAnswerTheDefaultName) {
    const char* name = kOnlyNonZero.GetName(static_cast<OnlyNonZero>(0));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "dflt");
}

// Equal values: the first in given order answers (the sorts are stable), also past 32 entries.
enum Wide { W_ZERO = 0 };
// Three pairs, two sharing value 0; N sets how many unfilled entries follow: 1 for N = 4, 37 for N
// = 40.
template <std::size_t N>
struct WideTable {
    VLib::Lookup<Wide, N> table;
    WideTable()
        : table("Wide", W_ZERO, "none", "first", W_ZERO, "second", W_ZERO, "third", static_cast<Wide>(1), nullptr) {}
};

TEST(Lookup, StableSortsSmallAndLarge) {
    {
        WideTable<4> small;
        EXPECT_STREQ(small.table.GetName(W_ZERO), "first");
    }
    {
        WideTable<40> large;
        EXPECT_STREQ(large.table.GetName(W_ZERO), "first");
        EXPECT_STREQ(large.table.GetName(static_cast<Wide>(1)), "third");
        EXPECT_EQ(large.table.SortedByName().size(), 40u);
    }
    EXPECT_EQ((VLib::Lookup<Wide, 40>::GetInstance()), nullptr) << "destruction unregisters";
}

// One table per type: a second one neither replaces nor unregisters the first.
enum Twice { TW_A };

TEST(Lookup, SecondTableOfATypeLeavesTheFirstRegistered) {
    using Table = VLib::Lookup<Twice, 1>;
    // Heap-allocated so the test controls when it dies and can check that its registration goes
    // with it.
    auto* first = new Table("Twice", TW_A, "", "a", TW_A, nullptr);
    EXPECT_EQ(Table::GetInstance(), first);
    {
        Table second("Twice", TW_A, "", "a", TW_A, nullptr);
        EXPECT_EQ(Table::GetInstance(), first);
    }
    EXPECT_EQ(Table::GetInstance(), first);
    delete first;
    EXPECT_EQ(Table::GetInstance(), nullptr);
}

}  // namespace
