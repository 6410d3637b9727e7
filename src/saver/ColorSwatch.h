// The colour-harmony rules. Each generator appends the hues of one scheme to the array it is
// given and returns that same array. Values are raw: reduced with fmodf, which keeps the sign,
// so an entry may lie anywhere in (-1, 1]; wrapping into [0, 1) is the caller's step.
#pragma once

#include <cstdint>

#include "platform/Foundation.h"

namespace quorvane {

class ColorSwatch {
 public:
  ColorSwatch() = delete;

  static HueArray& getAnalogous(HueArray& hues, float seed);
  static HueArray& getComplementary(HueArray& hues, float seed);
  static HueArray& getSplitComplementary(HueArray& hues, float seed);
  static HueArray& getTriadic(HueArray& hues, float seed);
  static HueArray& getTetradic(HueArray& hues, float seed);
  // count hues from the seed in equal steps of distance / count; none when count <= 0.
  static HueArray& getGradient(HueArray& hues, float seed, float distance, std::int64_t count);
  static HueArray& getRainbowHSL(HueArray& hues);
  // count random draws in [0, 1], one random() each; none when count <= 0.
  static HueArray& getRandomHSL(HueArray& hues, std::int64_t count);
  // One hue for a bar index: seed + 0.3, +0.2, +0.1, seed, -0.1, -0.2, -0.3 for 0..6, else 0.
  static float getSwatchOne(std::int32_t index, float seed);
};

}  // namespace quorvane
