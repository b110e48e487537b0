/*
 * Loads COLLADA fixtures from the dae folder under VO_FIXTURES_DIR, returns their text as is or
 * with one string replaced, and pulls values out of loaded documents for assertions. Failures are
 * reported through gtest expectations rather than returned, so LoadFixture can hand back null and
 * the caller still has to assert on it. ErrorCapture attaches a string debug listener for its
 * lifetime. It creates the DebugBase singleton only when none exists, and destroys it on exit only
 * in that case.
 */
#include "dae/support/DaeTestSupport.h"

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "vlib/singleton.h"

namespace daetest {

std::string FixturePath(const std::string& name) { return std::string(VO_FIXTURES_DIR) + "/dae/" + name; }

std::unique_ptr<dae::Document> LoadFixture(const std::string& name) {
    auto document = dae::LoadDocument(FixturePath(name));
    EXPECT_NE(document, nullptr) << name;
    return document;
}

std::string ReadFixture(const std::string& name) { return testutil::ReadFile(FixturePath(name)); }

// Only the first occurrence is replaced. When from is missing, the test is marked failed and the
// unedited text comes back, so the caller carries on with the original fixture.
std::string EditFixture(const std::string& name, const std::string& from, const std::string& to) {
    std::string text = ReadFixture(name);
    size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << name << " holds no \"" << from << "\"";
        return text;
    }
    return text.replace(at, from.size(), to);
}

std::vector<float> Outputs(const dae::AnimationCurve* curve) {
    std::vector<float> out;
    for (const dae::AnimationKey& key : curve->GetKeys()) {
        out.push_back(key.output);
    }
    return out;
}

std::vector<std::string> GeometryIds(dae::Document& document) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < document.GetGeometryLibrary()->GetEntityCount(); ++i) {
        ids.push_back(document.GetGeometryLibrary()->GetEntity(i)->GetDaeId());
    }
    return ids;
}

// The first transform with a matching sid wins.
dae::Transform* FindTransform(dae::SceneNode* node, const std::string& sid) {
    for (size_t i = 0; i < node->GetTransformCount(); ++i) {
        if (node->GetTransform(i)->GetSubId() == sid) {
            return node->GetTransform(i);
        }
    }
    return nullptr;
}

// A null node gives null. The first transform with a matching sid decides, even when its curve
// lookup finds nothing.
dae::AnimationCurve* FindCurve(const dae::SceneNode* node, const std::string& sid, const std::string& qualifier) {
    for (size_t i = 0; node && i < node->GetTransformCount(); ++i) {
        if (node->GetTransform(i)->GetSubId() == sid) {
            return node->GetTransform(i)->GetAnimated()->FindCurve(qualifier);
        }
    }
    return nullptr;
}

// Unlike the three-float Entry in the standardisation tests, this copies stride-many values.
std::vector<float> Entry(const dae::Source* source, size_t index) {
    const float* value = source->GetValue(index);
    return value ? std::vector<float>(value, value + source->GetStride()) : std::vector<float>();
}

ErrorCapture::ErrorCapture() {
    if (!VLib::Singleton<Debug::DebugBase>::Exists()) {
        VLib::Singleton<Debug::DebugBase>::CreateInstance();
        // Remembered so that the destructor destroys only a singleton this object created.
        m_createdBase = true;
    }
    m_listener.SetMaxSize(1 << 20);
}

ErrorCapture::~ErrorCapture() {
    m_listener.TakeText(nullptr);
    if (m_createdBase) {
        VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    }
}

std::string ErrorCapture::Take() {
    VLib::String text;
    m_listener.TakeText(&text);
    // After each take the cap is set again to 1 << 20, the same value the constructor uses.
    m_listener.SetMaxSize(1 << 20);
    return std::string(text.c_str());
}

}  // namespace daetest
