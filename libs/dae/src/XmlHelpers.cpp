#include "XmlHelpers.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>

namespace dae::detail {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <typename Fn>
bool ForEachToken(std::string_view text, Fn&& fn) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i >= text.size()) {
            break;
        }
        size_t start = i;
        while (i < text.size() && !IsSpace(text[i])) {
            ++i;
        }
        if (!fn(text.substr(start, i - start))) {
            return false;
        }
    }
    return true;
}

// Power of ten of the first significant digit of a decimal number ("0.05" gives -2, "1e39"
// gives 39), saturated far beyond any floating-point range; for numbers too large or too small
// even for a double.
int64_t DecimalMagnitude(std::string_view token) {
    constexpr int64_t kFar = int64_t{1} << 40;
    size_t i = 0;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        ++i;
    }
    int64_t position = 0;  // power of ten of the digit at i
    int64_t integerDigits = 0;
    for (size_t j = i; j < token.size() && token[j] >= '0' && token[j] <= '9'; ++j) {
        ++integerDigits;
    }
    position = integerDigits - 1;
    int64_t first = -kFar;  // no significant digit seen
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        if (token[i] == '.') {
            continue;
        }
        if (token[i] != '0' && first == -kFar) {
            first = position;
        }
        if (position > -kFar) {
            --position;
        }
    }
    int64_t exponent = 0;
    if (i < token.size()) {
        ++i;
        bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
            ++i;
        }
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            exponent = std::min(kFar, exponent * 10 + (token[i] - '0'));
        }
        exponent = negative ? -exponent : exponent;
    }
    return first == -kFar ? -kFar : first + exponent;
}

// The float nearest to a number outside the float range: the largest float of its sign when it
// is too large, zero (or the nearest subnormal) when it is too small.
float OutOfRangeFloat(std::string_view token, bool& saturated) {
    const bool negative = !token.empty() && token[0] == '-';
    double wide = 0.0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), wide);
    bool huge = false;
    if (ec == std::errc() && ptr == token.data() + token.size()) {
        if (std::fabs(wide) <= FLT_MAX) {
            return static_cast<float>(wide);
        }
        huge = true;
    } else {
        huge = DecimalMagnitude(token) >= 0;
    }
    if (!huge) {
        return negative ? -0.0f : 0.0f;
    }
    saturated = true;
    return negative ? -FLT_MAX : FLT_MAX;
}

}  // namespace

std::string_view Name(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->name) {
        return {};
    }
    return reinterpret_cast<const char*>(node->name);
}

bool IsElement(const xmlNode* node, std::string_view name) { return Name(node) == name; }

std::string Attribute(const xmlNode* node, const char* name, bool* present) {
    std::string value;
    xmlChar* raw = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    if (present) {
        *present = raw != nullptr;
    }
    if (raw) {
        value = reinterpret_cast<const char*>(raw);
        xmlFree(raw);
    }
    return value;
}

xmlNode* Child(const xmlNode* node, std::string_view name) {
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (IsElement(c, name)) {
            return c;
        }
    }
    return nullptr;
}

std::vector<xmlNode*> Children(const xmlNode* node, std::string_view name) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (IsElement(c, name)) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<xmlNode*> ElementsBelow(xmlNode* root) {
    std::vector<xmlNode*> out;
    std::vector<xmlNode*> stack;
    if (root) {
        stack.push_back(root);
    }
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        out.push_back(node);
        for (xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                stack.push_back(c);
            }
        }
    }
    return out;
}

std::string Text(const xmlNode* node) {
    // Only the element's own text: entity references are never expanded here, so a document
    // cannot make a small text grow without bound.
    std::string value;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            value += reinterpret_cast<const char*>(c->content);
        }
    }
    return value;
}

std::string_view TextView(const xmlNode* node, std::string& storage) {
    const xmlNode* only = nullptr;
    size_t texts = 0;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            only = c;
            ++texts;
        }
    }
    if (texts == 1) {
        return reinterpret_cast<const char*>(only->content);
    }
    storage = Text(node);
    return storage;
}

long Line(const xmlNode* node) { return node ? xmlGetLineNo(node) : 0; }

namespace {

// Texts at least twice this long are parsed in pieces on several threads: a large mesh's arrays
// hold megabytes of numbers.
constexpr size_t kPieceText = 256 * 1024;

// Parses text with parse(piece, values), in pieces cut at white space on several threads when it
// is long, appending the values in order to out. False when a piece fails.
template <typename T, typename Parse>
bool ParseInPieces(std::string_view text, std::vector<T>& out, Parse parse) {
    if (text.size() < 2 * kPieceText) {
        return parse(text, out);
    }
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t count = std::min(cores, text.size() / kPieceText);
    if (count < 2) {
        return parse(text, out);
    }
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t k = 1; k < count; ++k) {
        size_t cut = std::max(start, text.size() * k / count);
        while (cut < text.size() && !IsSpace(text[cut])) {
            ++cut;
        }
        pieces.push_back(text.substr(start, cut - start));
        start = cut;
    }
    pieces.push_back(text.substr(start));
    std::vector<std::vector<T>> values(pieces.size());
    std::vector<char> ok(pieces.size(), 0);
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < pieces.size(); ++k) {
        helpers.emplace_back([&, k] { ok[k] = parse(pieces[k], values[k]); });
    }
    ok[0] = parse(pieces[0], values[0]);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    size_t total = out.size();
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!ok[k]) {
            return false;
        }
        total += values[k].size();
    }
    out.reserve(total);
    for (const std::vector<T>& part : values) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return true;
}

