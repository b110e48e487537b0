#pragma once
// A texture converted ahead of the pass by a look-ahead worker: its outputs, written without a
// name on the destination's file system with the times the source had before it was read, the
// lines its conversion printed, and the identity of the source at that moment. At the record's
// turn Publish names the outputs, in the order written, only when the source is still that very
// file, unchanged; the pass then prints the lines. Otherwise the pass converts the source again.

#include <vector>

#include "FileUtils.h"
#include "pass/WorkAhead.h"
#include "platform/FileSystem.h"
#include "vlib/vstring.h"

class TextureAhead : public WorkAhead {
public:
    /// Takes the identity of the source before anything of it is read; false when it has none
    /// (missing, not a regular file).
    bool Begin(const VLib::String& sourcePath);
    /// Leaves `count` bytes for the output `path` without a name, with `times`; false when they
    /// cannot be kept that way.
    bool Add(const VLib::String& path, const uint8_t* bytes, size_t count, const FileUtils::FileTimes& times);
    /// Marks the conversion as one the pass must do itself (a check it would report failed).
    void Refuse() { m_refused = true; }
    /// The conversion ended with `converted` and printed `lines`.
    void Finish(bool converted, VLib::String lines);

    bool Ready() const override { return m_ready; }
    const VLib::String& Lines() const { return m_lines; }
    /// Names every output in the order written, making its folder first, when `sourcePath` still
    /// names the file converted, unchanged. False with nothing more named otherwise (outputs
    /// named before a later failure stay; the pass's conversion replaces them).
    bool Publish(const VLib::String& sourcePath);
    void Drop();

private:
    struct Output {
        VLib::String path;
        plat::CopyAhead file;
    };
    plat::CopyAhead::Identity m_source;
    std::vector<Output> m_outputs;
    VLib::String m_lines;
    bool m_refused = false;
    bool m_ready = false;
};
