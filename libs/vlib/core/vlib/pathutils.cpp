/*
 * String and path helpers that work purely on text. Separators are found over both slash kinds.
 * The extension editors share FindNameExtensionDot, so a dot that lies before the last separator
 * never counts as an extension.
 */
#include "vlib/pathutils.h"

#include <cctype>
#include <cstring>

namespace VLib {
namespace {

constexpr std::size_t npos = String::npos;

std::size_t LastSeparator(const String& path) { return path.find_last_of("\\/"); }

}  // namespace

bool EndsWith(const String& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && std::memcmp(s.data() + s.size() - n, suffix, n) == 0;
}

void ReplaceFirst(String& s, const String& what, const String& with) {
    if (what.size() > s.size()) return;
    // An empty what matches at 0, so with is inserted in front; the size check above already
    // rejected a what longer than s.
    std::size_t pos = what.empty() ? 0 : s.find(what);
    if (pos == npos) return;
    s.replace(pos, what.size(), with);
}

String ReplaceAll(const String& s, const String& what, const String& with) {
    if (what.empty()) return s;
    String result;
    result.reserve(s.size());
    std::size_t p = 0;
    while (true) {
        // Searching resumes after each match, so matches never overlap: "aaa" with "aa" replaced
        // by "b" becomes "ba".
        std::size_t match = s.find(what, p);
        if (match == npos) {
            result.append(s, p, npos);
            return result;
        }
        result.append(s, p, match - p);
        result.append(with);
        p = match + what.size();
    }
}

bool IsLowerCase(const String& s) {
    for (unsigned char c : s) {
        // isalpha and islower take the byte as unsigned char, which keeps bytes above 127 within
        // their defined range.
        if (std::isalpha(c) && !std::islower(c)) return false;
    }
    return true;
}

String& ToLower(String& s) {
    for (char& c : s) c = ToLowerAscii(c);
    return s;
}

String& ToUpper(String& s) {
    for (char& c : s) c = ToUpperAscii(c);
    return s;
}

String ToLowerCopy(std::string_view text) {
    String copy(text);
    return ToLower(copy);
}

String ToLowerCopy(const char* text) { return ToLowerCopy(std::string_view(text ? text : "")); }

String ToUpperCopy(std::string_view text) {
    String copy(text);
    return ToUpper(copy);
}

String ToUpperCopy(const char* text) { return ToUpperCopy(std::string_view(text ? text : "")); }

String GetDirectory(const String& path) {
    std::size_t sep = LastSeparator(path);
    // A path such as "\file" has its separator at 0, which yields an empty directory rather than
    // the root.
    if (sep == npos || sep == 0) return String();
    return path.substr(0, sep);
}

String GetFileName(const String& path) {
    std::size_t sep = LastSeparator(path);
    if (sep == npos) return path;
    return path.substr(sep + 1);
}

String GetParentFolderName(const String& path) {
    std::size_t sep = LastSeparator(path);
    if (sep == npos || sep == 0) return String();
    // Only the same kind of separator as the last one ends the folder name.
    std::size_t before = path.rfind(path[sep], sep - 1);
    std::size_t start = before == npos ? 0 : before + 1;
    return path.substr(start, sep - start);
}

String GetExtension(const String& path) {
    // Searches the whole path, so "v1.2\ship" gives ".2\ship".
    std::size_t dot = path.rfind('.');
    if (dot == npos) return String();
    String ext = path.substr(dot);
    return ToLower(ext);
}

String RemoveExtension(const String& path) {
    const std::size_t dot = FindNameExtensionDot(path);
    if (dot == npos) return path;
    return path.substr(0, dot);
}

void ReplaceExtension(String& path, const String& ext) {
    // A dot in a folder name is no extension: "v1.2\ship" gets ".ext" appended, not cut at "v1".
    const std::size_t dot = FindNameExtensionDot(path);
    if (dot != npos) path.resize(dot);
    path.push_back('.');
    path.append(ext);
}

String ReplaceExtension(const String& path, const String& ext) {
    String copy(path);
    ReplaceExtension(copy, ext);
    return copy;
}

std::size_t FindNameExtensionDot(std::string_view path) {
    const std::size_t sep = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder, so no extension is reported.
    if (dot == npos || (sep != npos && dot < sep)) return npos;
    return dot;
}

String InsertBeforeExtension(const String& path, const String& text) {
    const std::size_t dot = FindNameExtensionDot(path);
    if (dot == npos) return path;
    String result(path);
    result.insert(dot, text);
    return result;
}

String NormalizePath(const String& path) {
    // "a//b/" becomes "a\\b\" and then "a\b\"; the final trailing backslash is then dropped,
    // giving "a\b". Three backslashes in a row reduce only to two.
    String result = ReplaceAll(path, "/", "\\");
    result = ReplaceAll(result, "\\\\", "\\");
    if (!result.empty() && result.back() == '\\') result.pop_back();
    return result;
}

bool IsValidFileName(const String& name) {
    // Rejects empty names and those starting with '.', which rules out "." and "..".
    if (name.empty() || name[0] == '.') return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
            c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace VLib
