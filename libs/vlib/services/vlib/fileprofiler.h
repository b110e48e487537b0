#pragma once
// Times every file request of the loader: open, reads, decompression and close, one record per
// request, kept until Clear (a long-running host clears them after each report: each costs about
// 144 bytes). GenerateReport makes a text table per request or averaged per file.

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

    /// The record of one request, carried by the request: its hooks reach it at once, however many
    /// records there are and however many loads of one file are in flight. Empty until the
    /// request's first hook; a Clear makes it stale (the next hook then starts a new record).
    class Ticket {
    public:
        Ticket() = default;

    private:
        friend class FileProfiler;
        FileRequestInfo* Record = nullptr;
        std::uint64_t Generation = 0;
    };

    /// The one instance, built before main.
    static FileProfiler& Get();

    /// The hooks of one request: each times the record the ticket names, made by the first.
    void OpenBegin(const String& name, Ticket& ticket);
    void OpenEnd(const String& name, Ticket& ticket);
    void ReadBegin(const String& name, Ticket& ticket);
    void ReadEnd(const String& name, Ticket& ticket);
    void CloseBegin(const String& name, Ticket& ticket);
    void CloseEnd(const String& name, Ticket& ticket);
    void DecompressBegin(const String& name, Ticket& ticket);
    void DecompressEnd(const String& name, Ticket& ticket);
    /// Finishes the ticket's record; the ticket is empty afterwards.
    void FinishRequest(const String& name, Ticket& ticket);

    /// The hooks by name alone: each times the oldest unfinished record of the name (the
    /// decompression hooks the oldest one not yet decompressed), made when there is none. Only
    /// right while one request of a name is under way.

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
    /// Forgets every record and gives their memory back. Records are otherwise kept for the life
    /// of the process, one per request: a host that runs for hours clears them after its reports.
    void Clear();
    /// Records kept (finished or not).
    std::size_t RecordCount();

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
    /// The ticket's record, or a new one under the name when the ticket holds none (or a stale one).
    FileRequestInfo& RecordOf(const String& name, Ticket& ticket);
    void OpenEndOf(const String& name, FileRequestInfo& info);
    FileRequestInfo* GetNonDecompressedRequest(const String& name);
    /// The begin and end hooks of one stage: the start stamp, then the seconds since it.
    void StampStart(const String& name, std::int64_t FileRequestInfo::*start);
    void StampTime(const String& name, std::int64_t FileRequestInfo::*start, double FileRequestInfo::*time);

    RecordMap Records;
    /// The unfinished record of each name (a name has at most one: every hook finds it), so a
    /// hook costs the same however often the file was loaded before.
    std::unordered_map<String, RecordMap::iterator, NameHash> Unfinished;
    /// Counts the Clears: a ticket made before the last one names a record that is gone.
    std::uint64_t Generation = 1;
    Mutex Lock;
};

}  // namespace VLib
