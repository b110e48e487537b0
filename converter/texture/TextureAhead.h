#pragma once
// A texture converted ahead of the pass by a look-ahead worker: its outputs, written without a
// name on the destination's file system with the times the source had before it was read, the
// lines its conversion printed, and the identity of the source. At the record's turn Publish names
// the outputs, in the order written, only when the source is still that very file, unchanged; the
// pass then prints the lines. Otherwise the pass converts the source again.
//
// Reading a file may move its last-access time (the texture reader does not read around it, as
// the copies do), and the identity of a source includes that time: it is taken again once the
// conversion has read the source, when everything else about the source is still as it was before.
// The outputs keep the times from before the reading, as when the pass converts in turn.

#include <vector>

#include "pass/FileUtils.h"
#include "pass/WorkAhead.h"
#include "platform/FileSystem.h"
#include "vlib/vstring.h"

class TextureAhead : public WorkAhead {
public:
    /// Takes the identity of the source before anything of it is read; false when it has none
    /// (missing, not a regular file).
    bool Begin(const VLib::String& sourcePath);
    /// Keeps `count` bytes for the output `path`, to have `times`.
    void Add(const VLib::String& path, const uint8_t* bytes, size_t count, const FileUtils::FileTimes& times);
    /// Marks the conversion as one the pass must do itself (a check it would report failed).
    void Refuse() { m_refused = true; }
    /// The conversion of `sourcePath` ended with `converted` and printed `lines`: when it
    /// converted, did not refuse and the source is the file it was at Begin (but for its last
    /// access), the outputs are written without a name and the work is ready.
    void Finish(const VLib::String& sourcePath, bool converted, VLib::String lines);

    bool Ready() const override { return m_ready; }
    const VLib::String& Lines() const { return m_lines; }
    /// Whether the conversion made a reduced copy ("-small") among its outputs.
    void SetMadeReducedCopy(bool made) { m_madeReducedCopy = made; }
    bool MadeReducedCopy() const { return m_madeReducedCopy; }
    /// Names every output in the order written, making its folder first, when `sourcePath` still
    /// names the file converted, unchanged. False with nothing more named otherwise (outputs
    /// named before a later failure stay; the pass's conversion replaces them).
    bool Publish(const VLib::String& sourcePath);
    void Drop();

private:
    struct Output {
        VLib::String path;
        std::vector<uint8_t> bytes;
        FileUtils::FileTimes times;
        plat::CopyAhead file;
    };
    plat::CopyAhead::Identity m_source;
    std::vector<Output> m_outputs;
    VLib::String m_lines;
    bool m_refused = false;
    bool m_ready = false;
    bool m_madeReducedCopy = false;
};
