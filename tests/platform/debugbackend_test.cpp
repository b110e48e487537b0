/*
 * Checks the process-wide debug backend: the answers its default gives to message boxes, swapping
 * it through SetDebugBackend, stack capture, symbol lookup and errno texts, the last two cutting
 * their text to fit a small buffer.
 */
#include "platform/DebugBackend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

// Exported (not in the anonymous namespace), so the dynamic symbol table names it.
void __attribute__((noinline)) KnownFunctionForSymbols() { asm volatile(""); }

namespace {

TEST(DebugBackend, DefaultAnswersLetTheProgramGoOn) {
    plat::DebugBackend& backend = plat::GetDebugBackend();
    struct Row {
        unsigned style;
        int answer;
    } rows[] = {{0x10, plat::IDOK},    {0x212, plat::IDIGNORE}, {0x34, plat::IDNO},     {0x1, plat::IDOK},
                {0x3, plat::IDCANCEL}, {0x5, plat::IDCANCEL},   {0x6, plat::IDCONTINUE}};
    // Each style value is passed as it stands and must yield the answer in its row.
    for (const Row& row : rows) EXPECT_EQ(backend.MessageBox("t", "c", row.style), row.answer) << row.style;
    EXPECT_EQ(backend.GetForegroundWindow(), nullptr);
    if (!backend.IsDebuggerPresent()) backend.DebugBreak();  // must not stop the process
}

TEST(DebugBackend, ReplacingAndRestoring) {
    plat::DebugBackend mine;
    // SetDebugBackend returns the backend it replaced, so passing the saved pointer back restores
    // the default and returns mine.
    plat::DebugBackend* previous = plat::SetDebugBackend(&mine);
    EXPECT_EQ(&plat::GetDebugBackend(), &mine);
    EXPECT_EQ(plat::SetDebugBackend(previous), &mine);
    EXPECT_EQ(&plat::GetDebugBackend(), previous);
}

TEST(DebugBackend, StacksAndSymbols) {
    void* frames[8] = {};
    // At most 8 frames, every one of them non-null.
    std::size_t n = plat::GetDebugBackend().CaptureStack(frames, 8, 0);
    ASSERT_GT(n, 0u);
    EXPECT_LE(n, 8u);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(frames[i], nullptr);

    char name[256];
    ASSERT_TRUE(
        plat::GetDebugBackend().SymbolName(reinterpret_cast<void*>(&KnownFunctionForSymbols), name, sizeof name));
    EXPECT_NE(std::string(name).find("KnownFunctionForSymbols"), std::string::npos) << name;
    char tiny[4];
    // With a 4-byte buffer the name is cut to 3 characters plus the terminator, and the lookup
    // still reports success.
    ASSERT_TRUE(
        plat::GetDebugBackend().SymbolName(reinterpret_cast<void*>(&KnownFunctionForSymbols), tiny, sizeof tiny));
    EXPECT_EQ(std::strlen(tiny), 3u);
    // A null address fails and leaves an empty string in the buffer.
    EXPECT_FALSE(plat::GetDebugBackend().SymbolName(nullptr, name, sizeof name));
    EXPECT_STREQ(name, "");
}

TEST(DebugBackend, ErrnoTexts) {
    char buf[64];
    EXPECT_STREQ(plat::ErrnoText(ENOENT, buf, sizeof buf), "No such file or directory");
    EXPECT_STREQ(plat::ErrnoText(EINVAL, buf, sizeof buf), "Invalid argument");
    char small[8];
    // The text for ENOMEM is cut to 7 characters to fit an 8-byte buffer.
    EXPECT_EQ(std::strlen(plat::ErrnoText(ENOMEM, small, sizeof small)), 7u);
}

}  // namespace
