#pragma once

#include <string>
#include <string_view>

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

/// Turns a native path into the system form (slashes become backslashes).
std::string ToSystemPath(std::string_view nativePath);

/// The current folder in system form (backslash separated, no trailing separator).
std::string GetCurrentDirectory();

/// Forgets every cached directory listing (the cache also checks change times itself).
void ClearPathCache();

/// ASCII case folding used for name comparison.
char FoldAscii(char c);
/// True when two names are equal after ASCII case folding.
bool EqualsFolded(std::string_view a, std::string_view b);

}  // namespace plat
