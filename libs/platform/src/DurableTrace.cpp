// The test hook that watches the steps which make written files durable.

#include "platform/DurableTrace.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "FileInternal.h"

namespace plat {

namespace {

struct Trace {
    std::mutex mutex;
    DurableTrace trace;
    std::atomic<bool> armed{false};
};

Trace& TheTrace() {
    static Trace trace;
    return trace;
}

}  // namespace

void SetDurableTrace(DurableTrace trace) {
    Trace& t = TheTrace();
    const std::lock_guard<std::mutex> lock(t.mutex);
    t.armed = static_cast<bool>(trace);
    t.trace = std::move(trace);
}

namespace detail {

void TraceDurable(DurableStep step, const std::string& native, int error) {
    Trace& t = TheTrace();
    if (!t.armed.load(std::memory_order_relaxed)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (t.trace) {
        t.trace(step, native, error);
    }
}

}  // namespace detail

}  // namespace plat
