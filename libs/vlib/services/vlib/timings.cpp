/*
 * Keeps smoothed and total frame times per slot and, while benchmark files are open, writes one
 * CSV row per frame to each stream's file. The open calls check the tag, test and date before they
 * become folder and file names, create the folders through the file service and restart the frame
 * number at 0. WriteFrameRow writes only between a successful open and CloseFrapsFiles. Path
 * component checking and a 64-bit string hash live here too.
 */
#include "vlib/timings.h"

#include "vlib/debug.h"
#include "vlib/fileio.h"
#include "vlib/sys/check.h"
#include "vlib/timeutils.h"

namespace VLib {

double Timings::FrameTimes[FRAMETIME_ENUMSIZE][FRAMETIMETYPE_ENUMSIZE] = {};
std::FILE* Timings::Files[kBenchmarkStreamCount] = {};
bool Timings::FilesOpen = false;
std::uint32_t Timings::FrameNumber = 0;
bool Timings::CloseMessagePending = true;

namespace {

constexpr std::size_t kMaxComponentLength = 100;
constexpr std::uint64_t kHashStart = 0x811C9DC5ull;
constexpr std::uint64_t kHashFactor = 16777619ull;

bool PathComponentChar(char c, bool allowComma) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
        c == '.' || c == '_' || (allowComma && c == ',');
}

}  // namespace

void Timings::FrameTimeAdd(int idx, double seconds) {
    if (idx < 0 || idx >= FRAMETIME_ENUMSIZE) {
        VLIB_CHECK_NAMED(false, "VLib::Timings::FrameTimeAdd", "idx >= 0 && idx < FRAMETIME_ENUMSIZE",
                         SPrintf("FrameTime() bad idx %d", idx).c_str());
        return;
    }
    double* slot = FrameTimes[idx];
    // An exponential average: a smoothed 0.020 s and a new 0.040 s give 0.95*0.020 + 0.05*0.040 =
    // 0.021 s.
    slot[SMOOTHED] = 0.95 * slot[SMOOTHED] + 0.05 * seconds;
    slot[LAST] = seconds;
    slot[TOTAL] += seconds;
    slot[SMOOTHED_TOTAL] += slot[SMOOTHED];
}

double Timings::FrameTimeGet(int idx, int type) {
    if (idx < 0 || idx >= FRAMETIME_ENUMSIZE || type < 0 || type >= FRAMETIMETYPE_ENUMSIZE) {
        VLIB_CHECK_NAMED(false, "VLib::Timings::FrameTimeGet",
                         "idx >= 0 && idx < FRAMETIME_ENUMSIZE && type >= 0 && type < FRAMETIMETYPE_ENUMSIZE",
                         SPrintf("FrameTime() bad idx/type %d/%d", idx, type).c_str());
        return 0.0;
    }
    return FrameTimes[idx][type];
}

void Timings::WriteFrameRow(int queueComponent, int processGeomCalls, int processGeomPassed, int drawcalls) {
    if (!FilesOpen) return;
    // Streams whose file failed to open stay null and are skipped; each row gives the stream's
    // chosen slot and type and that slot's last time, both in milliseconds.
    for (int s = 0; s < kBenchmarkStreamCount; ++s) {
        if (!Files[s]) continue;
        const BenchmarkStream& stream = BenchmarkStreams[s];
        std::fprintf(Files[s], "%5d, %10.3f, %10.4f, %d, %d, %d, %d\n", static_cast<int>(FrameNumber),
                     FrameTimeGet(stream.Slot, stream.Type) * 1000.0, FrameTimeGet(stream.Slot, LAST) * 1000.0,
                     queueComponent, processGeomCalls, processGeomPassed, drawcalls);
    }
    // Counted once per call, not per file, so every file shares the same frame numbers.
    ++FrameNumber;
}

bool Timings::OpenFrapsFiles(const std::vector<String>& folders, const String& tag, const String& test,
                             const String& date) {
    // Only one set of files at a time; the date may contain commas, as the default date format
    // uses them.
    if (FilesOpen || !ValidatePathComponent(date, true)) return false;
    // The tag and the test name become parts of folder and file names: refuse what could lead
    // out of the benchmark folder.
    if ((!tag.empty() && !ValidatePathComponent(tag, false)) || (!test.empty() && !ValidatePathComponent(test, false)))
        return false;
    FileIOClass& files = FileIOClass::GetInstance();
    if (!files.MakeDirs(String(), folders, true)) {
        VLIB_CHECK_NAMED(false, "VLib::Timings::OpenFrapsFiles", "unreachable section",
                         "Timings::OpenFrapsFiles() MakeDir failed! (check debug-output) @Pell");
        return false;
    }
    String path;
    // Folders are joined, each followed by '/', to form the prefix of every file name, which then
    // lists tag, test, date, win, FrapsLabel and the stream name, separated by commas.
    for (const String& folder : folders) path += folder + "/";
    FrameNumber = 0;
    for (int s = 0; s < kBenchmarkStreamCount; ++s) {
        const String name = SPrintf("%s\\%s,%s,%s,%s,%s,%s.csv", path.c_str(), tag.c_str(), test.c_str(), date.c_str(),
                                    "win", FrapsLabel.c_str(), BenchmarkStreams[s].Name);
        Files[s] = files.OpenWriteFile(name, false, false, true, 0);
        if (Files[s])
            std::fputs(
                "Frame, AbsTime (ms), Time (ms), QueueComponent, ProcessGeomCalls, "
                "ProcessGeomPassed, Drawcalls\n",
                Files[s]);
    }
    // Set even when some files failed to open, so a later open is refused until CloseFrapsFiles.
    FilesOpen = true;
    return true;
}

