#pragma once
// Per-frame times of a few engine stages and, during a benchmark run, one CSV row per frame in
// four files (one per stage) under "benchmark" or "scenario" in the personal folder. Also the
// check of path components used in those names and a small string hash. Called by the host from
// one thread.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vlib/vstring.h"

namespace VLib {

inline constexpr int FRAMETIME_ENUMSIZE = 7;
inline constexpr int FRAMETIMETYPE_ENUMSIZE = 4;
inline constexpr int kBenchmarkStreamCount = 4;

/// One benchmark file: its name part and which frame time it writes.
struct BenchmarkStream {
    const char* Name;
    int Slot;
    int Type;
    String Unused;
};

class Timings {
public:
    /// Value types of a frame-time slot.
    enum ValueType { LAST = 0, SMOOTHED = 1, TOTAL = 2, SMOOTHED_TOTAL = 3 };

    /// Adds a frame's seconds to slot idx (0..6): last, smoothed, and both totals.
    static void FrameTimeAdd(int idx, double seconds);
    /// A slot's value of a type; 0 (with a report) outside the table.
    static double FrameTimeGet(int idx, int type);
    /// While the files are open: one row in each, then the frame number goes up.
    static void WriteFrameRow(int queueComponent, int processGeomCalls, int processGeomPassed, int drawcalls);
    /// Opens the files under benchmark/<test>/<date>.
    static void OpenFrapsFilesForTest(const String& test);
    /// Opens the files under scenario/<date and tag>/<test>; false when a name is not usable.
    static bool OpenFrapsFilesScenario(const String& test);
    /// Creates the folders in the personal folder and opens the four files; false when already
    /// open, a name is not usable or a folder cannot be made.
    static bool OpenFrapsFiles(const std::vector<String>& folders, const String& tag, const String& test,
                               const String& date);
    static void CloseFrapsFiles();
    static bool AreFilesOpen() { return FilesOpen; }

    // Settings of the benchmark files, set by the host.
    static String FrapsDate;
    static String FrapsTag;
    static String FrapsLabel;
    static BenchmarkStream BenchmarkStreams[kBenchmarkStreamCount];

private:
    static double FrameTimes[FRAMETIME_ENUMSIZE][FRAMETIMETYPE_ENUMSIZE];
    static std::FILE* Files[kBenchmarkStreamCount];
    static bool FilesOpen;
    static std::uint32_t FrameNumber;
    static bool CloseMessagePending;
};

/// True when text is 1 to 100 characters of letters, digits, blank, '-', '.', '_' (and ',' with
/// allowComma) and does not begin with '.'; otherwise reports why.
bool ValidatePathComponent(const String& text, bool allowComma);

/// 64-bit hash of the bytes of a text (FNV-style, multiply then xor with the sign-extended byte).
std::uint64_t HashString(const char* text);
std::uint64_t HashString(const char* data, std::size_t length);
std::uint64_t HashString(const String& text);

}  // namespace VLib
