/*
 * Tests the red-black tree containers `fixedset` and `fixedmap` against `std::set` and
 * `std::multiset`, and tests how their node pools grow, shrink and fail. `ExpectValidTree` walks
 * the nodes from `Head()` and `Root()` and checks every red-black and link rule, and `Keys` reads
 * the contents in iteration order. The pool tests read `NodeCapacity` and `BufferCount`. The
 * `NodeBufferTest` fixture installs `kLoggingAllocator` through `SetTreeNodeBufferAllocator`, so
 * every buffer request is logged in the global `g_buffers` and can be forced to fail; `TearDown`
 * restores the previous allocator. `DebugCapture` collects the reported messages so tests can
 * count them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/sys/memory.h"
#include "vlib/vtl/fixedtree.h"

namespace {

using VTL::BLACK;
using VTL::RED;
using VTL::TreeNodeBase;

/// Walks the whole tree and fails the test on any broken red-black or link rule.
template <class Tree>
void ExpectValidTree(const Tree& tree) {
    // The head is a sentinel above the root, so it is never a data node and its parent link points
    // back to itself.
    const TreeNodeBase* head = tree.Head();
    ASSERT_EQ(head->Parent, head) << "the head is its own parent";
    const TreeNodeBase* root = tree.Root();
    // With no root the tree must also report size 0 and an empty iteration range.
    if (!root) {
        EXPECT_EQ(tree.size(), 0u);
        EXPECT_TRUE(tree.begin() == tree.end());
        return;
    }
    EXPECT_EQ(root->Parent, head);
    EXPECT_EQ(root->Color, BLACK) << "root must be black";

    // `count` tallies every node reached, and the total must match `size()` after the walk.
    size_t count = 0;
    // -1 means no null child has been reached yet. The first null child sets the black height and
    // every later one must match it. For example, a black root with two red leaf children gives 1
    // at each of its four null children.
    int blackHeight = -1;
    // Iterative depth-first walk carrying the black count of the path.
    struct Item {
        const TreeNodeBase* node;
        int blacks;
    };
    std::vector<Item> stack{{root, 0}};
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        const TreeNodeBase* n = item.node;
        ++count;
        // Black nodes from the root down to and including `n`, handed on to each child as its
        // starting count.
        int blacks = item.blacks + (n->Color == BLACK ? 1 : 0);
        if (n->Color == RED) {
            EXPECT_TRUE(!n->Left || n->Left->Color == BLACK) << "red node with red child";
            EXPECT_TRUE(!n->Right || n->Right->Color == BLACK) << "red node with red child";
        }
        // A null child ends a root-to-leaf path, so the black count is checked there rather than
        // at the node.
        for (const TreeNodeBase* child : {n->Left, n->Right}) {
            if (child) {
                EXPECT_EQ(child->Parent, n) << "broken parent link";
                stack.push_back({child, blacks});
            } else if (blackHeight < 0) {
                blackHeight = blacks;
            } else {
                EXPECT_EQ(blacks, blackHeight) << "black height differs between paths";
            }
        }
        // Stops at the first failure, so one broken link does not produce a failure for every node
        // after it.
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(count, tree.size());
    // The in-order first element is the leftmost node, and `begin()` must point straight at it
    // through `Ptr`.
    const TreeNodeBase* leftmost = root;
    while (leftmost->Left) leftmost = leftmost->Left;
    EXPECT_EQ(tree.begin().Ptr, leftmost);
}

// Gathers keys in iteration order. The tests compare the result with ascending vectors, which
// checks the ordering too.
template <class Tree>
std::vector<typename Tree::key_type> Keys(const Tree& tree) {
    std::vector<typename Tree::key_type> keys;
    for (const auto& v : tree) keys.push_back(v);
    return keys;
}

using IntSet = VTL::fixedset<VTL::fixedset_traits<int>>;
using IntMultiSet = VTL::fixedset<VTL::fixedset_traits<int, 0, 1>>;

// Random inserts and erases must keep the same contents as the standard containers, in order,
// with every red-black rule intact after each step.
template <class Tree, class Reference>
void RandomAgainstReference(unsigned seed, int keyRange) {
    // A fixed seed makes each run repeat the same sequence of operations.
    std::mt19937 rng(seed);
    Tree tree;
    Reference reference;
    for (int step = 0; step < 4000; ++step) {
        // A small key range over 4000 steps forces repeats. With 60 keys the multiset collects
        // many equal keys, and with 500 the set sees a mix of hits and misses.
        int key = static_cast<int>(rng() % keyRange);
        // About two of every three steps insert and one erases.
        if (rng() % 3 != 0) {
            auto result = tree.insert(key);
            reference.insert(key);
            // For unique keys, inserting a present key returns the existing element, so the
            // dereferenced key matches either way.
            EXPECT_EQ(*result.first, key);
        } else {
            auto it = tree.find(key);
            auto ref = reference.find(key);
            // Both containers must agree on whether the key is present. Only then is one element
            // erased from each, which for the multiset is a single copy.
            ASSERT_EQ(it == tree.end(), ref == reference.end()) << "key " << key;
            if (ref != reference.end()) {
                tree.erase(it);
                reference.erase(ref);
            }
        }
        // Full validation every 97 steps keeps the test fast, while the size is compared on every
        // step.
        if (step % 97 == 0) {
            ExpectValidTree(tree);
            if (::testing::Test::HasFailure()) return;
        }
        ASSERT_EQ(tree.size(), reference.size());
    }
    ExpectValidTree(tree);
    std::vector<int> expected(reference.begin(), reference.end());
    EXPECT_EQ(Keys(tree), expected);
    // Drain in random order down to empty.
    std::vector<int> remaining = expected;
    // The shuffle uses the same generator, so the drain order repeats from run to run.
    std::shuffle(remaining.begin(), remaining.end(), rng);
    for (int key : remaining) {
        // A duplicated key appears in `remaining` once per copy, so each erase removes exactly one
        // copy.
        tree.erase(tree.find(key));
        reference.erase(reference.find(key));
    }
    ExpectValidTree(tree);
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(tree.begin() == tree.end());
}

TEST(FixedTree, RandomOperationsMatchStdSetWithUniqueKeys) {
    for (unsigned seed : {1u, 2u, 3u}) RandomAgainstReference<IntSet, std::set<int>>(seed, 500);
}

TEST(FixedTree, RandomOperationsMatchStdMultisetWithEqualKeys) {
    for (unsigned seed : {4u, 5u, 6u}) RandomAgainstReference<IntMultiSet, std::multiset<int>>(seed, 60);
}

TEST(FixedTree, AscendingDescendingAndRandomOrdersIterateAscending) {
    testutil::DebugCapture capture;
    std::vector<int> ascending(300);
    for (int i = 0; i < 300; ++i) ascending[i] = i;
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    std::vector<int> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // Sorted, reversed and shuffled insert orders drive different rebalancing paths, and all must
    // iterate in ascending order.
    for (const auto* order : {&ascending, &descending, &shuffled}) {
        IntSet tree;
        for (int k : *order) tree.insert(k);
        ExpectValidTree(tree);
        EXPECT_EQ(Keys(tree), ascending);
    }
    // No report may be raised while building these trees.
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();
}

TEST(FixedTree, ExistingKeyWithUniqueKeysReturnsExistingNode) {
    IntSet tree;
    auto first = tree.insert(5);
    ASSERT_TRUE(first.second);
    // A repeated unique key reports no insertion, returns the existing node and leaves the size at
    // 1.
    auto again = tree.insert(5);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first, first.first);
    EXPECT_EQ(tree.size(), 1u);
}

TEST(FixedTree, EqualKeysGoAfterTheExistingOnes) {
    using PairMap = VTL::fixedmap<VTL::fixedmap_traits<int, std::string, 0, 1>>;
    PairMap map;
    map.insert({1, "first"});
    map.insert({2, "other"});
    map.insert({1, "second"});
    map.insert({1, "third"});
    std::vector<std::string> order;
    for (auto it = map.find(1); it != map.end() && it->first == 1; ++it) order.push_back(it->second);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(map.count(1), 3u);
    // Erasing by key removes every equal key and returns how many were removed.
    EXPECT_EQ(map.erase(1), 3u);
    EXPECT_EQ(map.size(), 1u);
}

TEST(FixedTree, EraseMovesBeginAndEmptiesToEnd) {
    IntSet tree;
    for (int k : {3, 1, 2}) tree.insert(k);
    // Erase returns the in-order successor. Begin is 1, so the next element is 2, and that becomes
    // the new begin.
    auto next = tree.erase(tree.begin());
    EXPECT_EQ(*next, 2);
    EXPECT_EQ(*tree.begin(), 2);
    tree.erase(tree.begin());
    auto last = tree.erase(tree.begin());
    EXPECT_TRUE(last == tree.end());
    EXPECT_TRUE(tree.begin() == tree.end());
    EXPECT_TRUE(tree.empty());
}

// A tree that shows how many nodes and buffers its pool holds.
using GrowthSet = VTL::fixedset<VTL::fixedset_traits<int, 0, 0, 8>>;

TEST(FixedTree, NodeBuffersGrowFourFourEightSixteen) {
    GrowthSet tree;
    EXPECT_EQ(tree.NodeCapacity(), 0u) << "nothing allocated before the first insert";
    struct Step {
        int inserts;
        size_t nodes;
        size_t buffers;
    };
    // 4 keys fill the first buffer; the 5th adds 4, the 9th 8, the 17th 16.
    const Step steps[] = {{1, 4, 1}, {4, 4, 1}, {5, 8, 2}, {8, 8, 2}, {9, 16, 3}, {16, 16, 3}, {17, 32, 4}};
    int inserted = 0;
    // Inserts keep counting from the previous step, so each row gives the total number of inserts
    // so far.
    for (const Step& step : steps) {
        while (inserted < step.inserts) tree.insert(inserted++);
        EXPECT_EQ(tree.NodeCapacity(), step.nodes) << "after " << step.inserts << " inserts";
        EXPECT_EQ(tree.BufferCount(), step.buffers) << "after " << step.inserts << " inserts";
    }
}

// Clearing keeps only the largest buffer (8 nodes) and drops both 4-node buffers. Eight keys then
// fit without a request, and the ninth insert grows the capacity to 16.
TEST(FixedTree, ClearKeepsTheLargestBufferAndReusesIt) {
    GrowthSet tree;
    for (int k = 0; k < 9; ++k) tree.insert(k);  // buffers of 4, 4 and 8
    ASSERT_EQ(tree.BufferCount(), 3u);
    tree.clear();
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(tree.begin() == tree.end());
    EXPECT_EQ(tree.BufferCount(), 1u);
    EXPECT_EQ(tree.NodeCapacity(), 8u);
    for (int k = 100; k < 108; ++k) tree.insert(k);
    EXPECT_EQ(tree.BufferCount(), 1u) << "8 inserts fit the kept buffer";
    EXPECT_EQ(tree.NodeCapacity(), 8u);
    ExpectValidTree(tree);
    tree.insert(200);
    EXPECT_EQ(tree.NodeCapacity(), 16u);
}

// The node freed by the erase is reused, so the fifth key needs no new buffer and the capacity
// stays at 4.
TEST(FixedTree, ErasedNodesAreReusedBeforeGrowing) {
    GrowthSet tree;
    for (int k = 0; k < 4; ++k) tree.insert(k);
    tree.erase(tree.find(2));
    tree.insert(10);
    EXPECT_EQ(tree.NodeCapacity(), 4u);
}

// Records every node buffer request and can make them fail.
struct BufferLog {
    std::vector<size_t> sizes;
    std::vector<int> categories;
    bool fail = false;
};
BufferLog g_buffers;

const VTL::TreeNodeBufferAllocator kLoggingAllocator{
    [](size_t size, int category) -> void* {
        g_buffers.sizes.push_back(size);
        g_buffers.categories.push_back(category);
        // Each request is logged even when `fail` makes it return null without allocating.
        return g_buffers.fail ? nullptr : SMem::Allocate(size, category, "int", 4, 16);
    },
    [](void* buffer) { SMem::Free(buffer); }};

class NodeBufferTest : public ::testing::Test {
protected:
    // Each test starts with an empty log and the logging allocator installed. The previous
    // allocator is kept so `TearDown` can put it back for the other tests.
    void SetUp() override {
        g_buffers = BufferLog();
        previous_ = VTL::SetTreeNodeBufferAllocator(&kLoggingAllocator);
    }
    void TearDown() override { VTL::SetTreeNodeBufferAllocator(previous_); }
    const VTL::TreeNodeBufferAllocator* previous_ = nullptr;
};

TEST_F(NodeBufferTest, BuffersAreAHeaderAndFourFourEightSixteenNodesInTheTreesCategory) {
    {
        GrowthSet tree;
        for (int k = 0; k < 17; ++k) tree.insert(k);
        const size_t node = sizeof(GrowthSet::Node);
        // Seventeen inserts need four requests. Each is a 16-byte header plus 4, 4, 8 and then 16
        // nodes.
        EXPECT_EQ(g_buffers.sizes, (std::vector<size_t>{16 + 4 * node, 16 + 4 * node, 16 + 8 * node, 16 + 16 * node}));
        // Every request carries the category 8 given in the `GrowthSet` traits.
        EXPECT_EQ(g_buffers.categories, (std::vector<int>{8, 8, 8, 8}));
    }
}

TEST_F(NodeBufferTest, FailedBufferReportsAndLeavesTheTreeAsItWas) {
    testutil::DebugCapture capture;
    GrowthSet tree;
    g_buffers.fail = true;
    // A failed first buffer gives (end, false), leaves the tree empty and reports once.
    auto first = tree.insert(1);
    EXPECT_FALSE(first.second);
    EXPECT_TRUE(first.first == tree.end());
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(tree.begin() == tree.end());
    EXPECT_EQ(capture.Count("Buffer did not grow [Zarn]"), 1);

    g_buffers.fail = false;
    // Four keys fill the first buffer, so the fifth needs a new buffer and hits the forced
    // failure. The four keys must stay intact.
    for (int k = 0; k < 4; ++k) tree.insert(k);
    g_buffers.fail = true;
    capture.Reset();
    auto fifth = tree.insert(10);
    EXPECT_FALSE(fifth.second);
    EXPECT_TRUE(fifth.first == tree.end());
    EXPECT_EQ(capture.Count("Buffer did not grow [Zarn]"), 1);
    EXPECT_EQ(Keys(tree), (std::vector<int>{0, 1, 2, 3}));
    ExpectValidTree(tree);
    // Erasing frees a pooled node, so the next insert succeeds even while buffer requests fail.
    tree.erase(tree.find(0));
    EXPECT_TRUE(tree.insert(10).second) << "a freed node needs no buffer";

    using Map = VTL::fixedmap<VTL::fixedmap_traits<int, std::string>>;
    Map map;
    // With no buffer, `operator[]` adds no entry.
    map[1] = "kept only if a buffer exists";
    EXPECT_TRUE(map.empty());
    g_buffers.fail = false;
    map[1] = "one";
    EXPECT_EQ(map[1], "one");
}

TEST(FixedTree, MisuseReportsAndLeavesTheTreeAlone) {
    testutil::DebugCapture capture;
    IntSet tree;
    // Erasing at end on an empty tree raises both reports and returns end.
    EXPECT_TRUE(tree.erase(tree.end()) == tree.end());
    EXPECT_EQ(capture.Count("fixedtree is empty: nothing to erase."), 1);
    EXPECT_EQ(capture.Count("Trying to erase at end iterator."), 1);

    for (int k : {1, 2, 3}) tree.insert(k);
    capture.Reset();
    tree.erase(tree.end());
    EXPECT_EQ(capture.Count("Trying to erase at end iterator."), 1);
    EXPECT_EQ(capture.Count("fixedtree is empty"), 0);
    EXPECT_EQ(Keys(tree), (std::vector<int>{1, 2, 3}));
    ExpectValidTree(tree);

    capture.Reset();
    // Inserting at the head sentinel is rejected with a report, and the contents stay the same.
    auto bad = tree.InsertT(tree.Head(), 4);
    EXPECT_FALSE(bad.second);
    EXPECT_EQ(capture.Count("Trying to insert at invalid node [Zarn]"), 1);
    EXPECT_EQ(Keys(tree), (std::vector<int>{1, 2, 3}));

    capture.Reset();
    // Incrementing end raises a report and leaves the iterator at end.
    auto end = tree.end();
    ++end;
    EXPECT_TRUE(end == tree.end());
    EXPECT_EQ(capture.Count("Incrementing end iterator"), 1);
}

TEST(FixedTree, FullFixedPoolReportsAndInsertsNothing) {
    testutil::DebugCapture capture;
    // A fixed pool of three nodes that never grows.
    VTL::fixedset<VTL::fixedset_traits<int, 3>> tree;
    for (int k : {1, 2, 3}) EXPECT_TRUE(tree.insert(k).second);
    auto result = tree.insert(4);
    EXPECT_FALSE(result.second);
    EXPECT_TRUE(result.first == tree.end());
    EXPECT_EQ(capture.Count("Buffer did not grow [Zarn]"), 1);
    EXPECT_EQ(Keys(tree), (std::vector<int>{1, 2, 3}));
    ExpectValidTree(tree);
    tree.erase(tree.find(2));
    EXPECT_TRUE(tree.insert(4).second) << "an erased node is free again";
    // Clearing returns all three nodes to the pool, so three new keys fit.
    tree.clear();
    for (int k : {7, 8, 9}) EXPECT_TRUE(tree.insert(k).second);
}

TEST(FixedTree, MapOwnsItsValuesAcrossCopyMoveAndClear) {
    using StringMap = VTL::fixedmap<VTL::fixedmap_traits<std::string, std::string, 0, 0, 23>>;
    StringMap map;
    for (int i = 0; i < 40; ++i) map[std::to_string(i)] = std::string(50, static_cast<char>('a' + i % 26));
    EXPECT_EQ(map.size(), 40u);
    EXPECT_EQ(map["7"], std::string(50, 'h'));
    // Strings order bytewise: "10" before "2".
    EXPECT_EQ(map.begin()->first, "0");
    EXPECT_EQ((++map.begin())->first, "1");
    EXPECT_EQ((++ ++map.begin())->first, "10");

    // The copy is independent of the original. The move leaves the source empty with `begin()`
    // equal to `end()`.
    StringMap copy(map);
    StringMap moved(std::move(map));
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_EQ(copy.size(), 40u);
    EXPECT_EQ(moved.size(), 40u);
    ExpectValidTree(moved);
    // Erasing from `moved` must leave `copy` untouched.
    moved.erase("7");
    EXPECT_TRUE(moved.find("7") == moved.end());
    EXPECT_FALSE(copy.find("7") == copy.end());
    copy.clear();
    copy["x"] = "y";
    EXPECT_EQ(copy.size(), 1u);
    // Copy-assigning into the moved-from map gives the 39 keys left after "7" was erased.
    map = moved;
    EXPECT_EQ(map.size(), 39u);
}

}  // namespace
