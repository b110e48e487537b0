#include "vlib/vtl/treenode.h"

#include "vlib/sys/memory.h"

namespace VTL {

// Node buffers are tagged with the tree's category and counted as "int" blocks of 4, the way
// the allocator's statistics have always shown them.
void* AllocateTreeNodeBuffer(size_t size, int category) {
  return SMem::Allocate(size, category, "int", 4, SMem::kMinAlignment);
}

void FreeTreeNodeBuffer(void* buffer) {
  SMem::Free(buffer);
}

}  // namespace VTL
