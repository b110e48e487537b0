#include "pass/FileUtils.h"

#include <algorithm>
#include <limits>

#include "platform/Errors.h"
#include "vlib/pathutils.h"
#include "platform/ThreadMessages.h"

namespace {

// A middle piece of a wildcard pattern occurs in the name at some position; '?' matches any
// character, also past the name's end.
bool PieceOccurs(std::string_view piece, std::string_view name) {
    for (size_t at = 0; at < name.size(); ++at) {
        bool all = true;
        for (size_t k = 0; k < piece.size() && all; ++k) {
            const char c = piece[k];
            all = c == '?' || (at + k < name.size() && name[at + k] == c);
        }
        if (all) return true;
    }
    return false;
}

void DeleteContents(const VLib::String& folder) {
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries)) return;
    for (const plat::DirEntry& entry : entries) {
        const VLib::String path = FileUtils::JoinPath(folder, entry.name);
        if (entry.isSymlink) {
            // A link is removed as a link: its target may lie outside this tree.
            plat::DeleteFile(path);
        } else if (entry.isDirectory) {
            DeleteContents(path);
            plat::RemoveDirectory(path);
        } else {
            plat::DeleteFile(path);
        }
    }
}

// What a failed opening for reading says about the path; `reason` receives the error that
// decided a kUnreadable or kUnknown answer.
FileUtils::ReadState ClassifyFailedOpen(std::string_view path, uint32_t openError, uint32_t& reason) {
    using FileUtils::ReadState;
    reason = plat::kErrorSuccess;
    switch (openError) {
        case plat::kErrorFileNotFound:
        case plat::kErrorPathNotFound:
        case plat::kErrorSharingViolation:
        case plat::kErrorLockViolation:
        // No file can carry a name longer than the file system allows.
        case plat::kErrorFilenameExcedRange:
            return ReadState::kGone;
        case plat::kErrorAccessDenied: {
            // A folder is refused with the same number as a file this program may not open, and so
            // is any name in a folder that may not be searched: there the file may or may not be.
            const uint32_t attributes = plat::GetFileAttributes(path);
            if (attributes != plat::kInvalidFileAttributes) {
                if ((attributes & plat::kFileAttributeDirectory) != 0) return ReadState::kGone;
                reason = openError;
                return ReadState::kUnreadable;
            }
            const uint32_t lookup = plat::GetLastError();
            if (lookup == plat::kErrorFileNotFound || lookup == plat::kErrorPathNotFound ||
                lookup == plat::kErrorFilenameExcedRange) {
                return ReadState::kGone;
            }
            reason = lookup;
            return ReadState::kUnknown;
        }
        default:
            reason = openError;
            return ReadState::kUnreadable;
    }
}

}  // namespace

