// The shared pseudo-random source: the C library's random(), never seeded here.
#pragma once

namespace quorvane {

// a + (b - a) * (random() / 2147483647.0), in double precision; one random() per call.
// Can return b itself.
double SSRandomFloatBetween(double a, double b);

namespace random_source {
// Where the raw values (0 to 2147483647) behind SSRandomFloatBetween come from: random(), unless
// a test installs a scripted source. Returns the one it replaces; null restores random().
using RawSource = long (*)();
RawSource install(RawSource source);
}  // namespace random_source

}  // namespace quorvane
