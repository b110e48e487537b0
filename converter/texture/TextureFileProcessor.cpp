#include "texture/TextureFileProcessor.h"

#include <malloc.h>

#include <algorithm>

#include "pass/FileUtils.h"
#include "Globals.h"
#include "pass/ProcessorOutput.h"
#include "texture/ConversionBudget.h"
#include "texture/DDSOutput.h"
#include "texture/TextureAhead.h"
#include "texture/TexturePaths.h"
#include "texture/TextureSession.h"
#include "vlib/pathutils.h"
#include "vlib/sys/check.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ShownPath.h"

// Built in this order during static initialisation and shared by every texture processor.
NvttAdapter::CompressionOptions g_CompressionOptions;
NvttAdapter::Compressor g_Compressor;
NvttAdapter::InputOptions g_InputOptions;
NvttAdapter::OutputOptions g_OutputOptions;

namespace {

constexpr std::string_view kArrayFolderSuffix = "-array";
// Inserted before the extension of a reduced copy's name.
constexpr std::string_view kSmall = "-small";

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

bool TextureFileProcessor::CutAtArrayFolder(VLib::String& sourcePath) {
    const size_t at = TexturePaths::ArrayFolderCut(sourcePath);
    if (at == VLib::String::npos) return false;
    sourcePath.resize(at);
    return true;
}

VLib::String TextureFileProcessor::MapAndCut(const VLib::String& sourcePath, bool* inArray) const {
    // Cut before mapping: the destination root's own name never cuts the path.
    VLib::String path = sourcePath;
    const bool cut = CutAtArrayFolder(path);
    if (inArray != nullptr) *inArray = cut;
    return MapToDestination(path);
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
    return ::ClassifyTexture(Patterns, TexturePaths::BelowWatchFolder(lowerPath));
}

// ---- conversion -----------------------------------------------------------------------------

bool TextureFileProcessor::ProcessFile(const FileChangeRecord& record) {
    const VLib::String& source = record.ReportedPath;
    TextureOutput::ResetOutputBuffer();
    if (!FileUtils::FileExists(source)) return UnreadSourceResult(source);
    if (!DestinationRootReachable(source)) return false;
    // Whatever the conversion allocated goes back to the system when it ends, converted or not.
    const ReleaseFreeMemoryAtExit release;

    bool inArray = false;
    VLib::String destination = MapAndCut(source, &inArray);
    VLib::ReplaceExtension(destination, "dds");
    if (inArray) {
        if (UsesLayerNames(source)) {
            return File_AddedModified_Array(record, destination);
        }
        return File_AddedModified_ArrayKB(record, destination);
    }

    return ConvertImage(source, record.Path, destination);
}

bool TextureFileProcessor::UsesLayerNames(const VLib::String& source) {
    return TexturePaths::BelowWatchFolder(source).find("udim_") == std::string_view::npos && g_ProjectCode == kProjectKA;
}

bool TextureFileProcessor::GetsReducedCopy(LayerType type, uint32_t width, uint32_t height) const {
    return (GetDestinationIndex() == kSecondDestination || type != LayerType::Gui) && type != LayerType::RenderTarget &&
        type != LayerType::Font && (width > uint32_t(kSmallTextureExtent) || height > uint32_t(kSmallTextureExtent));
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
    // A reduced copy that another source writes as well is made only when this image comes first.
    const bool smallWanted = GetsReducedCopy(type, image.Image.width(), image.Image.height()) &&
        ClaimOfReducedCopy(source) != ReducedCopyClaim::kRivalFirst;
    if (reducedCopy != nullptr) *reducedCopy = smallWanted;
    if (!smallWanted && TextureSession::Current().ahead == nullptr && !RetireReducedCopy(source, destination)) {
        // Before the full image, which makes the source up to date: the next attempt must still
        // find the reduced copy to move.
        return false;
    }
    bool smallUnnamed = false;
    if (smallWanted) {
        // The reduced copy goes first, so a failure leaves the full image for the next attempt.
        const VLib::String small = VLib::InsertBeforeExtension(destination, "-small");
        input.setMaxExtents(kSmallTextureExtent);
        if (!Compress()) {
            TextureOutput::PrintConversionFailure(source, small, plat::kErrorSuccess);
            return false;
        }
        if (!ConvertAndWrite(small, source, type)) {
            // A reduced copy whose name is too long for the file system can never be written; it
            // must not cost the full image, whose name is shorter.
            if (TextureOutput::NameRefused() == 0) return false;
            smallUnnamed = true;
        }
    }

    input.setMaxExtents(kMaxTextureExtent);
    if (!Compress()) {
        TextureOutput::PrintConversionFailure(source, destination, plat::kErrorSuccess);
        return false;
    }
    if (smallUnnamed) {
        // Written without the source's times: the source is not up to date while an output is
        // missing, so the failure is retried and counted, and tried again at the next start.
        TextureOutput::ConvertAndWrite(Mode, destination, source, int32_t(type), false);
        return false;
    }
    return ConvertAndWrite(destination, source, type);
}

AheadKind TextureFileProcessor::WorksAhead(const VLib::String& sourcePath) const {
    return TexturePaths::ArrayFolderCut(sourcePath) != VLib::String::npos ? AheadKind::kNone : AheadKind::kConversion;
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
        !RetireReducedCopy(record.ReportedPath,
                           VLib::ReplaceExtension(MapToDestination(record.ReportedPath), "dds"))) {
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

    // An output that another source writes as well stays: it is that source's, or becomes it (the
    // change handler converts the source then).
    std::vector<SharedOutput> shared;
    AppendSharedOutputs(record.ReportedPath, shared);
    bool mainShared = false, smallShared = false;
    for (const SharedOutput& entry : shared) (entry.main ? mainShared : smallShared) = true;

    VLib::String stem = record.ReportedPath;
    const bool inArray = CutAtArrayFolder(stem);
    // An array left out of its output (another source comes first) has nothing to make again.
    const bool leftOut = std::any_of(shared.begin(), shared.end(),
                                     [](const SharedOutput& entry) { return entry.main && entry.rival < entry.owner; });
    if (inArray && !leftOut) {
        // The layers left make the array again; only an array without any layer is gone. Layers
        // left that make no array are refused as on any change, and the earlier output stays.
        const LayerNameFunction layerName = UsesLayerNames(record.ReportedPath) ? &ArrayLayerName : &UdimLayerName;
        for (int index = 0; index <= kMaxArrayLayers; ++index) {
            const VLib::String layer = layerName(stem, index);
            if (FileUtils::GetReadState(layer) == FileUtils::ReadState::kGone) continue;
            FileChangeRecord rebuild = record;
            rebuild.Action = kFileModified;
            rebuild.ReportedPath = layer;
            rebuild.Path = FileUtils::CStringToLower(layer);
            rebuild.Extension = VLib::GetExtension(rebuild.Path);
            return ProcessFile(rebuild);
        }
    }

    for (const VLib::String& path : OutputsNamed(GetDestinationPath(record.ReportedPath))) {
        if (!mainShared && !BackupOutput(path)) return false;
        // An array makes no reduced copy: a file of that name beside it is another source's.
        if (!inArray && !smallShared && !BackupOutput(VLib::InsertBeforeExtension(path, "-small"))) return false;
    }
    return true;
}

bool TextureFileProcessor::RetireReducedCopy(const VLib::String& source, const VLib::String& destination) const {
    // A reduced copy of that name that another source writes is that source's.
    if (ClaimOfReducedCopy(source) != ReducedCopyClaim::kNone) return true;
    for (const VLib::String& path : OutputsNamed(destination)) {
        if (!BackupOutput(VLib::InsertBeforeExtension(path, "-small"))) return false;
    }
    return true;
}

// ---- outputs shared with other sources --------------------------------------------------------

bool TextureFileProcessor::WantsReducedCopy(const VLib::String& image) const {
    VLib::String mapped = MapToDestination(image);
    if (CutAtArrayFolder(mapped)) return false;  // a layer: arrays have none
    int width = 0, height = 0, channels = 0;
    if (!NvttAdapter::ImageInfo(image, width, height, channels) || width <= 0 || height <= 0) return false;
    return GetsReducedCopy(ClassifyTexture(FileUtils::CStringToLower(image)), uint32_t(width), uint32_t(height));
}

VLib::String TextureFileProcessor::FirstImageIn(const VLib::String& folder) {
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries)) return VLib::String();
    for (const plat::DirEntry& entry : entries) {
        const VLib::String name(entry.name.data(), entry.name.size());
        if (!entry.isDirectory && SharedOutputs::HasSourceExtension(name, kTextureExtensions)) {
            return FileUtils::JoinPath(folder, name);
        }
    }
    return VLib::String();
}

