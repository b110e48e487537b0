#pragma once
// Names kept in fixed character fields (component parts, clips, animation file entries).

#include <cstddef>
#include <cstring>
#include <string_view>

/// Copies text into a fixed field of N bytes: at most N - 1 bytes of it, never splitting a UTF-8
/// character, then zeros up to the end, so the field is always terminated and holds nothing stale.
/// Returns false when the text had to be cut.
bool CopyFixedName(char* field, size_t fieldSize, std::string_view text);

template <size_t N>
bool CopyFixedName(char (&field)[N], std::string_view text) {
    static_assert(N > 0, "a name field needs room for its terminator");
    return CopyFixedName(field, N, text);
}

/// The text of a fixed field: up to its first zero byte, never beyond the field.
template <size_t N>
std::string_view FixedNameView(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return std::string_view(field, end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N);
}
