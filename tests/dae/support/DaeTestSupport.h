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
/// A fixture's bytes with the first occurrence of from replaced by to; fails the current test
/// when from is not there.
std::string EditFixture(const std::string& name, const std::string& from, const std::string& to);
/// The values of a curve's keys, in order.
std::vector<float> Outputs(const dae::AnimationCurve* curve);
/// The ids of the document's geometries, in library order.
std::vector<std::string> GeometryIds(dae::Document& document);
/// A node's transform by sid; null when there is none.
dae::Transform* FindTransform(dae::SceneNode* node, const std::string& sid);
/// The curve of a node's transform (by sid) for a qualifier (".X", ...); null when there is none.
dae::AnimationCurve* FindCurve(const dae::SceneNode* node, const std::string& sid, const std::string& qualifier);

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