void Timings::OpenFrapsFilesForTest(const String& test) {
    std::vector<String> folders{"benchmark"};
    if (!test.empty()) folders.push_back(test);
    // Without FrapsDate the current time is formatted as comma-separated fields; the result of the
    // open is not checked.
    const String date = !FrapsDate.empty() ? FrapsDate : TimeToString("%Y,%m,%d,%H,%M,%S");
    folders.push_back(date);
    OpenFrapsFiles(folders, FrapsTag, test, date);
}

bool Timings::OpenFrapsFilesScenario(const String& test) {
    if (FrapsDate.empty()) {
        VLIB_CHECK_NAMED(false, "VLib::Timings::OpenFrapsFilesScenario", "unreachable section",
                         "Timings::OpenFrapsFilesScenario() empty FrapsDate! @Pell");
        return false;
    }
    if (!FrapsTag.empty() && !ValidatePathComponent(FrapsTag, false)) {
        VLIB_CHECK_NAMED(
            false, "VLib::Timings::OpenFrapsFilesScenario", "unreachable section",
            SPrintf("Timings::OpenFrapsFilesScenario() invalid FrapsTag '%s'! @Pell", FrapsTag.c_str()).c_str());
        return false;
    }
    if (!test.empty() && !ValidatePathComponent(test, false)) {
        VLIB_CHECK_NAMED(
            false, "VLib::Timings::OpenFrapsFilesScenario", "unreachable section",
            SPrintf("Timings::OpenFrapsFilesScenario() invalid testname '%s'! @Pell", test.c_str()).c_str());
        return false;
    }
    // The second folder is the date, followed by a space and the tag when a tag is set.
    std::vector<String> folders{"scenario", FrapsTag.empty() ? FrapsDate : FrapsDate + " " + FrapsTag};
    folders.push_back(test);
    return OpenFrapsFiles(folders, FrapsTag, test, FrapsDate);
}

void Timings::CloseFrapsFiles() {
    if (!FilesOpen) {
        // The not-running error is reported only once; nothing in these files sets the flag back.
        if (CloseMessagePending) {
            Debug::Error("Timings::CloseFrapsFiles() can't stop because it's not running!");
            CloseMessagePending = false;
        }
        return;
    }
    for (std::FILE*& file : Files) {
        if (file) std::fclose(file);
        file = nullptr;
    }
    FilesOpen = false;
}

bool ValidatePathComponent(const String& text, bool allowComma) {
    const char* why = nullptr;
    char bad = 0;
    // A component must be non-empty, at most 100 characters and not start with a dot, which rules
    // out . and ..; every character must then be a letter, digit, space, hyphen, dot or
    // underscore, or a comma with allowComma, so 'a,b' passes only with allowComma.
    if (text.empty())
        why = "ValidatePathComponent(%s, %d) empty! @Pell/Dalm";
    else if (text.size() > kMaxComponentLength)
        why = "ValidatePathComponent(%s, %d) too long! @Pell/Dalm";
    else if (text[0] == '.')
        why = "ValidatePathComponent(%s, %d) starts with .! @Pell/Dalm";
    else
        for (char c : text)
            if (!PathComponentChar(c, allowComma)) {
                bad = c;
                break;
            }
    if (!why && bad == 0) return true;
    // The report gives the text, the comma flag and, for a bad character, that character and its
    // hex value.
    const String message = why ? SPrintf(why, text.c_str(), allowComma ? 1 : 0)
                               : SPrintf("ValidatePathComponent(%s, %d) invalid char '%c' 0x%hhx! @Pell/Dalm",
                                         text.c_str(), allowComma ? 1 : 0, bad, static_cast<unsigned char>(bad));
    VLIB_CHECK_NAMED(false, "VLib::ValidatePathComponent", "unreachable section", message.c_str());
    return false;
}

std::uint64_t HashString(const char* data, std::size_t length) {
    std::uint64_t hash = kHashStart;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte multiplies, then XORs the sign-extended byte, so bytes from 0x80 up set all 56
        // high bits; an empty input returns the start value.
        hash *= kHashFactor;
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(data[i])));
    }
    return hash;
}

std::uint64_t HashString(const char* text) {
    std::uint64_t hash = kHashStart;
    // Stops at the first NUL, while the String overload hashes by size, NULs inside included.
    for (; *text; ++text) {
        hash *= kHashFactor;
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(*text)));
    }
    return hash;
}

std::uint64_t HashString(const String& text) { return HashString(text.data(), text.size()); }

}  // namespace VLib
