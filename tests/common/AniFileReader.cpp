/*
 * Decodes an animation file into AniFile records: a 16-byte header of four little-endian words,
 * then fixed 160-byte entry records, then every entry's 128-byte key records packed back to back,
 * entry by entry and channel by channel. The helpers read at absolute offsets without bounds
 * checks of their own, so ReadAniFile validates the sizes before it calls them.
 */
#include "common/AniFileReader.h"

#include <cstring>

namespace testutil {
namespace {

constexpr size_t kHeaderSize = 16;
// An entry holds two 64-byte names, five key counts at 128, the duration at 148 and eight reserved
// bytes at 152, 160 bytes in all.
constexpr size_t kEntrySize = 160;
constexpr size_t kKeySize = 128;
constexpr size_t kNameSize = 64;

uint32_t U32(const std::string& bytes, size_t offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    // Assembled byte by byte, so the result is little-endian whatever the host's byte order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float F32(const std::string& bytes, size_t offset) {
    const uint32_t bits = U32(bytes, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

template <size_t N>
void Floats(const std::string& bytes, size_t offset, std::array<float, N>& out) {
    for (size_t i = 0; i < N; ++i) out[i] = F32(bytes, offset + 4 * i);
}

void Name(const std::string& bytes, size_t offset, std::string& name, bool& terminated, bool& padded) {
    const std::string field = bytes.substr(offset, kNameSize);
    const size_t end = field.find('\0');
    // Both flags can only be cleared here, so the caller starts them at true and one pair covers
    // both names; a name with no zero keeps all 64 bytes.
    terminated = terminated && end != std::string::npos;
    name = field.substr(0, end);
    if (end != std::string::npos) {
        for (size_t i = end; i < kNameSize; ++i) padded = padded && field[i] == 0;
    }
}

AniKeyRecord Key(const std::string& bytes, size_t offset) {
    AniKeyRecord key;
    Floats(bytes, offset, key.value);
    // Kinds sit at 12, time at 24, tangents at 28, tcb at 76, flag at 96, the extras at 100 and
    // 112 and the pairing word at 124, filling the 128 bytes.
    for (size_t i = 0; i < 3; ++i) key.kinds[i] = static_cast<int32_t>(U32(bytes, offset + 12 + 4 * i));
    key.time = F32(bytes, offset + 24);
    Floats(bytes, offset + 28, key.tangents);
    Floats(bytes, offset + 76, key.tcb);
    key.flag = U32(bytes, offset + 96);
    Floats(bytes, offset + 100, key.extra0);
    Floats(bytes, offset + 112, key.extra1);
    key.nextIsPaired = U32(bytes, offset + 124);
    return key;
}

}  // namespace

bool ReadAniFile(const std::string& bytes, AniFile& file, std::string& error) {
    // Reset first, so on failure file holds the header and only the entries read completely before
    // the error.
    file = AniFile();
    if (bytes.size() < kHeaderSize) {
        error = "shorter than its header";
        return false;
    }
    file.entryCount = U32(bytes, 0);
    file.keyOffset = U32(bytes, 4);
    file.word2 = U32(bytes, 8);
    file.word3 = U32(bytes, 12);
    // With 2 entries the offset must be 16 + 2 * 160 = 336; passing this check also puts every
    // entry record inside bytes.
    if (file.keyOffset != kHeaderSize + kEntrySize * size_t(file.entryCount) || bytes.size() < file.keyOffset) {
        error = "key offset does not follow the entries";
        return false;
    }
    size_t keyOffset = file.keyOffset;
    for (uint32_t e = 0; e < file.entryCount; ++e) {
        const size_t at = kHeaderSize + kEntrySize * e;
        AniEntryRecord entry;
        entry.namesTerminated = entry.namesZeroPadded = true;
        Name(bytes, at, entry.node, entry.namesTerminated, entry.namesZeroPadded);
        Name(bytes, at + 64, entry.clip, entry.namesTerminated, entry.namesZeroPadded);
        for (size_t c = 0; c < 5; ++c) entry.counts[c] = U32(bytes, at + 128 + 4 * c);
        entry.duration = F32(bytes, at + 148);
        std::memcpy(entry.reserved.data(), bytes.data() + at + 152, 8);
        for (size_t c = 0; c < 5; ++c) {
            for (uint32_t k = 0; k < entry.counts[c]; ++k) {
                // keyOffset runs across all entries, so a count that is too large in any channel
                // stops here instead of reading past the end.
                if (keyOffset + kKeySize > bytes.size()) {
                    error = "key records end early";
                    return false;
                }
                entry.keys[c].push_back(Key(bytes, keyOffset));
                keyOffset += kKeySize;
            }
        }
        file.entries.push_back(std::move(entry));
    }
    // Trailing bytes mean the counts do not account for the whole file.
    if (keyOffset != bytes.size()) {
        error = "bytes after the last key record";
        return false;
    }
    return true;
}

}  // namespace testutil
