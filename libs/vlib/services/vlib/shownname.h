#pragma once
// How the file services name files in their messages: as the user gave them, with slash
// separators and spelt as on disk, whatever form the service works with inside.

#include <string>

#include "vlib/vstring.h"

namespace VLib {

/// The path as messages print it (see plat::ShownPath); costs what a path resolution costs.
std::string ShownName(const String& path);

/// Whether the FileIO channel's lines go out: only then is a name worked into its shown form.
bool FileIOChannelOn();

}  // namespace VLib
