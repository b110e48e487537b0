/*
 * Text services on String: printf-style formatting, decoding and encoding single code points
 * between UTF-8, UTF-16 and UTF-32, readers that walk a text one code point at a time, whole-text
 * conversions into a String, WString or caller buffer, table-driven case mapping, byte-index
 * navigation by code point, and heap copies of C strings. Malformed input is reported with
 * Debug::Error and replaced by kReplacementChar, and the decoders always move forward at least one
 * unit. The readers feed the whole-text converters and the case mapper, whose loops end at the
 * first decoded 0.
 */
#include "vlib/vstring.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "vlib/casetables.h"
#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/sys/memory.h"

namespace VLib {

// ---- Formatting ---------------------------------------------------------------------------------

String VSPrintf(const char* format, va_list args) {
    // Short texts, nearly all messages, cost one pass through a stack buffer. For a longer one the
    // first pass has measured it already (the C library reports the full length), so it is
    // formatted once more, straight into the string.
    char buffer[1024];
    // vsnprintf consumes the va_list it is given, so each pass works on a copy and args stays
    // usable for the second pass.
    va_list pass;
    va_copy(pass, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, pass);
    va_end(pass);
    // A result below 1024 means the whole text and its terminator fit.
    if (n >= 0 && n < static_cast<int>(sizeof buffer)) return String(buffer, static_cast<size_t>(n));

    // len counts the terminator. A negative result, a format error, becomes 0 and is reported
    // below, as is a length past INT_MAX.
    long long len = (n < 0 ? -1LL : static_cast<long long>(n)) + 1;
    if (len <= 0 || len > INT_MAX) {
        // Each report site keeps its own static counter for ReportAssertionFailure.
        static std::atomic<unsigned> site{0};
        ReportAssertionFailure(site,
                               "Invalid printf result length, argument string too large or "
                               "uninitialized?",
                               "unreachable section", "VLib::VSPrintf", __FILE__, __LINE__, 0);
        return String();
    }
    String result;
    // The string gets room for the terminator that vsnprintf writes; the last resize drops it.
    result.resize(static_cast<size_t>(len));
    va_copy(pass, args);
    int m = std::vsnprintf(result.data(), static_cast<size_t>(len), format, pass);
    va_end(pass);
    if (static_cast<long long>(m) + 1 != len) {
        static std::atomic<unsigned> site{0};
        ReportAssertionFailure(site, "", "newlen + 1 == len", "VLib::VSPrintf", __FILE__, __LINE__, 0);
    }
    const std::size_t kept = m < 0 ? 0 : static_cast<std::size_t>(m);
    // Keeps m characters but never grows the string. For example, 1500 characters give len 1501,
    // and the string ends at size 1500.
    result.resize(kept < result.size() ? kept : result.size());
    return result;
}

String SPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    String result = VSPrintf(format, args);
    va_end(args);
    return result;
}

// ---- One code point -----------------------------------------------------------------------------

