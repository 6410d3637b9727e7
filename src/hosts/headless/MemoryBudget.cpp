#include "hosts/headless/MemoryBudget.h"

#include <sys/resource.h>

namespace quorvane::headless {

std::optional<std::uint64_t> bytesNeeded(OutputFormat format, PixelSize size) {
  // Whole bytes a pixel, rounded up from the measurements, and room for the rest of the program.
  std::uint64_t perPixel = 5;
  if (format == OutputFormat::Gif) perPixel = 14;
  if (format == OutputFormat::Webp) perPixel = 31;
  constexpr std::uint64_t kBase = 16u << 20;
  std::uint64_t pixels = 0, bytes = 0, total = 0;
  if (size.width < 0 || size.height < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(size.width),
                             static_cast<std::uint64_t>(size.height), &pixels) ||
      __builtin_mul_overflow(pixels, perPixel, &bytes) ||
      __builtin_add_overflow(bytes, kBase, &total)) {
    return std::nullopt;
  }
  return total;
}

std::size_t framesInFlight(int threads) {
  if (threads <= 1) return 1;
  return static_cast<std::size_t>(threads) + static_cast<std::size_t>(threads) / 2;
}

std::optional<std::uint64_t> bytesForEncoding(OutputFormat format, PixelSize size, int threads) {
  if (threads <= 1) return 0;
  // A frame's copy (4 bytes a pixel) and its encoding: a PNG up to 3 bytes a pixel, a GIF
  // frame's indices and LZW output up to 2.5, a WebP frame's picture and libwebp's lossless
  // encoder about 10 (measured at 3840x2160: 13 a frame being encoded); rounded up.
  std::uint64_t perPixel = 8;
  if (format == OutputFormat::Gif) perPixel = 7;
  if (format == OutputFormat::Webp) perPixel = 16;
  // A thread's stack, and under an address-space limit the arena glibc's malloc reserves for
  // it (64 MiB, twice that while it aligns one): address space, not memory, but RLIMIT_AS
  // counts it.
  std::uint64_t perThread = 8u << 20;
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) perThread += 128u << 20;
  std::uint64_t pixels = 0, frame = 0, frames = 0, total = 0;
  if (size.width < 0 || size.height < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(size.width),
                             static_cast<std::uint64_t>(size.height), &pixels) ||
      __builtin_mul_overflow(pixels, perPixel, &frame) ||
      __builtin_mul_overflow(frame, framesInFlight(threads), &frames) ||
      __builtin_add_overflow(frames, perThread * static_cast<std::uint64_t>(threads), &total)) {
    return std::nullopt;
  }
  return total;
}

}  // namespace quorvane::headless
