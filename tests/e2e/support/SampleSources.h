#pragma once
// Small sources of each kind a processor reads, for the end-to-end tests that need one of each.

#include <filesystem>

#include "common/TempDir.h"

namespace e2e {

/// Writes src/path below tree, made after its extension: ".png" a 16 x 16 picture, ".dae" the
/// fixture ship document, anything else a one-line XML file; seed makes other content.
void WriteSampleSource(const testutil::TempDir& tree, const std::filesystem::path& path, int seed);

}  // namespace e2e
