#pragma once

#include <cstddef>

namespace plat {

/// Asks the system to back the whole pages inside a large block with huge pages where it can:
/// the block is then made present in a few faults instead of one per page. No effect on small
/// blocks or where the system has no such pages.
void PreferHugePages(void* block, size_t size);

}  // namespace plat
