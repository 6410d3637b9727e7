// The Wayland host's buffer bookkeeping without a compositor: a simulated compositor holds and
// releases buffers, a simulated view paints random damage straight into the buffer it is given,
// and every buffer must show exactly the current picture when it is handed over, though only
// its stale pixels were copied into it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hosts/wayland/BufferSlots.h"
#include "hosts/wayland/WaylandFade.h"

namespace quorvane::wayland {
namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 10;

using Pixels = std::vector<int>;

std::size_t at(int x, int y) {
  return static_cast<std::size_t>(y * kWidth + x);
}

struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

void copyRects(const Pixels& from, Pixels& to, const std::vector<PixelRect>& rects) {
  for (const PixelRect& r : rects) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) to[at(x, y)] = from[at(x, y)];
    }
  }
}

struct Outcome {
  std::size_t buffersMade = 0;
  int framesSkipped = 0;
  long long pixelsCopied = 0;
};

// `releaseChance` in 100: how likely the compositor gives a held buffer back before each frame.
Outcome simulate(int releaseChance, int frames, std::uint32_t seed) {
  Random random{seed};
  BufferSlots slots;
  slots.reset(kWidth, kHeight);
  Pixels picture(kWidth * kHeight, 0);
  std::vector<Pixels> buffers;
  std::optional<std::size_t> current;
  bool drawn = false;
  Outcome run;
  for (int frame = 1; frame <= frames; ++frame) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots.held(i) && random.below(100) < releaseChance) slots.released(i);
    }
    const std::optional<std::size_t> pick = slots.pick(current);
    if (!pick) {
      ++run.framesSkipped;
      continue;
    }
    std::size_t slot = *pick;
    EXPECT_LE(slot, slots.size());
    if (slot == slots.size()) {
      buffers.emplace_back(kWidth * kHeight, 0);
      slot = slots.add(!drawn);
    }
    EXPECT_FALSE(slots.held(slot)) << "frame " << frame << ": a held buffer was handed out";
    if (current != slot) {
      for (const PixelRect& r : slots.stale(slot)) run.pixelsCopied += r.width * r.height;
      copyRects(picture, buffers[slot], slots.stale(slot));
      slots.copied(slot);
      current = slot;
    }
    EXPECT_EQ(buffers[slot], picture)
        << "frame " << frame << ": buffer " << slot << " was not brought up to the picture";
    // The view paints a few rectangles straight into the buffer.
    std::vector<PixelRect> damage;
    for (int n = random.below(3) + 1; n > 0; --n) {
      const int x = random.below(kWidth), y = random.below(kHeight);
      damage.push_back({x, y, random.below(kWidth - x) + 1, random.below(kHeight - y) + 1});
    }
    for (const PixelRect& r : damage) {
      for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) picture[at(x, y)] = frame;
      }
    }
    copyRects(picture, buffers[slot], damage);
    drawn = true;
    slots.shown(slot, damage);
  }
  run.buffersMade = slots.size();
  return run;
}

TEST(BufferSlotsTest, ABufferReleasedAtOnceIsDrawnIntoAgainWithNothingToCopy) {
  const Outcome run = simulate(100, 200, 1);
  EXPECT_EQ(run.buffersMade, 1u);
  EXPECT_EQ(run.pixelsCopied, 0);
  EXPECT_EQ(run.framesSkipped, 0);
}

TEST(BufferSlotsTest, BuffersHeldLongerAreBroughtUpToThePictureByTheirStalePixelsOnly) {
  struct Case {
    int releaseChance;
    std::uint32_t seed;
  };
  for (const Case& c : {Case{50, 2}, Case{20, 3}, Case{5, 4}, Case{1, 5}}) {
    SCOPED_TRACE("release chance " + std::to_string(c.releaseChance));
    const Outcome run = simulate(c.releaseChance, 2000, c.seed);
    EXPECT_LE(run.buffersMade, 3u);
    // Much less than copying the whole picture into every buffer on every frame.
    EXPECT_LT(run.pixelsCopied, 2000LL * kWidth * kHeight);
  }
}

TEST(BufferSlotsTest, NoBufferWhileTheCompositorHoldsAllThreeAndThenOnlyWhatItLacks) {
  BufferSlots slots;
  slots.reset(kWidth, kHeight);
  for (int i = 0; i < 3; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    ASSERT_EQ(slots.pick(std::nullopt), std::optional<std::size_t>(slot));
    slots.add(i == 0);
    if (i > 0) {
      EXPECT_EQ(slots.stale(slot), (std::vector<PixelRect>{{0, 0, kWidth, kHeight}}));
    }
    slots.copied(slot);
    slots.shown(slot, {{i, 0, 1, 1}});
  }
  EXPECT_FALSE(slots.pick(0u));
  slots.released(1);
  EXPECT_EQ(slots.pick(2u), std::optional<std::size_t>(1));
  EXPECT_EQ(slots.stale(1), (std::vector<PixelRect>{{2, 0, 1, 1}}));
  EXPECT_EQ(slots.stale(0), (std::vector<PixelRect>{{1, 0, 1, 1}, {2, 0, 1, 1}}));
}

// A fade frame: every channel of every value at every opacity is c * alpha / 255 rounded, the
// alpha byte is the opacity, and the source's unused top byte (cairo leaves it undefined in
// RGB24) changes nothing.
TEST(FadePixelsTest, EveryChannelIsScaledAndRoundedAndTheAlphaIsTheOpacity) {
  std::vector<std::uint32_t> from(256);
  for (std::uint32_t c = 0; c < 256; ++c) from[c] = (c * 37u & 0xff) << 24 | c << 16 | c << 8 | c;
  std::vector<std::uint32_t> to(256);
  const PixelBuffer in{reinterpret_cast<unsigned char*>(from.data()), 256, 1, 256 * 4};
  const PixelBuffer out{reinterpret_cast<unsigned char*>(to.data()), 256, 1, 256 * 4};
  for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
    fadePixels(out, in, static_cast<std::uint8_t>(alpha));
    for (std::uint32_t c = 0; c < 256; ++c) {
      const auto v = static_cast<std::uint32_t>(std::lround(c * alpha / 255.0));
      ASSERT_EQ(to[c], alpha << 24 | v << 16 | v << 8 | v) << "value " << c << " at " << alpha;
    }
  }
}

}  // namespace
}  // namespace quorvane::wayland
