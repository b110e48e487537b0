// voconverter SRC DEST [DEST2]: keeps the converted asset tree of a game project in step with
// its source tree.

#include "ConsoleLog.h"
#include "ConverterSetup.h"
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
    Startup::PrintBannerLine();  // first line of the log file
    Startup::CheckCreationTimes();

    int exitCode = 0;
    {
        // Processors of both destinations and the change handler; the initial pass converts
        // everything that is out of date before the watch starts.
        ConverterSetup setup;
        setup.RunInitialScan();

        // The idle phase begins right before the last start-up line, so a stop sent by someone
        // who waits for that line is always served in order. The watch goes before the handler.
        ConverterWatch watch;
        watch.Start(setup.Handler());
        Startup::EnterIdlePhase();
        ConverterWatch::PrintMonitorLine();
        exitCode = watch.Wait();
    }

    log.Close();
    VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    return exitCode;
}
