#pragma once
// Stateless operations on strings and paths. Both '\' and '/' separate path components;
// GetExtension looks for the last '.' of the whole path, the operations that change an extension
// only at the file name. Case changes are ASCII only (ToLowerUTF8 in vstring.h folds Unicode).
// Nothing here touches the file system.

#include <string_view>

#include "vlib/vstring.h"

namespace VLib {

/// True when s ends with suffix (true for an empty suffix).
bool EndsWith(const String& s, const char* suffix);
/// In place: the first occurrence of what becomes with; an empty what inserts with in front.
void ReplaceFirst(String& s, const String& what, const String& with);
/// Every occurrence of what replaced in one left-to-right pass; an empty what changes nothing.
String ReplaceAll(const String& s, const String& what, const String& with);
/// False when any byte is an upper-case ASCII letter.
bool IsLowerCase(const String& s);
/// The letters A to Z become a to z; every other byte stays (so UTF-8 passes unchanged).
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
/// The letters a to z become A to Z; every other byte stays.
constexpr char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
/// In place, ASCII only; returns s.
String& ToLower(String& s);
String& ToUpper(String& s);
/// Copies, ASCII only; a null text gives an empty string.
String ToLowerCopy(std::string_view text);
String ToLowerCopy(const char* text);
String ToUpperCopy(std::string_view text);
String ToUpperCopy(const char* text);

/// Everything before the last separator; empty when there is none or it is the first character.
String GetDirectory(const String& path);
/// Everything after the last separator; the whole path when there is none.
String GetFileName(const String& path);
/// Name of the folder that holds the last component; empty when there is none.
String GetParentFolderName(const String& path);
/// From the last '.' to the end, lower-cased; empty when there is no '.'.
String GetExtension(const String& path);
/// Everything before the file name's extension dot (FindNameExtensionDot); the whole path when
/// the file name has none.
String RemoveExtension(const String& path);
/// In place: cut at the file name's extension dot, when it has one, and append "." and ext (given
/// without its dot). A dot in a folder name never counts.
void ReplaceExtension(String& path, const String& ext);
String ReplaceExtension(const String& path, const String& ext);
/// text inserted before the file name's extension dot; unchanged when the file name has none.
String InsertBeforeExtension(const String& path, const String& text);
/// Position of the last '.' of the last path component; npos when that component has none (a
/// '.' in a folder name is no extension).
std::size_t FindNameExtensionDot(std::string_view path);
/// Slashes become backslashes, doubled backslashes single (one pass), one trailing one dropped.
String NormalizePath(const String& path);
/// Non-empty, not starting with '.', only a-z A-Z 0-9 blank '-' '.' '_'.
bool IsValidFileName(const String& name);

}  // namespace VLib
