/*
 * Collects per-request timings of file opens, reads, decompression and closes into a multimap of
 * records keyed by file name, all under one mutex. Records are made in two ways. The name-only
 * hooks use Unfinished to find the one open record of a name, and FinishRequest by name closes it.
 * The ticket hooks carry a pointer to their own record in the caller's Ticket, which Clear
 * invalidates by bumping Generation. GenerateReport copies the finished records, optionally
 * averaged per name, sorts them by SortOrder and formats a fixed-width text table.
 */
#include "vlib/fileprofiler.h"

#include <algorithm>
#include <vector>

#include "vlib/debug.h"
#include "vlib/error.h"
#include "vlib/shownname.h"
#include "vlib/timer.h"

namespace VLib {

namespace {
// Built before main, like every other start-up object of the library.
[[maybe_unused]] FileProfiler& g_fileProfiler = FileProfiler::Get();

// Each title is padded to line up with the field widths of the row format in GenerateReport; the
// static_assert keeps the array in step with SortColumn.
constexpr const char* kTitles[FileProfiler::SORT_COUNT] = {
    "Open Time", "  Close Time", " Reads", " Read Time", "  Decompress", "  File Name", "     Chronological"};
static_assert(sizeof(kTitles) / sizeof(kTitles[0]) == FileProfiler::SORT_COUNT);

// A duration counts only when it was started and took time.
double Shown(std::int64_t start, double time) { return start > 0 && time > 0 ? time : 0.0; }
}  // namespace

FileProfiler& FileProfiler::Get() {
    // The heap object is never deleted, so it stays usable during static destruction at exit.
    static FileProfiler* instance = new FileProfiler();
    return *instance;
}

FileProfiler::FileRequestInfo& FileProfiler::FindOrAddRecord(const String& name) {
    const auto current = Unfinished.find(name);
    // A name with an unfinished record reuses it; otherwise a new record is made and registered as
    // that name's unfinished one. Multimap iterators stay valid through later inserts, so the
    // stored iterator stays good until Clear or FinishRequest.
    if (current != Unfinished.end()) return current->second->second;
    // A new record goes after the older records of its name.
    const auto added = Records.emplace_hint(Records.upper_bound(name), name, FileRequestInfo());
    Unfinished.emplace(name, added);
    return added->second;
}

FileProfiler::FileRequestInfo& FileProfiler::RecordOf(const String& name, Ticket& ticket) {
    // The stored pointer stays valid because multimap nodes never move; only Clear destroys them,
    // and it bumps Generation, which makes the ticket stale here.
    if (ticket.Record && ticket.Generation == Generation) return *ticket.Record;
    // Each request has a record of its own, after the older records of its name: two loads of one
    // file in flight at once never time each other's steps.
    const auto added = Records.emplace_hint(Records.upper_bound(name), name, FileRequestInfo());
    ticket.Record = &added->second;
    ticket.Generation = Generation;
    return added->second;
}

// Returns the first record of the name not yet decompressed, which is the oldest one, since new
// records go after older ones of the same name.
FileProfiler::FileRequestInfo* FileProfiler::GetNonDecompressedRequest(const String& name) {
    auto find = [this](const String& key) -> FileRequestInfo* {
        auto range = Records.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            if (!it->second.Decompressed) return &it->second;
        }
        return nullptr;
    };
    if (FileRequestInfo* info = find(name)) return info;
    String normalised = name;
    std::size_t pair;
    while (normalised.size() >= 2 && (pair = normalised.find("\\\\")) != String::npos) normalised.erase(pair, 1);
    if (FileRequestInfo* info = find(normalised)) return info;
    ReportAssertionFailure("Failed to locate the requested file record, cannot record decompression time!",
                           "unreachable section", "VLib::FileProfiler::GetNonDecompressedRequest", __FILE__, __LINE__);
    return nullptr;
}

void FileProfiler::StampStart(const String& name, std::int64_t FileRequestInfo::*start) {
    ScopedLock lock(Lock);
    FindOrAddRecord(name).*start = ReadPerformanceCounter();
}

void FileProfiler::StampTime(const String& name, std::int64_t FileRequestInfo::*start, double FileRequestInfo::*time) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = FindOrAddRecord(name);
    info.*time = PerformanceCounterSeconds(info.*start);
}

void FileProfiler::OpenBegin(const String& name) { StampStart(name, &FileRequestInfo::OpenStart); }

void FileProfiler::OpenEndOf(const String& name, FileRequestInfo& info) {
    info.OpenTime = PerformanceCounterSeconds(info.OpenStart);
    if (LogOpens) Debug::Print(Debug::CH_General, "File Opened: %s", ShownName(name).c_str());
}

