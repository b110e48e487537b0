#pragma once
// Process-wide set-up of the COLLADA layer, counted so several users can share it.

namespace dae {

/// Adds a reference; the first one sets the layer up. Returns the new count.
int Initialize();
/// Drops a reference; the last one tears the layer down. Extra releases are ignored. Returns the new count.
int Release();
/// True while at least one reference is held.
bool IsInitialized();

}  // namespace dae
