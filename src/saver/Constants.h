// The module's enumerated values. They are plain integers: any other value is accepted and
// each user says what it does.
#pragma once

#include <cstdint>

#include "saver/ColorSchemes.h"  // the colour schemes, with their table

namespace quorvane {

inline constexpr std::int64_t AnimationTypeGrow = 0;
inline constexpr std::int64_t AnimationTypeSlideRight = 1;
inline constexpr std::int64_t AnimationTypeSlideUp = 2;

inline constexpr std::int32_t BarDirectionRight = 0;
inline constexpr std::int32_t BarDirectionDown = 1;
inline constexpr std::int32_t BarDirectionLeft = 2;
inline constexpr std::int32_t BarDirectionUp = 3;

}  // namespace quorvane