void FileProfiler::OpenEnd(const String& name) {
    ScopedLock lock(Lock);
    OpenEndOf(name, FindOrAddRecord(name));
}

void FileProfiler::ReadBegin(const String& name) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = FindOrAddRecord(name);
    // Only the first read of a record sets the start, and each ReadEnd overwrites ReadTime.
    // ReadTime therefore spans from the first read's begin to the latest read's end, while
    // ReadCount counts every begin.
    if (info.ReadStart <= 0) info.ReadStart = ReadPerformanceCounter();
    ++info.ReadCount;
}

void FileProfiler::ReadEnd(const String& name) {
    StampTime(name, &FileRequestInfo::ReadStart, &FileRequestInfo::ReadTime);
}

void FileProfiler::CloseBegin(const String& name) { StampStart(name, &FileRequestInfo::CloseStart); }

void FileProfiler::CloseEnd(const String& name) {
    StampTime(name, &FileRequestInfo::CloseStart, &FileRequestInfo::CloseTime);
}

void FileProfiler::DecompressBegin(const String& name) {
    ScopedLock lock(Lock);
    if (FileRequestInfo* info = GetNonDecompressedRequest(name)) info->DecompressStart = ReadPerformanceCounter();
}

void FileProfiler::DecompressEnd(const String& name) {
    ScopedLock lock(Lock);
    if (FileRequestInfo* info = GetNonDecompressedRequest(name)) {
        info->DecompressTime = PerformanceCounterSeconds(info->DecompressStart);
        info->Decompressed = true;
    }
}

// An unknown name does nothing. Removing the name from Unfinished makes its next hook start a
// fresh record.
void FileProfiler::FinishRequest(const String& name) {
    ScopedLock lock(Lock);
    const auto current = Unfinished.find(name);
    if (current == Unfinished.end()) return;
    FileRequestInfo& info = current->second->second;
    Unfinished.erase(current);
    info.Finished = true;
    // A stage that began but never ended is timed up to now.
    if (!(info.OpenTime > 0)) info.OpenTime = PerformanceCounterSeconds(info.OpenStart);
    if (!(info.CloseTime > 0)) info.CloseTime = PerformanceCounterSeconds(info.CloseStart);
}

void FileProfiler::Clear() {
    ScopedLock lock(Lock);
    Unfinished.clear();
    Records.clear();
    // Bumping Generation makes every outstanding Ticket stale, as its pointer would name a freed
    // record.
    ++Generation;
}

std::size_t FileProfiler::RecordCount() {
    ScopedLock lock(Lock);
    return Records.size();
}

// ---- The hooks of one request ---------------------------------------------------------------------

void FileProfiler::OpenBegin(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    RecordOf(name, ticket).OpenStart = ReadPerformanceCounter();
}

void FileProfiler::OpenEnd(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    OpenEndOf(name, RecordOf(name, ticket));
}

void FileProfiler::ReadBegin(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = RecordOf(name, ticket);
    if (info.ReadStart <= 0) info.ReadStart = ReadPerformanceCounter();
    ++info.ReadCount;
}

void FileProfiler::ReadEnd(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = RecordOf(name, ticket);
    info.ReadTime = PerformanceCounterSeconds(info.ReadStart);
}

void FileProfiler::CloseBegin(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    RecordOf(name, ticket).CloseStart = ReadPerformanceCounter();
}

void FileProfiler::CloseEnd(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = RecordOf(name, ticket);
    info.CloseTime = PerformanceCounterSeconds(info.CloseStart);
}

void FileProfiler::DecompressBegin(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    RecordOf(name, ticket).DecompressStart = ReadPerformanceCounter();
}

void FileProfiler::DecompressEnd(const String& name, Ticket& ticket) {
    ScopedLock lock(Lock);
    FileRequestInfo& info = RecordOf(name, ticket);
    info.DecompressTime = PerformanceCounterSeconds(info.DecompressStart);
    info.Decompressed = true;
}

void FileProfiler::FinishRequest(const String& /*name*/, Ticket& ticket) {
    ScopedLock lock(Lock);
    // A ticket made before a Clear names a record that is gone: nothing is left to finish.
    if (!ticket.Record || ticket.Generation != Generation) {
        // The ticket is emptied in both branches, so a reused ticket always starts a new record at
        // its next hook.
        ticket = Ticket();
        return;
    }
    FileRequestInfo& info = *ticket.Record;
    ticket = Ticket();
    info.Finished = true;
    if (!(info.OpenTime > 0)) info.OpenTime = PerformanceCounterSeconds(info.OpenStart);
    if (!(info.CloseTime > 0)) info.CloseTime = PerformanceCounterSeconds(info.CloseStart);
}

