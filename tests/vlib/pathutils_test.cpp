/*
 * Table-driven checks of the VLib path and string helpers: each row pairs an input with the result
 * expected, and a failure prints the helper's name and the input. The rows pin down which
 * separators each helper honours, which dot counts as an extension, and how edge inputs behave:
 * empty text, a trailing separator, a leading dot, or a dot inside a folder name.
 * FindNameExtensionDot is checked on its own, and the extension-changing helpers are held to the
 * same rule: only a dot in the last path component counts.
 */
#include "vlib/pathutils.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using VLib::String;

// Copies exactly size() bytes from data(), so EXPECT_EQ compares contents rather than pointers and
// gtest can print both sides.
std::string S(const String& s) { return std::string(s.data(), s.size()); }

struct PathRow {
    const char* path;
    const char* expected;
};

// Each row.path is a const char* and converts to String when passed to op; the streamed text names
// the helper and its input, so a failing row can be told apart from the others.
void ExpectRows(const char* what, String (*op)(const String&), std::initializer_list<PathRow> rows) {
    for (const PathRow& row : rows) EXPECT_EQ(S(op(row.path)), row.expected) << what << "(" << row.path << ")";
}

TEST(PathParts, DirectoryFileNameAndParent) {
    // A trailing separator yields the folder itself ("C:\\dir\\" gives "C:\\dir"), and a lone
    // leading separator yields empty text rather than a root.
    ExpectRows(
        "GetDirectory", VLib::GetDirectory,
        {{"C:\\a/b.txt", "C:\\a"}, {"\\file", ""}, {"file", ""}, {"C:\\dir\\", "C:\\dir"}, {"a\\b\\c.txt", "a\\b"}});
    // The name is the text after the last separator of either kind, so a path ending in a
    // separator has an empty name.
    ExpectRows("GetFileName", VLib::GetFileName,
               {{"C:\\dir\\", ""}, {"name.txt", "name.txt"}, {"C:\\a/b.txt", "b.txt"}, {"", ""}});
    // The rows show that backslash wins when present: "a/b\\c.txt" gives "a/b", keeping the slash
    // inside the parent. Forward slashes split only when there is no backslash, as "x/y/z" giving
    // "y" shows.
    ExpectRows("GetParentFolderName", VLib::GetParentFolderName,
               {{"a\\b\\c.txt", "b"},
                {"a/b\\c.txt", "a/b"},
                {"b\\c.txt", "b"},
                {"c.txt", ""},
                {"\\c.txt", ""},
                {"x/y/z", "y"}});
}

// Unlike the extension-changing helpers, GetExtension searches the whole path, so a dotted folder
// yields ".old\\readme". The result comes back in lower case (".DAE" gives ".dae").
TEST(PathParts, GetExtensionLooksForTheLastDotOfTheWholePath) {
    ExpectRows("GetExtension", VLib::GetExtension,
               {{"C:\\src\\model.DAE", ".dae"},
                {"C:\\src.old\\readme", ".old\\readme"},
                {"C:\\src\\file", ""},
                {"a.b.c", ".c"}});
}

// A dot in a folder name is no extension: removing or replacing one never cuts into the folders.
TEST(PathParts, ExtensionChangesTouchOnlyTheFileName) {
    // A dot at index 0 counts as an extension dot, so ".hidden" loses everything. A dotted folder
    // over an extensionless file leaves the path unchanged.
    ExpectRows("RemoveExtension", VLib::RemoveExtension,
               {{"a.b.c", "a.b"},
                {"C:\\dir\\file", "C:\\dir\\file"},
                {".hidden", ""},
                {"d:\\src\\v1.2\\ship.dae", "d:\\src\\v1.2\\ship"},
                {"d:\\src\\v1.2\\ship", "d:\\src\\v1.2\\ship"}});

    // Each row is run through both the returning overload and the in-place overload, and the two
    // must agree.
    struct Row {
        const char* path;
        const char* ext;
        const char* expected;
    } rows[] = {{"a.b.c", "dds", "a.b.dds"},
                {"C:\\dir\\file", "gz", "C:\\dir\\file.gz"},
                {"C:\\dir.old\\file", "gz", "C:\\dir.old\\file.gz"},
                {"v1.2\\ship.dae", "ani", "v1.2\\ship.ani"},
                {"v1.2\\ship", "ani", "v1.2\\ship.ani"},
                {"c:\\a.b\\name", "", "c:\\a.b\\name."}};
    // An empty new extension still leaves the dot: "c:\\a.b\\name" becomes "c:\\a.b\\name.".
    for (const Row& row : rows) {
        EXPECT_EQ(S(VLib::ReplaceExtension(String(row.path), String(row.ext))), row.expected);
        String inPlace(row.path);
        VLib::ReplaceExtension(inPlace, String(row.ext));
        EXPECT_EQ(S(inPlace), row.expected);
    }
    // Without an extension in the file name nothing is inserted, even when a folder name holds a
    // dot.
    EXPECT_EQ(S(VLib::InsertBeforeExtension("tex\\stone.tga", "-small")), "tex\\stone-small.tga");
    EXPECT_EQ(S(VLib::InsertBeforeExtension("tex\\stone", "-small")), "tex\\stone");
    EXPECT_EQ(S(VLib::InsertBeforeExtension("v1.2\\stone", "-small")), "v1.2\\stone");
}

