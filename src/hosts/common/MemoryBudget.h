// What a process may still take in memory, checked before anything large is allocated: with
// Linux's overcommit an allocation that does not fit succeeds and the process is killed later
// instead. The render checks its picture against it, the hosts their views.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PixelRect.h"

namespace quorvane {

// What this process may still take: the least of the room left under RLIMIT_AS and
// RLIMIT_DATA, under the memory limits of its control groups (a container's), and the memory
// the system has available (MemAvailable plus free swap).
std::uint64_t bytesAvailable();

// The room left under the memory limits of the control groups that `procSelfCgroup` (the text
// of /proc/self/cgroup) names, below `root` (/sys/fs/cgroup): cgroup v2's memory.max less
// memory.current at every level up to the root, or v1's limit_in_bytes less usage_in_bytes of
// the memory controller. UINT64_MAX without a limit.
std::uint64_t roomInControlGroups(const std::string& procSelfCgroup, const std::string& root);

// "1.5 GB", "300 MB", "12 kB": for messages.
std::string humanBytes(std::uint64_t bytes);

// A view of `size` pixels holding `bytesPerPixel` bytes a pixel (its canvas and the host's
// buffers), where the view it replaces gives back `heldNow` bytes first: none when it fits in
// what is available, else the line that says why it is refused.
std::optional<std::string> viewRefusal(PixelSize size, std::uint64_t bytesPerPixel,
                                       std::uint64_t heldNow);

}  // namespace quorvane
