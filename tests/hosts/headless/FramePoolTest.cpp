// The render's frame copies: a buffer taken again from the pool is brought up to date from the
// damage of every frame since it was filled, however many frames the encoders hold.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "hosts/headless/EncodePipeline.h"

namespace quorvane::headless {
namespace {

void fill(cairo_surface_t* surface, PixelRect rect, std::uint32_t rgb) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = rect.y; y < rect.y + rect.height; y++) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = rect.x; x < rect.x + rect.width; x++) row[x] = rgb;
  }
  cairo_surface_mark_dirty(surface);
}

bool sameAs(const FrameCopy& copy, cairo_surface_t* surface) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < copy.height; y++) {
    if (std::memcmp(copy.pixels.data() + static_cast<std::size_t>(y * copy.width),
                    data + y * stride, static_cast<std::size_t>(copy.width) * 4) != 0) {
      return false;
    }
  }
  return true;
}

// Strips that move along their rows or columns a pixel or two a frame, as bars do, strips that
// overlap or only touch, and a rectangle that shares neither rows nor columns with them.
TEST(FramePoolTest, EveryCopyIsThePictureWhateverTheFramesInFlight) {
  constexpr int kWidth = 96, kHeight = 64;
  for (const std::size_t inFlight : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(inFlight);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    fill(surface, {0, 0, kWidth, kHeight}, 0);
    FramePool pool;
    std::deque<SharedFrame> held;
    std::vector<PixelRect> changed = {{0, 0, kWidth, kHeight}};
    for (int frame = 0; frame < 120; frame++) {
      held.push_back(pool.copyOf(surface, changed));
      ASSERT_TRUE(sameAs(*held.back(), surface)) << "frame " << frame;
      if (held.size() > inFlight) held.pop_front();
      const auto colour = static_cast<std::uint32_t>(frame * 0x010203 + 0x102030) & 0xFFFFFFu;
      changed = {
          {(frame * 2) % (kWidth - 3), 0, 3, kHeight},               // a column sliding right
          {(frame * 2 + 3) % (kWidth - 2), 0, 2, kHeight},           // one that touches it
          {kWidth - 4 - (frame * 2) % (kWidth - 4), 0, 4, kHeight},  // and one sliding left
          {0, (frame * 3) % (kHeight - 4), kWidth, 4},               // a row sliding down
          {0, kHeight - 3 - frame % (kHeight - 3), kWidth, 3},       // and one sliding up
          {5 + frame % 7, 9 + frame % 5, 6 + frame % 3, 7},          // neither
      };
      for (std::size_t i = 0; i < changed.size(); i++) {
        fill(surface, changed[i], colour + static_cast<std::uint32_t>(i));
      }
    }
    held.clear();
    cairo_surface_destroy(surface);
  }
}

}  // namespace
}  // namespace quorvane::headless