TEST(PathParts, NameExtensionDotIsOnlyEverInTheLastComponent) {
    // Indexes count from the start of the whole path: in "tex.v2\\stone.tga" the folder dot at 3
    // is skipped and the name dot at 12 is returned.
    constexpr size_t kNone = std::string_view::npos;
    const struct {
        const char* path;
        size_t dot;
    } rows[] = {
        {"tex\\stone.tga", 9},
        {"tex.v2\\stone.tga", 12},
        {"tex.v2\\stone", kNone},  // a dotted folder holds no extension
        {"/tmp/tmp.AbC12/units\\ship", kNone},
        {"a.b/c", kNone},
        {"ship.old-lod0", 4},
        {".hidden", 0},
        {"dir\\", kNone},
        {"", kNone},
    };
    for (const auto& row : rows) EXPECT_EQ(VLib::FindNameExtensionDot(row.path), row.dot) << row.path;
}

// Slashes become backslashes and trailing separators go. A run of backslashes is halved, rounding
// up: "//" becomes one backslash, and three backslashes become two.
TEST(PathParts, NormalizePathMakesBackslashesAndHalvesDoubledOnes) {
    ExpectRows("NormalizePath", VLib::NormalizePath,
               {{"C:/data//meshes/", "C:\\data\\meshes"},
                {"C:\\\\\\\\x", "C:\\\\x"},  // four backslashes become two
                {"C:\\\\\\x", "C:\\\\x"},  // three become two
                {"C:\\", "C:"},
                {"", ""},
                {"a\\\\", "a"}});
}

// ReplaceFirst works in place while ReplaceAll returns a copy. Matches are taken left to right
// without overlap, so "aaaa" with "aa" gives "bb", not three replacements.
TEST(StringOps, ReplaceFirstAndReplaceAll) {
    struct Row {
        const char* s;
        const char* what;
        const char* with;
        const char* first;
        const char* all;
    } rows[] = {
        {"abcabc", "bc", "X", "aXabc", "aXaX"},
        {"aaaa", "aa", "b", "baa", "bb"},
        {"abc", "b", "bb", "abbc", "abbc"},  // the inserted text is not searched again
        {"ab", "abc", "X", "ab", "ab"},  // longer than the text
        {"abc", "zz", "X", "abc", "abc"},
        {"abc", "", "X", "Xabc", "abc"},  // an empty search text changes nothing in ReplaceAll
    };
    // Each row checks ReplaceFirst on a String copy and ReplaceAll on the raw text, from the same
    // inputs.
    for (const Row& row : rows) {
        String s(row.s);
        VLib::ReplaceFirst(s, row.what, row.with);
        EXPECT_EQ(S(s), row.first) << row.s << " " << row.what;
        EXPECT_EQ(S(VLib::ReplaceAll(row.s, row.what, row.with)), row.all) << row.s << " " << row.what;
    }
}

// EndsWith compares bytes exactly: case matters, and an empty suffix always matches.
TEST(StringOps, SuffixesAndAsciiCase) {
    EXPECT_TRUE(VLib::EndsWith("model.dae", ".dae"));
    EXPECT_TRUE(VLib::EndsWith("ab", ""));
    EXPECT_FALSE(VLib::EndsWith("ab", "xab"));
    EXPECT_FALSE(VLib::EndsWith("model.DAE", ".dae"));

    EXPECT_TRUE(VLib::IsLowerCase("abc-1"));
    EXPECT_FALSE(VLib::IsLowerCase("abC"));
    // Only ASCII capitals make text not lower case; bytes at 0x80 and above pass.
    EXPECT_TRUE(VLib::IsLowerCase("\x80\xC3\xFF"));
    EXPECT_TRUE(VLib::IsLowerCase(""));

    String mixed("MiXed \xC3\x89");
    EXPECT_EQ(S(VLib::ToLowerCopy(mixed)), "mixed \xC3\x89");  // only ASCII letters change
    EXPECT_EQ(S(VLib::ToUpperCopy("MiXed")), "MIXED");
    // ToLower changes mixed itself and returns it, as the following check shows; ToUpper then
    // changes mixed again.
    EXPECT_EQ(S(VLib::ToLower(mixed)), "mixed \xC3\x89");
    EXPECT_EQ(S(mixed), "mixed \xC3\x89");
    EXPECT_EQ(S(VLib::ToUpper(mixed)), "MIXED \xC3\x89");
}

TEST(StringOps, ValidFileNames) {
    // Rejected: a leading dot, empty text, either separator, a colon, and any non-ASCII byte.
    for (const char* good : {"Rock_01-b.dds", "a b.txt", "x"}) EXPECT_TRUE(VLib::IsValidFileName(good)) << good;
    for (const char* bad : {".hidden", "", "a/b", "a\\b", "caf\xC3\xA9", "a:b"})
        EXPECT_FALSE(VLib::IsValidFileName(bad)) << bad;
}

}  // namespace
