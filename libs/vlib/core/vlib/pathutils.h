#pragma once
// Stateless operations on strings and paths. Both '\' and '/' separate path components; the
// extension operations look for the last '.' of the whole path. Case changes are ASCII only.
// Nothing here touches the file system.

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
/// In place, ASCII only; returns s.
String& ToLower(String& s);
String& ToUpper(String& s);
String ToLowerCopy(const String& s);
String ToLowerCopy(const char* text);
String ToUpperCopy(const String& s);
String ToUpperCopy(const char* text);

/// Everything before the last separator; empty when there is none or it is the first character.
String GetDirectory(const String& path);
/// Everything after the last separator; the whole path when there is none.
String GetFileName(const String& path);
/// Name of the folder that holds the last component; empty when there is none.
String GetParentFolderName(const String& path);
/// From the last '.' to the end, lower-cased; empty when there is no '.'.
String GetExtension(const String& path);
/// Everything before the last '.'; the whole path when there is none.
String RemoveExtension(const String& path);
/// In place: cut at the last '.' and append "." and ext (given without its dot).
void ReplaceExtension(String& path, const String& ext);
String ReplaceExtension(const String& path, const String& ext);
/// text inserted before the last '.'; unchanged when there is none.
String InsertBeforeExtension(const String& path, const String& text);
/// Position of the last '.' of the last path component; npos when that component has none (a
/// '.' in a folder name is no extension).
std::size_t FindNameExtensionDot(std::string_view path);
/// Slashes become backslashes, doubled backslashes single (one pass), one trailing one dropped.
String NormalizePath(const String& path);
/// Non-empty, not starting with '.', only a-z A-Z 0-9 blank '-' '.' '_'.
bool IsValidFileName(const String& name);

}  // namespace VLib
