#pragma once
// The ground the texture processor's fixtures share: a converter tree (Src, Dst0, Dst1) set as the
// configuration, a project chosen for the test and put back after it, and a processor run whose
// printed lines are kept.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/ConverterTree.h"
#include "texture/TextureFileProcessor.h"
#include "vlib/vstring.h"

namespace texturetest {

class TextureTreeTest : public ::testing::Test {
protected:
    /// A tree whose temporary folder starts with prefix, with `destinations` destinations, converted
    /// as project (a ProjectCode).
    TextureTreeTest(std::string_view prefix, int32_t project, int destinations = 2);
    void SetUp() override;
    void TearDown() override;

    /// A source's path as the scan and the watch report it.
    VLib::String Reported(const std::string& relative) const { return m_tree.Reported(relative); }
    /// Runs ProcessFile for a reported path and keeps what it printed.
    static bool Process(TextureFileProcessor& processor, const VLib::String& reported, std::string& text);

    testutil::ConverterTree m_tree;
    std::filesystem::path m_root;

private:
    int32_t m_project;
    int32_t m_savedProject = 0;
};

}  // namespace texturetest
