/*
 * Holds one texture's conversion done ahead of its turn. Begin records the source's identity, Add
 * buffers each output's bytes, Finish checks the source and writes those bytes as unnamed files,
 * and Publish later names them if the source still matches. Calls go Begin, any number of Adds,
 * Finish, then Publish or Drop.
 */
#include "texture/TextureAhead.h"

#include <algorithm>

#include "platform/Errors.h"
#include "vlib/pathutils.h"

bool TextureAhead::Begin(const VLib::String& sourcePath) {
    Drop();
    // Cleared here so that a Refuse from the previous texture does not carry over to this one.
    m_refused = false;
    return plat::GetFileIdentity(sourcePath, m_source);
}

void TextureAhead::Add(const VLib::String& path, const uint8_t* bytes, size_t count,
                       const FileUtils::FileTimes& times) {
    Output& output = m_outputs.emplace_back();
    output.path = path;
    output.bytes.assign(bytes, bytes + count);
    output.times = times;
}

void TextureAhead::Finish(const VLib::String& sourcePath, bool converted, VLib::String lines) {
    m_lines = std::move(lines);
    plat::CopyAhead::Identity read;
    const auto sameFile = [this](const plat::CopyAhead::Identity& other) {
        return other.devMajor == m_source.devMajor && other.devMinor == m_source.devMinor &&
            other.inode == m_source.inode && other.size == m_source.size &&
            std::equal(other.times, other.times + 4, m_source.times);  // last write and change
    };
    m_ready =
        converted && !m_refused && !m_outputs.empty() && plat::GetFileIdentity(sourcePath, read) && sameFile(read);
    if (m_ready) {
        // The identity read after the conversion, last-access time included, becomes the one
        // Publish compares against.
        m_source = read;
    }
    for (Output& output : m_outputs) {
        // Written through, as the writer writes its outputs in place.
        m_ready = m_ready &&
            plat::PrepareWriteAhead(output.path, m_source, output.bytes.data(), output.bytes.size(), output.times, true,
                                    output.file);
        std::vector<uint8_t>().swap(output.bytes);
    }
    if (!m_ready) {
        Drop();
    }
}

bool TextureAhead::Publish(const VLib::String& sourcePath) {
    plat::CopyAhead::Identity now;
    bool published = m_ready && plat::GetFileIdentity(sourcePath, now) && now == m_source;
    // Stops at the first output that fails; outputs named before it stay named.
    for (size_t i = 0; published && i < m_outputs.size(); ++i) {
        Output& output = m_outputs[i];
        const uint32_t made = plat::CreateDirectoryRecursive(VLib::GetDirectory(output.path));
        published = (made == plat::kErrorSuccess || made == plat::kErrorAlreadyExists) &&
            plat::PublishCopyAhead(output.file, sourcePath, output.path);
    }
    // Dropped whether or not publishing succeeded, so a record publishes at most once.
    Drop();
    return published;
}

void TextureAhead::Drop() {
    m_outputs.clear();
    m_ready = false;
}