namespace {

constexpr const char kUTF8Decoder[] = "VLib::UTF8ToUTF32Char";
constexpr const char kUTF16Decoder[] = "VLib::UTF16ToUTF32Char";
constexpr const char kUTF8Encoder[] = "VLib::UTF32ToUTF8Char";
constexpr const char kUTF16Encoder[] = "VLib::UTF32ToUTF16Char";

bool IsContinuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

// Decodes at p; end null means the text is zero-terminated. A byte at or past end reads as 0,
// which is not a continuation byte, so a cut sequence counts as broken and nothing past the end
// (or past a terminator) is read.
const char* DecodeUTF8(const char* p, const char* end, std::uint32_t& cp) {
    auto at = [&](int k) -> unsigned {
        if (end && p + k >= end) return 0;
        return static_cast<unsigned char>(p[k]);
    };
    const unsigned a = at(0);
    // Lead bytes 0xC0-0xDF start 2 bytes, 0xE0-0xEF start 3 and 0xF0-0xF7 start 4. Bytes 0x80-0xBF
    // and 0xF8-0xFF fall through to the illegal-first-byte error.
    if (a < 0x80) {
        cp = a;
        return p + 1;
    }
    if (a >= 0xC0 && a <= 0xDF) {
        const unsigned b = at(1);
        if (!IsContinuation(b)) {
            Debug::Error("[%s] Illegal 2nd byte in 2-byte sequence %02x-%02x", kUTF8Decoder, a, b);
            cp = kReplacementChar;
            // A bad continuation byte consumes only the lead byte, so the next call starts again
            // at the byte that broke the sequence.
            return p + 1;
        }
        cp = ((a & 0x1F) << 6) | (b & 0x3F);
        // Overlong forms are rejected but still consume both bytes; for example C0 80 decodes to 0
        // and becomes the replacement character.
        if (cp <= 0x7F) {
            Debug::Error("[%s] Illegal 2-byte sequence %02x-%02x, encoding code point %x", kUTF8Decoder, a, b, cp);
            cp = kReplacementChar;
        }
        return p + 2;
    }
    if (a >= 0xE0 && a <= 0xEF) {
        const unsigned b = at(1);
        if (!IsContinuation(b)) {
            Debug::Error("[%s] Illegal 2nd byte in 3-byte sequence %02x-%02x", kUTF8Decoder, a, b);
            cp = kReplacementChar;
            return p + 1;
        }
        const unsigned c = at(2);
        if (!IsContinuation(c)) {
            Debug::Error("[%s] Illegal 3rd byte in 3-byte sequence %02x-%02x-%02x", kUTF8Decoder, a, b, c);
            cp = kReplacementChar;
            return p + 1;
        }
        cp = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
        // A 3-byte form must give more than 0x7FF; for example E0 80 80 would give 0.
        if (cp <= 0x7FF) {
            Debug::Error("[%s] Illegal 3-byte sequence %02x-%02x-%02x, encoding code point %x", kUTF8Decoder, a, b, c,
                         cp);
            cp = kReplacementChar;
        }
        return p + 3;
    }
    if (a >= 0xF0 && a <= 0xF7) {
        const unsigned b = at(1);
        if (!IsContinuation(b)) {
            Debug::Error("[%s] Illegal 2nd byte in 4-byte sequence %02x-%02x", kUTF8Decoder, a, b);
            cp = kReplacementChar;
            return p + 1;
        }
        const unsigned c = at(2);
        if (!IsContinuation(c)) {
            Debug::Error("[%s] Illegal 3rd byte in 4-byte sequence %02x-%02x-%02x", kUTF8Decoder, a, b, c);
            cp = kReplacementChar;
            return p + 1;
        }
        const unsigned d = at(3);
        if (!IsContinuation(d)) {
            Debug::Error("[%s] Illegal 4th byte in 4-byte sequence %02x-%02x-%02x-%02x", kUTF8Decoder, a, b, c, d);
            cp = kReplacementChar;
            return p + 1;
        }
        // For example, F0 9F 98 80 gives 0x1F000 | 0x600 | 0 = 0x1F600.
        cp = ((a & 7) << 18) | ((b & 0x3F) << 12) | ((c & 0x3F) << 6) | (d & 0x3F);
        // Rejects overlong 4-byte forms and values past the Unicode maximum; for example F4 90 80
        // 80 gives 0x110000.
        if (cp < 0x10000 || cp > 0x10FFFF) {
            Debug::Error("[%s] Illegal 4-byte sequence %02x-%02x-%02x-%02x, encoding code point %x", kUTF8Decoder, a, b,
                         c, d, cp);
            cp = kReplacementChar;
        }
        return p + 4;
    }
    Debug::Error("[%s] Illegal 1st byte in sequence %02x", kUTF8Decoder, a);
    cp = kReplacementChar;
    return p + 1;
}

// A unit outside D800-DFFF is the code point itself. A high surrogate D800-DBFF needs a low one
// next, and a low surrogate standing first is an error.
const char16_t* DecodeUTF16(const char16_t* p, const char16_t* end, std::uint32_t& cp) {
    const unsigned u = *p;
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        return p + 1;
    }
    if (u <= 0xDBFF) {
        // Past end the next unit reads as 0, which is not a low surrogate, so a cut pair gives the
        // replacement character.
        const unsigned v = (end && p + 1 >= end) ? 0u : static_cast<unsigned>(p[1]);
        if (v >= 0xDC00 && v <= 0xDFFF) {
            // ((u & 0x3FF) + 0x40) << 10 equals ((u - 0xD800) << 10) + 0x10000. For example, D83D
            // DE00 gives 0x7D << 10 = 0x1F400, and OR 0x200 gives 0x1F600.
            cp = (((u & 0x3FF) + 0x40) << 10) | (v & 0x3FF);
            return p + 2;
        }
        Debug::Error("[%s] Illegal low surrogate in UTF-16 sequence %04x-%04x", kUTF16Decoder, u, v);
        cp = kReplacementChar;
        return p + 1;
    }
    Debug::Error("[%s] Illegal high surrogate in UTF-16 sequence %04x", kUTF16Decoder, u);
    cp = kReplacementChar;
    return p + 1;
}

