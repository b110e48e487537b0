// voconverter SRC DEST [DEST2]: keeps the converted asset tree of a game project in step with
// its source tree.

#include "ConsoleLog.h"
#include "ConverterSetup.h"
#include "pass/DefaultDirectoryChangeHandler.h"
#include "Startup.h"
#include "Watch.h"
#include "vlib/debug.h"
#include "vlib/singleton.h"

int main(int argc, char** argv) {
    Startup::InstallStopSignals();
    VLib::Singleton<Debug::DebugBase>::CreateInstance();

    ConsoleLog log;
    if (!Startup::Run(argc, argv, log)) {
        VLib::Singleton<Debug::DebugBase>::DestroyInstance();
        return Startup::kExitStartupFailed;
    }
    Startup::CheckCreationTimes();

    int exitCode = 0;
    {
        // Processors of both destinations and the change handler.
        ConverterSetup setup;
        DefaultDirectoryChangeHandler& handler = setup.Handler();

        // The watch is armed before the initial pass so that nothing changed during the pass is
        // missed; what it sees waits until the pass is done (repeats are found up to date).
        ConverterWatch watch;
        handler.HoldNotifications();
        const uint32_t watchError = watch.Start(handler);
        setup.RunInitialScan();
        handler.ReleaseNotifications();

        // The idle phase begins right before the last start-up line, so a stop sent by someone
        // who waits for that line is always served in order.
        Startup::EnterIdlePhase();
        if (watchError == 0) {
            ConverterWatch::PrintMonitorLine();
        }
        exitCode = watch.Wait();

        // Changes already accepted are not lost: a running pass gives up its retries, the watch
        // hands over what it reported, and one last pass works it off.
        handler.RequestStop();
        watch.Stop();
        handler.ProcessPendingNow();
    }

    log.Close();
    VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    return exitCode;
}
