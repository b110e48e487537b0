#pragma once
// Materials of a document and their library.

#include "dae/Entity.h"
#include "dae/EntityLibrary.h"

namespace dae {

/// A material element; only its identity is read.
class Material : public Entity {};

using MaterialLibrary = EntityLibrary<Material>;

}  // namespace dae
