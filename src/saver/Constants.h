// The module's enumerated values. They are plain integers: any other value is accepted and
// each user says what it does.
#pragma once

#include <cstdint>

namespace quorvane {

inline constexpr std::int64_t AnimationTypeGrow = 0;
inline constexpr std::int64_t AnimationTypeSlideRight = 1;
inline constexpr std::int64_t AnimationTypeSlideUp = 2;

inline constexpr std::int32_t BarDirectionRight = 0;
inline constexpr std::int32_t BarDirectionDown = 1;
inline constexpr std::int32_t BarDirectionLeft = 2;
inline constexpr std::int32_t BarDirectionUp = 3;

inline constexpr std::int64_t ColorSchemeAnalogous = 0;
inline constexpr std::int64_t ColorSchemeComplementary = 1;
inline constexpr std::int64_t ColorSchemeGradient = 2;
inline constexpr std::int64_t ColorSchemeRainbow = 3;
inline constexpr std::int64_t ColorSchemeRandom = 4;
inline constexpr std::int64_t ColorSchemeSplitComplementary = 5;
inline constexpr std::int64_t ColorSchemeTriadic = 6;
inline constexpr std::int64_t ColorSchemeTetradic = 7;

}  // namespace quorvane
