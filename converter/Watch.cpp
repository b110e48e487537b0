/*
 * Watches g_WatchPath for the converter and turns the watch's end or a stop signal into the
 * program's exit code. Start registers the handler with the watcher, Wait blocks the main thread,
 * and Stop or the destructor unwatch. Watcher callbacks, which may come from another thread, and
 * the detached stop-signal thread both report by setting flags in the shared WaitState under its
 * mutex and waking Wait. Watcher prints each distinct warning text only once.
 */
#include "Watch.h"

#include <iostream>
#include <thread>

#include "pass/DefaultDirectoryChangeHandler.h"
#include "Globals.h"
#include "pass/DirectoryWalker.h"
#include "platform/Errors.h"
#include "platform/ShownPath.h"
#include "Startup.h"
#include "vlib/vstring.h"

ConverterWatch::ConverterWatch() : m_state(std::make_shared<WaitState>()), m_watcher(*this) {}

ConverterWatch::~ConverterWatch() { m_watcher.UnwatchAllDirectories(); }

uint32_t ConverterWatch::Start(DefaultDirectoryChangeHandler& handler) {
    const VLib::String include = handler.GetIncludeFilter();
    m_startError = m_watcher.WatchDirectory(g_WatchPath, kConverterChangeFilter, &handler, true, include.c_str(),
                                            kFileExcludePatterns);
    // A failed start is recorded as an end right away, so Wait's predicate is already true and it
    // prints the start error instead of idling.
    if (m_startError != 0) {
        Ended(g_WatchPath, m_startError);
    }
    return m_startError;
}

void ConverterWatch::Stop() { m_watcher.UnwatchAllDirectories(); }

void ConverterWatch::PrintMonitorLine() {
    std::string line = "INFO: beginning to monitor [" + plat::ShownPath(g_WatchPath) + "] Destinations are";
    for (const VLib::String& destination : g_DestinationPaths) {
        if (!destination.empty()) {
            line += " [" + plat::ShownPath(destination) + "]";
        }
    }
    std::cout << line << std::endl;
}

void ConverterWatch::Watcher::On_WatchEndedByError(const VLib::String& directory, uint32_t error) {
    m_owner.Ended(directory, error);
}

void ConverterWatch::Watcher::On_WatcherWarning(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_warningsMutex);
    // insert reports false for a text already in m_warned, so a repeated warning is dropped.
    if (m_warned.insert(line).second) {
        std::cout << line << std::flush;
    }
}

void ConverterWatch::Ended(const VLib::String& directory, uint32_t error) {
    // The flags are set under the mutex Wait checks them with, so a wake sent between its check
    // and its sleep is not lost.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->ended = true;
    m_state->error = error;
    m_state->directory = directory;
    m_state->wake.notify_all();
}

int ConverterWatch::Wait() {
    // The stop signal has its own wait; it runs beside this one, which also hears of the end of
    // the watch. It is never joined: a process ending by the watch leaves it waiting.
    std::thread([state = m_state] {
        Startup::WaitForStopSignal();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopSignal = true;
        state->wake.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->wake.wait(lock, [this] { return m_state->stopSignal || m_state->ended; });
    // When a stop signal and an end are both recorded, the stop wins and the exit code is 0.
    if (m_state->stopSignal) {
        return 0;
    }
    // A nonzero m_startError means the watch never started; otherwise it ran and ended later.
    if (m_startError != 0) {
        std::cout << VLib::SPrintf("ERROR: unable to monitor [%s] (error %u); nothing is being watched, exiting.\n",
                                   plat::ShownPath(m_state->directory).c_str(), m_startError)
                  << std::flush;
    } else {
        char reason[256];
        std::cout << VLib::SPrintf(
                         "ERROR: the watch on [%s] has ended (error %u: %s); changes are no longer seen, "
                         "exiting.\n",
                         plat::ShownPath(m_state->directory).c_str(), m_state->error,
                         plat::ErrorText(m_state->error, reason, sizeof reason))
                  << std::flush;
    }
    return kExitWatchEnded;
}
