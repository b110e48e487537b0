#pragma once
// Byte-order swaps for data written on machines of the other byte order (mesh files, buffers).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VLib {

/// The two bytes reversed.
inline std::uint16_t ByteSwap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

/// The four bytes reversed.
inline std::uint32_t ByteSwap32(std::uint32_t v) { return __builtin_bswap32(v); }

/// The float's four bytes reversed (the result may not be a meaningful number until swapped back).
inline float ByteSwapFloat(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = ByteSwap32(bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

/// The double's eight bytes reversed.
inline double ByteSwapDouble(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

/// Swaps a record in place by a zero-terminated layout of one-byte codes, repeated until byteCount
/// bytes are covered: 1 skips a byte, 2 reverses two bytes, 4 reverses four. Other codes are
/// passed over. A unit that would reach past byteCount is left alone. A layout must hold at least
/// one of 1, 2 or 4; one without any leaves the record unchanged.
void ByteSwapByLayout(void* record, const char* layout, std::size_t byteCount);

}  // namespace VLib
