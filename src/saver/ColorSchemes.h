// Every colour scheme in one table: its stored value, its names, the bar count the sheet forces
// and how its palette is made. Adding a scheme is one row here (and its constant); tests check
// that the interface file and the XScreenSaver dialog list the same schemes in the same order.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/Foundation.h"
#include "saver/ColorSwatch.h"

namespace quorvane {

inline constexpr std::int64_t ColorSchemeAnalogous = 0;
inline constexpr std::int64_t ColorSchemeComplementary = 1;
inline constexpr std::int64_t ColorSchemeGradient = 2;
inline constexpr std::int64_t ColorSchemeRainbow = 3;
inline constexpr std::int64_t ColorSchemeRandom = 4;
inline constexpr std::int64_t ColorSchemeSplitComplementary = 5;
inline constexpr std::int64_t ColorSchemeTriadic = 6;
inline constexpr std::int64_t ColorSchemeTetradic = 7;

struct ColorScheme {
  std::int64_t type;            // the stored value, and the item's position in the sheet's menu
  std::string_view name;        // on the command line and in the XScreenSaver dialog
  std::string_view label;       // in the sheet's menu and the XScreenSaver dialog
  std::int64_t forcedBarCount;  // the bar count that picking it selects on the sheet; 0: none
  // Appends the palette for a seed hue and the number of bars.
  void (*fill)(HueArray& hues, float seed, std::int64_t barCount);
};

inline constexpr ColorScheme kColorSchemes[] = {
    {ColorSchemeAnalogous, "analogous", "Analogous", 3,
     [](HueArray& h, float seed, std::int64_t) { ColorSwatch::getAnalogous(h, seed); }},
    {ColorSchemeComplementary, "complementary", "Complementary", 0,
     [](HueArray& h, float seed, std::int64_t) { ColorSwatch::getComplementary(h, seed); }},
    // Three hues a bar over a whole turn: the bars take the first third, wrapping bars the rest.
    {ColorSchemeGradient, "gradient", "Gradient", 0,
     [](HueArray& h, float seed, std::int64_t n) {
       ColorSwatch::getGradient(h, seed, 1.0f, 3 * n);
     }},
    {ColorSchemeRainbow, "rainbow", "Rainbow", 7,
     [](HueArray& h, float, std::int64_t) { ColorSwatch::getRainbowHSL(h); }},
    {ColorSchemeRandom, "random", "Random", 0,
     [](HueArray& h, float, std::int64_t n) { ColorSwatch::getRandomHSL(h, n); }},
    {ColorSchemeSplitComplementary, "split-complementary", "Split complementary", 3,
     [](HueArray& h, float seed, std::int64_t) { ColorSwatch::getSplitComplementary(h, seed); }},
    {ColorSchemeTriadic, "triadic", "Triadic", 0,
     [](HueArray& h, float seed, std::int64_t) { ColorSwatch::getTriadic(h, seed); }},
    {ColorSchemeTetradic, "tetradic", "Tetradic", 0,
     [](HueArray& h, float seed, std::int64_t) { ColorSwatch::getTetradic(h, seed); }},
};

// A row's position is its value, so that a stored value finds its row at once.
constexpr bool rowsInValueOrder() {
  std::int64_t position = 0;
  for (const ColorScheme& scheme : kColorSchemes) {
    if (scheme.type != position++) return false;
  }
  return true;
}
static_assert(rowsInValueOrder());

// The row of a stored value; null for any other value, which takes the fallback colouring.
constexpr const ColorScheme* colorSchemeFor(std::int64_t type) {
  constexpr auto count = static_cast<std::int64_t>(std::size(kColorSchemes));
  return type >= 0 && type < count ? &kColorSchemes[type] : nullptr;
}

// The row of a command-line name (lower case); null when there is none.
constexpr const ColorScheme* colorSchemeNamed(std::string_view name) {
  for (const ColorScheme& scheme : kColorSchemes) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

}  // namespace quorvane
