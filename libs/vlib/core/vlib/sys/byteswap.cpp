/*
 * Walks a record by a repeating layout of byte codes, reversing 2- and 4-byte units in place.
 */
#include "vlib/sys/byteswap.h"

#include <algorithm>

namespace VLib {

void ByteSwapByLayout(void* record, const char* layout, std::size_t byteCount) {
    if (record == nullptr || layout == nullptr ||
        std::none_of(layout, layout + std::strlen(layout), [](char c) { return c == 1 || c == 2 || c == 4; })) {
        return;  // a layout that never moves the offset would loop for ever
    }
    auto* bytes = static_cast<std::uint8_t*>(record);
    std::size_t offset = 0;
    const char* code = layout;
    while (offset < byteCount) {
        switch (*code) {
            // The end of the layout restarts it at the current offset. For example, layout {2,1}
            // over 5 bytes swaps bytes 0-1, skips byte 2, then swaps bytes 3-4.
            case 0:
                code = layout;
                continue;
            case 1:
                offset += 1;
                break;
            case 2:
            case 4: {
                const std::size_t width = static_cast<std::size_t>(*code);
                // A unit that would cross byteCount stops the walk, leaving the tail as it was.
                if (offset + width > byteCount) {
                    return;
                }
                std::reverse(bytes + offset, bytes + offset + width);
                offset += width;
                break;
            }
            default:
                break;
        }
        ++code;
    }
}

}  // namespace VLib
