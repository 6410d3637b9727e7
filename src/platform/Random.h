// The shared pseudo-random source: the C library's random(), never seeded here.
#pragma once

namespace quorvane {

// a + (b - a) * (random() / 2147483647.0), in double precision; one random() per call.
// Can return b itself.
double SSRandomFloatBetween(double a, double b);

}  // namespace quorvane
