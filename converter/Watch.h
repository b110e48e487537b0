#pragma once
// The converter's watch of its source tree: started after the initial pass, announced with the
// monitor line, then the main thread waits. The wait ends on a stop signal, or when the watch can
// no longer see changes (its folder was removed or cannot be read): then the program says so and
// ends with an error instead of idling while watching nothing.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "watch/DirectoryChangeWatcher.h"
#include "vlib/vstring.h"

class DefaultDirectoryChangeHandler;

/// Exit code when the watch ended by itself (it could not start, or its folder became unreadable).
inline constexpr int kExitWatchEnded = 2;
/// Change filter of the converter's watch: file names and last-write times.
inline constexpr uint32_t kConverterChangeFilter = plat::kNotifyChangeFileName | plat::kNotifyChangeLastWrite;

class ConverterWatch {
public:
    ConverterWatch();
    /// Stops the watch (before the handler it reports to goes).
    ~ConverterWatch();
    ConverterWatch(const ConverterWatch&) = delete;
    ConverterWatch& operator=(const ConverterWatch&) = delete;

    /// Watches g_WatchPath and everything below it for handler: its include patterns, the
    /// converter's file exclusions, file-name-only tests. Returns 0 or the watcher's error.
    uint32_t Start(DefaultDirectoryChangeHandler& handler);
    /// Stops the watch: every change it reported has reached the handler when this returns.
    void Stop();
    /// "INFO: beginning to monitor [<watch path>] Destinations are [<dest>]...\n" on std::cout.
    static void PrintMonitorLine();
    /// Waits, without using the processor, for a stop signal (returns 0) or for the end of the
    /// watch (prints why and returns kExitWatchEnded). A watch that did not start ends it at once.
    int Wait();

private:
    class Watcher : public CDirectoryChangeWatcher {
    public:
        explicit Watcher(ConverterWatch& owner)
            : CDirectoryChangeWatcher(FILTERS_CHECK_FILE_NAME_ONLY), m_owner(owner) {}

    protected:
        void On_WatchEndedByError(const VLib::String& directory, uint32_t error) override;
        /// Through std::cout, so the log has it too; each text once.
        void On_WatcherWarning(const std::string& line) override;

    private:
        ConverterWatch& m_owner;
        std::mutex m_warningsMutex;
        std::set<std::string> m_warned;
    };

    // Shared with the thread that waits for the stop signal, which may outlive this object.
    struct WaitState {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopSignal = false;
        bool ended = false;
        uint32_t error = 0;
        VLib::String directory;
    };

    void Ended(const VLib::String& directory, uint32_t error);

    std::shared_ptr<WaitState> m_state;
    uint32_t m_startError = 0;
    Watcher m_watcher;
};
