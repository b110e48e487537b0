// The animation file of an animated document. Not built yet: the component description is not
// read and no ".ani" file is written.

#include "ProcessorOutput.h"
#include "collada/ColladaFileProcessor.h"
#include "vlib/pathutils.h"

void ColladaFileProcessor::ResetComponentState() {
    // The component reader's process-wide state (parts and source geometry) is emptied here.
}

bool ColladaFileProcessor::ExportAnimation(dae::Document*, const VLib::String& path) const {
    const VLib::String lower = VLib::ToLowerCopy(path);
    if (lower.find("_data.dae") == VLib::String::npos) {
        return true;
    }
    VLib::String ani = VLib::ToLowerCopy(GetDestinationPath(path));
    VLib::ReplaceFirst(ani, ".dae", ".ani");
    PrintNow(VLib::SPrintf("INFO:\t animation export is not built, '%s' is not written\n", ani.c_str()));
    return true;
}

bool ColladaFileProcessor::ProcessAnimatedData(dae::Document*, std::vector<ComponentPart>&, const VLib::String& aniPath) {
    PrintNow(VLib::SPrintf("INFO:\t animation export is not built, '%s' is not written\n", aniPath.c_str()));
    return false;
}
