/*
 * Builds palettes by appending hues at fixed offsets from a seed, in even steps, from a constant
 * list or from random draws. The order of the entries matters, since the view gives bar i the
 * entry at i modulo the palette size. getSwatchOne() stands apart: it computes one hue without an
 * array.
 */
#include "saver/ColorSwatch.h"

#include <cmath>

#include "platform/Random.h"

namespace quorvane {

HueArray& ColorSwatch::getAnalogous(HueArray& hues, float seed) {
  hues.push_back(seed);
  // A seed of 0.1 gives -0.1 here, which the view's wrapHue() turns into 0.9.
  hues.push_back(std::fmod(seed - 0.2f, 1.0f));
  hues.push_back(std::fmod(seed + 0.2f, 1.0f));
  return hues;
}

HueArray& ColorSwatch::getComplementary(HueArray& hues, float seed) {
  hues.push_back(seed);
  hues.push_back(std::fmod(seed + 0.5f, 1.0f));
  return hues;
}

HueArray& ColorSwatch::getSplitComplementary(HueArray& hues, float seed) {
  hues.push_back(seed);
  hues.push_back(std::fmod(seed - 0.4f, 1.0f));
  hues.push_back(std::fmod(seed + 0.4f, 1.0f));
  return hues;
}

// The plus side comes before the minus side here, unlike analogous and split complementary.
HueArray& ColorSwatch::getTriadic(HueArray& hues, float seed) {
  hues.push_back(seed);
  hues.push_back(std::fmod(seed + 0.3f, 1.0f));
  hues.push_back(std::fmod(seed - 0.3f, 1.0f));
  return hues;
}

HueArray& ColorSwatch::getTetradic(HueArray& hues, float seed) {
  hues.push_back(seed);
  hues.push_back(std::fmod(seed + 0.25f, 1.0f));
  hues.push_back(std::fmod(seed + 0.5f, 1.0f));
  hues.push_back(std::fmod(seed + 0.75f, 1.0f));
  return hues;
}

HueArray& ColorSwatch::getGradient(HueArray& hues, float seed, float distance, std::int64_t count) {
  // Leaves before the division below, which a count of 0 would spoil.
  if (count <= 0) return hues;
  // The end point is left out, so a whole turn does not repeat the seed: distance 1 and count 4
  // give offsets 0, 0.25, 0.5 and 0.75.
  const float step = distance / static_cast<float>(count);
  // Counted in the count's own 64 bits, so that no count can overflow the counter.
  for (std::int64_t i = 0; i < count; i++) {
    hues.push_back(std::fmod(seed + step * static_cast<float>(i), 1.0f));
  }
  return hues;
}

HueArray& ColorSwatch::getRainbowHSL(HueArray& hues) {
  // Seven entries, matching the bar count that the rainbow row of the scheme table forces.
  for (float hue : {0.888f, 0.777f, 0.666f, 0.333f, 0.166f, 0.083f, 0.0f}) hues.push_back(hue);
  return hues;
}

HueArray& ColorSwatch::getRandomHSL(HueArray& hues, std::int64_t count) {
  for (std::int64_t i = 0; i < count; i++) {
    hues.push_back(static_cast<float>(SSRandomFloatBetween(0, 1)));
  }
  return hues;
}

float ColorSwatch::getSwatchOne(std::int32_t index, float seed) {
  const double s = static_cast<double>(seed);
  switch (index) {
    case 0:
      // Not reduced, unlike the palettes: a seed of 0.9 gives about 1.2, and the caller wraps it.
      return static_cast<float>(s + 0.3);
    case 1:
      return static_cast<float>(s + 0.2);
    case 2:
      return static_cast<float>(s + 0.1);
    case 3:
      return seed;
    case 4:
      return static_cast<float>(s - 0.1);
    case 5:
      return static_cast<float>(s - 0.2);
    case 6:
      return static_cast<float>(s - 0.3);
    default:
      // Bars from index 7 on share this hue, whatever the seed.
      return 0.0f;
  }
}

}  // namespace quorvane
