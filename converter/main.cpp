// voconverter SRC DEST [DEST2]: keeps the converted asset tree of a game project in step with
// its source tree.

#include "ConsoleLog.h"
#include "ConverterSetup.h"
#include "Startup.h"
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

    {
        // Processors of both destinations and the change handler; the initial pass converts
        // everything that is out of date before the watch starts.
        ConverterSetup setup;
        setup.RunInitialScan();

        // The watch starts here; the idle phase begins right before the last start-up line, so
        // a stop sent by someone who waits for that line is always served in order.
        Startup::EnterIdlePhase();
        Startup::WaitForStopSignal();
    }

    log.Close();
    VLib::Singleton<Debug::DebugBase>::DestroyInstance();
    return 0;
}
