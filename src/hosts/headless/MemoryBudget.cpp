#include "hosts/headless/MemoryBudget.h"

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

}  // namespace quorvane::headless
