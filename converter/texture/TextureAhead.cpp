#include "texture/TextureAhead.h"

#include "platform/Errors.h"
#include "vlib/pathutils.h"

bool TextureAhead::Begin(const VLib::String& sourcePath) {
    Drop();
    m_refused = false;
    return plat::FileIdentity(sourcePath, m_source);
}

bool TextureAhead::Add(const VLib::String& path, const uint8_t* bytes, size_t count,
                       const FileUtils::FileTimes& times) {
    Output output;
    output.path = path;
    // Written through, as the writer writes its outputs in place.
    if (!plat::PrepareWriteAhead(path, m_source, bytes, count, times, true, output.file)) {
        return false;
    }
    m_outputs.push_back(std::move(output));
    return true;
}

void TextureAhead::Finish(bool converted, VLib::String lines) {
    m_ready = converted && !m_refused && !m_outputs.empty();
    m_lines = std::move(lines);
    if (!m_ready) {
        Drop();
    }
}

bool TextureAhead::Publish(const VLib::String& sourcePath) {
    plat::CopyAhead::Identity now;
    bool published = m_ready && plat::FileIdentity(sourcePath, now) && now == m_source;
    for (size_t i = 0; published && i < m_outputs.size(); ++i) {
        Output& output = m_outputs[i];
        const uint32_t made = plat::CreateDirectoryRecursive(VLib::GetDirectory(output.path));
        published = (made == plat::kErrorSuccess || made == plat::kErrorAlreadyExists) &&
                    plat::PublishCopyAhead(output.file, sourcePath, output.path);
    }
    Drop();
    return published;
}

void TextureAhead::Drop() {
    m_outputs.clear();
    m_ready = false;
}
