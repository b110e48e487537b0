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

std::vector<float> Entry(const dae::Source* source, size_t index) {
    const float* value = source->GetValue(index);
    return value ? std::vector<float>(value, value + source->GetStride()) : std::vector<float>();
}

ErrorCapture::ErrorCapture() {
    if (!VLib::Singleton<Debug::DebugBase>::Exists()) {
        VLib::Singleton<Debug::DebugBase>::CreateInstance();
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
    m_listener.SetMaxSize(1 << 20);
    return std::string(text.c_str());
}

}  // namespace daetest
