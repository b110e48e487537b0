#include "vlib/vtl/treenode.h"

#include "vlib/sys/memory.h"

namespace VTL {

namespace {

// Node buffers are tagged with the tree's category and counted as "int" blocks of 4, the way
// the allocator's statistics have always shown them.
void* SMemAllocate(size_t size, int category) { return SMem::Allocate(size, category, "int", 4, SMem::kMinAlignment); }

void SMemFree(void* buffer) { SMem::Free(buffer); }

const TreeNodeBufferAllocator kSMemAllocator{SMemAllocate, SMemFree};
const TreeNodeBufferAllocator* g_allocator = &kSMemAllocator;

}  // namespace

void* AllocateTreeNodeBuffer(size_t size, int category) { return g_allocator->allocate(size, category); }

void FreeTreeNodeBuffer(void* buffer) { g_allocator->free(buffer); }

const TreeNodeBufferAllocator* SetTreeNodeBufferAllocator(const TreeNodeBufferAllocator* allocator) {
    const TreeNodeBufferAllocator* previous = g_allocator;
    g_allocator = allocator ? allocator : &kSMemAllocator;
    return previous;
}

}  // namespace VTL
