#include "ConverterSetup.h"

#include <string>
#include <string_view>
#include <vector>

#include "Globals.h"
#include "pass/DirectoryWalker.h"
#include "pass/ProcessorOutput.h"
#include "platform/OutputFence.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"
#include "texture/TextureFileProcessor.h"

namespace {

// Every output lies below a destination root and every backup below the backup folder. Whatever
// path a processor makes (from a document's names, or cut at the wrong place), nothing outside
// them is written, replaced, moved or deleted.
void FenceOutputs() {
    std::vector<std::string> folders;
    const auto add = [&folders](std::string_view root) {
        if (!root.empty()) {
            // As the program names it, and as it lies on disk (through links).
            folders.emplace_back(root);
            folders.push_back(plat::RealPath(root));
        }
    };
    add(g_BackupPath);
    for (const VLib::String& destination : g_DestinationPaths) {
        add(destination);
    }
    // The layers of a texture array are given the array's times, in the source tree.
    std::vector<std::string> timesFolders{std::string(std::string_view(g_WatchPath)), plat::RealPath(g_WatchPath)};
    plat::SetOutputFolders(
        std::move(folders),
        [](const std::string& path) {
            PrintProcessorError(
                VLib::SPrintf("ERROR -> \tOutput <%s> lies outside the destination and backup folders: not written!\n",
                              plat::ShownPath(path).c_str()));
        },
        std::move(timesFolders));
}

}  // namespace

ConverterSetup::ConverterSetup()
    : m_collada0(kColladaExtensions, 0),
      m_texture0(kTextureExtensions, 0, 0),
      m_copy0(kCopiedExtensions, 0),
      m_handler(kHandlerExcludePatterns, kHandlerDelayMs, kHandlerMaxRetries, kHandlerRetrySleepMs),
      m_collada1(kColladaExtensions, 1),
      m_texture1(kTextureExtensions, 1, 1),
      m_copy1(kCopiedExtensions, 1) {
    FenceOutputs();
    m_handler.AddFileChangeProcessor(&m_copy0);
    m_handler.AddFileChangeProcessor(&m_collada0);
    m_handler.AddFileChangeProcessor(&m_texture0);
    if (!g_DestinationPaths[1].empty()) {
        m_handler.AddFileChangeProcessor(&m_copy1);
        m_handler.AddFileChangeProcessor(&m_collada1);
        m_handler.AddFileChangeProcessor(&m_texture1);
    }
}

ConverterSetup::~ConverterSetup() { plat::SetOutputFolders({}); }

void ConverterSetup::RunInitialScan() { m_handler.InitialScan(kScanFolderExcludePatterns, kFileExcludePatterns); }
