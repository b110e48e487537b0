#pragma once
// Times every file request of the loader: open, reads, decompression and close, one record per
// request, kept until exit. GenerateReport makes a text table per request or averaged per file.

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

#include "vlib/sys/sync.h"
#include "vlib/vstring.h"

namespace VLib {

class FileProfiler {
public:
    struct FileRequestInfo {
        std::int64_t OpenStart = 0;
        double OpenTime = 0;
        std::int64_t CloseStart = 0;
        double CloseTime = 0;
        std::int64_t ReadStart = 0;
        double ReadTime = 0;
        std::int64_t DecompressStart = 0;
        double DecompressTime = 0;
        std::uint32_t ReadCount = 0;
        bool Finished = false;
        bool Decompressed = false;
    };
    /// Columns of the report, the values of SortOrder.
    enum SortColumn : int {
        SORT_OPEN = 0,
        SORT_CLOSE,
        SORT_READS,
        SORT_READ,
        SORT_DECOMPRESS,
        SORT_NAME,
        SORT_CHRONOLOGICAL,
        SORT_COUNT
    };

    /// The one instance, built before main.
    static FileProfiler& Get();

    void OpenBegin(const String& name);
    void OpenEnd(const String& name);
    void ReadBegin(const String& name);
    void ReadEnd(const String& name);
    void CloseBegin(const String& name);
    void CloseEnd(const String& name);
    void DecompressBegin(const String& name);
    void DecompressEnd(const String& name);
    void FinishRequest(const String& name);

    /// The report of the finished records, at most maxRows rows (0: all), per request or averaged
    /// per file name.
    String GenerateReport(unsigned maxRows, bool aggregate);
    /// Forgets every record (tests start from an empty profiler).
    void Clear();

    int SortOrder = SORT_READ;
    bool SortAscending = false;
    bool LogOpens = false;

private:
    using RecordMap = std::multimap<String, FileRequestInfo>;
    struct NameHash {
        std::size_t operator()(const String& name) const {
            return std::hash<std::string_view>()(std::string_view(name.data(), name.size()));
        }
    };
    FileRequestInfo& FindOrAddRecord(const String& name);
    FileRequestInfo* GetNonDecompressedRequest(const String& name);
    /// The begin and end hooks of one stage: the start stamp, then the seconds since it.
    void StampStart(const String& name, std::int64_t FileRequestInfo::*start);
    void StampTime(const String& name, std::int64_t FileRequestInfo::*start, double FileRequestInfo::*time);

    RecordMap Records;
    /// The unfinished record of each name (a name has at most one: every hook finds it), so a
    /// hook costs the same however often the file was loaded before.
    std::unordered_map<String, RecordMap::iterator, NameHash> Unfinished;
    Mutex Lock;
};

}  // namespace VLib
