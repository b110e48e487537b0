#pragma once
// File queues of either kind for the tests of the queue itself, and the wait for their next event.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/FileQueue.h"

namespace testutil {

/// A queue of the given kind: "pool" for the worker pool, "" for io_uring where the kernel allows.
inline std::unique_ptr<plat::FileQueue> MakeQueue(const char* kind) {
    const char* was = std::getenv("VO_FILE_IO");
    const std::string old = was ? was : "";
    if (*kind) {
        setenv("VO_FILE_IO", kind, 1);
    } else {
        unsetenv("VO_FILE_IO");
    }
    std::unique_ptr<plat::FileQueue> queue = plat::FileQueue::Create();
    if (was) {
        setenv("VO_FILE_IO", old.c_str(), 1);
    } else {
        unsetenv("VO_FILE_IO");
    }
    return queue;
}

/// The next event of the queue; a watchdog keeps a broken build from hanging.
inline plat::FileEvent NextEvent(plat::FileQueue& queue) {
    plat::FileEvent event;
    for (int i = 0; i < 60; ++i) {
        if (queue.Wait(&event, 1, 1000) == 1) return event;
    }
    ADD_FAILURE() << "no event";
    event.error = 0xFFFFFFFF;
    return event;
}

}  // namespace testutil
