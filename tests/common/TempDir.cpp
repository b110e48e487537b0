/*
 * Backs the temporary-folder class and the file helpers used by tests. TempDir owns one folder
 * made by mkdtemp and removes it recursively when destroyed. Its writers create parent folders on
 * demand. The free functions list the files below a root, find paths by case-folded names, and
 * read a file whole.
 */
#include "common/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testutil {

TempDir::TempDir(std::string_view prefix) {
    std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, hence the mutable string. On failure m_Path
    // stays empty, Path() reports it and the destructor does nothing.
    if (mkdtemp(templ.data())) m_Path = templ;
}

TempDir::~TempDir() {
    if (m_Path.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(m_Path, ec);
}

fs::path TempDir::MakeDir(const fs::path& relative) const {
    fs::create_directories(m_Path / relative);
    return m_Path / relative;
}

fs::path TempDir::WriteFile(const fs::path& relative, std::string_view content) const {
    const fs::path path = m_Path / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> PathsFolding(const fs::path& root, const std::string& relative) {
    const auto folded = [](std::string name) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    };
    std::vector<fs::path> found{root};
    // Matches one name at a time and keeps every entry whose lowercased name equals the component.
    // For "A/b" under a root holding both a/ and A/, entries from both folders go on to the next
    // step.
    for (const fs::path& component : fs::path(relative)) {
        std::vector<fs::path> next;
        for (const fs::path& folder : found) {
            std::error_code ec;
            // A path that cannot be listed, such as a matched file, sets ec and adds nothing
            // instead of throwing.
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
                if (folded(entry.path().filename().string()) == folded(component.string())) {
                    next.push_back(entry.path());
                }
            }
        }
        found = std::move(next);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testutil
