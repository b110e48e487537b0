#include "texture/TextureArray.h"

#include <cstring>
#include <string>
#include <vector>

#include "pass/FileUtils.h"
#include "pass/ProcessorOutput.h"
#include "dds/DdsHeader.h"
#include "texture/DDSOutput.h"
#include "texture/TextureFileProcessor.h"
#include "vlib/sys/check.h"
#include "platform/Errors.h"
#include "platform/ShownPath.h"

namespace {

// Prints an error between dash lines; always false, for the callers' returns.
bool Fail(const VLib::String& message) {
    PrintProcessorError(message);
    return false;
}

}  // namespace

namespace TextureArray {

VLib::String UdimSuffix(const VLib::String& stem) {
    const size_t separator = stem.find_last_of("\\/");
    const size_t nameStart = separator == VLib::String::npos ? 0 : separator + 1;
    const size_t underscore = stem.rfind('_');
    if (underscore == VLib::String::npos || underscore < nameStart) return stem.substr(nameStart);
    return stem.substr(underscore);
}

size_t AssembledSize(const dds::Texture& first, uint32_t layers) {
    size_t layerBytes = 0;
    for (uint32_t level = 0; level < first.levels(); ++level) layerBytes += first.levelSize(level);
    return dds::kDX10HeaderBytes + layerBytes * layers;
}

VLib::String CompareLayers(const dds::Texture& first, const dds::Texture& layer, const VLib::String& stem,
                           const VLib::String& layerName) {
    if (layer.format() != first.format()) {
        return VLib::SPrintf("ERROR -> \tArray <%s> layer <%s> format doesn't match %d %d!\n",
                             plat::ShownPath(stem).c_str(), plat::ShownPath(layerName).c_str(), int(first.format()),
                             int(layer.format()));
    }
    if (layer.levels() != first.levels()) {
        return VLib::SPrintf("ERROR -> \tArray <%s> layer <%s> levels don't match %zu %zu!\n",
                             plat::ShownPath(stem).c_str(), plat::ShownPath(layerName).c_str(), size_t(first.levels()),
                             size_t(layer.levels()));
    }
    const dds::Swizzles a = first.swizzles(), b = layer.swizzles();
    if (!(a == b)) {
        return VLib::SPrintf(
            "ERROR -> \tArray <%s> layer <%s> swizzles don't match (%d, %d, %d, %d) (%d, %d, %d, %d)!\n",
            plat::ShownPath(stem).c_str(), plat::ShownPath(layerName).c_str(), a.r, a.g, a.b, a.a, b.r, b.g, b.b, b.a);
    }
    if (layer.width() != first.width() || layer.height() != first.height() || layer.depth() != first.depth()) {
        // The text says "swizzles" although it reports the extents; tools match on it as it is.
        return VLib::SPrintf("ERROR -> \tArray <%s> layer <%s> swizzles don't match (%d, %d, %d) (%d, %d, %d)!\n",
                             plat::ShownPath(stem).c_str(), plat::ShownPath(layerName).c_str(), int(first.width()),
                             int(first.height()), int(first.depth()), int(layer.width()), int(layer.height()),
                             int(layer.depth()));
    }
    return VLib::String();
}

}  // namespace TextureArray

VLib::String TextureFileProcessor::ArrayLayerName(const VLib::String& stem, int index) {
    return stem + VLib::SPrintf("-array\\layer_%03d.tga", index);
}

VLib::String TextureFileProcessor::UdimLayerName(const VLib::String& stem, int index) {
    return stem + "-array\\udim" + TextureArray::UdimSuffix(stem) + VLib::SPrintf(".%04d.png", 1001 + index);
}

bool TextureFileProcessor::File_AddedModified_Array(const FileChangeRecord& record, const VLib::String& destination) {
    return BuildArray(record, destination, &ArrayLayerName, "TextureFileProcessor::File_AddedModified_Array");
}

bool TextureFileProcessor::File_AddedModified_ArrayKB(const FileChangeRecord& record, const VLib::String& destination) {
    PrintNow("starting texarray processing");
    return BuildArray(record, destination, &UdimLayerName, "TextureFileProcessor::File_AddedModified_ArrayKB");
}

