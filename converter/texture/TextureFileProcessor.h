#pragma once
// The processor of ".tga" and ".png" sources: each image is compressed with its mipmaps into the
// shared output buffer and written as a gzip-wrapped DDS file (".gz") into the destination tree;
// images larger than 256 pixels on a side also get a "-small" copy, written first. Images below a
// folder whose name ends in "-array" are assembled into one texture array per folder instead.
//
// The pass converts one image at a time with the process-wide option objects and output buffer
// (the initial pass ends before the watch starts, later passes run on one thread), so they have no
// lock. Look-ahead workers convert the single images of later records ahead of the pass, each in a
// session of its own (see TextureSession), into files without a name that the pass names at the
// record's turn (see TextureAhead).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <nvtt/nvtt.h>

#include "pass/FileChangeProcessor.h"
#include "texture/NvttAdapter.h"
#include "texture/TextureClassification.h"

/// The texture library's option objects and compressor, shared by every texture processor and
/// set again for every image.
extern NvttAdapter::CompressionOptions g_CompressionOptions;
extern NvttAdapter::Compressor g_Compressor;
extern NvttAdapter::InputOptions g_InputOptions;
extern NvttAdapter::OutputOptions g_OutputOptions;

/// The extensions a texture processor handles.
inline constexpr const char* kTextureExtensions = ".tga,.png";
/// Largest extent of the reduced copy; larger images get one.
inline constexpr int kSmallTextureExtent = 256;
/// Most pixels of a source image: 16384 x 16384, whose 32-bit pixels take 1 GiB. A conversion
/// needs about 24 bytes per source pixel at its peak, so larger images are refused from their
/// header, before anything is decoded.
inline constexpr uint64_t kMaxSourcePixels = uint64_t(16384) * 16384;
/// Most layers of a texture array (indices 0 to 255).
inline constexpr int kMaxArrayLayers = 256;

