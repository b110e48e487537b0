// The animation file of an animated document: the component description beside the document
// names the scene nodes and their clips; each clip's window of the nodes' keys is written.

#include "collada/animation/AnimationExport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "collada/ColladaFileProcessor.h"
#include "collada/ColladaMeshImporter.h"
#include "pass/FileUtils.h"
#include "pass/ProcessorOutput.h"
#include "collada/FixedName.h"
#include "collada/animation/SlaveAnimatedValue.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"
#include "vlib/vstring.h"
#include "vlib/debug.h"
#include "vlib/pathutils.h"

namespace {

// Keys closer than this to a window edge count as on it.
constexpr double kWindowTolerance = 0.001;

// Indexed by AniChannel, so the printed line names the channel whose clip list overflowed; the
// order must follow the enum's.
const char* const kChannelOverflowLines[kAniChannelCount] = {
    "ConstructAnimationPaths Too many poskeys!\n",          "ConstructAnimationPaths Too many rotkeys!\n",
    "ConstructAnimationPaths Too many scalekeys!\n",        "ConstructAnimationPaths Too many prescalerotkeys!\n",
    "ConstructAnimationPaths Too many postscalerotkeys!\n",
};

// Makes a key's time relative to the window start. Bezier tangent times move by the same amount so
// they keep their distance to the key, while values, tangent values and TCB data stay. Example:
// start 2.0, a key at 2.5 with out-tangent time 2.6 becomes 0.5 and 0.6, rounded to float.
void ShiftKey(AnimationKey& key, double start) {
    key.Time = static_cast<float>(key.Time - start);
    for (int c = 0; c < 3; ++c) {
        if (key.Interpolation[c] == kAniInterpolationBezier) {
            key.Tangent(c, kOutTangentTime) = static_cast<float>(key.Tangent(c, kOutTangentTime) - start);
            key.Tangent(c, kInTangentTime) = static_cast<float>(key.Tangent(c, kInTangentTime) - start);
        }
    }
}

// Replaces each component's kind, Bezier or TCB included, with step; the tangent and TCB numbers
// stay in the key.
void MakeStep(AnimationKey& key) {
    for (int32_t& kind : key.Interpolation) {
        kind = kAniInterpolationStep;
    }
}

// Each copy is sized by the record's array, so only x, y and z of the key's four-float Value,
// Extra0 and Extra1 are taken, and the one-byte Flag widens to 32 bits. The Paired pointer is not
// written; nextIsPaired tells the reader that a paired record follows.
AniFileKey FileKey(const AnimationKey& key, bool nextIsPaired) {
    AniFileKey record;
    std::memcpy(record.Value, key.Value, sizeof record.Value);
    std::memcpy(record.Interpolation, key.Interpolation, sizeof record.Interpolation);
    record.Time = key.Time;
    std::memcpy(record.Tangents, key.Tangents, sizeof record.Tangents);
    std::memcpy(record.Tcb, key.Tcb, sizeof record.Tcb);
    record.Flag = key.Flag;
    std::memcpy(record.Extra0, key.Extra0, sizeof record.Extra0);
    std::memcpy(record.Extra1, key.Extra1, sizeof record.Extra1);
    record.NextIsPaired = nextIsPaired ? 1 : 0;
    return record;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (VLib::ToLowerAscii(a[i]) != VLib::ToLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Preorder search: each child's or instanced node's name is tested before its subtree is entered,
// with children before instanced nodes. The first match in that order wins, and null entries are
// skipped.
const dae::SceneNode* FindBelow(const dae::SceneNode* node, std::string_view name,
                                std::unordered_set<const dae::SceneNode*>& walked) {
    // One node may be instantiated in many places; its subtree is searched once.
    if (!walked.insert(node).second) {
        return nullptr;
    }
    const size_t children = node->GetChildrenCount();
    const size_t instances = node->GetInstancedNodeCount();
    for (size_t i = 0; i < children + instances; ++i) {
        const dae::SceneNode* next = i < children ? node->GetChild(i) : node->GetInstancedNode(i - children);
        if (!next) {
            continue;
        }
        if (EqualsIgnoringCase(next->GetName(), name)) {
            return next;
        }
        if (const dae::SceneNode* found = FindBelow(next, name, walked)) {
            return found;
        }
    }
    return nullptr;
}

// The node tree could not be converted: the cause goes to the debug output, the line naming what
// was not written to the console.
void ReportExportError(const VLib::String& path, const VLib::String& line) {
    Debug::Error("[%s] ParseSceneNode failed, filename %s", "ColladaFileProcessor::ProcessAnimatedData",
                 plat::ShownPath(path).c_str());
    PrintNow(VLib::String("------------------------ ANI EXPORT ERROR --------------------------\n") + line +
             "--------------------------------------------------------------------\n");
}

// The last clip of a name is exported; earlier ones of the same name are passed over.
bool LaterClipHasName(const std::vector<PartAnimation>& clips, size_t index) {
    // Clip names are compared case-sensitively as views of their fixed fields. With clips named A,
    // B, A in that order, B and the last A are exported.
    const std::string_view name = FixedNameView(clips[index].Name);
    for (size_t j = index + 1; j < clips.size(); ++j) {
        if (FixedNameView(clips[j].Name) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Example: keys at 0, 1, 2 and 3 s with the window [1.5, 2.5] give keys 1, 2 and 3, shifted to
// -0.5, 0.5 and 1.5, with the last one stepped. A window lying wholly past the keys gives only the
// last key, at a shifted time of zero or below.
bool KeyList::GetKeys(KeyList& out, double start, double end) const {
    out.Clear();
    const size_t count = m_keys.size();
    if (count == 0) {
        return true;
    }
    bool fits = true;
    // emit shifts a copy and its paired key and records the first failed Append. After a failure,
    // && skips every later Append, so out keeps only the keys that fitted, and the last of them is
    // not stepped.
    const auto emit = [&](const AnimationKey& key) {
        AnimationKey copy(key);
        ShiftKey(copy, start);
        if (copy.Paired) {
            ShiftKey(*copy.Paired, start);
        }
        fits = fits && out.Append(copy);
    };
    size_t i = 0;
    while (i < count && static_cast<double>(m_keys[i].Time) < start - kWindowTolerance) {
        ++i;
    }
    if (i == count) {
        // Every key lies before the window: the last one holds through it.
        emit(m_keys[count - 1]);
    } else {
        // A key sitting on the start needs no predecessor. Otherwise the key before the window is
        // kept so there is a value to interpolate from, unless the first key of the list already
        // lies past the start.
        if (std::fabs(static_cast<double>(m_keys[i].Time) - start) > kWindowTolerance && i > 0) {
            emit(m_keys[i - 1]);
        }
        for (; i < count; ++i) {
            const double time = m_keys[i].Time;
            emit(m_keys[i]);
            // The key that ends the copy is itself included: either one lying on the end within
            // the tolerance, or the first one beyond it.
            if (time > end + kWindowTolerance || std::fabs(time - end) <= kWindowTolerance) {
                break;
            }
        }
    }
    if (!fits) {
        PrintNow("KeyList::GetKeys Too many keys!\n");
        return false;
    }
    // Playback holds the last key to the end of the clip.
    AnimationKey& last = out.Back();
    MakeStep(last);
    if (last.Paired) {
        MakeStep(*last.Paired);
    }
    return true;
}

// Frame 1 maps to 0 s; any other frame is divided by the rate, so frame 60 gives 2 s.
double FrameToSeconds(int32_t frame) { return frame == 1 ? 0.0 : frame / kAniFramesPerSecond; }

bool ConstructAnimationPaths(const PartAnimation& clip, const ChannelLists& node, ChannelLists& out, float& duration) {
    const double start = FrameToSeconds(clip.Start);
    const double end = FrameToSeconds(clip.End);
    duration = static_cast<float>(end - start);
    // Only the duration is widened, e.g. frames 10 to 10 give 1/30 s; the key window stays [start,
    // end].
    if (duration == 0.0f) {
        duration = static_cast<float>(1.0 / kAniFramesPerSecond);
    }
    ChannelLists window;
    for (int c = 0; c < kAniChannelCount; ++c) {
        if (!node[c].GetKeys(window[c], start, end)) {
            return false;
        }
    }
    // Compared after windowing and before pairs are spread into two entries. The two rotations are
    // played key by key as pairs, so a count mismatch refuses the clip.
    if (window[kAniPreScaleRotation].Count() != window[kAniPostScaleRotation].Count()) {
        PrintNow("ConstructAnimationPaths Pre-scale and post-scale rotation key counts differ!\n");
        return false;
    }
    // Each windowed key and its paired key become two consecutive entries; KeyCounts counts these
    // entries, and AppendFileKeys expects this layout.
    for (int c = 0; c < kAniChannelCount; ++c) {
        out[c].Clear();
        for (size_t k = 0; k < window[c].Count(); ++k) {
            if (!out[c].AppendWithPaired(window[c][k])) {
                PrintNow(kChannelOverflowLines[c]);
                return false;
            }
        }
    }
    return true;
}

// The entry after a paired key is the copy that AppendWithPaired added; it is skipped because the
// paired record is written from key.Paired instead. Example: keys A (paired a) and B are held as
// A, a, B and written as A (NextIsPaired 1), a, B. The record count thus equals list.Count(),
// matching KeyCounts.
void AppendFileKeys(const KeyList& list, std::vector<AniFileKey>& records) {
    for (size_t i = 0; i < list.Count(); ++i) {
        const AnimationKey& key = list[i];
        records.push_back(FileKey(key, key.Paired != nullptr));
        if (key.Paired) {
            records.push_back(FileKey(*key.Paired, false));
            ++i;
        }
    }
}

const dae::SceneNode* FindSceneNodeByName(const dae::SceneNode* root, std::string_view name) {
    if (!root) {
        return nullptr;
    }
    // The root's own name is tested here because FindBelow tests only the nodes below the one it
    // starts from.
    if (EqualsIgnoringCase(root->GetName(), name)) {
        return root;
    }
    std::unordered_set<const dae::SceneNode*> walked;
    return FindBelow(root, name, walked);
}

bool BuildAnimationFile(const dae::Document& document, const std::vector<ComponentPart>& parts,
                        const VLib::String& path, std::vector<uint8_t>& bytes, VLib::String* refusedNode) {
    // Every refusal after the visual scene is found goes through refuse, which records the node's
    // name when the caller asked for it.
    const auto refuse = [refusedNode](std::string_view node) {
        if (refusedNode != nullptr) {
            refusedNode->assign(node.data(), node.size());
        }
        return false;
    };
    const dae::SceneNode* root = document.GetVisualSceneInstance();
    if (!root) {
        ReportExportError(path,
                          VLib::SPrintf("Failed to write '%s' due to missing VisualSceneInstance node\n",
                                        plat::ShownPath(path).c_str()));
        return false;
    }
    std::vector<AniFileEntry> entries;
    std::vector<AniFileKey> records;
    for (const ComponentPart& part : parts) {
        // Backslashes in the part name become underscores before the lookup. A part with no
        // matching node is passed over without a message.
        const VLib::String name = VLib::ReplaceAll(VLib::String(FixedNameView(part.Name)), "\\", "_");
        const dae::SceneNode* node = FindSceneNodeByName(root, std::string_view(name.data(), name.size()));
        if (!node) {
            continue;
        }
        ChannelLists nodeLists;
        if (!ParseSceneNode(node, nodeLists[kAniPosition], nodeLists[kAniRotation], nodeLists[kAniScale],
                            nodeLists[kAniPreScaleRotation], nodeLists[kAniPostScaleRotation])) {
            ReportExportError(path,
                              VLib::SPrintf("Failed to write '%s' due to anim named: %s\n",
                                            plat::ShownPath(path).c_str(), name.c_str()));
            return refuse(node->GetName());
        }
        for (size_t c = 0; c < part.Animations.size(); ++c) {
            if (LaterClipHasName(part.Animations, c)) {
                continue;
            }
            ChannelLists clipLists;
            AniFileEntry entry;
            if (!ConstructAnimationPaths(part.Animations[c], nodeLists, clipLists, entry.Duration)) {
                return refuse(node->GetName());
            }
            // Checked before the entry is added, so the file holds at most kAniMaxEntries entries.
            if (entries.size() >= kAniMaxEntries) {
                PrintNow(
                    VLib::SPrintf("ColladaFileProcessor::ProcessAnimatedData Too many animations for '%s' (at "
                                  "most %u)!\n",
                                  plat::ShownPath(path).c_str(), kAniMaxEntries));
                return refuse(node->GetName());
            }
            CopyFixedName(entry.NodeName, node->GetName());
            CopyFixedName(entry.ClipName, FixedNameView(part.Animations[c].Name));
            // Records are appended channel by channel and entry by entry in push order, so an
            // entry's records start after the summed KeyCounts of all earlier entries.
            for (int k = 0; k < kAniChannelCount; ++k) {
                entry.KeyCounts[k] = static_cast<uint32_t>(clipLists[k].Count());
                AppendFileKeys(clipLists[k], records);
            }
            entries.push_back(entry);
        }
    }
    AniFileHeader header;
    header.EntryCount = static_cast<uint32_t>(entries.size());
    // Example: with 2 entries, keys start at 16 + 2 * 160 = 336, and 10 records make the file 336
    // + 10 * 128 = 1616 bytes long.
    header.KeyOffset = static_cast<uint32_t>(sizeof(AniFileHeader) + sizeof(AniFileEntry) * entries.size());
    bytes.resize(sizeof header + sizeof(AniFileEntry) * entries.size() + sizeof(AniFileKey) * records.size());
    uint8_t* at = bytes.data();
    std::memcpy(at, &header, sizeof header);
    at += sizeof header;
    if (!entries.empty()) {
        std::memcpy(at, entries.data(), sizeof(AniFileEntry) * entries.size());
        at += sizeof(AniFileEntry) * entries.size();
    }
    if (!records.empty()) {
        std::memcpy(at, records.data(), sizeof(AniFileKey) * records.size());
    }
    return true;
}

void ColladaFileProcessor::ResetComponentState() { ClearComponentState(); }

bool ColladaFileProcessor::ExportAnimation(dae::Document* document, const VLib::String& path, uint32_t& writeError,
                                           VLib::String& refusedNode) const {
    // Both outputs are reset first, so a document without the marker returns true with no error
    // and no refused node.
    writeError = plat::kErrorSuccess;
    refusedNode.clear();
    VLib::String lower = VLib::ToLowerCopy(path);
    const size_t marker = lower.find("_data.dae");
    if (marker == VLib::String::npos) {
        return true;
    }
    // The nine characters of the marker are replaced in the lowercased copy, so a path ending in
    // Scene_DATA.dae names scene.xml in the same folder, with the whole path lowercased.
    const VLib::String xml = VLib::String(lower).replace(marker, 9, ".xml");
    VLib::String error;
    if (!ReadComponentFile(xml, error)) {
        // Through the debug output: to the error stream, and into the log like every other refusal.
        Debug::Output(Debug::CH_General, Debug::LEVEL_WARNING, "Failed to parse %s", plat::ShownPath(path).c_str());
        Debug::Output(Debug::CH_General, Debug::LEVEL_WARNING, "  %s: %s", plat::ShownPath(xml).c_str(), error.c_str());
        return false;
    }
    // The destination's own extension is replaced: a folder whose name holds ".dae" stays as it is.
    const VLib::String spelled = VLib::ReplaceExtension(GetDestinationPath(path), "ani");
    // The write's outcome reaches the caller only through writeError and refusedNode; the return
    // value is false only for an unreadable component description.
    ProcessAnimatedData(document, g_ComponentParts, VLib::ToLowerCopy(spelled), &writeError, spelled, &refusedNode);
    return true;
}

bool ColladaFileProcessor::ProcessAnimatedData(dae::Document* document, std::vector<ComponentPart>& parts,
                                               const VLib::String& aniPath, uint32_t* writeError,
                                               const VLib::String& spelledPath, VLib::String* refusedNode) {
    // writeError changes only on a failed folder creation or write. A refused conversion returns
    // false with writeError still at success.
    if (writeError != nullptr) {
        *writeError = plat::kErrorSuccess;
    }
    std::vector<uint8_t> bytes;
    if (!document || !BuildAnimationFile(*document, parts, aniPath, bytes, refusedNode)) {
        return false;
    }
    // Written under another name and renamed into place: a reader never sees half a file, and a
    // failed write leaves the earlier file as it was. Like the mesh files it is durable (its data
    // before its name, its folder after) before the destination document witnesses the
    // conversion.
    uint32_t result = FileUtils::CreateFolderOf(spelledPath.empty() ? aniPath : spelledPath);
    // The write is skipped when the folder could not be made, so result holds the first failure.
    if (result == plat::kErrorSuccess && !plat::WriteFile(aniPath, bytes.data(), bytes.size(), true)) {
        result = plat::GetLastError();
    }
    if (result != plat::kErrorSuccess) {
        char reason[256];
        PrintProcessorError(VLib::SPrintf("ERROR %u -> \tFailed to write animation file <%s>! [%s]\n", result,
                                          plat::ShownPath(aniPath).c_str(),
                                          plat::ErrorText(result, reason, sizeof reason)));
        if (writeError != nullptr) {
            *writeError = result;
        }
        return false;
    }
    return true;
}