// Encodes without the buffer-size check; out holds 5 bytes.
std::size_t EncodeUTF8(std::uint32_t cp, char* out) {
    std::size_t n;
    if (cp <= 0x7F) {
        out[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp <= 0xFFFF) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else if (cp <= 0x10FFFF) {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    } else {
        Debug::Error("[%s] Invalid Unicode code point %x", kUTF8Encoder, cp);
        out[0] = static_cast<char>(kReplacementChar);
        n = 1;
    }
    // This terminator after the last byte is why out needs 5 bytes for a 4-byte sequence.
    out[n] = '\0';
    return n;
}

}  // namespace

const char* UTF8ToUTF32Char(const char* p, std::uint32_t& codePoint) { return DecodeUTF8(p, nullptr, codePoint); }

const char* UTF8ToUTF32Char(const char* p, const char* end, std::uint32_t& codePoint) {
    // An empty range gives code point 0 without moving, which ends the reader loops.
    if (p >= end) {
        codePoint = 0;
        return p;
    }
    return DecodeUTF8(p, end, codePoint);
}

const char16_t* UTF16ToUTF32Char(const char16_t* p, std::uint32_t& codePoint) {
    return DecodeUTF16(p, nullptr, codePoint);
}

const char16_t* UTF16ToUTF32Char(const char16_t* p, const char16_t* end, std::uint32_t& codePoint) {
    if (p >= end) {
        codePoint = 0;
        return p;
    }
    return DecodeUTF16(p, end, codePoint);
}

std::size_t UTF32ToUTF8Char(std::uint32_t codePoint, char* out, std::size_t destBufSize) {
    // Any size below 5 is refused, whatever the code point, because EncodeUTF8 may write four
    // bytes and a terminator.
    if (destBufSize <= 4) {
        char message[96];
        std::snprintf(message, sizeof message, "Invalid call, destbufsize %zu is too small [Zarn]", destBufSize);
        static std::atomic<unsigned> site{0};
        ReportAssertionFailure(site, message, "false", kUTF8Encoder, __FILE__, __LINE__, 0);
        // A buffer of nonzero size still gets an empty text.
        if (destBufSize != 0) out[0] = '\0';
        return 0;
    }
    return EncodeUTF8(codePoint, out);
}

// Unchecked overload: out must hold 5 bytes.
std::size_t UTF32ToUTF8Char(std::uint32_t codePoint, char* out) { return EncodeUTF8(codePoint, out); }

void UTF32ToUTF16Char(std::uint32_t codePoint, char16_t& first, char16_t& second) {
    if (codePoint > 0x10FFFF) {
        Debug::Error("[%s] Invalid Unicode code point %x", kUTF16Encoder, codePoint);
        first = static_cast<char16_t>(kReplacementChar);
        second = 0;
    } else if (codePoint < 0x10000) {
        first = static_cast<char16_t>(codePoint);
        second = 0;
    } else {
        // For example, 0x1F600 - 0x10000 = 0xF600 and >> 10 gives 0x3D, so D83D; 0x1F600 & 0x3FF =
        // 0x200 gives DE00.
        first = static_cast<char16_t>(0xD800 | ((codePoint - 0x10000) >> 10));
        second = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
    }
}

// ---- Readers ------------------------------------------------------------------------------------

UTF8Reader::UTF8Reader(const char* text) : m_cur(text), m_end(text ? text + std::strlen(text) : text) {}

std::uint32_t UTF8Reader::Next() {
    // A null text, or a reader already at the end, gives 0 and does not move.
    if (!m_cur || m_cur >= m_end) return 0;
    std::uint32_t cp = 0;
    m_cur = DecodeUTF8(m_cur, m_end, cp);
    return cp;
}

// The end is found by walking to the first zero unit.
UTF16Reader::UTF16Reader(const char16_t* text) : m_cur(text), m_end(text) {
    if (text) {
        while (*m_end) ++m_end;
    }
}

