#pragma once
// Nodes of the red-black tree and the two pools they come from: a chain of buffers that
// doubles the pool each time it runs dry, or a fixed pool inside the container.

#include <cstddef>
#include <cstdint>
#include <new>

#include "vlib/vtl/vtlreport.h"

namespace VTL {

enum TreeColor : uint32_t { RED = 0, BLACK = 1 };

/// Links and colour of a tree node. The tree's head is a bare TreeNodeBase whose Parent
/// points to itself, its Left to the root and its Right to the first free node.
struct TreeNodeBase {
    TreeNodeBase* Parent = nullptr;
    TreeNodeBase* Left = nullptr;
    TreeNodeBase* Right = nullptr;
    uint32_t Color = BLACK;

    /// The head is the only node that is its own parent.
    bool IsHead() const { return Parent == this; }
};

/// A node with room for one value; the value lives only while the node is in the tree.
template <class V>
struct TreeNode : TreeNodeBase {
    alignas(V) unsigned char Storage[sizeof(V)];

    V& Value() { return *std::launder(reinterpret_cast<V*>(Storage)); }
    const V& Value() const { return *std::launder(reinterpret_cast<const V*>(Storage)); }
};

/// Header in front of the nodes of one dynamic node buffer (16 bytes on a 64-bit build).
struct TreeNodeBufferHeader {
    size_t NodeCount;
    TreeNodeBufferHeader* Previous;
};
static_assert(sizeof(TreeNodeBufferHeader) == 16, "node buffers start with a 16-byte header");

/// Buffer allocation behind the dynamic pools; null when the allocator gives nothing.
void* AllocateTreeNodeBuffer(size_t size, int category);
void FreeTreeNodeBuffer(void* buffer);

/// Where node buffers come from: SMem unless replaced (tests replay failing allocations).
struct TreeNodeBufferAllocator {
    void* (*allocate)(size_t size, int category);
    void (*free)(void* buffer);
};
/// Installs allocator (null: SMem) and returns the previous one. Buffers must be freed by the
/// allocator that allocated them.
const TreeNodeBufferAllocator* SetTreeNodeBufferAllocator(const TreeNodeBufferAllocator* allocator);

/// Pool of nodes in a chain of buffers: 4 nodes first, then as many as all buffers so far.
/// The tree calls Grow when its free list is empty and ClearBuffers when it is cleared.
template <class Node, int Category>
struct DynamicTreeNodeStorage {
    size_t NodeCount = 0;  ///< nodes of all buffers
    TreeNodeBufferHeader* DynBufHead = nullptr;  ///< the most recently allocated buffer

    static Node* NodesOf(TreeNodeBufferHeader* buffer) {
        return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(buffer) + sizeof(TreeNodeBufferHeader));
    }

    /// Adds a buffer and puts its nodes in front of freeList; leaves freeList alone when
    /// the allocation fails (the allocator has reported it).
    void Grow(TreeNodeBase*& freeList) {
        const size_t count = NodeCount != 0 ? NodeCount : 4;
        size_t bytes = sizeof(TreeNodeBufferHeader);
        if (count > (SIZE_MAX - bytes) / sizeof(Node))
            bytes = SIZE_MAX;  // let the allocation fail rather than wrap to a small block
        else
            bytes += count * sizeof(Node);
        void* memory = AllocateTreeNodeBuffer(bytes, Category);
        if (!memory) return;
        auto* buffer = static_cast<TreeNodeBufferHeader*>(memory);
        buffer->NodeCount = count;
        buffer->Previous = DynBufHead;
        DynBufHead = buffer;
        Node* nodes = NodesOf(buffer);
        for (size_t i = 0; i < count; ++i) {
            // Default-initialised: the links get their values, the value storage stays raw.
            Node* node = ::new (static_cast<void*>(nodes + i)) Node;
            node->Right = i + 1 < count ? static_cast<TreeNodeBase*>(nodes + i + 1) : freeList;
        }
        freeList = nodes;
        NodeCount += count;
    }

    /// Keeps only the newest (largest) buffer and returns its nodes as one free chain.
    /// treeEmpty tells whether the tree already looks empty, which a clear never should.
    TreeNodeBase* ClearBuffers(bool treeEmpty) {
        VTL_CHECK(!treeEmpty, "!tree.empty()", "Invalid call [Zarn]");
        VTL_CHECK(DynBufHead, "tree.Storage.DynBufHead",
                  "Non-fixed VTL tree is not empty, but no buffer was allocated [Zarn]");
        if (!DynBufHead) return nullptr;
        TreeNodeBufferHeader* older = DynBufHead->Previous;
        while (older) {
            TreeNodeBufferHeader* previous = older->Previous;
            FreeTreeNodeBuffer(older);
            older = previous;
        }
        DynBufHead->Previous = nullptr;
        NodeCount = DynBufHead->NodeCount;
        Node* nodes = NodesOf(DynBufHead);
        for (size_t i = 0; i < NodeCount; ++i) {
            nodes[i].Parent = nullptr;
            nodes[i].Left = nullptr;
            nodes[i].Right = i + 1 < NodeCount ? static_cast<TreeNodeBase*>(nodes + i + 1) : nullptr;
        }
        return NodeCount ? nodes : nullptr;
    }

    /// Frees every buffer of the chain.
    void ClearDynamicBuffers() {
        while (DynBufHead) {
            TreeNodeBufferHeader* previous = DynBufHead->Previous;
            FreeTreeNodeBuffer(DynBufHead);
            DynBufHead = previous;
        }
        NodeCount = 0;
    }

    /// Number of buffers in the chain (for statistics and tests).
    size_t BufferCount() const {
        size_t n = 0;
        for (const TreeNodeBufferHeader* b = DynBufHead; b; b = b->Previous) ++n;
        return n;
    }
};

/// Pool of Capacity nodes inside the container; it never grows.
template <class Node, size_t Capacity>
struct FixedTreeNodeStorage {
    static constexpr size_t NodeCount = Capacity;
    Node Nodes[Capacity];

    /// Chains all nodes into one free list, first to last.
    TreeNodeBase* ChainAll() {
        for (size_t i = 0; i < Capacity; ++i) {
            Nodes[i].Parent = nullptr;
            Nodes[i].Left = nullptr;
            Nodes[i].Right = i + 1 < Capacity ? static_cast<TreeNodeBase*>(Nodes + i + 1) : nullptr;
        }
        return Nodes;
    }

    void Grow(TreeNodeBase*&) {}
    TreeNodeBase* ClearBuffers(bool) { return ChainAll(); }
    void ClearDynamicBuffers() {}
    size_t BufferCount() const { return 0; }
};

}  // namespace VTL
