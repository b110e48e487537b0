#pragma once
// The asset manager's two threads: the load thread serves the load queues, the collection thread
// runs a collection pass whenever the asset clock wakes it.

#include <atomic>

#include "vlib/sys/thread.h"

namespace VLib {

class AssetManager;

class AssetProcess : public Runnable {
public:
    explicit AssetProcess(AssetManager* manager) : Manager(manager) {}
    ~AssetProcess() override = default;

    std::atomic<bool> StopRequested{false};

protected:
    AssetManager* Manager;
};

/// "Asset Enabling Process": one load request per wake-up, highest queue first.
class AssetLoadThread : public AssetProcess {
public:
    using AssetProcess::AssetProcess;
    int Run() override;
};

/// "Asset Cleanup Process": one collection pass per wake-up.
class AssetGCThread : public AssetProcess {
public:
    using AssetProcess::AssetProcess;
    int Run() override;
};

}  // namespace VLib
