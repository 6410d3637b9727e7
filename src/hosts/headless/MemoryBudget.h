// What a render will hold in memory, checked before anything large is allocated: with Linux's
// overcommit an allocation that does not fit succeeds and the process is killed later instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hosts/common/Options.h"

namespace quorvane::headless {

// The bytes a render of `size` pixels to `format` needs at its peak: the view's surface and,
// for the animations, the encoders' own copies of the picture (measured at 4096x4096: PNG
// 4.4, GIF 13.1 and WebP 29.8 bytes a pixel). None when the count does not fit 64 bits.
std::optional<std::uint64_t> bytesNeeded(Options::OutputFormat format, PixelSize size);

// The frames an encoding pipeline of `threads` threads holds at most: one a thread and half as
// many again encoded and waiting for their turn, so that one slow frame does not idle the rest.
// One thread encodes each frame as it is drawn: 1.
std::size_t framesInFlight(int threads);

// What `threads` encoding threads need beyond bytesNeeded: for each frame in flight, its copy
// of the picture and what encoding it takes, and a stack a thread (with its malloc arena under
// an address-space limit). 0 for one thread, which
// bytesNeeded counts; none when the count does not fit 64 bits.
std::optional<std::uint64_t> bytesForEncoding(Options::OutputFormat format, PixelSize size,
                                              int threads);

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

}  // namespace quorvane::headless
