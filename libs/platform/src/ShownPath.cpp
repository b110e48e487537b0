#include "platform/ShownPath.h"

#include "FileInternal.h"

namespace plat {

namespace {

std::string Shown(const std::string& slash) {
    std::string native, typed;
    size_t formLength = 0;
    if (!detail::FindRoot(slash, native, typed, formLength)) {
        return detail::ResolveNative(slash, false);
    }
    // A root's own parts are never looked up, so the resolved path begins with the root's folder
    // as it was registered; only what lies below it is exchanged for the spelling on disk.
    const std::string below = slash.substr(formLength);
    const std::string resolved = detail::ResolveNative(native + below, false);
    if (resolved.size() < native.size() || resolved.compare(0, native.size(), native) != 0) {
        return typed + below;
    }
    return typed + resolved.substr(native.size());
}

}  // namespace

std::string ShownPath(std::string_view programPath) {
    const std::string slash = detail::SlashFormAsGiven(programPath);
    std::string shown = Shown(slash);
    // A folder printed with its closing separator keeps it: the text says it is a folder.
    if (!slash.empty() && slash.back() == '/' && (shown.empty() || shown.back() != '/')) {
        shown += '/';
    }
    return shown;
}

std::string ShownPathAsNamed(std::string_view programPath) {
    const std::string slash = detail::SlashFormAsGiven(programPath);
    std::string native, typed;
    size_t formLength = 0;
    if (!detail::FindRoot(slash, native, typed, formLength)) {
        return slash;
    }
    return typed + slash.substr(formLength);
}

}  // namespace plat
