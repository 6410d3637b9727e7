// What a render will hold in memory, checked before anything large is allocated: with Linux's
// overcommit an allocation that does not fit succeeds and the process is killed later instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "hosts/common/MemoryBudget.h"
#include "hosts/headless/OutputName.h"
#include "platform/PixelRect.h"

namespace quorvane::headless {

// The bytes a render of `size` pixels to `format` needs at its peak: the view's surface and,
// for the animations, the encoders' own copies of the picture (measured at 4096x4096: PNG
// 4.4, GIF 13.1 and WebP 29.8 bytes a pixel). None when the count does not fit 64 bits.
std::optional<std::uint64_t> bytesNeeded(OutputFormat format, PixelSize size);

using quorvane::bytesAvailable;
using quorvane::humanBytes;
using quorvane::roomInControlGroups;

// The frames an encoding pipeline of `threads` threads holds at most: one a thread and half as
// many again encoded and waiting for their turn, so that one slow frame does not idle the rest.
// One thread encodes each frame as it is drawn: 1.
std::size_t framesInFlight(int threads);

// What `threads` encoding threads need beyond bytesNeeded: for each frame in flight, its copy
// of the picture and what encoding it takes, and a stack a thread (with its malloc arena under
// an address-space limit). 0 for one thread, which
// bytesNeeded counts; none when the count does not fit 64 bits.
std::optional<std::uint64_t> bytesForEncoding(OutputFormat format, PixelSize size, int threads);

}  // namespace quorvane::headless
