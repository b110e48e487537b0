#pragma once
// The converter's small file and text services, shared by main, the change handler and every
// processor. Paths are in the program's form (backslash separated); the platform layer resolves
// them at the system call. None of these routines prints anything; failures show in the result and
// in plat::GetLastError().

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "vlib/vstring.h"

namespace FileUtils {

/// The three times of a file: creation, last access, last write (100-ns units).
using FileTimes = plat::FileTimes;

/// One item found by FindFiles: its name on disk and whether it is a folder.
using FindRecord = plat::DirEntry;

/// True when the path is an existing regular file that opens for reading; false for folders and
/// missing or unreadable files.
bool FileExists(std::string_view path);
/// FileExists on the path lower-cased byte by byte.
bool FileExistsLowerCase(std::string_view path);

/// What a test for reading finds at a path. A file that is there but refused is no gone file:
/// converting it fails, and its outputs stay.
enum class ReadState {
    kReadable,  ///< FileExists holds
    kGone,  ///< missing, a folder, held open for writing elsewhere, or a name too long to exist:
            ///< nothing to read now
    kUnreadable,  ///< there, but it cannot be opened for reading (permissions, a device, a loop)
    kUnknown,  ///< whether anything is there cannot be told: a folder on the way may not be searched
};
/// FileExists, telling a file that is gone from one that is there but cannot be read, and both
/// from a path that cannot be looked into; `reason` (when given) receives the system's error number
/// of a kUnreadable or kUnknown answer.
ReadState GetReadState(std::string_view path, uint32_t* reason = nullptr);
/// GetReadState of a path whose opening for reading has just failed with the error `openError`.
ReadState ReadStateAfterFailedOpen(std::string_view path, uint32_t openError);

/// Reads the three times of a file that FileExists accepts; false when it cannot.
bool GetFileTimes(std::string_view path, FileTimes& times);
/// Sets all three times of an existing file; false on failure.
bool SetFileTimes(std::string_view path, const FileTimes& times);
/// Gives the destination the source's three times; false when either path is empty (nothing is
/// touched then) or any step fails.
bool CopyFileTimes(std::string_view source, std::string_view destination);

/// Joins folder and name with one backslash (none when the folder is empty or already ends with
/// one, or the name is empty).
VLib::String JoinPath(std::string_view folder, std::string_view name);
/// True when either file is missing; else true when the later of creation and last-write time of
/// the first is at least that of the second.
bool IsNotOlder(std::string_view name1, std::string_view folder1, std::string_view name2, std::string_view folder2);

/// True when anything (file or folder) matches the pattern, whose last component may hold '*' and
/// '?' (compared without regard to case, as the system's find does); the first match goes to
/// record.
bool FindFiles(std::string_view pattern, FindRecord& record);

/// Creates the folder that holds path, with its missing parents: 0 when it exists afterwards
/// (also when it was there already), else the error number.
uint32_t CreateFolderOf(std::string_view path);

/// Deletes everything below the folder and keeps the folder. Symbolic links are removed as links,
/// never followed, so nothing outside the folder is touched. Single failures are passed over.
void DeleteDirectoryContents(std::string_view folder);

/// Byte-wise ASCII case copies.
VLib::String ToLower(std::string_view text);
VLib::String ToUpper(std::string_view text);
/// Case copies of a text the platform hands over (UTF-8 aware).
VLib::String CStringToLower(std::string_view text);
VLib::String CStringToUpper(std::string_view text);

/// First position of what in text, both lower-cased; 0 for an empty what; npos when not found.
size_t FindNoCase(std::string_view text, std::string_view what);
/// Last position of what in text, both lower-cased; text's length for an empty what.
size_t FindLastNoCase(std::string_view text, std::string_view what);

/// The converter's case-sensitive wildcard test: '*' any run, '?' any one character. The middle
/// pieces between '*'s may occur in any order, and the name's first character takes no part in
/// the match from the back (so "*.dae" also matches "xdae").
bool WildcardMatch(std::string_view pattern, std::string_view name);
/// True when the name matches any ';'-separated piece of the list; false for an empty list.
bool MatchesPatternList(std::string_view name, std::string_view patternList);

}  // namespace FileUtils

/// Appends the pieces of text between delimiter characters to list (which is not emptied first).
/// "a,,b" gives a, "" and b; a trailing delimiter gives a last empty piece; "" gives one empty piece.
void SplitString(std::string_view text, std::vector<VLib::String>& list, std::string_view delimiters);

/// A stopwatch in microseconds over the process clock (plat::GetClock, replaceable in tests).
class MicroStopwatch {
public:
    MicroStopwatch();
    /// Starts (or restarts) timing from now.
    void Start();
    /// Microseconds since Start; while running it reads the clock first.
    int64_t GetElapsed();
    /// Reads the clock a last time and stops.
    void Stop();
    bool IsRunning() const { return m_Running; }

private:
    void Update();

    bool m_Running = false;
    int64_t m_Start = 0;
    int64_t m_Elapsed = 0;
    int64_t m_Now = 0;
    uint64_t m_RawCounter = 0;
};
