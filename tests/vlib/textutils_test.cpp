/*
 * Tests the text helpers: hex and grouped integer formatting, float formatting, escaping control
 * bytes into tags and back, number checks, the field scanners and the tokenizer. Most tests are
 * tables of input, arguments and expected text, checked in a loop with each row's label streamed
 * into the failure message. Every String result is compared through S as a std::string of exactly
 * its stored bytes. The scanner rows pin down the value, whether failed is set, where the end
 * pointer stops and what noBlanks ends as.
 */
#include "vlib/textutils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using VLib::String;

// Copies by length rather than stopping at a zero byte, so a result with extra or missing bytes
// fails the comparison.
std::string S(const String& s) { return std::string(s.data(), s.size()); }

TEST(TextUtils, HexTexts) {
    EXPECT_EQ(S(VLib::ToHexText(static_cast<unsigned char>(255))), "0xff");
    // Negative values keep their sign after the prefix instead of showing two's complement: -16
    // gives 0x-10 and the smallest long gives 0x-8000000000000000.
    EXPECT_EQ(S(VLib::ToHexText(static_cast<short>(-16))), "0x-10");
    EXPECT_EQ(S(VLib::ToHexTextBracketed(4096u)), "[0x1000]");
    EXPECT_EQ(S(VLib::ToHexText(-1)), "0x-1");
    EXPECT_EQ(S(VLib::ToHexTextBracketed(-1)), "[0x-1]");
    EXPECT_EQ(S(VLib::ToHexText('A')), "0x41") << "a char is a number";
    EXPECT_EQ(S(VLib::ToHexText(std::numeric_limits<long>::min())), "0x-8000000000000000");
    // The unsigned maximum shows all sixteen f digits, so the full 64-bit width is formatted.
    EXPECT_EQ(S(VLib::ToHexText(std::numeric_limits<unsigned long long>::max())), "0xffffffffffffffff");
}

TEST(TextUtils, IntegerTexts) {
    struct Row {
        const char* what;
        String text;
        const char* expected;
    };
    // Separators go every three digits from the right, so 1234567 gives 1,234,567. In base 16 a
    // negative value is printed as its 64-bit two's complement, so -5 ends in fffb, unlike
    // ToHexText; base 8 is written with a backslash and leading zero, so 8 gives \010.
    const Row rows[] = {
        {"below a group", VLib::IntegerToString(999, 10, ","), "999"},
        {"one group", VLib::IntegerToString(1000, 10, ","), "1,000"},
        {"two groups", VLib::IntegerToString(1000000, 10, ","), "1,000,000"},
        {"uneven groups", VLib::IntegerToString(1234567, 10, ","), "1,234,567"},
        {"negative with period", VLib::IntegerToString(-1000, 10, "."), "-1.000"},
        {"no separator", VLib::IntegerToString(-1234567, 10, nullptr), "-1234567"},
        {"zero", VLib::IntegerToString(0, 10, ","), "0"},
        {"negative in hex widens", VLib::IntegerToString(-5, 16, nullptr), "0xfffffffffffffffb"},
        {"-1 of a short in hex", VLib::IntegerToString(static_cast<short>(-1), 16, nullptr), "0xffffffffffffffff"},
        {"octal", VLib::IntegerToString(8, 8, nullptr), "\\010"},
        {"long is 64-bit", VLib::IntegerToString(5000000000L, 10, ","), "5,000,000,000"},
        {"most negative", VLib::IntegerToString(LLONG_MIN, 10, nullptr), "-9223372036854775808"},
        {"largest unsigned", VLib::IntegerToString(ULLONG_MAX, 10, ","), "18,446,744,073,709,551,615"},
    };
    for (const Row& row : rows) EXPECT_EQ(S(row.text), row.expected) << row.what;
}

