#include "platform/Random.h"

#include <cstdlib>

namespace quorvane {

double SSRandomFloatBetween(double a, double b) {
  return a + (b - a) * (static_cast<double>(random()) / 2147483647.0);
}

}  // namespace quorvane
