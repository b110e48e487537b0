#include "ConverterSetup.h"

#include "Globals.h"
#include "pass/DirectoryWalker.h"
#include "texture/TextureFileProcessor.h"

ConverterSetup::ConverterSetup()
    : m_collada0(kColladaExtensions, 0),
      m_texture0(kTextureExtensions, 0, 0),
      m_copy0(kCopiedExtensions, 0),
      m_handler(kHandlerExcludePatterns, kHandlerDelayMs, kHandlerMaxRetries, kHandlerRetrySleepMs),
      m_collada1(kColladaExtensions, 1),
      m_texture1(kTextureExtensions, 1, 1),
      m_copy1(kCopiedExtensions, 1) {
    m_handler.AddFileChangeProcessor(&m_copy0);
    m_handler.AddFileChangeProcessor(&m_collada0);
    m_handler.AddFileChangeProcessor(&m_texture0);
    if (!g_DestinationPaths[1].empty()) {
        m_handler.AddFileChangeProcessor(&m_copy1);
        m_handler.AddFileChangeProcessor(&m_collada1);
        m_handler.AddFileChangeProcessor(&m_texture1);
    }
}

void ConverterSetup::RunInitialScan() { m_handler.InitialScan(kScanFolderExcludePatterns, kFileExcludePatterns); }