void TextureFileProcessor::AppendClaimants(const VLib::String& folder, const VLib::String& name,
                                           const SharedOutput& self, std::vector<SharedOutput>& shared) const {
    const VLib::String ownerFolder = VLib::GetDirectory(self.owner);
    const VLib::String ownerName = VLib::GetFileName(self.owner);
    const auto add = [&](const VLib::String& rival, const VLib::String& file) {
        SharedOutput entry = self;
        entry.rival = rival;
        entry.rivalFile = file;
        shared.push_back(std::move(entry));
    };
    // An image found, unless it is the source itself or a name of it that differs only in case in
    // its own folder (the change handler's rule for those comes first).
    const auto otherImage = [&](const VLib::String& spelling, const VLib::String& found) {
        return SharedOutputs::HasSourceExtension(found, kTextureExtensions) &&
            !(spelling == ownerFolder && plat::EqualsFolded(found, ownerName)) &&
            SharedOutputs::IsFile(FileUtils::JoinPath(spelling, found));
    };
    const bool reducedName =
        name.size() > kSmall.size() && plat::EqualsFolded(std::string_view(name).substr(name.size() - kSmall.size()), kSmall);
    const VLib::String base = reducedName ? name.substr(0, name.size() - kSmall.size()) : VLib::String();
    for (const VLib::String& spelling : SharedOutputs::FolderSpellings(folder)) {
        for (const char* extension : {".png", ".tga"}) {
            // Images of that name.
            for (const VLib::String& found : SharedOutputs::NamesFolding(spelling, name + extension)) {
                if (otherImage(spelling, found)) add(FileUtils::JoinPath(spelling, found), FileUtils::JoinPath(spelling, found));
            }
            // Images whose reduced copy has that name.
            if (!reducedName) continue;
            for (const VLib::String& found : SharedOutputs::NamesFolding(spelling, base + extension)) {
                const VLib::String path = FileUtils::JoinPath(spelling, found);
                if (otherImage(spelling, found) && WantsReducedCopy(path)) add(path, path);
            }
        }
        // Array folders of that name that hold an image.
        for (const VLib::String& found : SharedOutputs::NamesFolding(spelling, name + VLib::String(kArrayFolderSuffix))) {
            const VLib::String path = FileUtils::JoinPath(spelling, found);
            if (path == self.owner || !plat::IsDirectory(path)) continue;
            const VLib::String layer = FirstImageIn(path);
            if (!layer.empty()) add(path, layer);
        }
    }
}