bool TextureFileProcessor::BuildArray(const FileChangeRecord& record, const VLib::String& destination,
                                      LayerNameFunction layerName, const char* functionName) {
    VLib::String stem = record.ReportedPath;
    CutAtArrayFolder(stem);
    const TextureOutput::SharedBuffer& buffer = TextureOutput::OutputBuffer();
    // What the lines name: the file the array is written to.
    const VLib::String written = TextureOutput::WrittenName(destination);

    FileUtils::FileTimes times;
    if (!FileUtils::GetFileTimes(record.ReportedPath, times)) {
        return Fail(
            VLib::SPrintf("ERROR: Couldn't get filetimes for <%s>.\n", plat::ShownPath(record.ReportedPath).c_str()));
    }
    // A layer counts when it is there, readable or not: one that cannot be read fails the array
    // as a missing one does, rather than leaving it out.
    const auto present = [](const VLib::String& name) {
        return FileUtils::GetReadState(name) != FileUtils::ReadState::kGone;
    };
    if (present(layerName(stem, kMaxArrayLayers))) {
        return Fail(VLib::SPrintf("ERROR -> \tArray <%s> more than 256 array layers unsupported!\n",
                                  plat::ShownPath(stem).c_str()));
    }
    int count = 0;
    for (int index = kMaxArrayLayers - 1; index >= 0; --index) {
        if (present(layerName(stem, index))) {
            count = index + 1;
            break;
        }
    }
    if (count == 0) {
        return Fail(VLib::SPrintf("ERROR -> \tArray <%s> layer num is %d!\n", plat::ShownPath(stem).c_str(), 0));
    }

    SourceImage image;
    image.LayerType = ClassifyTexture(record.Path);

    // Converts one layer into the shared buffer and reads it back. The layers themselves are left
    // as they are until the array is written (see below); the times each had before it was read
    // are kept for then.
    std::vector<FileUtils::FileTimes> readTimes(static_cast<size_t>(count));
    std::vector<char> timesRead(static_cast<size_t>(count), 0);
    auto convertLayer = [&](int index, const VLib::String& name, dds::Texture& layer) -> bool {
        if (!FileUtils::FileExists(name) && !UnreadSourceResult(name)) return false;
        timesRead[size_t(index)] = FileUtils::GetFileTimes(name, readTimes[size_t(index)]);
        if (!LoadImage(image, name)) return false;
        if (!Compress()) {
            TextureOutput::PrintConversionFailure(name, destination, plat::kErrorSuccess);
            return false;
        }
        VLIB_CHECK_NAMED(buffer.FileBufferPtr, functionName, "FileBufferPtr", "FileBufferPtr");
        VLIB_CHECK_NAMED(buffer.FileBufferSizeUsed > 32, functionName, "FileBufferSizeUsed > 32",
                         "FileBufferSizeUsed > 32");
        std::string why;
        if (buffer.FileBufferPtr == nullptr ||
            !dds::LoadFromMemory(buffer.FileBufferPtr, buffer.FileBufferSizeUsed, layer, &why)) {
            return Fail(VLib::SPrintf("ERROR -> \tArray <%s> layer <%s> cannot be read back: %s!\n",
                                      plat::ShownPath(stem).c_str(), plat::ShownPath(name).c_str(), why.c_str()));
        }
        return true;
    };

    const VLib::String firstName = layerName(stem, 0);
    dds::Texture first;
    if (!convertLayer(0, firstName, first)) return false;
    if (first.depth() != 1) {
        return Fail(VLib::SPrintf("ERROR -> \tArray <%s> layer <%s> 3D arrays unsupported (x %d, y %d, z %d)!\n",
                                  plat::ShownPath(stem).c_str(), plat::ShownPath(firstName).c_str(), int(first.width()),
                                  int(first.height()), int(first.depth())));
    }
    // Every layer must match the first, so the size of the whole array is known now: refuse it
    // before taking room for all its layers.
    const size_t expected = TextureArray::AssembledSize(first, uint32_t(count));
    if (expected > buffer.MaxFileBufferSize) {
        return Fail(VLib::SPrintf("ERROR -> \tFailed to because array texture is too big %zu <%s> -> <%s>!\n", expected,
                                  plat::ShownPath(stem).c_str(), plat::ShownPath(written).c_str()));
    }

    dds::Texture array(first.format(), first.width(), first.height(), uint32_t(count), first.levels(),
                       first.swizzles());
    auto copyLayer = [&](const dds::Texture& from, uint32_t layer) {
        for (uint32_t level = 0; level < from.levels(); ++level) {
            std::memcpy(array.data(layer, level), from.data(0, level), from.levelSize(level));
        }
    };
    copyLayer(first, 0);

    for (int index = 1; index < count; ++index) {
        const VLib::String name = layerName(stem, index);
        dds::Texture layer;
        if (!convertLayer(index, name, layer)) return false;
        const VLib::String mismatch = TextureArray::CompareLayers(first, layer, stem, name);
        if (!mismatch.empty()) return Fail(mismatch);
        copyLayer(layer, uint32_t(index));
    }

    std::vector<uint8_t> saved;
    if (array.empty() || !dds::SaveToMemory(array, saved)) {
        return Fail(VLib::SPrintf("ERROR -> \tFailed to save_dds to memory for array texture <%s> -> <%s>!\n",
                                  plat::ShownPath(stem).c_str(), plat::ShownPath(written).c_str()));
    }
    if (saved.size() > buffer.MaxFileBufferSize || buffer.FileBufferPtr == nullptr) {
        return Fail(VLib::SPrintf("ERROR -> \tFailed to because array texture is too big %zu <%s> -> <%s>!\n",
                                  saved.size(), plat::ShownPath(stem).c_str(), plat::ShownPath(written).c_str()));
    }
    TextureOutput::ResetOutputBuffer();
    TextureOutput::AppendToOutputBuffer(saved.data(), int(saved.size()));
    {
        // The array carries the times of the file whose change started the rebuild.
        const TextureOutput::HeldSourceTimes held(firstName, times);
        if (!ConvertAndWrite(destination, firstName, image.LayerType)) return false;
    }
    // Every layer then gets those times too, so the up-to-date test finds all of them current.
    // Only now: setting them is a change the watch reports, and a refused array must leave its
    // sources as they were, or it would start itself again for ever. A layer that has them
    // already is left alone for the same reason, and so is one saved again since it was read: its
    // new content is not in the array, and its own times make the change that rebuilds it.
    for (int index = 0; index < count; ++index) {
        const VLib::String name = layerName(stem, index);
        FileUtils::FileTimes current;
        if (!timesRead[size_t(index)] || !FileUtils::GetFileTimes(name, current)) continue;
        const FileUtils::FileTimes& before = readTimes[size_t(index)];
        const bool savedSince = current.creation != before.creation || current.lastWrite != before.lastWrite;
        const bool stamped = current.creation == times.creation && current.lastWrite == times.lastWrite;
        if (!savedSince && !stamped) FileUtils::SetFileTimes(name, times);
    }
    return true;
}