String FileProfiler::GenerateReport(unsigned maxRows, bool aggregate) {
    ScopedLock lock(Lock);
    struct Row {
        const String* name;
        FileRequestInfo info;
    };
    std::vector<Row> rows;
    if (!aggregate) {
        // Rows hold copies of the info and a pointer to the map key; the pointer is used only
        // while the lock is held.
        for (const auto& [name, info] : Records)
            if (info.Finished) rows.push_back({&name, info});
    } else {
        for (auto it = Records.begin(); it != Records.end();) {
            auto last = Records.upper_bound(it->first);
            FileRequestInfo sum;
            // The starts are set to 1 so that Shown prints the averaged times, since Shown zeroes
            // any time whose start is not positive.
            sum.OpenStart = sum.CloseStart = sum.ReadStart = sum.DecompressStart = 1;
            unsigned count = 0;
            std::int64_t lastOpen = 0;
            for (auto r = it; r != last; ++r) {
                if (!r->second.Finished) continue;
                ++count;
                sum.ReadCount += r->second.ReadCount;
                sum.OpenTime += r->second.OpenTime;
                sum.CloseTime += r->second.CloseTime;
                sum.ReadTime += r->second.ReadTime;
                sum.DecompressTime += r->second.DecompressTime;
                // Keeps the last finished record's open stamp, used below as the row's OpenStart
                // for the chronological sort.
                lastOpen = r->second.OpenStart;
            }
            if (count > 0) {
                // Times are averaged over the finished records, while ReadCount stays a total. For
                // example, finished opens of 0.2 s and 0.4 s give 0.3 s, and reads of 3 and 5 give
                // 8. A name with no finished record gives no row.
                const double scale = 1.0 / count;
                sum.OpenTime *= scale;
                sum.CloseTime *= scale;
                sum.ReadTime *= scale;
                sum.DecompressTime *= scale;
                sum.OpenStart = lastOpen;
                rows.push_back({&it->first, sum});
            }
            it = last;
        }
    }
    const bool valid = SortOrder >= 0 && SortOrder < SORT_COUNT;
    // With an invalid SortOrder, the rows stay in map order and no column header gets a marker.
    if (!valid) {
        ReportAssertionFailure("Invalid sort criteria in file profiler report generation", "unreachable section",
                               "VLib::FileProfiler::GenerateReport", __FILE__, __LINE__);
    } else {
        const int order = SortOrder;
        auto less = [order](const Row& a, const Row& b) {
            switch (order) {
                case SORT_OPEN:
                    return a.info.OpenTime < b.info.OpenTime;
                case SORT_CLOSE:
                    return a.info.CloseTime < b.info.CloseTime;
                case SORT_READS:
                    return a.info.ReadCount < b.info.ReadCount;
                case SORT_READ:
                    return a.info.ReadTime < b.info.ReadTime;
                case SORT_DECOMPRESS:
                    return a.info.DecompressTime < b.info.DecompressTime;
                case SORT_NAME:
                    return *a.name < *b.name;
                default:
                    return a.info.OpenStart < b.info.OpenStart;
            }
        };
        if (SortAscending) {
            std::sort(rows.begin(), rows.end(), less);
        } else {
            // Descending order swaps the comparator's arguments rather than reversing the sorted
            // vector.
            std::sort(rows.begin(), rows.end(), [&less](const Row& a, const Row& b) { return less(b, a); });
        }
    }
    String text;
    for (int column = 0; column < SORT_COUNT; ++column) {
        text += kTitles[column];
        // The sorted column gets "(^)" or "(v)"; every other column gets three spaces, so the
        // headers stay aligned.
        text += valid && column == SortOrder ? (SortAscending ? "(^)" : "(v)") : "   ";
    }
    text += "\n  ";
    std::size_t shown = 0;
    for (const Row& row : rows) {
        // A maxRows of 0 shows every row.
        if (maxRows != 0 && shown >= maxRows) break;
        ++shown;
        const FileRequestInfo& info = row.info;
        // Each row ends in a newline and two spaces, which indent the next row to match the
        // header's indent.
        text += SPrintf("%11.7f%14.7f%9u%14.7f%14.7f   %s\n  ", Shown(info.OpenStart, info.OpenTime),
                        Shown(info.CloseStart, info.CloseTime), info.ReadCount, Shown(info.ReadStart, info.ReadTime),
                        Shown(info.DecompressStart, info.DecompressTime), row.name->c_str());
    }
    return text;
}

}  // namespace VLib
