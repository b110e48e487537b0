#pragma once
// Unpacking the converter's gzip-wrapped outputs in tests.

#include <cstdint>
#include <string_view>
#include <vector>

namespace testutil {

/// The bytes inside one gzip member; empty when packed is not exactly one complete member.
std::vector<uint8_t> Gunzip(std::string_view packed);

}  // namespace testutil