std::uint32_t UTF16Reader::Next() {
    if (!m_cur || m_cur >= m_end) return 0;
    std::uint32_t cp = 0;
    m_cur = DecodeUTF16(m_cur, m_end, cp);
    return cp;
}

// ---- Whole texts ----------------------------------------------------------------------------------

namespace {

// reserve is only a capacity hint; the UTF-8 text may need more bytes than that.
String ToUTF8(UTF16Reader reader, std::size_t reserve) {
    String result;
    result.reserve(reserve);
    char bytes[5];
    while (std::uint32_t cp = reader.Next()) result.append(bytes, EncodeUTF8(cp, bytes));
    return result;
}

WString ToUTF16(UTF8Reader reader, std::size_t reserve) {
    WString result;
    result.reserve(reserve);
    while (std::uint32_t cp = reader.Next()) {
        char16_t first, second;
        UTF32ToUTF16Char(cp, first, second);
        result.push_back(first);
        if (second) result.push_back(second);
    }
    return result;
}

// Returns the bytes needed, terminator included, counted over the whole text even when the buffer
// is too small, so a caller can compare it with bufSize to detect a cut. The test written + n <
// bufSize keeps one byte for the terminator. For example, "aé" into 3 bytes stores "a", because é
// needs 2 more, and returns 4.
std::size_t ToUTF8Buffer(char* buf, std::size_t bufSize, UTF16Reader reader) {
    std::size_t needed = 0, written = 0;
    bool full = false;
    char bytes[5];
    while (std::uint32_t cp = reader.Next()) {
        std::size_t n = EncodeUTF8(cp, bytes);
        // Once one character does not fit, nothing after it is written: the text is cut, never
        // written with a gap.
        if (!full && written + n < bufSize) {
            std::memcpy(buf + written, bytes, n);
            written += n;
        } else {
            full = true;
        }
        needed += n;
    }
    // With bufSize 0 nothing is written, not even a terminator.
    if (bufSize != 0) buf[written] = '\0';
    return needed + 1;
}

std::size_t ToUTF16Buffer(char16_t* buf, std::size_t bufUnits, UTF8Reader reader) {
    std::size_t needed = 0, written = 0;
    bool full = false;
    while (std::uint32_t cp = reader.Next()) {
        char16_t first, second;
        UTF32ToUTF16Char(cp, first, second);
        std::size_t n = second ? 2 : 1;
        // The same rule in units: a surrogate pair is stored whole or not at all, and one unit is
        // kept for the terminator.
        if (!full && written + n < bufUnits) {
            buf[written++] = first;
            if (second) buf[written++] = second;
        } else {
            full = true;
        }
        needed += n;
    }
    if (bufUnits != 0) buf[written] = 0;
    return needed + 1;
}

}  // namespace

String UTF16ToUTF8(const WString& text) { return ToUTF8(UTF16Reader(text), text.size()); }
String UTF16ToUTF8(const char16_t* text) {
    UTF16Reader reader(text);
    // The length is not known before the walk, so nothing is reserved.
    return ToUTF8(reader, 0);
}
String UTF16ToUTF8(const char16_t* text, std::size_t count) { return ToUTF8(UTF16Reader(text, count), count); }
WString UTF8ToUTF16(const String& text) { return ToUTF16(UTF8Reader(text), text.size()); }
WString UTF8ToUTF16(const char* text) { return ToUTF16(UTF8Reader(text), text ? std::strlen(text) : 0); }
WString UTF8ToUTF16(const char* text, std::size_t count) { return ToUTF16(UTF8Reader(text, count), count); }

std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const WString& text) {
    return ToUTF8Buffer(buf, bufSize, UTF16Reader(text));
}
std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const char16_t* text) {
    return ToUTF8Buffer(buf, bufSize, UTF16Reader(text));
}
std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const char16_t* text, std::size_t count) {
    return ToUTF8Buffer(buf, bufSize, UTF16Reader(text, count));
}
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const String& text) {
    return ToUTF16Buffer(buf, bufUnits, UTF8Reader(text));
}
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const char* text) {
    return ToUTF16Buffer(buf, bufUnits, UTF8Reader(text));
}
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const char* text, std::size_t count) {
    return ToUTF16Buffer(buf, bufUnits, UTF8Reader(text, count));
}