class TextureFileProcessor : public DefaultFileChangeProcessor,
                             public NvttAdapter::OutputHandler,
                             public nvtt::ErrorHandler {
public:
    /// mode 0 writes the gzip DDS file; mode 1 (the second destination) tries the special writer
    /// first, which never writes, and then writes the same file. The first processor built
    /// allocates the shared output buffer; a failed allocation is reported and the object is
    /// still built (its conversions then fail).
    TextureFileProcessor(const VLib::String& extensionList, int32_t destinationIndex, int32_t mode);
    ~TextureFileProcessor() override;

    TextureFileProcessor(const TextureFileProcessor&) = delete;
    TextureFileProcessor& operator=(const TextureFileProcessor&) = delete;

    /// Converts an added or changed image (or rebuilds its array). True when done or when the
    /// source is gone; false after an error line, to be tried again.
    bool ProcessFile(const FileChangeRecord& record) override;
    /// Moves the outputs of a removed image (and the "-small" twin) into the backup tree, except
    /// those another source writes as well (SharedOutputs). A removed layer rebuilds its array from
    /// the layers left; only an array without layers has its output moved.
    bool ProcessRemoved(const FileChangeRecord& record) override;
    /// Same as ProcessFile.
    bool CheckFile(const FileChangeRecord& record) override;
    /// The output named for this mode: ".gz" in mode 0, ".mct" in mode 1; array layers map to
    /// the array's name.
    VLib::String GetDestinationPath(const VLib::String& sourcePath) const override;
    /// The output with ".gz", then ".dds", then (mode 1) ".mct"; the "-small" copy is not listed.
    void AppendDestinationPath(const VLib::String& sourcePath, std::vector<VLib::String>& outputs) const override;
    /// Sources that write the output of an image or array as well: images of its name with either
    /// extension, array folders of its name, and, for a name ending in "-small", the images whose
    /// reduced copy it is; in every folder whose name differs only in case. For an image larger
    /// than 256 pixels (or one that is gone) the same for its reduced copy, as an output it is
    /// converted without. An array competes as its folder.
    void AppendSharedOutputs(const VLib::String& sourcePath, std::vector<SharedOutput>& shared) const override;

    /// kConversion for a single image; array layers are rebuilt by the pass.
    AheadKind WorksAhead(const VLib::String& sourcePath) const override;
    /// Converts a single image ahead of the pass in a session of its own: its outputs are left
    /// without a name and its lines kept (a TextureAhead). Null when the conversion fails or would
    /// report anything but its result lines: the pass then converts the image itself, as before.
    /// Waits while the images converting ahead hold the memory budget (TextureWork::AheadPixels).
    std::unique_ptr<WorkAhead> PrepareAhead(const VLib::String& sourcePath, bool onlyIfMissing,
                                            AheadClaim& claim) override;
    /// Names the outputs converted ahead and prints their lines when the source is still the very
    /// file converted; otherwise converts it again (ProcessFile).
    bool ProcessFileAhead(const FileChangeRecord& record, WorkAhead& ahead, bool outputFree,
                          bool* namedAsGiven) override;
    /// For tests: called on the converting thread once a conversion of a single image has read the
    /// source's pixels, with the source and whether the conversion runs ahead of the pass.
    static void SetSourceReadHook(std::function<void(const VLib::String& source, bool ahead)> hook);

    /// The texture type of a lower-cased source path, read from its part below the watch folder:
    /// the roots' names never make a texture a normal map or an interface texture.
    LayerType ClassifyTexture(std::string_view lowerPath) const;
    /// Reads an image, checks its channel count and sets every option for it. False after an
    /// error line.
    bool LoadImage(SourceImage& image, const VLib::String& path);
    /// Compresses the image the options describe into the shared buffer; false (buffer empty) when
    /// the library fails or the result does not fit.
    bool Compress();
    /// Writes the buffer for a destination named ".dds" with the writer of this mode.
    bool ConvertAndWrite(const VLib::String& destination, const VLib::String& source, LayerType type);
    /// Rebuilds the array of a "layer_NNN.tga" folder.
    bool File_AddedModified_Array(const FileChangeRecord& record, const VLib::String& destination);
    /// Rebuilds the array of a "udim<suffix>.NNNN.png" folder.
    bool File_AddedModified_ArrayKB(const FileChangeRecord& record, const VLib::String& destination);

    int32_t GetMode() const { return Mode; }
    const TexturePatterns& GetPatterns() const { return Patterns; }

    // Output handler: the library hands over the DDS file piece by piece.
    void beginImage(int size, int width, int height, int depth, int face, int miplevel) override;
    bool writeData(const void* data, int size) override;
    void endImage() override;
    // Error handler.
    void error(nvtt::Error e) override;

    /// Truncates a source path just before the "-array" that ends the name of its first folder
    /// below the watch folder whose name ends in it (that folder's contents and the file name go);
    /// true when it did. The roots and file names never cut a path.
    static bool CutAtArrayFolder(VLib::String& sourcePath);

    /// The layer names of an array folder, by array stem (the path cut at "-array").
    static VLib::String ArrayLayerName(const VLib::String& stem, int index);
    static VLib::String UdimLayerName(const VLib::String& stem, int index);

private:
    /// Converts the single image `source` (classified by its lower-cased path) for `destination`,
    /// named ".dds": its reduced copy first when it gets one, then the full image. An image that
    /// gets no reduced copy (any more) has an earlier one moved to the backup tree first, unless
    /// it converts ahead of the pass (ProcessFileAhead moves it then). `reducedCopy`, when given,
    /// tells whether the image gets one. False after the error lines.
    bool ConvertImage(const VLib::String& source, const VLib::String& lowerPath, const VLib::String& destination,
                      bool* reducedCopy = nullptr);
    /// The outputs a destination path (any extension) names in this mode: ".gz", or ".mct" and
    /// the ".gz" the second mode's writer falls back to.
    std::vector<VLib::String> OutputsNamed(const VLib::String& destination) const;
    /// Moves the reduced copies ("-small") of the outputs of `destination` to the backup tree, as
    /// those of a removed source go: for an image that no longer gets one, whose old copy would
    /// otherwise show its old picture. A copy another source writes as well stays. True when there
    /// was none or it was moved.
    bool RetireReducedCopy(const VLib::String& source, const VLib::String& destination) const;

    /// Whether the layers of an array below `source` are named "layer_NNN.tga" (else UDIM names).
    static bool UsesLayerNames(const VLib::String& source);
    /// Whether an image of this type and size gets a reduced copy in this destination.
    bool GetsReducedCopy(LayerType type, uint32_t width, uint32_t height) const;
    /// Whether an existing image (not a layer) gets a reduced copy, from its header.
    bool WantsReducedCopy(const VLib::String& image) const;
    /// The first image file of a folder, byte-wise; empty when it holds none.
    static VLib::String FirstImageIn(const VLib::String& folder);
    /// Appends an entry, a copy of `self` naming the rival, for every other source that writes the
    /// output named `name` (no extension) in `folder` of the source tree or a spelling of it.
    void AppendClaimants(const VLib::String& folder, const VLib::String& name, const SharedOutput& self,
                         std::vector<SharedOutput>& shared) const;
    enum class ReducedCopyClaim { kNone, kThisFirst, kRivalFirst };
    /// Whether another source writes the reduced copy of a single image too, and which comes first.
    ReducedCopyClaim ClaimOfReducedCopy(const VLib::String& image) const;

    using LayerNameFunction = VLib::String (*)(const VLib::String& stem, int index);
    /// The array rebuild both layouts share.
    bool BuildArray(const FileChangeRecord& record, const VLib::String& destination, LayerNameFunction layerName,
                    const char* functionName);
    /// The mapped path of a source, cut at its array folder; `inArray`, when given, tells whether
    /// it was.
    VLib::String MapAndCut(const VLib::String& sourcePath, bool* inArray = nullptr) const;

    TexturePatterns Patterns;
    int32_t Mode;
};
