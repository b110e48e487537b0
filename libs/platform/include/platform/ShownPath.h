#pragma once

#include <string>
#include <string_view>

namespace plat {

/// The form in which a path is printed for the user: one that pastes into a shell and names what
/// is on disk. `programPath` is a path in the program's form (backslash or slash separated, roots
/// spelt as registered with SetRootFolder). The result has slash separators; a path below a root
/// begins with the root as the user typed it (a relative root stays relative), and every component
/// below it, and every component of a path below no root, is spelt as found on disk (the name
/// ResolvePath picks among case twins); components that do not exist keep the case given.
/// Thread-safe; costs what a ResolvePath costs.
std::string ShownPath(std::string_view programPath);

/// ShownPath without any lookup: the root as the user typed it, then the rest exactly as given.
/// For a path that names what was on disk when it was reported, a file just removed included:
/// a name that differs only in case is never shown in its place. Costs no system call.
std::string ShownPathAsNamed(std::string_view programPath);

}  // namespace plat
