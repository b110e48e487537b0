#include "collada/FixedName.h"

bool CopyFixedName(char* field, size_t fieldSize, std::string_view text) {
    if (fieldSize == 0) {
        return text.empty();
    }
    size_t length = text.size();
    const bool cut = length > fieldSize - 1;
    if (cut) {
        length = fieldSize - 1;
        // Back off to the start of a character, so a cut name stays valid UTF-8.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
    return !cut;
}
