/*
 * Provides text helpers. Two field scanners, one for integers and one for floating point, read a
 * field up to a terminator while skipping blanks, line ends and '/' line comments, and treat a
 * leading '#' as a comment. Float formatting, numeric-text tests and a delimiter tokenizer sit
 * beside them. Escaping writes each byte 1 to 31 as a tag "[\0" plus octal digits plus "]". Before
 * that, it protects existing tags that unescaping would alter by adding one '0'. Unescaping strips
 * that '0' from such tags and turns control tags back into bytes.
 */
#include "vlib/textutils.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>

namespace VLib {

namespace {

// The tag opening is the three characters '[', backslash, '0'; kTagOpenLength must match it, since
// content is found by skipping that many bytes.
constexpr char kTagOpen[] = "[\\0";
constexpr std::size_t kTagOpenLength = 3;

/// Digit value of c in base, or -1.
int DigitValue(char c, int base) {
    // For example, 'b' in base 16 is 11, but in base 10 it gives -1 because 11 is not below the
    // base.
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

const char* SkipLine(const char* p) {
    while (*p && *p != '\n') ++p;
    return p;
}

/// Position after a field that stops at p: past the terminator, or at the end of the text.
const char* AfterField(const char* p, char terminator) { return (*p != '\0' && *p == terminator) ? p + 1 : p; }

bool AtFieldEnd(const char* p, char terminator) { return *p == '\0' || *p == terminator; }

/// Steps over a blank or a line end inside a field (a blank clears *noBlanks); false, p
/// unmoved, at any other character.
bool SkipBlank(const char*& p, bool* noBlanks) {
    if (*p == ' ' || *p == '\t') {
        if (noBlanks) *noBlanks = false;
    } else if (*p != '\n' && *p != '\r') {
        return false;
    }
    ++p;
    return true;
}

/// A comment runs to the end of its field; *end is set past the field.
void SkipComment(const char* p, char terminator, const char** end) {
    while (!AtFieldEnd(p, terminator)) ++p;
    if (end) *end = AfterField(p, terminator);
}

/// Value of the number inside a tag's brackets (content is [begin, end)), or -1 when it is not
/// a number. Read like an integer field in base 8, where '#' makes it no number at all.
long long TagNumber(const char* begin, const char* end) {
    // The content is copied so that the field ends at its own end and nothing beyond is read.
    String content(begin, end);
    bool negative = false;
    Detail::ScanOutcome outcome;
    const unsigned long long value =
        Detail::ScanIntegerField(content.c_str(), 8, '\0', nullptr, nullptr, &negative, &outcome, true);
    // hashFails is true, so a '#' is a bad character rather than a comment; any outcome other than
    // a value, including no digits, gives -1.
    if (outcome != Detail::ScanOutcome::Value) return -1;
    if (negative) return value == 0 ? 0 : -1;
    // Content "12" reads as octal 10, and "%101" switches to binary and gives 5; values above
    // 0x7fffffff give -1.
    return value > 0x7fffffff ? -1 : static_cast<long long>(value);
}

// A tag of 32 (content "40") also counts, so escaping protects such an existing tag and unescaping
// turns it into a space.
bool IsControlTagValue(long long value) { return value >= 1 && value <= 32; }

}  // namespace

namespace Detail {

template <class Integer>
String HexTextOf(Integer value, bool bracketed) {
    String out;
    if (bracketed)
        fmt::format_to(std::back_inserter(out), "[0x{0:x}]", value);
    else
        fmt::format_to(std::back_inserter(out), "0x{0:x}", value);
    return out;
}

String HexText(long long value, bool bracketed) { return HexTextOf(value, bracketed); }

String HexText(unsigned long long value, bool bracketed) { return HexTextOf(value, bracketed); }

String IntegerText(bool negative, unsigned long long magnitude, unsigned long long widened, int base,
                   const char* separator) {
    // Base 8 and any base other than 10 print widened rather than the sign and magnitude; widened
    // 8 in base 8 gives backslash, '0', "10".
    if (base == 8) return SPrintf("\\0%llo", widened);
    if (base != 10) return SPrintf("0x%llx", widened);
    if (!separator) return SPrintf("%s%llu", negative ? "-" : "", magnitude);
    // 24 bytes hold the 20 digits of the largest unsigned long long and the terminating zero.
    char digits[24];
    const int count = std::snprintf(digits, sizeof(digits), "%llu", magnitude);
    String out;
    if (negative) out += '-';
    for (int i = 0; i < count; ++i) {
        // A separator goes before each digit that has a multiple of three digits after it, so
        // 1234567 with "," gives 1,234,567.
        if (i > 0 && (count - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

unsigned long long ScanIntegerField(const char* text, int base, char terminator, const char** end, bool* noBlanks,
                                    bool* negative, ScanOutcome* outcome, bool hashFails) {
    // A null text is a bad character with *end untouched; outcome must never be null, since every
    // path writes it.
    if (!text) {
        *outcome = ScanOutcome::BadCharacter;
        return 0;
    }
    unsigned long long value = 0;
    bool anyDigit = false;
    bool sign = false;
    const char* p = text;
    auto fail = [&](const char* at) {
        if (end) *end = at;
        *outcome = ScanOutcome::BadCharacter;
        return 0ull;
    };
    while (!AtFieldEnd(p, terminator)) {
        if (SkipBlank(p, noBlanks)) continue;
        const char c = *p;
        if (c == '#') {
            // Before any digit, '#' ends the field as a comment with value 0 unless hashFails;
            // after a digit it is a bad character.
            if (anyDigit || hashFails) return fail(p);
            SkipComment(p, terminator, end);
            *outcome = ScanOutcome::Comment;
            return 0;
        } else if (c == '%') {
            if (anyDigit) return fail(p);
            // '%' before the first digit switches to binary, so "%101" reads 5.
            base = 2;
            ++p;
        } else if (c == '+' || c == '-') {
            // Only one sign is allowed, and only before the digits; a sign combined with base 2, 8
            // or 16 digits fails at the first digit.
            if (sign || anyDigit) return fail(p);
            sign = true;
            *negative = c == '-';
            ++p;
        } else if (c == '.') {
            // A '.' is allowed only when zeros alone follow it up to the field end: "12.00" reads
            // 12, while "12.5" fails at the '.'.
            const char* q = p + 1;
            while (*q == '0') ++q;
            if (!AtFieldEnd(q, terminator)) return fail(p);
            p = q;
        } else if (c == '/') {
            // '/' skips to the line end; that line end is then handled as a blank or as the
            // terminator.
            p = SkipLine(p);
        } else if (c == '0' && base == 0 && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else {
            if (base == 0) base = 10;
            // Any base other than 2, 8 or 16, including 0 at the first digit, reads decimal
            // digits.
            const int digitBase = (base == 2 || base == 8 || base == 16) ? base : 10;
            const int d = DigitValue(c, digitBase);
            if (d < 0) return fail(p);
            if (sign && digitBase != 10) return fail(p);
            value = value * static_cast<unsigned long long>(digitBase) + static_cast<unsigned>(d);
            anyDigit = true;
            ++p;
        }
    }
    // A field holding only blanks, signs or '/' comments gives NoDigits, with *end at the stop
    // point rather than past the terminator.
    if (!anyDigit) {
        if (end) *end = p;
        *outcome = ScanOutcome::NoDigits;
        return 0;
    }
    if (end) *end = AfterField(p, terminator);
    *outcome = ScanOutcome::Value;
    return value;
}

}  // namespace Detail

// ---- Floating-point texts -------------------------------------------------------------------

namespace {

int FloatPrecision(double value, unsigned decimals) {
    const double magnitude = std::fabs(value);
    // log10 of an infinity or NaN has no integer floor; those values take the small-value rule.
    const bool finite = std::isfinite(magnitude);
    // With decimals of 100 or more the rule is fixed: 6 significant digits below 1000, else the
    // integer digits plus 3, so 12345.678 gets 8 and prints 12345.678.
    if (decimals >= 100) {
        if (finite && magnitude >= 1000) return static_cast<int>(std::floor(std::log10(magnitude))) + 4;
        return 6;
    }
    // Otherwise the precision is the integer digits plus decimals: 123.456 with 2 decimals has
    // floor(log10) 2 and precision 5, printing 123.46. Values below 1 get decimals + 1 digits, so
    // 0.01234 with 2 prints 0.0123.
    if (finite && magnitude >= 1)
        return static_cast<int>(std::floor(std::log10(magnitude))) + static_cast<int>(decimals) + 1;
    return static_cast<int>(decimals) + 1;
}

template <class F>
String FormatFloat(F value, unsigned decimals) {
    String out;
    // The 'g' format drops trailing zeros and uses exponent form when the decimal exponent is
    // below -4 or not below the precision.
    fmt::format_to(std::back_inserter(out), "{:.{}g}", value, FloatPrecision(value, decimals));
    return out;
}

}  // namespace

String FloatToString(float value, unsigned decimals) { return FormatFloat(value, decimals); }
String FloatToString(double value, unsigned decimals) { return FormatFloat(value, decimals); }

// ---- Escapes ----------------------------------------------------------------------------------

bool ContainsEscapeTag(const char* text) { return text && std::strstr(text, kTagOpen) != nullptr; }

bool NeedsEscaping(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // True for any byte 1 to 31 or any tag opening, the two things EscapeControlCharacters may
        // change.
        if (c >= 1 && c <= 31) return true;
    }
    return ContainsEscapeTag(text);
}

String EscapeControlCharacters(const char* text) {
    if (!text) return String();
    String protectedText;
    const char* tag = std::strstr(text, kTagOpen);
    if (!tag) {
        protectedText = text;
    } else {
        protectedText.assign(text, tag);
        const char* p = tag;
        while (tag) {
            // A tag opening with no ']' after it ends the tag pass; the rest is copied unchanged
            // by the append after the loop.
            const char* close = std::strchr(tag + kTagOpenLength, ']');
            if (!close) break;
            protectedText.append(p, tag);
            const char* content = tag + kTagOpenLength;
            // A tag that unescaping would change gets one more '0': tags of a control character,
            // and tags whose number already starts with '0' (unescaping takes that '0' away).
            if (IsControlTagValue(TagNumber(content, close)) || *content == '0') {
                // An existing "[\012]" (content 12, octal 10) becomes "[\0012]", which unescaping
                // turns back into "[\012]".
                protectedText.append(kTagOpen);
                protectedText += '0';
                protectedText.append(content, close + 1);
            } else {
                protectedText.append(tag, close + 1);
            }
            p = close + 1;
            tag = std::strstr(p, kTagOpen);
        }
        protectedText.append(p);
    }
    String out;
    out.reserve(protectedText.size());
    for (char c : protectedText) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 1 && u <= 31)
            out += SPrintf("[\\0%llo]", static_cast<unsigned long long>(u));
        else
            out += c;
    }
    return out;
}

String UnescapeControlCharacters(const char* text) {
    if (!text) return String();
    const char* tag = std::strstr(text, kTagOpen);
    if (!tag) return String(text);
    String out(text, tag);
    const char* p = tag;
    while (tag) {
        const char* close = std::strchr(tag + kTagOpenLength, ']');
        if (!close) break;
        out.append(p, tag);
        const char* content = tag + kTagOpenLength;
        // Content starting with '0' was protected by escaping, so one '0' is dropped and the rest
        // kept as a tag.
        if (*content == '0') {
            out.append(kTagOpen);
            out.append(content + 1, close + 1);
        } else {
            const long long value = TagNumber(content, close);
            // Values 1 to 32 become that byte; other numbers, and contents TagNumber rejects, stay
            // as written.
            if (IsControlTagValue(value))
                out += static_cast<char>(value);
            else
                out.append(tag, close + 1);
        }
        p = close + 1;
        tag = std::strstr(p, kTagOpen);
    }
    out.append(p);
    return out;
}

// ---- Number tests -------------------------------------------------------------------------------

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Accepts a leading '-' or digit, then digits with at most one '.': "-", "5." and "-." pass, while
// ".5" and "1e3" do not.
bool IsNumber(const String& text) {
    if (text.empty()) return false;
    if (text[0] != '-' && !IsDigit(text[0])) return false;
    int points = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '.')
            ++points;
        else if (!IsDigit(text[i]))
            return false;
    }
    return points <= 1;
}

// Same first-character rule as IsNumber, then digits only; "-" alone passes.
bool IsInteger(const String& text) {
    if (text.empty()) return false;
    if (text[0] != '-' && !IsDigit(text[0])) return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// ---- Floating-point field -------------------------------------------------------------------

namespace {

/// Reads the mantissa and exponent of a floating-point field. Returns false on a failure, with
/// *useDefault telling whether the caller's default (a bad character) or 0 (no digits) answers.
bool ScanFloatField(const char* text, char terminator, const char** end, bool* noBlanks, double* result,
                    bool* useDefault) {
    *useDefault = true;
    if (!text) return false;
    double mantissa = 0.0;
    // scale is the place value of the next fraction digit (0.1, then 0.01, ...), so "2.75" builds
    // 2 + 0.7 + 0.05.
    double scale = 0.1;
    bool anyDigit = false;
    bool negative = false;
    bool sign = false;
    bool fraction = false;
    const char* p = text;
    auto fail = [&](const char* at) {
        if (end) *end = at;
        return false;
    };
    while (!AtFieldEnd(p, terminator)) {
        if (SkipBlank(p, noBlanks)) continue;
        const char c = *p;
        if (c == '#') {
            if (anyDigit) return fail(p);
            SkipComment(p, terminator, end);
            *result = 0.0;
            return true;
        } else if (c == '-') {
            // A '-' must come before the digits and the point; '+' is not accepted here, unlike in
            // the integer scanner.
            if (sign || anyDigit || fraction) return fail(p);
            sign = true;
            negative = true;
            ++p;
        } else if (c == '.') {
            if (fraction) return fail(p);
            fraction = true;
            ++p;
        } else if (c == '/') {
            p = SkipLine(p);
        } else if (c == 'e' || c == 'E') {
            if (!anyDigit) return fail(p);
            bool expNegative = false;
            Detail::ScanOutcome outcome;
            const char* expEnd = nullptr;
            const unsigned long long exponent =
                Detail::ScanIntegerField(p + 1, 10, terminator, &expEnd, noBlanks, &expNegative, &outcome, true);
            // The exponent runs from after the 'e' to the field end, in base 10 with '#' failing,
            // and ends the scan. "1.5e3" gives 1500 and "1.5e-2" gives 0.015; "1.5e0" fails with
            // the default.
            if (outcome != Detail::ScanOutcome::Value || exponent == 0) {
                if (end) *end = expEnd ? expEnd : p;
                return false;
            }
            if (end) *end = expEnd;
            const double power = static_cast<double>(exponent);
            double value = mantissa * std::pow(10.0, expNegative ? -power : power);
            *result = negative ? -value : value;
            return true;
        } else if (IsDigit(c)) {
            const int d = c - '0';
            if (fraction) {
                mantissa += d * scale;
                scale *= 0.1;
            } else {
                mantissa = mantissa * 10.0 + d;
            }
            anyDigit = true;
            ++p;
        } else {
            return fail(p);
        }
    }
    // A field with no digits, such as blanks only or a lone '-', answers 0 rather than the
    // caller's default.
    if (!anyDigit) {
        if (end) *end = p;
        *useDefault = false;
        return false;
    }
    if (end) *end = AfterField(p, terminator);
    *result = negative ? -mantissa : mantissa;
    return true;
}

}  // namespace

// *failed is set on failure and left untouched on success, so one flag can collect failures over
// several fields; a '#' comment succeeds with 0.
double ScanNumber(const char* text, char terminator, const char** end, bool* failed, bool* noBlanks,
                  double defaultValue) {
    double result = 0.0;
    bool useDefault = true;
    if (ScanFloatField(text, terminator, end, noBlanks, &result, &useDefault)) return result;
    if (failed) *failed = true;
    return useDefault ? defaultValue : 0.0;
}

float ScanNumber(const char* text, char terminator, const char** end, bool* failed, bool* noBlanks,
                 float defaultValue) {
    double result = 0.0;
    bool useDefault = true;
    // The float overload scans in double and narrows once, at the end.
    if (ScanFloatField(text, terminator, end, noBlanks, &result, &useDefault)) return static_cast<float>(result);
    if (failed) *failed = true;
    return useDefault ? defaultValue : 0.0f;
}

// ---- Text field -------------------------------------------------------------------------------

String ScanString(const char* text, bool skipBlanks, char terminator, const char** end, bool* failed, bool* noBlanks) {
    String out;
    if (!text) {
        if (failed) *failed = true;
        return out;
    }
    const char* p = text;
    // Tabs are dropped and clear *noBlanks; line ends are always dropped, spaces only with
    // skipBlanks, and '/' drops the rest of the line. Unlike in the number scanners, '#' is kept
    // as text.
    while (!AtFieldEnd(p, terminator)) {
        const char c = *p;
        if (c == '\t') {
            if (noBlanks) *noBlanks = false;
            ++p;
        } else if (c == '\n' || c == '\r' || (c == ' ' && skipBlanks)) {
            ++p;
        } else if (c == '/') {
            p = SkipLine(p);
        } else {
            // Room for 15 characters first, then 64, then twice as much each time.
            if (out.size() == out.capacity()) out.reserve(out.capacity() < 64 ? 64 : out.capacity() * 2);
            out += c;
            ++p;
        }
    }
    // Only a null text sets *failed; an empty field does not.
    if (end) *end = AfterField(p, terminator);
    return out;
}

// ---- Tokenizer
// ------------------------------------------------------------------------------------

StringTokenizer::StringTokenizer(String&& text, char delimiter, bool skipEmpty)
    : m_text(std::move(text)), m_delimiter(delimiter), m_skipEmpty(skipEmpty) {}

StringTokenizer::StringTokenizer(const String& text, char delimiter, bool skipEmpty)
    : m_text(text), m_delimiter(delimiter), m_skipEmpty(skipEmpty) {}

StringTokenizer::StringTokenizer(const char* text, char delimiter, bool skipEmpty)
    : m_text(text ? text : ""), m_delimiter(delimiter), m_skipEmpty(skipEmpty) {}

// m_position may equal the text size, so with empty tokens kept a trailing delimiter yields a last
// empty token: "a,,b," gives a, "", b, "", while skipEmpty gives only a and b. An empty text gives
// one empty token.
bool StringTokenizer::NextToken(String& token) {
    while (m_position <= m_text.size()) {
        std::size_t i = m_text.find(m_delimiter, m_position);
        if (i == String::npos) i = m_text.size();
        if (!m_skipEmpty || i > m_position) {
            token.assign(m_text, m_position, i - m_position);
            // Moves past the delimiter, or to one beyond the size at the end of the text, which
            // stops the loop on the next call.
            m_position = i + 1;
            return true;
        }
        m_position = i + 1;
    }
    return false;
}

}  // namespace VLib
