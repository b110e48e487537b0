#pragma once
// The processors of both destinations and the change handler, built and registered in start-up
// order, and the initial pass over the source tree. Constructed by main after the log is open; it
// must outlive the watch, which reports to Handler().

#include "pass/DefaultDirectoryChangeHandler.h"
#include "pass/FileChangeProcessor.h"
#include "collada/ColladaFileProcessor.h"
#include "texture/TextureFileProcessor.h"

/// Extensions the copy processor handles.
inline constexpr const char* kCopiedExtensions = ".bsg,.bgf,.xml,.xpm,.xac,.xsm,.abc,.cur,.dds";
/// The change handler's own exclusions, its delay, retry limit and retry wait.
inline constexpr const char* kHandlerExcludePatterns = "_test*;*[*]*";
inline constexpr uint32_t kHandlerDelayMs = 3000;
inline constexpr uint32_t kHandlerMaxRetries = 6;
inline constexpr uint32_t kHandlerRetrySleepMs = 4000;

class ConverterSetup {
public:
    /// Builds the first destination's processors, the handler, registers the first set, then
    /// builds the second set and registers it only when a second destination is configured.
    /// The destination roots and the backup folder become the only folders the program changes
    /// anything in (see plat::SetOutputFolders) until it is destroyed.
    ConverterSetup();
    ~ConverterSetup();

    ConverterSetup(const ConverterSetup&) = delete;
    ConverterSetup& operator=(const ConverterSetup&) = delete;

    /// Queues every accepted source file and converts what is not up to date.
    void RunInitialScan();

    DefaultDirectoryChangeHandler& Handler() { return m_handler; }

private:
    // Member order gives the construction order (COLLADA, texture, copy in each set) and the
    // tear-down order: second set, handler, first set.
    ColladaFileProcessor m_collada0;
    TextureFileProcessor m_texture0;
    DefaultFileChangeProcessor m_copy0;
    DefaultDirectoryChangeHandler m_handler;
    ColladaFileProcessor m_collada1;
    TextureFileProcessor m_texture1;
    DefaultFileChangeProcessor m_copy1;
};
