#pragma once
// Small text services: hexadecimal, grouped decimal and floating-point texts of numbers, a
// reversible escape of control characters as bracketed octal tags ("[\011]" for a tab),
// number tests, scanners that read one typed field of a hand-written text up to a terminator,
// and a tokenizer that splits a text at a delimiter.

#include <concepts>
#include <cstddef>
#include <type_traits>

#include "vlib/vstring.h"

namespace VLib {

/// The integer types the helpers accept: every standard integer type except bool.
template <class T>
concept TextInteger = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
    !std::same_as<std::remove_cv_t<T>, wchar_t> && !std::same_as<std::remove_cv_t<T>, char8_t> &&
    !std::same_as<std::remove_cv_t<T>, char16_t> && !std::same_as<std::remove_cv_t<T>, char32_t>;

namespace Detail {
String HexText(long long value, bool bracketed);
String HexText(unsigned long long value, bool bracketed);
String IntegerText(bool negative, unsigned long long magnitude, unsigned long long widened, int base,
                   const char* separator);
}  // namespace Detail

// ---- Numbers as text
// ------------------------------------------------------------------------------

/// "0x" and the lower-case hexadecimal digits; a negative value as 0x-<magnitude> (-1 gives 0x-1).
/// A char is formatted as a number.
template <TextInteger T>
String ToHexText(T value) {
    if constexpr (std::is_signed_v<T>)
        return Detail::HexText(static_cast<long long>(value), false);
    else
        return Detail::HexText(static_cast<unsigned long long>(value), false);
}

/// The same between brackets: [0x1000].
template <TextInteger T>
String ToHexTextBracketed(T value) {
    if constexpr (std::is_signed_v<T>)
        return Detail::HexText(static_cast<long long>(value), true);
    else
        return Detail::HexText(static_cast<unsigned long long>(value), true);
}

/// Base 10: sign and magnitude, grouped in threes with separator when it is not null
/// (1,234,567). Base 8: "\0" and the octal digits of the value widened to 64 bits. Any other
/// base: "0x" and the hexadecimal digits of the widened value (-1 gives 0xffffffffffffffff).
template <TextInteger T>
String IntegerToString(T value, int base = 10, const char* separator = nullptr) {
    if constexpr (std::is_signed_v<T>) {
        // Widening keeps the sign; the magnitude is taken in unsigned arithmetic so that the most
        // negative value has one too.
        const unsigned long long widened = static_cast<unsigned long long>(static_cast<long long>(value));
        const bool negative = value < 0;
        return Detail::IntegerText(negative, negative ? 0ull - widened : widened, widened, base, separator);
    } else {
        const unsigned long long widened = static_cast<unsigned long long>(value);
        return Detail::IntegerText(false, widened, widened, base, separator);
    }
}

/// The value in the general presentation (trailing zeros dropped) with decimals digits after
/// the point for values of 1 or more in magnitude; decimals of 100 or more choose the precision
/// automatically. Infinities and NaN come out as "inf", "-inf" and "nan".
String FloatToString(float value, unsigned decimals);
String FloatToString(double value, unsigned decimals);

// ---- Escapes ----------------------------------------------------------------------------------

/// True when text holds a byte 1 to 31 or the tag opening "[\0".
bool NeedsEscaping(const char* text);
/// True when "[\0" occurs in text.
bool ContainsEscapeTag(const char* text);
/// Every byte 1 to 31 becomes "[\0<octal>]"; tags already in the text are protected so that
/// unescaping gives them back.
String EscapeControlCharacters(const char* text);
/// Reverses EscapeControlCharacters.
String UnescapeControlCharacters(const char* text);

// ---- Number tests -------------------------------------------------------------------------------

/// Not empty, '-' or a digit first, then only digits and at most one '.' (a lone '-' passes).
bool IsNumber(const String& text);
/// Not empty, '-' or a digit first, then only digits (a lone '-' passes).
bool IsInteger(const String& text);

// ---- Field scanners -----------------------------------------------------------------------------
// Each reads one field at text and stops at terminator or at the end of the text. end receives
// the position after the terminator (or the end), or the offending character on a failure.
// failed is only ever set to true and noBlanks only ever cleared; the caller initialises both.
// end, failed and noBlanks may be null. Blanks, tabs and line ends are skipped (blanks and tabs
// clear noBlanks), '/' skips to the end of the line, '#' before any digit makes the field a
// comment that reads as 0, '%' before any digit switches to base 2. A bad character fails with
// defaultValue; a field without digits fails with 0.

namespace Detail {
enum class ScanOutcome { Value, Comment, BadCharacter, NoDigits };
/// Reads an integer field as its magnitude and sign, accumulating in unsigned arithmetic where
/// wrapping is defined. hashFails makes '#' a bad character instead of a comment.
unsigned long long ScanIntegerField(const char* text, int base, char terminator, const char** end, bool* noBlanks,
                                    bool* negative, ScanOutcome* outcome, bool hashFails = false);
}  // namespace Detail

/// Integer field; base 0 reads "0x" as hexadecimal and otherwise decimal. A value too large
/// for T wraps.
template <TextInteger T>
T ScanNumber(const char* text, int base, char terminator, const char** end, bool* failed, bool* noBlanks,
             T defaultValue) {
    bool negative = false;
    Detail::ScanOutcome outcome;
    const unsigned long long raw = Detail::ScanIntegerField(text, base, terminator, end, noBlanks, &negative, &outcome);
    switch (outcome) {
        case Detail::ScanOutcome::Value: {
            using U = std::make_unsigned_t<T>;
            U value = static_cast<U>(raw);
            if (negative) value = static_cast<U>(U(0) - value);
            return static_cast<T>(value);
        }
        case Detail::ScanOutcome::Comment:
            return T(0);
        case Detail::ScanOutcome::NoDigits:
            if (failed) *failed = true;
            return T(0);
        case Detail::ScanOutcome::BadCharacter:
            break;
    }
    if (failed) *failed = true;
    return defaultValue;
}

/// Floating-point field: '-' and digits, one '.', and an exponent after 'e' or 'E' read as a
/// decimal integer field (an exponent of 0 or without digits is a failure).
float ScanNumber(const char* text, char terminator, const char** end, bool* failed, bool* noBlanks, float defaultValue);
double ScanNumber(const char* text, char terminator, const char** end, bool* failed, bool* noBlanks,
                  double defaultValue);

/// Text field: tabs and line ends are skipped (tabs clear noBlanks), blanks too when
/// skipBlanks is set, '/' skips to the end of the line.
String ScanString(const char* text, bool skipBlanks, char terminator, const char** end, bool* failed, bool* noBlanks);

// ---- Tokenizer
// ------------------------------------------------------------------------------------

/// Splits a text at a delimiter. Without skipEmpty a text gives one token more than it has
/// delimiters, empty ones included; with skipEmpty only non-empty tokens come out.
class StringTokenizer {
public:
    StringTokenizer(String&& text, char delimiter, bool skipEmpty);
    StringTokenizer(const String& text, char delimiter, bool skipEmpty);
    StringTokenizer(const char* text, char delimiter, bool skipEmpty);

    /// The next token; false when there is none left.
    bool NextToken(String& token);

private:
    String m_text;
    std::size_t m_position = 0;
    char m_delimiter;
    bool m_skipEmpty;
};

}  // namespace VLib
