#include "texture/TextureFileProcessor.h"

#include <malloc.h>

#include "pass/FileUtils.h"
#include "Globals.h"
#include "pass/ProcessorOutput.h"
#include "texture/ConversionBudget.h"
#include "texture/DDSOutput.h"
#include "texture/TextureAhead.h"
#include "texture/TextureSession.h"
#include "vlib/pathutils.h"
#include "vlib/sys/check.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

// Built in this order during static initialisation and shared by every texture processor.
NvttAdapter::CompressionOptions g_CompressionOptions;
NvttAdapter::Compressor g_Compressor;
NvttAdapter::InputOptions g_InputOptions;
NvttAdapter::OutputOptions g_OutputOptions;

namespace {

constexpr std::string_view kArrayFolderSuffix = "-array";

// Processors alive; the last one to go frees the shared buffer.
int g_ProcessorCount = 0;

std::function<void(const VLib::String&, bool)> g_SourceReadHook;

// Returns freed memory to the system once no other conversion runs: a large image leaves the heap
// (and the worker threads' heaps) with hundreds of MB that are free but still resident. Conversions
// running side by side would only have to fault their pages in again.
void TrimIfAlone() {
    if (TextureWork::ConversionsRunning() <= 1) malloc_trim(0);
}

// At the end of a conversion of the pass, drops the input image and returns freed memory.
struct ReleaseFreeMemoryAtExit {
    TextureWork::RunningConversion running;
    ~ReleaseFreeMemoryAtExit() {
        TextureSession::Current().inputOptions.reset();
        TrimIfAlone();
    }
};

}  // namespace

TextureFileProcessor::TextureFileProcessor(const VLib::String& extensionList, int32_t destinationIndex, int32_t mode)
    : DefaultFileChangeProcessor(extensionList, destinationIndex), Mode(mode) {
    ++g_ProcessorCount;
    TextureOutput::AllocateOutputBuffer();
}

TextureFileProcessor::~TextureFileProcessor() {
    // The buffer is shared: it goes with the last processor, not the first one destroyed.
    if (--g_ProcessorCount == 0) TextureOutput::FreeOutputBuffer();
}

// ---- paths ----------------------------------------------------------------------------------

bool TextureFileProcessor::CutAtArrayFolder(VLib::String& path) {
    const size_t at = path.find(kArrayFolderSuffix);
    if (at == VLib::String::npos) return false;
    path.resize(at);
    return true;
}

VLib::String TextureFileProcessor::MapAndCut(const VLib::String& sourcePath) const {
    VLib::String path = MapToDestination(sourcePath);
    CutAtArrayFolder(path);
    return path;
}

VLib::String TextureFileProcessor::GetDestinationPath(const VLib::String& sourcePath) const {
    return VLib::ReplaceExtension(MapAndCut(sourcePath), Mode == 0 ? "gz" : "mct");
}

void TextureFileProcessor::AppendDestinationPath(const VLib::String& sourcePath,
                                                 std::vector<VLib::String>& outputs) const {
    const VLib::String path = MapAndCut(sourcePath);
    outputs.push_back(VLib::ReplaceExtension(path, "gz"));
    outputs.push_back(VLib::ReplaceExtension(path, "dds"));
    if (Mode == 1) outputs.push_back(VLib::ReplaceExtension(path, "mct"));
}

LayerType TextureFileProcessor::ClassifyTexture(std::string_view lowerPath) const {
    return ::ClassifyTexture(Patterns, lowerPath);
}

// ---- conversion -----------------------------------------------------------------------------

bool TextureFileProcessor::ProcessFile(const FileChangeRecord& record) {
    const VLib::String& source = record.ReportedPath;
    TextureOutput::ResetOutputBuffer();
    if (!FileUtils::FileExists(source)) return UnreadSourceResult(source);
    if (!DestinationRootReachable(source)) return false;
    // Whatever the conversion allocated goes back to the system when it ends, converted or not.
    const ReleaseFreeMemoryAtExit release;

    VLib::String destination = MapToDestination(source);
    const bool inArray = CutAtArrayFolder(destination);
    VLib::ReplaceExtension(destination, "dds");
    if (inArray) {
        if (source.find("udim_") == VLib::String::npos && g_ProjectCode == kProjectKA) {
            return File_AddedModified_Array(record, destination);
        }
        return File_AddedModified_ArrayKB(record, destination);
    }

    return ConvertImage(source, record.Path, destination);
}