// ---- Case mapping ---------------------------------------------------------------------------------

namespace {

// Binary search over ranges ordered by code point; the table must be sorted for a range to be
// found. A code point inside a range maps by delta only when its distance from first is a multiple
// of stride. For example, a range with first 0x100, stride 2 and delta 1 maps 0x102 to 0x103 and
// leaves 0x103 as it is.
template <std::size_t N>
std::uint32_t MapCase(const Detail::CaseRange (&table)[N], std::uint32_t c) {
    // Held as a signed 64-bit value, so that the comparisons and cp + r.delta are done in signed
    // arithmetic.
    const std::int64_t cp = c;
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        const Detail::CaseRange& r = table[mid];
        if (r.last < cp) {
            lo = mid + 1;
        } else if (cp >= r.first) {
            if ((cp - r.first) % r.stride == 0) return static_cast<std::uint32_t>(cp + r.delta);
            return c;
        } else {
            hi = mid;
        }
    }
    return c;
}

template <std::size_t N>
String MapText(const Detail::CaseRange (&table)[N], const char* text) {
    String result;
    if (!text) return result;
    UTF8Reader reader(text);
    // Reserves the source's byte count as a starting capacity.
    result.reserve(std::strlen(text));
    char bytes[5];
    while (std::uint32_t cp = reader.Next()) result.append(bytes, EncodeUTF8(MapCase(table, cp), bytes));
    return result;
}

}  // namespace

String ToLowerUTF8(const char* text) { return MapText(Detail::kLowerCaseRanges, text); }
String ToUpperUTF8(const char* text) { return MapText(Detail::kUpperCaseRanges, text); }

// ---- Navigation -------------------------------------------------------------------------------------

std::size_t UTF8NextCharIndex(const String& s, std::size_t i) {
    const std::size_t size = s.size();
    if (i >= size) return size;
    // Skips continuation bytes after i and returns the next lead byte or size; whether i itself
    // starts a character is not checked.
    for (std::size_t n = i + 1; n < size; ++n) {
        if (!IsContinuation(static_cast<unsigned char>(s[n]))) return n;
    }
    return size;
}

std::size_t UTF8PrevCharIndex(const String& s, std::size_t i) {
    std::size_t m = i < s.size() ? i : s.size();
    if (m == 0) return 0;
    // Walks back over continuation bytes. Index 0 is returned even when it is itself a
    // continuation byte, and an i past the end starts from size.
    for (std::size_t n = m - 1;; --n) {
        if (n == 0 || !IsContinuation(static_cast<unsigned char>(s[n]))) return n;
    }
}

// Counts every byte that is not a continuation byte, stray bytes included; for example "aé" (61 C3
// A9) gives 2.
std::size_t UTF8Length(const char* text) {
    std::size_t count = 0;
    if (!text) return 0;
    for (const char* p = text; *p; ++p) {
        if (!IsContinuation(static_cast<unsigned char>(*p))) ++count;
    }
    return count;
}

// ---- C-string copies ----------------------------------------------------------------------------------

namespace {

char* CopyInto(const char* src, std::size_t len, int category) {
    // Allocates len + 1 bytes through SMem with the caller's category; a failed allocation returns
    // null.
    char* copy = static_cast<char*>(SMem::Allocate(len + 1, category, "char", len + 1, 16));
    if (!copy) return nullptr;
    std::memcpy(copy, src, len);
    copy[len] = '\0';
    return copy;
}

}  // namespace

// old is freed before src is read, so src must not point into old.
char* CopyString(char* old, const char* src, int category) {
    SMem::Free(old);
    if (!src) return nullptr;
    return CopyInto(src, std::strlen(src), category);
}

char* CopyStringN(char* old, const char* src, std::size_t len, int category) {
    SMem::Free(old);
    if (!src) return nullptr;
    // strnlen stops at a zero byte within len; a shorter source is reported and copied only up to
    // that zero.
    std::size_t actual = ::strnlen(src, len);
    if (actual < len) Debug::Error("CopyStringN() tstring '%s' shorter than len %zu", src, len);
    return CopyInto(src, actual, category);
}

// Returns null so that callers can write p = FreeString(p).
char* FreeString(char* p) {
    SMem::Free(p);
    return nullptr;
}

}  // namespace VLib