TEST(TextUtils, FloatTexts) {
    struct Row {
        double value;
        unsigned decimals;
        const char* expected;
    };
    // decimals is an upper bound: trailing zeros are dropped (0.5 with 3 gives 0.5), 100 keeps
    // only what the value needs (0.25 stays 0.25), 1234.5678 with 100 stops at 1234.568, and -2.5
    // with 0 gives -2.
    const Row rows[] = {
        {3.14159, 2, "3.14"}, {123.456, 1, "123.5"}, {0.5, 3, "0.5"}, {123456.0, 100, "123456"},
        {0.25, 100, "0.25"},  {-2.5, 0, "-2"},       {0.0, 2, "0"},   {1234.5678, 100, "1234.568"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(S(VLib::FloatToString(row.value, row.decimals)), row.expected)
            << row.value << " with " << row.decimals;
    // A float argument gives the same text as the double case.
    EXPECT_EQ(S(VLib::FloatToString(3.14159f, 2)), "3.14");
}

TEST(TextUtils, NonFiniteFloatsFormatAsText) {
    const double inf = std::numeric_limits<double>::infinity();
    // The decimals count changes nothing for inf, -inf or nan.
    for (unsigned decimals : {0u, 3u, 100u}) {
        EXPECT_EQ(S(VLib::FloatToString(inf, decimals)), "inf");
        EXPECT_EQ(S(VLib::FloatToString(-inf, decimals)), "-inf");
        EXPECT_EQ(S(VLib::FloatToString(std::nan(""), decimals)), "nan");
        EXPECT_EQ(S(VLib::FloatToString(std::numeric_limits<float>::infinity(), decimals)), "inf");
    }
}

TEST(TextUtils, EscapeAndUnescape) {
    struct Row {
        const char* what;
        std::string text;
        std::string escaped;
    };
    const Row rows[] = {
        {"tab and line feed", "a\tb\nc", "a[\\011]b[\\012]c"},
        {"existing control tag is protected", "x[\\012]y", "x[\\0012]y"},
        {"tag of a blank is protected", "[\\040]", "[\\0040]"},
        {"tag above 32 stays", "[\\0100]", "[\\0100]"},
        {"tag starting with zero is protected", "[\\00]", "[\\000]"},
        {"tag that is no number stays", "[\\0#1]", "[\\0#1]"},
        {"open tag without close", "a[\\012", "a[\\012"},
        {"byte 31", "\x1f", "[\\037]"},
        {"plain text", "plain", "plain"},
    };
    for (const Row& row : rows) {
        String escaped = VLib::EscapeControlCharacters(row.text.c_str());
        EXPECT_EQ(S(escaped), row.escaped) << row.what;
        // Every row must round-trip, which is what the extra 0 in protected tags provides.
        EXPECT_EQ(S(VLib::UnescapeControlCharacters(escaped.c_str())), row.text)
            << row.what << ": unescape gives the text back";
    }
}

TEST(TextUtils, UnescapeTags) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // A tag starts with [\0 and its body is read as octal: [\011] gives 9, a tab, and [\040] gives
    // 32, a blank. Blanks in the body are skipped, % switches to binary and a point followed by
    // zeros is allowed, so [\0 11 ], [\0%1001] and [\011.00] all give a tab. A value above 32, a
    // sign, an empty body or the digit 9 leaves the tag as text.
    const Row rows[] = {
        {"[\\040]", " "},     {"[\\0100]", "[\\0100]"},       {"[\\011][\\012]", "\t\n"}, {"[\\0 11 ]", "\t"},
        {"[\\0%1001]", "\t"}, {"[\\011.00]", "\t"},           {"[\\0-11]", "[\\0-11]"},   {"[\\0]", "[\\0]"},
        {"[\\09]", "[\\09]"}, {"no tag here", "no tag here"},
    };
    for (const Row& row : rows) EXPECT_EQ(S(VLib::UnescapeControlCharacters(row.text)), row.expected) << row.text;
}

TEST(TextUtils, EscapeQueries) {
    EXPECT_TRUE(VLib::NeedsEscaping("a\tb"));
    // An unclosed [\0 counts as well, and only [\0 marks a tag: [\1 does not.
    EXPECT_TRUE(VLib::NeedsEscaping("x[\\0y"));
    EXPECT_FALSE(VLib::NeedsEscaping("plain [\\1]"));
    EXPECT_TRUE(VLib::ContainsEscapeTag("[\\0"));
    EXPECT_FALSE(VLib::ContainsEscapeTag("[\\1"));
}

TEST(TextUtils, NumberTests) {
    struct Row {
        const char* text;
        bool number;
        bool integer;
    };
    // A lone minus passes both checks; a leading point, an exponent, a plus sign, a trailing minus
    // or a second point fail; IsInteger also rejects any point.
    const Row rows[] = {
        {"", false, false},     {"-", true, true},       {"12", true, true},
        {"-12.5", true, false}, {"1.2.3", false, false}, {".5", false, false},
        {"1e5", false, false},  {"+1", false, false},    {"12-", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VLib::IsNumber(row.text), row.number) << row.text;
        EXPECT_EQ(VLib::IsInteger(row.text), row.integer) << row.text;
    }
}

// One row of the integer scanner table; value is the fallback -99 in rows where a character is
// rejected, while an empty field gives 0 with failed set.
struct IntScan {
    const char* what;
    const char* text;
    int base;
    int value;
    bool failed;
    int endOffset;  // where end points, from the start of the text
    // Expected noBlanks: blanks skipped in the field clear it, while blanks inside a comment leave
    // it set.
    bool noBlanks;
};

TEST(TextUtils, ScanIntegerFields) {
    // Base 0 takes the base from the text: 0x for hex, % for binary, else decimal. A leading #
    // makes a comment field that yields 0, and / hides the rest of its line, so 4/ x;y\n2; reads
    // 42. On success end points past the terminator; on a rejected character it points at that
    // character; an empty field leaves it on the terminator.
    const IntScan rows[] = {
        {"hex with blanks", "  0x1F;", 0, 31, false, 7, false},
        {"negative", "-12;", 0, -12, false, 4, true},
        {"point and zeros", "12.000;", 0, 12, false, 7, true},
        {"fraction fails at the point", "12.5;", 0, -99, true, 2, true},
        {"comment field", "# note;rest", 0, 0, false, 7, true},
        {"lone terminator", ";", 0, 0, true, 0, true},
        {"blanks only", "   ;", 0, 0, true, 3, false},
        {"sign in base 16 fails at the digit", "-1F", 16, -99, true, 1, true},
        {"binary switch", "%101;", 0, 5, false, 5, true},
        {"octal", "17;", 8, 15, false, 3, true},
        {"octal rejects 8", "18;", 8, -99, true, 1, true},
        {"two signs", "--1;", 10, -99, true, 1, true},
        {"hash after digit", "1#;", 10, -99, true, 1, true},
        {"comment to end of line", "4/ x;y\n2;", 10, 42, false, 9, true},
        {"end of text without terminator", "77", 10, 77, false, 2, true},
        {"line ends are skipped", "1\r\n2;", 10, 12, false, 5, true},
        {"letters in base 10 fail", "1a;", 10, -99, true, 1, true},
    };
    for (const IntScan& row : rows) {
        const char* end = nullptr;
        bool failed = false;
        bool noBlanks = true;
        int value = VLib::ScanNumber(row.text, row.base, ';', &end, &failed, &noBlanks, -99);
        EXPECT_EQ(value, row.value) << row.what;
        EXPECT_EQ(failed, row.failed) << row.what;
        EXPECT_EQ(end - row.text, row.endOffset) << row.what;
        EXPECT_EQ(noBlanks, row.noBlanks) << row.what;
    }
}

TEST(TextUtils, ScanIntegerWrapsWithoutUndefinedBehaviour) {
    bool failed = false;
    // One more than the largest int wraps to the smallest; the unsigned accumulation keeps this
    // defined (the sanitizer build checks it).
    EXPECT_EQ(VLib::ScanNumber("2147483648", 10, ';', nullptr, &failed, nullptr, 0), INT_MIN);
    // The type of the last argument sets the result type: 0LL scans into long long, 0ULL and 0UL
    // into their unsigned types, and the magnitude of the smallest long long wraps to LLONG_MIN.
    EXPECT_EQ(VLib::ScanNumber("-9223372036854775808", 10, ';', nullptr, &failed, nullptr, 0LL), LLONG_MIN);
    EXPECT_EQ(VLib::ScanNumber("18446744073709551617", 10, ';', nullptr, &failed, nullptr, 0ULL), 1ULL)
        << "2^64 + 1 wraps to 1";
    EXPECT_EQ(VLib::ScanNumber("ffffffffffffffff", 16, ';', nullptr, &failed, nullptr, 0UL), ULONG_MAX)
        << "unsigned long is 64-bit here";
    // failed was passed to all four calls above and is checked once after them.
    EXPECT_FALSE(failed);
    // A null text returns the fallback 7 and sets failed.
    EXPECT_EQ(VLib::ScanNumber<int>(nullptr, 10, ';', nullptr, &failed, nullptr, 7), 7);
    EXPECT_TRUE(failed);
}

TEST(TextUtils, ScanFloatFields) {
    struct Row {
        const char* what;
        const char* text;
        double value;
        bool failed;
        int endOffset;
    };
    // The float scanner takes no base. An exponent must have digits and not be zero: 2.5e0 fails,
    // and 5e; or 5e#1; fail just after the e. A plus sign fails with end at the start, a second
    // point fails at that point, and a blank inside the mantissa is skipped, so 1 2.5 reads 12.5.
    // Failed rows return the fallback -1.0, but a field with no digits gives 0.
    const Row rows[] = {
        {"exponent", "2.5e2;", 250.0, false, 6},       {"exponent of zero fails", "2.5e0;", -1.0, true, 6},
        {"plus sign fails", "+2.5;", -1.0, true, 0},   {"negative fraction", "-0.125;", -0.125, false, 7},
        {"negative exponent", "5e-1;", 0.5, false, 5}, {"exponent without digits", "5e;", -1.0, true, 2},
        {"hash in exponent", "5e#1;", -1.0, true, 2},  {"two points", "1.2.3;", -1.0, true, 3},
        {"no mantissa digits", " ;", 0.0, true, 1},    {"comment field", "# x;", 0.0, false, 4},
        {"blank inside", "1 2.5;", 12.5, false, 6},
    };
    for (const Row& row : rows) {
        const char* end = nullptr;
        bool failed = false;
        double value = VLib::ScanNumber(row.text, ';', &end, &failed, nullptr, -1.0);
        EXPECT_DOUBLE_EQ(value, row.value) << row.what;
        EXPECT_EQ(failed, row.failed) << row.what;
        EXPECT_EQ(end - row.text, row.endOffset) << row.what;
    }
    bool failed = false;
    // A float fallback makes the result a float.
    EXPECT_FLOAT_EQ(VLib::ScanNumber("1.5", ';', nullptr, &failed, nullptr, 0.0f), 1.5f);
    EXPECT_FALSE(failed);
}

TEST(TextUtils, ScanStringFields) {
    const char* text = "a b\tc/comment;\nd;next";
    const char* end = nullptr;
    bool failed = false;
    bool noBlanks = true;
    // With the flag false the blank is kept but the tab is dropped and clears noBlanks; /comment;
    // hides the first ; up to the line end, so the field goes on to d and ends at the next ;,
    // leaving end at next.
    String kept = VLib::ScanString(text, false, ';', &end, &failed, &noBlanks);
    EXPECT_EQ(S(kept), "a bcd");
    EXPECT_EQ(std::string(end), "next");
    EXPECT_FALSE(noBlanks) << "a tab clears noBlanks";
    EXPECT_FALSE(failed);
    String squeezed = VLib::ScanString("a b c;", true, ';', nullptr, nullptr, nullptr);
    EXPECT_EQ(S(squeezed), "abc");
    // A 300-character field without a terminator comes back at full length.
    String longText = VLib::ScanString(std::string(300, 'x').c_str(), true, ';', nullptr, nullptr, nullptr);
    EXPECT_EQ(longText.size(), 300u);
    // A null text sets failed.
    VLib::ScanString(nullptr, true, ';', nullptr, &failed, nullptr);
    EXPECT_TRUE(failed);
}

// Collects tokens until NextToken returns false.
std::vector<std::string> Tokens(const char* text, char delimiter, bool skipEmpty) {
    VLib::StringTokenizer tokenizer(text, delimiter, skipEmpty);
    std::vector<std::string> out;
    String token;
    while (tokenizer.NextToken(token)) out.push_back(S(token));
    return out;
}

TEST(TextUtils, Tokenizer) {
    using V = std::vector<std::string>;
    // With skipEmpty false each delimiter ends a token, so two blanks give an empty token between
    // them, an empty text gives one empty token and a trailing comma gives a last empty one; with
    // it true every empty token is dropped, leaving nothing for "" or ",,".
    EXPECT_EQ(Tokens("a  b", ' ', false), (V{"a", "", "b"}));
    EXPECT_EQ(Tokens("a  b", ' ', true), (V{"a", "b"}));
    EXPECT_EQ(Tokens("", ',', false), (V{""}));
    EXPECT_EQ(Tokens("", ',', true), V{});
    EXPECT_EQ(Tokens("a,b,", ',', false), (V{"a", "b", ""}));
    EXPECT_EQ(Tokens(",,", ',', true), V{});
    EXPECT_EQ(Tokens("vmf dds", ' ', true), (V{"vmf", "dds"}));
    String owned("x;y");
    // The tokenizer keeps the moved String itself, so tokens still come from it after owned has
    // been moved from.
    VLib::StringTokenizer moved(std::move(owned), ';', false);
    String token;
    ASSERT_TRUE(moved.NextToken(token));
    EXPECT_EQ(S(token), "x");
}

}  // namespace
