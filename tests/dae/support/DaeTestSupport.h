#pragma once
// Helpers shared by the COLLADA layer's tests.

#include <memory>
#include <string>
#include <vector>

#include "dae/Document.h"
#include "dae/Source.h"
#include "vlib/debug.h"

namespace daetest {

/// Path of a fixture under tests/fixtures/dae.
std::string FixturePath(const std::string& name);
/// Loads a fixture; fails the current test when it does not load.
std::unique_ptr<dae::Document> LoadFixture(const std::string& name);
/// Reads a fixture's bytes.
std::string ReadFixture(const std::string& name);

/// The values of one entry of a source (stride many); empty when the index is out of range.
std::vector<float> Entry(const dae::Source* source, size_t index);

/// Collects the debug output's lines while it lives.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    /// The lines collected so far; collecting goes on.
    std::string Take();

private:
    Debug::StringDebugListener m_listener;
    bool m_createdBase = false;
};

}  // namespace daetest