namespace FileUtils {

bool FileExists(std::string_view path) { return plat::FileOpensForReading(path); }

bool FileExistsLowerCase(std::string_view path) { return FileExists(ToLower(path)); }

ReadState GetReadState(std::string_view path, uint32_t* reason) {
    if (plat::FileOpensForReading(path)) {
        return ReadState::kReadable;
    }
    const uint32_t error = plat::GetLastError();
    uint32_t why = plat::kErrorSuccess;
    const ReadState state = ClassifyFailedOpen(path, error, why);
    if (reason != nullptr) {
        *reason = why;
    }
    plat::SetLastError(error);
    return state;
}

ReadState ReadStateAfterFailedOpen(std::string_view path, uint32_t openError) {
    uint32_t why = plat::kErrorSuccess;
    const ReadState state = ClassifyFailedOpen(path, openError, why);
    plat::SetLastError(openError);
    return state;
}

bool GetFileTimes(std::string_view path, FileTimes& times) {
    // The readability test and the times from one opening of the file.
    return plat::GetReadableFileTimes(path, times);
}

bool SetFileTimes(std::string_view path, const FileTimes& times) {
    const uint32_t attributes = plat::GetFileAttributes(path);
    if (attributes == plat::kInvalidFileAttributes) return false;
    if (attributes & plat::kFileAttributeDirectory) {
        // Only files are opened for writing; a folder refuses as the system refuses it.
        plat::SetLastError(plat::kErrorAccessDenied);
        return false;
    }
    return plat::SetFileTimes(path, times);
}

bool CopyFileTimes(std::string_view source, std::string_view destination) {
    if (source.empty() || destination.empty()) return false;
    FileTimes times;
    if (!FileUtils::GetFileTimes(source, times)) return false;
    return FileUtils::SetFileTimes(destination, times);
}

VLib::String JoinPath(std::string_view folder, std::string_view name) {
    VLib::String joined(folder);
    if (!folder.empty() && folder.back() != '\\' && !name.empty()) joined += '\\';
    joined += name;
    return joined;
}

bool IsNotOlder(std::string_view name1, std::string_view folder1, std::string_view name2, std::string_view folder2) {
    plat::FileInfo first, second;
    if (!plat::GetFileInfo(JoinPath(folder1, name1), first)) return true;
    if (!plat::GetFileInfo(JoinPath(folder2, name2), second)) return true;
    const plat::FileTime later1 = std::max(first.times.creation, first.times.lastWrite);
    const plat::FileTime later2 = std::max(second.times.creation, second.times.lastWrite);
    return later1 >= later2;
}

bool FindFiles(std::string_view pattern, FindRecord& record) { return plat::FindFirstFile(pattern, record); }

void DeleteDirectoryContents(std::string_view folder) { DeleteContents(VLib::String(folder)); }

VLib::String ToLower(std::string_view text) { return VLib::ToLowerCopy(text); }

VLib::String ToUpper(std::string_view text) { return VLib::ToUpperCopy(text); }

// The program never leaves the C locale, where the platform string's case change touches the
// ASCII letters only: the same as the byte-wise copies.
VLib::String CStringToLower(std::string_view text) { return ToLower(text); }
VLib::String CStringToUpper(std::string_view text) { return ToUpper(text); }

size_t FindNoCase(std::string_view text, std::string_view what) {
    if (what.size() > text.size()) return std::string_view::npos;
    return ToLower(text).find(ToLower(what));
}

size_t FindLastNoCase(std::string_view text, std::string_view what) {
    if (what.empty()) return text.size();
    return ToLower(text).rfind(ToLower(what));
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    std::string_view work = pattern;
    const size_t n = name.size();

    // Front: the pattern's characters up to its first '*' against the name's first ones.
    if (work.empty() || work.front() != '*') {
        size_t i = 0;
        for (; i < n; ++i) {
            if (i >= work.size()) return false;  // the end of the pattern equals nothing
            if (work[i] == '*') break;
            if (work[i] != '?' && work[i] != name[i]) return false;
        }
        if (i < n) work = work.substr(i);
    }

    // Back: from the last characters backwards down to the name's second one, up to a '*'.
    if (!work.empty() && work.back() != '*') {
        size_t j = work.size() - 1;
        for (size_t i = n; i-- > 1;) {
            if (work[j] == '*') break;
            if (work[j] != '?' && work[j] != name[i]) return false;
            if (j == 0) break;  // pattern used up; what is left to test is empty
            --j;
        }
        work = work.substr(0, j);
    }

    // Middle: every piece between '*'s occurs somewhere in the name.
    size_t from = 0;
    for (;;) {
        const size_t star = work.find('*', from);
        const std::string_view piece =
            work.substr(from, star == std::string_view::npos ? std::string_view::npos : star - from);
        if (!piece.empty() && !PieceOccurs(piece, name)) return false;
        if (star == std::string_view::npos) return true;
        from = star + 1;
    }
}

bool MatchesPatternList(std::string_view name, std::string_view patternList) {
    if (patternList.empty()) return false;
    for (;;) {
        const size_t semi = patternList.find(';');
        if (WildcardMatch(patternList.substr(0, semi), name)) return true;
        if (semi == std::string_view::npos) return false;
        patternList.remove_prefix(semi + 1);
    }
}

}  // namespace FileUtils

void SplitString(std::string_view text, std::vector<VLib::String>& list, std::string_view delimiters) {
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(delimiters, start);
        if (at == std::string_view::npos) {
            list.emplace_back(text.substr(start));
            return;
        }
        list.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

MicroStopwatch::MicroStopwatch() = default;

void MicroStopwatch::Start() {
    m_Start = plat::GetClock().NowMicroseconds();
    m_RawCounter = static_cast<uint64_t>(m_Start);
    m_Running = true;
}

void MicroStopwatch::Update() {
    m_Now = plat::GetClock().NowMicroseconds();
    m_RawCounter = static_cast<uint64_t>(m_Now);
    if (m_Now >= m_Start) {
        m_Elapsed = m_Now - m_Start;
    } else {
        // The clock went back (a wrapped tick count): count across the wrap. Unsigned arithmetic
        // keeps the sum defined.
        const uint64_t wrapped = static_cast<uint64_t>(m_Now) - static_cast<uint64_t>(m_Start) +
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        m_Elapsed = static_cast<int64_t>(wrapped);
    }
}

int64_t MicroStopwatch::GetElapsed() {
    if (m_Running) Update();
    return m_Elapsed;
}

void MicroStopwatch::Stop() {
    Update();
    m_Running = false;
}

uint32_t FileUtils::CreateFolderOf(std::string_view path) {
    const uint32_t result = plat::CreateDirectoryRecursive(VLib::GetDirectory(VLib::String(path)));
    return result == plat::kErrorAlreadyExists ? plat::kErrorSuccess : result;
}
