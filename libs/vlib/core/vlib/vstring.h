#pragma once
// The program's string type and its text layer: printf-style formatting that never truncates,
// UTF-8 / UTF-16 / UTF-32 conversions, case mapping and C-string copies. Narrow strings hold
// UTF-8. A conversion never stops on bad input: each bad sequence is reported through the debug
// output and replaced by '#'.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace VLib {

/// Allocator of the program's strings: every block comes from the global operator new.
/// Deliberately a type of its own, so a VLib::String is not a std::string.
template <class T>
struct IncompatibleAllocator {
    using value_type = T;

    IncompatibleAllocator() noexcept = default;
    template <class U>
    IncompatibleAllocator(const IncompatibleAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

    template <class U>
    bool operator==(const IncompatibleAllocator<U>&) const noexcept {
        return true;
    }
};

/// The program's narrow string; its content is UTF-8.
using String = std::basic_string<char, std::char_traits<char>, IncompatibleAllocator<char>>;
/// Wide strings hold UTF-16 units.
using WString = std::basic_string<char16_t, std::char_traits<char16_t>, IncompatibleAllocator<char16_t>>;

/// The replacement character of every encoding.
constexpr std::uint32_t kReplacementChar = '#';

// ---- Formatting -------------------------------------------------------------------------------

/// printf-style formatting into a new string of any length. A format that fails gives "" and
/// one assertion report.
String SPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The same with an argument list, which is read at most twice (through copies).
String VSPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// ---- One code point ---------------------------------------------------------------------------

/// Decodes one code point of zero-terminated UTF-8 at p; returns the position after the bytes
/// used. A zero byte ends a sequence like any non-continuation byte.
const char* UTF8ToUTF32Char(const char* p, std::uint32_t& codePoint);
/// The same within [p, end): a sequence cut off by end counts as broken; never reads at end.
/// At p == end it yields 0 and returns p.
const char* UTF8ToUTF32Char(const char* p, const char* end, std::uint32_t& codePoint);
/// Decodes one code point of zero-terminated UTF-16 at p.
const char16_t* UTF16ToUTF32Char(const char16_t* p, std::uint32_t& codePoint);
/// The same within [p, end).
const char16_t* UTF16ToUTF32Char(const char16_t* p, const char16_t* end, std::uint32_t& codePoint);
/// Writes 1 to 4 bytes and a zero; returns the byte count. destBufSize must be 5 or more.
std::size_t UTF32ToUTF8Char(std::uint32_t codePoint, char* out, std::size_t destBufSize);
/// The same into a buffer of 5 bytes.
std::size_t UTF32ToUTF8Char(std::uint32_t codePoint, char* out);
/// Writes one unit (second = 0) or a surrogate pair.
void UTF32ToUTF16Char(std::uint32_t codePoint, char16_t& first, char16_t& second);

/// Reads code points from a UTF-8 range; Next gives 0 at the end (and at a zero byte).
class UTF8Reader {
public:
    UTF8Reader(const char* text);
    UTF8Reader(const char* text, std::size_t count) : m_cur(text), m_end(text ? text + count : text) {}
    UTF8Reader(const String& s) : UTF8Reader(s.data(), s.size()) {}
    UTF8Reader(std::string_view s) : UTF8Reader(s.data(), s.size()) {}
    std::uint32_t Next();
    const char* Current() const { return m_cur; }

private:
    const char* m_cur;
    const char* m_end;
};

/// Reads code points from a UTF-16 range; Next gives 0 at the end (and at a zero unit).
class UTF16Reader {
public:
    UTF16Reader(const char16_t* text);
    UTF16Reader(const char16_t* text, std::size_t count) : m_cur(text), m_end(text ? text + count : text) {}
    UTF16Reader(const WString& s) : UTF16Reader(s.data(), s.size()) {}
    UTF16Reader(std::u16string_view s) : UTF16Reader(s.data(), s.size()) {}
    std::uint32_t Next();
    const char16_t* Current() const { return m_cur; }

private:
    const char16_t* m_cur;
    const char16_t* m_end;
};

// ---- Whole texts ------------------------------------------------------------------------------
// Each conversion stops at the end of its input or at the first zero code point.

String UTF16ToUTF8(const WString& text);
String UTF16ToUTF8(const char16_t* text);
String UTF16ToUTF8(const char16_t* text, std::size_t count);
WString UTF8ToUTF16(const String& text);
WString UTF8ToUTF16(const char* text);
WString UTF8ToUTF16(const char* text, std::size_t count);

// Into caller buffers: characters are written while they fit together with the terminator; the
// first one that does not fit ends the writing, but every character is still counted. The result
// is the size the whole text needs, terminator included, so result > size means it was cut.
// A terminator is written whenever the buffer size is not 0.
std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const WString& text);
std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const char16_t* text);
std::size_t UTF16ToUTF8(char* buf, std::size_t bufSize, const char16_t* text, std::size_t count);
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const String& text);
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const char* text);
std::size_t UTF8ToUTF16(char16_t* buf, std::size_t bufUnits, const char* text, std::size_t count);

/// Simple Unicode lower-casing of zero-terminated UTF-8.
String ToLowerUTF8(const char* text);
/// Simple Unicode upper-casing of zero-terminated UTF-8.
String ToUpperUTF8(const char* text);

// ---- Navigation inside UTF-8 strings ------------------------------------------------------------

/// Index of the next code point after i (size() at or past the end).
std::size_t UTF8NextCharIndex(const String& s, std::size_t i);
/// Index of the code point before i (0 at the start).
std::size_t UTF8PrevCharIndex(const String& s, std::size_t i);
/// Number of code points of a zero-terminated text.
std::size_t UTF8Length(const char* text);

// ---- C-string copies in allocator blocks ----------------------------------------------------------

/// Frees old, then returns a new SMem copy of src (null for a null src or a failed allocation).
char* CopyString(char* old, const char* src, int category = 0);
/// The same for at most len characters; a shorter src is reported and copied whole.
char* CopyStringN(char* old, const char* src, std::size_t len, int category = 0);
/// Frees p; returns null for assignment back to the pointer.
char* FreeString(char* p);

}  // namespace VLib
