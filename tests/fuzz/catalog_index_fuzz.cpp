// Feeds arbitrary bytes to the catalog index reader, against a data file of a size taken from
// the input, and checks that every entry it makes lies inside that data file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vlib/cataloglist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VLib::CatalogInfo info;
    info.EntryPrefix = "fuzz\\";
    info.DataFileSize = size > 0 ? static_cast<uint64_t>(data[0]) << 8 : 0;
    VLib::CatalogList::EntryMap map;
    VLib::CatalogList::ParseIndex(reinterpret_cast<const char*>(data), size, &info, map);
    for (const auto& [key, entry] : map) {
        if (entry.Size <= 0 || entry.Offset + static_cast<uint64_t>(entry.Size) > info.DataFileSize ||
            entry.Name != key) {
            std::abort();
        }
    }
    return 0;
}
