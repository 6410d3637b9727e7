// Input that ends a saver, shared by the hosts that take it themselves.
#pragma once

namespace quorvane {

// A pointer that moves less than this (points) from where it was first seen is a nudge of the
// desk, not someone wanting the screen back.
inline constexpr double kMotionSlop = 10.0;

}  // namespace quorvane
