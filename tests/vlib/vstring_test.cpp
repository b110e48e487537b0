/*
 * Tests the string helpers: SPrintf formatting, conversion between UTF-8, UTF-16 and UTF-32 for
 * single code points and whole texts, simple case mapping with its range tables, UTF-8 index
 * stepping, and the allocator-backed copy functions. Bad input never stops decoding. Each faulty
 * sequence becomes '#' plus one error-level message, and decoding goes on with the next unit. Many
 * cases count messages through testutil::DebugCapture, so the exact message text is part of what
 * is checked.
 */
#include "vlib/vstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/casetables.h"

namespace {

using VLib::String;

// Copies by size so that embedded zero bytes are compared too.
std::string Bytes(const String& s) { return std::string(s.data(), s.size()); }

// ---- SPrintf ----------------------------------------------------------------------------------------

TEST(SPrintf, TextsOfAnyLengthComeOutWhole) {
    // The lengths sit around 1024 to cover results just below, at and above it, plus one far
    // larger.
    for (int length : {0, 1, 1023, 1024, 1025, 100000}) {
        String s =
            VLib::SPrintf("%s%c", std::string(length > 0 ? length - 1 : 0, 'x').c_str(), length > 0 ? 'y' : '\0');
        if (length == 0) {
            EXPECT_EQ(s.size(), 1u);  // %c of a zero byte is one character
            continue;
        }
        ASSERT_EQ(s.size(), static_cast<size_t>(length));
        EXPECT_EQ(s.back(), 'y');
        EXPECT_EQ(s.find_first_not_of('x'), static_cast<size_t>(length - 1));
    }
    // Width, zero padding and precision pass through: %05.1f of 3.14159 gives 003.1.
    EXPECT_EQ(Bytes(VLib::SPrintf("%d-%s-%05.1f", 42, "ab", 3.14159)), "42-ab-003.1");
}

// A long text is formatted twice: the second pass must see the arguments from the start.
TEST(SPrintf, SecondPassReadsTheArgumentsAgain) {
    std::string big(2000, 'b');
    String s = VLib::SPrintf("%s|%d|%s", big.c_str(), 7, "end");
    EXPECT_EQ(Bytes(s), big + "|7|end");
}

TEST(SPrintf, FailedFormattingGivesEmptyTextAndOneReport) {
    testutil::DebugCapture capture;
    // A character that the C locale cannot encode makes the formatter fail.
    const wchar_t bad[] = {0xE9, 0};
    // Three failures produce a single report, so repeated failures are not reported again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VLib::SPrintf("%ls", bad), String());
    EXPECT_EQ(capture.Count("Invalid printf result length, argument string too large or "
                            "uninitialized?"),
              1);
}

// ---- Decoding one code point ------------------------------------------------------------------------

struct DecodeRow {
    const char* what;
    // The input bytes only; the loop below adds its own padding behind them.
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> codePoints;  // every code point until the input ends
    std::vector<std::string> messages;  // in order
};

TEST(UTF8ToUTF32Char, DecodesAndReplacesBadSequences) {
    // A bad lead or continuation byte costs one '#' and one byte, so the bytes after it are
    // decoded on their own: e2 82 41 gives '#' for e2, '#' for the lone 82, then 'A'. An overlong
    // or too-large value takes its whole sequence and gives a single '#'. Messages show the bytes
    // in lowercase hex joined by '-', and the code point in hex.
    const DecodeRow rows[] = {
        {"euro", {0xE2, 0x82, 0xAC}, {0x20AC}, {}},
        {"bad 2nd byte of 2",
         {0xC3, 0x28},
         {'#', '('},
         {"[VLib::UTF8ToUTF32Char] Illegal 2nd byte in 2-byte sequence c3-28"}},
        {"overlong zero",
         {0xC0, 0x80},
         {'#'},
         {"[VLib::UTF8ToUTF32Char] Illegal 2-byte sequence c0-80, encoding code point 0"}},
        {"overlong 3",
         {0xE0, 0x80, 0x80},
         {'#'},
         {"[VLib::UTF8ToUTF32Char] Illegal 3-byte sequence e0-80-80, encoding code point 0"}},
        {"overlong 4",
         {0xF0, 0x80, 0x80, 0x80},
         {'#'},
         {"[VLib::UTF8ToUTF32Char] Illegal 4-byte sequence f0-80-80-80, encoding code point 0"}},
        {"largest", {0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}, {}},
        {"too large",
         {0xF4, 0x90, 0x80, 0x80},
         {'#'},
         {"[VLib::UTF8ToUTF32Char] Illegal 4-byte sequence f4-90-80-80, encoding code point "
          "110000"}},
        {"F8 lead", {0xF8, 'a'}, {'#', 'a'}, {"[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence f8"}},
        {"lone continuation", {0x80}, {'#'}, {"[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence 80"}},
        {"surrogate accepted", {0xED, 0xA0, 0x80}, {0xD800}, {}},
        {"bad 3rd byte of 3",
         {0xE2, 0x82, 0x41},
         {'#', '#', 'A'},
         {"[VLib::UTF8ToUTF32Char] Illegal 3rd byte in 3-byte sequence e2-82-41",
          "[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence 82"}},
        {"bad 4th byte of 4",
         {0xF0, 0x9F, 0x98, 0x41},
         {'#', '#', '#', 'A'},
         {"[VLib::UTF8ToUTF32Char] Illegal 4th byte in 4-byte sequence f0-9f-98-41",
          "[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence 9f",
          "[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence 98"}},
        // Cut off by the end of the counted input: the missing byte reads as 0.
        {"cut 3-byte",
         {0xE2, 0x82},
         {'#', '#'},
         {"[VLib::UTF8ToUTF32Char] Illegal 3rd byte in 3-byte sequence e2-82-00",
          "[VLib::UTF8ToUTF32Char] Illegal 1st byte in sequence 82"}},
    };
    for (const DecodeRow& row : rows) {
        testutil::DebugCapture capture;
        // The input sits in front of bytes that would complete it: a counted decode must not
        // read them.
        std::vector<unsigned char> buffer = row.bytes;
        // 0xAC continues any multi-byte sequence, and the 0 stops any read that ignores end.
        buffer.insert(buffer.end(), {0xAC, 0xAC, 0xAC, 0});
        const char* p = reinterpret_cast<const char*>(buffer.data());
        const char* end = p + row.bytes.size();
        std::vector<uint32_t> got;
        while (p < end) {
            uint32_t cp = 0;
            const char* next = VLib::UTF8ToUTF32Char(p, end, cp);
            // Each call must move forward and stay inside the input, or the loop would spin or run
            // past the end.
            ASSERT_GT(next, p) << row.what;
            ASSERT_LE(next, end) << row.what;
            got.push_back(cp);
            p = next;
        }
        EXPECT_EQ(got, row.codePoints) << row.what;
        std::vector<std::string> messages;
        // Only error-level lines are compared, so lines at other levels are ignored.
        for (size_t i = 0; i < capture.lines.size(); ++i)
            if (capture.levels[i] == Debug::LEVEL_ERROR) messages.push_back(capture.lines[i]);
        EXPECT_EQ(messages, row.messages) << row.what;
    }
}

TEST(UTF8ToUTF32Char, ZeroTerminatedFormStopsAtTheTerminator) {
    testutil::DebugCapture capture;
    const char text[] = "\xE2\x82";  // cut by its terminator
    uint32_t cp = 0;
    const char* next = VLib::UTF8ToUTF32Char(text, cp);
    EXPECT_EQ(cp, '#');
    // Only the lead byte is consumed, so the next call would start at 0x82.
    EXPECT_EQ(next, text + 1);
    EXPECT_EQ(capture.Count("Illegal 3rd byte in 3-byte sequence e2-82-00"), 1);
    const char* end = text;
    // With start equal to end, nothing is read: the start comes back and cp is set to 0.
    EXPECT_EQ(VLib::UTF8ToUTF32Char(text, end, cp), text);  // empty counted input
    EXPECT_EQ(cp, 0u);
}

TEST(UTF16ToUTF32Char, DecodesPairsAndReportsLoneSurrogates) {
    testutil::DebugCapture capture;
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    uint32_t cp = 0;
    // A high surrogate followed by a low one gives one code point and consumes two units: 0xD83D,
    // 0xDE00 gives 0x1F600.
    EXPECT_EQ(VLib::UTF16ToUTF32Char(pair, cp), pair + 2);
    EXPECT_EQ(cp, 0x1F600u);

    const char16_t loneLow[] = {0xDC00, 0};
    // A low surrogate on its own is replaced and consumes one unit.
    EXPECT_EQ(VLib::UTF16ToUTF32Char(loneLow, cp), loneLow + 1);
    EXPECT_EQ(cp, '#');
    EXPECT_EQ(capture.Count("[VLib::UTF16ToUTF32Char] Illegal high surrogate in UTF-16 sequence dc00"), 1);

    const char16_t highThenA[] = {0xD800, 0x0041, 0};
    // The unpaired high surrogate becomes '#' and the 'A' after it is kept, since only one unit is
    // consumed.
    EXPECT_EQ(Bytes(VLib::UTF16ToUTF8(highThenA)), "#A");
    EXPECT_EQ(capture.Count("Illegal low surrogate in UTF-16 sequence d800-0041"), 1);

    // A high surrogate at the end of a counted input: the second value shown is 0, and the unit
    // behind the end is not read.
    const char16_t cut[] = {0xD800, 0xDC00};
    EXPECT_EQ(VLib::UTF16ToUTF32Char(cut, cut + 1, cp), cut + 1);
    EXPECT_EQ(cp, '#');
    EXPECT_EQ(capture.Count("Illegal low surrogate in UTF-16 sequence d800-0000"), 1);
}

// ---- Encoding ---------------------------------------------------------------------------------------

TEST(UTF32Encoding, RoundTripsTheEdgesAndReplacesTooLargeValues) {
    testutil::DebugCapture capture;
    // The values sit on both sides of each encoding-length boundary: 1 to 2 UTF-8 bytes at 0x80, 2
    // to 3 at 0x800, and 3 to 4 bytes, or one UTF-16 unit to a pair, at 0x10000; 0x10FFFF is the
    // largest.
    for (uint32_t cp : {0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char utf8[5];
        size_t n = VLib::UTF32ToUTF8Char(cp, utf8, sizeof utf8);
        // The encoder also writes a terminator after the n bytes.
        EXPECT_EQ(utf8[n], '\0');
        uint32_t back = 0;
        EXPECT_EQ(VLib::UTF8ToUTF32Char(utf8, back), utf8 + n);
        EXPECT_EQ(back, cp);
        char16_t first, second;
        VLib::UTF32ToUTF16Char(cp, first, second);
        const char16_t units[] = {first, second, 0};
        // A zero second unit means a single unit was used.
        EXPECT_EQ(VLib::UTF16ToUTF32Char(units, back), units + (second ? 2 : 1));
        EXPECT_EQ(back, cp);
    }
    char utf8[5];
    // A value above 0x10FFFF becomes '#', one byte long, and each encoder reports it once.
    EXPECT_EQ(VLib::UTF32ToUTF8Char(0x110000, utf8, sizeof utf8), 1u);
    EXPECT_STREQ(utf8, "#");
    char16_t first, second;
    VLib::UTF32ToUTF16Char(0x110000, first, second);
    EXPECT_EQ(first, u'#');
    EXPECT_EQ(second, 0);
    EXPECT_EQ(capture.Count("[VLib::UTF32ToUTF8Char] Invalid Unicode code point 110000"), 1);
    EXPECT_EQ(capture.Count("[VLib::UTF32ToUTF16Char] Invalid Unicode code point 110000"), 1);
}

TEST(UTF32Encoding, TooSmallBufferReportsAndLeavesAnEmptyText) {
    testutil::DebugCapture capture;
    char out[4] = {'x', 'x', 'x', 'x'};
    // Even a one-byte character is refused with 4 bytes of room: 0 is returned and the first byte
    // is cleared.
    EXPECT_EQ(VLib::UTF32ToUTF8Char(0x41, out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(capture.Count("Invalid call, destbufsize 4 is too small [Zarn]"), 1);
}

// ---- Whole texts ----------------------------------------------------------------------------------------

TEST(UTF16ToUTF8Buffer, CutsAtTheFirstCharacterThatDoesNotFit) {
    const char16_t text[] = {0x61, 0xE9, 0x20AC, 0};  // 1 + 2 + 3 bytes
    struct Row {
        size_t size;
        const char* written;
    } rows[] = {{16, "a\xC3\xA9\xE2\x82\xAC"},
                {7, "a\xC3\xA9\xE2\x82\xAC"},
                {6, "a\xC3\xA9"},
                {4, "a\xC3\xA9"},
                {3, "a"},
                {1, ""}};
    // With 3 bytes, 'a' plus the 2-byte é and a terminator would need 4, so only 'a' fits; with 6,
    // adding the 3-byte € would need 7.
    for (const Row& row : rows) {
        char buf[16];
        std::memset(buf, 'z', sizeof buf);
        // In every row the return value is the full size needed including the terminator, 1 + 2 +
        // 3 + 1 = 7, however little was written.
        EXPECT_EQ(VLib::UTF16ToUTF8(buf, row.size, text), 7u) << row.size;
        EXPECT_STREQ(buf, row.written) << row.size;
    }
    char untouched = 'z';
    // A size of 0 writes nothing, not even a terminator, yet still returns the size needed.
    EXPECT_EQ(VLib::UTF16ToUTF8(&untouched, 0, text), 7u);
    EXPECT_EQ(untouched, 'z');

    // A shorter character after one that did not fit is not written either: no gaps.
    const char16_t gap[] = {0x61, 0x20AC, 0x62, 0};
    char buf[4];
    // 6 = 1 + 3 + 1 + 1: the needed size counts every character, even those after writing stopped.
    EXPECT_EQ(VLib::UTF16ToUTF8(buf, sizeof buf, gap), 6u);
    EXPECT_STREQ(buf, "a");
}

TEST(UTF8ToUTF16Buffer, CountsPairsAndStopsWithoutGaps) {
    const char text[] =
        "a\xF0\x9F\x98\x80"
        "b";  // a, U+1F600 (a pair), b
    char16_t buf[8];
    // 5 units: 'a', the two units of the pair, 'b' and the terminator.
    EXPECT_EQ(VLib::UTF8ToUTF16(buf, 8, text), 5u);
    EXPECT_EQ(std::u16string(buf), (std::u16string{u'a', 0xD83D, 0xDE00, u'b'}));
    // With room for 3, the pair plus a terminator after 'a' would need 4, so writing stops after
    // 'a'.
    EXPECT_EQ(VLib::UTF8ToUTF16(buf, 3, text), 5u);
    EXPECT_EQ(std::u16string(buf), u"a");
}

TEST(WholeTextConversion, StopsAtAZeroInsideACountedInput) {
    const char bytes[] = {'a', 'b', '\0', 'c'};
    // The counted forms stop at the first zero even when the count reaches past it.
    EXPECT_EQ(VLib::UTF8ToUTF16(bytes, 4), VLib::WString(u"ab"));
    const char16_t units[] = {u'x', 0, u'y'};
    EXPECT_EQ(Bytes(VLib::UTF16ToUTF8(units, 3)), "x");
    const String text("\xE2\x82\xAC\xF4\x8F\xBF\xBF");
    // A round trip through UTF-16 keeps both a three-byte character and the largest four-byte one.
    EXPECT_EQ(VLib::UTF16ToUTF8(VLib::UTF8ToUTF16(text)), text);
}

// ---- Case mapping -----------------------------------------------------------------------------------------

TEST(CaseMapping, SimpleMappingsOfTheCharacterDatabase) {
    struct Row {
        const char* input;
        const char* lower;
        const char* upper;
    } rows[] = {
        {"AbC-1", "abc-1", "ABC-1"},
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9", "\xC3\x80\xC3\x89"},  // À É
        {"\xC3\x9F", "\xC3\x9F", "\xC3\x9F"},  // ß has no simple upper
        {"\xC2\xB5", "\xC2\xB5", "\xCE\x9C"},  // µ -> Μ
        {"\xE1\xBA\x9E", "\xC3\x9F", "\xE1\xBA\x9E"},  // ẞ -> ß
        {"\xC4\xB0", "i", "\xC4\xB0"},  // İ -> i
        {"\xE1\xBE\x80", "\xE1\xBE\x80", "\xE1\xBE\x88"},  // ᾀ -> ᾈ
        {"\xC4\x80\xC4\x81", "\xC4\x81\xC4\x81", "\xC4\x80\xC4\x80"},  // stride-2 range
    };
    // Each code point maps on its own, so a character with no single-character mapping stays as it
    // is (ß upper), and the byte length can change: the 3-byte ẞ lowers to the 2-byte ß.
    for (const Row& row : rows) {
        EXPECT_EQ(Bytes(VLib::ToLowerUTF8(row.input)), row.lower) << row.input;
        EXPECT_EQ(Bytes(VLib::ToUpperUTF8(row.input)), row.upper) << row.input;
    }
}

// Checks that each range keeps first <= last, a stride of at least 1 and a last value reached from
// first in whole strides, and that the ranges are sorted without overlap. Returns how many code
// points the table covers, each range adding (last - first) / stride + 1; for example first 0x100,
// last 0x12E, stride 2 adds 24.
template <size_t N>
size_t CheckTable(const VLib::Detail::CaseRange (&table)[N]) {
    size_t covered = 0;
    for (size_t i = 0; i < N; ++i) {
        const auto& r = table[i];
        EXPECT_LE(r.first, r.last);
        EXPECT_GE(r.stride, 1);
        EXPECT_EQ((r.last - r.first) % r.stride, 0) << i;
        if (i > 0) {
            EXPECT_LT(table[i - 1].last, r.first) << "sorted and disjoint at " << i;
        }
        covered += static_cast<size_t>((r.last - r.first) / r.stride + 1);
    }
    return covered;
}

TEST(CaseMapping, TablesAreSortedDisjointAndComplete) {
    // The counts pin the tables, so any change to their contents changes these numbers.
    EXPECT_EQ(CheckTable(VLib::Detail::kLowerCaseRanges), 1043u);
    EXPECT_EQ(CheckTable(VLib::Detail::kUpperCaseRanges), 1051u);
}

// ---- Navigation and copies ------------------------------------------------------------------------------

TEST(UTF8Navigation, StepsOverContinuationBytes) {
    const String s(
        "a\xC3\xA9\xE2\x82\xAC"
        "b");  // indices: a 0, é 1, € 3, b 6
    // Next steps from a lead byte over its continuation bytes; an index past the end gives the
    // size, 7.
    EXPECT_EQ(VLib::UTF8NextCharIndex(s, 0), 1u);
    EXPECT_EQ(VLib::UTF8NextCharIndex(s, 1), 3u);
    EXPECT_EQ(VLib::UTF8NextCharIndex(s, 3), 6u);
    EXPECT_EQ(VLib::UTF8NextCharIndex(s, 6), 7u);
    EXPECT_EQ(VLib::UTF8NextCharIndex(s, 99), 7u);
    EXPECT_EQ(VLib::UTF8PrevCharIndex(s, 7), 6u);
    EXPECT_EQ(VLib::UTF8PrevCharIndex(s, 6), 3u);
    EXPECT_EQ(VLib::UTF8PrevCharIndex(s, 3), 1u);
    // Prev from beyond the end gives the start of the last character, from 0 it stays at 0, and
    // over nothing but continuation bytes it stops at 0.
    EXPECT_EQ(VLib::UTF8PrevCharIndex(s, 99), 6u);
    EXPECT_EQ(VLib::UTF8PrevCharIndex(s, 0), 0u);
    EXPECT_EQ(VLib::UTF8PrevCharIndex(String("\x80\x80"), 2), 0u);
    // UTF8Length counts code points rather than bytes: 4 for these 7 bytes.
    EXPECT_EQ(VLib::UTF8Length(s.c_str()), 4u);
    EXPECT_EQ(VLib::UTF8Length(""), 0u);
}

TEST(CopyString, CopiesIntoAllocatorBlocks) {
    // A null first argument gets a new block from the given allocator pool.
    char* p = VLib::CopyString(nullptr, "hello", SMem::Strings);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "hello");
    // A null source gives back null.
    p = VLib::CopyString(p, nullptr);
    EXPECT_EQ(p, nullptr);

    testutil::DebugCapture capture;
    // Copies 3 bytes and ends them with a zero, with no report when the source is long enough.
    p = VLib::CopyStringN(nullptr, "abcdef", 3);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(capture.lines.size(), 0u);
    // A source shorter than len is copied whole and reported.
    p = VLib::CopyStringN(p, "abc", 10);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(capture.Count("CopyStringN() tstring 'abc' shorter than len 10"), 1);
    // FreeString returns null so the caller can assign the result back, and it accepts null.
    EXPECT_EQ(VLib::FreeString(p), nullptr);
    EXPECT_EQ(VLib::FreeString(nullptr), nullptr);
}

}  // namespace
