#pragma once

// What this layer does to make written files durable, for tests that check the order of the steps.

#include <functional>
#include <string>
#include <string_view>

namespace plat {

/// The steps that make a written file durable, in the order a save takes them: its data reach the
/// disk, it gets its name, the folder holding the name is flushed; a file that witnesses a
/// conversion then gets its source's times.
enum class DurableStep { FileData, Name, Folder, Times };

/// Told of a step: the native path it was taken for (the file's name, for FileData the name the
/// file is about to get; the folder for Folder) and 0 or the errno it failed with.
using DurableTrace = std::function<void(DurableStep step, const std::string& native, int error)>;

/// For tests: while set (not empty), `trace` is told of every such step this layer takes, on the
/// thread that takes it. Nothing else changes.
void SetDurableTrace(DurableTrace trace);

/// For tests: while `text` is not empty, every flush of a folder whose native path contains it
/// (compared without regard to ASCII case) fails as on a failing disk (EIO), after the flush
/// itself: a name given there may not survive a power loss, and the write that needed it fails. A
/// program starts with the value of the environment variable VOCONVERTER_TEST_FAIL_FOLDER_FLUSHES.
void SetFailingFolderFlushes(std::string_view text);

}  // namespace plat
