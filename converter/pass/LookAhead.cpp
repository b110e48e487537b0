#include "pass/LookAhead.h"

#include <algorithm>
#include <string_view>

#include "pass/FileUtils.h"
#include "pass/SharedOutputs.h"
#include "platform/Process.h"
#include "vlib/pathutils.h"

DefaultDirectoryChangeHandler::LookAhead::LookAhead(const std::deque<FileChangeRecord>& pending,
                                                    const DefaultDirectoryChangeHandler& handler, bool conversions)
    : m_handler(handler), m_generation(handler.m_writeGeneration), m_slots(pending.size()) {
    for (size_t i = 0; i < pending.size(); ++i) {
        if (Eligible(pending[i])) {
            m_slots[i].record = &pending[i];
        }
    }
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    // Conversions run on the processors the process may use; the pass mostly waits for them.
    const unsigned threads =
        conversions ? std::max(1u, plat::UsableProcessorCount()) : std::min(kMaxLookAheadThreads, cores - 1);
    for (unsigned t = 0; t < threads; ++t) {
        m_threads.emplace_back([this] { Work(); });
    }
}

DefaultDirectoryChangeHandler::LookAhead::~LookAhead() {
    m_stop = true;
    // Past every window, so that no worker stays asleep.
    m_done.store(m_slots.size() + kLookAheadWindow, std::memory_order_release);
    m_done.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

DefaultDirectoryChangeHandler::Prepared* DefaultDirectoryChangeHandler::LookAhead::Take(
    size_t index, const FileChangeRecord& record) {
    // The work of the records behind is of no further use; results a worker has not handed
    // over yet are its own to drop.
    for (; m_released < index && m_released < m_slots.size(); ++m_released) {
        Slot& passed = m_slots[m_released];
        if (passed.record != nullptr && passed.state.load(std::memory_order_acquire) == kReady) {
            passed.prepared.DropWork();
        }
    }
    m_done.store(index, std::memory_order_release);
    if (index % kLookAheadWakeStep == 0) {
        m_done.notify_all();  // workers waiting for room go on
    }
    if (index >= m_slots.size()) {
        return nullptr;
    }
    Slot& slot = m_slots[index];
    if (slot.record == nullptr) {
        return nullptr;
    }
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kLeft, std::memory_order_acq_rel)) {
        return nullptr;  // no worker got to it yet: quicker done here than waited for
    }
    int state = kCopying;
    for (;;) {
        state = slot.state.load(std::memory_order_acquire);
        if (state == kCopying) {
            continue;  // the worker is reading the record: a moment
        }
        if (state == kConverting) {
            // Doing the conversion again would take as long as waiting for it.
            slot.state.wait(kConverting, std::memory_order_acquire);
            continue;
        }
        if (state != kTaken) {
            break;
        }
        // A worker is on it. Mostly it is done within the time the pass would take itself;
        // a worker that the system has set aside for a while is not waited for.
        const auto giveUp =
            std::chrono::steady_clock::now() + (m_workOnly.load() ? kCopyAheadPatience : kLookAheadPatience);
        while ((state = slot.state.load(std::memory_order_acquire)) == kTaken &&
               std::chrono::steady_clock::now() < giveUp) {}
        expected = kTaken;
        if (state == kTaken && slot.state.compare_exchange_strong(expected, kLeft, std::memory_order_acq_rel)) {
            return nullptr;
        }
    }
    if (state != kReady) {
        return nullptr;
    }
    Prepared& prepared = slot.prepared;
    const bool sameRecord = record.RetryCount == 0 && &record == slot.record && prepared.path == record.ReportedPath;
    prepared.current =
        sameRecord && prepared.answered && slot.generation == m_generation.load(std::memory_order_acquire);
    if (prepared.current) {
        ++m_used;
    } else if (sameRecord && prepared.HasWork()) {
        ++m_offered;
    }
    if (!prepared.current && ++m_stale >= kLookAheadStaleLimit && m_stale * 4 > m_used) {
        // A pass that writes makes most answers stale. Where it mostly copies or converts, the
        // workers go on making that work alone (their answers would only add lookups of
        // folders the pass keeps changing); otherwise they would only compete with it for the
        // disk.
        if (m_offered * 2 >= m_stale) {
            m_workOnly = true;
        } else {
            m_stop = true;
        }
    }
    return sameRecord ? &prepared : nullptr;
}

void DefaultDirectoryChangeHandler::LookAhead::Work() {
    std::vector<FileChangeProcessorInterface*> processors;
    VLib::String path;
    Listed listed;
    for (;;) {
        const size_t index = m_next.fetch_add(1);
        if (index >= m_slots.size()) {
            return;
        }
        // Asleep while the window is full: the pass wakes the workers as it moves on.
        for (size_t done = m_done.load(std::memory_order_acquire); index >= done + kLookAheadWindow;
             done = m_done.load(std::memory_order_acquire)) {
            if (m_stop.load()) {
                return;
            }
            m_done.wait(done, std::memory_order_acquire);
        }
        if (m_stop.load()) {
            return;
        }
        Slot& slot = m_slots[index];
        int expected = kFree;
        if (slot.record == nullptr ||
            !slot.state.compare_exchange_strong(expected, kCopying, std::memory_order_acq_rel)) {
            continue;
        }
        // Read before the disk is: a write of the pass from here on makes the result stale.
        slot.generation = m_generation.load(std::memory_order_acquire);
        // The record is read only while kCopying: once the pass stops waiting for the result
        // it may be done with the record and destroy it.
        m_handler.ProcessorsFor(slot.record->Extension, processors);
        path = slot.record->ReportedPath;
        listed.withoutCaseTwin = slot.record->ListedWithoutCaseTwin;
        listed.withoutRival = slot.record->ListedWithoutRival;
        listed.caseTwins = slot.record->ListedCaseTwins;
        slot.state.store(kTaken, std::memory_order_release);
        SlotClaim claim(slot.state);
        if (m_workOnly.load()) {
            PrepareWork(path, listed, processors, slot.prepared, claim);
        } else {
            Prepare(path, listed, processors, slot.prepared, claim);
        }
        // The pass may have stopped waiting and worked the record out itself; once a
        // conversion has begun, it waits.
        expected = kTaken;
        if (!slot.state.compare_exchange_strong(expected, kReady, std::memory_order_acq_rel)) {
            if (expected == kConverting) {
                slot.state.store(kReady, std::memory_order_release);
                slot.state.notify_all();
            } else {
                slot.prepared.DropWork();
            }
        }
    }
}

bool DefaultDirectoryChangeHandler::LookAhead::CaseTwinFirst(const VLib::String& path,
                                                             const std::vector<std::string>& sources) {
    // As the pass chooses (ChooseAmongCaseTwins): the byte-smallest of them.
    return !sources.empty() && std::string_view(sources.front()) != std::string_view(VLib::GetFileName(path));
}

bool DefaultDirectoryChangeHandler::LookAhead::RivalFirst(const std::vector<SharedOutput>& shared) {
    return std::any_of(shared.begin(), shared.end(),
                       [](const SharedOutput& entry) { return entry.main && entry.rival < entry.owner; });
}
