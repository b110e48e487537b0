#include "ConverterSetup.h"

#include "Globals.h"
#include "InitialScan.h"
#include "texture/TextureFileProcessor.h"

ConverterSetup::ConverterSetup()
    // COLLADA (".dae", 0) and texture (".tga,.png", 0, 0) processors of the first destination go
    // before the copy processor.
    : m_copy0(kCopiedExtensions, 0),
      m_handler(kHandlerExcludePatterns, kHandlerDelayMs, kHandlerMaxRetries, kHandlerRetrySleepMs),
      // COLLADA (".dae", 1) and texture (".tga,.png", 1, 1) processors of the second destination
      // go before this copy processor.
      m_copy1(kCopiedExtensions, 1) {
    // Both texture processors share one output buffer and live as long as the program.
    static TextureFileProcessor texture0(kTextureExtensions, 0, 0);
    static TextureFileProcessor texture1(kTextureExtensions, 1, 1);
    m_handler.AddFileChangeProcessor(&m_copy0);
    // Register the first destination's COLLADA processor here.
    m_handler.AddFileChangeProcessor(&texture0);
    if (!g_DestinationPaths[1].empty()) {
        m_handler.AddFileChangeProcessor(&m_copy1);
        // Register the second destination's COLLADA processor here.
        m_handler.AddFileChangeProcessor(&texture1);
    }
}

void ConverterSetup::RunInitialScan() {
    m_handler.InitialScan(kScanFolderExcludePatterns, kFileExcludePatterns);
}
