#include "ConverterSetup.h"

#include "Globals.h"
#include "InitialScan.h"
#include "texture/TextureFileProcessor.h"

ConverterSetup::ConverterSetup()
    // The COLLADA processor (".dae", 0) of the first destination goes before its texture processor.
    : m_texture0(kTextureExtensions, 0, 0),
      m_copy0(kCopiedExtensions, 0),
      m_handler(kHandlerExcludePatterns, kHandlerDelayMs, kHandlerMaxRetries, kHandlerRetrySleepMs),
      // The COLLADA processor (".dae", 1) of the second destination goes before this texture processor.
      m_texture1(kTextureExtensions, 1, 1),
      m_copy1(kCopiedExtensions, 1) {
    m_handler.AddFileChangeProcessor(&m_copy0);
    // Register the first destination's COLLADA processor here.
    m_handler.AddFileChangeProcessor(&m_texture0);
    if (!g_DestinationPaths[1].empty()) {
        m_handler.AddFileChangeProcessor(&m_copy1);
        // Register the second destination's COLLADA processor here.
        m_handler.AddFileChangeProcessor(&m_texture1);
    }
}

void ConverterSetup::RunInitialScan() {
    m_handler.InitialScan(kScanFolderExcludePatterns, kFileExcludePatterns);
}
