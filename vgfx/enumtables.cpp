#include "vgfx/enumtables.h"
namespace VGfx {
const char* GetLodLevelName(LodLevel lod) {
  switch (lod) {
    case LOD_0: return "-lod0";
    default: return "undefined";
  }
}
}
