#pragma once

// Makes the data of many files durable at once, each file on its own: never through a flush of a
// whole file system, which would also wait for every other program's unwritten data there.

#include <vector>

namespace plat::detail {

/// Flushes the data of every descriptor of `fds` to the disk as fdatasync does (with what reading
/// it back needs: size and blocks), all side by side. Returns once every flush has ended;
/// results[i] is then 0 or the errno of fds[i]'s flush. Descriptors of -1 are passed over (their
/// result stays as it was). `results` has the size of `fds`.
void FlushFileData(const std::vector<int>& fds, std::vector<int>& results);

}  // namespace plat::detail