bool TextureFileProcessor::ConvertImage(const VLib::String& source, const VLib::String& lowerPath,
                                        const VLib::String& destination, bool* reducedCopy) {
    const TextureOutput::HeldSourceTimes heldTimes(source);
    SourceImage image;
    PrintNow(VLib::SPrintf("File :  <%s> \n", plat::ShownPath(source).c_str()));
    image.LayerType = ClassifyTexture(lowerPath);
    if (!LoadImage(image, source)) {
        PrintNow(
            VLib::SPrintf("ERROR: The file <%s> is not a supported image type.\n", plat::ShownPath(source).c_str()));
        return false;
    }
    if (g_SourceReadHook) g_SourceReadHook(source, TextureSession::Current().ahead != nullptr);

    NvttAdapter::InputOptions& input = TextureSession::Current().inputOptions;
    const LayerType type = image.LayerType;
    const bool smallWanted = (GetDestinationIndex() == kSecondDestination || type != LayerType::Gui) &&
        type != LayerType::RenderTarget && type != LayerType::Font &&
        (image.Image.width() > uint32_t(kSmallTextureExtent) || image.Image.height() > uint32_t(kSmallTextureExtent));
    if (reducedCopy != nullptr) *reducedCopy = smallWanted;
    if (!smallWanted && TextureSession::Current().ahead == nullptr && !RetireReducedCopy(destination)) {
        // Before the full image, which makes the source up to date: the next attempt must still
        // find the reduced copy to move.
        return false;
    }
    if (smallWanted) {
        // The reduced copy goes first, so a failure leaves the full image for the next attempt.
        const VLib::String small = VLib::InsertBeforeExtension(destination, "-small");
        input.setMaxExtents(kSmallTextureExtent);
        if (!Compress()) {
            PrintProcessorError(VLib::SPrintf("ERROR -> \tFailed to convert file <%s> -> <%s>!\n",
                                              plat::ShownPath(source).c_str(), plat::ShownPath(small).c_str()));
            return false;
        }
        if (!ConvertAndWrite(small, source, type)) return false;
    }

    input.setMaxExtents(kMaxTextureExtent);
    if (!Compress()) {
        PrintProcessorError(VLib::SPrintf("ERROR -> \tFailed to convert file <%s> -> <%s>!\n",
                                          plat::ShownPath(source).c_str(), plat::ShownPath(destination).c_str()));
        return false;
    }
    return ConvertAndWrite(destination, source, type);
}

AheadKind TextureFileProcessor::WorksAhead(const VLib::String& sourcePath) const {
    VLib::String destination = MapToDestination(sourcePath);
    return CutAtArrayFolder(destination) ? AheadKind::kNone : AheadKind::kConversion;
}

std::unique_ptr<WorkAhead> TextureFileProcessor::PrepareAhead(const VLib::String& sourcePath, bool, AheadClaim& claim) {
    if (WorksAhead(sourcePath) != AheadKind::kConversion) return nullptr;
    auto made = std::make_unique<TextureAhead>();
    // The identity comes before anything of the source is read: any change from here on is found
    // at the record's turn.
    if (!made->Begin(sourcePath) || !FileUtils::FileExists(sourcePath)) return nullptr;
    int width = 0, height = 0, channels = 0;
    if (!NvttAdapter::ImageInfo(sourcePath, width, height, channels)) return nullptr;  // the pass reports it
    const TextureWork::AheadPixels budget(uint64_t(width) * uint64_t(height));
    if (!claim.BeginLongWork()) return nullptr;
    const VLib::String destination = VLib::ReplaceExtension(MapToDestination(sourcePath), "dds");
    {
        const TextureWork::RunningConversion running;
        {
            OwnTextureSession session(made.get());
            CapturedOutput lines;
            bool reducedCopy = false;
            const bool converted =
                ConvertImage(sourcePath, FileUtils::CStringToLower(sourcePath), destination, &reducedCopy);
            made->Finish(sourcePath, converted, lines.Take());
            made->SetMadeReducedCopy(reducedCopy);
        }
        TrimIfAlone();
    }
    if (!made->Ready()) return nullptr;
    return made;
}

bool TextureFileProcessor::ProcessFileAhead(const FileChangeRecord& record, WorkAhead& ahead, bool, bool*) {
    auto* converted = dynamic_cast<TextureAhead*>(&ahead);
    // Publishing makes the output's folders, which must not stand in for a destination root that
    // is away: ProcessFile reports that.
    const bool rootThere = plat::IsDirectory(GetDestinationRoot());
    if (converted != nullptr && rootThere && converted->Ready() && !converted->MadeReducedCopy() &&
        !RetireReducedCopy(VLib::ReplaceExtension(MapToDestination(record.ReportedPath), "dds"))) {
        converted->Drop();
        return false;
    }
    if (converted == nullptr || !rootThere || !converted->Publish(record.ReportedPath)) {
        return ProcessFile(record);
    }
    TextureOutput::ResetOutputBuffer();
    PrintNow(converted->Lines());
    return true;
}

void TextureFileProcessor::SetSourceReadHook(std::function<void(const VLib::String& source, bool ahead)> hook) {
    g_SourceReadHook = std::move(hook);
}

bool TextureFileProcessor::CheckFile(const FileChangeRecord& record) { return ProcessFile(record); }

