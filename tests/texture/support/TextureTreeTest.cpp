/*
 * Sets the global project code for each test and puts back the old one afterwards, and runs a
 * processor on one record while keeping everything it printed.
 */
#include "texture/support/TextureTreeTest.h"

#include "Globals.h"
#include "common/CaptureCout.h"

namespace texturetest {

TextureTreeTest::TextureTreeTest(std::string_view prefix, int32_t project, int destinations)
    : m_tree(prefix, destinations), m_project(project) {}

void TextureTreeTest::SetUp() {
    ASSERT_FALSE(m_tree.Root().empty());
    m_root = m_tree.Root();
    m_savedProject = g_ProjectCode;
    g_ProjectCode = m_project;
}

void TextureTreeTest::TearDown() { g_ProjectCode = m_savedProject; }

bool TextureTreeTest::Process(TextureFileProcessor& processor, const VLib::String& reported, std::string& text) {
    testutil::CaptureCout out;
    // The capture only records while it exists, so its text is read before it goes out of scope.
    const bool ok = processor.ProcessFile(testutil::Record(reported));
    text = out.str();
    return ok;
}

}  // namespace texturetest
