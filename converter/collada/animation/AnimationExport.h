#pragma once
// Export of a component's animation clips into the animation file (".ani"): the keys of each
// matched scene node are cut to each clip's frame range and written with the clip's name.

#include <string_view>
#include <vector>

#include "collada/animation/AnimationFile.h"
#include "collada/ComponentReader.h"
#include "collada/animation/KeyList.h"
#include "dae/Document.h"

/// Clip frame numbers count at this rate; frame 1 is the clip time 0.
inline constexpr double kAniFramesPerSecond = 30.0;

/// The five channels of one node or clip, in file order (AniChannel).
using ChannelLists = KeyList[kAniChannelCount];

/// The seconds of a clip frame number: frame / 30, with frame 1 at 0.
double FrameToSeconds(int32_t frame);

/// Cuts the node's channels to the clip's frame range into out (pairs as two keys each) and sets
/// the clip's duration (at least one frame). False, with a line on the standard output, when a
/// channel overflows or the pre- and post-scale rotations disagree in key count.
bool ConstructAnimationPaths(const PartAnimation& clip, const ChannelLists& node, ChannelLists& out, float& duration);

/// Appends the file records of list's keys; a key with a paired key gives two records, and the
/// list's next entry (the paired key's copy) is passed over.
void AppendFileKeys(const KeyList& list, std::vector<AniFileKey>& records);

/// root when its name equals name ignoring ASCII case, else the first such node of a depth-first
/// walk below it (each node before its children, then the nodes it instantiates); null if none.
const dae::SceneNode* FindSceneNodeByName(const dae::SceneNode* root, std::string_view name);

/// The bytes of the animation file for the parts' clips in document; false (with the lines
/// saying why) when a node or clip cannot be converted or the file would hold too many entries.
/// refusedNode (when given) is set to the name of the scene node whose animation could not be
/// converted; it stays empty when the document has no visual scene.
bool BuildAnimationFile(const dae::Document& document, const std::vector<ComponentPart>& parts,
                        const VLib::String& path, std::vector<uint8_t>& bytes, VLib::String* refusedNode = nullptr);