bool TextureFileProcessor::LoadImage(SourceImage& image, const VLib::String& path) {
    TextureSession& session = TextureSession::Current();
    session.outputOptions.reset();
    session.compressionOptions.reset();
    session.inputOptions.reset();

    int width = 0, height = 0, channels = 0;
    if (!NvttAdapter::ImageInfo(path, width, height, channels)) {
        PrintNow(VLib::SPrintf("ERROR: stbi_info failed for <%s>.\n", plat::ShownPath(path).c_str()));
        return false;
    }
    if (channels < 1 || channels > 4) {
        PrintNow(VLib::SPrintf("ERROR: unsupported number of channels %d for <%s>.\n", channels,
                               plat::ShownPath(path).c_str()));
        return false;
    }
    if (uint64_t(width) * uint64_t(height) > kMaxSourcePixels) {
        PrintNow(VLib::SPrintf("ERROR: The image <%s> has %dx%d pixels, more than the %llu a texture may have.\n",
                               plat::ShownPath(path).c_str(), width, height,
                               static_cast<unsigned long long>(kMaxSourcePixels)));
        return false;
    }
    image.ChannelCount = uint32_t(channels);

    if (!image.Image.load(path)) {
        if (FileUtils::FileExists(path)) {
            PrintNow(
                VLib::SPrintf("ERROR: The file <%s> is not a supported image type.\n", plat::ShownPath(path).c_str()));
        } else {
            PrintNow(VLib::SPrintf("ERROR: The file <%s> doesn't exist.\n", plat::ShownPath(path).c_str()));
        }
        return false;
    }

    if (!SetDefaultSettings(image, session.inputOptions, session.compressionOptions, session.outputOptions,
                            GetDestinationIndex())) {
        PrintNow(VLib::SPrintf("ERROR: SetDefaultSettings() failed for <%s>.\n", plat::ShownPath(path).c_str()));
        return false;
    }
    // A grey and alpha source is loaded as grey, grey, grey and alpha; a two-channel output keeps
    // grey and alpha.
    session.inputOptions.setTwoChannelSource(image.ChannelCount == 2);
    // The input options hold their own copy from here on.
    image.Image.releasePixels();
    session.outputOptions.setOutputHandler(this);
    session.outputOptions.setErrorHandler(this);
    session.inputOptions.setMaxExtents(kMaxTextureExtent);
    return true;
}

bool TextureFileProcessor::Compress() {
    TextureSession& session = TextureSession::Current();
    TextureOutput::ResetOutputBuffer();
    const bool ok = session.compressor.process(session.inputOptions, session.compressionOptions, session.outputOptions);
    if (!ok) TextureOutput::ResetOutputBuffer();
    return ok;
}

bool TextureFileProcessor::ConvertAndWrite(const VLib::String& destination, const VLib::String& source,
                                           LayerType type) {
    return TextureOutput::ConvertAndWrite(Mode, destination, source, int32_t(type));
}

void TextureFileProcessor::beginImage(int size, int, int, int, int, int) {
    TextureSession& session = TextureSession::Current();
    if (session.ahead == nullptr) {
        TextureOutput::CheckImageSize(size);
    } else if (!TextureOutput::ImageSizeFits(size)) {
        session.ahead->Refuse();  // the pass converts it and reports the check
    }
}

bool TextureFileProcessor::writeData(const void* data, int size) {
    // Refused when it does not fit: the compression then fails rather than leaving a short file.
    return TextureOutput::AppendToOutputBuffer(data, size);
}

void TextureFileProcessor::endImage() {}

void TextureFileProcessor::error(nvtt::Error e) {
    // Converting ahead, this line is kept with the others; the failed conversion is then the
    // pass's to do again, which prints it in its place.
    PrintNow(VLib::SPrintf("ERROR: in nvtt lib %s\n", nvtt::errorString(e)));
}

// ---- removal --------------------------------------------------------------------------------

std::vector<VLib::String> TextureFileProcessor::OutputsNamed(const VLib::String& destination) const {
    std::vector<VLib::String> outputs{VLib::ReplaceExtension(destination, Mode == 0 ? "gz" : "mct")};
    if (Mode == 1) {
        // The second mode names its output ".mct", but what it writes is the ".gz" file: both go.
        outputs.push_back(VLib::ReplaceExtension(destination, "gz"));
    }
    return outputs;
}

bool TextureFileProcessor::ProcessRemoved(const FileChangeRecord& record) {
    if (record.Skip || SourceStillThere(record.ReportedPath)) return true;

    for (const VLib::String& path : OutputsNamed(GetDestinationPath(record.ReportedPath))) {
        if (!BackupOutput(path)) return false;
        if (!BackupOutput(VLib::InsertBeforeExtension(path, "-small"))) return false;
    }
    return true;
}

bool TextureFileProcessor::RetireReducedCopy(const VLib::String& destination) const {
    for (const VLib::String& path : OutputsNamed(destination)) {
        if (!BackupOutput(VLib::InsertBeforeExtension(path, "-small"))) return false;
    }
    return true;
}
