/*
 * Turns names read from documents into single path components, printing a warning when a name had
 * to change. It also refuses any output that would not land below its destination root, printing
 * an error through PrintProcessorError.
 */
#include "pass/OutputNames.h"

#include "pass/ProcessorOutput.h"
#include "platform/OutputFence.h"
#include "platform/ShownPath.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

VLib::String NameAsPathComponent(std::string_view name) {
    VLib::String component;
    component.reserve(name.size());
    size_t at = 0;
    // The loop runs to at == name.size(), so a trailing separator still ends a last, empty
    // segment. For "a/../b" the segments a, .. and b give "a" "_" "__" "_" "b", that is "a____b".
    while (at <= name.size()) {
        size_t end = at;
        while (end < name.size() && !IsSeparator(name[end])) {
            ++end;
        }
        const std::string_view segment = name.substr(at, end - at);
        if (segment == "." || segment == "..") {
            component.append(segment.size(), '_');
        } else {
            component.append(segment);
        }
        if (end < name.size()) {
            component += '_';
        }
        at = end + 1;
    }
    return component;
}

VLib::String DocumentNameAsPathComponent(const char* what, std::string_view name, const VLib::String& source) {
    VLib::String component = NameAsPathComponent(name);
    // The result is compared with the input rather than searched for separators, so any change, a
    // lone "." as well, draws the warning.
    if (std::string_view(component) != name) {
        PrintNow(VLib::SPrintf("WARNING -> \t%s <%s> in <%s> would name folders: its outputs are named <%s>\n", what,
                               VLib::String(name).c_str(), plat::ShownPath(source).c_str(), component.c_str()));
    }
    return component;
}

bool OutputBelowRoot(const VLib::String& output, const VLib::String& root) {
    // An empty root matches nothing, so every output is refused with the error.
    if (!root.empty() && plat::LiesBelow(output, root)) {
        return true;
    }
    PrintProcessorError(
        VLib::SPrintf("ERROR -> \tOutput <%s> does not lie below the destination folder <%s>: not written!\n",
                      plat::ShownPath(output).c_str(), plat::ShownPath(root).c_str()));
    return false;
}