void TextureFileProcessor::AppendSharedOutputs(const VLib::String& sourcePath, std::vector<SharedOutput>& shared) const {
    VLib::String cut = sourcePath;
    const bool inArray = CutAtArrayFolder(cut);
    // An array competes as its folder; its layers are one source.
    SharedOutput self;
    self.owner = inArray ? cut + VLib::String(kArrayFolderSuffix) : sourcePath;
    self.output = VLib::ReplaceExtension(MapAndCut(sourcePath), "gz");
    const VLib::String named = inArray ? cut : VLib::RemoveExtension(sourcePath);
    const VLib::String folder = VLib::GetDirectory(named);
    const VLib::String name = VLib::GetFileName(named);
    AppendClaimants(folder, name, self, shared);
    // A source that is gone may have had a reduced copy.
    if (!inArray && (!SharedOutputs::IsFile(sourcePath) || WantsReducedCopy(sourcePath))) {
        self.output = VLib::InsertBeforeExtension(self.output, "-small");
        self.main = false;
        AppendClaimants(folder, name + VLib::String(kSmall), self, shared);
    }
}

TextureFileProcessor::ReducedCopyClaim TextureFileProcessor::ClaimOfReducedCopy(const VLib::String& image) const {
    SharedOutput self;
    self.owner = image;
    self.main = false;
    std::vector<SharedOutput> shared;
    const VLib::String named = VLib::RemoveExtension(image);
    AppendClaimants(VLib::GetDirectory(named), VLib::GetFileName(named) + VLib::String(kSmall), self, shared);
    if (shared.empty()) return ReducedCopyClaim::kNone;
    for (const SharedOutput& entry : shared) {
        if (entry.rival < image) return ReducedCopyClaim::kRivalFirst;
    }
    return ReducedCopyClaim::kThisFirst;
}
