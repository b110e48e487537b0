#pragma once
// Reads an animation file (".ani") byte by byte from its documented layout, independent of the
// writer's structures, so tests compare what was written with what was meant.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct AniKeyRecord {
    std::array<float, 3> value{};
    std::array<int32_t, 3> kinds{};
    float time = 0;
    std::array<float, 12> tangents{};  ///< per component: out time, out value, in time, in value
    std::array<float, 5> tcb{};
    uint32_t flag = 0;
    std::array<float, 3> extra0{};
    std::array<float, 3> extra1{};
    uint32_t nextIsPaired = 0;
};

struct AniEntryRecord {
    std::string node;  ///< up to the terminator
    std::string clip;
    bool namesTerminated = false;  ///< both names end with a zero inside their 64 bytes
    bool namesZeroPadded = false;  ///< every byte after the terminators is zero
    std::array<uint32_t, 5> counts{};  ///< position, rotation, scale, pre-, post-scale rotation
    float duration = 0;
    std::array<uint8_t, 8> reserved{};
    std::array<std::vector<AniKeyRecord>, 5> keys;  ///< per channel, counts[i] records
};

struct AniFile {
    uint32_t entryCount = 0;
    uint32_t keyOffset = 0;
    uint32_t word2 = 0;
    uint32_t word3 = 0;
    std::vector<AniEntryRecord> entries;
};

/// Decodes bytes; false with the reason when the header, sizes or counts do not add up (the file
/// must end right after the last key record).
bool ReadAniFile(const std::string& bytes, AniFile& file, std::string& error);

}  // namespace testutil
