#include "platform/Random.h"

#include <cstdlib>

namespace quorvane {
namespace {

// A plain pointer to random() itself: one indirect call, nothing more, per draw.
random_source::RawSource rawSource = &random;

}  // namespace

double SSRandomFloatBetween(double a, double b) {
  return a + (b - a) * (static_cast<double>(rawSource()) / 2147483647.0);
}

namespace random_source {

RawSource install(RawSource source) {
  const RawSource previous = rawSource;
  rawSource = source != nullptr ? source : &random;
  return previous;
}

}  // namespace random_source
}  // namespace quorvane