bool ParseFloatPiece(std::string_view text, std::vector<float>& out, size_t& saturated) {
    return ForEachToken(text, [&](std::string_view token) {
        float value = 0.0f;
        const char* first = token.data();
        // from_chars takes no leading '+', which xs:float allows.
        if (*first == '+' && token.size() > 1) {
            ++first;
        }
        const char* last = token.data() + token.size();
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::result_out_of_range && ptr == last) {
            // Beyond the float range (from_chars then leaves the value alone): keep the nearest
            // float rather than refuse, and count the values that had to be cut to the largest.
            bool cut = false;
            value = OutOfRangeFloat(std::string_view(first, static_cast<size_t>(last - first)), cut);
            if (cut) {
                ++saturated;
            }
            ec = std::errc();
        }
        if (ec != std::errc() || ptr != last) {
            return false;
        }
        out.push_back(value);
        return true;
    });
}

bool ParseIntPiece(std::string_view text, std::vector<int64_t>& out) {
    return ForEachToken(text, [&](std::string_view token) {
        int64_t value = 0;
        const char* first = token.data();
        if (*first == '+' && token.size() > 1) {
            ++first;
        }
        auto [ptr, ec] = std::from_chars(first, token.data() + token.size(), value);
        if (ec != std::errc() || ptr != token.data() + token.size()) {
            return false;
        }
        out.push_back(value);
        return true;
    });
}

}  // namespace

bool ParseFloats(std::string_view text, std::vector<float>& out, size_t* saturated) {
    std::atomic<size_t> cut{0};
    const bool ok = ParseInPieces(text, out, [&](std::string_view piece, std::vector<float>& values) {
        size_t count = 0;
        const bool parsed = ParseFloatPiece(piece, values, count);
        cut += count;
        return parsed;
    });
    if (saturated) {
        *saturated += cut.load();
    }
    return ok;
}

bool ParseFloatsOrDecimalCommas(std::string_view text, std::vector<float>& out, size_t* saturated, bool* commas) {
    if (commas) {
        *commas = false;
    }
    const size_t kept = out.size();
    size_t cut = 0;
    if (ParseFloats(text, out, &cut)) {
        if (saturated) {
            *saturated += cut;
        }
        return true;
    }
    // A comma is never part of a number, so reading it as a point cannot change a text that
    // reads as it is; two commas or a point in one number still fail.
    if (text.find(',') == std::string_view::npos || text.find('.') != std::string_view::npos) {
        return false;
    }
    std::string pointed(text);
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    out.resize(kept);
    if (!ParseFloats(pointed, out, saturated)) {
        return false;
    }
    if (commas) {
        *commas = true;
    }
    return true;
}

bool ParseInts(std::string_view text, std::vector<int64_t>& out) { return ParseInPieces(text, out, ParseIntPiece); }

std::vector<std::string> ParseTokens(std::string_view text) {
    std::vector<std::string> out;
    ForEachToken(text, [&](std::string_view token) {
        out.emplace_back(token);
        return true;
    });
    return out;
}

void AppendFloat(std::string& text, float value) {
    if (value == 0.0f) {
        value = 0.0f;  // a negated zero reads back the same; "-0" only puzzles readers
    }
    char buffer[32];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (ec != std::errc()) {
        text += '0';
        return;
    }
    text.append(buffer, ptr);
}

std::string FormatFloats(const float* values, size_t count, size_t perLine) {
    std::string text;
    text.reserve(count * 10);
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            text += (perLine && i % perLine == 0) ? '\n' : ' ';
        }
        AppendFloat(text, values[i]);
    }
    return text;
}

std::string FormatInts(const uint32_t* values, size_t count) {
    std::string text;
    text.reserve(count * 6);
    char buffer[16];
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            text += ' ';
        }
        auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), values[i]);
        (void)ec;
        text.append(buffer, ptr);
    }
    return text;
}

void SetText(xmlNode* node, const std::string& text) {
    // xmlNodeSetContent would parse entity references; the numbers hold none, but escape anyway.
    xmlChar* escaped = xmlEncodeSpecialChars(node->doc, reinterpret_cast<const xmlChar*>(text.c_str()));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

void SetAttribute(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}

}  // namespace dae::detail
