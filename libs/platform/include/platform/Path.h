#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

/// A path in the form the operating system takes (slash separated, case as on disk).
/// Only the resolver makes one, so a path cannot reach a system call without being resolved.
class NativePath {
public:
    NativePath() = default;
    const std::string& str() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    bool empty() const { return m_path.empty(); }
    bool operator==(const NativePath&) const = default;

private:
    friend NativePath ResolvePath(std::string_view systemPath);
    friend class PathResolver;
    explicit NativePath(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

/// Turns a system path (backslash or slash separated) into a native one: each existing component
/// is matched case-insensitively (exact first, else the byte-smallest ASCII-folded match);
/// components that do not exist keep the case given. Thread-safe.
NativePath ResolvePath(std::string_view systemPath);

/// True when nothing is found under `below` (a relative path, spelt exactly as given: no
/// case-insensitive lookup, so a name that differs only in case does not count) inside `folder`
/// (looked up as any path is). False when it is there, or when that cannot be told (a folder on
/// its way may not be searched).
bool MissingAsNamed(std::string_view folder, std::string_view below);

/// Turns a native path into the system form (slashes become backslashes).
std::string ToSystemPath(std::string_view nativePath);

/// The current folder in system form (backslash separated, no trailing separator).
std::string GetCurrentDirectory();

/// Makes the folder the user typed (system or slash form; relative to the current folder unless
/// absolute) the one that every path beginning with programForm (the program's spelling of it,
/// such as its lower-cased form) resolves below. The typed spelling is used when it exists as
/// typed, links in it followed; otherwise it is looked up case-insensitively, once, now. The
/// folder is kept as an absolute real path, so nothing below it depends on the current folder.
/// Returns that path in system form. Registering a program form again replaces it. Paths below
/// the folder are printed beginning with the name typed (see ShownPath).
std::string SetRootFolder(std::string_view programForm, std::string_view typed);
/// Forgets every root folder (tests).
void ClearRootFolders();
/// The absolute system form of a path with every symbolic link resolved; of a path that does not
/// exist, that of its deepest existing folder followed by the rest as named.
std::string RealPath(std::string_view systemPath);

/// The names in a path's folder that equal its last component after ASCII case folding (itself
/// included when it exists), byte-sorted; empty when there is none.
std::vector<std::string> NamesDifferingInCase(std::string_view systemPath);
/// Gives an existing file the exact spelling of the path's last component when it exists only
/// spelt otherwise (one name differing in case). True when it was renamed.
bool MatchNameCase(std::string_view systemPath);

/// Forgets every cached directory listing (the cache also checks change times itself).
void ClearPathCache();

/// ASCII case folding used for name comparison.
char FoldAscii(char c);
/// True when two names are equal after ASCII case folding.
bool EqualsFolded(std::string_view a, std::string_view b);
/// The name after ASCII case folding.
std::string Folded(std::string_view name);

}  // namespace plat
